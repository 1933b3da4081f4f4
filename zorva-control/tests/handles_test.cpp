// Handles computed from a bundle and refused once what they name changes; identifiers,
// names and time texts; result summaries for agents.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <regex>

#include "bundle.h"
#include "zorva/analysis/result.h"
#include "zorva/analysis/run.h"
#include "zorva/base/fs.h"
#include "zorva/base/hash.h"
#include "zorva/control/handles.h"
#include "results.h"
#include "zorva/store/array.h"
#include "zorva/testkit/temp_dir.h"

namespace zorva::control {
namespace {

namespace stdfs = std::filesystem;

// Checks the texts that name stored things in a bundle: fingerprints, layout and result handles,
// names, times and the summaries built from results. The fixture builds a small path graph on disk
// for each test, stores one degree run and writes one layout slot by hand, so a test may rewrite
// those files without touching another. Handles are computed from that bundle, resolved back to a
// name, then tried again once the bytes behind them have changed or the text is malformed. The
// tests of names, times and summaries need no bundle.
class Handles : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::Spec g;
    g.n = 4;
    g.edges = {{0, 1}, {1, 2}, {2, 3}};
    ds_ = testing::build(dir_ / "h.zorva", g);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to
    // dereference an empty ds_.
    ASSERT_TRUE(ds_);
    auto job = analysis::progress::JobHandle::make("t");
    auto req = analysis::registry::RunRequest::make("degree");
    // The run's name is both its folder under derived/analysis and the tail of its result handle.
    req.name = "deg";
    ASSERT_TRUE(analysis::registry::prepare_run(ds_, req, job, analysis::registry::default_budget()));
    const std::vector<float> xy = {0, 0, 1, 1, 2, 2, 3, 3};
    // The underscore in the slot's name matters: `lay_<digest>_my_slot` reads back correctly only
    // if the name is everything after the underscore that ends the digest, not after the last one.
    const stdfs::path slot = ds_->path / "derived" / "layout" / "my_slot";
    stdfs::create_directories(slot);
    auto sum = store::array::write_file_f32(slot / "positions.f32", xy);
    ASSERT_TRUE(sum);
    // The checksum the writer returns is the one the layout handle must carry, so the test can
    // build the expected handle itself.
    checksum_ = *sum;
  }
  testkit::TempDir dir_{"zorva-control-handles"};
  store::dataset::DatasetHandle ds_;
  std::uint64_t checksum_ = 0;
};

TEST_F(Handles, DatasetFingerprintFollowsIdentityAndFiles) {
  const std::string fp = handles::fingerprint_id(*ds_);
  EXPECT_TRUE(std::regex_match(fp, std::regex("fp_[0-9a-f]{16}")));
  EXPECT_EQ(handles::fingerprint_id(*ds_), fp);
  store::dataset::Dataset copy = store::dataset::open(ds_->path).value();
  // Only the opened copy changes, not the disk, so a differing fingerprint shows that it is taken
  // from the manifest passed in.
  copy.manifest.dataset_id += "x";
  EXPECT_NE(handles::fingerprint_id(copy), fp);
  // Opening again restores the dataset_id, so the next difference can come only from the one file
  // size.
  copy = store::dataset::open(ds_->path).value();
  copy.manifest.files.begin()->second.bytes += 1;
  EXPECT_NE(handles::fingerprint_id(copy), fp);
}

TEST_F(Handles, LayoutIdsResolveUntilRecomputed) {
  const std::string id = "lay_" + hash::hex16(checksum_) + "_my_slot";
  EXPECT_EQ(handles::layout_id(*ds_, "my_slot"), id);
  EXPECT_EQ(handles::resolve_layout(*ds_, id, "patch.layout_id").value(), "my_slot");
  struct Case {
    std::string handle;
    agent::ErrorCode code;
    std::string message;
  };
  // Shape is judged first, then whether the layout is stored, then the digest. `lay_abc_` has its
  // second underscore, so it parses with an empty name and is merely not stored. The digest `zz`
  // is not hex, yet the handle counts as stale, because it is only compared with the current one.
  // Names with a slash or `..` are refused as malformed, not reported as missing.
  const Case cases[] = {
      {"lay_abc", agent::ErrorCode::InvalidArgument, "`lay_abc` is not a layout_id"},
      {"lay", agent::ErrorCode::InvalidArgument, "`lay` is not a layout_id"},
      {"res_0_x", agent::ErrorCode::InvalidArgument, "`res_0_x` is not a layout_id"},
      {"lay_0_a/b", agent::ErrorCode::InvalidArgument, "`lay_0_a/b` is not a layout_id"},
      {"lay_0_..", agent::ErrorCode::InvalidArgument, "`lay_0_..` is not a layout_id"},
      {"lay_abc_", agent::ErrorCode::MissingDependency, "layout `` is not stored"},
      {"lay_0_other", agent::ErrorCode::MissingDependency, "layout `other` is not stored"},
      {"lay_zz_my_slot", agent::ErrorCode::StaleInput, "layout `my_slot` was recomputed since this handle was issued"},
  };
  for (const auto& c : cases) {
    auto r = handles::resolve_layout(*ds_, c.handle, "patch.layout_id");
    ASSERT_FALSE(r) << c.handle;
    EXPECT_EQ(r.error().code, c.code) << c.handle;
    EXPECT_EQ(r.error().message, c.message);
    // The path given by the caller comes back in the error, so it points at the request field that
    // held the bad handle.
    EXPECT_EQ(r.error().field_path, "patch.layout_id");
  }
}

TEST_F(Handles, ResultIdsChangeWithMetaAndHeaders) {
  auto id = handles::result_id(*ds_, "deg");
  ASSERT_TRUE(id);
  EXPECT_TRUE(std::regex_match(*id, std::regex("res_[0-9a-f]{16}_deg")));
  EXPECT_EQ(handles::resolve_result(*ds_, *id, "c.result_id").value(), "deg");
  const stdfs::path dir = ds_->path / "derived" / "analysis" / "deg";
  // Files of other kinds and subfolders do not count.
  std::ofstream(dir / "extra.arrow") << "ignored";
  // This folder's name ends in .json, so choosing what to digest by extension alone would wrongly
  // include it.
  stdfs::create_directories(dir / "sub.json");
  EXPECT_EQ(handles::result_id(*ds_, "deg"), id);
  // Any byte of meta.json does.
  std::string meta = testkit::slurp(dir / "meta.json");
  // A trailing space leaves the JSON's meaning as it was; the handle still goes stale because the
  // digest covers bytes, not parsed values.
  ASSERT_TRUE(fs::write_atomic(dir / "meta.json", meta + " "));
  auto stale = handles::resolve_result(*ds_, *id, "c.result_id");
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().code, agent::ErrorCode::StaleInput);
  EXPECT_EQ(stale.error().message, "result `deg` was recomputed since this handle was issued");
  EXPECT_EQ(stale.error().recovery, "Read the current result_id from zorva_inspect and check the new values.");
  // Result handles are stricter than layout ones: the digest must be exactly 16 hex digits, so 15
  // and 17 are both refused, and an empty name is malformed here, not missing.
  const std::pair<std::string, std::string> invalid[] = {
      {"res_0123456789abcde_deg", "`res_0123456789abcde_deg` is not a result_id"},
      {"res_0123456789abcdef0_deg", "`res_0123456789abcdef0_deg` is not a result_id"},
      {"res_0123456789abcdef_", "`res_0123456789abcdef_` is not a result_id"},
      {"res_0123456789abcdef_a/b", "`res_0123456789abcdef_a/b` is not a result_id"},
  };
  for (const auto& [h, msg] : invalid) {
    auto r = handles::resolve_result(*ds_, h, "c.result_id");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, agent::ErrorCode::InvalidArgument);
    EXPECT_EQ(r.error().message, msg);
    EXPECT_EQ(r.error().recovery, "Use a result_id from zorva_inspect (section results) or a finished job.");
  }
  // The digest is well formed but nothing is stored under the name, so the answer is missing, not
  // stale.
  auto missing = handles::resolve_result(*ds_, "res_0123456789abcdef_none", "c.result_id");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "result `none` is not stored in this dataset");
  // A folder of only non-JSON files has no digest.
  stdfs::create_directories(ds_->path / "derived" / "analysis" / "empty");
  std::ofstream(ds_->path / "derived" / "analysis" / "empty" / "x.arrow") << "a";
  EXPECT_FALSE(handles::result_id(*ds_, "empty"));
}

TEST(Names, ResultAndViewNames) {
  // The long name has 26 + 26 + 12 = 64 letters, the most allowed; the one in the refused list has
  // 65. `é` is refused because letters means ASCII letters.
  for (std::string ok : {"_a", "a-b", "A9", "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijkl"})
    EXPECT_TRUE(names::check_result_name(ok, "result_name")) << ok;
  for (std::string bad :
       {"", "-a", "a b", "a.b", "é", "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklm"}) {
    auto r = names::check_result_name(bad, "result_name");
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message, "a name is 1–64 letters, digits, `-` or `_`, not starting with `-`");
    EXPECT_EQ(r.error().field_path, "result_name");
  }
  EXPECT_TRUE(std::regex_match(handles::new_id("scp").value(), std::regex("scp_[0-9a-f]{12}")));
  EXPECT_NE(handles::new_id("job").value(), handles::new_id("job").value());
  EXPECT_EQ(handles::unix_time_text(0), "1970-01-01T00:00:00+00:00");
  EXPECT_EQ(handles::unix_time_text(1738310709), "2025-01-31T08:05:09+00:00");
  // Days must be rounded down, not toward zero: -1 is day -1 and second 86399 of it, hence
  // 23:59:59 on the day before the epoch.
  EXPECT_EQ(handles::unix_time_text(-1), "1969-12-31T23:59:59+00:00");
  // 2^60 seconds lies far past year 9999, so the plain number is returned in place of a date.
  EXPECT_EQ(handles::unix_time_text(std::int64_t{1} << 60), "1152921504606846976");
  // The first second a year past 9999, and the far ends, whose day split once overflowed.
  EXPECT_EQ(handles::unix_time_text(253402300799), "9999-12-31T23:59:59+00:00");
  EXPECT_EQ(handles::unix_time_text(253402300800), "253402300800");
  EXPECT_EQ(handles::unix_time_text(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(handles::unix_time_text(std::numeric_limits<std::int64_t>::max()), "9223372036854775807");
}

TEST(Results, SummariesForAgents) {
  namespace r = analysis::result;
  std::vector<r::ColumnMeta> cols = {{"score", r::EntityKind::Node, r::Numeric{}, "f64", 3, "the score"},
                                     {"group", r::EntityKind::Edge, r::Categorical{{"a", "b"}}, "u32", 3, "g"}};
  // The text is compared whole, so the column's kind and dtype must stay out of the summary;
  // result_column_info below does carry the kind.
  EXPECT_EQ(
      json::to_text(json::Value(results::column_summaries(cols))),
      R"([{"description":"the score","entity":"node","name":"score"},{"description":"g","entity":"edge","name":"group"}])");
  const auto info = results::result_column_info(cols);
  EXPECT_EQ(info[1], (agent::ResultColumnInfo{"group", "edge", "categorical", "g"}));
  results::StatMap stats;
  stats["b"] = {2.0, std::nullopt};
  // JSON has no infinity, so this value must come out as null. The null summary beside it does not
  // appear in the stat_values text.
  stats["a"] = {std::numeric_limits<double>::infinity(), r::NullSummary{"m", 1, 0, 0, 0}};
  stats["c"] = {0.5, std::nullopt};
  EXPECT_EQ(json::to_text(results::stat_values(stats)), R"({"a":null,"b":2.0,"c":0.5})");
  const auto m = results::stat_map(stats);
  EXPECT_EQ(m.begin()->first, "a");
  // Eight steps go in and the last five come out, newest first, with their texts only.
  std::vector<HistoryStep> history;
  for (int i = 1; i <= 8; ++i) history.push_back({static_cast<double>(i), "step " + std::to_string(i)});
  EXPECT_EQ(results::recent_history(history),
            (std::vector<std::string>{"step 8", "step 7", "step 6", "step 5", "step 4"}));
}

}  // namespace
}  // namespace zorva::control
