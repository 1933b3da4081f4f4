#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "render_fixture.h"
#include "zorva/core/budget.h"
#include "zorva/render/filter/filter.h"
#include "zorva/render/scene/scene.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/foreign_ipc.h"
#include "zorva/testkit/heap_peak.h"

namespace zorva::render {
namespace {

namespace fs = std::filesystem;
using testing::Kind;
using testing::PropValue;
using testing::TempDir;

// What a colour, size or filter reads of a property another writer gave another form
// (compressed, in several batches, off its alignment, view strings) is copied out of the
// file: those copies are admitted in the caller's budget while they live, so the heap holds
// no more than what is admitted beside what the same read of our own form holds.
TEST(SceneMemory, ForeignPropertyColumnsAreAdmittedWhileRead) {
  if (!testkit::HeapPeak::available()) GTEST_SKIP() << "needs the address sanitizer's allocation hooks";
  constexpr std::uint32_t n = 20000;
  testkit::TestGraph g = testkit::plain(n, true, {{0, 1}, {1, 2}});
  auto texts = std::make_shared<std::vector<std::string>>();
  for (std::uint32_t k = 0; k < 40; ++k) texts->push_back("kind " + std::to_string(k));
  std::vector<std::string> texts_of_names;  // the cells borrow them
  for (std::uint32_t i = 0; i < n; ++i) texts_of_names.push_back("a node named at some length, number " + std::to_string(i));
  std::vector<PropValue> scores, kinds, names;
  for (std::uint32_t i = 0; i < n; ++i) {
    scores.push_back(i % 97 == 0 ? PropValue::null() : PropValue::f64(i * 0.25));
    kinds.push_back(PropValue::str((*texts)[i % texts->size()]));
    names.push_back(PropValue::str(texts_of_names[i]));
  }
  g.node_props.push_back(testing::prop("score", Kind::F64, std::move(scores)));
  g.node_props.push_back(testing::prop("kind", Kind::Categorical, std::move(kinds), texts));
  g.node_props.push_back(testing::prop("name", Kind::Utf8, std::move(names)));
  TempDir dir;
  const fs::path plain = dir / "plain.zorva";
  ASSERT_TRUE(testkit::build_graph(plain, g));
  auto pos = std::make_shared<std::vector<geometry::Position>>();
  for (std::uint32_t i = 0; i < n; ++i) pos->push_back({static_cast<float>(i % 150), static_cast<float>(i / 150)});

  // Each row's result as bytes, so that a foreign form's is compared with the plain one's.
  using Run = std::function<DatasetResult<std::vector<std::uint8_t>>(const store::dataset::DatasetHandle&,
                                                                     const store::arrow::ipc::CopyBudget&)>;
  const auto bytes_of = [](const auto& values) {
    std::vector<std::uint8_t> out(values.size() * sizeof(values[0]));
    if (!out.empty()) std::memcpy(out.data(), values.data(), out.size());
    return out;
  };
  // A colour column alone: the copy and the values it becomes are what it holds at its most.
  const auto column = [&](std::string name) -> Run {
    return [name](const store::dataset::DatasetHandle& ds,
                  const store::arrow::ipc::CopyBudget& memory) -> DatasetResult<std::vector<std::uint8_t>> {
      auto resolved = columns::resolve(*ds, style::Source::property(name), memory);
      if (!resolved) return fail(std::move(resolved.error()));
      const auto* numbers = std::get_if<columns::Numbers>(&(**resolved).values);
      if (!numbers) return fail(DatasetError::validation("`" + name + "` is not numbers"));
      std::vector<std::uint8_t> out(numbers->values.size() * sizeof(double));
      std::memcpy(out.data(), numbers->values.data(), out.size());
      return out;
    };
  };
  const auto styled = [&](style::Style s) -> Run {
    return [&, s](const store::dataset::DatasetHandle& ds,
                  const store::arrow::ipc::CopyBudget& memory) -> DatasetResult<std::vector<std::uint8_t>> {
      const scene::SceneIndex index = scene::build_spatial_index(5, ds, pos);
      auto made = scene::resolve_style_columns(index, 1, s, memory);
      if (!made) return fail(std::move(made.error()));
      auto out = bytes_of(*made->color_values);
      const auto sizes = bytes_of(*made->size_values);
      out.insert(out.end(), sizes.begin(), sizes.end());
      return out;
    };
  };
  const auto filtered = [&](std::vector<filter::Predicate> predicates) -> Run {
    return [&, predicates](const store::dataset::DatasetHandle& ds,
                           const store::arrow::ipc::CopyBudget& memory) -> DatasetResult<std::vector<std::uint8_t>> {
      auto sel = filter::apply_window(*ds, predicates, filter::EdgeView{}, nullptr, 1, memory);
      if (!sel) return fail(std::move(sel.error()));
      if (sel->selected == 0 || sel->selected == n) return fail(DatasetError::validation("the filter kept all or none"));
      return bytes_of(*sel->nodes);
    };
  };
  style::Style numbers, categories;
  numbers.color.source = style::Source::property("score");
  categories.color.source = style::Source::property("kind");
  categories.size.source = style::Source::property("score");
  const filter::Predicate by_score{style::PropName{"score"}, filter::Op::Ge, "100"};
  const filter::Predicate by_name{style::PropName{"name"}, filter::Op::Contains, "7"};
  const filter::Predicate by_kind{style::PropName{"kind"}, filter::Op::Ne, "kind 3"};
  struct Case {
    std::string name;
    Run run;
  };
  // The first row's copy, measured against the plain read, is what every row must admit at least.
  const std::vector<Case> cases{{"a number's column", column("score")},
                                {"colour by a number", styled(numbers)},
                                {"colour by a category, size by a number", styled(categories)},
                                {"filter on a number", filtered({by_score})},
                                {"filter on text and a category", filtered({by_name, by_kind})}};

  const auto open = testkit::open_graph;
  struct Plain {
    std::vector<std::uint8_t> result;
    std::uint64_t held = 0;
  };
  std::vector<Plain> plains;
  for (const Case& c : cases) {
    const auto ds = open(plain);
    ASSERT_TRUE(ds);
    Plain p;
    const testkit::HeapPeak heap;
    auto got = c.run(ds, {});
    p.held = heap.bytes();
    ASSERT_TRUE(got) << c.name << ": " << got.error().text();
    p.result = std::move(*got);
    plains.push_back(std::move(p));
  }
  for (const testkit::IpcForm& form : testkit::foreign_ipc_forms()) {
    SCOPED_TRACE(form.name);
    const fs::path bundle = testkit::foreign_copy(plain, form);
    std::uint64_t copied = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      const auto roomy = budget::MemoryBudget::make(std::uint64_t{1} << 32, [] { return std::uint64_t{0}; });
      std::uint64_t held = 0;
      {
        const auto ds = open(bundle);
        ASSERT_TRUE(ds);
        const testkit::HeapPeak heap;
        auto got = c.run(ds, {roomy, "the test's view"});
        held = heap.bytes();
        ASSERT_TRUE(got) << c.name << ": " << got.error().text();
        EXPECT_EQ(*got, plains[i].result) << c.name << ": differs from the plain bundle's";
        EXPECT_EQ(roomy->reserved(), 0u) << c.name << ": left reserved with the dataset open";
      }
      // Beside the copies: the file's metadata and each batch's arrays, a few KiB whatever
      // the row count.
      constexpr std::uint64_t kMetadata = 16 << 10;
      EXPECT_LE(held, roomy->peak() + plains[i].held + kMetadata) << c.name << ": admitted " << roomy->peak();
      // A scene's peak comes after the copy is gone: that the copy was admitted shows here.
      if (i == 0) copied = held > plains[0].held + kMetadata ? held - plains[0].held - kMetadata : 0;
      EXPECT_GE(roomy->peak(), copied) << c.name << ": the score column's copy was not admitted";
      EXPECT_EQ(roomy->reserved(), 0u) << c.name;
    }
  }
}

}  // namespace
}  // namespace zorva::render
