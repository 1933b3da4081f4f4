#include "zorva/base/interrupt.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "zorva/testkit/refused_threads.h"

namespace zorva::interrupt {
namespace {

namespace stdfs = std::filesystem;

// What a process that should have ended is doing: for each of its threads, its state, where
// it waits in the kernel and its pending and blocked signals.
std::string process_state(pid_t pid) {
  std::string out;
  const stdfs::path tasks = stdfs::path("/proc") / std::to_string(pid) / "task";
  std::error_code ec;
  for (const auto& task : stdfs::directory_iterator(tasks, ec)) {
    out += "thread " + task.path().filename().string() + ":";
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);)
      for (const char* key : {"State:", "SigPnd:", "ShdPnd:", "SigBlk:", "SigIgn:"})
        if (line.rfind(key, 0) == 0) out += " " + line;
    std::string wchan;
    std::getline(std::ifstream(task.path() / "wchan"), wchan);
    out += " wchan: " + wchan + "\n";
  }
  return out;
}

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

// The children start the cleanup thread and register work: they are forked from a process
// of their own, which no other test has left threads in.
TEST_F(InterruptTest, ASignalRemovesRegisteredEntriesAndStillEndsTheProcess) {
  if (!testkit::in_own_process()) return;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = testkit::fork_alone();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Whatever this test process ignores, the child starts from the usual actions.
      for (int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);
      if (!remove_on_signals()) ::_exit(3);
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
    for (int i = 0; i < 12000 && (done = ::waitpid(child, &status, WNOHANG)) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (done == 0) {
      const std::string seen = process_state(child);
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      FAIL() << "the child did not end\n" << seen;
    }
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), sig);
    expect_cleaned();
    stdfs::remove_all(dir_ / "shared");
    stdfs::remove_all(dir_ / "kept");
  }
}

// Paths for the grandchild's handler, set before it is installed.
const char* g_made = nullptr;
const char* g_mark = nullptr;

// Marks whether the registered files were still there when the signal came, then ends.
void mark_and_end(int) {
  if (::access(g_made, F_OK) == 0) {
    const int fd = ::open(g_mark, O_CREAT | O_WRONLY, 0600);
    if (fd >= 0) ::close(fd);
  }
  ::_exit(0);
}

// A child process registered with the work gets the signal and is waited for before any
// file is removed, so it never goes on alone and finds what it works on still there; one
// that ignores the signal is ended once its grace has passed.
TEST_F(InterruptTest, ASignalReachesRegisteredChildrenAndWaitsForThem) {
  if (!testkit::in_own_process()) return;
  const std::string made = (dir_ / "made").string(), mark = (dir_ / "child-saw-files").string();
  for (bool stubborn : {false, true}) {
    SCOPED_TRACE(stubborn ? "child ignoring the signal" : "child ending on it");
    int ready[2], armed[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(armed), 0);
    const pid_t parent = testkit::fork_alone();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
      for (int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);
      if (!remove_on_signals()) ::_exit(3);
      std::vector<Cleanup> held;
      register_work(held);
      // Beside the cleanup thread: the grandchild makes only system calls.
      const pid_t grandchild = ::fork();
      if (grandchild == 0) {
        g_made = made.c_str();
        g_mark = mark.c_str();
        ::signal(SIGTERM, stubborn ? SIG_IGN : &mark_and_end);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        (void)!::write(armed[1], "a", 1);
        for (;;) ::pause();
      }
      held.push_back(Cleanup::child(grandchild, stubborn ? 100 : 30000));
      (void)!::write(ready[1], &grandchild, sizeof grandchild);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    ::close(armed[1]);
    pid_t grandchild = 0;
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &grandchild, sizeof grandchild), static_cast<ssize_t>(sizeof grandchild));
    ASSERT_EQ(::read(armed[0], &byte, 1), 1);
    ::close(ready[0]);
    ::close(armed[0]);
    ::kill(parent, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(parent, &status, 0), parent);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    // Reaped by its parent before that one ended.
    EXPECT_NE(::kill(grandchild, 0), 0);
    expect_cleaned();
    EXPECT_EQ(stdfs::exists(mark), !stubborn);
    stdfs::remove_all(dir_ / "shared");
    stdfs::remove_all(dir_ / "kept");
    stdfs::remove(mark);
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
