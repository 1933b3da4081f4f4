// Half-precision conversion and the stored embedding index: the folder's files, the
// reader's refusals, and the swap that keeps a mapped reader's file valid.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "zorva/store/dataset.h"
#include "zorva/testkit/graph_fixture.h"
#include "embedding/half.h"
#include "zorva/analysis/embedding/index.h"

namespace zorva::analysis {
namespace {

using namespace testkit;
namespace fs = std::filesystem;
using embedding::EmbeddingMeta;
using half::f16_bits;
using half::f16_value;

TEST(Half, RoundsToNearestEvenAndKeepsSubnormals) {
  const float inf = std::numeric_limits<float>::infinity();
  // The inputs sit on and around the rounding boundaries. For 0.6 the nearest half is 0x38cd, 0.5
  // × (1 + 205/1024) ≈ 0.6001. At the top, 65520 is midway between 65504 and 65536, the next step,
  // which has no finite encoding.
  const struct {
    float x;
    std::uint16_t bits;
  } cases[] = {
      {0.0f, 0x0000},
      {-0.0f, 0x8000},
      {1.0f, 0x3c00},
      {-2.0f, 0xc000},
      {0.6f, 0x38cd},
      {0.8f, 0x3a66},
      {1.0f + 0x1p-11f, 0x3c00},      // halfway between 1 and the next half: even side
      {1.0f + 3 * 0x1p-11f, 0x3c02},  // halfway, the even side is above
      {1.0f + 0x1p-11f + 0x1p-20f, 0x3c01},
      {65504.0f, 0x7bff},
      {65519.0f, 0x7bff},
      {65520.0f, 0x7c00},  // the tie above the largest half goes to infinity
      {1e6f, 0x7c00},
      {-inf, 0xfc00},
      {0x1p-14f, 0x0400},                   // smallest normal
      {0x1p-14f - 0x1p-25f, 0x0400},        // halfway between the largest subnormal and it
      {0x1p-24f, 0x0001},                   // smallest subnormal
      {0x1p-25f, 0x0000},                   // half of it ties to 0
      {0x1p-25f + 0x1p-35f, 0x0001},        // just above rounds up
      {3 * 0x1p-25f, 0x0002},               // 1.5 units: even side
      {-5 * 0x1p-24f, 0x8005},
      {1e-10f, 0x0000},
  };
  // Compares bit patterns, not values, so 0 and −0 are told apart; the hexfloat message shows the
  // exact input on failure.
  for (const auto& c : cases) EXPECT_EQ(f16_bits(c.x), c.bits) << std::hexfloat << c.x;
  // NaN has many encodings. The mask keeps the exponent and the top fraction bit, so the sign and
  // the lower payload bits are left free.
  EXPECT_EQ(f16_bits(std::numeric_limits<float>::quiet_NaN()) & 0x7e00, 0x7e00);
  EXPECT_TRUE(std::isnan(f16_value(0x7e00)));
  // Every half that is a number converts exactly both ways.
  for (std::uint32_t h = 0; h < 65536; ++h) {
    // Skips the NaN patterns, those with all exponent bits set and a nonzero fraction. Both
    // infinities have a zero fraction and stay in the round trip.
    if ((h & 0x7c00) == 0x7c00 && (h & 0x3ff)) continue;
    ASSERT_EQ(f16_bits(f16_value(static_cast<std::uint16_t>(h))), h) << h;
  }
  EXPECT_EQ(f16_value(0x0001), 0x1p-24f);
  std::vector<std::uint16_t> out;
  // `to_f16` divides by its second argument and appends to `out`: 3/5 and 4/5 give the 0.6 and 0.8
  // patterns from the table. A divisor of 0 writes zeros instead of dividing, so a zero vector
  // does not turn into infinities.
  half::to_f16(std::vector<float>{3.0f, 4.0f}, 5.0f, out);
  half::to_f16(std::vector<float>{3.0f}, 0.0f, out);
  EXPECT_EQ(out, (std::vector<std::uint16_t>{0x38cd, 0x3a66, 0x0000}));
}

class IndexFiles : public ::testing::Test {
 protected:
  // A failed build leaves a null handle here. `meta` and `dir` dereference it, which is why each
  // test asserts `ds_` before anything else.
  void SetUp() override { ds_ = build_graph(tmp_ / "g.zorva", plain(3, false, {{0, 1}, {1, 2}})); }
  // The node count is fixed at 3 to match the dataset, so the value array written with it needs 3
  // × `dim` entries.
  EmbeddingMeta meta(std::uint64_t dim) const {
    return {"fastrp", ds_->manifest.dataset_id, dim, 3, "FastRP",
            json::Value::object({{"dim", json::Value(dim)}, {"hops", json::Value(1)}, {"seed", json::Value(7)}})};
  }
  fs::path dir() const { return embedding::index_dir(*ds_, "fastrp"); }
  // Declared before `ds_` so that it is destroyed after it: the dataset handle is let go before
  // the temporary folder.
  TempDir tmp_;
  store::dataset::DatasetHandle ds_;
};

TEST_F(IndexFiles, WritesBothFilesAndReadsThemBack) {
  ASSERT_TRUE(ds_);
  EXPECT_EQ(dir(), ds_->path / "derived" / "index" / "fastrp");
  // Three rows of two, stored row by row. Row 1 is −1 and 0.5; row 2 holds the smallest subnormal
  // and the largest finite half, so the read back covers both ends of the range.
  const std::vector<std::uint16_t> values = {0x3c00, 0x0000, 0xbc00, 0x3800, 0x0001, 0x7bff};
  ASSERT_TRUE(embedding::write_index(*ds_, meta(2), values));
  // Pins the whole text: key order, two-space indent and no newline at the end.
  EXPECT_EQ(slurp(dir() / "meta.json"),
            "{\n  \"name\": \"fastrp\",\n  \"dataset_id\": \"" + ds_->manifest.dataset_id +
                "\",\n  \"dim\": 2,\n  \"nodes\": 3,\n  \"method\": \"FastRP\",\n  \"params\": {\n    \"dim\": 2,\n"
                "    \"hops\": 1,\n    \"seed\": 7\n  }\n}");
  // A 64-byte header, then six values of two bytes.
  EXPECT_EQ(fs::file_size(dir() / "embedding.u16"), 64u + 12u);
  auto ix = embedding::read_index(*ds_, "fastrp");
  ASSERT_TRUE(ix) << ix.error().text();
  EXPECT_EQ(ix->meta, meta(2));
  EXPECT_EQ(embedding::row(*ix, 1), (std::vector<float>{-1.0f, 0.5f}));
  EXPECT_EQ(embedding::row(*ix, 2), (std::vector<float>{0x1p-24f, 65504.0f}));
  // −1 × 2 + 0.5 × 4 = 0. The third query entry has no partner in a row of two and is ignored; the
  // next check has the query shorter than the row, 1 × 3 = 3.
  EXPECT_EQ(embedding::dot_row(*ix, 1, std::vector<float>{2.0f, 4.0f, 100.0f}), 0.0f);
  EXPECT_EQ(embedding::dot_row(*ix, 0, std::vector<float>{3.0f}), 3.0f);
  // An empty product is −0.0, the value that leaves any float unchanged when added. `==` cannot
  // tell it from 0, so the sign bit is tested.
  EXPECT_TRUE(std::signbit(embedding::dot_row(*ix, 0, {})));
}

TEST_F(IndexFiles, ReaderRefusals) {
  ASSERT_TRUE(ds_);
  auto missing = embedding::read_index(*ds_, "fastrp");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), DatasetError::Kind::Validation);
  EXPECT_EQ(missing.error().message(), fmt::format("no stored result `fastrp` in {}; `zorva-graph analyze {} --only "
                                                   "fastrp` makes it",
                                                   ds_->path.string(), ds_->path.string()));

  ASSERT_TRUE(embedding::write_index(*ds_, meta(2), std::vector<std::uint16_t>(6, 0x3c00)));
  const std::string good = slurp(dir() / "meta.json");
  // Each call starts again from the `good` text, so edits do not pile up, and the array file is
  // left alone. `replace` changes the first match: for `dim` that is the top-level field, not its
  // copy inside `params`.
  auto edited = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    t.replace(t.find(from), from.size(), to);
    write_text(dir() / "meta.json", t);
    return embedding::read_index(*ds_, "fastrp");
  };
  auto stale = edited(ds_->manifest.dataset_id, "0123");
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().kind(), DatasetError::Kind::Validation);
  EXPECT_EQ(stale.error().message(), "embedding `fastrp` belongs to another dataset revision; recompute it");
  auto no_nodes = edited("\"nodes\": 3,", "");
  ASSERT_FALSE(no_nodes);
  EXPECT_EQ(no_nodes.error().kind(), DatasetError::Kind::Format);
  // `rfind` with position 0 is a prefix test, so the parser may add detail after the field name.
  EXPECT_EQ(no_nodes.error().message().rfind((dir() / "meta.json").string() + ": embedding meta: missing field `nodes`", 0),
            0u)
      << no_nodes.error().text();
  // A field the reader does not know is accepted, even when it holds a nested value.
  EXPECT_TRUE(edited("\"method\"", "\"extra\": [1, 2],\n  \"method\""));
  // The file holds 6 values, while the edited metas claim 3 × 3 = 9 and 2 × 2 = 4. In the last
  // case the product with 3 nodes is 2^64 + 2, which wraps to 2 in 64 bits, and it must still be
  // refused as a mismatch.
  for (auto [from, to] : {std::pair{"\"dim\": 2", "\"dim\": 3"}, std::pair{"\"nodes\": 3", "\"nodes\": 2"},
                          std::pair{"\"dim\": 2", "\"dim\": 6148914691236517206"}}) {
    auto r = edited(from, to);
    ASSERT_FALSE(r) << to;
    EXPECT_EQ(r.error().message(), (dir() / "embedding.u16").string() + ": embedding size does not match its meta")
        << to;
  }
  // Puts the valid meta back so that the shortened array is the one remaining fault. Forty bytes
  // end inside the 64-byte header.
  write_text(dir() / "meta.json", good);
  write_text(dir() / "embedding.u16", slurp(dir() / "embedding.u16").substr(0, 40));
  auto truncated = embedding::read_index(*ds_, "fastrp");
  ASSERT_FALSE(truncated);
  EXPECT_NE(truncated.error().message().find("truncated array file"), std::string::npos);
}

TEST_F(IndexFiles, RewritingSwapsTheFolderAndKeepsAMappedReaderValid) {
  ASSERT_TRUE(ds_);
  ASSERT_TRUE(embedding::write_index(*ds_, meta(2), std::vector<std::uint16_t>(6, 0x3c00)));
  auto first = embedding::read_index(*ds_, "fastrp");
  ASSERT_TRUE(first);
  // Changes both the width and the values (0x4000 is 2.0), so a reader that picked up the new file
  // would show either a different row length or different numbers.
  ASSERT_TRUE(embedding::write_index(*ds_, meta(4), std::vector<std::uint16_t>(12, 0x4000)));
  // The old mapping still reads its own rows; the folder holds only the second embedding.
  EXPECT_EQ(embedding::row(*first, 2), (std::vector<float>{1.0f, 1.0f}));
  auto second = embedding::read_index(*ds_, "fastrp");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->dim(), 4u);
  EXPECT_EQ(embedding::row(*second, 0), (std::vector<float>{2.0f, 2.0f, 2.0f, 2.0f}));
  std::vector<std::string> names;
  // Lists the parent folder to show that the swap leaves neither a temporary folder nor the
  // replaced one behind.
  for (const auto& e : fs::directory_iterator(dir().parent_path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"fastrp"});
}

TEST(IndexFilesEmpty, NoNodesIsAHeaderAlone) {
  TempDir tmp;
  auto ds = build_graph(tmp / "e.zorva", plain(0, false, {}));
  ASSERT_TRUE(ds);
  // A width of 8 with 0 nodes makes an array of no values. Writing and reading must both accept
  // it, with nothing after the header.
  const EmbeddingMeta m{"fastrp", ds->manifest.dataset_id, 8, 0, "FastRP", json::Value::object()};
  ASSERT_TRUE(embedding::write_index(*ds, m, {}));
  EXPECT_EQ(fs::file_size(embedding::index_dir(*ds, "fastrp") / "embedding.u16"), 64u);
  auto ix = embedding::read_index(*ds, "fastrp");
  ASSERT_TRUE(ix) << ix.error().text();
  EXPECT_EQ(ix->nodes(), 0u);
}

}  // namespace
}  // namespace zorva::analysis
