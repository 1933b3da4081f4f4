#pragma once
// Test support: runs a Python peer script, an independent computation the tests compare
// against, and reads the JSON it prints.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zorva/base/json.h"
#include "zorva/testkit/python.h"

namespace zorva::testkit {

// Runs a peer that prints one JSON document. A failed run or output that is not JSON
// fails the calling test and gives null.
inline json::Value run_python_json(const std::string& script, const std::vector<std::string>& args = {}) {
  const ProcessRun run = run_python(script, args);
  EXPECT_EQ(run.status, 0) << run.err;
  auto v = json::parse(run.out);
  EXPECT_TRUE(v) << run.out.substr(0, 200);
  return run.status == 0 && v ? std::move(*v) : json::Value();
}

}  // namespace zorva::testkit
