#pragma once
// Runs tests/data/quality_peer.py, the independent computation of the layout quality
// figures. A missing Python or Python module asks the caller to skip.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "zorva/base/json.h"
#include "zorva/testkit/peer.h"

namespace zorva::layout::quality::testing {

struct PeerAnswer {
  std::optional<std::string> skip;  // why the test cannot compare
  json::Value value;
  double at(const char* key) const { return value.find(key)->number_as_f64(); }
};

inline PeerAnswer run_peer(const std::vector<std::string>& args) {
  const auto run = testkit::run_python(std::string(ZORVA_TEST_DATA) + "/quality_peer.py", args);
  PeerAnswer a;
  if (run.status == 77 || run.status == 127 || run.status == -1) {
    a.skip = "python peer unavailable: " + run.err;
    return a;
  }
  EXPECT_EQ(run.status, 0) << run.err;
  auto v = json::parse(run.out);
  EXPECT_TRUE(v) << run.out;
  if (run.status != 0 || !v) {
    a.skip = "python peer failed";
    return a;
  }
  a.value = std::move(*v);
  return a;
}

}  // namespace zorva::layout::quality::testing
