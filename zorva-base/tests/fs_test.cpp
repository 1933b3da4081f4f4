#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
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
  zorva::testkit::TempDir tmp_{"zorva-fs-test"};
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

TEST_F(FsTest, StagedFileAppearsOnlyOnCommit) {
  const auto target = dir_ / "big.csv";
  std::ofstream(target) << "old";
  std::string expected;
  {
    auto f = StagedFile::create(target);
    ASSERT_TRUE(f.has_value());
    // Pieces below, across and above the buffer size.
    for (std::size_t size : {std::size_t{10}, StagedFile::kBufferBytes - 3, std::size_t{5}, 3 * StagedFile::kBufferBytes}) {
      const std::string piece(size, static_cast<char>('a' + expected.size() % 26));
      ASSERT_TRUE(f->write(piece).has_value());
      expected += piece;
    }
    ASSERT_TRUE(f->close().has_value());
    EXPECT_EQ(slurp(target), "old");
    EXPECT_EQ(names().size(), 2u);
    ASSERT_TRUE(f->commit().has_value());
  }
  EXPECT_EQ(slurp(target), expected);
  EXPECT_EQ(names(), std::vector<std::string>{"big.csv"});
  {
    auto dropped = StagedFile::create(target);
    ASSERT_TRUE(dropped.has_value());
    ASSERT_TRUE(dropped->write("never").has_value());
  }
  EXPECT_EQ(slurp(target), expected);
  EXPECT_EQ(names(), std::vector<std::string>{"big.csv"});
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

}  // namespace
}  // namespace zorva::fs
