#pragma once
// Test support: runs a Python peer script, an independent computation the tests compare
// against, under the distribution's interpreter (where Debian's python3-networkx,
// python3-igraph and python3-scipy live), with an argument vector and never a shell.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zorva/base/json.h"
#include "zorva/testkit/process.h"

namespace zorva::testkit {

inline constexpr const char* kPython = "/usr/bin/python3";

// Runs `script` with `args` and collects its status and output.
inline ProcessRun run_python(const std::string& script, const std::vector<std::string>& args = {}) {
  std::vector<std::string> argv{kPython, script};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv);
}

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
