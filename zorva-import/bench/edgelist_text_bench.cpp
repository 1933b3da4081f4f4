// Throughput of the text side of edge-list import: value parsers, dialect detection on a
// full 4 MiB head, and the parallel line conversion over a plain and a gzip file.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "values/convert.h"
#include "edgelist/edgelist.h"
#include "values/value_rules.h"
#include "zorva/import/dialect.h"

using namespace zorva::import;

namespace {

// A row takes at most 27 bytes (two 7-digit IDs, a value such as 142.714286, two tabs and a
// newline), so the text ends on a whole row at most 26 bytes past the asked size, and the 64 spare
// bytes rule out a reallocation. The fixed seed repeats the same text on every run.
std::string edge_text(std::size_t bytes) {
  std::mt19937_64 rng(1);
  std::string s;
  s.reserve(bytes + 64);
  while (s.size() < bytes) {
    s += std::to_string(rng() % 5'000'000);
    s += '\t';
    s += std::to_string(rng() % 5'000'000);
    s += '\t';
    s += std::to_string((rng() % 1000) / 7.0);
    s += '\n';
  }
  return s;
}

// std::to_string writes six decimals, so a draw of 123456 becomes 123.456000 and each text has a
// fraction part.
std::vector<std::string> number_texts() {
  std::mt19937_64 rng(2);
  std::vector<std::string> v;
  for (int i = 0; i < 4096; ++i) v.push_back(std::to_string(static_cast<double>(rng() % 1'000'000) / 1000.0));
  return v;
}

void BM_ParseF64(benchmark::State& st) {
  auto texts = number_texts();
  for (auto _ : st)
    for (const auto& t : texts) benchmark::DoNotOptimize(convert::parse_f64(t));
  st.SetItemsProcessed(st.iterations() * static_cast<std::int64_t>(texts.size()));
}
BENCHMARK(BM_ParseF64);

void BM_CanonicalInt(benchmark::State& st) {
  std::mt19937_64 rng(3);
  std::vector<std::string> texts;
  // The cast reads the random bits as signed, so about half the texts start with a minus sign.
  for (int i = 0; i < 4096; ++i) texts.push_back(std::to_string(static_cast<std::int64_t>(rng())));
  for (auto _ : st)
    for (const auto& t : texts) benchmark::DoNotOptimize(dialect::parse_canonical_int(t));
  st.SetItemsProcessed(st.iterations() * static_cast<std::int64_t>(texts.size()));
}
BENCHMARK(BM_CanonicalInt);

void BM_DetectHead(benchmark::State& st) {
  std::string head = edge_text(4'194'304);
  for (auto _ : st) benchmark::DoNotOptimize(dialect::detect(head, "bench.tsv", {}));
  st.SetBytesProcessed(st.iterations() * static_cast<std::int64_t>(head.size()));
}
BENCHMARK(BM_DetectHead)->Unit(benchmark::kMillisecond);

std::filesystem::path write_fixture(bool gz) {
  // Static, so the text is generated once and the plain and gzip fixtures hold the same rows.
  static std::string text = edge_text(64 * 1'048'576);
  auto p = std::filesystem::temp_directory_path() / (gz ? "zorva-bench-edges.tsv.gz" : "zorva-bench-edges.tsv");
  if (gz) {
    gzFile f = gzopen(p.c_str(), "wb1");
    gzwrite(f, text.data(), static_cast<unsigned>(text.size()));
    gzclose(f);
  } else {
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned.
    std::ofstream(p, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  return p;
}

void BM_ParseChunks(benchmark::State& st) {
  bool gz = st.range(0) != 0;
  auto path = write_fixture(gz);
  auto d = edgelist::detect_file(path, {});
  if (!d) {
    st.SkipWithError("detection failed");
    return;
  }
  std::uint64_t content = 0, rows = 0;
  for (auto _ : st) {
    auto reader = sources::open_reader(path, sources::make_counter());
    // Restarted in each iteration, so the counter reports the rows of one pass and not a running
    // sum.
    rows = 0;
    auto r = edgelist::parse_chunks(*reader, "bench", *d, nullptr,
                                    [&](const edgelist::RowBatch& b) -> zorva::DatasetResult<void> {
                                      rows += b.rows();
                                      return {};
                                    });
    if (!r) st.SkipWithError("parse failed");
    // The uncompressed size is used for the gzip file too, which keeps the two rates comparable.
    content = 64 * 1'048'576;
  }
  st.SetBytesProcessed(st.iterations() * static_cast<std::int64_t>(content));
  st.counters["rows"] = static_cast<double>(rows);
  std::filesystem::remove(path);
}
// Wall-clock time is used because CPU time of the calling thread would miss the work done on
// others.
BENCHMARK(BM_ParseChunks)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
