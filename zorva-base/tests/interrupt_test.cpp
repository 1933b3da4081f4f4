#include "zorva/base/interrupt.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace zorva::interrupt {
namespace {

namespace stdfs = std::filesystem;

class InterruptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zorva-interrupt-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { stdfs::remove_all(dir_); }

  // What a writer holds when the signal comes: a staging tree, the folder made for it,
  // a folder that someone else filled meanwhile, and a file its owner already kept.
  void register_work(std::vector<Cleanup>& held) const {
    stdfs::create_directories(dir_ / "made" / ".x.staging-1-2" / "sub");
    std::ofstream(dir_ / "made" / ".x.staging-1-2" / "sub" / "f") << "partial";
    stdfs::create_directories(dir_ / "shared");
    std::ofstream(dir_ / "shared" / "theirs") << "theirs";
    std::ofstream(dir_ / "kept") << "kept";
    held.emplace_back(dir_ / "made", Remove::EmptyDir);
    held.emplace_back(dir_ / "shared", Remove::EmptyDir);
    held.emplace_back(dir_ / "made" / ".x.staging-1-2", Remove::Tree);
    held.emplace_back(dir_ / "kept", Remove::Tree);
    held.back().release();
  }

  void expect_cleaned() const {
    EXPECT_FALSE(stdfs::exists(dir_ / "made"));
    EXPECT_TRUE(stdfs::exists(dir_ / "shared" / "theirs"));
    EXPECT_TRUE(stdfs::exists(dir_ / "kept"));
  }

  stdfs::path dir_;
};

TEST_F(InterruptTest, ASignalRemovesRegisteredEntriesAndStillEndsTheProcess) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Whatever this test process ignores, the child starts from the usual actions.
      for (int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);
      remove_on_signals();
      std::vector<Cleanup> held;
      register_work(held);
      (void)::write(ready[1], "r", 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::kill(child, sig);
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 500 && (done = ::waitpid(child, &status, WNOHANG)) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (done == 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      FAIL() << "the child did not end";
    }
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), sig);
    expect_cleaned();
    stdfs::remove_all(dir_ / "shared");
    stdfs::remove_all(dir_ / "kept");
  }
}

TEST_F(InterruptTest, RunCleanupRemovesNewestFirst) {
  std::vector<Cleanup> held;
  register_work(held);
  run_cleanup();
  expect_cleaned();
  held.clear();  // releasing entries already removed is harmless
}

}  // namespace
}  // namespace zorva::interrupt
