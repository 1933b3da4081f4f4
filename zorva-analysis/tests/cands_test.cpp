// Correct & Smooth: the kernels' exact small cases, the run's refusals and outputs, and the
// method's accuracy on a planted partition against the majority-class baseline.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <string_view>

#include <fmt/core.h>

#include "zorva/store/dataset.h"
#include "zorva/testkit/graph_fixture.h"
#include "embedding/cands.h"
#include "zorva/analysis/run.h"

namespace zorva::analysis {
namespace {

using namespace testkit;
using cands::kNoClass;

TEST(CandsKernels, ClassesCountsAndFlags) {
  // Codes 0, 1, 2 counted 5, 9, 9: the tie goes to the smaller code.
  std::vector<std::uint32_t> codes;
  for (auto [code, count] : {std::pair{0u, 5}, std::pair{1u, 9}, std::pair{2u, 9}})
    codes.insert(codes.end(), count, code);
  // A missing value is not a code of its own: three distinct codes remain.
  codes.push_back(kNoClass);
  const auto sorted = cands::sorted_codes(codes);
  ASSERT_EQ(sorted.size(), 3u);
  // With K = 2 the order 1, 2, 0 is cut after code 2, so code 0 gets no class although nodes carry
  // it.
  const auto index = cands::class_index(sorted, 2);
  EXPECT_EQ(index.at(1), 0u);
  EXPECT_EQ(index.at(2), 1u);
  EXPECT_FALSE(index.count(0));
  // Code 0 fell outside the K classes and ends up as kNoClass, just like the node without a value.
  EXPECT_EQ(cands::class_of_nodes(std::vector<std::uint32_t>{2, 0, kNoClass, 1}, index),
            (std::vector<std::uint32_t>{1, kNoClass, kNoClass, 0}));
  // Names follow the frequency order 1, 2, 0. Code 2 has no entry in the two-name dictionary and
  // falls back to "#2"; asking for four names yields only the three that exist.
  EXPECT_EQ(cands::class_names(sorted, 4, std::vector<std::string>{"a", "b"}),
            (std::vector<std::string>{"b", "#2", "a"}));

  const std::vector<std::uint8_t> in_view = {1, 1, 0, 1};
  // A node is known only if it is in view and its class is below K: node 1 has no class, node 2 is
  // out of view, and class 5 is not below 2.
  const auto known = cands::known_flags(in_view, std::vector<std::uint32_t>{0, kNoClass, 1, 5}, 2);
  EXPECT_EQ(known, (std::vector<std::uint8_t>{1, 0, 0, 0}));
  std::vector<std::uint8_t> all(4000, 1), none(4000, 0);
  const auto a = cands::held_out_flags(all, 1), b = cands::held_out_flags(all, 2);
  EXPECT_EQ(a, cands::held_out_flags(all, 1));
  EXPECT_NE(a, b);
  // A tenth of 4000 is 400, and the tolerance allows 80 either way. The second argument selects
  // the draw: equal values repeat it, different ones change it.
  EXPECT_NEAR(std::count(a.begin(), a.end(), 1) / 4000.0, 0.1, 0.02);
  EXPECT_EQ(cands::held_out_flags(none, 1), none);
  // A held-out node must not train, or the accuracy measured on it would mean nothing.
  EXPECT_EQ(cands::train_flags(all, a)[0], !a[0]);
}

TEST(CandsKernels, ScoresBlendsAndLabels) {
  const std::vector<float> centroids = {1, 0, 0, 1};
  // Each logit is the dot product with a centroid times 10: 0.5 * 10 = 5 and 0.25 * 10 = 2.5. The
  // 9 lies past the two dimensions and has no effect.
  EXPECT_EQ(cands::class_logits(std::vector<float>{0.5f, 0.25f, 9.0f}, centroids, 2, 2, 10.0f),
            (std::vector<float>{5.0f, 2.5f}));
  // Residuals only on training rows; autoscale leaves a zero row alone.
  const std::vector<float> z = {0.75f, 0.25f, 0.5f, 0.5f};
  const std::vector<std::uint8_t> train = {1, 0};
  const std::vector<std::uint32_t> cls = {1, 0};
  // One-hot target minus score: node 0 has class 1, giving 0 - 0.75 and 1 - 0.25.
  EXPECT_EQ(cands::residuals(z, train, cls, 2), (std::vector<float>{-0.75f, 0.75f, 0.0f, 0.0f}));
  // The first row has absolute sum 2 and is scaled by 0.5 / 2, so 0.25 is added to 0.75 and taken
  // from 0.25. A zero row would divide by zero, hence its exemption.
  EXPECT_EQ(cands::autoscale(std::vector<float>{1.0f, -1.0f, 0.0f, 0.0f}, z, 0.5f, 2),
            (std::vector<float>{1.0f, 0.0f, 0.5f, 0.5f}));
  // Training rows restart from their one-hot label; the others keep their scores.
  EXPECT_EQ(cands::smoothing_start(z, train, cls, 2), (std::vector<float>{0.0f, 1.0f, 0.5f, 0.5f}));
  std::vector<float> out(2);
  // With a count of 0 there is nothing to average, and the row is just halved: {1, 2} gives {0.5,
  // 1}.
  cands::blend(std::vector<float>{1.0f, 2.0f}, std::vector<float>{0.0f, 0.0f}, 0, 0.5f, out);
  EXPECT_EQ(out, (std::vector<float>{0.5f, 1.0f}));
  // Here the sum {2, 4} over 2 neighbours averages to {1, 2}, and half of that is {0.5, 1}.
  cands::blend(std::vector<float>{0.0f, 0.0f}, std::vector<float>{2.0f, 4.0f}, 2, 0.5f, out);
  EXPECT_EQ(out, (std::vector<float>{0.5f, 1.0f}));

  const std::vector<std::uint8_t> known = {1, 0, 0, 0}, view = {1, 0, 1, 1};
  const std::vector<std::uint32_t> classes = {3, kNoClass, kNoClass, kNoClass};
  const std::vector<float> tie = {0.2f, 0.2f, -1.0f}, negative = {-3.0f, -1.0f, -2.0f};
  // A known node returns its own class whatever the scores say; class 3 is not even an index into
  // the three scores.
  EXPECT_EQ(cands::label_and_confidence(0, known, view, classes, tie), (std::pair<std::uint32_t, float>{3, 1.0f}));
  const auto outside = cands::label_and_confidence(1, known, view, classes, tie);
  EXPECT_EQ(outside.first, kNoClass);
  EXPECT_TRUE(std::isnan(outside.second));
  // Only positive scores count towards the confidence: 0.2 / (0.2 + 0.2) = 0.5, and the tie goes
  // to the lower class.
  EXPECT_EQ(cands::label_and_confidence(2, known, view, classes, tie), (std::pair<std::uint32_t, float>{0, 0.5f}));
  // With no positive score there is nothing to divide by: the largest entry still gives the class,
  // and the confidence is 0.
  EXPECT_EQ(cands::label_and_confidence(3, known, view, classes, negative), (std::pair<std::uint32_t, float>{1, 0.0f}));
  const float nan = std::nanf("");
  // NaN entries are passed over and ties take the first index; a row of nothing but NaN falls back
  // to 0.
  EXPECT_EQ(cands::arg_max(std::vector<float>{nan, 1.0f, 1.0f}), 1u);
  EXPECT_EQ(cands::arg_max(std::vector<float>{nan, nan}), 0u);
}

// Blocks of 240, 160, 120 and 80 nodes, about 8 edges per node inside its block and one
// across; a quarter of the nodes carry no label.
struct Planted {
  // Declared before the handle: members are destroyed in reverse order, so the handle goes before
  // its directory.
  TempDir tmp;
  store::dataset::DatasetHandle ds;
  std::vector<int> block;
  Planted() {
    std::mt19937 rng(5);
    TestGraph g;
    g.directed = false;
    std::vector<std::uint32_t> start;
    for (int b = 0, sizes[] = {240, 160, 120, 80}; b < 4; ++b) {
      start.push_back(g.n);
      for (int i = 0; i < sizes[b]; ++i) block.push_back(b);
      g.n += sizes[b];
    }
    // A closing offset, so that start[b + 1] also exists for the last block.
    start.push_back(g.n);
    std::vector<std::optional<std::string>> labels;
    for (std::uint32_t v = 0; v < g.n; ++v) {
      const int b = block[v];
      // Both bounds of the distribution are inclusive, hence the - 1.
      std::uniform_int_distribution<std::uint32_t> inside(start[b], start[b + 1] - 1), any(0, g.n - 1);
      for (int i = 0; i < 4; ++i) g.edges.push_back({v, inside(rng)});
      if (rng() % 2) g.edges.push_back({v, any(rng)});
      labels.push_back(rng() % 4 == 0 ? std::nullopt : std::optional<std::string>("b" + std::to_string(b)));
    }
    g.node_props.push_back(label_prop(labels));
    ds = build_graph(tmp / "p.zorva", g);
  }
};

// Takes parameters as text and goes through prepare_run, so name lookup and validation are covered
// as well. A scope names a stored mask as result/column, such as "s/in".
DatasetResult<result::AnalysisResult> run(const store::dataset::DatasetHandle& ds, std::string_view analysis,
                                          std::vector<std::pair<std::string, std::string>> params,
                                          std::optional<std::string> scope = std::nullopt) {
  registry::RunRequest req = registry::RunRequest::make(analysis);
  req.params = std::move(params);
  req.scope = std::move(scope);
  return registry::prepare_run(ds, req, progress::JobHandle::make("t"), registry::default_budget());
}

TEST(Cands, BeatsTheMajorityBaselineOnAPlantedPartition) {
  Planted p;
  ASSERT_TRUE(p.ds);
  auto missing_embedding = run(p.ds, "cands", {{"property", "label"}});
  ASSERT_FALSE(missing_embedding);
  EXPECT_EQ(missing_embedding.error().kind(), DatasetError::Kind::Validation);
  EXPECT_NE(missing_embedding.error().text().find("no stored result `fastrp` in "), std::string::npos)
      << missing_embedding.error().text();

  // The same call was refused above; this run stores the embedding that cands reads, so it has to
  // come first.
  ASSERT_TRUE(run(p.ds, "fastrp", {}));
  auto r = run(p.ds, "cands", {{"property", "label"}});
  ASSERT_TRUE(r) << r.error().text();
  const auto& stats = r->meta.stats;
  const double held = stats.at("held_out").value;
  // Some 450 of the 600 nodes are labelled and about a tenth are held out, so roughly 45 are
  // expected.
  EXPECT_GT(held, 30.0);
  // The largest block holds 40% of the nodes.
  EXPECT_GT(stats.at("accuracy").value, 0.85);
  EXPECT_GT(stats.at("base_accuracy").value, 0.6);
  EXPECT_EQ(stats.at("classes").value, 4.0);
  // Classes are ordered by how often their value occurs and the blocks shrink from 240 to 80, so
  // class i is block i. The comparisons with p.block below rely on this.
  EXPECT_EQ(r->meta.columns[0].kind, result::ColumnKind(result::Categorical{{"b0", "b1", "b2", "b3"}}));

  const auto& labels = std::get<std::vector<std::uint32_t>>(r->data[0]);
  const auto& confidence = std::get<std::vector<double>>(r->data[1]);
  auto codes = store::props::categorical_codes(p.ds->node_props, 0);
  ASSERT_TRUE(codes);
  std::uint32_t unlabelled = 0, right = 0;
  for (std::size_t v = 0; v < labels.size(); ++v) {
    // The whole graph is in view, so no node may be left without a class.
    ASSERT_NE(labels[v], kNoClass);
    if ((*codes)[v] == kNoClass) {
      ++unlabelled;
      right += labels[v] == static_cast<std::uint32_t>(p.block[v]);
      EXPECT_GE(confidence[v], 0.0);
      EXPECT_LE(confidence[v], 1.0);
    } else {
      // Known values, held-out ones too, are kept with confidence 1.
      EXPECT_EQ(labels[v], static_cast<std::uint32_t>(p.block[v]));
      EXPECT_EQ(confidence[v], 1.0);
    }
  }
  EXPECT_GT(right, unlabelled * 85 / 100) << right << " of " << unlabelled;
  // "missing" counts the nodes that had no value, not the predictions (never missing in view).
  EXPECT_GT(unlabelled, 100u);
  EXPECT_EQ(stats.at("missing").value, unlabelled);

  // Without propagation the held-out rows keep their base scores.
  auto flat = run(p.ds, "cands", {{"property", "label"}, {"iterations", "0"}});
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->meta.stats.at("accuracy").value, flat->meta.stats.at("base_accuracy").value);
  auto again = run(p.ds, "cands", {{"property", "label"}});
  ASSERT_TRUE(again);
  // A repeat must give identical data. Plain equality works because no confidence is NaN when
  // every node is in view.
  EXPECT_EQ(again->data, r->data);
}

TEST(Cands, RefusalsScopeAndSmallVocabularies) {
  TempDir tmp;
  TestGraph g = plain(6, false, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 0}});
  // Nodes 2 and 4 have no label, and the others share a single value.
  g.node_props.push_back(label_prop({"x", "x", std::nullopt, "x", std::nullopt, "x"}));
  TestNodeProp age{"age", store::schema::PropType::of(store::schema::PropType::Kind::I64), {}};
  for (int v = 0; v < 6; ++v) age.cells.push_back(store::props::PropValue::i64(20 + v));
  g.node_props.push_back(std::move(age));
  // Counts of 3, 2 and 1 put the values in the order a, b, c, so two classes leave out c, the
  // value of node 5.
  TestNodeProp kind = label_prop({"a", "a", "a", "b", "b", "c"});
  kind.name = "kind";
  g.node_props.push_back(std::move(kind));
  auto ds = build_graph(tmp / "g.zorva", g);
  ASSERT_TRUE(ds);
  ASSERT_TRUE(run(ds, "fastrp", {}));
  // Names are matched with case, so `Label` does not find `label`, and an integer property is
  // refused even though it exists.
  const struct {
    std::vector<std::pair<std::string, std::string>> params;
    const char* message;
  } refused[] = {
      {{}, "no node property `` (param property=)"},
      {{{"property", "Label"}}, "no node property `Label` (param property=)"},
      {{{"property", "age"}}, "`age` is not categorical"},
  };
  for (const auto& c : refused) {
    auto r = run(ds, "cands", c.params);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
  }
  // A `classes` outside [2, 64] takes the nearest end (the label has one distinct value, so K is 2).
  for (const char* classes : {"1", "-5", "100"}) {
    auto r = run(ds, "cands", {{"property", "label"}, {"classes", classes}});
    ASSERT_TRUE(r) << classes << ": " << r.error().text();
    EXPECT_EQ(r->meta.stats.at("classes").value, 2.0) << classes;
  }
  // Any number of rounds: a negative count is none, a large one runs. `alpha` keeps to
  // [0, 1], where a round blends and the scores stay finite: 3 over 400 rounds would give
  // the unlabelled nodes NaN confidences.
  auto no_rounds = run(ds, "cands", {{"property", "kind"}, {"iterations", "0"}});
  ASSERT_TRUE(no_rounds) << no_rounds.error().text();
  for (const char* iterations : {"-1", "20000"}) {
    auto r = run(ds, "cands", {{"property", "kind"}, {"iterations", iterations}});
    ASSERT_TRUE(r) << iterations << ": " << r.error().text();
    // Every node is in view here, so a NaN can only come from the propagation itself.
    for (double c : std::get<std::vector<double>>(r->data[1])) EXPECT_TRUE(std::isfinite(c)) << iterations;
    if (std::string_view(iterations) == "-1") {
      EXPECT_EQ(r->data, no_rounds->data);
    }
  }
  for (const char* alpha : {"-0.5", "3"}) {
    auto r = run(ds, "cands", {{"property", "label"}, {"alpha", alpha}, {"iterations", "400"}});
    ASSERT_FALSE(r) << alpha;
    // Unlike `classes`, an `alpha` out of range is refused, not moved to the nearest end.
    EXPECT_EQ(r.error().message(), fmt::format("`alpha` must lie in [0, 1], got {}", alpha));
  }
  // One distinct value: two classes, one name; node 4 lies outside the scope.
  auto mask = result::AnalysisResult::make("s", "s", "s");
  mask.meta.dataset_id = ds->manifest.dataset_id;
  mask.add_column("in", result::EntityKind::Node, result::Mask{}, "", std::vector<std::uint8_t>{1, 1, 1, 1, 0, 1});
  // The mask must be stored before the run below can find it as "s/in".
  ASSERT_TRUE(result::write(*ds, mask));
  auto r = run(ds, "cands", {{"property", "label"}}, "s/in");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->meta.stats.at("classes").value, 2.0);
  // The second class has no value behind it and therefore no name.
  EXPECT_EQ(r->meta.columns[0].kind, result::ColumnKind(result::Categorical{{"x"}}));
  const auto& labels = std::get<std::vector<std::uint32_t>>(r->data[0]);
  const auto& confidence = std::get<std::vector<double>>(r->data[1]);
  // Both neighbours of node 2 on the ring carry x, the only class with examples.
  EXPECT_EQ(labels[2], 0u);
  EXPECT_EQ(labels[4], kNoClass);
  // Out of scope means NaN, which keeps "not computed" apart from a confidence of 0.
  EXPECT_TRUE(std::isnan(confidence[4]));

  // Nodes in the view without a class: no value, or a value outside the K classes.
  const struct {
    std::vector<std::pair<std::string, std::string>> params;
    std::optional<std::string> scope;
    double missing;
  } counted[] = {
      {{{"property", "label"}}, "s/in", 1},  // node 4 lies outside the scope
      {{{"property", "label"}}, std::nullopt, 2},
      {{{"property", "kind"}, {"classes", "2"}}, std::nullopt, 1},  // `c` is a third value
      {{{"property", "kind"}, {"classes", "3"}}, std::nullopt, 0},
  };
  // Unscoped, nodes 2 and 4 lack a label; the scope drops 4 and leaves 1. With three classes every
  // `kind` value has a class and nothing is missing.
  for (const auto& c : counted) {
    auto m = run(ds, "cands", c.params, c.scope);
    ASSERT_TRUE(m) << m.error().text();
    EXPECT_EQ(m->meta.stats.at("missing").value, c.missing) << c.params[0].second << " " << c.params.size();
  }
  // The node of the third value is predicted like one without a value.
  auto two = run(ds, "cands", {{"property", "kind"}, {"classes", "2"}});
  ASSERT_TRUE(two);
  const auto& predicted = std::get<std::vector<std::uint32_t>>(two->data[0]);
  // Node 5 holds c, which has no class of its own here, so it must get one of the two kept
  // classes.
  EXPECT_LT(predicted[5], 2u);
  // This bound also rules out NaN, for which the comparison would be false.
  EXPECT_LE(std::get<std::vector<double>>(two->data[1])[5], 1.0);
}

}  // namespace
}  // namespace zorva::analysis
