/*
 * Checks ID columns from writing to lookup, mostly through a helper that stages a column, commits
 * it and opens it from its final place. A column then goes to the sort, which yields either its
 * rows in ID order or a duplicate pair, and that order feeds the exact and prefix searches.
 * Parsing, text form and comparison of single IDs have tests of their own, and the sort and
 * searches follow the same rules. The last tests put wrong arrays on disk and pin the messages of
 * the refused opens.
 */
#include "zorva/store/ids.h"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <random>

#include "store_test_dir.h"

namespace zorva::store::ids {
namespace {

namespace fsys = std::filesystem;
using testing::TempDir;
using U32s = std::vector<std::uint32_t>;

// Writes one column through IdWriter, commits and opens it.
struct Column {
  fsys::path dir;
  IdColumn col;
};

// The checks are EXPECT because ASSERT needs a function that returns void. The writer has to
// finish before the commit, which puts the staged files at `dest`; the column is then opened there
// with the count just written.
template <class Id>
Column make_column(const fsys::path& dest, IdType type, const std::vector<Id>& ids) {
  auto staged = bundle::StagedDir::begin(dest);
  EXPECT_TRUE(staged);
  auto w = IdWriter::create(*staged, "ids/node", type);
  EXPECT_TRUE(w);
  for (const auto& id : ids) {
    // The kind of IdRef follows from the C++ element type and not from `type`: anything but
    // std::string and std::int64_t is taken as unsigned. The two must agree, as push() refuses an
    // ID of another kind.
    IdRef ref = [&] {
      if constexpr (std::is_same_v<Id, std::string>)
        return IdRef::str(id);
      else if constexpr (std::is_same_v<Id, std::int64_t>)
        return IdRef::i64(id);
      else
        return IdRef::u64(id);
    }();
    auto r = w->push(ref);
    EXPECT_TRUE(r) << r.error().text();
  }
  EXPECT_TRUE(w->finish(*staged));
  EXPECT_TRUE(staged->commit());
  auto col = open_column(dest, "ids/node", type, ids.size());
  EXPECT_TRUE(col) << col.error().text();
  return {dest, std::move(*col)};
}

// sort_index gives either the row permutation or a DuplicatePair. Duplicates fail the test here
// and yield an empty list, so the column must hold distinct IDs.
U32s sorted_rows(const IdColumn& col) {
  auto r = sort_index(col);
  EXPECT_TRUE(r);
  auto* perm = std::get_if<std::vector<std::uint32_t>>(&*r);
  EXPECT_NE(perm, nullptr);
  return perm ? *perm : U32s{};
}

TEST(Ids, ParseByDeclaredType) {
  struct Case {
    IdType type;
    const char* text;
    std::optional<IdRef> want;
  };
  // Integers may have a leading sign and leading zeros, but no blanks or trailing text. One past a
  // limit is refused, not wrapped: 9223372036854775807 is read and 9223372036854775808 is not.
  // `-0` is 0 for I64 yet refused for U64. Utf8 keeps the text as given, blanks and the empty
  // string included.
  const Case cases[] = {
      {IdType::I64, "+5", IdRef::i64(5)},
      {IdType::I64, "-5", IdRef::i64(-5)},
      {IdType::I64, "007", IdRef::i64(7)},
      {IdType::I64, "-0", IdRef::i64(0)},
      {IdType::I64, "9223372036854775807", IdRef::i64(INT64_MAX)},
      {IdType::I64, "-9223372036854775808", IdRef::i64(INT64_MIN)},
      {IdType::I64, "9223372036854775808", std::nullopt},
      {IdType::I64, "-9223372036854775809", std::nullopt},
      {IdType::I64, "", std::nullopt},
      {IdType::I64, "-", std::nullopt},
      {IdType::I64, " 5", std::nullopt},
      {IdType::I64, "5 ", std::nullopt},
      {IdType::I64, "+-5", std::nullopt},
      {IdType::I64, "5x", std::nullopt},
      {IdType::U64, "+5", IdRef::u64(5)},
      {IdType::U64, "18446744073709551615", IdRef::u64(UINT64_MAX)},
      {IdType::U64, "18446744073709551616", std::nullopt},
      {IdType::U64, "-5", std::nullopt},
      {IdType::U64, "-0", std::nullopt},
      {IdType::U64, "+", std::nullopt},
      {IdType::Utf8, " Alice ", IdRef::str(" Alice ")},
      {IdType::Utf8, "", IdRef::str("")},
  };
  for (const auto& c : cases) {
    auto got = parse_id(c.type, c.text);
    EXPECT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (got && c.want) {
      EXPECT_TRUE(*got == *c.want) << c.text;
    }
  }
}

TEST(Ids, TextForm) {
  // Bytes that are not valid UTF-8 come out as U+FFFD, the bytes EF BF BD. A sequence that is only
  // cut off gives one; in a surrogate, an overlong form or a value above U+10FFFF each byte gives
  // its own, so F4 90 80 80 gives four. The literals around \xFF are split because the b after it
  // is a hexadecimal digit and would be read into the escape.
  const std::pair<IdRef, const char*> cases[] = {
      {IdRef::i64(-5), "-5"},
      {IdRef::i64(INT64_MIN), "-9223372036854775808"},
      {IdRef::u64(UINT64_MAX), "18446744073709551615"},
      {IdRef::str("plain"), "plain"},
      {IdRef::str("caf\xC3\xA9 \xF0\x9F\x98\x80"), "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {IdRef::str("a\xFF"
                  "b"),
       "a\xEF\xBF\xBD"
       "b"},
      {IdRef::str("\xE2\x82"), "\xEF\xBF\xBD"},  // cut-off sequence: one replacement
      {IdRef::str("\xE2\x82z"), "\xEF\xBF\xBDz"},
      {IdRef::str("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {IdRef::str("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {IdRef::str("\xF4\x90\x80\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(id_text(id), want);
  EXPECT_EQ(id_text(IdRef::str(std::string_view("a\0b", 3))), std::string("a\0b", 3));
}

TEST(Ids, ComparisonOrders) {
  // Text compares byte by byte: B is 0x42 and a is 0x61, so case is not folded, and a10 comes
  // before a9 because 1 is below 9.
  EXPECT_LT(compare(IdRef::str("B"), IdRef::str("a")), 0);
  EXPECT_LT(compare(IdRef::str("a"), IdRef::str("ab")), 0);
  EXPECT_LT(compare(IdRef::str("a10"), IdRef::str("a9")), 0);
  EXPECT_LT(compare(IdRef::str("z"), IdRef::str("\xC3\xA9")), 0);  // bytes compare unsigned
  EXPECT_LT(compare(IdRef::i64(-10), IdRef::i64(3)), 0);
  EXPECT_LT(compare(IdRef::u64(1), IdRef::u64(UINT64_MAX)), 0);
  // Equality across kinds is simply false, but ordering them ends the process, so whoever calls
  // compare() must pass matching types.
  EXPECT_FALSE(IdRef::i64(5) == IdRef::u64(5));
  EXPECT_DEATH((void)compare(IdRef::i64(5), IdRef::u64(5)), "comparing IDs of different declared types");
}

TEST(Ids, ColumnsRoundTripEveryType) {
  TempDir dir;
  const std::vector<std::string> texts{"alice", "", "b\xFFob", "carol"};
  auto t = make_column(dir / "t", IdType::Utf8, texts);
  ASSERT_EQ(t.col.size(), 4u);
  // The byte FF comes back unchanged; the replacement tested in TextForm belongs to id_text and
  // not to storage.
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(id_at(t.col, i).as_str(), texts[i]);
  auto off = array::open_u64(t.dir / "ids/node.off.u64");
  ASSERT_TRUE(off);
  // The texts have 5, 0, 4 and 5 bytes, and the offsets are their running sum after a leading 0.
  // So n IDs take n + 1 offsets, and an empty ID repeats its offset.
  EXPECT_EQ((std::vector<std::uint64_t>(off->values().begin(), off->values().end())),
            (std::vector<std::uint64_t>{0, 5, 5, 9, 14}));
  EXPECT_FALSE(fsys::exists(t.dir / "ids/node.i64"));

  const std::vector<std::int64_t> ints{-5, 3, -10};
  auto i = make_column(dir / "i", IdType::I64, ints);
  EXPECT_EQ(id_at(i.col, 2).as_i64(), -10);
  EXPECT_TRUE(fsys::exists(i.dir / "ids/node.i64"));

  const std::vector<std::uint64_t> uints{UINT64_MAX, 1};
  auto u = make_column(dir / "u", IdType::U64, uints);
  EXPECT_EQ(id_at(u.col, 0).as_u64(), UINT64_MAX);

  auto e = make_column(dir / "e", IdType::Utf8, std::vector<std::string>{});
  EXPECT_EQ(e.col.size(), 0u);
  // An empty column goes with an empty index, and the search reports no row.
  EXPECT_FALSE(find_node(e.col, {}, "x"));
}

TEST(Ids, WriterRefusesAnotherKindAndRecordsItsFiles) {
  TempDir dir;
  auto staged = bundle::StagedDir::begin(dir / "b");
  ASSERT_TRUE(staged);
  auto w = IdWriter::create(*staged, "ids/edge", IdType::U64);
  ASSERT_TRUE(w);
  // A refused push leaves nothing behind: the valid push below still works, and the finished file
  // has 72 bytes, which is one 8-byte ID on top of 64 other bytes.
  for (IdRef bad : {IdRef::i64(1), IdRef::str("1")}) {
    auto r = w->push(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "validation error: ID type does not match declared ID type");
  }
  ASSERT_TRUE(w->push(IdRef::u64(9)));
  ASSERT_TRUE(w->finish(*staged));
  ASSERT_EQ(staged->files().size(), 1u);
  EXPECT_EQ(staged->files().begin()->first, "ids/edge.u64");
  EXPECT_EQ(staged->files().begin()->second.bytes, 72u);

  auto t = IdWriter::create(*staged, "ids/node", IdType::Utf8);
  ASSERT_TRUE(t);
  ASSERT_TRUE(t->push(IdRef::str("ab")));
  ASSERT_TRUE(t->finish(*staged));
  // One ID needs two 8-byte offsets, hence 16; its two bytes of text make 66 for the data file.
  EXPECT_EQ(staged->files().at("ids/node.off.u64").bytes, 64u + 16u);
  EXPECT_EQ(staged->files().at("ids/node.dat.u8").bytes, 66u);
}

TEST(Ids, SortedIndexAndDuplicates) {
  TempDir dir;
  EXPECT_EQ(sorted_rows(make_column(dir / "a", IdType::I64, std::vector<std::int64_t>{-5, 3, -10}).col),
            (U32s{2, 0, 1}));
  EXPECT_EQ(sorted_rows(make_column(dir / "b", IdType::U64, std::vector<std::uint64_t>{UINT64_MAX, 1}).col),
            (U32s{1, 0}));
  EXPECT_EQ(
      sorted_rows(make_column(dir / "c", IdType::Utf8, std::vector<std::string>{"ab", "a", "B", "a9", "a10"}).col),
      (U32s{2, 1, 4, 3, 0}));
  EXPECT_EQ(sorted_rows(make_column(dir / "d", IdType::Utf8, std::vector<std::string>{}).col), U32s{});
  EXPECT_EQ(sorted_rows(make_column(dir / "e", IdType::Utf8, std::vector<std::string>{"x"}).col), U32s{0});

  // When several IDs are repeated, the pair is that of the smallest ID and not of the earliest
  // row: in b, a, b, a it is a at rows 1 and 3, although b comes first.
  struct Dup {
    std::vector<std::string> ids;
    DuplicatePair want;
  };
  const Dup dups[] = {
      {{"b", "a", "b", "a"}, {1, 3}},
      {{"", ""}, {0, 1}},
      {{"z", "q", "z", "z", "y", "q"}, {1, 5}},
  };
  for (const auto& d : dups) {
    auto c = make_column(dir / fmt::format("dup{}", d.ids.size()), IdType::Utf8, d.ids);
    for (int threads : {1, 8}) {
      tbb::task_arena arena(threads);
      arena.execute([&] {
        auto r = sort_index(c.col);
        ASSERT_TRUE(r);
        auto* pair = std::get_if<DuplicatePair>(&*r);
        ASSERT_NE(pair, nullptr);
        EXPECT_EQ(*pair, d.want);
      });
    }
  }
}

TEST(Ids, LargeSortIsTheSameForAnyThreadCount) {
  std::mt19937 rng(99);
  std::vector<std::string> ids;
  for (int i = 0; i < 50000; ++i) ids.push_back(fmt::format("n{}-{}", rng() % 100000, i % 7 == 0 ? "\xFF" : "x"));
  // The random numbers can repeat, and a repeated ID would make the sort return a pair. Duplicates
  // are therefore dropped, which std::unique does only for neighbours, and the shuffle then undoes
  // the order.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::shuffle(ids.begin(), ids.end(), rng);
  TempDir dir;
  auto c = make_column(dir / "big", IdType::Utf8, ids);
  U32s one, many;
  tbb::task_arena(1).execute([&] { one = sorted_rows(c.col); });
  tbb::task_arena(8).execute([&] { many = sorted_rows(c.col); });
  EXPECT_EQ(one, many);
  ASSERT_EQ(one.size(), ids.size());
  // std::string compares bytes as unsigned, the same order as compare(). As the sizes agree and
  // the IDs are distinct, a strictly rising sequence also proves that each row occurs once.
  for (std::size_t p = 1; p < one.size(); ++p) ASSERT_LT(ids[one[p - 1]], ids[one[p]]);
}

TEST(Ids, FindAndPrefixSearch) {
  TempDir dir;
  auto ints = make_column(dir / "i", IdType::I64, std::vector<std::int64_t>{9, 5, -3, 7});
  auto uints = make_column(dir / "u", IdType::U64, std::vector<std::uint64_t>{9, 5, 7});
  auto texts = make_column(dir / "t", IdType::Utf8, std::vector<std::string>{"b", "abd", "alice", "ab", "abc", "a"});
  const U32s si = sorted_rows(ints.col), su = sorted_rows(uints.col), st = sorted_rows(texts.col);

  // The last value is the row in the column, not the place in the sorted index: 5 is stored
  // second, so +5 gives 1. Text is parsed by the column's type first, so 007 finds 7 while a
  // leading blank finds nothing.
  const std::tuple<const IdColumn*, const U32s*, const char*, std::optional<std::uint32_t>> finds[] = {
      {&ints.col, &si, "+5", 1u},     {&ints.col, &si, "-3", 2u}, {&ints.col, &si, "007", 3u},
      {&ints.col, &si, " 5", {}},     {&ints.col, &si, "5 ", {}}, {&ints.col, &si, "6", {}},
      {&ints.col, &si, "-10", {}},    {&ints.col, &si, "10", {}}, {&uints.col, &su, "+5", 1u},
      {&uints.col, &su, "-5", {}},    {&uints.col, &su, "9", 0u}, {&texts.col, &st, "alice", 2u},
      {&texts.col, &st, "Alice", {}}, {&texts.col, &st, "a", 5u}, {&texts.col, &st, "", {}},
      {&texts.col, &st, "zz", {}},
  };
  for (const auto& [col, sorted, text, want] : finds) EXPECT_EQ(find_node(*col, *sorted, text), want) << text;
  // A likely row only saves the search: right, wrong or past the end, the answer is the same.
  for (const auto& [col, sorted, text, want] : finds)
    for (const std::uint64_t row : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{3},
                                    std::uint64_t{5}, std::uint64_t{6}, std::uint64_t{7}, ~std::uint64_t{0}})
      EXPECT_EQ(find_node(*col, *sorted, text, row), want) << text << " at row " << row;

  // A text prefix yields rows in ID order, cut at the limit: ab, abc and abd are rows 3, 4 and 1.
  // Integer columns match the whole number and ignore the limit, so 7 gives its row even with a
  // limit of 0.
  const std::tuple<const IdColumn*, const U32s*, const char*, std::size_t, U32s> prefixes[] = {
      {&texts.col, &st, "ab", 500, {3, 4, 1}}, {&texts.col, &st, "ab", 2, {3, 4}},
      {&texts.col, &st, "ab", 0, {}},          {&texts.col, &st, "", 500, {5, 3, 4, 1, 2, 0}},
      {&texts.col, &st, "c", 500, {}},         {&texts.col, &st, "abz", 500, {}},
      {&ints.col, &si, "7", 500, {3}},         {&ints.col, &si, "7", 0, {3}},
      {&ints.col, &si, "x", 500, {}},          {&uints.col, &su, "8", 500, {}},
  };
  for (const auto& [col, sorted, text, limit, want] : prefixes) {
    EXPECT_EQ(search_prefix(*col, *sorted, text, limit), want) << text << " " << limit;
  }
}

TEST(Ids, OpenRefusesInconsistentColumns) {
  using U64s = std::vector<std::uint64_t>;
  struct Case {
    const char* name;
    IdType type;
    const char* file;
    U64s values;  // replacement (U64 elements, or bytes for .dat.u8)
    std::uint64_t expected;
    std::string want;  // "{}" is the path of the file named
    const char* named = nullptr;  // that file, when not the replaced one
  };
  // The text column starts as a, b, c with offsets 0, 1, 2, 3. A decrease is reported by row: in
  // 0, 3, 1, 3 it is row 1, which runs from 3 to 1. When the data file is cut, the message still
  // names the offsets file, hence `named`.
  const Case cases[] = {
      {"one offset too many",
       IdType::Utf8,
       "ids/node.off.u64",
       {0, 1, 2, 3, 3},
       3,
       "format error: {}: ID offsets inconsistent with data"},
      {"one offset too few",
       IdType::Utf8,
       "ids/node.off.u64",
       {0, 1, 3},
       3,
       "format error: {}: ID offsets inconsistent with data"},
      {"last offset differs",
       IdType::Utf8,
       "ids/node.off.u64",
       {0, 1, 2, 2},
       3,
       "format error: {}: ID offsets inconsistent with data"},
      {"no offsets",
       IdType::Utf8,
       "ids/node.off.u64",
       {},
       0,
       "format error: {}: ID offsets inconsistent with data"},
      {"offsets go back",
       IdType::Utf8,
       "ids/node.off.u64",
       {0, 3, 1, 3},
       3,
       "format error: {}: ID offsets decrease at row 1"},
      {"first offset beyond data",
       IdType::Utf8,
       "ids/node.off.u64",
       {9, 1, 2, 3},
       3,
       "format error: {}: ID offsets decrease at row 0"},
      {"data shorter",
       IdType::Utf8,
       "ids/node.dat.u8",
       {97, 98},
       3,
       "format error: {}: ID offsets inconsistent with data",
       "ids/node.off.u64"},
      {"integers short", IdType::U64, "ids/node.u64", {1, 2, 3, 4, 5}, 7, "format error: {}: 5 IDs, expected 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.type == IdType::Utf8) {
      make_column(dir / "b", IdType::Utf8, std::vector<std::string>{"a", "b", "c"});
    } else {
      make_column(dir / "b", IdType::U64, std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7});
    }
    auto p = dir / "b" / c.file;
    // For a .u8 file each value is narrowed to one byte, so 97, 98 becomes the text ab.
    if (std::string_view(c.file).ends_with(".u8")) {
      std::vector<std::uint8_t> bytes(c.values.begin(), c.values.end());
      ASSERT_TRUE(array::write_file<std::uint8_t>(p, bytes));
    } else {
      ASSERT_TRUE(array::write_file<std::uint64_t>(p, c.values));
    }
    auto r = open_column(dir / "b", "ids/node", c.type, c.expected);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), fmt::format(fmt::runtime(c.want), (dir / "b" / (c.named ? c.named : c.file)).string()));
  }

  TempDir dir;
  make_column(dir / "b", IdType::I64, std::vector<std::int64_t>{1});
  // The column was written as node.i64, and a U64 open looks for a file of another name, so the
  // error is of the I/O kind and not about the format.
  auto wrong_type = open_column(dir / "b", "ids/node", IdType::U64, 1);
  ASSERT_FALSE(wrong_type);
  EXPECT_EQ(wrong_type.error().kind(), DatasetError::Kind::Io);
}

TEST(Ids, SortedIndexFileIsChecked) {
  const std::tuple<U32s, std::uint64_t, std::string> cases[] = {
      {{1, 0, 2}, 3, ""},
      {{1, 0}, 3, "format error: {}: node ID index has wrong length"},
      {{1, 3, 0}, 3, "format error: {}: entry 3 at position 1 is not below the node count 3"},
  };
  for (const auto& [entries, n, want] : cases) {
    TempDir dir;
    auto p = dir / "ids/node_sorted.u32";
    fsys::create_directories(p.parent_path());
    ASSERT_TRUE(array::write_file_u32(p, entries));
    auto r = open_sorted_index(dir.path(), n);
    // For the good index both sides are empty strings; in the other texts {} becomes the file's
    // path.
    EXPECT_EQ(r ? std::string() : r.error().text(), fmt::format(fmt::runtime(want), p.string()));
  }
}

}  // namespace
}  // namespace zorva::store::ids
