/*
 * Predicts a categorical node property by turning a node embedding into class scores and then
 * refining those scores over the graph. The most frequent values are ranked, and a value's rank
 * becomes the class number used for matrix columns, labels and output names alike. Known nodes are
 * split into a training part, which shapes centroids and residuals, and a held-out part, which is
 * treated as unlabelled and used only to measure accuracy. Scores live in row-major matrices of
 * nodes by classes and pass through the same propagation twice, first as residuals and then as
 * corrected scores. The entry point validates input and admits memory before the numeric work
 * starts.
 */
#include "embedding/cands.h"

#include <fmt/core.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "zorva/analysis/registry.h"
#include "zorva/base/determinism.h"
#include "embedding/half.h"
#include "zorva/analysis/embedding/index.h"
#include "zorva/analysis/params.h"
#include "zorva/analysis/run.h"
#include "zorva/base/rng.h"
#include "zorva/core/budget.h"
#include "zorva/store/dataset.h"
#include "zorva/store/props.h"

namespace zorva::analysis::cands {

namespace {

// Upper end of the class count, which also caps the score matrices: at 64 classes the 24 bytes per
// node and class reserved in the run come to 1536 bytes a node.
constexpr std::uint32_t kMaxClasses = 64;

// Rows run in parallel and in no fixed order, so the callback may write only to what belongs to
// its own row and must not add to a shared total.
template <class F>
void for_rows(std::size_t n, F&& f) {
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1024), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t v = r.begin(); v != r.end(); ++v) f(static_cast<std::uint32_t>(v));
  });
}

bool is_train(std::span<const std::uint8_t> train, std::size_t v) { return train[v] != 0; }

}  // namespace

// Position i in the result names class i, so this must be given the same sorted list and k as
// class_index. A code past the end of the dictionary is still given a name, for example "#7" for
// code 7.
std::vector<std::string> class_names(std::span<const std::pair<std::uint32_t, std::uint64_t>> sorted, std::size_t k,
                                     std::span<const std::string> dictionary) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < std::min(k, sorted.size()); ++i) {
    const std::uint32_t code = sorted[i].first;
    out.push_back(code < dictionary.size() ? dictionary[code] : fmt::format("#{}", code));
  }
  return out;
}

// Ties in count go to the smaller code, which makes the order total and independent of how the
// hash map iterates. Codes 5, 3, 5, 3, 9 give (3, 2), (5, 2), (9, 1). Nodes without a value are
// not counted, so the missing marker can never become a class.
std::vector<std::pair<std::uint32_t, std::uint64_t>> sorted_codes(std::span<const std::uint32_t> codes) {
  std::unordered_map<std::uint32_t, std::uint64_t> counts;
  for (std::uint32_t c : codes)
    if (c != kNoClass) ++counts[c];
  std::vector<std::pair<std::uint32_t, std::uint64_t>> out(counts.begin(), counts.end());
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return a.second != b.second ? a.second > b.second : a.first < b.first; });
  return out;
}

// Only the first k codes get an entry; a rarer code is absent, which is how class_of_nodes
// recognises it as having no class.
std::unordered_map<std::uint32_t, std::uint32_t> class_index(
    std::span<const std::pair<std::uint32_t, std::uint64_t>> sorted, std::size_t k) {
  std::unordered_map<std::uint32_t, std::uint32_t> out;
  for (std::size_t i = 0; i < std::min(k, sorted.size()); ++i) out.emplace(sorted[i].first, static_cast<std::uint32_t>(i));
  return out;
}

// With codes 5, 3, 9 and an index of 3 to 0 and 5 to 1, the result is 1, 0, kNoClass. A missing
// value and a value outside the first k classes therefore look the same from here on.
std::vector<std::uint32_t> class_of_nodes(std::span<const std::uint32_t> codes,
                                          const std::unordered_map<std::uint32_t, std::uint32_t>& index) {
  std::vector<std::uint32_t> out(codes.size(), kNoClass);
  for (std::size_t v = 0; v < codes.size(); ++v)
    if (auto it = index.find(codes[v]); it != index.end()) out[v] = it->second;
  return out;
}

// Depends on the node number and the seed alone, so a node's place in the split does not change
// with thread count or visiting order.
std::uint64_t held_out_hash(std::uint64_t v, std::uint64_t seed) {
  return rng::mix_seed(seed, v);
}

// A set flag guarantees that classes[v] is below k, and later code relies on this when it uses the
// class as a row of the centroid matrix without checking again.
std::vector<std::uint8_t> known_flags(std::span<const std::uint8_t> in_view, std::span<const std::uint32_t> classes,
                                      std::uint32_t k) {
  std::vector<std::uint8_t> out(in_view.size());
  for (std::size_t v = 0; v < in_view.size(); ++v) out[v] = in_view[v] && classes[v] != kNoClass && classes[v] < k;
  return out;
}

// Takes roughly one known node in ten. The count is not exact, and a small graph may end up with
// no held-out node at all.
std::vector<std::uint8_t> held_out_flags(std::span<const std::uint8_t> known, std::uint64_t seed) {
  std::vector<std::uint8_t> out(known.size());
  for (std::size_t v = 0; v < known.size(); ++v) out[v] = known[v] && held_out_hash(v, seed) % 10 == 0;
  return out;
}

// Training and held-out flags never overlap and together make up the known nodes. Letting a
// held-out node in here would leak its label into the scores it is measured against.
std::vector<std::uint8_t> train_flags(std::span<const std::uint8_t> known, std::span<const std::uint8_t> held_out) {
  std::vector<std::uint8_t> out(known.size());
  for (std::size_t v = 0; v < known.size(); ++v) out[v] = known[v] && !held_out[v];
  return out;
}

// The centroids must hold k rows of dim values, while a shorter row is compared over its own
// length only. The row is not normalised here, so its length scales the scores along with the
// factor.
std::vector<float> class_logits(std::span<const float> row, std::span<const float> centroids, std::size_t dim,
                                std::uint32_t k, float scale) {
  std::vector<float> out(k);
  const std::size_t len = std::min(dim, row.size());
  for (std::uint32_t c = 0; c < k; ++c) {
    // Negative zero is the exact neutral element of float addition: starting from 0.0 would turn a
    // sum made only of negative zeros into positive zero.
    float s = -0.0f;
    for (std::size_t j = 0; j < len; ++j) s += row[j] * centroids[c * dim + j];
    out[c] = scale * s;
  }
  return out;
}

// Index i belongs to node i / k and class i % k, so with k = 3 index 7 is node 2, class 1. A
// training row of scores (0.2, 0.7, 0.1) with true class 1 becomes (-0.2, 0.3, -0.1). Other rows
// stay zero, because their error is unknown or must not be used.
std::vector<float> residuals(std::span<const float> z, std::span<const std::uint8_t> train,
                             std::span<const std::uint32_t> classes, std::uint32_t k) {
  std::vector<float> out(z.size(), 0.0f);
  for (std::size_t i = 0; i < z.size(); ++i) {
    const std::size_t v = i / k;
    if (is_train(train, v)) out[i] = (classes[v] == i % k ? 1.0f : 0.0f) - z[i];
  }
  return out;
}

// Scales each row's spread residual so that its absolute sum is at most sigma, and never enlarges
// it. With sigma 0.6 and a residual (0.9, -0.3) the sum is 1.2 and the factor 0.5, so scores (0.4,
// 0.6) become (0.85, 0.45). Results can be negative or exceed 1; they are scores, not
// probabilities.
std::vector<float> autoscale(std::span<const float> e_hat, std::span<const float> z, float sigma, std::uint32_t k) {
  std::vector<float> out(z.size());
  for_rows(z.size() / k, [&](std::uint32_t v) {
    const std::size_t at = static_cast<std::size_t>(v) * k;
    float e = -0.0f;
    for (std::uint32_t c = 0; c < k; ++c) e += std::fabs(e_hat[at + c]);
    // A row that no residual reached has a sum of zero; the test avoids dividing by it and leaves
    // the base scores as they are.
    const float f = e > 0.0f ? std::min(sigma / e, 1.0f) : 0.0f;
    for (std::uint32_t c = 0; c < k; ++c) out[at + c] = z[at + c] + f * e_hat[at + c];
  });
  return out;
}

// Training rows are replaced by a 1 for their own class and 0 elsewhere, while held-out rows keep
// their corrected scores like any unlabelled node.
std::vector<float> smoothing_start(std::span<const float> corrected, std::span<const std::uint8_t> train,
                                   std::span<const std::uint32_t> classes, std::uint32_t k) {
  std::vector<float> out(corrected.begin(), corrected.end());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::size_t v = i / k;
    if (is_train(train, v)) out[i] = classes[v] == i % k ? 1.0f : 0.0f;
  }
  return out;
}

// Mixes the neighbours' mean with the start: alpha 0.8, a sum of 3 over 4 neighbours and a start
// of 0.5 give 0.6 + 0.1 = 0.7. Without neighbours the sum is zero and the result is (1 - alpha)
// times the start, which for alpha below 1 keeps the ranking of the classes.
void blend(std::span<const float> x0, std::span<const float> sum, std::uint32_t count, float alpha,
           std::span<float> out) {
  const auto div = static_cast<float>(std::max<std::uint32_t>(count, 1));
  for (std::size_t c = 0; c < out.size(); ++c) out[c] = alpha * sum[c] / div + (1.0f - alpha) * x0[c];
}

// The strict comparison gives ties to the lower class number, which is the more frequent value,
// and a NaN never wins. An empty row, or one with nothing above minus infinity, yields 0.
std::uint32_t arg_max(std::span<const float> row) {
  std::uint32_t best = 0;
  float top = -std::numeric_limits<float>::infinity();
  for (std::uint32_t c = 0; c < row.size(); ++c)
    if (row[c] > top) {
      top = row[c];
      best = c;
    }
  return best;
}

// The order of the cases matters: every known node, held-out ones included, keeps its given class
// with confidence 1, so a held-out prediction shows up only in the accuracy figures. Nodes outside
// the view get no class and NaN.
std::pair<std::uint32_t, float> label_and_confidence(std::uint32_t v, std::span<const std::uint8_t> known,
                                                     std::span<const std::uint8_t> in_view,
                                                     std::span<const std::uint32_t> classes,
                                                     std::span<const float> row) {
  if (known[v]) return {classes[v], 1.0f};
  if (!in_view[v]) return {kNoClass, std::numeric_limits<float>::quiet_NaN()};
  if (row.empty()) return {0, 0.0f};
  const std::uint32_t b = arg_max(row);
  float total = -0.0f;
  // Negative scores count as zero, so the confidence stays a share between 0 and 1: (0.6, -0.1,
  // 0.2) gives 0.6 / 0.8 = 0.75. The floor on the divisor turns an all-zero row into 0 instead of
  // 0 / 0.
  for (float x : row) total += std::max(x, 0.0f);
  return {b, std::max(row[b], 0.0f) / std::max(total, 1e-12f)};
}

// Each round reads only the previous round's matrix and writes a separate one, so the result does
// not depend on the order in which rows are processed. Zero iterations return the start unchanged.
std::vector<float> propagate(const view::SymmetricAdjacency& adj, std::span<const std::uint8_t> in_view,
                             std::span<const std::uint8_t> train, std::span<const float> m0, std::uint32_t k,
                             float alpha, std::uint64_t iterations) {
  std::vector<float> cur(m0.begin(), m0.end());
  std::vector<float> next(m0.size());
  for (std::uint64_t it = 0; it < iterations; ++it) {
    for_rows(in_view.size(), [&](std::uint32_t v) {
      const std::size_t at = static_cast<std::size_t>(v) * k;
      const std::span<float> out(next.data() + at, k);
      const std::span<const float> start = m0.subspan(at, k);
      // Training rows are reset to their start in every round and so act as fixed sources. The
      // copy is needed even though they do not change, because the two buffers swap roles after
      // each round.
      if (!in_view[v] || train[v]) {
        std::copy(start.begin(), start.end(), out.begin());
        return;
      }
      std::vector<float> sum(k, 0.0f);
      std::uint32_t count = 0;
      for (std::uint32_t u : adj.row(v)) {
        // Neighbours outside the view are left out of the divisor too, so they do not dilute the
        // mean.
        if (!in_view[u]) continue;
        for (std::uint32_t c = 0; c < k; ++c) sum[c] += cur[static_cast<std::size_t>(u) * k + c];
        ++count;
      }
      blend(start, sum, count, alpha, out);
    });
    std::swap(cur, next);
  }
  return cur;
}

// Classes and view flags need one entry a node, the embedding dim half-precision values a node,
// and k must be at least 1 because rows are found by dividing by it.
Outcome correct_and_smooth(const view::SymmetricAdjacency& adj, std::span<const std::uint8_t> in_view,
                           std::span<const std::uint32_t> classes, std::uint32_t k,
                           std::span<const std::uint16_t> embedding, std::size_t dim, float alpha,
                           std::uint64_t iterations, std::uint64_t seed) {
  const std::size_t n = in_view.size();
  const auto known = known_flags(in_view, classes, k);
  const auto held = held_out_flags(known, seed);
  const auto train = train_flags(known, held);
  auto decoded = [&](std::size_t v, std::vector<float>& row) {
    row.resize(dim);
    for (std::size_t j = 0; j < dim; ++j) row[j] = half::f16_value(embedding[v * dim + j]);
  };

  // Class centroids of the training rows, in node order.
  std::vector<float> centroids(static_cast<std::size_t>(k) * dim, 0.0f);
  std::vector<float> row;
  std::uint64_t trained = 0;
  // Kept sequential because many rows add into the same centroid: parallel rows would race, and
  // float sums change with the order of addition.
  for (std::size_t v = 0; v < n; ++v) {
    if (!train[v]) continue;
    ++trained;
    decoded(v, row);
    for (std::size_t j = 0; j < dim; ++j) centroids[classes[v] * dim + j] += row[j];
  }
  for (std::uint32_t c = 0; c < k; ++c) {
    float ss = -0.0f;
    for (std::size_t j = 0; j < dim; ++j) ss += centroids[c * dim + j] * centroids[c * dim + j];
    // Scaling the sum to unit length makes a division by the row count unnecessary, as the
    // direction is the same: (3, 4) becomes (0.6, 0.8). A class without training rows stays all
    // zero thanks to the floor.
    const float len = std::max(std::sqrt(ss), 1e-12f);
    for (std::size_t j = 0; j < dim; ++j) centroids[c * dim + j] /= len;
  }

  // Base scores: softmax of the scaled centroid similarities.
  std::vector<float> z(n * k, 0.0f);
  for_rows(n, [&](std::uint32_t v) {
    if (!in_view[v]) return;
    std::vector<float> x;
    decoded(v, x);
    const auto s = class_logits(x, centroids, dim, k, 10.0f);
    // The largest score is subtracted before the exponential, which leaves the softmax unchanged
    // but keeps it from overflowing. Scores 1000 and 998 become exp(0) = 1 and exp(-2) = 0.135,
    // hence about 0.88 and 0.12.
    float m = -std::numeric_limits<float>::infinity();
    for (float val : s)
      if (!std::isnan(val)) m = std::max(m, val);
    float total = -0.0f;
    for (std::uint32_t c = 0; c < k; ++c) total += std::exp(s[c] - m);
    for (std::uint32_t c = 0; c < k; ++c) z[static_cast<std::size_t>(v) * k + c] = std::exp(s[c] - m) / total;
  });

  // Correct: spread the training residuals and add them back at the training error's scale.
  const auto e0 = residuals(z, train, classes, k);
  // Sigma becomes the mean absolute error per training row, summed over the classes; a residual
  // row of (-0.2, 0.3, -0.1) contributes 0.6.
  float sigma = -0.0f;
  for (std::size_t v = 0; v < n; ++v)
    if (train[v])
      for (std::uint32_t c = 0; c < k; ++c) sigma += std::fabs(e0[v * k + c]);
  sigma /= static_cast<float>(std::max<std::uint64_t>(trained, 1));
  std::vector<float> corrected;
  {
    // The inner scope frees the spread residuals before smoothing allocates its own matrices,
    // which keeps the peak at the six matrices the run reserves.
    const auto e_hat = propagate(adj, in_view, train, e0, k, alpha, iterations);
    corrected = autoscale(e_hat, z, sigma, k);
  }
  // Smooth: known labels spread over the graph from the corrected scores.
  const auto h = propagate(adj, in_view, train, smoothing_start(corrected, train, classes, k), k, alpha, iterations);

  Outcome out;
  std::uint64_t base_hits = 0, hits = 0;
  // Base and final scores are judged on the same held-out nodes, so their accuracies compare
  // directly. With none held out both are reported as 0, which is why the count is returned as
  // well.
  for (std::size_t v = 0; v < n; ++v) {
    if (!held[v]) continue;
    ++out.held_out;
    base_hits += arg_max({z.data() + v * k, k}) == classes[v];
    hits += arg_max({h.data() + v * k, k}) == classes[v];
  }
  const double denom = static_cast<double>(std::max<std::uint64_t>(out.held_out, 1));
  out.base_accuracy = static_cast<double>(base_hits) / denom;
  out.accuracy = static_cast<double>(hits) / denom;
  out.labels.resize(n);
  out.confidence.resize(n);
  for_rows(n, [&](std::uint32_t v) {
    auto [label, conf] = label_and_confidence(v, known, in_view, classes, {h.data() + static_cast<std::size_t>(v) * k, k});
    out.labels[v] = label;
    out.confidence[v] = conf;
  });
  return out;
}

// The run looks parameters up by these names, so a rename has to be made in both places. The class
// count carries no range here because the run clamps it.
std::vector<registry::ParamSpec> params() {
  using registry::ParamKind;
  using registry::ParamSpec;
  return {
      ParamSpec::make("property", ParamKind::Text, json::Value(""), "categorical node property to predict").needed(),
      ParamSpec::make("classes", ParamKind::Integer, json::Value(16), "most frequent values predicted (others ignored)"),
      // Outside [0, 1] a round no longer blends the neighbours with the start: the scores
      // grow without bound and, over enough rounds, become inf and NaN confidences.
      ParamSpec::make("alpha", ParamKind::Number, json::Value(0.8), "propagation strength").within(0, 1),
      ParamSpec::make("iterations", ParamKind::Integer, json::Value(30), "propagation rounds"),
      ParamSpec::make("seed", ParamKind::Integer, json::Value(1), "hold-out seed"),
  };
}

// Checks that need only the parameters and the schema come first. The property's column has to be
// read before the matrices can be sized, because k depends on how many distinct values occur.
DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx) {
  const view::GraphView& v = ctx.view;
  const store::dataset::Dataset& ds = v.ds();
  const std::string property = params::get_text(ctx.params, "property");
  // Outside [2, 64] the nearest end is used; a negative value reads as 0, so as 2.
  const std::uint64_t classes_param = std::clamp<std::uint64_t>(params::get(ctx.params, "classes"), 2, kMaxClasses);
  // Any number of rounds; a negative value reads as 0, so as none.
  const std::uint64_t iterations = params::get(ctx.params, "iterations");

  const auto& fields = ds.node_props.fields;
  // The field count serves as the not-found mark. The loop does not stop at a match, so the last
  // field of that name is used.
  std::size_t field = fields.size();
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].name == property) field = i;
  if (field == fields.size())
    return fail(DatasetError::validation(fmt::format("no node property `{}` (param property=)", property)));
  if (fields[field].type.kind() != store::schema::PropType::Kind::Categorical)
    return fail(DatasetError::validation(fmt::format("`{}` is not categorical", property)));
  auto codes = store::props::categorical_codes(ds.node_props, field, {ctx.budget, "the property's column"});
  if (!codes) return fail(std::move(codes.error()));
  std::vector<std::string> dictionary;
  if (field < ds.node_props.dictionaries.size() && ds.node_props.dictionaries[field])
    dictionary = *ds.node_props.dictionaries[field];

  const auto sorted = sorted_codes(*codes);
  // Five distinct values under a limit of 16 give k = 5, forty give 16, and a single value still
  // gives 2.
  const auto k = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::max<std::uint64_t>(sorted.size(), 2), classes_param));
  const auto classes = class_of_nodes(*codes, class_index(sorted, k));

  const std::uint64_t n = v.node_count();
  // 24 bytes are six f32 matrices of nodes by classes, the peak during smoothing: base scores,
  // residuals, corrected scores, the smoothing start and the two propagation buffers. One million
  // nodes with 16 classes need 384 MB. Another matrix kept alive at that point must be added here.
  auto bytes = budget::checked_bytes(n, 24ull * k, "Correct & Smooth matrices");
  if (!bytes) return fail(std::move(bytes.error()));
  auto reservation = budget::MemoryBudget::admit(ctx.budget, *bytes, "Correct & Smooth matrices");
  if (!reservation) return fail(std::move(reservation.error()));
  auto index = embedding::read_index(ds, "fastrp");
  if (!index) return fail(std::move(index.error()));

  const auto in_view = view::node_flags(v, 0, static_cast<std::uint32_t>(n));
  progress::set_stage(ctx.job, "base, correct, smooth", std::nullopt, "");
  const view::SymmetricAdjacency adj = view::symmetric_adjacency(v);
  const auto alpha = static_cast<float>(params::get_number(ctx.params, "alpha"));
  const std::uint64_t seed = params::get(ctx.params, "seed");
  Outcome outcome = correct_and_smooth(adj, in_view, classes, k, index->values.values(), index->dim(), alpha,
                                       iterations, seed);

  // Missing means without a class on input (no value, or one outside the K classes); every
  // node in the view has a predicted label.
  std::uint64_t missing = 0;
  for (std::size_t i = 0; i < n; ++i) missing += in_view[i] && classes[i] == kNoClass;
  std::vector<double> confidence(outcome.confidence.begin(), outcome.confidence.end());

  auto res = result::AnalysisResult::make("cands", "Correct & Smooth (centroid base on FastRP)", "symmetric projection");
  // The labels are ranks rather than the property's own codes, so the names must come from the
  // same sorted list and k that produced the classes.
  res.add_column("label", result::EntityKind::Node, result::Categorical{class_names(sorted, k, dictionary)},
                 "predicted value (known values are kept as given)", std::move(outcome.labels));
  res.add_column("confidence", result::EntityKind::Node, result::Numeric{},
                 "share of the predicted class in the smoothed scores", std::move(confidence));
  res.set_stat("base_accuracy", outcome.base_accuracy);
  res.set_stat("accuracy", outcome.accuracy);
  res.set_stat("held_out", static_cast<double>(outcome.held_out));
  res.set_stat("classes", k);
  res.set_stat("missing", static_cast<double>(missing));
  return res;
}

// The adjacency and flags, and per node the property's codes, classes, labels, and the
// confidence in f32 and f64; the matrices, which depend on the classes, are admitted by the run.
std::uint64_t working_bytes(const registry::RunContext& ctx) {
  // The per-node terms add up to 25 bytes, or 25 MB for a million nodes, on top of the adjacency.
  return view::symmetric_adjacency_bytes(ctx.view) + ctx.view.node_count() * (1 + 4 + 4 + 4 + 4 + 8);
}

// Must name the same result that the run reads its embedding from.
constexpr std::string_view kInterfaceNeeds[] = {"fastrp"};
// Initialised at compile time, so it is usable from other static initialisers whatever order they
// run in.
constinit const registry::AnalysisInterface kInterface{
    .name = "cands",
    .title = "Correct & Smooth labels",
    .description =
        "Predict a categorical node property where it is missing: nearest class centroid on the FastRP embedding, then residual correction and smoothing over the graph. Reports held-out accuracy of the base and final predictions",
    .param_list = &params,
    .prerequisites = kInterfaceNeeds,
    .run_fn = &run,
    .working_bytes_fn = &working_bytes,
};

}  // namespace zorva::analysis::cands
