#pragma once
// The layout benchmarks' names for the shared benchmark support (zorva/testkit/bench.h),
// and the bundle counts printed from a measured child.
#include <cstdio>
#include <string>

#include "zorva/store/dataset.h"
#include "zorva/testkit/bench.h"

namespace zorva::layout::bench {

using testkit::ChildRun;
using testkit::load_average;
using testkit::run_child;
using testkit::run_program;
using testkit::seconds;
inline double cpu_seconds() { return testkit::process_cpu_seconds(); }
inline std::string zorva_graph() { return testkit::zorva_graph_program(); }

// Prints "N nodes, M edges, " of a bundle, opened in a child: opening may start the
// thread pool, and a pool started before a fork leaves the children one thread.
inline bool print_counts(const std::string& bundle) {
  const ChildRun r = run_child([&]() -> int {
    auto ds = store::dataset::open(bundle);
    if (!ds) {
      std::fprintf(stderr, "%s\n", ds.error().text().c_str());
      return 1;
    }
    std::printf("%llu nodes, %llu edges, ", static_cast<unsigned long long>(ds->node_count()),
                static_cast<unsigned long long>(ds->edge_count()));
    return 0;
  });
  std::fputs(r.out.c_str(), stdout);
  return r.ok;
}

}  // namespace zorva::layout::bench
