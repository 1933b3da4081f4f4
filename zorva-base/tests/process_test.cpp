// Other programs: input in, output out, without deadlocks, signals or shells.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>

#include <signal.h>
#include <unistd.h>
#include <thread>

#include "zorva/base/process.h"

namespace zorva {
namespace {

process::RunOptions with_input(std::string_view input, std::size_t max_output = std::size_t{1} << 20) {
  process::RunOptions o;
  o.input = input;
  o.max_output = max_output;
  return o;
}

process::RunOptions cancelled_by(const std::atomic<bool>& cancel) {
  process::RunOptions o;
  o.cancel = &cancel;
  return o;
}

TEST(Process, InputAndOutputPassWholeInBothDirections) {
  // Larger than a pipe holds both ways: writing all input before reading would deadlock.
  std::string big(3 << 20, 'x');
  for (std::size_t i = 0; i < big.size(); i += 4099) big[i] = '\n';
  auto r = process::run({"cat"}, with_input(big, std::size_t{8} << 20));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 0);
  EXPECT_EQ(r->out, big);

  // Arguments are never read by a shell.
  r = process::run({"printf", "%s|%s", "$(id)", "a b"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "$(id)|a b");
}

TEST(Process, FailuresAndStopsAreToldApart) {
  auto missing = process::run({"zorva-no-such-program"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code().value(), ENOENT);
  EXPECT_FALSE(process::run({}));

  auto failed = process::run({"sh", "-c", "echo oops >&2; exit 3"});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 3);
  EXPECT_EQ(failed->err, "oops\n");

  // A reader that leaves early: the rest of the input is dropped, no SIGPIPE here.
  const std::string flood_input(1 << 20, 'y');
  auto early = process::run({"head", "-c", "1"}, with_input(flood_input));
  ASSERT_TRUE(early);
  EXPECT_EQ(early->out, "y");

  std::atomic<bool> cancel{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel = true;
  });
  // A program that never ends by itself: the run ends only by the cancel.
  auto stopped = process::run({"sleep", "infinity"}, cancelled_by(cancel));
  stopper.join();
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(stopped->stopped);

  auto flood = process::run({"yes"}, with_input("", 1 << 16));
  ASSERT_TRUE(flood);
  EXPECT_TRUE(flood->overflowed);
}

// A clipboard program takes its input, then leaves a child that serves the selection with
// the program's output streams still open: the run ends with the program, not the child.
TEST(Process, ARunEndsWithTheProgramNotWithAChildLeftHoldingItsOutput) {
  const auto pid_file = std::filesystem::temp_directory_path() / ("zorva-held-" + std::to_string(::getpid()));
  const std::string script = "cat; echo taken; echo noted >&2; sleep 300 & echo $! > \"$0\"";
  auto r = process::run({"sh", "-c", script, pid_file.string()}, with_input("the text\n"));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 0);
  EXPECT_EQ(r->out, "the text\ntaken\n");
  EXPECT_EQ(r->err, "noted\n");
  std::ifstream in(pid_file);
  pid_t child = 0;
  in >> child;
  ASSERT_GT(child, 0);
  EXPECT_EQ(::kill(child, 0), 0) << "the child still serves";
  ::kill(child, SIGKILL);
  std::filesystem::remove(pid_file);
}

TEST(Process, ADetachedProgramRunsOnItsOwn) {
  const auto mark = std::filesystem::temp_directory_path() / ("zorva-detached-" + std::to_string(::getpid()));
  ASSERT_TRUE(process::start_detached({"touch", mark.string()}));
  for (int i = 0; i < 12000 && !std::filesystem::exists(mark); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(std::filesystem::exists(mark));
  std::filesystem::remove(mark);
  EXPECT_FALSE(process::start_detached({"zorva-no-such-program"}));
}

}  // namespace
}  // namespace zorva
