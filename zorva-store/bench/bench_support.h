#pragma once
// Shared pieces of the store benchmarks: a scratch folder, a synthetic graph and the
// process's resident-memory figures.
#include <fmt/format.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace zorva::store::bench {

// Under $ZORVA_BENCH_DIR when set (to compare disks), else the temporary folder.
inline std::filesystem::path scratch_dir(const char* name) {
  const char* env = std::getenv("ZORVA_BENCH_DIR");
  std::filesystem::path root =
      env != nullptr && *env != '\0' ? std::filesystem::path(env) : std::filesystem::temp_directory_path();
  auto base = root / fmt::format("zorva-bench-{}-{}", name, ::getpid());
  std::filesystem::create_directories(base);
  return base;
}

struct Graph {
  std::uint64_t n = 0;
  std::vector<std::uint32_t> src, dst;
  std::vector<float> weight;
};

// Skewed random graph: a quarter of the endpoints come from the first 1% of nodes.
inline Graph make_graph(std::uint64_t n, std::size_t m) {
  Graph g;
  g.n = n;
  g.src.resize(m);
  g.dst.resize(m);
  g.weight.resize(m);
  std::mt19937_64 rng(42);
  auto pick = [&] {
    std::uint64_t r = rng();
    return static_cast<std::uint32_t>((r & 3) == 0 ? (r >> 8) % (n / 100 + 1) : (r >> 8) % n);
  };
  for (std::size_t e = 0; e < m; ++e) {
    g.src[e] = pick();
    g.dst[e] = pick();
    g.weight[e] = static_cast<float>(e % 1000) * 0.01f;
  }
  return g;
}

// Peak and current resident set in bytes, from /proc/self/status.
inline std::uint64_t status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(std::string(key).size()));
  }
  return 0;
}
inline std::uint64_t peak_rss_bytes() { return status_kib("VmHWM:") * 1024; }
inline std::uint64_t rss_bytes() { return status_kib("VmRSS:") * 1024; }
// Starts a new peak measurement from the current resident set.
inline void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace zorva::store::bench
