/*
 * Converts each layout metric record to a JSON object and assembles the chosen ones into one
 * report. assemble_quality_report writes the layout's identity first, then passes each metric's
 * step and converter to timed_section, which runs the step, converts its result and adds the
 * elapsed seconds. Steps run one after another, and the first error ends the report with nothing
 * returned from the earlier sections. Floating-point metrics go through f64 or f32, so an
 * undefined value becomes null.
 */
#include "reports/quality.h"

#include "zorva/layout/slots/meta.h"

namespace zorva::cli::report {

json::Value np_row_json(const NpRow& row) {
  json::Value v = json::Value::object();
  v.insert("r", row.r);
  v.insert("mean", f64(row.mean));
  v.insert("evaluated", row.evaluated);
  v.insert("skipped_isolated", row.skipped_isolated);
  v.insert("skipped_over_cap", row.skipped_over_cap);
  return v;
}

json::Value quality_report_json(const QualityReport& q) {
  json::Value v = json::Value::object();
  json::Value::Array rows;
  for (const auto& r : q.np) rows.push_back(np_row_json(r));
  v.insert("np", json::Value(std::move(rows)));
  v.insert("sample", q.sample);
  v.insert("seed", q.seed);
  v.insert("neighbourhood_cap", q.neighbourhood_cap);
  v.insert("edge_length_cv", f64(q.edge_length_cv));
  // The record's own time. Within the assembled report, timed_section afterwards puts its
  // measurement under this same key, covering the conversion as well.
  v.insert("seconds", f64(q.seconds));
  return v;
}

json::Value global_quality_json(const GlobalQuality& g) {
  json::Value v = json::Value::object();
  v.insert("pairs", g.pairs);
  v.insert("spearman", f64(g.spearman));
  v.insert("normalized_stress", f64(g.normalized_stress));
  return v;
}

json::Value trust_quality_json(const TrustQuality& t) {
  json::Value v = json::Value::object();
  v.insert("k", t.k);
  v.insert("sample", t.sample);
  v.insert("trustworthiness", f64(t.trustworthiness));
  v.insert("continuity", f64(t.continuity));
  return v;
}

json::Value leaf_quality_json(const LeafQuality& l) {
  json::Value v = json::Value::object();
  v.insert("leaves", l.leaves);
  v.insert("occlusion", f64(l.occlusion));
  // The radius is a 32-bit float, so it needs f32, which widens it before printing; the other
  // measures here are doubles.
  v.insert("radius", f32(l.radius));
  v.insert("reach_median", f64(l.reach_median));
  v.insert("reach_p90", f64(l.reach_p90));
  return v;
}

json::Value silhouette_json(const SilhouetteQuality& s) {
  json::Value v = json::Value::object();
  v.insert("partition", s.partition);
  v.insert("mean", f64(s.mean));
  return v;
}

std::string algorithm_title(std::string_view algorithm_id) {
  const auto id = json::value_of<layout::meta::AlgorithmId>(algorithm_id);
  return std::string(id ? layout::meta::algorithm_title(*id) : algorithm_id);
}

// The readings count from an arbitrary epoch, so only the difference between two of them means
// anything.
MonotonicClock steady_clock() {
  return [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
  };
}

namespace {

double seconds_between(std::chrono::nanoseconds from, std::chrono::nanoseconds to) {
  // Whole seconds and the remainder are converted separately, so neither conversion has to squeeze
  // the full nanosecond count into a double, which is exact only up to 2^53. For example,
  // 2,500,000,000 ns splits into 2 and 500,000,000, giving 2 + 0.5 = 2.5.
  const auto ns = (to - from).count();
  return static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
}

// Runs one metric, converts it and stamps the measured seconds into the section.
template <class Run, class Convert>
CommandResult<json::Value> timed_section(const MonotonicClock& clock, Run&& run, Convert&& convert) {
  const auto start = clock();
  auto result = run();
  // A failed step returns before conversion and before the second clock reading.
  if (!result) return fail(std::move(result.error()));
  json::Value section = convert(*result);
  // The clock is read again here, after `convert`, so the figure includes the conversion. A
  // successful section therefore takes exactly two readings, which matters to a caller supplying
  // its own clock.
  section.insert("seconds", f64(seconds_between(start, clock())));
  return section;
}

}  // namespace

CommandResult<json::Value> assemble_quality_report(const QualityHead& head, const cli::MetricChoice& metrics,
                                                   const std::optional<std::string>& partition,
                                                   const QualitySteps& steps, const MonotonicClock& clock) {
  json::Value report = json::Value::object();
  report.insert("dataset_id", head.dataset_id);
  report.insert("layout", head.layout);
  report.insert("algorithm", algorithm_title(head.algorithm_id));
  report.insert("stochastic", head.stochastic);
  report.insert("layout_seconds", f64(head.layout_seconds));

  // A metric that was not chosen leaves its key out of the report rather than writing null, and
  // its step is never called. A chosen step must hold a callable, since invoking an empty
  // std::function throws std::bad_function_call.
  auto add = [&](bool chosen, const char* key, const auto& run, const auto& convert) -> CommandResult<> {
    if (!chosen) return {};
    auto section = timed_section(clock, run, convert);
    if (!section) return fail(std::move(section.error()));
    report.insert(key, std::move(*section));
    return {};
  };
  if (auto r = add(metrics.np, "quality", steps.np, quality_report_json); !r) return fail(std::move(r.error()));
  if (auto r = add(metrics.global, "global", steps.global, global_quality_json); !r) return fail(std::move(r.error()));
  if (auto r = add(metrics.trust, "trust", steps.trust, trust_quality_json); !r) return fail(std::move(r.error()));
  if (auto r = add(metrics.leaves, "leaves", steps.leaves, leaf_quality_json); !r) return fail(std::move(r.error()));
  if (partition) {
    // Wraps the silhouette step so that it takes no argument, as timed_section expects. Naming a
    // partition is itself the choice, hence the constant true below.
    auto run = [&] { return steps.silhouette(*partition); };
    if (auto r = add(true, "silhouette", run, silhouette_json); !r) return fail(std::move(r.error()));
  }
  return report;
}

}  // namespace zorva::cli::report
