#pragma once
// What the analysis benchmarks share: opening the bundle they time, and `name=value`
// parameters from the command line.
#include <cstdio>
#include <memory>
#include <string>

#include "zorva/analysis/run.h"
#include "zorva/store/dataset.h"

namespace zorva::testkit {

// The bundle at `path`, or null after printing why it cannot be opened.
inline std::shared_ptr<const store::dataset::Dataset> open_bundle(const char* path) {
  auto opened = store::dataset::open(path);
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().text().c_str());
    return nullptr;
  }
  return std::make_shared<const store::dataset::Dataset>(std::move(*opened));
}

// Adds argv[first..argc) of the form name=value to the request's parameters.
inline void add_params(analysis::registry::RunRequest& request, int argc, char** argv, int first) {
  for (int i = first; i < argc; ++i) {
    const std::string kv = argv[i];
    const auto eq = kv.find('=');
    if (eq != std::string::npos) request.params.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
  }
}

}  // namespace zorva::testkit
