// An import in a container whose memory limit is below what it needs is refused, saying
// what it needs, and leaves nothing behind; it is never ended by the system. Sanitizers
// take several times the memory the import admits, so this runs in the Release lane.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "zorva/testkit/memory_cgroup.h"
#include "zorva/testkit/process.h"
#include "zorva/testkit/temp_dir.h"

namespace fs = std::filesystem;
using zorva::testkit::CgroupVersion;
using zorva::testkit::MemoryCgroup;

namespace {

// A line of /proc/PID/status ("RssAnon:", "State:"), or empty once the process is gone.
std::string status_line(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  return {};
}

struct SampledRun {
  zorva::testkit::ProcessRun process;
  std::uint64_t peak_anonymous = 0;  // bytes, as sampled while it ran
};

// Runs `args`, sampling its anonymous memory until it has ended.
SampledRun run_sampled(const std::vector<std::string>& args) {
  SampledRun r;
  auto p = zorva::testkit::start_process(args);
  if (p.pid < 0) {
    r.process.err = p.error;
    return r;
  }
  for (;;) {
    const std::string state = status_line(p.pid, "State:");
    if (state.empty() || state.find('Z') != std::string::npos) break;
    const std::string anon = status_line(p.pid, "RssAnon:");
    if (!anon.empty()) r.peak_anonymous = std::max<std::uint64_t>(r.peak_anonymous, std::stoull(anon) * 1024);
    ::usleep(1000);
  }
  r.process = zorva::testkit::finish_process(p);
  return r;
}

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Writes `rows` rows of `row(i, source, target)` after `head`, with endpoints among 250,000 nodes.
void write_rows(const fs::path& path, const std::string& head, int rows,
                const std::function<std::string(int, std::uint64_t, std::uint64_t)>& row, const std::string& tail = {}) {
  std::string text = head;
  std::uint64_t x = 7;
  for (int i = 0; i < rows; ++i) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    text += row(i, (x >> 24) % 250'000, (x >> 40) % 250'000);
  }
  text += tail;
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

// Each input's peak is measured in a group that holds it; under limits just below that
// peak, and far below it, the import is refused naming what it needs, and leaves only its
// inputs: an edge list, a table set and a node-link document, read by their own readers.
TEST(CgroupMemoryLimits, AnImportBeyondTheLimitIsRefusedNeverKilled) {
  zorva::testkit::TempDir tmp("zorva-cgroup-import");
  const auto n = [](std::uint64_t v) { return std::to_string(v); };
  write_rows(tmp.path() / "edges.csv", "source,target,w\n", 2'000'000,
             [&](int i, std::uint64_t s, std::uint64_t t) { return n(s) + ',' + n(t) + ',' + n(i % 1000) + ".25\n"; });
  write_rows(tmp.path() / "nodes.csv", "id,score\n", 250'000,
             [&](int i, std::uint64_t, std::uint64_t) { return n(i) + ',' + n(i % 977) + ".5\n"; });
  std::ofstream(tmp.path() / "graph.json")
      << R"({"format":"property-graph-table-set","format_version":1,"directed":true,)"
         R"("nodes":{"path":"nodes.csv","format":"csv","id":{"field":"id","type":"int64"},)"
         R"("properties":{"score":{"type":"float64"}}},)"
         R"("edges":{"path":"edges.csv","format":"csv","source":"source","target":"target",)"
         R"("properties":{"w":{"type":"float64"}}}})";
  {
    std::string doc = R"({"directed": true, "nodes": [{"id": 0})";
    for (int i = 1; i < 250'000; ++i) doc += ", {\"id\": " + n(i) + "}";
    doc += "], \"links\": [";
    std::ofstream(tmp.path() / "links.json", std::ios::binary) << doc;
  }
  write_rows(tmp.path() / "links.json.part", "", 1'500'000,
             [&](int i, std::uint64_t s, std::uint64_t t) {
               return std::string(i ? ", " : "") + "{\"source\": " + n(s) + ", \"target\": " + n(t) +
                      ", \"w\": " + n(i % 1000) + ".25}";
             },
             "]}\n");
  {
    std::ofstream(tmp.path() / "links.json", std::ios::binary | std::ios::app)
        << std::ifstream(tmp.path() / "links.json.part", std::ios::binary).rdbuf();
    fs::remove(tmp.path() / "links.json.part");
  }
  const std::vector<std::string> inputs = entries(tmp.path());
  const fs::path out = tmp.path() / "out.zorva";

  int versions_run = 0;
  std::string skipped;
  for (const CgroupVersion version : {CgroupVersion::V1, CgroupVersion::V2}) {
    const std::string name = version == CgroupVersion::V1 ? "v1" : "v2";
    SCOPED_TRACE(name);
    std::string skip;
    if (!MemoryCgroup::make(version, std::uint64_t{8} << 30, skip)) {
      skipped += name + ": " + skip + "; ";
      continue;
    }
    ++versions_run;
    for (const auto& [input, named] : {std::pair{"edges.csv", "edges.csv"}, std::pair{"graph.json", "edges.csv"},
                                       std::pair{"links.json", "links.json"}}) {
      SCOPED_TRACE(input);
      const std::vector<std::string> import = {ZORVA_PROGRAM, "import", (tmp.path() / input).string(), "--out",
                                               out.string()};
      std::uint64_t peak = 0;
      {
        auto roomy = MemoryCgroup::make(version, std::uint64_t{8} << 30, skip);
        ASSERT_TRUE(roomy) << skip;
        const SampledRun measured = run_sampled(roomy->launch(import));
        ASSERT_EQ(measured.process.status, 0) << measured.process.err;
        peak = measured.peak_anonymous;
        ASSERT_GT(peak, std::uint64_t{64} << 20);
        fs::remove_all(out);
      }
      for (const double share : {0.95, 0.5}) {
        const std::uint64_t limit = static_cast<std::uint64_t>(static_cast<double>(peak) * share);
        SCOPED_TRACE("a limit of " + std::to_string(limit >> 20) + " MiB against a peak of " +
                     std::to_string(peak >> 20) + " MiB");
        auto group = MemoryCgroup::make(version, limit, skip);
        ASSERT_TRUE(group) << skip;
        const zorva::testkit::ProcessRun r = zorva::testkit::run_process(group->launch(import));
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("Error: admission refused: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(" needs "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find((tmp.path() / named).string()), std::string::npos) << r.err;
        EXPECT_EQ(entries(tmp.path()), inputs);
      }
    }
  }
  if (versions_run == 0) GTEST_SKIP() << skipped;
  if (!skipped.empty()) std::printf("not checked: %s\n", skipped.c_str());
}
