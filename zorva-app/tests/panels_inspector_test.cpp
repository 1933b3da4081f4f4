// The inspector's node and edge detail sections on a small bundle.
#include <gtest/gtest.h>
#include <imgui.h>

#include "inspect/sections.h"
#include "inspect/table.h"
#include "kit/text.h"
#include "panels_fixture.h"
#include "zorva/store/dataset.h"
#include "zorva/store/schema.h"
#include "zorva/core/budget.h"
#include "zorva/testkit/foreign_ipc.h"
#include "zorva/testkit/graph_fixture.h"
#include "zorva/testkit/heap_peak.h"
#include "zorva/testkit/long_texts.h"

namespace panels_inspector_test {

using namespace zorva;
using InspectorPanel = app::testing::PanelTest;

TEST(InspectorLabels, ResultColumnNames) {
  using L = std::vector<std::optional<std::string>>;
  EXPECT_EQ(app::ui::result_column_labels("pagerank", {"score"}, {true}), (L{"pagerank"}));
  EXPECT_EQ(app::ui::result_column_labels("hits", {"hub", "authority"}, {true, true}), (L{"hits/hub", "hits/authority"}));
  // An edge column first, one node column later: the node column keeps its own name.
  EXPECT_EQ(app::ui::result_column_labels("truss", {"edges", "nodes"}, {false, true}), (L{std::nullopt, "truss/nodes"}));
}

TEST_F(InspectorPanel, NodeRowsAndEndpoints) {
  open_graph(false);
  const auto& ds = state_->view->dataset;
  app::inspect::PropertyRows shown;
  ui_.frame([&] { app::ui::node_properties_section(ds, {}, 1, shown); });
  // The graph is undirected: one degree, not the stored order's out and in.
  EXPECT_TRUE(ui_.has("Degree"));
  EXPECT_FALSE(ui_.has("Out-degree"));
  EXPECT_FALSE(ui_.has("In-degree"));
  EXPECT_TRUE(ui_.has("label"));
  ui_.frame([&] { app::ui::edge_properties_section(ds, 0, shown); });

  std::optional<std::uint32_t> inspect;
  const auto body = [&] {
    app::ui::edge_endpoints_section(4, 4, true, [](std::uint32_t n) { return "node " + std::to_string(n); }, inspect);
  };
  ui_.frame(body);
  ui_.click(ui_.centre_of("Target"), body);
  EXPECT_EQ(inspect, 4u);
}

// Whole-number properties are values, not counts: the inspector and the node table show
// them as they are stored, in plain decimal.
TEST_F(InspectorPanel, WholeNumbersShowAsStored) {
  namespace sc = store::schema;
  using store::props::PropValue;
  auto g = testkit::plain(2, true, {{0, 1}});
  g.node_props.push_back({"created", sc::PropType::of(sc::PropType::Kind::I64), {PropValue::i64(2015), PropValue::i64(-40000)}});
  g.node_props.push_back({"followers", sc::PropType::of(sc::PropType::Kind::U64), {PropValue::u64(856275), PropValue::u64(7)}});
  const auto bundle = dir_.path() / "numbers.zorva";
  ASSERT_TRUE(testkit::build_graph(bundle, g));
  open(bundle);
  const auto& ds = state_->view->dataset;
  app::inspect::PropertyRows rows;
  const std::string shown = ui_.shown_text([&] { app::ui::node_properties_section(ds, {}, 0, rows); });
  EXPECT_NE(shown.find("created 2015"), std::string::npos) << shown;
  EXPECT_NE(shown.find("followers 856275"), std::string::npos) << shown;
  const std::string second = ui_.shown_text([&] { app::ui::node_properties_section(ds, {}, 1, rows); });
  EXPECT_NE(second.find("created -40000"), std::string::npos) << second;
  app::inspect::RowCache cache;
  const auto& row = cache.row(state_->view->dataset, 0, 5);
  ASSERT_TRUE(row.cells);
  EXPECT_EQ(*row.cells, (std::vector<std::optional<std::string>>{"2015", "856275"}));
}

// Texts of 1 MiB are read no longer than the inspector and the node table show them: what
// either holds is bounded by the rows it shows, and what it shows is what the whole text
// shows.
TEST(InspectorLongTexts, AreReadNoLongerThanShown) {
  namespace in = app::inspect;
  const std::vector<std::string> texts = testkit::long_texts(app::text::kShownBytes);
  const std::vector<std::optional<std::string>> notes(texts.begin(), texts.end());
  const auto n = static_cast<std::uint32_t>(notes.size());
  testkit::TempDir dir;
  auto g = testkit::plain(n, true, {{0, 1}});
  g.node_props.push_back(testkit::text_prop("note", store::schema::PropType::Kind::Utf8, notes));
  const auto ds = testkit::build_graph(dir / "long.zorva", g);
  ASSERT_TRUE(ds);
  const auto held_by = [](const auto& read) {
    const testkit::HeapPeak peak;
    read();
    return peak.bytes();
  };
  // The texts kept, a row's list and the shard's records.
  const std::uint64_t floor = std::uint64_t{256} << 10;
  in::RowCache cache;
  for (std::uint32_t v = 0; v < n; ++v) {
    const std::string what = "node " + std::to_string(v);
    in::PropertyRows shown;
    const std::uint64_t inspected = held_by([&] { app::ui::read_properties(shown, ds, false, v); });
    ASSERT_EQ(shown.rows.size(), 1u) << what;
    testkit::expect_cut(texts[v], shown.rows[0].stored, app::text::kShownBytes, what);
    std::string room, whole_room;
    EXPECT_EQ(app::text::shown(shown.rows[0].value, room), app::text::shown(texts[v], whole_room)) << what;
    const in::TableRow* row = nullptr;
    const std::uint64_t tabled = held_by([&] { row = &cache.row(ds, v, 1); });
    ASSERT_TRUE(row->cells && row->cells->size() == 1u) << what;
    testkit::expect_cut(texts[v], row->cells->front(), in::kCellBytes, what);
    EXPECT_EQ(in::cell_text(*row->cells->front()), in::cell_text(texts[v])) << what;
    if (!testkit::HeapPeak::available()) continue;
    EXPECT_LE(inspected, 3 * (app::text::kShownBytes + 64) + floor) << what;
    EXPECT_LE(tabled, 3 * (in::kCellBytes + 64) + floor) << what;
  }
}

// The inspector and the node table read a row from shards another writer may have given
// another form (compressed, in several batches, off their alignment, view strings): what
// the read copies is admitted in the window's budget while it lives, and a budget too small
// for it leaves the row unread, never read unaccounted.
TEST(InspectorForeignShards, RowsAreReadWithTheirCopiesAdmitted) {
  if (!testkit::HeapPeak::available()) GTEST_SKIP() << "needs the address sanitizer's allocation hooks";
  namespace in = app::inspect;
  using K = store::schema::PropType::Kind;
  constexpr std::uint32_t n = 20000;
  std::vector<std::optional<std::string>> names, kinds;
  for (std::uint32_t i = 0; i < n; ++i) {
    names.push_back("a node named at some length, number " + std::to_string(i));
    kinds.push_back("kind " + std::to_string(i % 9));
  }
  auto g = testkit::plain(n, true, {{0, 1}});
  g.node_props.push_back(testkit::text_prop("name", K::Utf8, names));
  g.node_props.push_back(testkit::text_prop("kind", K::Categorical, kinds));
  testkit::TempDir dir;
  const auto plain = dir / "plain.zorva";
  ASSERT_TRUE(testkit::build_graph(plain, g));
  const std::uint32_t nodes[] = {0, 4321, n / 2, n - 1};
  // The rows' texts as the inspector and the table keep them, and the most the heap held;
  // the dataset, and what its table's cache kept, goes with the read.
  const auto read = [&](const std::filesystem::path& bundle, const budget::SharedBudget& memory,
                        std::uint64_t* held) -> std::string {
    auto ds = store::dataset::open(bundle);
    EXPECT_TRUE(ds) << ds.error().text();
    const auto handle = std::make_shared<const store::dataset::Dataset>(std::move(*ds));
    std::string out;
    const testkit::HeapPeak heap;
    for (const std::uint32_t v : nodes) {
      in::PropertyRows shown;
      app::ui::read_properties(shown, handle, false, v, memory);
      out += shown.error.value_or("") + "\n";
      for (const auto& r : shown.rows) out += r.name + "=" + r.value + "\n";
      in::RowCache cache;
      const in::TableRow& row = cache.row(handle, v, 2, [&] { return budget::MemoryBudget::given_or_available(memory); });
      if (!row.cells) out += "row unread: " + row.error + "\n";
      for (const auto& c : row.cells.value_or(std::vector<std::optional<std::string>>{})) out += c.value_or("∅") + "\n";
    }
    if (held != nullptr) *held = heap.bytes();
    return out;
  };
  std::uint64_t plain_held = 0;
  const std::string want = read(plain, {}, &plain_held);
  ASSERT_EQ(want.find("unread"), std::string::npos) << want;
  // The readers' metadata and each batch's arrays, which are not admitted.
  constexpr std::uint64_t slack = std::uint64_t{64} << 10;
  for (const testkit::IpcForm& form : testkit::foreign_ipc_forms()) {
    SCOPED_TRACE(form.name);
    const auto bundle = testkit::foreign_copy(plain, form);
    const auto roomy = budget::MemoryBudget::make(std::uint64_t{1} << 32, [] { return std::uint64_t{0}; });
    std::uint64_t held = 0;
    EXPECT_EQ(read(bundle, roomy, &held), want);
    EXPECT_LE(held, roomy->peak() + plain_held + slack)
        << "admitted " << roomy->peak() << ", the plain rows held " << plain_held;
    EXPECT_EQ(roomy->reserved(), 0u) << "reserved after the dataset is closed";
    if (roomy->peak() == 0) continue;
    const auto tight = budget::MemoryBudget::make(roomy->peak() / 2, [] { return std::uint64_t{0}; });
    const std::string refused = read(bundle, tight, nullptr);
    EXPECT_NE(refused.find("the inspector's row needs"), std::string::npos) << refused;
    EXPECT_NE(refused.find("row unread: admission refused: the table's row needs"), std::string::npos) << refused;
    EXPECT_EQ(tight->reserved(), 0u);
  }
}

// A node of thousands of properties is read once when it is selected, and a frame lays out
// the rows in view only, wherever the pane is scrolled.
TEST_F(InspectorPanel, WideNodeCostsAFrameTheRowsInView) {
  namespace sc = store::schema;
  using store::props::PropValue;
  constexpr int kProps = 3000;
  auto g = testkit::plain(2, true, {{0, 1}});
  for (int i = 0; i < kProps; ++i)
    g.node_props.push_back({"p" + std::to_string(i), sc::PropType::of(sc::PropType::Kind::I64),
                            {PropValue::i64(i), PropValue::i64(-i)}});
  const auto bundle = dir_.path() / "wide.zorva";
  ASSERT_TRUE(testkit::build_graph(bundle, g));
  open(bundle);
  const auto& ds = state_->view->dataset;
  app::inspect::PropertyRows rows;
  std::uint32_t node = 0;
  std::optional<float> scroll;
  const auto body = [&] {
    if (scroll) ImGui::SetScrollY(*scroll);
    app::ui::node_properties_section(ds, {}, node, rows);
  };
  ui_.frame(body);
  ui_.frame(body);
  EXPECT_EQ(rows.reads, 1u);
  ASSERT_EQ(rows.rows.size(), static_cast<std::size_t>(kProps));
  EXPECT_TRUE(ui_.has("p0"));
  EXPECT_TRUE(ui_.has("p40"));
  EXPECT_FALSE(ui_.has("p100"));
  EXPECT_FALSE(ui_.has("p2999"));

  // Scrolled down, the rows there are laid out and the first ones no longer; nothing is read.
  scroll = 24.0f * 2000.0f;
  ui_.frame(body);
  ui_.frame(body);
  EXPECT_EQ(rows.reads, 1u);
  EXPECT_TRUE(ui_.has("p2010"));
  EXPECT_FALSE(ui_.has("p5"));
  EXPECT_FALSE(ui_.has("p2999"));
  const std::string text = ui_.shown_text(body);
  EXPECT_NE(text.find("p2010 2010"), std::string::npos) << text.substr(0, 200);

  // Another node is read once, and shows its own values.
  node = 1;
  scroll = 0.0f;
  ui_.frame(body);
  EXPECT_EQ(rows.reads, 2u);
  const std::string other = ui_.shown_text(body);
  EXPECT_NE(other.find("p3 -3"), std::string::npos) << other.substr(0, 200);
  EXPECT_EQ(rows.reads, 2u);
}

TEST(InspectorNeighbours, CaptionAndPager) {
  using app::ui::NeighbourPage;
  struct Case {
    std::uint64_t start, items, total;
    const char* text;
  };
  const Case cases[] = {{0, 25, 40, "1–25 of 40"}, {25, 1, 26, "26–26 of 26"}, {0, 0, 0, "0–0 of 0"},
                        {0, 25, 1234, "1–25 of 1\u2009234"}};
  for (const Case& c : cases) {
    NeighbourPage p;
    p.items.resize(c.items);
    p.start = c.start;
    p.total = c.total;
    EXPECT_EQ(app::ui::neighbours_caption(p), c.text);
  }

  app::testing::Headless ui{{320.0f, 1000.0f}};  // room for a whole page
  auto direction = analysis::view::NeighbourDirection::Out;
  std::uint64_t start = 0;
  NeighbourPage page;
  page.total = 26;
  for (std::uint32_t i = 0; i < 25; ++i) page.items.push_back({i + 1, i, true});
  std::optional<std::uint32_t> inspect;
  const auto body = [&] {
    page.start = start;
    app::ui::neighbours_section(true, direction, start, page, [](std::uint32_t n) { return "n" + std::to_string(n); },
                                [](std::uint32_t e) { return std::to_string(e); }, inspect);
  };
  ui.frame(body);
  ui.click(ui.centre_of("Next"), body);
  EXPECT_EQ(start, 25u);
  ui.click(ui.centre_of("Next"), body);  // 25 + 25 is not below 26: disabled
  EXPECT_EQ(start, 25u);
  ui.click(ui.centre_of("Incoming"), body);
  EXPECT_EQ(direction, analysis::view::NeighbourDirection::In);
  EXPECT_EQ(start, 0u);  // a new direction starts at the first page
  ui.click(ui.centre_of("Previous"), body);  // disabled on the first page
  EXPECT_EQ(start, 0u);
  ui.click(ui.centre_of("n3"), body);
  EXPECT_EQ(inspect, 3u);
}

TEST(InspectorGroups, RowsAndZooms) {
  app::testing::Headless ui;
  app::ui::GroupFacts facts;
  facts.members = 1500;
  facts.depth = 3;
  ui.frame([&] { app::ui::group_section(facts); });
  EXPECT_FALSE(ui.has("Shown by filter"));
  EXPECT_FALSE(ui.has("Internal edges"));  // no cached counts yet
  facts.shown_by_filter = 0;
  facts.edges = app::ui::GroupFacts::Edges{};
  facts.dominant_share = 0.5;
  ui.frame([&] { app::ui::group_section(facts); });
  EXPECT_TRUE(ui.has("Shown by filter"));
  EXPECT_TRUE(ui.has("From other groups"));
  EXPECT_TRUE(ui.has("Dominant category share"));

  const std::vector<std::uint32_t> members{9, 4, 7};
  std::optional<std::uint32_t> inspect;
  bool zoom = false;
  const auto body = [&] {
    app::ui::group_members_section(members, [](std::uint32_t n) { return "m" + std::to_string(n); }, inspect, zoom);
  };
  ui.frame(body);
  ui.click(ui.centre_of("m4"), body);
  EXPECT_EQ(inspect, 4u);
  ui.click(ui.centre_of("Zoom into group"), body);
  EXPECT_TRUE(zoom);

  EXPECT_DOUBLE_EQ(app::ui::group_zoom(800, 600, 10), 54.0);
  EXPECT_DOUBLE_EQ(app::ui::member_zoom(1.0, 900, 1000), 30.0);     // 30 layout units at least
  EXPECT_DOUBLE_EQ(app::ui::member_zoom(1.0, 900, 100000), 4.5);    // 0.2 % of a large layout
  EXPECT_DOUBLE_EQ(app::ui::member_zoom(50.0, 900, 1000), 50.0);    // never zooms out
}

// An undirected graph's node has one neighbourhood and one degree-of-interest focus, and its
// paths and foci are named without a direction; a directed one keeps its out and in choices.
TEST_F(InspectorPanel, ExploreNamesNoDirectionOnAnUndirectedGraph) {
  struct Case {
    bool directed;
    std::vector<std::string_view> shown, absent;
    const char* click;
    script::Direction direction;
    std::uint32_t hops;
    const char* focus;
    const char* path;
  };
  const Case cases[] = {
      {true, {"Out 1-hop", "In 1-hop", "Both 2-hop", "Both"}, {"1-hop", "Within 2 hops"}, "In 1-hop",
       script::Direction::In, 1, "1-hop In neighborhood of 0", "Directed path to 2 with 2 hops (highlighted)."},
      {false, {"1-hop", "2-hop", "Within 2 hops"}, {"Out 1-hop", "In 1-hop", "Both 2-hop", "Both"}, "1-hop",
       script::Direction::Both, 1, "1-hop neighborhood of 0", "Path to 2 with 1 hops (highlighted)."},
  };
  for (const Case& c : cases) {
    open_graph(false, c.directed);
    std::string target;
    std::optional<app::ui::ExploreRequest> request;
    const auto body = [&] { app::ui::explore_section(c.directed, target, app::ui::path_answer(*state_, 0), request); };
    ui_.frame(body);
    for (const auto t : c.shown) EXPECT_TRUE(ui_.has(t)) << t << ", directed " << c.directed;
    for (const auto t : c.absent) EXPECT_FALSE(ui_.has(t)) << t << ", directed " << c.directed;
    ui_.click(ui_.centre_of(c.click), body);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->direction, c.direction);
    EXPECT_EQ(request->hops, c.hops);
    app::ui::run_explore(*state_, 0, *request);
    settle();
    ASSERT_TRUE(state_->view->focus);
    EXPECT_EQ(state_->view->focus->description, c.focus);
    target = "2";
    ui_.click(ui_.centre_of("Find"), body);
    app::ui::run_explore(*state_, 0, *request);
    settle();
    EXPECT_EQ(app::ui::path_answer(*state_, 0).value_or(""), c.path);
  }
}

TEST_F(InspectorPanel, ExploreAsksAndTheWindowActs) {
  open_graph(true, true);
  std::string target;
  std::optional<app::ui::ExploreRequest> request;
  const auto body = [&] { app::ui::explore_section(true, target, app::ui::path_answer(*state_, 0), request); };
  ui_.frame(body);
  EXPECT_TRUE(ui_.has("What feeds it"));  // directed: both flows
  ui_.click(ui_.centre_of("Both 2-hop"), body);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->kind, app::ui::ExploreRequest::Kind::Hops);
  EXPECT_EQ(request->direction, script::Direction::Both);
  EXPECT_EQ(request->hops, 2u);
  app::ui::run_explore(*state_, 0, *request);
  settle();
  EXPECT_TRUE(state_->view->focus);

  target = "2";
  ui_.click(ui_.centre_of("Find"), body);
  ASSERT_EQ(request->kind, app::ui::ExploreRequest::Kind::Path);
  app::ui::run_explore(*state_, 0, *request);
  settle();
  const auto answer = app::ui::path_answer(*state_, 0);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "Directed path to 2 with 2 hops (highlighted).");

  // A flow runs as `analyze ppr` and colours the view by its result once it is stored.
  ui_.click(ui_.centre_of("What feeds it"), body);
  ASSERT_EQ(request->kind, app::ui::ExploreRequest::Kind::Flow);
  app::ui::run_explore(*state_, 0, *request);
  ASSERT_FALSE(state_->session.steps.empty());
  EXPECT_EQ(script::format_command(state_->session.steps.back().command),
            "analyze ppr seeds=0 direction=reverse name=ppr_reverse");
  settle();
  EXPECT_EQ(state_->view->style.color.source.to_text(), "analysis:ppr_reverse")
      << (state_->notices.empty() ? "" : state_->notices.back().text);
  EXPECT_FALSE(state_->pending_color_source);

  ui_.frame([&] { app::ui::explore_section(false, target, std::nullopt, request); });
  EXPECT_FALSE(ui_.has("What feeds it"));  // undirected: forward only
}

TEST_F(InspectorPanel, PathAnswersBelongToTheirSourceNode) {
  open_graph(true, true);
  namespace ws = workbench::state;
  struct Case {
    workbench::window::PathResult path;
    std::optional<std::string> caption;
  };
  const Case cases[] = {
      {{0, 2, std::vector<std::uint32_t>{0, 1, 2}, {0, 1}},
       std::string("Directed path to 2 with 2 hops (highlighted).")},
      {{0, 4, std::nullopt, {}}, std::string("No directed path to 4.")},
      // A search that ran out of its budget says so instead of denying a path.
      {{0, 4, std::nullopt, {}, 5'000'000}, std::string("Not found within budget (5\u2009000\u2009000 visited); a path may exist.")},
      {{3, 4, std::nullopt, {}}, std::nullopt},  // another node's search
  };
  for (const Case& c : cases) {
    state_->view->last_path = c.path;
    EXPECT_EQ(app::ui::path_answer(*state_, 0), c.caption) << c.path.from << "→" << c.path.to;
  }
}

}  // namespace panels_inspector_test
