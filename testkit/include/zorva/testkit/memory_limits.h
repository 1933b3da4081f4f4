#pragma once
// Test support for runs under memory limits: a program run to its end while its anonymous
// memory is sampled (RssAnon of /proc/PID/status, every millisecond), for tests that set a
// run's peak against what it admitted or against a limit, and the memory cgroup versions a
// test can run under:
//
//   const std::string skipped = testkit::each_memory_cgroup([&](testkit::CgroupVersion v) {
//     auto group = testkit::MemoryCgroup::make(v, limit, skip);
//     const testkit::SampledRun r = testkit::run_sampled(group->launch({program, "export", ...}));
//     ... r.process.status, r.peak_anonymous ...
//   });
//
// The output streams are drained while the sampling goes on, so a talkative program never
// stalls on a full pipe.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "zorva/testkit/memory_cgroup.h"
#include "zorva/testkit/process.h"

namespace zorva::testkit {

struct SampledRun {
  ProcessRun process;
  std::uint64_t peak_anonymous = 0;  // bytes, as sampled while it ran
};

// A "Key:" line of /proc/PID/status without its key, or empty once the process is gone.
inline std::string process_status_line(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  return {};
}

// The anonymous memory of a live process in bytes; none once it has ended (or is a zombie,
// which has given its memory back).
inline std::optional<std::uint64_t> anonymous_bytes(pid_t pid) {
  const std::string state = process_status_line(pid, "State:");
  if (state.empty() || state.find('Z') != std::string::npos) return std::nullopt;
  const std::string anon = process_status_line(pid, "RssAnon:");
  return anon.empty() ? 0 : std::stoull(anon) * 1024;
}

// With `group` (a cgroup's folder), the sum over every process in it, so that the children
// a program starts count with it.
inline SampledRun run_sampled(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {},
                              const std::filesystem::path& group = {}) {
  SampledRun r;
  StartedProcess p = start_process(args, extra_env);
  if (p.pid < 0) {
    r.process.err = p.error;
    return r;
  }
  const pid_t pid = p.pid;
  r.process = finish_process(p, [&] {
    const auto own = anonymous_bytes(pid);
    if (!own) return;
    std::uint64_t total = *own;
    if (!group.empty()) {
      total = 0;
      std::ifstream procs(group / "cgroup.procs");
      for (pid_t member; procs >> member;) total += anonymous_bytes(member).value_or(0);
    }
    r.peak_anonymous = std::max(r.peak_anonymous, total);
  });
  return r;
}

// Runs `body` under each cgroup version (v1, v2) where a memory group can be made here,
// each inside a trace naming it; returns why a version was not run ("v2: ...; "), and the
// name of every version when none was ("none: ..." leads it).
template <class Body>
std::string each_memory_cgroup(Body&& body) {
  std::string skipped;
  int run = 0;
  for (const CgroupVersion version : {CgroupVersion::V1, CgroupVersion::V2}) {
    const std::string name = version == CgroupVersion::V1 ? "v1" : "v2";
    std::string skip;
    if (!MemoryCgroup::make(version, std::uint64_t{8} << 30, skip)) {
      skipped += name + ": " + skip + "; ";
      continue;
    }
    ++run;
    SCOPED_TRACE(name);
    body(version);
  }
  return run == 0 ? "none: " + skipped : skipped;
}

}  // namespace zorva::testkit
