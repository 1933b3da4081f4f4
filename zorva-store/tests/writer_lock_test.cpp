#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <fmt/core.h>

#include "builder_fixture.h"
#include "zorva/store/dataset.h"
#include "zorva/store/writer_lock.h"
#include "zorva/testkit/refused_threads.h"
#include "zorva/testkit/temp_dir.h"
#include "zorva/testkit/tree.h"

namespace zorva::store::dataset {
namespace {

namespace stdfs = std::filesystem;

// Sets one environment variable for the life of the guard.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

using zorva::testkit::slurp;

class WriterLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zorva-lock-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    bundle_ = dir_ / "city.zorva";
    stdfs::create_directory(bundle_);
  }
  void TearDown() override { stdfs::remove_all(dir_); }
  stdfs::path dir_, bundle_;
};

// Runs `body` in a child process and returns what it wrote to the pipe. The child goes on
// working after the fork: a test that calls this runs in a process of its own.
template <class F>
std::string in_child(F body) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = testkit::fork_alone();
  if (pid < 0) return "fork refused";
  if (pid == 0) {
    ::close(fds[0]);
    const std::string out = body();
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

TEST(LockOwnerRecord, CompactJsonRoundTrip) {
  const LockOwner owner{4321, "Zorva (desktop app)", "/data/a \"b\"\\c.zorva", 1700000000};
  const std::string text = lock_owner_json(owner);
  EXPECT_EQ(text,
            R"j({"pid":4321,"program":"Zorva (desktop app)","bundle":"/data/a \"b\"\\c.zorva",)j"
            R"j("since_unix":1700000000})j");
  EXPECT_EQ(parse_lock_owner(text), owner);
}

TEST(LockOwnerRecord, ReadingRules) {
  const LockOwner want{7, "p", "b", 9};
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {R"({"pid":7,"program":"p","bundle":"b","since_unix":9})", true},
      {R"({"since_unix":9,"bundle":"b","program":"p","pid":7})", true},
      {R"({"pid":7,"extra":{"x":[1,2]},"program":"p","bundle":"b","since_unix":9})", true},
      {R"([7,"p","b",9])", true},
      {" {\"pid\":7,\"program\":\"p\",\"bundle\":\"b\",\"since_unix\":9}\n\t ", true},
      {R"({"pid":7,"program":"p","bundle":"b"})", false},
      {R"({"pid":-7,"program":"p","bundle":"b","since_unix":9})", false},
      {R"({"pid":7.5,"program":"p","bundle":"b","since_unix":9})", false},
      {R"({"pid":4294967296,"program":"p","bundle":"b","since_unix":9})", false},
      {R"({"pid":"7","program":"p","bundle":"b","since_unix":9})", false},
      {R"({"pid":7,"pid":7,"program":"p","bundle":"b","since_unix":9})", false},
      {R"({"pid":7,"program":"p","bundle":"b","since_unix":9}x)", false},
      {R"({"pid":7,"program":"p","bundle":"b","since_unix":9}{})", false},
      {R"([7,"p","b"])", false},
      {R"([7,"p","b",9,10])", false},
      {"", false},
      {R"({"pid":7,"program":"p","bundle":"b","since_unix":9)", false},
  };
  for (const auto& c : cases) {
    auto got = parse_lock_owner(c.text);
    EXPECT_EQ(got.has_value(), c.ok) << c.text;
    if (got && c.ok) {
      EXPECT_EQ(*got, want) << c.text;
    }
  }
  auto big = parse_lock_owner(
      R"({"pid":4294967295,"program":"","bundle":"","since_unix":18446744073709551615})");
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->pid, 4294967295u);
  EXPECT_EQ(big->since_unix, 18446744073709551615ull);
}

TEST_F(WriterLockTest, LockFileSitsBesideTheBundlesRealPath) {
  const auto expected = stdfs::canonical(dir_) / ".city.zorva.writer-lock";
  stdfs::create_directory(dir_ / "links");
  stdfs::create_directory_symlink(bundle_, dir_ / "links" / "alias.zorva");
  const auto cwd = stdfs::current_path();
  stdfs::current_path(dir_);
  auto relative = lock_path("./sub/../city.zorva/");
  stdfs::current_path(cwd);
  EXPECT_EQ(relative.error().kind(), DatasetError::Kind::Io);  // "sub" does not exist
  // Every name of the bundle, a link in another folder included, finds the one file.
  for (const stdfs::path& p : {bundle_, dir_ / "links" / "alias.zorva", dir_ / "." / "city.zorva"}) {
    auto r = lock_path(p);
    ASSERT_TRUE(r.has_value()) << p;
    EXPECT_EQ(*r, expected) << p;
    auto d = destination_lock_path(p);
    ASSERT_TRUE(d.has_value()) << p;
    EXPECT_EQ(*d, expected) << p;
  }
  stdfs::current_path(dir_);
  auto rel = lock_path("city.zorva");
  stdfs::current_path(cwd);
  ASSERT_TRUE(rel.has_value());
  EXPECT_EQ(*rel, expected);
  // Before the bundle exists its destination finds the file the bundle will have.
  auto fresh = destination_lock_path(dir_ / "links" / ".." / "new.zorva");
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(*fresh, stdfs::canonical(dir_) / ".new.zorva.writer-lock");
}

// A destination of the longest name has a lock file that fits beside it, the one its
// bundle finds once it exists.
TEST_F(WriterLockTest, DestinationsOfTheLongestNameHaveALock) {
  const stdfs::path dest = dir_ / (std::string(255 - 6, 'x') + ".zorva");
  auto path = destination_lock_path(dest);
  ASSERT_TRUE(path.has_value()) << path.error().text();
  EXPECT_LE(path->filename().string().size(), 255u);
  {
    auto lock = acquire_destination_lock(dest, "test");
    ASSERT_TRUE(lock.has_value()) << lock.error().text();
    EXPECT_TRUE(stdfs::exists(*path));
  }
  stdfs::create_directory(dest);
  EXPECT_EQ(lock_path(dest).value(), *path);
}

// Holds of one process share one lock, whatever name of the bundle they use, and the
// lock lasts exactly as long as the last hold: outside a write nobody is kept out.
TEST_F(WriterLockTest, HoldsShareOneLockUntilTheLastIsDropped) {
  if (!testkit::in_own_process()) return;
  stdfs::create_directory_symlink(bundle_, dir_ / "alias.zorva");
  auto busy_text = [&] {
    return in_child([&] {
      auto other = acquire_writer_lock(bundle_, "zorva-graph analyze");
      return other ? std::string("taken") : other.error().text();
    });
  };
  const std::string holder = fmt::format("Zorva (desktop app) (pid {}) is writing", ::getpid());
  EXPECT_FALSE(writer_lock_held(bundle_));
  std::optional<WriteHold> first(hold_writer_lock(bundle_, "Zorva (desktop app)").value());
  EXPECT_TRUE(writer_lock_held(bundle_));
  EXPECT_TRUE(writer_lock_held(dir_ / "alias.zorva"));
  {
    auto second = hold_writer_lock(dir_ / "alias.zorva", "another label");
    ASSERT_TRUE(second.has_value()) << second.error().text();
    EXPECT_EQ(second->owner().program, "Zorva (desktop app)");
    EXPECT_NE(busy_text().find(holder), std::string::npos);
  }
  EXPECT_NE(busy_text().find(holder), std::string::npos);  // the first hold still keeps it
  // A lock of its own taken outside the holds is refused like any other writer's.
  auto own = acquire_writer_lock(bundle_, "zorva-graph layout");
  ASSERT_FALSE(own.has_value());
  EXPECT_EQ(own.error().kind(), DatasetError::Kind::WriterBusy);
  first.reset();
  EXPECT_EQ(busy_text(), "taken");
  EXPECT_FALSE(writer_lock_held(bundle_));
  // Another writer's lock refuses a hold with its own record, and goes without a trace.
  auto cli = acquire_writer_lock(bundle_, "zorva-graph analyze");
  ASSERT_TRUE(cli.has_value());
  EXPECT_FALSE(writer_lock_held(bundle_)) << "held by a lock of its own, not by a hold";
  auto refused = hold_writer_lock(bundle_, "Zorva (desktop app)");
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().text().find(fmt::format("zorva-graph analyze (pid {}) is writing", ::getpid())),
            std::string::npos)
      << refused.error().text();
  cli->release();
  EXPECT_TRUE(hold_writer_lock(bundle_, "Zorva (desktop app)").has_value());
}

// A hold for a write into an open dataset is refused, holding nothing, once another folder
// has taken the bundle's path (an import replacing it): what was computed from the opened
// one must not land in the new one under the old identity.
TEST_F(WriterLockTest, AHoldForAnOpenDatasetIsRefusedOnceItsBundleIsReplaced) {
  stdfs::remove(bundle_);
  store::testing::build_sample(bundle_);
  Dataset opened;
  opened.path = bundle_;
  opened.folder = folder::Folder::open(bundle_).value();
  opened.manifest = store::testing::read_manifest(bundle_);
  Dataset by_path;  // read through its path: nothing tells it apart from what comes there
  by_path.path = bundle_;
  by_path.folder = folder::Folder(bundle_);
  by_path.manifest = opened.manifest;
  EXPECT_TRUE(hold_writer_lock(opened, "Zorva (desktop app)").has_value());
  // The same data imported again: another folder of the same dataset.
  stdfs::rename(bundle_, dir_ / "city.old");
  stdfs::copy(dir_ / "city.old", bundle_, stdfs::copy_options::recursive);
  auto refused = hold_writer_lock(opened, "Zorva (desktop app)");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(),
            bundle_.string() +
                " is no longer the bundle that was opened (it was replaced, moved or removed since), so nothing was "
                "written to it; open it again to work on what is there now");
  // A lock of this process's own is refused by any hold or lock left as another writer's is.
  EXPECT_TRUE(acquire_writer_lock(bundle_, "zorva-graph analyze")) << "the refused hold keeps no lock";
  EXPECT_TRUE(hold_writer_lock(by_path, "Zorva (desktop app)").has_value());
}

// The same for a bundle whose folder stays but whose content changed under the open
// dataset: another dataset's files copied into it, or a mapped file shrunk in place. Each
// is refused with its reason, holding nothing.
TEST_F(WriterLockTest, AHoldForAnOpenDatasetIsRefusedOnceItsContentChanged) {
  const struct {
    const char* label;
    std::function<std::string()> change;  // the refusal it must cause
  } cases[] = {
      {"another dataset copied in",
       [&] {
         store::testing::build_sample(dir_ / "other.zorva", store::testing::SampleOptions{.name_of_c = "Chiara"});
         testkit::copy_into(dir_ / "other.zorva", bundle_);
         return bundle_.string() +
                " is no longer the bundle that was opened (it was replaced, moved or removed since), so nothing was "
                "written to it; open it again to work on what is there now";
       }},
      {"a mapped file shrunk",
       [&] {
         const stdfs::path file = bundle_ / "topology/in.off.u64";
         const auto was = stdfs::file_size(file);
         stdfs::resize_file(file, 8);
         return fmt::format(
             "format error: {}: changed on disk since the bundle was opened (8 bytes now, {} when it was opened); open "
             "the bundle again",
             file.string(), was);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    stdfs::remove_all(bundle_);
    stdfs::remove_all(dir_ / "other.zorva");
    store::testing::build_sample(bundle_);
    auto opened = open(bundle_);
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_TRUE(hold_writer_lock(*opened, "Zorva (desktop app)").has_value());
    const std::string expected = c.change();
    auto refused = hold_writer_lock(*opened, "Zorva (desktop app)");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(), expected);
    // A lock of this process's own is refused by any hold or lock left as another writer's is.
    EXPECT_TRUE(acquire_writer_lock(bundle_, "zorva-graph analyze")) << "the refused hold keeps no lock";
  }
}

TEST_F(WriterLockTest, MissingBundleFailsBeforeTouchingLocks) {
  const auto missing = dir_ / "nope.zorva";
  auto r = acquire_writer_lock(missing, "zorva-graph analyze");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), DatasetError::Kind::Io);
  EXPECT_EQ(r.error().text(), "I/O error at " + missing.string() + ": No such file or directory");
  EXPECT_FALSE(stdfs::exists(dir_ / ".nope.zorva.writer-lock"));
}

// Neither a home folder nor any per-user folder decides where the lock is: writers with
// different environments (other users, jobs with another HOME) exclude each other, and
// writing works without HOME.
TEST_F(WriterLockTest, EveryEnvironmentFindsTheSameLock) {
  if (!testkit::in_own_process()) return;
  std::optional<ScopedEnv> no_home;
  no_home.emplace("HOME", nullptr);
  ScopedEnv no_data("XDG_DATA_HOME", nullptr);
  auto lock = acquire_writer_lock(bundle_, "first");
  ASSERT_TRUE(lock.has_value()) << lock.error().text();
  EXPECT_EQ(lock->path().parent_path(), stdfs::canonical(dir_));
  const std::string got = in_child([&] {
    ::setenv("HOME", (dir_ / "elsewhere").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir_ / "other-data").c_str(), 1);
    ::setenv("ZORVA_LOCK_DIR", (dir_ / "other-locks").c_str(), 1);
    auto r = acquire_destination_lock(bundle_, "second");
    return r ? std::string("acquired") : r.error().text();
  });
  EXPECT_EQ(got, fmt::format("writer busy: first (pid {}) is writing to {}; close it there or wait for it to finish",
                             ::getpid(), bundle_.string()));
}

// Something else at the lock's name (a link another user planted in a shared folder, a
// folder, a pipe), beside the bundle or at the name inside it that a writer looks at once it
// holds the other, refuses every writer with what it is, who made it and what to do, and
// nothing is written through it.
TEST_F(WriterLockTest, SomethingElseAtTheLocksNameIsNamedAndNothingWrittenThroughIt) {
  for (const stdfs::path& lock :
       {stdfs::canonical(dir_) / ".city.zorva.writer-lock", stdfs::canonical(bundle_) / ".writer-lock"}) {
    SCOPED_TRACE(lock.string());
    const stdfs::path target = dir_ / "target.txt";
    const struct {
      const char* kind;
      std::function<void()> plant;
    } cases[] = {
        {"a symbolic link", [&] { stdfs::create_symlink(target, lock); }},
        {"a symbolic link", [&] { stdfs::create_symlink(dir_ / "nowhere", lock); }},
        {"a folder", [&] { stdfs::create_directory(lock); }},
        {"a named pipe", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0666), 0); }},
        // A release would empty the file it names as well.
        {"a hard link", [&] { stdfs::create_hard_link(target, lock); }},
    };
    // Made by another user where the test may say so.
    const uid_t maker = ::geteuid() == 0 ? 61234 : ::geteuid();
    const std::string made_by = ::geteuid() == 0 ? "user 61234" : std::string(::getpwuid(maker)->pw_name);
    const std::function<DatasetResult<WriterLock>()> takers[] = {
        [&] { return acquire_writer_lock(bundle_, "x"); },
        [&] { return acquire_destination_lock(bundle_, "x"); },
    };
    for (const auto& c : cases) {
      std::ofstream(target) << "kept";
      c.plant();
      if (::geteuid() == 0) {
        ASSERT_EQ(::lchown(lock.c_str(), maker, maker), 0);
      }
      for (const auto& take : takers) {
        auto r = take();
        ASSERT_FALSE(r.has_value()) << c.kind;
        EXPECT_EQ(r.error().kind(), DatasetError::Kind::Validation);
        EXPECT_EQ(r.error().text(),
                  fmt::format("validation error: {} is {} made by {}, not a writer lock: nothing is written through it, "
                              "and no one can write to {} until it is removed (by its owner or an administrator)",
                              lock.string(), c.kind, made_by, bundle_.string()));
      }
      EXPECT_EQ(slurp(target), "kept");
      stdfs::remove(lock);
    }
  }
}

// A writer of another user, run in a child process: takes the bundle's lock, says what it
// got (the lock file's path, or the refusal), and holds the lock until `let_go` is called.
// A test that makes one runs in a process of its own (in_child).
class OtherUsersWriter {
 public:
  OtherUsersWriter(uid_t uid, const stdfs::path& bundle) {
    int said[2], wait[2];
    if (::pipe(said) != 0 || ::pipe(wait) != 0) return;
    pid_ = testkit::fork_alone();
    if (pid_ < 0) return;
    if (pid_ == 0) {
      ::close(said[0]);
      ::close(wait[1]);
      std::string out = "could not become the user";
      if (::setresgid(uid, uid, uid) == 0 && ::setresuid(uid, uid, uid) == 0) {
        {
          auto lock = acquire_writer_lock(bundle, "zorva-graph analyze");
          out = lock ? "taken " + lock->path().string() : lock.error().text();
          (void)!::write(said[1], out.data(), out.size());
          ::close(said[1]);
          char c;
          (void)!::read(wait[0], &c, 1);
        }  // released as a writer does when done
        ::_exit(0);
      }
      (void)!::write(said[1], out.data(), out.size());
      ::_exit(0);
    }
    ::close(said[1]);
    ::close(wait[0]);
    wait_ = wait[1];
    char buf[512];
    ssize_t n;
    while ((n = ::read(said[0], buf, sizeof buf)) > 0) said_.append(buf, static_cast<std::size_t>(n));
    ::close(said[0]);
  }
  ~OtherUsersWriter() { let_go(); }
  const std::string& said() const { return said_; }
  void let_go() {
    if (pid_ <= 0) return;
    ::close(wait_);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int wait_ = -1;
  std::string said_;
};

// The owner of a bundle in a folder only root may write (a shared data folder) takes its
// lock inside the bundle; a writer of another user beside it is still kept out, whichever
// of the two came first.
TEST_F(WriterLockTest, TheLockGoesWithTheBundlesRightsWhereverItLies) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a bundle of another user in a folder of its own";
  if (!testkit::in_own_process()) return;
  const uid_t owner = 61236;
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(::chown(bundle_.c_str(), owner, owner), 0);
  const stdfs::path inside = stdfs::canonical(bundle_) / ".writer-lock";
  {
    OtherUsersWriter alone(owner, bundle_);
    EXPECT_EQ(alone.said(), "taken " + inside.string());
    // Held there, it keeps out a writer who takes the lock beside the bundle.
    auto root = acquire_writer_lock(bundle_, "zorva-graph layout");
    ASSERT_FALSE(root.has_value());
    EXPECT_EQ(root.error().kind(), DatasetError::Kind::WriterBusy);
    EXPECT_NE(root.error().text().find("zorva-graph analyze (pid "), std::string::npos) << root.error().text();
    EXPECT_FALSE(stdfs::exists(stdfs::canonical(dir_) / ".city.zorva.writer-lock"));
  }
  EXPECT_FALSE(stdfs::exists(inside)) << "released, the lock leaves nothing in the bundle";
  {
    auto root = acquire_writer_lock(bundle_, "zorva-graph layout");
    ASSERT_TRUE(root.has_value()) << root.error().text();
    OtherUsersWriter refused(owner, bundle_);
    EXPECT_EQ(refused.said(), fmt::format("writer busy: another process is writing to {}", bundle_.string()));
  }
  // A bundle its owner may not write either has no lock anywhere: the refusal names the
  // file beside it.
  ASSERT_EQ(::chown(bundle_.c_str(), 0, 0), 0);
  OtherUsersWriter neither(owner, bundle_);
  EXPECT_EQ(neither.said(), fmt::format("I/O error at {}: Permission denied",
                                        (stdfs::canonical(dir_) / ".city.zorva.writer-lock").string()));
}

// The lock file can be written by whoever may write the bundle and by no one else: the
// bundle folder's owner and the classes with write permission on it, in its group; for a
// bundle not made yet, what the file mode mask leaves. One left more open is narrowed.
TEST_F(WriterLockTest, OnlyWhoMayWriteTheBundleMayWriteItsLock) {
  const stdfs::path lock = stdfs::canonical(dir_) / ".city.zorva.writer-lock";
  const struct {
    mode_t bundle;
    mode_t lock;
  } cases[] = {{0755, 0600}, {0700, 0600}, {0775, 0660}, {0757, 0606}, {0777, 0666}, {01777, 0666}};
  const gid_t group = ::geteuid() == 0 ? 61235 : ::getegid();
  for (const auto& c : cases) {
    ASSERT_EQ(::chmod(bundle_.c_str(), c.bundle), 0);
    ASSERT_EQ(::chown(bundle_.c_str(), static_cast<uid_t>(-1), group), 0);
    for (const bool left_open : {false, true}) {
      if (left_open) {
        std::ofstream(lock) << "";
        ASSERT_EQ(::chmod(lock.c_str(), 0666), 0);
      }
      auto held = acquire_writer_lock(bundle_, "x");
      ASSERT_TRUE(held.has_value()) << held.error().text();
      struct stat st {};
      ASSERT_EQ(::stat(lock.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.lock) << std::oct << c.bundle << (left_open ? ", left open" : "");
      if (c.lock & S_IWGRP) {
        EXPECT_EQ(st.st_gid, group) << std::oct << c.bundle;
      }
    }
  }
  ASSERT_EQ(::chmod(bundle_.c_str(), 0755), 0);
  const mode_t mask = ::umask(022);
  stdfs::remove_all(bundle_);
  {
    auto made = acquire_destination_lock(bundle_, "import");
    ASSERT_TRUE(made.has_value()) << made.error().text();
    EXPECT_EQ(stdfs::status(lock).permissions(), stdfs::perms(0644));
  }
  ::umask(mask);
}

// A record another program put in a held lock's file is quoted into the refusal: nothing
// in it reaches the terminal as a control character or starts a line of its own.
TEST_F(WriterLockTest, ARecordsTextIsQuotedIntoTheRefusal) {
  auto lock = acquire_writer_lock(bundle_, "a");
  ASSERT_TRUE(lock.has_value());
  std::ofstream(lock->path(), std::ios::trunc)
      << R"({"pid":1,"program":"evil\u001b[31mRED\u001b[0m\u0007","bundle":"x\ny","since_unix":0})";
  auto r = acquire_writer_lock(bundle_, "b");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), R"(writer busy: evil\u{1b}[31mRED\u{1b}[0m\u{7} (pid 1) is writing to x\ny; close it )"
                              "there or wait for it to finish");
}

TEST_F(WriterLockTest, HeldLockWritesRecordAndReleaseRemovesIt) {
  stdfs::path file;
  {
    auto lock = acquire_writer_lock(bundle_, "Zorva (desktop app)");
    ASSERT_TRUE(lock.has_value()) << lock.error().text();
    file = lock->path();
    EXPECT_EQ(lock->owner().pid, static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(lock->owner().bundle, bundle_.string());
    EXPECT_GT(lock->owner().since_unix, 1'600'000'000u);
    EXPECT_EQ(slurp(lock->path()), lock_owner_json(lock->owner()));
    // The record can be read while the lock is held.
    EXPECT_EQ(parse_lock_owner(slurp(lock->path())), lock->owner());

    // A second lock in the same process is refused, naming the first writer.
    auto again = acquire_writer_lock(dir_ / "." / "city.zorva", "zorva-graph analyze");
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().kind(), DatasetError::Kind::WriterBusy);
    EXPECT_EQ(again.error().text(),
              fmt::format("writer busy: Zorva (desktop app) (pid {}) is writing to {}; close it "
                          "there or wait for it to finish",
                          ::getpid(), bundle_.string()));
    // Moving keeps the lock held.
    WriterLock moved = std::move(*lock);
    EXPECT_FALSE(acquire_writer_lock(bundle_, "y").has_value());
  }
  // Nothing is left beside the bundle once the writer is done.
  EXPECT_FALSE(stdfs::exists(file));
  auto next = acquire_writer_lock(bundle_, "next");
  ASSERT_TRUE(next.has_value());
}

TEST_F(WriterLockTest, OtherProcessIsRefusedWithOwnersRecord) {
  if (!testkit::in_own_process()) return;
  auto lock = acquire_writer_lock(bundle_, "Zorva (desktop app)");
  ASSERT_TRUE(lock.has_value());
  const auto cwd = stdfs::current_path();
  const std::string got = in_child([&] {
    // The same bundle named another way.
    stdfs::current_path(dir_);
    auto r = acquire_writer_lock("city.zorva", "zorva-graph analyze");
    return r ? std::string("acquired") : r.error().text();
  });
  stdfs::current_path(cwd);
  EXPECT_EQ(got, fmt::format("writer busy: Zorva (desktop app) (pid {}) is writing to {}; close "
                             "it there or wait for it to finish",
                             ::getpid(), bundle_.string()));
}

// A holder writes its record just after it takes the lock: one that arrives in between
// still names the holder once the record is there. The lock here is held on an open file
// description of this process, which conflicts with the writer's own like another process's.
TEST_F(WriterLockTest, ARecordWrittenJustAfterTheLockStillNamesItsHolder) {
  const stdfs::path path = *lock_path(bundle_);
  stdfs::create_directories(path.parent_path());
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  ASSERT_GE(fd, 0);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &fl), 0);
  const std::string record = lock_owner_json({4242, "zorva-graph knn", bundle_.string(), 0});
  std::thread holder([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the writer finds no record first
    (void)::pwrite(fd, record.data(), record.size(), 0);
  });
  auto r = acquire_writer_lock(bundle_, "zorva-graph knn");
  holder.join();
  ::close(fd);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), fmt::format("writer busy: zorva-graph knn (pid 4242) is writing to {}; close it "
                                          "there or wait for it to finish",
                                          bundle_.string()));
}

// The file goes when a holder releases: a writer that opened it just before must notice
// and take the file now at the path, or two would hold "the" lock at once. Processes
// taking and releasing the lock in a tight loop never overlap.
TEST_F(WriterLockTest, WritersComingAndGoingNeverOverlap) {
  if (!testkit::in_own_process()) return;
  const stdfs::path inside = dir_ / "inside";
  std::vector<pid_t> children;
  for (int c = 0; c < 4; ++c) {
    const pid_t pid = testkit::fork_alone();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int held = 0;
      for (int i = 0; i < 300; ++i) {
        auto lock = acquire_destination_lock(bundle_, "w");
        if (!lock) continue;
        const int fd = ::open(inside.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        if (fd < 0) ::_exit(2);  // someone else holds it too
        ::close(fd);
        ++held;
        ::unlink(inside.c_str());
      }
      ::_exit(held > 0 ? 0 : 3);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "two writers held the lock at once";
  }
  EXPECT_FALSE(stdfs::exists(*lock_path(bundle_)));
}

TEST_F(WriterLockTest, UnreadableRecordGivesGenericText) {
  if (!testkit::in_own_process()) return;
  auto lock = acquire_writer_lock(bundle_, "a");
  ASSERT_TRUE(lock.has_value());
  for (const char* junk : {"", R"({"pid":1,"program":"p","bundle":"b"})", "{\"pid\":-1}"}) {
    std::ofstream(lock->path(), std::ios::trunc) << junk;
    const std::string got = in_child([&] {
      auto r = acquire_writer_lock(dir_ / "city.zorva", "b");
      return r ? std::string("acquired") : r.error().text();
    });
    EXPECT_EQ(got, "writer busy: another process is writing to " + (dir_ / "city.zorva").string())
        << junk;
  }
}

TEST_F(WriterLockTest, KilledWritersRecordIsTakenOverWhole) {
  if (!testkit::in_own_process()) return;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = testkit::fork_alone();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    const std::string long_label(300, 'L');
    auto lock = acquire_writer_lock(bundle_, long_label);
    const char ok = lock ? '1' : '0';
    (void)!::write(ready[1], &ok, 1);
    ::pause();  // hold until killed; the lock is never released cleanly
    ::_exit(0);
  }
  ::close(ready[1]);
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(ok, '1');

  auto busy = acquire_writer_lock(bundle_, "zorva-graph analyze");
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().text(),
            fmt::format("writer busy: {} (pid {}) is writing to {}; close it there or wait for "
                        "it to finish",
                        std::string(300, 'L'), child, bundle_.string()));

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  const auto file = *lock_path(bundle_);
  EXPECT_GT(stdfs::file_size(file), 300u);  // the stale record is still there

  {
    auto lock = acquire_writer_lock(bundle_, "zorva-graph analyze");
    ASSERT_TRUE(lock.has_value()) << lock.error().text();
    EXPECT_EQ(slurp(file), lock_owner_json(lock->owner()));
  }
  EXPECT_FALSE(stdfs::exists(file));  // the next writer clears what the killed one left
}

TEST_F(WriterLockTest, InvalidUtf8BundlePathIsShownReplaced) {
  const auto odd = dir_ / "b\xff\xfeg.zorva";
  stdfs::create_directory(odd);
  auto lock = acquire_writer_lock(odd, "p");
  ASSERT_TRUE(lock.has_value());
  EXPECT_EQ(lock->owner().bundle, dir_.string() + "/b\xef\xbf\xbd\xef\xbf\xbdg.zorva");
  EXPECT_EQ(parse_lock_owner(slurp(lock->path())), lock->owner());
}

}  // namespace
}  // namespace zorva::store::dataset
