#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "zorva/base/fs.h"

namespace zorva::fs {
namespace {

namespace stdfs = std::filesystem;

class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zorva-fs-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { stdfs::remove_all(dir_); }
  static std::string slurp(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : stdfs::directory_iterator(dir_)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  stdfs::path dir_;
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

TEST_F(FsTest, ReadFileWholeOrCutAndItsFailures) {
  const auto file = dir_ / "f.bin";
  std::string bytes(200'000, '\0');  // longer than one read, with NUL bytes
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  std::ofstream(file, std::ios::binary) << bytes;
  EXPECT_EQ(read_file(file).value(), bytes);
  EXPECT_EQ(read_file(file, 70'000).value(), bytes.substr(0, 70'000));
  EXPECT_EQ(read_file(file, 0).value(), "");
  std::ofstream(dir_ / "empty");
  EXPECT_EQ(read_file(dir_ / "empty").value(), "");
  EXPECT_EQ(read_file(dir_ / "missing").error().code(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(read_file(dir_).error().code(), std::errc::is_a_directory);
}

TEST_F(FsTest, FsyncHelpers) {
  const auto file = dir_ / "f";
  std::ofstream(file) << "x";
  EXPECT_TRUE(fsync_file(file).has_value());
  EXPECT_TRUE(fsync_dir(dir_).has_value());
  EXPECT_EQ(fsync_file(dir_ / "missing").error().code(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(fsync_dir(file).error().code(), std::errc::not_a_directory);
}

}  // namespace
}  // namespace zorva::fs
