#pragma once
// Test support: a user of the test's own, whom no process runs as, for a test that runs a
// program as another user. What that user is given must be where it can reach it, wherever
// the checkout lies (a home folder, a `mktemp -d` folder) and whatever TMPDIR is (pam_tmpdir
// and its like make it private): the user's folder is made where every folder on the way
// lets others pass, and the program it runs is a copy put there.
//
//   std::string skip;
//   const auto user = testkit::AnotherUser::make("zorva-cut", skip);
//   if (!user) GTEST_SKIP() << skip;
//   run_process(user->command({user->copy_of(ZORVA_PROGRAM).string(), "info", bundle}));
//
// The files it reads or writes elsewhere lie in a TempDir made kForOtherUsers.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "zorva/testkit/temp_dir.h"

namespace zorva::testkit {

namespace detail {
// A user ID that no process runs as.
inline std::optional<unsigned> unused_user_id() {
  std::set<unsigned> used;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::stat(it->path().c_str(), &st) == 0) used.insert(st.st_uid);
  }
  for (unsigned uid = 61000; uid < 65000; ++uid)
    if (!used.count(uid)) return uid;
  return std::nullopt;
}
}  // namespace detail

class AnotherUser {
 public:
  // The user and its folder (`prefix` and six random characters); none, with why in `skip`,
  // where no program can be run as another user (only root may start one so).
  static std::optional<AnotherUser> make(std::string_view prefix, std::string& skip) {
    if (::geteuid() != 0) {
      skip = "only root can run a program as another user";
      return std::nullopt;
    }
    const std::optional<unsigned> id = detail::unused_user_id();
    if (!id) {
      skip = "no user ID is unused here";
      return std::nullopt;
    }
    return AnotherUser(*id, prefix);
  }

  unsigned id() const { return id_; }
  // A folder the user may enter and read, owned by the test.
  const TempDir& dir() const { return *dir_; }
  // A copy of `program` in the user's folder, which the user may run.
  std::filesystem::path copy_of(const std::filesystem::path& program) const { return dir_->copy_in(program); }
  // `args` as the user runs them: its IDs and none of the test's groups, by setpriv.
  std::vector<std::string> command(std::vector<std::string> args) const {
    const std::string id = std::to_string(id_);
    std::vector<std::string> out = {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
    out.insert(out.end(), args.begin(), args.end());
    return out;
  }

 private:
  AnotherUser(unsigned id, std::string_view prefix)
      : id_(id), dir_(std::make_unique<TempDir>(prefix, kForOtherUsers)) {}

  unsigned id_;
  std::unique_ptr<TempDir> dir_;
};

}  // namespace zorva::testkit
