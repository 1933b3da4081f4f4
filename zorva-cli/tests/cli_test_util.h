#pragma once
// Helpers shared by the command-line tests: run the definition on an argument list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command.h"
#include "command_tree.h"
#include "run.h"

namespace zorva::cli::testing {

inline Decision decide_args(const std::vector<std::string>& args) { return decide(args); }

// The parsed command of an accepted command line; fails the test otherwise.
inline CliCommand accepted(const std::vector<std::string>& args) {
  Decision d = decide(args);
  EXPECT_TRUE(d.command.has_value()) << "refused: " << d.text;
  if (!d.command) return cmd::GpuReport{};
  return std::move(*d.command);
}

template <class T>
T accepted_as(const std::vector<std::string>& args) {
  CliCommand c = accepted(args);
  const T* t = std::get_if<T>(&c);
  EXPECT_NE(t, nullptr) << "wrong variant " << subcommand_name(c);
  return t ? *t : T{};
}

}  // namespace zorva::cli::testing
