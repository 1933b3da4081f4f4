/*
 * Pins the catalog of analyses and then follows a request through the checks that stand before a
 * run. The early tests compare names, titles, features and message texts with literals, so a
 * change in the catalog must be repeated here. The later ones send requests through prepare_run
 * with budgets of chosen sizes: too small a budget must refuse with an Admission error, and a
 * budget must show nothing reserved afterwards. The last test compares what working_bytes asks for
 * with the heap a run is seen to hold, for one grouping stored in six forms.
 */
#include "zorva/analysis/registry.h"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "zorva/testkit/graph_fixture.h"
#include "zorva/testkit/heap_peak.h"
#include "zorva/analysis/run.h"
#include "zorva/analysis/progress.h"
#include "zorva/analysis/view.h"
#include "zorva/core/budget.h"

namespace zorva::analysis::registry {
namespace {

using testkit::TempDir;

// Whole vectors are compared, so adding, removing or moving an entry fails here until the lists
// are updated. The standard and experimental lists are filtered from the same walk and follow
// catalog order too.
TEST(Registry, ListsTheCatalogInOrder) {
  std::vector<std::string> names, standard, experimental;
  for (const AnalysisInterface* a : all()) {
    names.emplace_back(a->name);
    if (a->standard) standard.emplace_back(a->name);
    if (a->experimental) experimental.emplace_back(a->name);
    // `cands` is the one entry with a prerequisite; the check after the lists shows that it is
    // `fastrp`.
    EXPECT_EQ(a->prerequisites.size(), a->name == "cands" ? 1u : 0u) << a->name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{
                       "degree",  "dist",        "decompose",   "wcc",       "scc",          "bowtie",
                       "condensation", "reciprocity", "cores",   "klcore",    "pagerank",     "ppr",
                       "hits",    "katz",        "eigenvector", "hyperball", "closeness",    "betweenness",
                       "clustering", "truss",     "densest",     "triads",    "fastrp",       "cands",
                       "oddball", "temporal",    "maglap",      "leiden",    "leiden_ladder", "leiden_stability",
                       "infomap", "roles",       "mixing",      "louvain",   "null"}));
  EXPECT_EQ(standard, (std::vector<std::string>{"degree", "dist", "decompose", "wcc", "scc", "bowtie", "reciprocity",
                                                "cores", "pagerank", "leiden"}));
  EXPECT_EQ(experimental, (std::vector<std::string>{"maglap"}));
  EXPECT_EQ(find_analysis("cands")->prerequisites.front(), "fastrp");
}

TEST(Registry, TitlesDescriptionsAndFeatures) {
  struct Case {
    std::string_view name, title, description;
    std::vector<GraphFeature> features;
  };
  const Case cases[] = {
      {"degree", "Degree", "Out- and in-degree (edge counts, loops once each way) and, with a weight role, strength", {}},
      {"bowtie", "Bow-tie",
       "Giant strongly connected component, what feeds it (IN), what it feeds (OUT), tendrils, tubes and the rest, with "
       "hop distance to the giant component",
       {GraphFeature::Directed}},
      {"reciprocity", "Reciprocity",
       "Share of links returned, globally as Garlaschelli–Loffredo ρ (corrected for density) and per node",
       {GraphFeature::Directed}},
      {"temporal", "Temporal analytics",
       "Time slices (`slice=7d`): per-slice metrics and Leiden communities, community births, deaths, merges and "
       "splits with bootstrap significance, rising nodes, change points, MIDAS-R edge anomaly scores and a check of how "
       "much time order constrains paths",
       {GraphFeature::TimeRole}},
      {"maglap", "Magnetic Laplacian (experimental)",
       "Lowest eigenvectors of the magnetic Laplacian (charge q): a direction-aware spectral embedding. Experimental "
       "prototype, up to 100 000 nodes; scope it to a core",
       {GraphFeature::Directed}},
      {"null", "Null-model z-scores",
       "Reciprocity, degree assortativity, rich-club density, modularity of a partition and (optionally) transitivity "
       "against degree-preserving randomised replicas",
       {}},
  };
  for (const Case& c : cases) {
    const AnalysisInterface* a = find_analysis(c.name);
    ASSERT_NE(a, nullptr) << c.name;
    EXPECT_EQ(a->title, c.title);
    EXPECT_EQ(a->description, c.description);
    // Copied into a vector so that both sides compare element by element, order included.
    EXPECT_EQ(std::vector<GraphFeature>(a->required_features.begin(), a->required_features.end()), c.features);
  }
}

TEST(Registry, FindsExactIdentifiersOnly) {
  // Pointers are compared, so the lookup must hand out the catalog's own entry and not a copy of
  // it.
  EXPECT_EQ(find_analysis("degree"), all()[0]);
  // Each miss is one small step from a real name: a capital, a leading or trailing space, a hyphen
  // for the underscore. The lookup neither trims nor folds case, and a miss gives a null pointer.
  for (std::string_view miss : {"Degree", " degree", "leiden-ladder", "", "degree "})
    EXPECT_EQ(find_analysis(miss), nullptr) << miss;
}

// Feature lists for the hand-made entries below. They reach two message forms the catalog cases
// here do not: two needs joined by "and", and a weight role.
constexpr GraphFeature kTwo[] = {GraphFeature::Directed, GraphFeature::TimeRole};
constexpr GraphFeature kWeight[] = {GraphFeature::WeightRole};

// A run with defaults alone (the Statistics tab's) cannot give what these parameters need.
TEST(Registry, ParametersThatNeedAValue) {
  // `b` has a default and is not marked as needed, so it must be absent from the message, while
  // `a` and `c` appear both in the list and in the sample command.
  AnalysisInterface two{"two", "Two", "", [] {
    return std::vector<ParamSpec>{ParamSpec::make("a", ParamKind::Text, json::Value(""), "first").needed(),
                                  ParamSpec::make("b", ParamKind::Integer, json::Value(1), "kept"),
                                  ParamSpec::make("c", ParamKind::NodeIds, json::Value(), "third").needed()};
  }};
  // No text means that a run with defaults alone is possible. `pagerank` and `leiden` stand for
  // that side.
  const struct {
    const AnalysisInterface* analysis;
    std::optional<std::string> text;
  } cases[] = {
      {find_analysis("cands"),
       "needs a value for `property` (categorical node property to predict): run it from a script, e.g. "
       "`analyze cands property=\u2026`"},
      {find_analysis("ppr"),
       "needs a value for `seeds` (original node IDs, comma separated): run it from a script, e.g. "
       "`analyze ppr seeds=\u2026`"},
      {find_analysis("pagerank"), std::nullopt},
      {find_analysis("leiden"), std::nullopt},
      {&two, "needs a value for `a` (first) and `c` (third): run it from a script, e.g. `analyze two a=\u2026 c=\u2026`"},
  };
  for (const auto& c : cases) {
    ASSERT_NE(c.analysis, nullptr);
    EXPECT_EQ(missing_values(*c.analysis), c.text) << c.analysis->name;
  }
}

TEST(Registry, MissingFeaturesAndTheirMessages) {
  TempDir dir;
  auto undirected = build_graph(dir / "u", testkit::plain(3, false, {{0, 1}}));
  auto directed = build_graph(dir / "d", testkit::plain(3, true, {{0, 1}}));
  ASSERT_TRUE(undirected && directed);
  EXPECT_EQ(missing_features(*find_analysis("bowtie"), *undirected), "needs a directed graph; this graph is undirected");
  EXPECT_EQ(missing_features(*find_analysis("bowtie"), *directed), std::nullopt);
  EXPECT_EQ(missing_features(*find_analysis("temporal"), *directed), "needs a time role; this dataset declares none");
  // The parameter function is null here, so missing_features has to answer from the feature list
  // without calling it.
  AnalysisInterface two{"two", "Two", "", nullptr, {}, kTwo};
  EXPECT_EQ(missing_features(two, *undirected),
            "needs a directed graph and a time role; this graph is undirected, this dataset declares none");
  AnalysisInterface weighted{"w", "W", "", nullptr, {}, kWeight};
  EXPECT_EQ(missing_features(weighted, *directed), "needs a weight role; this dataset declares none");
  // An analysis that declares no needs must accept the barest graph of this test: undirected, with
  // neither a time nor a weight role.
  for (const AnalysisInterface* a : all()) {
    if (a->required_features.empty()) {
      EXPECT_TRUE(check_features(*a, *undirected)) << a->name;
    }
  }
  // check_features turns the text of missing_features into an error by putting "unsupported:" and
  // the analysis name before it.
  auto refused = check_features(*find_analysis("bowtie"), *undirected);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "unsupported: `bowtie` needs a directed graph; this graph is undirected");
}

TEST(Registry, EveryCatalogueEntryRunsAndUnknownNamesAreRefused) {
  for (const auto* a : all()) EXPECT_NE(a->run_fn, nullptr) << a->name;
  TempDir dir;
  auto ds = build_graph(dir / "g", testkit::plain(3, true, {{0, 1}}));
  ASSERT_TRUE(ds);
  auto job = progress::JobHandle::make("t");
  auto unknown = prepare_run(ds, RunRequest::make("Degree"), job, default_budget());
  ASSERT_FALSE(unknown);
  // rfind with position 0 tests for a prefix. The start and the end of the list of known names are
  // pinned and the middle is left open, so the message must run through the catalog from `degree`
  // to `null`.
  EXPECT_EQ(unknown.error().text().rfind("validation error: unknown analysis `Degree` (known: degree, dist, decompose, ", 0),
            0u);
  EXPECT_NE(unknown.error().text().find(", louvain, null)"), std::string::npos);
}

// Whatever an analysis computes, a budget too small for a few values per node refuses it
// before it starts, and a refused run gives every byte back. The graph has every feature an
// analysis may need, so none is turned away for another reason first.
TEST(Registry, EveryAnalysisAnswersToItsMemoryLimit) {
  TempDir dir;
  testkit::TestGraph g;
  g.n = 400;
  g.directed = true;
  g.types = g.weights = g.times = true;
  // Each node gets two outgoing edges, 800 in all, wrapping at the end: node 399 points to 0 and
  // 6. The steps of 1 close a ring through all nodes, so the graph is strongly connected and has
  // no empty part.
  for (std::uint32_t i = 0; i < g.n; ++i) {
    for (std::uint32_t step : {1u, 7u}) {
      testkit::TestEdge e;
      e.s = i;
      e.t = (i + step) % g.n;
      e.type = step == 1 ? "a" : "b";
      e.w = 1.0 + (i % 3);
      e.start = std::int64_t{i} * 86'400'000'000;
      g.edges.push_back(e);
    }
  }
  auto ds = testkit::build_graph(dir / "g", g);
  ASSERT_TRUE(ds);
  std::size_t refused = 0;
  for (const AnalysisInterface* a : all()) {
    // An entry with a prerequisite needs another analysis' stored result, and this dataset holds
    // none. Such an entry could be turned away for that reason and would say nothing about memory.
    if (!a->available() || !a->prerequisites.empty()) continue;
    RunRequest request = RunRequest::make(a->name);
    // `seeds` is marked as needed, so a request without it could fail before memory is looked at.
    if (a->name == "ppr") request.params = {{"seeds", "3"}};
    auto job = progress::JobHandle::make("t");
    // 1000 bytes over 400 nodes is 2.5 bytes per node, less than a single u32 column would take.
    auto small = budget::MemoryBudget::make(1000);
    auto r = prepare_run(ds, request, job, small);
    ASSERT_FALSE(r) << a->name << " ran under a 1000-byte limit";
    // The kind is what tells a refusal for memory from one for bad parameters or a missing
    // feature; a bare failure would not prove the point.
    EXPECT_EQ(r.error().kind(), DatasetError::Kind::Admission) << a->name << ": " << r.error().text();
    EXPECT_NE(r.error().text().find(a->title), std::string::npos) << r.error().text();
    EXPECT_EQ(small->reserved(), 0u) << a->name;
    ++refused;
  }
  // Keeps the loop from passing by skipping. The catalog has 35 entries and `cands` is left out,
  // so at most three more may be unavailable.
  EXPECT_GT(refused, 30u);
  // The same runs pass under a budget that holds them, and give it back whole.
  for (std::string_view name : {"degree", "ppr"}) {
    RunRequest request = RunRequest::make(name);
    if (name == "ppr") request.params = {{"seeds", "3"}};
    auto job = progress::JobHandle::make("t");
    auto roomy = budget::MemoryBudget::make(std::uint64_t{1} << 24);
    auto r = prepare_run(ds, request, job, roomy);
    ASSERT_TRUE(r) << name << ": " << r.error().text();
    // The result is still alive at this point, so the reservation belongs to the run and not to
    // the result it returns.
    EXPECT_EQ(roomy->reserved(), 0u);
  }
}

// Every parameter that names stored data read as group codes is counted in its run's
// admission. The same grouping is stored in every form a run may be given: a partition as
// u8 (the baseline), u32 and u64, a category, and a text and an integer node property.
// Any text parameter that takes the stored column is such a parameter: found by trying
// each one, not from a list.
TEST(Registry, WhatAParameterNamesIsAdmittedWithTheRun) {
  // 60000 nodes make the forms differ by amounts that stand out: the u8 column takes 60,000 bytes,
  // u32 takes 240,000 and u64 takes 480,000.
  constexpr std::uint32_t n = 60000, groups = 50;
  // What a run holds beyond its count, whatever the input's size.
  constexpr std::int64_t kFloor = 96 * 1024;
  TempDir dir;
  testkit::TestGraph g;
  g.n = n;
  g.directed = true;
  g.types = g.weights = g.times = true;
  std::vector<std::optional<std::string>> team(n), level(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t step : {1u, 7u}) {
      testkit::TestEdge e;
      e.s = i;
      e.t = (i + step) % n;
      e.type = step == 1 ? "a" : "b";
      e.w = 1.0 + (i % 3);
      e.start = std::int64_t{i} * 86'400'000'000;
      g.edges.push_back(e);
    }
    // Nodes 7 and 57 both get "team 7". The integer property and the stored columns below use the
    // same remainder, so every form splits the nodes into the same 50 groups of 1200.
    team[i] = fmt::format("team {}", i % groups);
  }
  g.node_props.push_back(testkit::text_prop("team", store::schema::PropType::Kind::Categorical, team));
  testkit::TestNodeProp levels{"level", store::schema::PropType::of(store::schema::PropType::Kind::I64), {}};
  for (std::uint32_t i = 0; i < n; ++i) levels.cells.push_back(store::props::PropValue::i64(i % groups));
  g.node_props.push_back(std::move(levels));
  auto ds = testkit::build_graph(dir / "g", g);
  ASSERT_TRUE(ds);
  {
    std::vector<std::uint8_t> u8(n);
    std::vector<std::uint32_t> u32(n);
    std::vector<std::uint64_t> u64(n);
    // The assignments run from right to left: u64 takes the remainder first, then the narrower
    // copies take it over. The largest code is 49, so u8 loses nothing.
    for (std::uint32_t i = 0; i < n; ++i) u8[i] = static_cast<std::uint8_t>(u32[i] = static_cast<std::uint32_t>(u64[i] = i % groups));
    std::vector<std::string> names;
    for (std::uint32_t k = 0; k < groups; ++k) names.push_back(fmt::format("u8 #{}", k));
    // The category's names are the partitions' own, so every form gives a run the same
    // groups and the same output. Named as the parameters' default, so defaults find it.
    auto r = result::AnalysisResult::make("test", "alg", "directed");
    r.meta.name = "leiden";
    r.meta.dataset_id = ds->manifest.dataset_id;
    r.add_column("u8", result::EntityKind::Node, result::Partition{groups, 0}, "", u8);
    r.add_column("u32", result::EntityKind::Node, result::Partition{groups, 0}, "", u32);
    r.add_column("u64", result::EntityKind::Node, result::Partition{groups, 0}, "", u64);
    r.add_column("cat", result::EntityKind::Node, result::Categorical{names}, "", u32);
    ASSERT_TRUE(result::write(*ds, r));
  }
  const std::string baseline = "leiden/u8";
  const std::vector<std::string> stored = {baseline, "leiden/u32", "leiden/u64", "leiden/cat"};
  const std::vector<std::string> properties = {"team", "level"};

  // One run seen from three sides: its result or error, the bytes its admission asks for, and the
  // heap peak while it ran. An ask of 0 means that the parameters were refused.
  struct Outcome {
    DatasetResult<result::AnalysisResult> ran;
    std::uint64_t ask = 0;
    std::int64_t held = 0;
  };
  // Sets the parameter under test and leaves the others at their defaults, so two requests for the
  // same parameter differ in the form alone.
  auto request_of = [](const AnalysisInterface& a, const ParamSpec& spec, const std::string& value) {
    RunRequest request = RunRequest::make(a.name);
    request.params = {{spec.name, value}};
    // Kept apart from the stored groups the defaults name.
    request.name = "out";
    return request;
  };
  // Works out the figure without running anything: the parameters are checked and completed first,
  // then working_bytes is asked on a context with an empty budget handle.
  auto ask_of = [&](const AnalysisInterface& a, const RunRequest& request) -> std::uint64_t {
    auto params = check_params(a, request.params);
    if (!params) return 0;
    const view::GraphView v = view::whole(ds);
    auto job = progress::JobHandle::make("t");
    const budget::SharedBudget none;
    return working_bytes(a, RunContext{v, *params, job, none});
  };
  auto run = [&](const AnalysisInterface& a, const ParamSpec& spec, const std::string& value) {
    const RunRequest request = request_of(a, spec, value);
    auto job = progress::JobHandle::make("t");
    auto roomy = budget::MemoryBudget::make(std::uint64_t{1} << 30);
    // The result is built inside the block that watches the heap but must outlive it, hence the
    // optional. The block keeps the later call to ask_of out of the measured peak.
    std::optional<DatasetResult<result::AnalysisResult>> ran;
    std::int64_t held = 0;
    {
      const testkit::HeapPeak peak;
      ran.emplace(prepare_run(ds, request, job, roomy));
      held = static_cast<std::int64_t>(peak.bytes());
    }
    EXPECT_EQ(roomy->reserved(), 0u) << a.name << " " << spec.name << "=" << value;
    return Outcome{std::move(*ran), ask_of(a, request), held};
  };

  // Sets, because many parameters take the same form; the count at the end is then a count of
  // distinct forms.
  std::set<std::string> counted_params, forms_taken;
  for (const AnalysisInterface* a : all()) {
    if (!a->available()) continue;
    for (const ParamSpec& spec : a->params()) {
      if (spec.kind != ParamKind::Text) continue;
      const std::string where = fmt::format("{} {}", a->name, spec.name);
      Outcome base = run(*a, spec, baseline);
      // A refusal of the baseline shows that this text parameter does not read stored columns,
      // such as one with a fixed choice of words. It must then carry no byte count either.
      if (!base.ran) {
        EXPECT_EQ(spec.held_bytes, nullptr) << where << " names a stored column but cannot read one: "
                                            << base.ran.error().text();
        continue;
      }
      // It reads the stored column, so its admission must say what that holds.
      EXPECT_NE(spec.held_bytes, nullptr) << where << " reads a stored column its admission does not count";
      if (!spec.held_bytes) continue;
      counted_params.insert(where);
      const std::uint64_t base_ask = base.ask;
      const std::int64_t base_held = base.held;
      std::vector<std::string> forms = stored;
      forms.insert(forms.end(), properties.begin(), properties.end());
      for (const std::string& form : forms) {
        const std::string row = fmt::format("{}={}", where, form);
        std::optional<Outcome> other;
        if (form != baseline) other.emplace(run(*a, spec, form));
        // The baseline is not run twice: its row refers to the first outcome. There the growth and
        // the extra heap are both 0, while the admission check still applies.
        Outcome& got = other ? *other : base;
        if (!got.ran) {
          // Only a property may be turned away, by a parameter that takes stored columns alone.
          EXPECT_TRUE(std::find(properties.begin(), properties.end(), form) != properties.end())
              << row << ": " << got.ran.error().text();
          EXPECT_EQ(got.ran.error().kind(), DatasetError::Kind::Validation) << row << ": " << got.ran.error().text();
          continue;
        }
        forms_taken.insert(form);
        // Must stop the test here: with an ask of 0 the unsigned subtraction below would wrap to
        // an enormous budget.
        ASSERT_GT(got.ask, 0u) << row;
        // One byte short of the ask: refused before anything is read, nothing kept.
        auto job = progress::JobHandle::make("t");
        // Ties the two figures together. If prepare_run reserved less than working_bytes reports,
        // the run would fit into this budget and the refusal below would not come.
        auto tight = budget::MemoryBudget::make(got.ask - 1);
        auto refused = prepare_run(ds, request_of(*a, spec, form), job, tight);
        ASSERT_FALSE(refused) << row << " ran one byte short of its ask";
        EXPECT_EQ(refused.error().kind(), DatasetError::Kind::Admission) << row << ": " << refused.error().text();
        EXPECT_NE(refused.error().text().find(a->title), std::string::npos) << row << ": " << refused.error().text();
        EXPECT_EQ(tight->reserved(), 0u) << row;
        // The same groups, so what the run holds beyond the baseline's is what reading this
        // form holds: within what its ask grew by.
        // What is held is known only where the heap is watched.
        if (testkit::HeapPeak::available()) {
          // Signed, because a form may ask for less than the baseline and the difference would
          // wrap otherwise. If the u32 form asks for 180,000 bytes more than u8, it may hold up to
          // 180,000 + 98,304 = 278,304 bytes more.
          const auto grown = static_cast<std::int64_t>(got.ask) - static_cast<std::int64_t>(base_ask);
          EXPECT_LE(got.held - base_held, grown + kFloor)
              << row << " holds " << got.held << " B against " << base_held << " B for " << baseline << "; asks "
              << got.ask << " B against " << base_ask << " B";
        }
      }
    }
  }
  // Each form and both kinds of reader (stored columns alone; columns and properties) took part.
  EXPECT_EQ(forms_taken.size(), stored.size() + properties.size());
  EXPECT_FALSE(counted_params.empty());
}

}  // namespace
}  // namespace zorva::analysis::registry
