#pragma once
// Other programs, started with an argument vector (looked up on PATH, never through a
// shell): run to the end with their output read into memory, or started and left to run.
#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/base/io_error.h"
#include "zorva/base/result.h"

namespace zorva::process {

struct RunOptions {
  std::string_view input;                   // written to its standard input, which then closes
  const std::atomic<bool>* cancel = nullptr;  // set: the program is stopped (SIGTERM)
  std::size_t max_output = std::size_t{1} << 20;  // more on both streams stops it too
};

struct Finished {
  std::string out, err;
  int status = 0;           // exit status, or 128 + signal
  bool stopped = false;     // the cancel flag was set
  bool overflowed = false;  // the output passed max_output
};

// Runs the program and waits for it; fails only when it cannot be started.
Result<Finished, IoError> run(const std::vector<std::string>& args, const RunOptions& options = {});

// Starts the program with its streams on /dev/null and does not wait for it (it is reaped
// in the background); fails when it cannot be started.
Result<void, IoError> start_detached(const std::vector<std::string>& args);

}  // namespace zorva::process
