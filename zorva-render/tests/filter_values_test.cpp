// Degree values, the numeric test, field words and the active-edge time histogram.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "render_fixture.h"
#include "zorva/render/filter/filter.h"

namespace zorva::render::filter {
namespace {

// NaN stands for a missing value in numeric columns.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The smallest int64 marks a missing time in the start and end arrays, so it cannot be used as a
// real time.
constexpr std::int64_t kNull = std::numeric_limits<std::int64_t>::min();

TEST(DegreeValues, DifferencesOfOffsets) {
  // Each degree is the next offset less the current one: 2-0, 2-2, 5-2. The n+1 offsets give n
  // degrees, so a single offset, whatever its value, means no nodes, and so does an empty array.
  EXPECT_EQ(degree_values(std::vector<std::uint64_t>{0, 2, 2, 5}), (std::vector<double>{2, 0, 3}));
  EXPECT_TRUE(degree_values(std::vector<std::uint64_t>{7}).empty());
  EXPECT_TRUE(degree_values({}).empty());
}

TEST(CompareNumbers, KeepsOnlyRowsThatPassAndNeverSetsBytes) {
  const std::vector<double> values{1, kNaN, 3, 5, -2};
  struct Case {
    Op op;
    const char* operand;
    std::vector<std::uint8_t> mask;
  };
  // The masks line up with 1, NaN, 3, 5, -2. NaN passes IsNull alone, even when the operand is
  // `nan`. IsNull and NotNull do not read their operand, so `word` is accepted there, while
  // Contains reads its number and then drops all rows.
  const Case cases[] = {
      {Op::Lt, "3", {1, 0, 0, 0, 1}},         {Op::Le, " 3.0 ", {1, 0, 1, 0, 1}},
      {Op::Gt, "-inf", {1, 0, 1, 1, 1}},      {Op::Ge, "INFINITY", {0, 0, 0, 0, 0}},
      {Op::Eq, "5e0", {0, 0, 0, 1, 0}},       {Op::Ne, "NaN", {1, 0, 1, 1, 1}},
      {Op::Eq, "nan", {0, 0, 0, 0, 0}},       {Op::IsNull, "word", {0, 1, 0, 0, 0}},
      {Op::NotNull, "", {1, 0, 1, 1, 1}},     {Op::Contains, "1", {0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // Starts with all rows kept, so the final mask shows exactly what the comparison cleared.
    std::vector<std::uint8_t> mask(5, 1);
    ASSERT_TRUE(compare_numbers({style::InDegree{}, c.op, c.operand}, values, mask)) << c.operand;
    EXPECT_EQ(mask, c.mask) << int(c.op) << " " << c.operand;
  }
  // a dropped row stays dropped; rows past the shorter of the two are untouched
  std::vector<std::uint8_t> mask{0, 1, 1, 1, 1, 1, 1};
  // Value 1 passes, but its byte was already 0 and stays so; this is what lets predicates be
  // combined by running them over one mask. NaN and -2 are cleared, and the last two bytes have no
  // value to test.
  ASSERT_TRUE(compare_numbers({style::InDegree{}, Op::Gt, "0"}, values, mask));
  EXPECT_EQ(mask, (std::vector<std::uint8_t>{0, 0, 1, 1, 0, 1, 1}));
  std::vector<std::uint8_t> short_mask{1, 1};
  ASSERT_TRUE(compare_numbers({style::InDegree{}, Op::Gt, "2"}, values, short_mask));
  EXPECT_EQ(short_mask, (std::vector<std::uint8_t>{0, 0}));
}

TEST(CompareNumbers, RefusedOperandLeavesTheMask) {
  const std::vector<double> values{1, 2};
  // Several of these start with a valid number, as in `1,5`, `0x10` and `1 2`, so the whole
  // operand must parse, not just its beginning. An empty operand is refused and not read as 0.
  for (const char* bad : {"three", "", "1,5", "0x10", "1 2"}) {
    std::vector<std::uint8_t> mask{1, 1};
    auto r = compare_numbers({style::OutDegree{}, Op::Eq, bad}, values, mask);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), std::string("`") + bad + "` is not a valid number for this comparison");
    // The operand is checked before any byte is written, so a refused comparison leaves no
    // half-applied mask.
    EXPECT_EQ(mask, (std::vector<std::uint8_t>{1, 1}));
  }
}

TEST(FieldWords, ParseFieldNameAndOperator) {
  struct FieldCase {
    const char* word;
    FilterField field;
  };
  // Parsing cannot fail: a word that is not an exact degree name and lacks the lower-case
  // `analysis:` prefix becomes a property name. A misspelt field therefore shows up later, when
  // select_nodes finds no such property.
  const FieldCase fields[] = {
      {"indeg", style::InDegree{}},
      {"in-degree", style::InDegree{}},
      {"outdeg", style::OutDegree{}},
      {"out-degree", style::OutDegree{}},
      {"analysis:", style::AnalysisRef{""}},
      {"analysis:pagerank/score", style::AnalysisRef{"pagerank/score"}},
      {"Analysis:pagerank", style::PropName{"Analysis:pagerank"}},
      {"In-Degree", style::PropName{"In-Degree"}},
      {"none", style::PropName{"none"}},
      {"", style::PropName{""}},
      {"prop:age", style::PropName{"prop:age"}},
  };
  for (const FieldCase& c : fields) EXPECT_EQ(parse_field_name(c.word), c.field) << c.word;

  struct OpCase {
    const char* word;
    std::optional<Op> op;
  };
  // Operators must match exactly, including case and blanks, so `is null` is known but `is  null`
  // with two blanks is not. An unknown word gives an empty optional, not a default operator.
  const OpCase ops[] = {
      {"=", Op::Eq},          {"!=", Op::Ne},         {"≠", Op::Ne},          {"<", Op::Lt},
      {"<=", Op::Le},         {"≤", Op::Le},          {">", Op::Gt},          {">=", Op::Ge},
      {"≥", Op::Ge},          {"contains", Op::Contains}, {"is-null", Op::IsNull}, {"is null", Op::IsNull},
      {"not-null", Op::NotNull}, {"is not null", Op::NotNull},
      {"==", {}},             {"=<", {}},             {"is  null", {}},       {" =", {}},
      {"= ", {}},             {"Contains", {}},       {"", {}},
  };
  for (const OpCase& c : ops) EXPECT_EQ(parse_operator(c.word), c.op) << "`" << c.word << "`";
}

// The analysis label has a blank after the colon that the parsed form lacks, so labels are for
// showing and not for feeding back to parse_field_name.
TEST(FieldWords, LabelsForDisplay) {
  EXPECT_EQ(field_label(style::PropName{"age"}), "age");
  EXPECT_EQ(field_label(style::PropName{""}), "");
  EXPECT_EQ(field_label(style::AnalysisRef{"leiden/community"}), "analysis: leiden/community");
  EXPECT_EQ(field_label(style::InDegree{}), "in-degree");
  EXPECT_EQ(field_label(style::OutDegree{}), "out-degree");
}

// Bytes are compared as unsigned: in UTF-8 `é` begins with 0xC3, above `z` at 0x7A, and a signed
// comparison would reverse that. Contains and IsNull return false even for equal texts, so a
// caller has to handle them before coming here.
TEST(CompareText, ByteOrderWithPrefixFirst) {
  EXPECT_TRUE(compare_text("ab", Op::Lt, "abc"));
  EXPECT_TRUE(compare_text("é", Op::Gt, "z"));  // bytes above 0x7f sort after ASCII
  EXPECT_TRUE(compare_text("a", Op::Eq, "a"));
  EXPECT_FALSE(compare_text("a", Op::Contains, "a"));
  EXPECT_FALSE(compare_text("a", Op::IsNull, "a"));
}

// ---- time histogram ----------------------------------------------------------------------

std::vector<std::uint64_t> counts_at(const std::vector<std::uint64_t>& all, std::initializer_list<std::size_t> bins) {
  std::vector<std::uint64_t> out;
  // Indexes without a bounds check, so callers confirm the number of bins first.
  for (std::size_t b : bins) out.push_back(all[b]);
  return out;
}

TEST(ActiveEdgeHistogram, WidthAndBinsFollowTheRecordedRange) {
  // 40 minutes less 1 µs in 240 bins: 10 s bins
  const std::vector<std::int64_t> start{15'000'000, 0, -5, 2'399'999'999, kNull, 3'000'000'000};
  // Edge 2 has no end and counts at its start alone. Edge 4 has an end but no start, which makes
  // it the one untimed edge.
  const std::vector<std::int64_t> end{35'000'000, 2'390'000'000, kNull, 0, 1, 3'000'000'000};
  auto h = active_edge_histogram(start, std::span<const std::int64_t>(end), 0, 2'399'999'999, 240);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->width_us, 10'000'000);
  EXPECT_EQ(h->start_us, 0);
  EXPECT_EQ(h->untimed, 1u);
  // Bin 239 holds three edges: edge 1, whose end 2390000000 / 10000000 is 239, edge 3 at its
  // start, and edge 5 pulled back from beyond the range. The size must be checked before bins are
  // picked out.
  ASSERT_EQ(h->edge_counts.size(), 240u);
  // edge 0 in bins 1..3; edge 1 in 0..239; edge 2 (before the range) in bin 0; edge 3
  // (end before start) and edge 5 (past the range) in bin 239
  EXPECT_EQ(counts_at(h->edge_counts, {0, 1, 3, 4, 238, 239}), (std::vector<std::uint64_t>{2, 2, 2, 1, 1, 3}));

  // The width is range / bins + 1 in whole numbers. 2399999999 / 240 + 1 is 10000000, and one
  // microsecond more gives 10000001. The added 1 keeps the upper bound itself inside the last bin.
  auto wider = active_edge_histogram(start, std::nullopt, 0, 2'400'000'000, 240);
  ASSERT_TRUE(wider);
  EXPECT_EQ(wider->width_us, 10'000'001);
  std::uint64_t total = 0;
  for (auto c : wider->edge_counts) total += c;
  EXPECT_EQ(total, start.size() - wider->untimed);  // without end times each edge is in one bin
}

TEST(ActiveEdgeHistogram, MissingInputsAndDegenerateRanges) {
  const std::vector<std::int64_t> start{5, 7};
  // Without both bounds there is no histogram at all, unlike an empty edge list, which gives bins
  // of zero.
  EXPECT_FALSE(active_edge_histogram(start, std::nullopt, std::nullopt, 10, 4));
  EXPECT_FALSE(active_edge_histogram(start, std::nullopt, 0, std::nullopt, 4));

  auto empty = active_edge_histogram({}, std::nullopt, 0, 10, 4);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->edge_counts, (std::vector<std::uint64_t>{0, 0, 0, 0}));
  EXPECT_EQ(empty->untimed, 0u);

  // range narrower than the bin count: width 1
  auto narrow = active_edge_histogram(start, std::nullopt, 5, 7, 4);
  // Width is 2 / 4 + 1 = 1, so times 5 and 7 fall in bins 0 and 2 and the last bin lies past the
  // range.
  ASSERT_TRUE(narrow);
  EXPECT_EQ(narrow->width_us, 1);
  EXPECT_EQ(narrow->edge_counts, (std::vector<std::uint64_t>{1, 0, 1, 0}));
  // A range of a single instant still gets width 1, with its edge in bin 0.
  auto point = active_edge_histogram(std::vector<std::int64_t>{5}, std::nullopt, 5, 5, 4);
  ASSERT_TRUE(point);
  EXPECT_EQ(point->edge_counts, (std::vector<std::uint64_t>{1, 0, 0, 0}));

  // reversed range and a short end array: zero counts, never a bad division or read
  const std::vector<std::int64_t> end{9};
  for (auto h : {active_edge_histogram(start, std::nullopt, 10, 0, 4),
                 active_edge_histogram(start, std::span<const std::int64_t>(end), 0, 10, 4)}) {
    ASSERT_TRUE(h);
    EXPECT_EQ(h->edge_counts, (std::vector<std::uint64_t>{0, 0, 0, 0}));
    // Even when nothing is counted the width is at least 1, so it can be used as a divisor.
    EXPECT_GE(h->width_us, 1);
  }
}

TEST(ActiveEdgeHistogram, ExtremeBoundsUse128BitArithmetic) {
  // The lower bound is one above the minimum because the minimum itself marks a missing time. The
  // range is then 2^64 - 2, too large for a signed 64-bit subtraction.
  const std::int64_t lo = std::numeric_limits<std::int64_t>::min() + 1, hi = std::numeric_limits<std::int64_t>::max();
  const std::vector<std::int64_t> start{lo, 0, hi};
  for (std::uint64_t bins : {1u, 2u, 3u}) {
    auto h = active_edge_histogram(start, std::nullopt, lo, hi, bins);
    ASSERT_TRUE(h);
    // limited to 2^63 - 1 for 1 and 2 bins; (2^64 - 2) / 3 + 1 fits for 3
    const std::int64_t want = bins < 3 ? std::numeric_limits<std::int64_t>::max() : 6148914691236517205;
    EXPECT_EQ(h->width_us, want) << bins;
    // With the width capped at 2^63 - 1, the offset of hi divided by it is 2, past the end for 1
    // or 2 bins. It has to land in the last bin, so the total stays 3.
    std::uint64_t total = 0;
    for (auto c : h->edge_counts) total += c;
    EXPECT_EQ(total, 3u);
  }
}

TEST(ActiveEdgeHistogram, SameCountsInOnePieceOrMany) {
  std::vector<std::int64_t> start(300'000), end(300'000);
  for (std::size_t i = 0; i < start.size(); ++i) {
    start[i] = static_cast<std::int64_t>((i * 7919) % 1000);
    // One edge in five has no end. The other ends run up to 299 past the start and so can go
    // beyond 999, which exercises the clamp to the last bin.
    end[i] = i % 5 == 0 ? kNull : start[i] + static_cast<std::int64_t>(i % 300);
  }
  auto many = active_edge_histogram(start, std::span<const std::int64_t>(end), 0, 999, 16);
  // the one-piece reference: a direct count of every edge's bins
  std::vector<std::uint64_t> ref(16, 0);
  // Gives 63. Edge 299 starts at 781 and ends at 1080, so it covers bins 12 to 17, cut to 12 to
  // 15.
  const std::int64_t w = 999 / 16 + 1;
  for (std::size_t i = 0; i < start.size(); ++i) {
    // A missing end is the smallest int64, so the maximum turns it into the start, just as it does
    // for an end before the start.
    const std::int64_t e = std::max(start[i], end[i]);
    for (std::int64_t b = start[i] / w; b <= std::min<std::int64_t>(e / w, 15); ++b) ++ref[static_cast<std::size_t>(b)];
  }
  ASSERT_TRUE(many);
  EXPECT_EQ(many->edge_counts, ref);
}

TEST(ActiveEdgeHistogram, FromADatasetNeedsTimes) {
  testing::TempDir dir;
  auto plain = testkit::build_graph(dir / "p.zorva", testkit::plain(2, true, {{0, 1}}));
  ASSERT_TRUE(plain);
  // A dataset without times yields no histogram, not one filled with zeros.
  EXPECT_FALSE(active_edge_histogram(*plain, 240));

  testkit::TestGraph g = testkit::plain(2, true, {});
  g.times = true;
  g.edges = {{0, 1, {}, {}, 0, {}}, {1, 0, {}, {}, 100, {}}, {1, 0, {}, {}, {}, {}}};
  auto timed = testkit::build_graph(dir / "t.zorva", g);
  ASSERT_TRUE(timed);
  // The range comes from the dataset's own times, 0 to 100. Two bins give width 100 / 2 + 1 = 51,
  // which puts 0 in bin 0 and 100 in bin 1; the third edge has no start and is counted as untimed.
  auto h = active_edge_histogram(*timed, 2);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->edge_counts, (std::vector<std::uint64_t>{1, 1}));
  EXPECT_EQ(h->untimed, 1u);
}

}  // namespace
}  // namespace zorva::render::filter
