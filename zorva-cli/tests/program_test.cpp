// End to end: the built zorva-graph program, its streams and its exit statuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zorva/base/version.h"
#include "zorva/testkit/process.h"

namespace {

using ProgramRun = zorva::testkit::ProcessRun;

// Takes its list by value to put the program path first; an empty list runs the program with no
// arguments at all.
ProgramRun run_program(std::vector<std::string> args) {
  args.insert(args.begin(), ZORVA_PROGRAM);
  return zorva::testkit::run_process(args);
}

// The version printed is the one the build states, not a number written in the code.
std::string build_version_line() {
  return "zorva-graph " + std::string(zorva::version::text()) + "\n";
}

TEST(Program, Version) {
  for (const char* flag : {"--version", "-V"}) {
    const ProgramRun r = run_program({flag});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, build_version_line());
    EXPECT_EQ(r.err, "");
  }
}

TEST(Program, HelpOnOutputStreamAndEmptyLineAsUsageError) {
  const ProgramRun help = run_program({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  // rfind with start position 0 can match only at the very beginning, so this is a prefix test.
  // The list of commands after it may change freely.
  EXPECT_EQ(help.out.rfind("Zorva large-scale graph engine (headless)\n\nUsage: zorva-graph "
                           "<COMMAND>\n",
                           0),
            0u);
  const ProgramRun empty = run_program({});
  EXPECT_EQ(empty.status, 2);
  EXPECT_EQ(empty.out, "");
  // Without a command the same help text is printed, but on the error stream and with status 2.
  EXPECT_EQ(empty.err, help.out);
  const ProgramRun sub = run_program({"help", "layout"});
  EXPECT_EQ(sub.status, 0);
  EXPECT_EQ(sub.out, run_program({"layout", "--help"}).out);
}

TEST(Program, UsageErrorGoesToErrorStreamWithStatusTwo) {
  const ProgramRun r = run_program({"render", "g.zorva", "--out", "r.png", "--format", "SVG"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "error: invalid value 'SVG' for '--format <FORMAT>'\n  [possible values: png, svg]\n\n"
            "For more information, try '--help'.\n");
  // 2^64, one more than the largest 64-bit unsigned value, 18446744073709551615; it must be
  // refused, not wrapped to 0.
  EXPECT_EQ(run_program({"bench", "--nodes", "18446744073709551616"}).status, 2);
  // The version flag belongs to the program itself; after a subcommand it is an unknown option.
  EXPECT_EQ(run_program({"generate", "--version"}).status, 2);
}

TEST(Program, AcceptedCommandThatFailsExitsWithStatusOne) {
  // The bundle is missing as well, yet the message is about --max, so the limit is checked before
  // the bundle is reported missing.
  const ProgramRun r = run_program({"share", "missing.zorva", "--out", "s", "--max", "0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: --max must be at least 1: it bounds the nodes and edges written\n");
  const ProgramRun a = run_program({"analyze"});
  EXPECT_EQ(a.status, 1);
  EXPECT_EQ(a.err, "Error: give a dataset (or --list)\n");
}

TEST(Program, InvalidUtf8InATextArgument) {
  // The byte 0xff occurs nowhere in valid UTF-8. As a text argument it is already refused by the
  // parser, hence status 2.
  const ProgramRun r = run_program({"similar", "g.zorva", "n\xff"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("error: invalid UTF-8 was detected in one or more arguments\n", 0), 0u);
}

}  // namespace
