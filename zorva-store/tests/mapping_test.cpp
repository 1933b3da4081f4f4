#include "mapping/region.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "arrow/mapped_file.h"
#include "builder_fixture.h"
#include "zorva/store/dataset.h"

namespace zorva::store {
namespace {

using testing::build_sample;
using testing::put_file;
using testing::TempDir;

// Whether this file system leases files to this process at all.
bool leases_at(const std::filesystem::path& dir) {
  const auto probe = dir / "lease-probe";
  put_file(probe, "x");
  const int fd = ::open(probe.c_str(), O_RDONLY | O_CLOEXEC);
  const bool ok = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
  if (fd >= 0) ::close(fd);
  std::filesystem::remove(probe);
  return ok;
}

// What another program does to a file: truncate it, or rewrite it in place as `cp` does
// (the same file opened with O_TRUNC, then other bytes written into it).
struct Change {
  const char* label;
  off_t truncate_to;        // -1: rewrite instead
  std::size_t rewrite_len;  // bytes of '#' written after the O_TRUNC
};

const Change kChanges[] = {
    {"truncated to nothing", 0, 0},
    {"truncated to its first bytes", 7, 0},
    {"rewritten in place with other bytes", -1, 1 << 16},
};

// Runs the change in a child process, which does nothing but the system calls (it is
// forked from a process with threads), and gives how long the child took: its truncate
// or open waits for this process to let go of its lease.
double change_in_child(const std::filesystem::path& file, const Change& c) {
  const std::string path = file.string();
  const std::vector<char> other(c.rewrite_len, '#');
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    bool ok;
    if (c.truncate_to >= 0) {
      ok = ::truncate(path.c_str(), c.truncate_to) == 0;
    } else {
      const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      ok = fd >= 0 && ::write(fd, other.data(), other.size()) == static_cast<ssize_t>(other.size());
      ok = ::close(fd) == 0 && ok;
    }
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's change failed";
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The system lets a blocked writer through after its lease-break time (45 s by default)
// on its own; a writer let through by the watcher takes far less.
constexpr double kPromptly = 10.0;

std::string bytes_of(const std::byte* p, std::size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// An open dataset and an open Arrow file keep reading what they opened while another
// process truncates or rewrites their files, the writer is let through at once, and the
// dataset's check still names the file as changed on disk.
TEST(MappedFiles, KeepWhatWasOpenedWhileAnotherProcessChangesThem) {
  TempDir tmp;
  if (!leases_at(tmp.path())) GTEST_SKIP() << "this file system gives no file leases";
  for (const Change& c : kChanges) {
    SCOPED_TRACE(c.label);
    const auto bundle = tmp / (std::string("d-") + std::to_string(&c - kChanges) + ".zorva");
    build_sample(bundle);
    auto ds = dataset::open(bundle);
    ASSERT_TRUE(ds) << ds.error().text();
    const std::vector<std::uint32_t> src(ds->src.values().begin(), ds->src.values().end());
    EXPECT_LT(change_in_child(bundle / "topology/src.u32", c), kPromptly);
    EXPECT_EQ(std::vector<std::uint32_t>(ds->src.values().begin(), ds->src.values().end()), src);
    auto checked = dataset::check_unchanged(*ds);
    ASSERT_FALSE(checked);
    EXPECT_NE(checked.error().text().find((bundle / "topology/src.u32").string() + ": changed on disk"),
              std::string::npos)
        << checked.error().text();

    const auto shard = tmp / "shard.arrow";
    const std::string opened(3 * 4096 + 11, 'a');
    put_file(shard, opened);
    auto source = arrow::ipc::detail::map_file(shard);
    ASSERT_TRUE(source) << source.error().text();
    EXPECT_LT(change_in_child(shard, c), kPromptly);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>((*source)->data()), (*source)->size()), opened);
  }
}

// A reader on another thread, reading the map over and over while the file is truncated,
// sees the opened bytes on every pass.
TEST(MappedFiles, AConcurrentReaderSeesOnlyTheOpenedBytes) {
  TempDir tmp;
  if (!leases_at(tmp.path())) GTEST_SKIP() << "this file system gives no file leases";
  const auto file = tmp / "big.u32";
  std::string opened(16u << 20, '\0');
  for (std::size_t i = 0; i < opened.size(); ++i) opened[i] = static_cast<char>(i * 131 % 251);
  put_file(file, opened);
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto region = mapping::Region::map(fd, MAP_SHARED);
  ::close(fd);
  ASSERT_TRUE(region) << region.error().text();
  ASSERT_TRUE(region->leased());

  std::atomic<bool> stop{false};
  std::atomic<int> passes{0}, wrong{0};
  std::thread reader([&] {
    while (!stop.load()) {
      if (bytes_of(region->data(), region->size()) != opened) ++wrong;
      ++passes;
    }
  });
  while (passes.load() < 2) std::this_thread::yield();
  EXPECT_LT(change_in_child(file, kChanges[0]), kPromptly);
  const int after = passes.load();
  while (passes.load() < after + 2) std::this_thread::yield();
  stop = true;
  reader.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_FALSE(region->leased()) << "the lease is given up once the writer came";
  EXPECT_EQ(std::filesystem::file_size(file), 0u);
}

// Where no lease can be had (the file is open for writing already), a file still maps and
// reads as it is; empty files map nothing.
TEST(MappedFiles, MapWithoutALeaseWhereNoneCanBeHad) {
  TempDir tmp;
  const auto file = tmp / "f.bin";
  put_file(file, "abcdef");
  const int writer = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  auto region = mapping::Region::map(fd, MAP_SHARED);
  ::close(fd);
  ::close(writer);
  ASSERT_TRUE(region) << region.error().text();
  EXPECT_FALSE(region->leased());
  EXPECT_EQ(bytes_of(region->data(), region->size()), "abcdef");

  put_file(file, "");
  const int empty = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  auto none = mapping::Region::map(empty, MAP_PRIVATE);
  ::close(empty);
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_EQ(none->size(), 0u);
  EXPECT_FALSE(none->leased());
}

}  // namespace
}  // namespace zorva::store
