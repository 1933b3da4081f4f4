/*
 * Checks sorting on disk from end to end: a sorter spills pushed records into run files, a reader
 * walks one run, and a merger turns many runs into one ordered stream. Records are ordered by key
 * bytes and then by value, as record_less decides. The sorter has to be finished before its runs
 * are merged, because the last records may still be in memory. Sorter and merger can share one
 * memory budget, so the sorter must give up its share before the merger opens.
 */
#include "records/external_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "test_files.h"

namespace zorva::import::resolve {
namespace {

using testing::TempDir;

// The result of next is true with rec filled, false at the end, or an error. The checks are EXPECT
// because gtest's ASSERT macros need a function that returns void, so an error has to leave the
// loop by hand.
std::vector<RunRecord> read_all(const std::filesystem::path& p) {
  auto r = RunReader::open(p);
  EXPECT_TRUE(r);
  std::vector<RunRecord> out;
  RunRecord rec;
  for (;;) {
    auto more = r->next(rec);
    EXPECT_TRUE(more) << more.error().text();
    if (!more || !*more) break;
    out.push_back(rec);
  }
  return out;
}

std::vector<RunRecord> merge_all(std::vector<std::filesystem::path> runs, MergeOptions opt, std::size_t* passes = nullptr) {
  auto m = RunMerger::open(std::move(runs), std::move(opt));
  EXPECT_TRUE(m) << m.error().text();
  std::vector<RunRecord> out;
  if (!m) return out;
  // The number of passes is available as soon as open returns, before a record is drawn.
  if (passes) *passes = m->passes();
  RunRecord rec;
  for (;;) {
    auto more = m->next(rec);
    EXPECT_TRUE(more) << more.error().text();
    if (!more || !*more) break;
    out.push_back(rec);
  }
  return out;
}

// The folder and label become part of the run names, as in nodes-sorted-0000.run.
SorterOptions opts(const TempDir& dir, std::uint64_t budget) {
  SorterOptions o;
  o.folder = dir.path();
  o.label = "nodes-sorted";
  o.budget = budget;
  return o;
}

TEST(ExternalSorter, SpillRuleAndFileFormat) {
  TempDir dir;
  // The budget counts the key bytes plus 24 bytes for each record, and reaching it is enough to
  // spill.
  auto s = ExternalSorter::create(opts(dir, 100));
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->push("key-000002", 7, 70));
  ASSERT_TRUE(s->push("key-000001", 9, 90));
  EXPECT_TRUE(s->runs().empty());  // 20 + 48 = 68 < 100
  ASSERT_TRUE(s->push("key-000001", 8, 80));  // 30 + 72 = 102 reaches 100
  ASSERT_EQ(s->runs().size(), 1u);
  EXPECT_EQ(s->pending(), 0u);
  EXPECT_EQ(s->runs()[0], dir.path() / "nodes-sorted-0000.run");
  // A record on disk takes 4 bytes of key length, 10 of key and two 8-byte numbers, 30 in all.
  EXPECT_EQ(s->spilled_bytes(), 3u * 30u);

  std::ifstream in(s->runs()[0], std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(bytes.size(), 90u);
  // Integers are stored little-endian: 0x0a is the key length 10, and the two numbers after the
  // key are 8 and 0x50, which is 80. The explicit lengths keep std::string from stopping at the
  // first zero byte.
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x0a\0\0\0", 4));
  EXPECT_EQ(bytes.substr(4, 10), "key-000001");
  EXPECT_EQ(bytes.substr(14, 16), std::string("\x08\0\0\0\0\0\0\0\x50\0\0\0\0\0\0\0", 16));
  EXPECT_EQ(read_all(s->runs()[0]), (std::vector<RunRecord>{{"key-000001", 8, 80}, {"key-000001", 9, 90},
                                                             {"key-000002", 7, 70}}));

  ASSERT_TRUE(s->spill());  // empty: no file
  auto runs = s->finish();
  ASSERT_TRUE(runs);
  EXPECT_EQ(runs->size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "nodes-sorted-0001.run"));
  // The index is padded to four digits, and a longer one is written whole rather than cut.
  EXPECT_EQ(run_path("/t", "x", 12345), std::filesystem::path("/t/x-12345.run"));
}

TEST(ExternalSorter, UnsortedRunsKeepPushOrderAndArenaLimitSpillsFirst) {
  TempDir dir;
  // The 1 MiB budget is out of reach here, which leaves the arena limit as the one cause of a
  // spill before finish.
  auto o = opts(dir, 1 << 20);
  o.sort = false;
  o.max_arena = 25;
  auto s = ExternalSorter::create(o);
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->push("bbbbbbbbbb", 1, 0));
  ASSERT_TRUE(s->push("aaaaaaaaaa", 2, 0));
  ASSERT_TRUE(s->push("cccccccccc", 3, 0));  // 30 > 25: the first two spill before it
  EXPECT_EQ(s->runs().size(), 1u);
  // The third key alone is in the arena; finish then writes it as the second run.
  EXPECT_EQ(s->arena_bytes(), 10u);
  auto runs = s->finish();
  ASSERT_TRUE(runs);
  ASSERT_EQ(runs->size(), 2u);
  EXPECT_EQ(read_all((*runs)[0]), (std::vector<RunRecord>{{"bbbbbbbbbb", 1, 0}, {"aaaaaaaaaa", 2, 0}}));
  EXPECT_EQ(read_all((*runs)[1]), (std::vector<RunRecord>{{"cccccccccc", 3, 0}}));

  // One byte over the longest key is refused with an error instead of being cut short.
  auto too_long = s->push(std::string(kMaxRunKeyBytes + 1, 'k'), 0, 0);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().kind(), DatasetError::Kind::Limit);
}

TEST(ExternalSorter, RecordOrderIsUnsignedByteOrderThenValue) {
  using namespace std::string_literals;
  // Pairs around the 8-byte head: prefixes, zero bytes, high bytes, long keys that
  // differ only after the head.
  const std::vector<std::string> keys = {
      ""s,           "\0"s,          "\0\0"s,         "a"s,          "a\0"s,         "a\0\0\0\0\0\0\0"s,
      "a\0\0\0\0\0\0\0\0"s, "abcdefgh"s, "abcdefgh\0"s, "abcdefghi"s, "abcdefghj"s, "abcdefgi"s,
      "\x7f"s,       "\x80"s,        "\xff\xff\xff\xff\xff\xff\xff\xff"s, "\xff\xff\xff\xff\xff\xff\xff\xff\x01"s,
      "b"s,          "ab"s,          "\x01\x02\x03\x04\x05\x06\x07\x08\x09"s,
  };
  // The 19 keys are paired in both orders and with themselves. The keys "a" and "a\0" would look
  // alike in a head padded with zeros, so their lengths have to decide.
  for (const auto& a : keys) {
    for (const auto& b : keys) {
      const int c = std::string_view(a).compare(b);  // unsigned bytes, a prefix first
      for (std::uint64_t va : {1u, 2u}) {
        for (std::uint64_t vb : {1u, 2u}) {
          // A record is not less than itself. std::sort relies on this strict order.
          const bool expected = c < 0 || (c == 0 && va < vb);
          EXPECT_EQ(record_less(a, va, b, vb), expected) << ::testing::PrintToString(a) << " " << va << " vs "
                                                         << ::testing::PrintToString(b) << " " << vb;
        }
      }
    }
  }
}

TEST(RunReader, DamagedFiles) {
  TempDir dir;
  // A whole record of 23 bytes: the length 3, the key and 16 bytes for the two numbers. Cutting a
  // copy at 2, 5 or 12 bytes ends the file in the length, the key or the numbers.
  std::string rec = std::string("\x03\0\0\0", 4) + "abc" + std::string(16, '\x01');
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t records;  // before the end or the error
    const char* error;    // empty: ends cleanly
  };
  std::string huge_len = std::string("\x01\0\0\x01", 4);  // 16,777,217
  std::string max_len = std::string("\0\0\0\x01", 4);     // 16,777,216: allowed, then cut short
  for (const Case& c : std::vector<Case>{
           {"empty", "", 0, ""},
           {"whole records", rec + rec, 2, ""},
           {"cut in the length", rec + rec.substr(0, 2), 1, ""},
           {"cut in the key", rec + rec.substr(0, 5), 1, "io"},
           {"cut in the tail", rec + rec.substr(0, 12), 1, "io"},
           {"huge length", rec + huge_len, 1, "format"},
           {"longest length", max_len, 0, "io"},
       }) {
    SCOPED_TRACE(c.name);
    auto path = dir.write(std::string(c.name) + ".run", c.bytes);
    auto r = RunReader::open(path);
    ASSERT_TRUE(r);
    RunRecord out;
    std::size_t n = 0;
    // Declared outside the loop so that its last state can be examined: false is a normal end, an
    // error is damage.
    DatasetResult<bool> more = true;
    while ((more = r->next(out)) && *more) ++n;
    EXPECT_EQ(n, c.records);
    if (*c.error == '\0') {
      EXPECT_TRUE(more);
    } else if (std::string(c.error) == "io") {
      ASSERT_FALSE(more);
      EXPECT_EQ(more.error().kind(), DatasetError::Kind::Io);
      EXPECT_EQ(more.error().path(), path);
    } else {
      ASSERT_FALSE(more);
      EXPECT_EQ(more.error().text(), "format error: " + path.string() + ": corrupt run record");
    }
  }
  auto missing = RunReader::open(dir.path() / "none.run");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "I/O error at " + (dir.path() / "none.run").string() + ": No such file or directory");
}

TEST(RunMerger, EqualRecordsComeFromTheEarlierRunFirst) {
  TempDir dir;
  auto a = RunWriter::create(dir.path() / "a.run");
  auto b = RunWriter::create(dir.path() / "b.run");
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(b->write("k", 1, 100));
  ASSERT_TRUE(b->write("k", 2, 101));
  // The empty key sorts first in spite of its value 5, and kk sorts after k in spite of its value
  // 0.
  ASSERT_TRUE(a->write("", 5, 0));
  ASSERT_TRUE(a->write("k", 1, 200));
  ASSERT_TRUE(a->write("kk", 0, 201));
  ASSERT_TRUE(a->close() && b->close());
  MergeOptions opt;
  opt.folder = dir.path();
  // Both runs hold k with value 1. The list order of the runs breaks the tie, so 200 comes before
  // 100; the last number takes no part in the ordering.
  auto merged = merge_all({dir.path() / "a.run", dir.path() / "b.run"}, opt);
  EXPECT_EQ(merged, (std::vector<RunRecord>{{"", 5, 0}, {"k", 1, 200}, {"k", 1, 100}, {"k", 2, 101}, {"kk", 0, 201}}));
  EXPECT_TRUE(merge_all({}, opt).empty());
}

// Many runs from a tiny in-memory budget, merged in several passes within a small memory
// budget, give exactly the in-memory sort.
TEST(RunMerger, ManyRunsMultiPassEqualsInMemorySort) {
  TempDir dir;
  auto memory = budget::MemoryBudget::make(6 * kRunBufferBytes + 8192);
  auto o = opts(dir, 2048);
  o.memory = memory;
  auto s = ExternalSorter::create(o);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(memory->reserved(), 2048 + kRunBufferBytes);  // the run and its write buffer
  std::mt19937_64 rng(7);
  std::vector<RunRecord> expected;
  // The value i differs in each record, so no two records compare equal and the expected order is
  // unique even though std::sort is not stable.
  for (std::uint64_t i = 0; i < 90'000; ++i) {
    std::string key;
    std::uint64_t k = rng() % 5'000;  // repeated keys, distinct values
    key = "n" + std::to_string(k);
    if (k % 3 == 0) key.resize(1 + rng() % key.size());  // prefixes of other keys
    ASSERT_TRUE(s->push(key, i, k));
    expected.push_back({key, i, k});
  }
  auto runs = s->finish();
  ASSERT_TRUE(runs);
  // A record costs 25 to 29 bytes of the 2048, so a run holds 71 to 82 records and 90,000 records
  // make at least 1,098 runs.
  EXPECT_GT(runs->size(), 1024u);  // more than the default descriptor limit
  // Had the sorter kept its share, 5 buffers and 6,144 bytes would be left and the merger could
  // not reach the fan-in expected below.
  EXPECT_EQ(memory->reserved(), 0u);
  std::sort(expected.begin(), expected.end(),
            [](const RunRecord& a, const RunRecord& b) { return record_less(a.key, a.value, b.key, b.value); });

  MergeOptions m;
  m.memory = memory;
  m.folder = dir.path();
  m.label = "nodes-merged";
  auto merger = RunMerger::open(*runs, m);
  ASSERT_TRUE(merger) << merger.error().text();
  EXPECT_EQ(merger->fan_in(), 5u);  // 6 buffers: 5 readers and one writer
  // Three rounds of five-way merging cover at most 125 runs, far fewer than there are here.
  EXPECT_GE(merger->passes(), 3u);
  EXPECT_EQ(memory->reserved(), 6 * kRunBufferBytes);
  std::vector<RunRecord> got;
  RunRecord rec;
  for (;;) {
    auto more = merger->next(rec);
    ASSERT_TRUE(more) << more.error().text();
    if (!*more) break;
    got.push_back(rec);
  }
  EXPECT_EQ(got, expected);
  EXPECT_LE(memory->peak(), memory->limit());
  // The sorter's runs stay; only the intermediate runs of the first passes are gone.
  EXPECT_TRUE(std::filesystem::exists((*runs)[0]));
  // Intermediate runs carry the merge label, the pass and an index. The sorter's own runs must
  // survive, as the wide merge below reads them again.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "nodes-merged-m1-0000.run"));

  MergeOptions wide;
  wide.folder = dir.path();
  wide.label = "wide";
  wide.max_fan_in = 1'000'000;  // the descriptor limit still caps it
  std::size_t passes = 0;
  EXPECT_EQ(merge_all(*runs, wide, &passes), expected);
}

TEST(RunMerger, RefusesWhenTheBudgetHoldsTooFewBuffers) {
  TempDir dir;
  std::vector<std::filesystem::path> runs;
  for (int i = 0; i < 3; ++i) {
    auto w = RunWriter::create(dir.path() / ("r" + std::to_string(i) + ".run"));
    ASSERT_TRUE(w && w->write("k", static_cast<std::uint64_t>(i), 0) && w->close());
    runs.push_back(w->path());
  }
  MergeOptions m;
  // One buffer cannot serve even two readers, so there is no fan-in to fall back to.
  m.memory = budget::MemoryBudget::make(kRunBufferBytes);
  m.folder = dir.path();
  auto merger = RunMerger::open(runs, m);
  ASSERT_FALSE(merger);
  EXPECT_EQ(merger.error().kind(), DatasetError::Kind::Admission);
  EXPECT_EQ(m.memory->reserved(), 0u);

  // The run alone takes the whole 1 MiB, and the write buffer on top of it no longer fits.
  auto sorter = ExternalSorter::create([&] {
    auto o = opts(dir, 1 << 20);
    o.memory = budget::MemoryBudget::make(1 << 20);
    return o;
  }());
  ASSERT_FALSE(sorter);
  EXPECT_EQ(sorter.error().kind(), DatasetError::Kind::Admission);
}

}  // namespace
}  // namespace zorva::import::resolve
