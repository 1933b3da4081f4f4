#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "zorva/testkit/listening_socket.h"
#include "zorva/testkit/process.h"
#include "zorva/testkit/refused_threads.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>
#include <functional>
#include <sstream>

#include "zorva/base/fs.h"
#include "zorva/testkit/temp_dir.h"

namespace zorva::fs {
namespace {

namespace stdfs = std::filesystem;

class FsTest : public ::testing::Test {
 protected:
  static std::string slurp(const stdfs::path& p) { return zorva::fs::read_whole(p).value_or(std::string()); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : stdfs::directory_iterator(dir_)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  zorva::testkit::TempDir tmp_{"zorva-fs-test", zorva::testkit::kForSockets};  // one case makes a socket
  const stdfs::path dir_ = tmp_.path();
};

TEST_F(FsTest, TempSiblingReplacesExtension) {
  const std::string pid = std::to_string(::getpid());
  struct Case {
    const char* target;
    std::string prefix;
  };
  const Case cases[] = {
      {"x.json", "x.tmp" + pid + "-"},
      {"noext", "noext.tmp" + pid + "-"},
      {"a.b.c", "a.b.tmp" + pid + "-"},
  };
  for (const auto& c : cases) {
    auto t = temp_sibling(dir_ / c.target);
    ASSERT_TRUE(t.has_value());
    const std::string name = t->filename();
    EXPECT_EQ(t->parent_path(), dir_);
    ASSERT_EQ(name.size(), c.prefix.size() + 16) << name;
    EXPECT_EQ(name.substr(0, c.prefix.size()), c.prefix);
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", c.prefix.size()), std::string::npos);
  }
  EXPECT_NE(*temp_sibling(dir_ / "x.json"), *temp_sibling(dir_ / "x.json"));
}

// A name made around a final name fits whatever the final name's length: the final name
// is kept while the whole fits, else cut on a character boundary and marked with its hash.
TEST(FitName, KeepsTheWholeWithinTheLongestName) {
  const std::string accented = [] {
    std::string s;
    for (int i = 0; i < 127; ++i) s += "\xC3\xA9";  // 254 bytes of é
    return s;
  }();
  struct Case {
    std::string name;
    std::size_t extra;
    bool kept;
  };
  const Case cases[] = {
      {"graph.zorva", 30, true},
      {std::string(225, 'x'), 30, true},
      {std::string(226, 'x'), 30, false},
      {std::string(255, 'x'), 13, false},
      {accented, 13, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.size());
    const std::string fitted = fit_name(c.name, c.extra);
    if (c.kept) {
      EXPECT_EQ(fitted, c.name);
      continue;
    }
    // As long as fits, short of a character at most.
    EXPECT_LE(fitted.size() + c.extra, kNameMax);
    EXPECT_GT(fitted.size() + c.extra + 2, kNameMax);
    const std::size_t mark = fitted.size() - 17;
    EXPECT_EQ(fitted[mark], '~');
    EXPECT_EQ(fitted.find_first_not_of("0123456789abcdef", mark + 1), std::string::npos) << fitted;
    EXPECT_EQ(c.name.compare(0, mark, fitted, 0, mark), 0);
  }
  // The cut falls between characters: an é is kept whole or left out.
  const std::string cut = fit_name(accented, 13);
  EXPECT_EQ((cut.size() - 17) % 2, 0u);
  // Names that differ only past the cut stay apart.
  EXPECT_NE(fit_name(std::string(300, 'x') + "a", 30), fit_name(std::string(300, 'x') + "b", 30));
}

// A target of the longest name has a temporary sibling, so it is written like any other.
TEST_F(FsTest, WriteAtomicTakesTargetsOfTheLongestName) {
  for (const std::string& name : {std::string(255, 'x'), std::string(250, 'y') + ".json"}) {
    SCOPED_TRACE(name);
    auto t = temp_sibling(dir_ / name);
    ASSERT_TRUE(t.has_value());
    EXPECT_LE(t->filename().string().size(), kNameMax);
    ASSERT_TRUE(write_atomic(dir_ / name, std::string_view("content")).has_value());
    EXPECT_EQ(slurp(dir_ / name), "content");
  }
  auto listed = names();
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{std::string(255, 'x'), std::string(250, 'y') + ".json"}));
}

// Every name made from a final name goes through one rule: the partial file, the sidecar
// with its extension replaced and the temporary of an output of any length the file system
// takes are names too, the same each time, and a file is written at each.
TEST_F(FsTest, NamesMadeFromAnOutputsNameFitWhateverItsLength) {
  struct Case {
    std::string name;
    std::string partial, report;  // empty: fitted, checked by length and mark
  };
  const Case cases[] = {
      {"picture.png", ".picture.png.partial", "picture.render.json"},
      {"noext", ".noext.partial", "noext.render.json"},
      {"a.b.c", ".a.b.c.partial", "a.b.render.json"},
      {".hidden", "..hidden.partial", ".hidden.render.json"},
      // The report's partial file of this one is the first name of its kind past the limit.
      {std::string(238, 'q') + ".png", "." + std::string(238, 'q') + ".png.partial",
       std::string(238, 'q') + ".render.json"},
      {std::string(251, 'p') + ".csv", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 20));
    const Place out(dir_ / c.name);
    const Place partial = out.partial(), report = out.with_extension("render.json");
    EXPECT_EQ(partial.path(), partial_sibling(dir_ / c.name));
    for (const Place* p : {&partial, &report}) {
      EXPECT_LE(p->name.size(), kNameMax) << p->name;
      ASSERT_TRUE(write_atomic_at(*p, p->partial(), "x")) << p->name;
    }
    // Kept whole while it fits, else cut and marked with the whole name's hash.
    const auto fitted = [](const std::string& name, const std::string& tail) {
      return name.ends_with(tail) && name.find('~') != std::string::npos;
    };
    EXPECT_TRUE(c.partial.empty() ? fitted(partial.name, ".partial") : partial.name == c.partial) << partial.name;
    EXPECT_TRUE(c.report.empty() ? fitted(report.name, ".render.json") : report.name == c.report) << report.name;
    EXPECT_EQ(out.with_extension("render.json").name, report.name) << "the same name each time";
  }
}

// A held folder is the one written in: renamed away and its path made a link elsewhere,
// an atomic file created through it still lands in it, and a link at a name is never
// followed by what reads or removes an entry there.
TEST_F(FsTest, AHeldFolderIsTheOneWrittenIn) {
  stdfs::create_directories(dir_ / "out");
  stdfs::create_directories(dir_ / "elsewhere");
  auto held = Dir::open(dir_ / "out");
  ASSERT_TRUE(held);
  const Place target(*held, "x.json");
  auto f = AtomicFile::create_at(target, target.partial());
  ASSERT_TRUE(f);
  stdfs::rename(dir_ / "out", dir_ / "out.bak");
  stdfs::create_directory_symlink(dir_ / "elsewhere", dir_ / "out");
  ASSERT_EQ(::write(f->fd(), "new", 3), 3);
  ASSERT_TRUE(f->commit());
  ASSERT_TRUE(write_atomic(Place(*held, "y.json"), std::string_view("y")));
  EXPECT_EQ(slurp(dir_ / "out.bak" / "x.json"), "new");
  EXPECT_EQ(slurp(dir_ / "out.bak" / "y.json"), "y");
  EXPECT_TRUE(stdfs::is_empty(dir_ / "elsewhere"));
  EXPECT_EQ(held->path(), dir_ / "out") << "named as the caller named it";
  EXPECT_EQ(*held->real_path(), stdfs::canonical(dir_ / "out.bak"));

  std::ofstream(dir_ / "victim") << "precious";
  stdfs::create_symlink(dir_ / "victim", dir_ / "out.bak" / "link");
  const Place link(*held, "link");
  EXPECT_EQ(read_entry(link).error().code(), std::errc::too_many_symbolic_link_levels);
  EXPECT_TRUE(S_ISLNK((*status_of(link))->st_mode));
  EXPECT_TRUE(S_ISREG((*followed_status_of(link))->st_mode));
  ASSERT_TRUE(remove_entry(link));
  EXPECT_EQ(slurp(dir_ / "victim"), "precious");
  EXPECT_FALSE(status_of(link).value().has_value());
}

// A read's check judges the descriptor the bytes come from: a file renamed over the name
// while it judges is not what is read, and a refusal reads nothing.
TEST_F(FsTest, AReadIsJudgedByWhatItOpened) {
  std::ofstream(dir_ / "k") << "judged";
  std::ofstream(dir_ / "other") << "swapped in";
  struct stat first {};
  ASSERT_EQ(::stat((dir_ / "k").c_str(), &first), 0);
  ino_t seen = 0;
  auto text = read_entry(Place(dir_ / "k"), kUserFileBytes, [&](const struct stat& st) -> Result<void, IoError> {
    seen = st.st_ino;
    stdfs::rename(dir_ / "other", dir_ / "k");
    return {};
  });
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text, "judged");
  EXPECT_EQ(seen, first.st_ino);
  auto refused = read_entry(Place(dir_ / "k"), kUserFileBytes, [](const struct stat&) -> Result<void, IoError> {
    return fail(IoError::other("not this one", EACCES));
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "not this one");
}

// What a person reads names a held folder as its holder named it, never by the descriptor
// every step reaches it through; and only while it is held, since the number is reused.
TEST_F(FsTest, AHeldFolderIsShownByItsNameNotItsDescriptor) {
  stdfs::create_directories(dir_ / "out" / "sub");
  std::string unheld;
  {
    auto held = Dir::open(dir_ / "out");
    ASSERT_TRUE(held);
    const std::string fd = held->reach("").string();
    const std::string other = "/proc/self/fd/" + std::to_string(held->fd() + 1000);
    auto sub = held->sub("sub");
    ASSERT_TRUE(sub);
    const std::string out = (dir_ / "out").string();
    struct Case {
      std::string text, shown;
    };
    const std::vector<Case> cases = {
        {fd, out},
        {fd + "/x.csv", out + "/x.csv"},
        {"I/O error at " + fd + "/a/b: Permission denied", "I/O error at " + out + "/a/b: Permission denied"},
        {"writer busy: x is writing to " + fd + "; close it", "writer busy: x is writing to " + out + "; close it"},
        {"is writing to " + fd + ".", "is writing to " + out + "."},
        {fd + "/a and " + sub->reach("f").string(), out + "/a and " + out + "/sub/f"},
        // Not a held folder, or not the whole number of one: as they are.
        {other + "/x", other + "/x"},
        {fd + "0/x", fd + "0/x"},
        {"/proc/self/fd/", "/proc/self/fd/"},
        {"/proc/self/fd/99999999999/x", "/proc/self/fd/99999999999/x"},
        {"no path here", "no path here"},
    };
    for (const Case& c : cases) EXPECT_EQ(shown_in(c.text), c.shown) << c.text;
    // Named anew as the user named it, it is shown so from then on; the working folder's
    // entries stand alone.
    const Dir as_given = held->named("data/out");
    EXPECT_EQ(shown_in(fd + "/x.csv"), "data/out/x.csv");
    EXPECT_EQ(shown(held->reach("y")), stdfs::path("data/out/y"));
    auto here = Dir::open("");
    ASSERT_TRUE(here);
    EXPECT_EQ(shown_in(here->reach("x.csv").string()), "x.csv");
    EXPECT_EQ(shown_in(here->reach("").string()), ".");
    unheld = fd + "/x.csv";
  }
  EXPECT_EQ(shown_in(unheld), unheld) << "a descriptor no longer held names nothing";
}

TEST_F(FsTest, WriteAtomicCreatesAndReplacesWithMode) {
  const auto target = dir_ / "rec.json";
  ASSERT_TRUE(write_atomic(target, std::string_view("first, longer content")).has_value());
  EXPECT_EQ(slurp(target), "first, longer content");
  ASSERT_TRUE(write_atomic(target, std::string_view("second"), 0600).has_value());
  EXPECT_EQ(slurp(target), "second");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(write_atomic(target, std::string_view("")).has_value());
  EXPECT_EQ(slurp(target), "");
  EXPECT_EQ(names(), std::vector<std::string>{"rec.json"});  // no temporary left behind
}

TEST_F(FsTest, FailedWriteLeavesTargetAndNoTemporary) {
  // A non-empty folder at the target makes the final rename fail.
  const auto target = dir_ / "busy.json";
  stdfs::create_directory(target);
  std::ofstream(target / "inside") << "keep";
  auto r = write_atomic(target, std::string_view("new"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), std::errc::is_a_directory);
  EXPECT_EQ(slurp(target / "inside"), "keep");
  EXPECT_EQ(names(), std::vector<std::string>{"busy.json"});
  // A missing folder fails before anything is created.
  auto missing = write_atomic(dir_ / "no" / "x.json", std::string_view("x"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), std::errc::no_such_file_or_directory);
}

TEST_F(FsTest, ReadFileWholeOrCutAndItsFailures) {
  const auto file = dir_ / "f.bin";
  std::string bytes(200'000, '\0');  // longer than one read, with NUL bytes
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  std::ofstream(file, std::ios::binary) << bytes;
  EXPECT_EQ(read_whole(file).value(), bytes);
  EXPECT_EQ(read_whole(file, 70'000).value(), bytes.substr(0, 70'000));
  EXPECT_EQ(read_whole(file, 0).value(), "");
  std::ofstream(dir_ / "empty");
  EXPECT_EQ(read_whole(dir_ / "empty").value(), "");
  EXPECT_EQ(read_whole(dir_ / "missing").error().code(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(read_whole(dir_).error().code(), std::errc::is_a_directory);
}

// A user's file is read only when it is a regular file of bounded length: a named pipe
// must not hang the reader and a device must not fill memory.
TEST_F(FsTest, UserFileIsARegularFileOfBoundedLength) {
  const auto file = dir_ / "view.json";
  const std::string bytes(5000, 'v');
  std::ofstream(file, std::ios::binary) << bytes;
  EXPECT_EQ(zorva::fs::read_user_file(file).value(), bytes);
  EXPECT_EQ(zorva::fs::read_user_file(file, 5000).value(), bytes);
  std::ofstream(dir_ / "empty");
  EXPECT_EQ(zorva::fs::read_user_file(dir_ / "empty").value(), "");
  stdfs::create_symlink(file, dir_ / "link.json");
  EXPECT_EQ(zorva::fs::read_user_file(dir_ / "link.json").value(), bytes);

  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  stdfs::create_symlink("/dev/zero", dir_ / "zero.json");
  struct Refused {
    stdfs::path path;
    std::size_t limit;
    std::errc code;
    std::string text;
  };
  const Refused refused[] = {
      {file, 4999, std::errc::file_too_large, "larger than 4999 bytes, the most such a file may hold"},
      {dir_ / "pipe", zorva::fs::kUserFileBytes, std::errc::invalid_argument, "a named pipe is not a regular file"},
      {dir_ / "zero.json", zorva::fs::kUserFileBytes, std::errc::invalid_argument, "a device is not a regular file"},
      {"/dev/null", zorva::fs::kUserFileBytes, std::errc::invalid_argument, "a device is not a regular file"},
      {dir_, zorva::fs::kUserFileBytes, std::errc::is_a_directory, ""},
      {dir_ / "missing", zorva::fs::kUserFileBytes, std::errc::no_such_file_or_directory, ""},
  };
  for (const auto& r : refused) {
    auto got = zorva::fs::read_user_file(r.path, r.limit);
    ASSERT_FALSE(got) << r.path;
    EXPECT_EQ(got.error().code(), r.code) << r.path;
    if (!r.text.empty()) {
      EXPECT_EQ(got.error().text(), r.text) << r.path;
    }
  }
  EXPECT_EQ(zorva::fs::read_user_file(file, std::size_t{64} << 20).value(), bytes);
}

TEST_F(FsTest, FsyncHelpers) {
  const auto file = dir_ / "f";
  std::ofstream(file) << "x";
  EXPECT_TRUE(fsync_file(file).has_value());
  EXPECT_TRUE(fsync_dir(dir_).has_value());
  EXPECT_EQ(fsync_file(dir_ / "missing").error().code(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(fsync_dir(file).error().code(), std::errc::not_a_directory);
}

TEST_F(FsTest, ReadWholeReadsEveryByte) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string big(300000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7919 % 251);
  for (const Case& c : {Case{"empty", ""}, Case{"short", "a\0b\n"}, Case{"big", big}}) {
    const auto file = dir_ / c.name;
    std::ofstream(file, std::ios::binary) << c.bytes;
    auto text = read_whole(file);
    ASSERT_TRUE(text.has_value()) << c.name;
    EXPECT_EQ(*text, c.bytes) << c.name;
    auto bytes = read_whole_bytes(file);
    ASSERT_TRUE(bytes.has_value()) << c.name;
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), c.bytes) << c.name;
  }
  // A file without a length (procfs) is read to its end all the same.
  auto status = read_whole("/proc/self/status");
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(status->find("Pid:"), std::string::npos);
  EXPECT_EQ(read_whole(dir_ / "missing").error().code(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(read_whole(dir_).error().code(), std::errc::is_a_directory);
}

using testkit::ended_process_id;

TEST_F(FsTest, AtomicFileNeverWritesThroughALink) {
  std::ofstream(dir_ / "victim") << "precious";
  using R = AtomicFile::Replace;
  struct Case {
    const char* name;
    const char* link_to;  // a link planted at the target; null: nothing there
    R replace;
    bool placed;
  };
  const Case cases[] = {
      {"new target", nullptr, R::Never, true},
      {"link to a file, replaced", "victim", R::Always, true},
      {"dangling link, replaced", "nowhere", R::Always, true},
      {"link to a file, kept", "victim", R::Never, false},
      {"dangling link, kept", "nowhere", R::Never, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto target = dir_ / "out.xml";
    stdfs::remove(target);
    if (c.link_to) stdfs::create_symlink(c.link_to, target);
    auto f = AtomicFile::create(target);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->temp_path().parent_path(), dir_);
    ASSERT_EQ(::write(f->fd(), "new", 3), 3);
    auto r = f->commit(c.replace);
    if (c.placed) {
      ASSERT_TRUE(r.has_value()) << r.error().text();
      EXPECT_FALSE(stdfs::is_symlink(target));
      EXPECT_EQ(slurp(target), "new");
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().code(), std::errc::file_exists);
      EXPECT_TRUE(stdfs::is_symlink(target));
    }
    EXPECT_EQ(slurp(dir_ / "victim"), "precious");
    EXPECT_EQ(names(), (std::vector<std::string>{"out.xml", "victim"}));
  }
}

TEST_F(FsTest, AtomicFileDroppedUncommittedLeavesTheTargetAlone) {
  const auto target = dir_ / "keep.json";
  std::ofstream(target) << "old";
  {
    auto f = AtomicFile::create(target);
    ASSERT_TRUE(f.has_value());
    ASSERT_EQ(::write(f->fd(), "half", 4), 4);
  }
  EXPECT_EQ(slurp(target), "old");
  EXPECT_EQ(names(), std::vector<std::string>{"keep.json"});
}

TEST_F(FsTest, AFixedTemporaryTakesOverWhatAKilledWriterLeft) {
  EXPECT_EQ(partial_sibling(dir_ / "picture.png"), dir_ / ".picture.png.partial");
  EXPECT_EQ(partial_sibling("manifest.json"), ".manifest.json.partial");
  std::ofstream(dir_ / "victim") << "precious";
  const auto target = dir_ / "out.png", temp = partial_sibling(target);
  struct Case {
    const char* what;
    std::function<void()> leave;
    bool created;
  };
  const Case cases[] = {
      {"nothing there", [] {}, true},
      {"a file", [&] { std::ofstream(temp) << "half"; }, true},
      {"a link to a file", [&] { stdfs::create_symlink(dir_ / "victim", temp); }, true},
      {"a dangling link", [&] { stdfs::create_symlink(dir_ / "nowhere", temp); }, true},
      {"a folder", [&] { stdfs::create_directories(temp / "kept"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    stdfs::remove_all(temp);
    stdfs::remove(target);
    c.leave();
    auto f = AtomicFile::create_at(target, temp);
    if (!c.created) {
      ASSERT_FALSE(f.has_value());
      EXPECT_EQ(f.error().code(), std::errc::is_a_directory);
      EXPECT_TRUE(stdfs::exists(temp / "kept"));
      continue;
    }
    ASSERT_TRUE(f.has_value()) << f.error().text();
    EXPECT_EQ(f->temp_path(), temp);
    ASSERT_EQ(::write(f->fd(), "new", 3), 3);
    ASSERT_TRUE(f->commit().has_value());
    EXPECT_EQ(slurp(target), "new");
    EXPECT_EQ(slurp(dir_ / "victim"), "precious");
    EXPECT_EQ(names(), (std::vector<std::string>{"out.png", "victim"}));
  }
  stdfs::remove_all(temp);

  // Dropped uncommitted, it goes and the target stays.
  ASSERT_TRUE(write_atomic_at(target, temp, "old").has_value());
  {
    auto f = AtomicFile::create_at(target, temp);
    ASSERT_TRUE(f.has_value());
    EXPECT_TRUE(stdfs::exists(temp));
  }
  EXPECT_EQ(slurp(target), "old");
  EXPECT_EQ(names(), (std::vector<std::string>{"out.png", "victim"}));

  // Another writer took the name over: neither its file nor the target is touched.
  auto f = AtomicFile::create_at(target, temp);
  ASSERT_TRUE(f.has_value());
  stdfs::remove(temp);
  std::ofstream(temp) << "theirs";
  auto r = f->commit();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), std::errc::device_or_resource_busy);
  EXPECT_EQ(slurp(target), "old");
  EXPECT_EQ(slurp(temp), "theirs");
}

TEST_F(FsTest, TemporariesOfEndedProcessesGoWhenTheNextIsCreated) {
  const std::string dead = std::to_string(ended_process_id());
  const std::string live = std::to_string(::getppid());
  const std::string hex = "0123456789abcdef";
  enum Kind { File, Folder, Link };
  struct Case {
    std::string name;
    bool removed;
    Kind kind = File;
  };
  const Case cases[] = {
      {"g.tmp" + dead + "-" + hex, true},
      {"g.tmp" + live + "-" + hex, false},               // its writer still runs
      {"g.tmp" + dead + "-" + hex.substr(1), false},     // not a name temp_sibling makes
      {"g.tmp" + dead + "-0123456789ABCDEF", false},
      {"g.tmp0" + dead + "-" + hex, false},
      {"other.tmp" + dead + "-" + hex, false},           // another target's
      {"g.gexf", false},
      // A folder a killed writer staged goes with what it holds; a link is nobody's staging.
      {"g.tmp" + dead + "-fedcba9876543210", true, Folder},
      {"g.tmp" + live + "-fedcba9876543210", false, Folder},
      {"g.tmp" + dead + "-00000000ffffffff", false, Link},
  };
  const auto make = [&] {
    stdfs::create_directories(dir_ / "elsewhere");
    for (const auto& c : cases) {
      if (stdfs::symlink_status(dir_ / c.name).type() != stdfs::file_type::not_found) continue;  // kept earlier
      if (c.kind == Folder) {
        stdfs::create_directories(dir_ / c.name / "deeper");
        std::ofstream(dir_ / c.name / "deeper" / "data.js") << "x";
      } else if (c.kind == Link) {
        stdfs::create_directory_symlink(dir_ / "elsewhere", dir_ / c.name);
      } else {
        std::ofstream(dir_ / c.name) << "x";
      }
    }
  };
  const auto kept = [&](const std::string& mine) {
    for (const auto& c : cases) EXPECT_EQ(stdfs::symlink_status(dir_ / c.name).type() != stdfs::file_type::not_found,
                                          !c.removed) << c.name;
    EXPECT_TRUE(stdfs::exists(dir_ / mine));
    EXPECT_TRUE(stdfs::exists(dir_ / "elsewhere"));
  };
  make();
  auto f = AtomicFile::create(dir_ / "g.gexf");
  ASSERT_TRUE(f.has_value());
  kept(f->temp_path().filename());
  // A writer that stages a folder clears the same.
  make();
  auto folder = make_temp_folder(Place(dir_ / "g"));
  ASSERT_TRUE(folder.has_value()) << folder.error().text();
  EXPECT_TRUE(stdfs::is_directory(folder->path()));
  kept(folder->name);
}

// What stands at a file's name a person chose and takes bytes as they come (a named pipe with
// its reader, a listening socket, or a link to one; devices are the command line's tests,
// which make one where root may) is written to there: never replaced, no temporary beside it.
TEST_F(FsTest, AtomicFileStreamsIntoWhatTakesBytesWhereItStands) {
  enum Kind { Pipe, Socket, LinkToPipe };
  struct Case {
    Kind kind;
    const char* name;
    bool via_commit_at;  // create_at, with a fixed partial name
  };
  const Case cases[] = {
      {Pipe, "pipe", false}, {Pipe, "pipe2", true},
      {Socket, "sock", false}, {LinkToPipe, "link", false},
  };
  const std::string text = "streamed bytes\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const stdfs::path at = dir_ / c.name;
    std::string got;
    std::thread reader;
    std::optional<zorva::testkit::ListeningSocket> socket;
    if (c.kind == Socket) {
      socket.emplace(at, true);
      ASSERT_TRUE(socket->ready());
    } else {
      const stdfs::path fifo = c.kind == LinkToPipe ? dir_ / "fifo-behind-link" : at;
      ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
      if (c.kind == LinkToPipe) stdfs::create_symlink(fifo, at);
      reader = std::thread([&got, fifo] { got = read_whole(fifo).value_or(""); });
    }
    const std::vector<std::string> before = names();
    Place target(at);
    target.streamed = true;  // as the output check marks a name a person chose
    auto file = c.via_commit_at ? AtomicFile::create_at(target, target.partial()) : AtomicFile::create(target);
    ASSERT_TRUE(file.has_value()) << file.error().text();
    EXPECT_TRUE(file->streamed());
    EXPECT_EQ(names(), before) << "nothing made beside it";
    ASSERT_TRUE(write_all(file->fd(), std::as_bytes(std::span(text.data(), text.size()))));
    EXPECT_TRUE(file->sync());
    ASSERT_TRUE(file->commit(AtomicFile::Replace::Never));
    if (reader.joinable()) reader.join();
    if (socket) got = socket->take();
    EXPECT_EQ(got, text);
    EXPECT_EQ(names(), before);
    const auto kind = stdfs::status(at).type();
    EXPECT_TRUE(kind == stdfs::file_type::character || kind == stdfs::file_type::fifo ||
                kind == stdfs::file_type::socket);
    if (c.kind == LinkToPipe) {
      EXPECT_TRUE(stdfs::is_symlink(at));
    }
  }
  // A name no output check marked (what a program keeps for itself) gets a file, whatever
  // was planted there.
  ASSERT_EQ(::mkfifo((dir_ / "key").c_str(), 0600), 0);
  ASSERT_TRUE(write_atomic(Place(dir_ / "key"), std::string_view("secret"), 0600));
  EXPECT_TRUE(stdfs::is_regular_file(stdfs::symlink_status(dir_ / "key")));
  // A link to a regular file is still replaced, never written through.
  std::ofstream(dir_ / "theirs") << "theirs";
  stdfs::create_symlink(dir_ / "theirs", dir_ / "to-file");
  ASSERT_TRUE(write_atomic(Place(dir_ / "to-file"), std::string_view("mine")));
  EXPECT_FALSE(stdfs::is_symlink(dir_ / "to-file"));
  EXPECT_EQ(slurp(dir_ / "theirs"), "theirs");
}

// A name that leads to a descriptor this process holds open, through /proc's fd links
// (/dev/stdout, /dev/fd/N, /proc/self/fd/N, or a link to one), is printed into that
// descriptor, at its offset: never replaced, nothing made beside it, whatever the
// descriptor holds (here a regular file, which a rename would otherwise have put there).
TEST_F(FsTest, ANameThatLeadsToAnOpenDescriptorIsPrintedIntoIt) {
  enum How { LinkToFdLink, LinkToDevFd, LinkToLink, InTheFdFolder };
  struct Case {
    How how;
    const char* name;
    bool appends;  // the descriptor was opened to append
  };
  const Case cases[] = {
      {LinkToFdLink, "to-fd", false},
      {LinkToDevFd, "to-dev-fd", true},
      {LinkToLink, "to-link", false},
      {InTheFdFolder, "fd-entry", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const stdfs::path file = dir_ / (std::string(c.name) + ".printed");
    std::ofstream(file) << "before\n";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC | (c.appends ? O_APPEND : 0));
    ASSERT_GE(fd, 0);
    // Written there already: the next bytes go after them.
    if (!c.appends) {
      ASSERT_EQ(::lseek(fd, 7, SEEK_SET), 7);
    }
    const std::string number = std::to_string(fd);
    std::optional<Place> target;
    switch (c.how) {
      case LinkToFdLink: stdfs::create_symlink("/proc/self/fd/" + number, dir_ / c.name); break;
      case LinkToDevFd: stdfs::create_symlink("/dev/fd/" + number, dir_ / c.name); break;
      case LinkToLink:
        stdfs::create_symlink("/proc/self/fd/" + number, dir_ / "between");
        stdfs::create_symlink("between", dir_ / c.name);
        break;
      case InTheFdFolder: {
        auto fds = Dir::open("/proc/self/fd");
        ASSERT_TRUE(fds);
        target = Place(*fds, number);
        break;
      }
    }
    if (!target) target = Place(dir_ / c.name);
    auto standing = standing_at(*target);
    ASSERT_TRUE(standing);
    EXPECT_EQ(standing->descriptor, fd);
    EXPECT_TRUE(streamed(*standing));
    const std::vector<std::string> before = names();
    target->streamed = true;  // as the output check marks a name a person chose
    auto out = AtomicFile::create(*target);
    ASSERT_TRUE(out.has_value()) << out.error().text();
    EXPECT_TRUE(out->streamed());
    ASSERT_TRUE(write_all(out->fd(), std::as_bytes(std::span(std::string_view("printed\n")))));
    ASSERT_TRUE(out->commit());
    EXPECT_EQ(::write(fd, "after\n", 6), 6) << "the descriptor stays open and goes on from there";
    ::close(fd);
    EXPECT_EQ(slurp(file), "before\nprinted\nafter\n");
    EXPECT_EQ(names(), before) << "nothing made beside it";
    if (c.how != InTheFdFolder) {
      EXPECT_TRUE(stdfs::is_symlink(dir_ / c.name));
    }
    (void)stdfs::remove(dir_ / "between");
  }
  // A descriptor of nothing this process holds, and a link to a file elsewhere, lead to no
  // descriptor: a file written there replaces the link.
  stdfs::create_symlink("/proc/self/fd/100000", dir_ / "closed");
  EXPECT_EQ(standing_at(Place(dir_ / "closed"))->descriptor, -1);
  std::ofstream(dir_ / "theirs") << "theirs";
  stdfs::create_symlink(dir_ / "theirs", dir_ / "to-file");
  Place to_file(dir_ / "to-file");
  EXPECT_EQ(standing_at(to_file)->descriptor, -1);
  to_file.streamed = streamed(*standing_at(to_file));
  ASSERT_TRUE(write_atomic(to_file, std::string_view("mine")));
  EXPECT_FALSE(stdfs::is_symlink(dir_ / "to-file"));
  EXPECT_EQ(slurp(dir_ / "theirs"), "theirs");
}

// Once a program has taken its descriptors at start, a name leads only to one it was handed:
// 0 to 2, closed at start, hold /dev/null; one it opened itself, or a number it closed and
// opened anew, is as if closed: refused as an entry of /proc's fd folder, nothing to a link
// there, and never followed. Run in a child of its own, which the taking changes for good,
// forked from a process of its own: no thread another test left holds a lock it needs.
TEST_F(FsTest, NamesLeadOnlyToTheDescriptorsTheProgramWasHanded) {
  if (!testkit::in_own_process()) return;
  ASSERT_EQ(testkit::running_threads(), 1u);
  const stdfs::path handed_file = dir_ / "handed", own_file = dir_ / "own";
  std::ofstream(handed_file) << "h";
  std::ofstream(own_file) << "o";
  stdfs::create_directories(dir_ / "folder");
  const auto child = [&] {
    // What fails is said where the error stream went before 2 was closed.
    const int said = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
    const auto check = [said](bool ok, const char* what) {
      if (ok) return;
      ::dprintf(said, "%s\n", what);
      std::_Exit(1);
    };
    const int handed = ::open(handed_file.c_str(), O_WRONLY);
    const int reused = ::open(handed_file.c_str(), O_WRONLY);
    check(handed > 2 && reused > 2, "opened");
    ::close(0);
    ::close(2);
    take_descriptors_at_start();
    for (const int fd : {0, 2}) {
      struct stat st {};
      check(::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode), "0 and 2 hold /dev/null");
    }
    check((::fcntl(0, F_GETFL) & O_ACCMODE) == O_RDONLY && (::fcntl(2, F_GETFL) & O_ACCMODE) == O_WRONLY,
          "0 for reading, 2 for writing");
    const int own = ::open(own_file.c_str(), O_WRONLY);
    const int own_folder = ::open((dir_ / "folder").c_str(), O_RDONLY | O_DIRECTORY);
    // The number of one handed over, opened anew onto another file.
    ::close(reused);
    check(::open(own_file.c_str(), O_WRONLY) == reused, "reopened");
    const auto fd_name = [](int fd) { return "/proc/self/fd/" + std::to_string(fd); };
    auto standing = standing_at(Place(fd_name(handed)));
    check(standing && standing->descriptor == handed, "a handed descriptor is reached");
    auto closed = standing_at(Place(fd_name(100000)));
    check(!closed && closed.error().code() == std::errc::bad_file_descriptor, "a closed one is refused");
    for (const int fd : {own, reused}) {
      auto refused = standing_at(Place(fd_name(fd)));
      check(!refused && refused.error().code() == std::errc::bad_file_descriptor, "an own descriptor is refused");
      const stdfs::path link = dir_ / ("to-" + std::to_string(fd));
      stdfs::create_symlink(fd_name(fd), link);
      auto through = standing_at(Place(link));
      check(through && through->link && through->what == Stands::Nothing && through->descriptor == -1,
            "a link to an own descriptor leads nowhere");
    }
    auto into = resolve_location(fd_name(own_folder) + "/x", Last::Keep);
    check(!into && into.error().code() == std::errc::bad_file_descriptor, "an own folder is not followed");
    std::_Exit(0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST_F(FsTest, RemoveTreeRemovesLinksNotWhatTheyPointAt) {
  stdfs::create_directories(dir_ / "outside");
  std::ofstream(dir_ / "outside" / "keep") << "keep";
  stdfs::create_directories(dir_ / "tree" / "a" / "b");
  std::ofstream(dir_ / "tree" / "a" / "b" / "f") << "f";
  stdfs::create_directory_symlink(dir_ / "outside", dir_ / "tree" / "a" / "link");
  ASSERT_TRUE(remove_tree(dir_ / "tree").has_value());
  EXPECT_FALSE(stdfs::exists(dir_ / "tree"));
  EXPECT_EQ(slurp(dir_ / "outside" / "keep"), "keep");
  EXPECT_TRUE(remove_tree(dir_ / "tree").has_value());  // nothing there is no failure
}

// Whether a path lies inside a folder, whatever names lead there and before either exists.
TEST_F(FsTest, LiesWithinFollowsNamesToTheFolderButNotTheLastLink) {
  stdfs::create_directories(dir_ / "w" / "real");
  stdfs::create_directories(dir_ / "other");
  stdfs::create_directory_symlink(dir_ / "w", dir_ / "via");
  stdfs::create_directory_symlink(dir_ / "w" / "real", dir_ / "other" / "into");
  stdfs::create_symlink("w/real/not-yet", dir_ / "later");
  const stdfs::path folder = dir_ / "w" / "real";
  struct Case {
    stdfs::path entry;
    bool inside;
  };
  const Case cases[] = {
      {folder, true},
      {folder / "", true},
      {folder / "r.json", true},
      {folder / "new" / "deeper" / "r.json", true},  // nothing of it exists yet
      {dir_ / "via" / "real" / "r.json", true},      // through a link to a parent
      {dir_ / "w" / "x" / ".." / "real" / "r.json", true},
      {dir_ / "w" / "real" / "sub" / "..", true},
      {dir_ / "other" / "into" / "r.json", true},  // a link to the folder on the way
      {dir_ / "later" / "r.json", true},           // a link to what does not exist yet
      {dir_ / "other" / "into", false},            // the link itself is replaced, not followed
      {dir_ / "w" / "realm" / "r.json", false},    // a name that only begins alike
      {dir_ / "w", false},
      {dir_ / "w" / "real" / "..", false},
      {dir_ / "other" / "r.json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(lies_within(c.entry, folder), c.inside) << c.entry;
  // A folder that does not exist yet is compared as written below what exists.
  EXPECT_TRUE(lies_within(dir_ / "via" / "later" / "x", dir_ / "w" / "later"));
  EXPECT_FALSE(lies_within(dir_ / "via" / "late", dir_ / "w" / "later"));
  // Relative paths are taken from the working folder.
  const stdfs::path cwd = stdfs::current_path();
  stdfs::current_path(dir_ / "w");
  EXPECT_TRUE(lies_within("real/r.json", folder));
  EXPECT_TRUE(lies_within("../via/real", "real"));
  stdfs::current_path(cwd);
}

// Where a path leads before it exists: links are followed also when what they name is
// not there yet, relative ones from their own folder, and dots apply to what they stand in.
TEST_F(FsTest, ResolveLocationFollowsLinksThatLeadNowhereYet) {
  stdfs::create_directories(dir_ / "w" / "sub");
  stdfs::create_symlink("w/bench.zorva", dir_ / "dangling");
  stdfs::create_symlink("../../dangling", dir_ / "w" / "sub" / "up");
  stdfs::create_symlink(dir_ / "w", dir_ / "abs");
  stdfs::create_symlink("loop-b", dir_ / "loop-a");
  stdfs::create_symlink("loop-a", dir_ / "loop-b");
  const stdfs::path real = stdfs::canonical(dir_);
  struct Case {
    stdfs::path given;
    Last last;
    stdfs::path expected;
  };
  const Case cases[] = {
      {dir_ / "dangling" / "r.json", Last::Keep, real / "w" / "bench.zorva" / "r.json"},
      {dir_ / "w" / "sub" / "up" / "r.json", Last::Keep, real / "w" / "bench.zorva" / "r.json"},
      {dir_ / "dangling", Last::Keep, real / "dangling"},
      {dir_ / "dangling", Last::Follow, real / "w" / "bench.zorva"},
      {dir_ / "dangling" / "..", Last::Keep, real / "w"},
      {dir_ / "abs" / "sub" / "", Last::Keep, real / "w" / "sub"},
      {dir_ / "abs" / "new" / ".." / "sub" / "x", Last::Keep, real / "w" / "sub" / "x"},
  };
  for (const Case& c : cases) {
    auto r = resolve_location(c.given, c.last);
    ASSERT_TRUE(r.has_value()) << c.given;
    EXPECT_EQ(*r, c.expected) << c.given;
  }
  auto loop = resolve_location(dir_ / "loop-a" / "x", Last::Keep);
  ASSERT_FALSE(loop.has_value());
  EXPECT_EQ(loop.error().code(), std::errc::too_many_symbolic_link_levels);
}

TEST(ProcessIds, ParseAndLiveness) {
  EXPECT_EQ(parse_pid("4120"), 4120u);
  EXPECT_EQ(parse_pid("4294967295"), 4294967295u);
  for (const char* bad : {"", "04120", "41a", "4294967296", "-1", "99999999999"}) {
    EXPECT_EQ(parse_pid(bad), std::nullopt) << bad;
  }
  EXPECT_TRUE(process_running(static_cast<std::uint32_t>(::getpid())));
  EXPECT_FALSE(process_running(ended_process_id()));
  // Ended but not yet reaped, as a killed run is until its parent waits for it.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(process_running(static_cast<std::uint32_t>(child)));
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
}

}  // namespace
}  // namespace zorva::fs
