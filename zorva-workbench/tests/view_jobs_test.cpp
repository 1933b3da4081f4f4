// The analysis, style, filter, search and shortest-path jobs, and saving marks, on real
// bundles.
#include <gtest/gtest.h>

#include "job_fixture.h"
#include "zorva/analysis/result.h"
#include "zorva/core/progress.h"
#include "zorva/render/filter/filter.h"
#include "zorva/render/scene/scene.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/jobs/bodies.h"

namespace zorva::workbench::jobs {
namespace {

using namespace testing;
using progress::JobPhase;
using K = store::schema::PropType::Kind;

TEST(AnalysisJob, StoresTheResultOrReportsTheFailureAfterResultsChanged) {
  at::TempDir dir;
  auto ds = at::build_graph(dir / "g.zorva", at::plain(4, true, {{0, 1}, {1, 2}}));
  ASSERT_TRUE(ds);
  // Runs one analysis through the job runner and collects the messages it sent. The request is
  // copied into the job's closure, while the dataset handle is shared by all three runs.
  const auto analyse = [&](std::string name, bool cancel) {
    analysis::registry::RunRequest request;
    request.analysis = name;
    return run_job(name, [&, request](const JobHandle& h, const JobSender& s) {
      return run_analysis(AnalysisInput{request, ds}, h, s);
    }, cancel);
  };
  const auto stored = analyse("degree", false);
  ASSERT_TRUE(stored.find<msg::AnalysisStored>()) << stored.error();
  EXPECT_EQ(stored.find<msg::AnalysisStored>()->name, "degree");
  // A stored result is announced by AnalysisStored alone; ResultsChanged belongs to the runs that
  // end without one.
  EXPECT_EQ(stored.count<msg::ResultsChanged>(), 0u);

  const auto unknown = analyse("no-such-analysis", false);
  // The order matters: ResultsChanged first, then the error, then JobEnded. The error text starts
  // with the job's label, here the analysis name.
  ASSERT_EQ(unknown.messages.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<msg::ResultsChanged>(unknown.messages[0]));
  EXPECT_TRUE(unknown.error().starts_with("no-such-analysis: ")) << unknown.error();
  EXPECT_TRUE(std::holds_alternative<msg::JobEnded>(unknown.messages[2]));

  const auto cancelled = analyse("degree", true);
  EXPECT_EQ(cancelled.phase(), JobPhase::Cancelled);
  // One message fewer than a failure, since cancelling is not reported as an error. ResultsChanged
  // still comes first.
  ASSERT_EQ(cancelled.messages.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<msg::ResultsChanged>(cancelled.messages[0]));
}

// Three columns over 700 nodes give three kinds of outcome for the query "ab": `label` matches on
// the 350 odd nodes and is null on the others, `city` matches nowhere, and `note` matches on every
// node but 5, which is more than the limit of 500 hits.
class SearchJob : public ::testing::Test {
 protected:
  void SetUp() override {
    at::TestGraph g = at::plain(700, true, {{0, 1}});
    std::vector<std::optional<std::string>> label, city, note;
    for (std::uint32_t i = 0; i < 700; ++i) {
      label.push_back(i % 2 ? std::optional<std::string>("Ab" + std::to_string(i)) : std::nullopt);
      city.push_back(std::string("Oslo"));
      note.push_back(i == 5 ? std::optional<std::string>("ÄBC") : std::optional<std::string>("ab"));
    }
    g.node_props.push_back(text_prop("label", K::Categorical, label));
    g.node_props.push_back(text_prop("city", K::Utf8, city));
    g.node_props.push_back(text_prop("note", K::Utf8, note));
    ds_ = at::build_graph(dir_ / "g.zorva", g);
    ASSERT_TRUE(ds_);
  }
  // `own_sender` picks the way results come back: with a sender in the input each column's hits go
  // out as they are found, without one the job returns a single gathered message.
  JobRun search_for(std::string query, bool own_sender, bool cancel = false) {
    return run_job("search", [&, query, own_sender](const JobHandle& h, const JobSender& s) {
      // The numbers are positions in the order SetUp pushed the properties, and the list order is
      // the order in which columns are searched and reported.
      SearchInput input{ds_, std::string("label"), {{0, "label"}, {1, "city"}, {2, "note"}}, query};
      if (own_sender) input.sender = s;
      return search(input, h);
    }, cancel);
  }
  at::TempDir dir_;
  store::dataset::DatasetHandle ds_;
};

TEST_F(SearchJob, SendsEachColumnsHitsInOrderEvenWhenEmpty) {
  const auto run = search_for("ab", true);
  ASSERT_EQ(run.count<msg::SearchHits>(), 3u) << run.error();
  // The pointers refer into run.messages, so `run` has to outlive them.
  std::vector<const msg::SearchHits*> hits;
  for (const auto& m : run.messages)
    if (const auto* h = std::get_if<msg::SearchHits>(&m)) hits.push_back(h);
  EXPECT_EQ(hits[0]->matches, std::vector<std::string>{"label"});
  ASSERT_EQ(hits[0]->nodes.size(), 350u);  // the odd nodes, case ignored
  EXPECT_EQ(hits[0]->nodes[0], 1u);
  EXPECT_EQ(hits[1]->matches, std::vector<std::string>{"city"});
  EXPECT_TRUE(hits[1]->nodes.empty());
  ASSERT_EQ(hits[2]->nodes.size(), 500u);  // stopped at the limit, in node order
  // Nodes 0 to 4 fill places 0 to 4. Node 5 is skipped, so place 5 holds node 6 and the 500 hits
  // end at node 500.
  EXPECT_EQ(hits[2]->nodes[4], 4u);
  EXPECT_EQ(hits[2]->nodes[5], 6u);  // node 5 holds "ÄBC", which does not contain "ab"
  for (const auto* h : hits) EXPECT_EQ(h->query, "ab");
  // The stage keeps the name of the last column searched.
  EXPECT_EQ(run.handle.state->snapshot().stage, "search `note`");

  // Without a sender of its own the job gathers the columns that matched.
  const auto gathered = search_for("äb", false);
  // "äb" finds "ÄBC", so case is ignored beyond ASCII, yet accents still count: "ab" did not match
  // it above. Columns without a hit are left out of `matches`, unlike the empty message sent for
  // `city` when streaming.
  ASSERT_EQ(gathered.count<msg::SearchHits>(), 1u);
  const auto* all = gathered.find<msg::SearchHits>();
  EXPECT_EQ(all->nodes, std::vector<std::uint32_t>{5});
  EXPECT_EQ(all->matches, std::vector<std::string>{"note"});

  const auto cancelled = search_for("ab", true, true);
  EXPECT_EQ(cancelled.phase(), JobPhase::Cancelled);
  // Not even the first column's hits are sent once the job is cancelled.
  EXPECT_EQ(cancelled.count<msg::SearchHits>(), 0u);
}

// Edges 0-1 and 1-2 form one piece and 3-4 another, so 0 to 4 has no route. Nodes are given by
// index and edges by their position in the edge list.
TEST(ShortestPathJob, SelfPathsNoPathsAndPaths) {
  at::TempDir dir;
  auto ds = at::build_graph(dir / "g.zorva", at::plain(5, true, {{0, 1}, {1, 2}, {3, 4}}));
  ASSERT_TRUE(ds);
  // Calls the job body directly rather than through run_job, so the answer is the returned message
  // itself.
  const auto path = [&](std::uint32_t from, std::uint32_t to) {
    auto r = shortest_path(PathInput{ds, from, to}, JobHandle::make("shortest path"));
    EXPECT_TRUE(r);
    return std::get<msg::ShortestPath>(*r);
  };
  // A path from a node to itself is a found path of one node and no edges, distinct from no path.
  EXPECT_EQ(path(2, 2).nodes, std::vector<std::uint32_t>{2});
  EXPECT_TRUE(path(2, 2).edges.empty());
  EXPECT_EQ(path(0, 2).nodes, (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(path(0, 2).edges, (std::vector<std::uint32_t>{0, 1}));
  // No path leaves `nodes` without a value instead of holding an empty list, and `budget_visited`
  // stays unset as well.
  EXPECT_FALSE(path(0, 4).nodes);
  EXPECT_FALSE(path(0, 4).budget_visited);
}

TEST(StyleAndFilterJobs, CarryTheirGenerations) {
  at::TempDir dir;
  at::TestGraph g = at::plain(3, true, {{0, 1}, {1, 2}});
  g.node_props.push_back(text_prop("kind", K::Categorical, {"a", "b", "a"}));
  auto ds = at::build_graph(dir / "g.zorva", g);
  ASSERT_TRUE(ds);
  auto points = std::make_shared<const std::vector<geometry::Position>>(
      std::vector<geometry::Position>{{0, 0}, {1, 0}, {0, 1}});
  auto index = std::make_shared<const render::scene::SceneIndex>(render::scene::build_spatial_index(1, ds, points));
  render::style::Style style;
  style.color.source = render::style::Source::property("kind");
  const auto styled = resolve_style_columns(StyleInput{index, 9, style}, JobHandle::make("style"));
  ASSERT_TRUE(styled);
  // The generation from the input comes back on the result, which lets a receiver tell which
  // request it answers.
  EXPECT_EQ(std::get<msg::StyleReady>(*styled).scene->style_generation, 9u);
  style.color.source = render::style::Source::property("missing");
  // A colour source that names an unknown property fails the job; it does not fall back to a
  // default colour.
  EXPECT_FALSE(resolve_style_columns(StyleInput{index, 10, style}, JobHandle::make("style")));

  render::style::Predicate kind_a{render::style::FilterField{render::style::PropName{"kind"}}, render::style::Op::Eq, "a"};
  const auto filtered = evaluate_query(FilterInput{ds, {kind_a}, {}, std::nullopt, 4}, JobHandle::make("filter"));
  ASSERT_TRUE(filtered);
  const auto& sel = *std::get<msg::FilterReady>(*filtered).selection;
  EXPECT_EQ(sel.generation, 4u);
  // The selection is a bit mask with node i at bit i. The kinds are a, b, a, so nodes 0 and 2
  // match and the first word is binary 101.
  EXPECT_EQ((*sel.nodes)[0], 0b101u);
}

// The style and filter jobs admit what they will hold before a stored column is copied
// out: a budget a byte short fails the job with the refusal, one that fits runs it, and
// nothing stays reserved either way.
TEST(StyleAndFilterJobs, WhatTheyHoldIsAdmittedFirst) {
  using namespace analysis::result;
  // The refusal texts below contain this count as "2000 nodes", so changing it means changing them
  // too.
  constexpr std::uint32_t n = 2000;
  at::TempDir dir;
  auto ds = at::build_graph(dir / "g.zorva", at::plain(n, true, {{0, 1}, {1, 2}}));
  ASSERT_TRUE(ds);
  std::vector<double> rank(n);
  std::vector<std::uint32_t> part(n);
  std::vector<geometry::Position> xy(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    rank[i] = i;
    // Values 0 to 4, in keeping with the 5 given to Partition below.
    part[i] = i % 5;
    // Lays the nodes out on a grid 50 wide and 40 high, so no two share a position.
    xy[i] = {static_cast<float>(i % 50), static_cast<float>(i / 50)};
  }
  using Stored = std::tuple<std::string, std::string, ColumnKind, analysis::column::ColumnData>;
  // The binding is by value: each pass owns a copy of its tuple, which is why `values` can be
  // moved into the result.
  for (auto [name, column, kind, values] :
       {Stored{"rank", "value", Numeric{}, rank}, Stored{"part", "community", Partition{5, 0}, part}}) {
    AnalysisResult result = AnalysisResult::make(name, "test", "none");
    // Ties the result to this dataset before it is written.
    result.meta.dataset_id = ds->manifest.dataset_id;
    result.add_column(column, EntityKind::Node, kind, "", std::move(values));
    ASSERT_TRUE(write(*ds, result));
  }
  auto index = std::make_shared<const render::scene::SceneIndex>(
      render::scene::build_spatial_index(1, ds, std::make_shared<const std::vector<geometry::Position>>(xy)));
  render::style::Style style;
  // A result can be named alone, as here where it has one column, or with its column, as in
  // "rank/value".
  style.color.source = render::style::Source::analysis("part");
  style.size.source = render::style::Source::analysis("rank/value");
  const std::vector<render::style::Predicate> by_rank{
      {render::style::FilterField{render::style::AnalysisRef{"rank"}}, render::style::Op::Ge, "10"}};
  struct Case {
    std::string label;  // the job's
    // Computed by the renderer's own size functions rather than written as a number, so the test
    // follows changes in what the jobs hold. The refusals stop at "needs " for the same reason:
    // the figures after it are not pinned.
    std::uint64_t need;
    std::string refusal;
  };
  const Case cases[] = {
      {"style", render::scene::resolve_bytes(*index, style), "the colour and size of 2000 nodes needs "},
      {"filter", render::filter::window_bytes(*ds, by_rank, n, ds->edge_count()), "the filter of 2000 nodes needs "},
  };
  for (const Case& c : cases)
    for (const bool fits : {false, true}) {
      // The two budgets differ by a single byte, so the test hits the exact edge: `need` is
      // admitted and `need - 1` is refused.
      const auto budget = reserving_only(fits ? c.need : c.need - 1);
      const auto job = run_job(c.label, [&](const JobHandle& h, const JobSender&) {
        if (c.label == "style") return resolve_style_columns(StyleInput{index, 1, style, budget}, h);
        return evaluate_query(FilterInput{ds, by_rank, {}, std::nullopt, 1, budget}, h);
      });
      // Checked after the job has ended and before the outcomes split, so it covers the refused
      // run as well as the one that fits.
      EXPECT_EQ(budget->reserved(), 0u) << c.label;
      if (fits) {
        EXPECT_EQ(job.phase(), JobPhase::Done) << c.label << ": " << job.error();
        // The peak equals the computed need exactly, so the job reserves neither less nor more
        // than was announced.
        EXPECT_EQ(budget->peak(), c.need) << c.label;
        // Each job sends only its own kind of message, so the sum serves both cases without a
        // branch.
        EXPECT_EQ(job.count<msg::StyleReady>() + job.count<msg::FilterReady>(), 1u) << c.label;
        continue;
      }
      EXPECT_EQ(job.phase(), JobPhase::Failed) << c.label;
      EXPECT_TRUE(job.error().starts_with(c.label + ": admission refused: " + c.refusal)) << job.error();
      EXPECT_EQ(job.count<msg::StyleReady>() + job.count<msg::FilterReady>(), 0u) << c.label;
    }
}

TEST(SaveMarksJob, StoresEachNodesFirstMarkOrFailsAfterResultsChanged) {
  at::TempDir dir;
  auto ds = at::build_graph(dir / "g.zorva", at::plain(5, true, {{0, 1}}));
  ASSERT_TRUE(ds);
  const auto mark = [](std::string name, std::vector<std::string> ids) {
    render::style::Mark m;
    m.name = std::move(name);
    m.nodes = render::style::NodeList(std::move(ids));
    return m;
  };
  // Node 1 in the first and third marks, 2 only in the third, 3 in none; "x" does not
  // parse as an integer ID and 99 names no node; the empty mark keeps its name.
  const std::vector<render::style::Mark> marks{mark("first", {"1", "x", "99"}), mark("empty", {}),
                                               mark("first", {"2", "1", "0"})};
  const auto save = [&](std::string name) {
    return run_job("save marks", [&, name](const JobHandle& h, const JobSender& s) {
      return mark_members(SaveMarksInput{marks, ds, name}, h, s);
    });
  };
  const auto run = save("marks");
  ASSERT_TRUE(run.find<msg::AnalysisStored>()) << run.error();
  EXPECT_EQ(run.count<msg::ResultsChanged>(), 0u);
  auto column = analysis::result::open_column(*ds, "marks", "mark");
  ASSERT_TRUE(column) << column.error().text();
  // Each value is a position in `marks`, and the lowest position wins: node 1 is in marks 0 and 2
  // and gets 0. Nodes 0 and 2 are only in mark 2. Nodes 3 and 4 are in none and get 3, the number
  // of marks, which stands for null. The unusable IDs "x" and "99" are skipped without failing the
  // job.
  EXPECT_EQ(std::get<std::vector<std::uint32_t>>(column->data), (std::vector<std::uint32_t>{2, 0, 2, 3, 3}));
  // Names are kept by position, with the repeated "first" and the unused "empty" included. Merging
  // or dropping one would shift the values stored above.
  EXPECT_EQ(std::get<analysis::result::Categorical>(column->column.kind).names,
            (std::vector<std::string>{"first", "empty", "first"}));
  EXPECT_EQ(column->column.description, "the node's highest mark (null: in no mark)");
  EXPECT_EQ(column->meta.scope, "marks");
  EXPECT_EQ(column->meta.algorithm, "marks");
  EXPECT_EQ(column->meta.direction, "none");

  // A space is outside the permitted characters. A dot is permitted, yet not at the front of a
  // name, and both cases give the same message.
  for (const char* bad : {".hidden", "with space"}) {
    const auto refused = save(bad);
    EXPECT_EQ(refused.phase(), JobPhase::Failed);
    // Same shape as a failed analysis: ResultsChanged, the error, then the end of the job.
    ASSERT_EQ(refused.messages.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<msg::ResultsChanged>(refused.messages[0]));
    EXPECT_EQ(refused.error(), std::string("save marks: validation error: `") + bad +
                                   "`: result and column names use letters, digits, `_`, `-` and `.`");
  }
}

}  // namespace
}  // namespace zorva::workbench::jobs
