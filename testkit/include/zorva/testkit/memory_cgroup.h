#pragma once
// Test support: a memory cgroup of its own (v1 or v2) under this process's, with a limit,
// for programs run in it as a container runs them:
//
//   std::string skip;
//   auto group = testkit::MemoryCgroup::make(testkit::CgroupVersion::V1, 400u << 20, skip);
//   if (!group) GTEST_SKIP() << skip;
//   run_process(group->launch({program, ...}));
//
// or the current test run again in such a group, for a test of code in this process:
//
//   TEST(S, Case) {
//     std::string skip;
//     if (!testkit::in_child_in_memory_cgroup(768u << 20, skip)) { if (!skip.empty()) GTEST_SKIP() << skip; return; }
//     ...
//   }
//
// Only root may make one, and only where the memory controller is in that hierarchy. A
// test whose outcome depends on the memory the machine has free sets it so, never leaving
// it to the machine it runs on. memory_limits.h samples what a program run in one holds.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "zorva/testkit/process.h"
#include "zorva/testkit/refused_threads.h"

namespace zorva::testkit {

enum class CgroupVersion { V1, V2 };

class MemoryCgroup {
 public:
  // A new group with `limit` bytes of memory; none, with why in `skip`, where one cannot
  // be made here.
  static std::optional<MemoryCgroup> make(CgroupVersion version, std::uint64_t limit, std::string& skip) {
    const bool v2 = version == CgroupVersion::V2;
    const char* name = v2 ? "cgroup v2" : "cgroup v1";
    if (::geteuid() != 0) {
      skip = std::string("only root can make a ") + name + " memory group";
      return std::nullopt;
    }
    const auto mount = mount_point(v2);
    const auto own = own_group(v2);
    if (!mount || !own) {
      skip = std::string("this machine has no ") + name + " hierarchy with the memory controller";
      return std::nullopt;
    }
    const std::filesystem::path parent = *mount / std::filesystem::path(*own).relative_path();
    if (v2 && !has_word(read(parent / "cgroup.controllers"), "memory")) {
      skip = "the memory controller is not in the cgroup v2 hierarchy here";
      return std::nullopt;
    }
    MemoryCgroup g;
    g.dir_ = parent / ("zorva-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    std::error_code ec;
    if (!std::filesystem::create_directory(g.dir_, ec)) {
      skip = "cannot make " + g.dir_.string() + ": " + ec.message();
      g.dir_.clear();
      return std::nullopt;
    }
    // A v2 group takes controllers from its parent's subtree; the parent keeps its processes.
    if (v2) write(parent / "cgroup.subtree_control", "+memory");
    const bool limited = write(g.dir_ / (v2 ? "memory.max" : "memory.limit_in_bytes"), std::to_string(limit));
    if (v2) write(g.dir_ / "memory.swap.max", "0");
    if (!limited) {
      skip = "cannot set the memory limit of " + g.dir_.string();
      return std::nullopt;
    }
    return g;
  }

  // A group of either version, whichever this machine has; none, with why for each in
  // `skip`, where neither can be made.
  static std::optional<MemoryCgroup> make_any(std::uint64_t limit, std::string& skip) {
    std::string whys;
    for (const CgroupVersion version : {CgroupVersion::V2, CgroupVersion::V1}) {
      std::string why;
      if (auto group = make(version, limit, why)) return group;
      whys += (whys.empty() ? "" : "; ") + why;
    }
    skip = whys;
    return std::nullopt;
  }

  MemoryCgroup(MemoryCgroup&& o) noexcept : dir_(std::move(o.dir_)) { o.dir_.clear(); }
  MemoryCgroup& operator=(MemoryCgroup&&) = delete;
  MemoryCgroup(const MemoryCgroup&) = delete;
  ~MemoryCgroup() {
    if (dir_.empty()) return;
    // The programs run in it have ended; the kernel may take a moment to let it go.
    std::error_code ec;
    for (int i = 0; i < 100 && std::filesystem::exists(dir_, ec); ++i) {
      if (::rmdir(dir_.c_str()) == 0) break;
      ::usleep(10'000);
    }
  }

  // `args` run in the group: a shell moves itself in and then becomes the program.
  std::vector<std::string> launch(std::vector<std::string> args) const {
    std::vector<std::string> out = {"/bin/sh", "-c", "echo $$ > '" + (dir_ / "cgroup.procs").string() + "' && exec \"$@\"",
                                    "sh"};
    out.insert(out.end(), args.begin(), args.end());
    return out;
  }

  const std::filesystem::path& dir() const { return dir_; }

 private:
  MemoryCgroup() = default;

  static int& counter() {
    static int n = 0;
    return n;
  }
  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static bool write(const std::filesystem::path& p, const std::string& text) {
    std::ofstream out(p);
    out << text;
    out.flush();
    return static_cast<bool>(out);
  }
  static bool has_word(const std::string& text, const std::string& word) {
    std::istringstream in(text);
    for (std::string w; in >> w;)
      if (w == word) return true;
    return false;
  }
  // Where the hierarchy is mounted: v2's, or v1's with the memory controller.
  static std::optional<std::filesystem::path> mount_point(bool v2) {
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);) {
      const auto dash = line.find(" - ");
      if (dash == std::string::npos) continue;
      std::istringstream head(line.substr(0, dash)), tail(line.substr(dash + 3));
      std::string id, parent, device, root, point, type, source, options;
      head >> id >> parent >> device >> root >> point;
      tail >> type >> source >> options;
      if (v2 ? type == "cgroup2" : (type == "cgroup" && has_word(replace_commas(options), "memory"))) return point;
    }
    return std::nullopt;
  }
  static std::string replace_commas(std::string s) {
    for (char& c : s)
      if (c == ',') c = ' ';
    return s;
  }
  // This process's group in that hierarchy, as /proc/self/cgroup names it.
  static std::optional<std::string> own_group(bool v2) {
    std::ifstream in("/proc/self/cgroup");
    for (std::string line; std::getline(in, line);) {
      const auto a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
      if (b == std::string::npos) continue;
      const std::string controllers = line.substr(a + 1, b - a - 1);
      if (v2 ? (line.substr(0, a) == "0" && controllers.empty()) : has_word(replace_commas(controllers), "memory"))
        return line.substr(b + 1);
    }
    return std::nullopt;
  }

  std::filesystem::path dir_;
};

inline constexpr const char* kMemoryCgroupChild = "ZORVA_TEST_MEMORY_CGROUP";

// In the test program: true in a child started to run the current test in a memory group of
// its own with `limit` bytes (MemoryCgroup::make_any); elsewhere runs that child, expects it
// to pass the test, and is false, with why in `skip` when no group can be made here.
inline bool in_child_in_memory_cgroup(std::uint64_t limit, std::string& skip) {
  if (::getenv(kMemoryCgroupChild) != nullptr) return true;
  const std::optional<MemoryCgroup> group = MemoryCgroup::make_any(limit, skip);
  if (group) detail::run_current_test_in_child(kMemoryCgroupChild, group->launch({}));
  return false;
}

}  // namespace zorva::testkit
