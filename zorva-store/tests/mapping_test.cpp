#include "mapping/region.h"

#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "arrow/mapped_file.h"
#include "arrow_test_util.h"
#include "builder_fixture.h"
#include "zorva/store/arrow/ipc.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/gate.h"
#include "zorva/testkit/process.h"

namespace zorva::store {
namespace {

using namespace testing;  // the store's test helpers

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
// forked from a process with threads): its truncate or open waits for this process to let go
// of its lease. Let go by the watcher, the file's bytes were copied first; by the system's
// break time (45 s by default) they were not, and the map reads the change.
void change_in_child(const std::filesystem::path& file, const Change& c) {
  const std::string path = file.string();
  const std::vector<char> other(c.rewrite_len, '#');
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
}

// Whether another process's open of `file` for writing finds a lease in its way: opened
// without blocking, it fails at once where one is held.
bool a_lease_holds_writers(const std::filesystem::path& file) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ::_exit(fd >= 0 ? 0 : errno == EWOULDBLOCK ? 1 : 2);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << "the child's open failed";
  return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

std::string bytes_of(const std::byte* p, std::size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// An open dataset and an open Arrow file keep reading what they opened while another
// process truncates or rewrites their files, the writer is let through once their bytes are
// kept, and the dataset's check still names the file as changed on disk.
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
    change_in_child(bundle / "topology/src.u32", c);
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
    change_in_child(shard, c);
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
  change_in_child(file, kChanges[0]);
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

// A file held open for writing before it is mapped gets no lease. Cut by another process,
// its map reads what the file still holds and zeros past it, never faulting, and says it
// was cut once a read reached a page that was gone.
TEST(MappedFiles, ACutFileWithoutALeaseReadsZerosPastWhatIsLeft) {
  TempDir tmp;
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::string opened(3 * page + 11, '\0');
  for (std::size_t i = 0; i < opened.size(); ++i) opened[i] = static_cast<char>('a' + i % 26);
  const struct {
    const char* label;
    std::size_t left;  // bytes the cut leaves
    bool cut;          // whether a page of the map is gone
  } cuts[] = {{"to nothing", 0, true},
              {"within the first page", 7, true},
              {"past the first page", page + 5, true},
              {"within the last page", 3 * page + 2, false}};
  for (const auto& c : cuts) {
    SCOPED_TRACE(c.label);
    const auto file = tmp / "f.bin";
    put_file(file, opened);
    const int writer = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    auto region = mapping::Region::map(fd, MAP_SHARED);
    ::close(fd);
    ASSERT_TRUE(region) << region.error().text();
    ASSERT_FALSE(region->leased());
    EXPECT_FALSE(region->cut());
    ASSERT_EQ(::ftruncate(writer, static_cast<off_t>(c.left)), 0);
    ::close(writer);
    const std::string now = bytes_of(region->data(), region->size());
    EXPECT_EQ(now.substr(0, c.left), opened.substr(0, c.left));
    EXPECT_EQ(now.substr(c.left), std::string(opened.size() - c.left, '\0'));
    EXPECT_EQ(region->cut(), c.cut);
    EXPECT_EQ(mapping::cut(region->status()), c.cut);
  }
}

// A dataset whose files another process held open for writing when it was opened: an
// array and a property shard cut under it read zeros, and the check names each cut file,
// also once the file's status on disk looks as it did (as a FUSE mount's cache may show it).
TEST(MappedFiles, ADatasetCutWithoutALeaseNamesTheCutFile) {
  TempDir tmp;
  const auto bundle = tmp / "d.zorva";
  build_sample(bundle);
  const auto array = bundle / "topology/src.u32";
  const std::string array_bytes = read_file(array);
  const int array_writer = ::open(array.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(array_writer, 0);
  auto ds = dataset::open(bundle);
  ASSERT_TRUE(ds) << ds.error().text();
  ASSERT_FALSE(ds->node_props.shards.empty());
  const auto shard = bundle / ds->node_props.shards[0].path;
  const int shard_writer = ::open(shard.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(shard_writer, 0);
  auto batches = props::open_table_shard(ds->node_props, 0);
  ASSERT_TRUE(batches) << batches.error().text();
  ASSERT_FALSE(batches->empty());
  ASSERT_TRUE(dataset::check_unchanged(*ds));
  const auto expected = [](const std::filesystem::path& f, const std::string& why) {
    return "format error: " + f.string() + ": changed on disk since the bundle was opened (" + why +
           "); open the bundle again";
  };

  // The shard's batches, read after the cut, hold no names; its status shows the cut, and
  // once written back as it was, the cut read still tells.
  const std::string shard_bytes = read_file(shard);
  struct stat shard_st {};
  ASSERT_EQ(::stat(shard.c_str(), &shard_st), 0);
  ASSERT_EQ(::ftruncate(shard_writer, 0), 0);
  const arrow::Array& names = (*batches)[0].columns[0];
  for (std::int64_t row = 0; row < names.length(); ++row) EXPECT_EQ(props::cell_text(names, row).value_or(""), "") << row;
  auto checked = dataset::check_unchanged(*ds);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().text(),
            expected(shard, "0 bytes now, " + std::to_string(shard_bytes.size()) + " when it was opened"));
  ASSERT_EQ(::pwrite(shard_writer, shard_bytes.data(), shard_bytes.size(), 0), static_cast<ssize_t>(shard_bytes.size()));
  const timespec shard_times[2] = {shard_st.st_atim, shard_st.st_mtim};
  ASSERT_EQ(::futimens(shard_writer, shard_times), 0);
  ::close(shard_writer);
  checked = dataset::check_unchanged(*ds);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().text(), expected(shard, "part of it could no longer be read"));

  // The array: its status shows the cut, then, written back as it was, no longer does.
  struct stat st {};
  ASSERT_EQ(::stat(array.c_str(), &st), 0);
  ASSERT_EQ(::ftruncate(array_writer, 0), 0);
  for (const std::uint32_t v : ds->src.values()) EXPECT_EQ(v, 0u);
  checked = dataset::check_unchanged(*ds);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().text(),
            expected(array, "0 bytes now, " + std::to_string(array_bytes.size()) + " when it was opened"));
  ASSERT_EQ(::pwrite(array_writer, array_bytes.data(), array_bytes.size(), 0),
            static_cast<ssize_t>(array_bytes.size()));
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::futimens(array_writer, times), 0);
  ::close(array_writer);
  checked = dataset::check_unchanged(*ds);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().text(), expected(array, "part of it could no longer be read"));
}
// A stored result opened after the dataset (open_stored) is looked at by every check as the
// dataset's own arrays are, while its reader holds it and once more as the last holder lets it
// go: one changed while it is held is named, then too once it is dropped; one its reader
// copied and let go, or dropped unchanged, is no longer looked at.
TEST(MappedFiles, AStoredArrayIsLookedAtUntilItsReaderIsDone) {
  TempDir tmp;
  const auto bundle = tmp / "d.zorva";
  build_sample(bundle);
  auto ds = dataset::open(bundle);
  ASSERT_TRUE(ds) << ds.error().text();
  const auto expected = [](const std::filesystem::path& f, const std::string& why) {
    return "format error: " + f.string() + ": changed on disk since the bundle was opened (" + why +
           "); open the bundle again";
  };
  std::vector<std::filesystem::path> watched;
  dataset::watch_reads([&](const std::filesystem::path& f) { watched.push_back(f); });
  struct Stored {
    std::filesystem::path file;
    int writer;  // held first: no lease keeps the opened bytes
  };
  const auto stored = [&](const char* name) {
    const auto file = bundle / "derived" / name;
    std::filesystem::create_directories(file.parent_path());
    const std::vector<float> values(3000, 1.5f);
    EXPECT_TRUE(array::write_file<float>(file, values));
    return Stored{file, ::open(file.c_str(), O_WRONLY | O_CLOEXEC)};
  };
  const Stored held = stored("held.f32"), copied = stored("copied.f32"), dropped = stored("dropped.f32");
  for (const Stored& s : {held, copied, dropped}) ASSERT_GE(s.writer, 0);

  auto a = dataset::open_stored<float>(*ds, held.file);
  auto b = dataset::open_stored<float>(*ds, copied.file);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(watched, (std::vector<std::filesystem::path>{held.file, copied.file}));
  {
    auto c = dataset::open_stored<float>(*ds, dropped.file);
    ASSERT_TRUE(c);
  }
  ASSERT_TRUE(dataset::check_unchanged(*ds));
  ASSERT_TRUE(dataset::let_go(*ds, *b));
  for (const Stored& s : {copied, dropped}) ASSERT_EQ(::ftruncate(s.writer, 64), 0);
  // Neither is read any more: the copy was taken before, and nothing holds the other.
  ASSERT_TRUE(dataset::check_unchanged(*ds));

  ASSERT_EQ(::ftruncate(held.writer, 64 + 4 * 1000), 0);
  for (const float v : a->values().subspan(1000)) EXPECT_EQ(v, 0.0f);
  auto checked = dataset::check_unchanged(*ds);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().text(), expected(held.file, "4064 bytes now, 12064 when it was opened"));
  auto gone = dataset::let_go(*ds, *a);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(), checked.error().text());
  // Opened again, it fails its checksum: the change is named instead.
  auto again = dataset::open_stored<float>(*ds, held.file);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), checked.error().text());
  // Dropped after the change, it is still what the run read.
  *a = array::TypedArray<float>();
  again = dataset::open_stored<float>(*ds, copied.file);
  ASSERT_FALSE(again);  // cut short: its own error
  checked = dataset::check_unchanged(*ds);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().text(), expected(held.file, "4064 bytes now, 12064 when it was opened"));
  for (const Stored& s : {held, copied, dropped}) ::close(s.writer);
  dataset::watch_reads({});
}

// An Arrow file rewritten under the batches read from it: the reader says how it changed,
// and every text of its batches stays within the data it read, whatever the offsets now
// say. A file that is not Arrow is refused naming it.
TEST(MappedFiles, AnArrowFileChangedUnderItsBatchesKeepsItsTextsWithinWhatWasRead) {
  TempDir tmp;
  const auto file = tmp / "t.arrow";
  ASSERT_TRUE(arrow::ipc::write_file(file, arrow::arrow_test::sample_batch(2000)));
  const int writer = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  auto reader = arrow::ipc::FileReader::open(file);
  ASSERT_TRUE(reader) << reader.error().text();
  auto batch = reader->read_batch(0);
  ASSERT_TRUE(batch) << batch.error().text();
  EXPECT_FALSE(reader->change());
  struct stat st {};
  ASSERT_EQ(::fstat(writer, &st), 0);
  const std::vector<std::uint8_t> ones(static_cast<std::size_t>(st.st_size), 0xFF);
  ASSERT_EQ(::pwrite(writer, ones.data(), ones.size(), 0), static_cast<ssize_t>(ones.size()));
  const timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 1, st.st_mtim.tv_nsec}};
  ASSERT_EQ(::futimens(writer, times), 0);
  ::close(writer);
  EXPECT_EQ(reader->change(), "rewritten in place");
  const arrow::Array& names = batch->columns[6];
  const auto data = names.data_bytes();
  for (std::int64_t row = 0; row < names.length(); ++row) {
    const std::string_view text = names.text(row);
    ASSERT_GE(reinterpret_cast<const std::uint8_t*>(text.data()), data.data()) << row;
    ASSERT_LE(reinterpret_cast<const std::uint8_t*>(text.data()) + text.size(), data.data() + data.size()) << row;
  }

  const auto other = tmp / "other.arrow";
  put_file(other, "not arrow at all, just text");
  auto refused = arrow::ipc::read_file(other);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "format error: " + other.string() +
                                        ": arrow: not an Arrow IPC file (no ARROW1 magic at its start and end)");
}

// A map given up gives up its lease at once, though a child forked without exec keeps
// copies of every descriptor, the lease's too: a writer's open then finds no lease in its way.
TEST(MappedFiles, AMapGivenUpLetsWritersThroughWhateverKeepsItsDescriptors) {
  TempDir tmp;
  if (!leases_at(tmp.path())) GTEST_SKIP() << "this file system gives no file leases";
  const auto file = tmp / "f.bin";
  put_file(file, std::string(3 * 4096, 'x'));
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  auto region = mapping::Region::map(fd, MAP_SHARED);
  ::close(fd);
  ASSERT_TRUE(region) << region.error().text();
  ASSERT_TRUE(region->leased());
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const pid_t keeper = ::fork();
  if (keeper == 0) {
    ::close(go[1]);  // it ends once the test closes its end
    char b;
    [[maybe_unused]] const ssize_t n = ::read(go[0], &b, 1);
    ::_exit(0);
  }
  *region = mapping::Region();
  EXPECT_FALSE(a_lease_holds_writers(file)) << "the lease outlives the map";
  ::close(go[1]);
  ::close(go[0]);
  int status = 0;
  ::waitpid(keeper, &status, 0);
}

// A FUSE mount whose daemon stops while a writer waits for a lease: the copy of the mapped
// bytes cannot finish, and closing the map does not wait for it. The writer goes on once
// the daemon does.
TEST(MappedFiles, ClosingAMapNeverWaitsForItsCopy) {
  TempDir tmp;
  const auto src = tmp / "src", mnt = tmp / "mnt";
  std::filesystem::create_directories(mnt);
  put_file(src / "f.bin", std::string(1 << 20, 'x'));
  // In the foreground, to know its process; the names and attributes it gives are kept an
  // hour, so that the writer's open reaches the lease without asking it. Ended (and the
  // mount with it) after the map goes, however the test ends.
  struct Mount {
    std::filesystem::path at;
    pid_t daemon = -1;  // 0 once it has ended by itself
    ~Mount() {
      if (daemon <= 0) return;
      ::kill(daemon, SIGCONT);
      ::kill(daemon, SIGTERM);
      ::waitpid(daemon, nullptr, 0);
      (void)testkit::run_process({"fusermount", "-u", "-z", at.string()});
    }
  } mount{mnt};
  mount.daemon = ::fork();
  if (mount.daemon == 0) {
    ::execlp("bindfs", "bindfs", "-f", "-o", "entry_timeout=3600,attr_timeout=3600", src.c_str(), mnt.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  struct stat below {}, through {};
  ASSERT_EQ(::stat(src.c_str(), &below), 0);
  for (int i = 0; i < 1000 && (::stat(mnt.c_str(), &through) != 0 || through.st_dev == below.st_dev); ++i) {
    if (::waitpid(mount.daemon, nullptr, WNOHANG) == mount.daemon) {
      mount.daemon = 0;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (through.st_dev == below.st_dev) GTEST_SKIP() << "no FUSE mount here (bindfs from the package bindfs, and /dev/fuse)";
  const auto file = mnt / "f.bin";
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  auto region = mapping::Region::map(fd, MAP_SHARED);
  ::close(fd);
  ASSERT_TRUE(region) << region.error().text();
  if (!region->leased()) GTEST_SKIP() << "this FUSE mount gives no file leases";

  ::kill(mount.daemon, SIGSTOP);
  const pid_t writer = ::fork();
  if (writer == 0) {
    const int w = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ::_exit(w >= 0 ? 0 : 1);
  }
  // The watcher has started the copy once the map is no longer leased; its reads wait for
  // the stopped daemon. Both waits are bounded, far above any real delay: a registry held
  // during the copy would hold them until the daemon goes on, which it does only after them.
  const auto bound = testkit::kEventBound;
  auto copying = std::async(std::launch::async, [&] {
    while (region->leased()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  const bool started = copying.wait_for(bound) == std::future_status::ready;
  std::future<void> closed;
  bool closed_at_once = false;
  if (started) {
    closed = std::async(std::launch::async, [&] { *region = mapping::Region(); });
    closed_at_once = closed.wait_for(bound) == std::future_status::ready;
  }
  ::kill(mount.daemon, SIGCONT);
  copying.wait();
  if (closed.valid()) closed.wait();
  EXPECT_TRUE(started && closed_at_once) << "closing the map waits for its copy";
  int status = 0;
  EXPECT_EQ(::waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace zorva::store
