/*
 * Checks that analysis results survive the trip to disk and back, and that bad names, damaged
 * folders, failed runs and cancelled runs are refused with exact messages. The storage tests write
 * a small sample result beside a four-node dataset, then read it through the library or edit its
 * raw files to provoke an error. The run tests build on the same fixture and push tiny fake
 * analyses through parameter checking and execution, so that what they store can be opened again.
 * The last tests run the real degree analysis, comparing its counts with hand-worked values and
 * its output bytes across thread counts.
 */
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <map>

#include "zorva/core/progress.h"
#include "zorva/testkit/graph_fixture.h"
#include "centrality/degree.h"
#include "zorva/base/determinism.h"
#include "zorva/analysis/result.h"
#include "zorva/analysis/run.h"
#include "zorva/base/rng.h"
#include "zorva/testkit/heap_peak.h"
#include "zorva/testkit/temp_dir.h"

namespace zorva::analysis::result {
namespace {

namespace fs = std::filesystem;
using testkit::TempDir;

using zorva::testkit::slurp;
// Replaces the whole file. The stream is a temporary, so it is flushed and closed at the end of
// the statement and the next read sees the full text. Binary mode keeps column bytes exact.
void spit(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// A four-node dataset with three edges.
class Store : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so the tests can use `ds_` without
  // checking it again.
  void SetUp() override {
    // The edges form the cycle 0 -> 1 -> 2 -> 0, and node 3 has no edge at all.
    ds_ = build_graph(dir_ / "g", testkit::plain(4, true, {{0, 1}, {1, 2}, {2, 0}}));
    ASSERT_TRUE(ds_);
  }
  // Builds the same result on every call apart from its name, so tests can compare what they read
  // back with a fresh `sample`. The column order matters too: tests reach `score` and `flag` by
  // index 0 and 1.
  AnalysisResult sample(std::string name) const {
    AnalysisResult r = AnalysisResult::make("test", "alg", "directed");
    r.meta.name = std::move(name);
    r.meta.dataset_id = ds_->manifest.dataset_id;
    r.add_column("score", EntityKind::Node, Numeric{}, "a score", std::vector<double>{0.5, 1.5, -2, 4});
    // 255 stands beside 1 to show that a mask treats every nonzero byte as set, not just 1.
    r.add_column("flag", EntityKind::Node, Mask{}, "a mask", std::vector<std::uint8_t>{1, 0, 255, 0});
    // Code 7 has no label, since the categories cover codes 0 and 1. It must be stored as it is
    // and shown as a placeholder.
    r.add_column("e", EntityKind::Edge, Categorical{{"x", "y"}}, "", std::vector<std::uint32_t>{0, 1, 7});
    // Two values fit neither the four nodes nor the three edges, which is allowed because an
    // `Other` column is tied to neither count.
    r.add_column("o", EntityKind::Other, Numeric{}, "", std::vector<std::int64_t>{-1, 2});
    r.add_table(Table{"top", {"node", "score"}, {{json::Value(1), number_cell(1.5)}}});
    return r;
  }
  fs::path dir(std::string_view name) const { return result_dir(ds_->path, name); }

  // Declared before `ds_`, so it is destroyed after it: the dataset handle is released while its
  // folder is still there.
  TempDir dir_;
  store::dataset::DatasetHandle ds_;
};

TEST_F(Store, StoredResultsListOpenAndLoad) {
  // Written out of name order, so that the sorted listing below cannot come from the order of
  // writing.
  ASSERT_TRUE(write(*ds_, sample("b")));
  ASSERT_TRUE(write(*ds_, sample("a")));
  ASSERT_TRUE(write(*ds_, sample("ab")));
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(dir("a"))) files.push_back(e.path().filename().string());
  // A directory iterator gives entries in no particular order, so the names are sorted before
  // comparing.
  std::sort(files.begin(), files.end());
  // Each column has its own file, named after the column with its dtype as the extension.
  EXPECT_EQ(files, (std::vector<std::string>{"e.u32", "flag.u8", "meta.json", "o.i64", "score.f64", "tables.json"}));

  std::vector<std::string> names;
  for (const Meta& m : list(ds_->path, ds_->manifest.dataset_id)) names.push_back(m.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "ab", "b"}));
  // The second argument filters by dataset revision, and a revision without results gives an empty
  // list. A folder that does not exist also gives an empty list rather than an error.
  EXPECT_TRUE(list(ds_->path, std::string("other")).empty());
  EXPECT_TRUE(list(dir_ / "nowhere", std::nullopt).empty());

  auto refs = node_column_refs(list(ds_->path, std::nullopt));
  // Three results with two node columns each, `score` and `flag`; the edge column and the other
  // column are not offered.
  ASSERT_EQ(refs.size(), 6u);
  // The first column goes by the result's name alone, later ones by `name/column`. The loop below
  // proves that both forms split and open to the column they were made from.
  EXPECT_EQ(refs[0].reference, "a");
  EXPECT_EQ(refs[1].reference, "a/flag");
  for (const auto& ref : refs) {
    auto [res, col] = split_column_ref(ref.reference);
    auto opened = open_column(*ds_, res, col);
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_EQ(opened->column, ref.column);
  }
  // Without a column name the first column is opened, here `score`.
  auto score = open_column(*ds_, "a", std::nullopt);
  ASSERT_TRUE(score);
  EXPECT_EQ(std::get<std::vector<double>>(score->data), (std::vector<double>{0.5, 1.5, -2, 4}));
  auto edge = open_column(*ds_, "a", "e");
  ASSERT_TRUE(edge);
  // The unlabelled code 7 comes back unchanged; opening a column does not check codes against the
  // categories.
  EXPECT_EQ(column::to_u32_codes(edge->data), (std::vector<std::uint32_t>{0, 1, 7}));

  auto loaded = load(*ds_, "a");
  ASSERT_TRUE(loaded) << loaded.error().text();
  ASSERT_EQ(loaded->columns.size(), 3u);  // the other column is left out
  EXPECT_EQ(column::format_value(loaded->columns[0].data, 2, loaded->columns[0].meta.kind), "-2");
  EXPECT_EQ(column::format_value(loaded->columns[1].data, 2, loaded->columns[1].meta.kind), "yes");
  EXPECT_EQ(column::format_value(loaded->columns[1].data, 1, loaded->columns[1].meta.kind), "no");
  EXPECT_EQ(column::format_value(loaded->columns[2].data, 1, loaded->columns[2].meta.kind), "y");
  // Code 7 is past the two labels, so it is shown as the empty-set sign instead of failing.
  EXPECT_EQ(column::format_value(loaded->columns[2].data, 2, loaded->columns[2].meta.kind), "\u2205");
  auto tables = load_tables(*ds_, "a");
  ASSERT_TRUE(tables);
  EXPECT_EQ(*tables, sample("a").tables);
  auto meta = open_meta(*ds_, "a");
  ASSERT_TRUE(meta) << meta.error().text();
  EXPECT_EQ(*meta, sample("a").meta);

  EXPECT_EQ(open_column(*ds_, "a", "nope").error().text(), "validation error: analysis `a` has no column `nope`");
  // The split is at the first slash, so `a/b/c` gives column `b/c`. A trailing slash gives an
  // empty column name, which differs from having none: the latter means the first column.
  EXPECT_EQ(split_column_ref("a/b/c"), (std::pair<std::string_view, std::optional<std::string_view>>{"a", "b/c"}));
  EXPECT_EQ(split_column_ref("a/").second, std::optional<std::string_view>(""));
  EXPECT_EQ(split_column_ref("a").second, std::nullopt);
}

// Each case spoils one thing in a sample that is otherwise accepted, so the message shows which
// check refused it.
TEST_F(Store, WritesAreCheckedBeforeAnythingIsCreated) {
  struct Case {
    std::string what;
    std::function<void(AnalysisResult&)> change;
    std::string message;
  };
  // The name limit is tested one byte past its edge, 201 against 200. The `short` case changes the
  // data and leaves the recorded length, so four values are still expected.
  const Case cases[] = {
      {"empty name", [](AnalysisResult& r) { r.meta.name = ""; },
       "validation error: ``: result and column names use letters, digits, `_`, `-` and `.`"},
      {"dot", [](AnalysisResult& r) { r.meta.name = ".x"; },
       "validation error: `.x`: result and column names use letters, digits, `_`, `-` and `.`"},
      {"slash", [](AnalysisResult& r) { r.meta.name = "a/b"; },
       "validation error: `a/b`: result and column names use letters, digits, `_`, `-` and `.`"},
      {"space", [](AnalysisResult& r) { r.meta.name = "a b"; },
       "validation error: `a b`: result and column names use letters, digits, `_`, `-` and `.`"},
      {"non-ASCII", [](AnalysisResult& r) { r.meta.name = "\u00e9"; },
       "validation error: `\u00e9`: result and column names use letters, digits, `_`, `-` and `.`"},
      {"too long", [](AnalysisResult& r) { r.meta.name = std::string(201, 'n'); },
       "validation error: `" + std::string(201, 'n') +
           "`: result names hold at most 200 bytes, this has 201"},
      {"revision", [](AnalysisResult& r) { r.meta.dataset_id = "other"; },
       "validation error: result `x` was computed for another dataset revision"},
      {"column name", [](AnalysisResult& r) { r.meta.columns[1].name = "../../evil"; },
       "validation error: `../../evil`: result and column names use letters, digits, `_`, `-` and `.`"},
      {"two of a name", [](AnalysisResult& r) { r.meta.columns[1].name = "score"; },
       "validation error: result `x` has two columns named `score`"},
      {"short", [](AnalysisResult& r) { r.data[0] = std::vector<double>{1, 2, 3}; },
       "format error: analysis `x` column `score` has 3 values, expected 4"},
  };
  for (const Case& c : cases) {
    // A fresh sample for each case, so that one change does not carry over into the next.
    AnalysisResult r = sample("x");
    c.change(r);
    auto ok = write(*ds_, r);
    ASSERT_FALSE(ok) << c.what;
    EXPECT_EQ(ok.error().text(), c.message) << c.what;
    // Not even the parent folder may appear. This holds as a test because no write has succeeded
    // yet, so the accepted write has to stay after the loop.
    EXPECT_FALSE(fs::exists(dir_ / "g" / "derived")) << c.what;
  }
  // Uses every kind of character the rule allows. A dot inside the name is fine; the `.x` case
  // above is refused for starting with one.
  AnalysisResult fine = sample("run-2.v1_x");
  // Data and column records run in parallel, so both are emptied together, and likewise the tables
  // and their records.
  fine.data.clear();
  fine.meta.columns.clear();
  fine.tables.clear();
  fine.meta.tables.clear();
  ASSERT_TRUE(write(*ds_, fine));
  EXPECT_TRUE(fs::exists(dir("run-2.v1_x") / "meta.json"));
  // A result without tables gets no tables file, and `load_tables` below reads that as an empty
  // list, not as an error.
  EXPECT_FALSE(fs::exists(dir("run-2.v1_x") / "tables.json"));
  EXPECT_EQ(open_column(*ds_, "run-2.v1_x", std::nullopt).error().text(),
            "validation error: analysis `run-2.v1_x` has no column ``");
  EXPECT_TRUE(load_tables(*ds_, "run-2.v1_x")->empty());
}

TEST_F(Store, ReplacingKeepsNothingOfTheEarlierResult) {
  ASSERT_TRUE(write(*ds_, sample("r")));
  AnalysisResult second = AnalysisResult::make("test", "alg", "directed");
  second.meta.name = "r";
  second.meta.dataset_id = ds_->manifest.dataset_id;
  // Shares no column name or dtype with the sample and has no tables, so any file kept from the
  // first write would stand out.
  second.add_column("other", EntityKind::Node, Numeric{}, "", std::vector<std::uint64_t>{1, 2, 3, 4});
  ASSERT_TRUE(write(*ds_, second));
  EXPECT_FALSE(fs::exists(dir("r") / "score.f64"));
  EXPECT_FALSE(fs::exists(dir("r") / "tables.json"));
  EXPECT_TRUE(fs::exists(dir("r") / "other.u64"));
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(ds_->path / "derived" / "analysis")) entries += e.exists();
  EXPECT_EQ(entries, 1u);  // no staging folder left behind
}

TEST_F(Store, AWriteFailingPartWayLeavesTheEarlierResultAsItWas) {
  ASSERT_TRUE(write(*ds_, sample("keep")));
  // Maps file names to full contents. The map is ordered by name, so two snapshots compare equal
  // whatever order the directory was read in.
  auto snapshot = [](const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(folder)) files[e.path().filename().string()] = slurp(e.path());
    return files;
  };
  const auto before = snapshot(dir("keep"));

  // The first column's file is written; the second's name is longer than any file name
  // may be, so its file cannot be created.
  AnalysisResult second = sample("keep");
  // The new values differ from the stored ones. With equal values, a `score.f64` that had slipped
  // into the earlier result would go unnoticed.
  std::get<std::vector<double>>(second.data[0]) = {9, 9, 9, 9};
  second.meta.columns[1].name = std::string(300, 'f');
  auto failed = write(*ds_, second);
  ASSERT_FALSE(failed);
  // Finding the file name with its extension in the message shows that the write failed at
  // creating that file, not at an earlier check of the name.
  EXPECT_NE(failed.error().text().find(std::string(300, 'f') + ".u8"), std::string::npos) << failed.error().text();

  EXPECT_EQ(snapshot(dir("keep")), before);
  std::vector<std::string> entries;
  for (const auto& e : fs::directory_iterator(ds_->path / "derived" / "analysis"))
    entries.push_back(e.path().filename().string());
  EXPECT_EQ(entries, std::vector<std::string>{"keep"});  // no staging folder left behind
}

TEST_F(Store, DamagedFoldersFailWithClearMessages) {
  ASSERT_TRUE(write(*ds_, sample("d")));
  const std::string meta = slurp(dir("d") / "meta.json");
  const std::string score = slurp(dir("d") / "score.f64");
  auto restore = [&] {
    spit(dir("d") / "meta.json", meta);
    spit(dir("d") / "score.f64", score);
  };
  // Starts from the meta text saved above, not from the file as it stands, so edits do not pile
  // up: each call undoes the one before. It changes the first match, and text that is not found
  // makes `replace` throw.
  auto replace_in_meta = [&](std::string from, std::string to) {
    std::string m = meta;
    m.replace(m.find(from), from.size(), to);
    spit(dir("d") / "meta.json", m);
  };
  const std::string path = (dir("d") / "score.f64").string();

  // A short column: its file holds three values while the dataset has four nodes.
  {
    AnalysisResult r = sample("short");
    // Writing checks node columns against the node count, so the three values are first stored as
    // an `Other` column. The record is then edited to claim four node values.
    r.meta.columns[0].entity = EntityKind::Other;
    r.meta.columns[0].len = 3;
    r.data[0] = std::vector<double>{1, 2, 3};
    ASSERT_TRUE(write(*ds_, r));
    replace_in_meta("\"entity\": \"node\"", "\"entity\": \"node\"");
    std::string m = slurp(dir("short") / "meta.json");
    m.replace(m.find("\"other\""), 7, "\"node\"");
    // The edge column also has length 3, so this relies on the record of `score` coming first. The
    // replaced text has the length given, 8 characters.
    m.replace(m.find("\"len\": 3"), 8, "\"len\": 4");
    spit(dir("short") / "meta.json", m);
    EXPECT_EQ(open_column(*ds_, "short", std::nullopt).error().text(),
              "format error: analysis `short` column `score` has 3 values, expected 4");
    EXPECT_EQ(load(*ds_, "short").error().text(),
              "format error: analysis `short` column `score` has 3 values, expected 4");
  }
  // A wrong dtype: the meta says f32 for an f64 file, so the file of that name is missing;
  // an f64 file renamed to the f32 name is refused by its header.
  fs::copy_file(dir("d") / "score.f64", dir("d") / "score.f32");
  replace_in_meta("\"dtype\": \"f64\"", "\"dtype\": \"f32\"");
  EXPECT_EQ(open_column(*ds_, "d", "score").error().text(),
            "format error: " + (dir("d") / "score.f32").string() + ": dtype 6 / elem 8 does not match expected F32");
  // The f32 edit is gone again, because the replacement works on the saved text. This dtype is
  // refused by its name, before any file could match it.
  replace_in_meta("\"dtype\": \"f64\"", "\"dtype\": \"f16\"");
  EXPECT_EQ(load(*ds_, "d").error().text(), "format error: unknown dtype f16");
  restore();
  // A bad checksum: one payload byte changed; loading and opening both refuse, naming the file.
  {
    std::string bad = score;
    // Flips one bit and keeps the file's size, so the length checks still pass and the checksum
    // has to catch it.
    bad[64] ^= 1;
    spit(dir("d") / "score.f64", bad);
    // Only the start of the message is compared, since the checksum values follow it; `rfind` with
    // position 0 tests for a prefix.
    for (const std::string& text : {load(*ds_, "d").error().text(), open_column(*ds_, "d", "score").error().text()})
      EXPECT_EQ(text.rfind("format error: " + path + ": checksum mismatch (header ", 0), 0u) << text;
    restore();
  }
  // A crafted column name must not lead outside the result's folder.
  replace_in_meta("\"name\": \"flag\"", "\"name\": \"../../../manifest\"");
  // Opening the meta alone fails as well, so one bad column name makes the whole result
  // unreadable, including its sound columns.
  for (auto r : {open_column(*ds_, "d", "../../../manifest").error().text(), open_meta(*ds_, "d").error().text(),
                 load(*ds_, "d").error().text()})
    EXPECT_EQ(r, "validation error: `../../../manifest`: result and column names use letters, digits, `_`, `-` and `.`");
  restore();
  // Another layout version, another revision, broken JSON.
  replace_in_meta("\"version\": 2", "\"version\": 1");
  EXPECT_EQ(open_meta(*ds_, "d").error().text(), "unsupported: analysis `d` uses result layout v1; run it again");
  // Listing leaves out a result it cannot open instead of failing. `short` still appears although
  // its column is unreadable, so the listing does not compare files with their records.
  EXPECT_TRUE(list(ds_->path, std::nullopt).size() == 1u);  // only "short"
  // The version is 2 again here, since the edit starts from the saved text; otherwise the layout
  // message would come first.
  replace_in_meta(ds_->manifest.dataset_id, "feed");
  EXPECT_EQ(open_meta(*ds_, "d").error().text(), "validation error: analysis `d` belongs to another dataset revision");
  spit(dir("d") / "meta.json", "{");
  EXPECT_EQ(open_meta(*ds_, "d").error().text(),
            "format error: " + (dir("d") / "meta.json").string() + ": EOF while parsing an object at line 1 column 1");
  // The name itself is refused, so the message is about its characters and not about a file that
  // could not be found.
  EXPECT_EQ(open_meta(*ds_, "../d").error().text(),
            "validation error: `../d`: result and column names use letters, digits, `_`, `-` and `.`");
}

// A column whose record gives another length than its file holds, while the file holds
// what the dataset asks: every reader and the audit name both real numbers.
TEST_F(Store, ALengthTheRecordGetsWrongIsNamedWithItsOwnNumber) {
  ASSERT_TRUE(write(*ds_, sample("d")));
  std::string m = slurp(dir("d") / "meta.json");
  // The first length in the record is that of `score`. The file keeps its four values and the
  // dataset its four nodes, so the record alone is wrong.
  m.replace(m.find("\"len\": 4"), 8, "\"len\": 1099511627776");
  spit(dir("d") / "meta.json", m);
  const std::string message = "analysis `d` column `score` has 4 values, its meta.json says 1099511627776";
  EXPECT_EQ(open_column(*ds_, "d", "score").error().text(), "format error: " + message);
  EXPECT_EQ(load(*ds_, "d").error().text(), "format error: " + message);
  // The audit gives the same message as the readers, with the column file's path in front.
  EXPECT_EQ(verify_stored(*ds_).error().text(),
            "format error: " + (dir("d") / "score.f64").string() + ": " + message);
}

// The audit fails on whatever every reader refuses: a result copied in from another
// bundle (another dataset revision) and a folder whose name no reader takes.
TEST_F(Store, TheAuditRefusesWhatReadersRefuse) {
  ASSERT_TRUE(write(*ds_, sample("d")));
  // The audit returns how many results it checked. A failure would read as 0 here, so 1 proves
  // both that it passed and that it saw the result.
  ASSERT_EQ(verify_stored(*ds_).value_or(0), 1u);
  const std::string meta = slurp(dir("d") / "meta.json");
  const std::string other(32, 'f');
  struct Case {
    std::string what;
    std::function<void()> make;
    std::string message;
  };
  // The changes are stored as functions and run one by one in the loop, while the expected
  // messages are built here, before anything is changed.
  const Case cases[] = {
      {"another revision",
       [&] {
         std::string m = meta;
         m.replace(m.find(ds_->manifest.dataset_id), ds_->manifest.dataset_id.size(), other);
         spit(dir("d") / "meta.json", m);
       },
       "validation error: " + (dir("d") / "meta.json").string() +
           ": analysis `d` belongs to another dataset revision (" + other + ", this bundle is " +
           ds_->manifest.dataset_id + "); run it again or remove " + dir("d").string()},
      {"a name no reader takes",
       [&] { fs::copy(dir("d"), ds_->path / "derived" / "analysis" / "d copy", fs::copy_options::recursive); },
       "validation error: " + (ds_->path / "derived" / "analysis" / "d copy").string() +
           ": `d copy`: result and column names use letters, digits, `_`, `-` and `.`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    const auto audited = verify_stored(*ds_);
    ASSERT_FALSE(audited);
    EXPECT_EQ(audited.error().text(), c.message);
    // Clears the whole analysis folder, because the second case adds a folder beside `d` that a
    // rewrite of `d` alone would leave in place.
    fs::remove_all(ds_->path / "derived" / "analysis");
    ASSERT_TRUE(write(*ds_, sample("d")));
  }
}

TEST(ColumnValues, NumbersAsUsersSeeThem) {
  struct Case {
    double x;
    std::string text;
  };
  // Whole numbers are written out below 1e15 and switch to an exponent there. Fractions keep about
  // six significant digits, as 123.4567 gives 123.457, but 1234567.25 keeps its whole part.
  // Negative zero loses its sign.
  for (const Case& c : {Case{42.0, "42"}, Case{1e15, "1e15"}, Case{999999999999999.0, "999999999999999"},
                        Case{0.1, "0.1"}, Case{2.0 / 3.0, "0.666667"}, Case{1234567.25, "1234567"},
                        Case{12345678.5, "1.23457e7"}, Case{12345678.0, "12345678"}, Case{0.00001234, "1.234e-5"},
                        Case{1e-7, "1e-7"}, Case{-0.0, "0"}, Case{123.4567, "123.457"}, Case{0.5, "0.5"},
                        Case{std::numeric_limits<double>::quiet_NaN(), "NaN"},
                        Case{-std::numeric_limits<double>::infinity(), "-inf"}})
    EXPECT_EQ(format_number(c.x), c.text) << c.text;
  // 4294967296 is one more than 32 bits can hold, so it is clamped to 4294967295 rather than
  // wrapping to 0, which would be a valid code.
  EXPECT_EQ(column::to_u32_codes(std::vector<std::uint64_t>{4294967296ull, 3}),
            (std::vector<std::uint32_t>{4294967295u, 3}));
  // Floating-point columns are never codes, even when the value is whole.
  EXPECT_EQ(column::to_u32_codes(std::vector<double>{1.0}), std::nullopt);
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so it rounds to the even neighbour
  // 2^53.
  EXPECT_EQ(column::to_f64_vec(std::vector<std::int64_t>{-3, 9007199254740993}),
            (std::vector<double>{-3.0, 9007199254740992.0}));
}

// ---- runs ----------------------------------------------------------------------------

using registry::AnalysisInterface;
using registry::RunContext;

// A fake analysis that ignores its input. It fills the result with NaN and infinity, which plain
// JSON numbers cannot express, and its four values match the fixture's node count.
DatasetResult<AnalysisResult> not_converged(const RunContext&) {
  AnalysisResult r = AnalysisResult::make("stuck", "power", "directed");
  r.meta.status = NotConverged{std::numeric_limits<double>::infinity(), 100};
  r.add_column("v", EntityKind::Node, Numeric{}, "", std::vector<double>(4, std::nan("")));
  r.set_stat("gap", std::numeric_limits<double>::infinity());
  return r;
}
DatasetResult<AnalysisResult> failing(const RunContext&) { return fail(DatasetError::validation("bad weight at edge 2")); }
// Returns a complete result after raising the flag, so a runner that looked at the flag just
// before the analysis would miss the cancellation and store it.
DatasetResult<AnalysisResult> cancels(const RunContext& ctx) {
  ctx.job.cancel->store(true);  // the flag is raised while the run finishes its last step
  return not_converged(ctx);
}
std::vector<registry::ParamSpec> seed_param() {
  return {registry::ParamSpec::make("seed", registry::ParamKind::Integer, json::Value(1), "seed")};
}

class Runs : public Store {
 protected:
  // Takes parameters as text, as a user would give them, and checks them before executing. A
  // parameter error is returned without the analysis being run.
  DatasetResult<AnalysisResult> run(const AnalysisInterface& a, std::optional<std::string> name,
                                    std::vector<std::pair<std::string, std::string>> params = {}) {
    auto map = registry::check_params(a, params);
    if (!map) return fail(std::move(map.error()));
    return registry::execute(ds_, a, std::move(*map), view::whole(ds_), {}, name, job_, registry::default_budget());
  }
  progress::JobHandle job_ = progress::JobHandle::make("t");
};

TEST_F(Runs, NotConvergedWithAnInfiniteResidualIsStoredAndReadBack) {
  const AnalysisInterface stuck{"stuck", "Stuck", "", &seed_param, {}, {}, false, false, &not_converged};
  auto stored = run(stuck, std::nullopt, {{"seed", "-5"}});
  ASSERT_TRUE(stored) << stored.error().text();
  EXPECT_EQ(stored->meta.seed, std::nullopt);  // a negative seed stores none
  // The stage shown to users is the interface's title, not its lower-case name.
  EXPECT_EQ(job_.state->snapshot().stage, "Stuck");
  auto meta = open_meta(*ds_, "stuck");
  ASSERT_TRUE(meta) << meta.error().text();
  // Read back from disk, not from the returned value, so infinity has survived being written to
  // the meta file and parsed again.
  EXPECT_EQ(std::get<NotConverged>(meta->status).residual, std::numeric_limits<double>::infinity());
  EXPECT_EQ(meta->stats.at("gap").value, std::numeric_limits<double>::infinity());
  // The seed field stays empty, but the parameters still record the -5 that was asked for.
  EXPECT_EQ(meta->parameters, *json::parse(R"({"seed":-5})"));
  EXPECT_GE(meta->wall_seconds, 0.0);
  EXPECT_EQ(list(ds_->path, ds_->manifest.dataset_id).size(), 1u);
  auto seeded = run(stuck, "s2", {{"seed", "9"}});
  ASSERT_TRUE(seeded);
  EXPECT_EQ(seeded->meta.seed, 9u);
}

TEST_F(Runs, AFailedOrCancelledRunLeavesTheEarlierResultUntouched) {
  const AnalysisInterface stuck{"stuck", "Stuck", "", nullptr, {}, {}, false, false, &not_converged};
  ASSERT_TRUE(run(stuck, "keep"));
  const std::string before = slurp(dir("keep") / "meta.json");
  const AnalysisInterface bad{"bad", "Bad", "", nullptr, {}, {}, false, false, &failing};
  EXPECT_EQ(run(bad, "keep").error().text(), "validation error: bad weight at edge 2");
  const AnalysisInterface late{"late", "Late", "", nullptr, {}, {}, false, false, &cancels};
  // This run comes last because it raises the job's cancel flag and nothing in the test lowers it
  // again.
  EXPECT_EQ(run(late, "keep").error().text(), "cancelled");
  EXPECT_EQ(slurp(dir("keep") / "meta.json"), before);
  EXPECT_EQ(list(ds_->path, std::nullopt).size(), 1u);
}

// A name the result cannot be stored under is refused before the analysis runs.
TEST_F(Runs, NamesAreCheckedBeforeTheWork) {
  // Static, so that the lambda below can count without capturing. A lambda with captures could not
  // become the plain function pointer the interface holds, which is what the leading `+` asks for.
  static int runs = 0;
  const auto counted = +[](const RunContext& ctx) {
    ++runs;
    return not_converged(ctx);
  };
  const AnalysisInterface stuck{"stuck", "Stuck", "", nullptr, {}, {}, false, false, counted};
  for (const std::string& name : {std::string(300, 'n'), std::string("a/b"), std::string(".hidden")})
    EXPECT_FALSE(run(stuck, name)) << name;
  EXPECT_EQ(runs, 0);
  // 200 bytes is the longest name accepted. This run also shows that the counter works, without
  // which the 0 above would prove nothing.
  ASSERT_TRUE(run(stuck, std::string(200, 'n')));
  EXPECT_EQ(runs, 1);
}

// A scope is read from its column in place: what it holds is its mask, an eighth of a byte
// a node, never the column copied out (a byte or more a node).
TEST(Scopes, AScopeHoldsItsMaskAlone) {
  if (!testkit::HeapPeak::available()) GTEST_SKIP() << "needs the address sanitizer's allocation hooks";
  // Large enough to tell the two apart: a mask takes about 6250 bytes, a copy of `flag` 50000 and
  // a copy of `score` 400000.
  constexpr std::uint32_t n = 50000;
  TempDir tmp;
  auto ds = testkit::build_graph(tmp / "g.zorva", testkit::plain(n, true, {{0, 1}}));
  ASSERT_TRUE(ds);
  std::vector<double> score(n);
  std::vector<std::uint8_t> flag(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    score[i] = i % 3;
    flag[i] = i % 2;
  }
  AnalysisResult r = AnalysisResult::make("test", "alg", "directed");
  r.meta.name = "s";
  r.meta.dataset_id = ds->manifest.dataset_id;
  r.add_column("score", EntityKind::Node, Numeric{}, "", score);
  r.add_column("flag", EntityKind::Node, Mask{}, "", flag);
  ASSERT_TRUE(write(*ds, r));
  for (const std::string_view scope : {"s/score=1", "s/flag"}) {
    std::uint64_t held = 0;
    std::uint64_t selected = 0;
    {
      // Created after the columns are built and written, so that the measurement covers parsing
      // the scope and not the test's own vectors.
      const testkit::HeapPeak peak;
      auto mask = registry::parse_scope(*ds, scope);
      ASSERT_TRUE(mask) << mask.error().text();
      held = peak.bytes();
      for (std::uint32_t i = 0; i < n; ++i) selected += mask->test(i);
    }
    // `flag` is set on odd nodes, 25000 of them. `score` is 1 on nodes 1, 4, 7 and so on, which is
    // 50001 / 3 = 16667. The counts show that the small mask is also the right one.
    EXPECT_EQ(selected, scope == "s/flag" ? n / 2 : (n + 1) / 3) << scope;
    EXPECT_LT(held, n) << scope;
  }
}

TEST_F(Runs, ScopesSelectNodesByStoredColumns) {
  ASSERT_TRUE(write(*ds_, sample("s")));
  // Returns either the error text or one digit per node, node 0 first, so that accepted and
  // refused scopes can be checked in the same way.
  auto nodes = [&](std::string_view scope) -> std::string {
    auto m = registry::parse_scope(*ds_, scope);
    if (!m) return m.error().text();
    std::string out;
    for (std::uint32_t i = 0; i < 4; ++i) out += m->test(i) ? '1' : '0';
    return out;
  };
  EXPECT_EQ(nodes("s/flag"), "1010");
  // With no column named, the value is compared with the first column, and spaces around it are
  // ignored.
  EXPECT_EQ(nodes("s= 1.5 "), "0100");
  // A value that no node has selects nothing, which is a valid scope and not an error.
  EXPECT_EQ(nodes("s/score=7"), "0000");
  // A bare result name means its first column; `score` holds numbers, so there is no yes or no to
  // select by.
  EXPECT_EQ(nodes("s"), "validation error: scope `s` is not a mask; give a value, e.g. `s=0`");
  EXPECT_EQ(nodes("s/e=1"), "validation error: scope `s/e` is not a node column");
  EXPECT_EQ(nodes("s=one"), "validation error: scope value `one` is not a number");
  EXPECT_EQ(nodes("q"), fmt::format("validation error: no stored result `q` in {}; `zorva-graph analyze {} --only "
                                    "<analysis> --name q` makes it",
                                    ds_->path.string(), ds_->path.string()));

  auto req = registry::RunRequest::make("degree");
  req.scope = "s/flag";
  req.name = "scoped";
  auto job = progress::JobHandle::make("d");
  auto scoped = registry::prepare_run(ds_, req, job, registry::default_budget());
  ASSERT_TRUE(scoped) << scoped.error().text();
  // The scope keeps nodes 0 and 2. The counts below still have an entry for all four nodes, with 0
  // for those outside it.
  EXPECT_EQ(scoped->meta.scope, "s/flag");
  // Only 2 -> 0 joins two scoped nodes.
  EXPECT_EQ(std::get<std::vector<std::uint64_t>>(scoped->data[0]), (std::vector<std::uint64_t>{0, 0, 1, 0}));
}

// ---- degree --------------------------------------------------------------------------------

TEST(Degree, CountsLoopsOnceEachWayAndSumsWeights) {
  TempDir dir;
  using testkit::TestEdge;
  testkit::TestGraph g;
  g.n = 4;
  g.weights = true;
  g.kind = store::semantics::WeightKind::Distance;
  // Covers the awkward cases at once: a loop on node 0, two parallel edges 0 -> 1, an edge without
  // a weight, and node 3 with no edges.
  g.edges = {TestEdge{0, 0, {}, 2.5}, TestEdge{0, 1, {}, 1.0}, TestEdge{1, 2, {}, std::nullopt},
             TestEdge{0, 1, {}, 0.25}};
  for (bool directed : {true, false}) {
    g.directed = directed;
    auto ds = build_graph(dir / (directed ? "d" : "u"), g);
    ASSERT_TRUE(ds);
    auto job = progress::JobHandle::make("d");
    auto r = registry::prepare_run(ds, registry::RunRequest::make("degree"), job, registry::default_budget());
    ASSERT_TRUE(r) << r.error().text();
    const auto& cols = r->meta.columns;
    if (directed) {
      ASSERT_EQ(cols.size(), 4u);
      EXPECT_EQ(cols[2].description, "outgoing sum of `w` (Distance), nulls skipped");
      // Node 0 has three outgoing edges, the loop and the two parallel ones. The loop counts once
      // more among the incoming edges below, giving node 0 a 1 there.
      EXPECT_EQ(std::get<std::vector<std::uint64_t>>(r->data[0]), (std::vector<std::uint64_t>{3, 1, 0, 0}));
      EXPECT_EQ(std::get<std::vector<std::uint64_t>>(r->data[1]), (std::vector<std::uint64_t>{1, 2, 1, 0}));
      // 2.5 + 1.0 + 0.25 = 3.75. Comparing doubles treats -0.0 and 0 as equal, so the sign of an
      // empty sum needs the separate check below.
      EXPECT_EQ(std::get<std::vector<double>>(r->data[2]), (std::vector<double>{3.75, -0.0, 0, 0}));
      const double in2 = std::get<std::vector<double>>(r->data[3])[2];
      EXPECT_TRUE(in2 == 0.0 && std::signbit(in2));  // its only edge has a null weight
    } else {
      ASSERT_EQ(cols.size(), 2u);
      EXPECT_EQ(cols[0].name, "degree");
      EXPECT_EQ(cols[0].description, "incident edges (a loop counts twice)");
      // Without direction the loop adds 2 to node 0 and the parallel edges 2 more, giving 4. Node
      // 1 has those two and the edge to node 2, giving 3.
      EXPECT_EQ(std::get<std::vector<std::uint64_t>>(r->data[0]), (std::vector<std::uint64_t>{4, 3, 1, 0}));
      // The loop's weight is counted twice like its degree: 5.0 + 1.25 = 6.25. These values are
      // exact in binary, so plain equality works.
      EXPECT_EQ(std::get<std::vector<double>>(r->data[1])[0], 2.5 * 2 + 1.25);
    }
  }
}

TEST(Degree, SameResultOnOneTwoAndEightThreads) {
  TempDir dir;
  testkit::TestGraph g;
  g.n = 3000;
  g.weights = true;
  // A fixed seed gives the same graph on every run. The draws stand in a braced list, which C++
  // evaluates left to right, so their order is fixed too.
  rng::Xoshiro256 stream(5);
  for (int i = 0; i < 20000; ++i)
    g.edges.push_back({static_cast<std::uint32_t>(stream.below(g.n)), static_cast<std::uint32_t>(stream.below(g.n)), {},
                       stream.uniform() * 10});
  auto ds = build_graph(dir / "g", g);
  ASSERT_TRUE(ds);
  // A scope, so that degrees are counted edge by edge rather than read from offsets.
  view::BitSet half(g.n);
  // Keeps the even nodes, so edges with an odd end drop out of the counts.
  for (std::uint32_t i = 0; i < g.n; i += 2) half.set(i);
  const view::GraphView v = view::with_node_scope(view::whole(ds), half, "half");
  std::vector<std::string> bytes;
  for (int threads : {1, 2, 8}) {
    determinism::ThreadPool pool(threads);
    auto job = progress::JobHandle::make("d");
    registry::ParamMap params;
    auto r = pool.run([&] {
      return degree::run(RunContext{v, params, job, registry::default_budget()});
    });
    ASSERT_TRUE(r);
    // The raw bytes of all columns are joined, which is stricter than comparing values: a sum that
    // differs in its last bit, or in the sign of a zero, is caught. Adding weights in an order
    // that depends on the threads could cause just that.
    std::string all;
    for (const auto& d : r->data)
      std::visit([&](const auto& vec) { all.append(reinterpret_cast<const char*>(vec.data()), vec.size() * sizeof(vec[0])); },
                 d);
    bytes.push_back(all);
  }
  // The single-threaded run is the reference for the other two.
  EXPECT_EQ(bytes[0], bytes[1]);
  EXPECT_EQ(bytes[0], bytes[2]);
}

}  // namespace
}  // namespace zorva::analysis::result
