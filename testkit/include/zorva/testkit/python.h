#pragma once
// Runs Python under the distribution's interpreter (where Debian's python3-networkx,
// python3-igraph and python3-scipy live), with an argument vector and never a shell.
// Peer tests and benchmarks use it.
#include <string>
#include <vector>

#include "zorva/testkit/process.h"

namespace zorva::testkit {

inline constexpr const char* kPython = "/usr/bin/python3";

// Runs `script` with `args` and collects its status and output.
inline ProcessRun run_python(const std::string& script, const std::vector<std::string>& args = {}) {
  std::vector<std::string> argv{kPython, script};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv);
}

// Runs the program text `code` (python3 -c); it sees `args` from sys.argv[1] on.
inline ProcessRun run_python_code(const std::string& code, const std::vector<std::string>& args = {}) {
  std::vector<std::string> argv{kPython, "-c", code};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv);
}

}  // namespace zorva::testkit
