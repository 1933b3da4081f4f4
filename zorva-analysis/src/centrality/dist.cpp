/*
 * Groups degrees and strengths into samples, tabulates their CCDFs and fits three models to each
 * upper tail. run builds all samples first, admitting memory as their sizes become known, then
 * passes each to ccdf_points and fit_tail. fit_tail scans lower bounds in parallel, fits the
 * log-normal and the cutoff law to the chosen tail with nelder_mead, and tests both against the
 * plain power law through erfc. Sums run over (value, count) pairs and weight each distinct value
 * by its count. Samples must be positive and ascending, because the logarithms and the suffix
 * counts rest on that.
 */
#include "centrality/dist.h"

#include <fmt/core.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <functional>
#include <map>

#include "centrality/degree.h"
#include "zorva/analysis/registry.h"
#include "zorva/base/determinism.h"
#include "zorva/analysis/params.h"
#include "zorva/analysis/run.h"
#include "zorva/base/format.h"
#include "zorva/core/budget.h"
#include "zorva/store/dataset.h"

namespace zorva::analysis::dist {

namespace {

constexpr double kSqrtTwoPi = 2.5066282746310002;
constexpr double kSqrtTwo = 1.4142135623730951;
constexpr double kInf = std::numeric_limits<double>::infinity();

using Pairs = std::span<const std::pair<double, std::uint64_t>>;

// ln of the density (α − 1)/xmin · (x/xmin)^(−α), which needs α > 1 and xmin > 0; scan's estimate
// is 1 plus a positive term. With α = 2, xmin = 1 and x = e the result is 0 − 0 − 2 = −2.
double power_law_log(double x, double alpha, double xmin) {
  return std::log(alpha - 1.0) - std::log(xmin) - alpha * std::log(x / xmin);
}

// ln of the log-normal density truncated at xmin.
double lognormal_log(double x, double mu, double sigma, double xmin) {
  const double z = (std::log(x) - mu) / sigma;
  // The share of the untruncated log-normal at or above xmin; subtracting its log rescales the
  // density to integrate to 1 over the tail. The unqualified call reaches this namespace's erfc,
  // not the standard library's. The 1e-300 floor below keeps the log finite when the share
  // underflows to 0.
  const double share = 0.5 * erfc((std::log(xmin) - mu) / (sigma * kSqrtTwo));
  return -0.5 * z * z - std::log(x * sigma * kSqrtTwoPi) - std::log(std::max(share, 1e-300));
}

// ln ∫ from xmin to xmin + 50/λ of x^(−a) e^(−λx) dx by Simpson's rule over u = ln x.
double cutoff_log_norm(double a, double lambda, double xmin) {
  const double lo = std::log(xmin);
  // At xmin + 50/λ the exponential factor has fallen by e^(−50) from its value at xmin, so the
  // rest of the integral is negligible. The 1e-6 floor keeps the step positive when a huge λ makes
  // both ends round to the same value.
  const double hi = std::fmax(std::log(xmin + 50.0 / lambda), lo + 1e-6);
  const double h = (hi - lo) / 4000.0;
  std::array<double, 4001> g;
  double top = -kInf;
  for (int j = 0; j <= 4000; ++j) {
    const double u = lo + j * h;
    // With x = e^u, dx is x du, which raises the exponent from −a to 1 − a.
    g[j] = (1.0 - a) * u - lambda * std::exp(u);
    top = std::fmax(top, g[j]);
  }
  double sum = 0.0;
  for (int j = 0; j <= 4000; ++j) {
    const double weight = (j == 0 || j == 4000) ? 1.0 : (j % 2 == 1 ? 4.0 : 2.0);
    // The largest exponent is taken out before exponentiating and added back to the log at the
    // end, so the biggest term is e^0 = 1 and the sum can neither overflow nor vanish as a whole.
    // The weights 1, 4, 2, …, 4, 1 need an even number of intervals, here 4000.
    sum += weight * std::exp(g[j] - top);
  }
  return top + std::log(h * sum / 3.0);
}

// The ordering of Nelder–Mead: ascending by value in the total order, stable.
void order(std::array<Point, 3>& p, std::array<double, 3>& f) {
  // An insertion sort that swaps points along with their values, so f[i] stays the value at p[i].
  for (int i = 1; i < 3; ++i)
    for (int j = i; j > 0 && determinism::total_less(f[j], f[j - 1]); --j) {
      std::swap(f[j], f[j - 1]);
      std::swap(p[j], p[j - 1]);
    }
}

}  // namespace

Sample group_sorted(std::span<const double> sorted) {
  Sample s;
  for (double x : sorted) {
    // Only neighbours are compared, so equal values must already be adjacent: 1, 1, 2, 5, 5
    // becomes (1, 2), (2, 1), (5, 2).
    if (!s.empty() && s.back().first == x)
      ++s.back().second;
    else
      s.emplace_back(x, 1);
  }
  return s;
}

double erfc(double z) {
  const double t = 1.0 / (1.0 + 0.5 * std::fabs(z));
  const double r =
      t * std::exp(-z * z - 1.26551223 +
                   t * (1.00002368 +
                        t * (0.37409196 +
                             t * (0.09678418 +
                                  t * (-0.18628806 +
                                       t * (0.27886807 +
                                            t * (-1.13520398 +
                                                 t * (1.48851587 + t * (-0.82215223 + t * 0.17087277)))))))));
  // The polynomial is evaluated for |z|; negative arguments use the identity erfc(−z) = 2 −
  // erfc(z).
  return z >= 0.0 ? r : 2.0 - r;
}

// Keeps a triangle of points sorted by value and on each step replaces the worst one, or pulls the
// two worse ones towards the best when no trial point helps. f may return infinity to forbid a
// region, since such a trial never compares below a finite value.
Point nelder_mead(const std::function<double(const Point&)>& f, Point a, Point b, Point c) {
  std::array<Point, 3> p{a, b, c};
  std::array<double, 3> v{f(a), f(b), f(c)};
  Point best = a;
  for (int step = 0; step < 600; ++step) {
    order(p, v);
    best = p[0];
    // The spread between worst and best is measured relative to the best value plus 1, so the test
    // also works near a minimum of 0. An infinite or NaN spread fails the comparison and the
    // search goes on.
    if ((std::fabs(v[0]) + 1.0) * 1e-10 > std::fabs(v[2] - v[0])) return best;
    // These are references into p, so the trial points must be computed before a slot of p is
    // overwritten.
    const Point& pb = p[0];
    const Point& ps = p[1];
    const Point& pw = p[2];
    const Point mid{(pb[0] + ps[0]) / 2.0, (pb[1] + ps[1]) / 2.0};
    // The worst point mirrored through the midpoint of the other two. With mid (1, 1) and worst
    // (0, 0), r is (2, 2), the expansion e is (3, 3) and the contraction k is (0.5, 0.5).
    const Point r{mid[0] - (pw[0] - mid[0]), mid[1] - (pw[1] - mid[1])};
    const double fr = f(r);
    if (fr < v[0]) {
      // Reflection beat the best point, so a step twice as long in that direction is tried, and
      // the better of the two is kept.
      const Point e{mid[0] - 2.0 * (pw[0] - mid[0]), mid[1] - 2.0 * (pw[1] - mid[1])};
      const double fe = f(e);
      if (fe < fr) {
        p[2] = e;
        v[2] = fe;
      } else {
        p[2] = r;
        v[2] = fr;
      }
    } else if (fr < v[1]) {
      p[2] = r;
      v[2] = fr;
    } else {
      // Reflection did not beat the middle point, so a point halfway between the worst and the
      // midpoint is tried.
      const Point k{mid[0] + 0.5 * (pw[0] - mid[0]), mid[1] + 0.5 * (pw[1] - mid[1])};
      const double fk = f(k);
      if (fk < v[2]) {
        p[2] = k;
        v[2] = fk;
      } else {
        // The contraction failed as well, so the triangle shrinks to half its size around the best
        // point. That point stays put, and only the two moved ones need evaluating again.
        const Point b0 = p[0];
        p[1] = {(p[1][0] + b0[0]) / 2.0, (p[1][1] + b0[1]) / 2.0};
        p[2] = {(p[2][0] + b0[0]) / 2.0, (p[2][1] + b0[1]) / 2.0};
        v[1] = f(p[1]);
        v[2] = f(p[2]);
      }
    }
  }
  return best;
}

std::vector<std::size_t> xmin_candidates(std::size_t d, std::uint64_t a) {
  std::vector<std::size_t> out;
  if (a < d) {
    // The step exceeds 1 here, so the truncated indices are distinct and ascending: d = 10 and a =
    // 4 give a step of 2.5 and the indices 0, 2, 5, 7. When a is 0 the loop adds nothing and the
    // list is empty.
    const double step = static_cast<double>(d) / static_cast<double>(a);
    for (std::uint64_t i = 0; i < a; ++i) out.push_back(static_cast<std::size_t>(static_cast<double>(i) * step));
  } else {
    for (std::size_t i = 0; i < d; ++i) out.push_back(i);
  }
  return out;
}

std::vector<std::pair<double, std::uint64_t>> vuong_terms(Pairs tail, double alpha, double xmin, double mu,
                                                          double sigma) {
  std::vector<std::pair<double, std::uint64_t>> out;
  out.reserve(tail.size());
  for (auto [x, c] : tail)
    out.emplace_back(power_law_log(x, alpha, xmin) - lognormal_log(x, mu, sigma, xmin), c);
  return out;
}

namespace {

struct Candidate {
  bool usable = false;
  double alpha = 0.0;
  double ks = 0.0;
};

// Fits a power law to the values from position start on and measures its distance from the data.
// tail_count must be the sum of the counts from start, as it is used for the sample size.
Candidate scan(Pairs sample, std::size_t start, std::uint64_t tail_count) {
  Candidate c;
  // A single distinct value would make the log sum 0 and leave the exponent undetermined. Such
  // candidates, and tails under 50 samples, keep usable false and are passed over by fit_tail.
  if (sample.size() - start < 2 || tail_count < 50) return c;
  const double m = sample[start].first;
  const auto nt = static_cast<double>(tail_count);
  double log_sum = 0.0;
  for (std::size_t i = start; i < sample.size(); ++i)
    log_sum += static_cast<double>(sample[i].second) * std::log(sample[i].first / m);
  // The maximum-likelihood exponent, 1 + n / Σ ln(x/m). Fifty samples at 1 and fifty at e give a
  // log sum of 50 and α = 1 + 100/50 = 3.
  c.alpha = 1.0 + nt / std::max(log_sum, 1e-300);
  double seen = 0.0, ks = 0.0;
  auto take = [&](double d) {
    if (!std::isnan(d) && d > ks) ks = d;
  };
  for (std::size_t i = start; i < sample.size(); ++i) {
    const double f = 1.0 - std::pow(sample[i].first / m, 1.0 - c.alpha);
    // The empirical distribution jumps at each value, so its gap to the model is taken just before
    // and just after the jump. For the fifty-fifty sample with α = 3 the gaps are 0 and 0.5 at x =
    // 1, then about 0.365 and 0.135 at x = e, so ks is 0.5.
    take(std::fabs(seen / nt - f));
    seen += static_cast<double>(sample[i].second);
    take(std::fabs(seen / nt - f));
  }
  c.ks = ks;
  c.usable = true;
  return c;
}

}  // namespace

std::string verdict(const TailFit& f) {
  std::string first = "power law and log-normal cannot be told apart";
  // A NaN p-value fails this comparison and leaves the undecided wording, as does a ratio of
  // exactly 0.
  if (f.pl_vs_lognormal_p < 0.1) {
    if (f.pl_vs_lognormal_R < 0)
      first = "log-normal fits the tail better than a power law";
    else if (f.pl_vs_lognormal_R > 0)
      first = "a power law fits the tail better than a log-normal";
  }
  const char* second = f.cutoff_vs_pl_p < 0.1 ? "an exponential cutoff improves the power law" : "no evidence of a cutoff";
  return fmt::format("{}; {} (tail x ≥ {} holds {}% of the data, α = {}).", first, second,
                     format::float_text(f.xmin, format::FloatStyle::plain()),
                     format::fixed(static_cast<double>(f.tail_n) / static_cast<double>(f.n) * 100.0, 1),
                     format::fixed(f.alpha, 2));
}

std::optional<TailFit> fit_tail(Pairs sample, std::uint64_t budget) {
  const std::size_t k = sample.size();
  if (k <= 2) return std::nullopt;
  // Counts at or above each position.
  std::vector<std::uint64_t> above(k + 1, 0);
  // Suffix sums from the end: counts 3, 2, 1 give 6, 3, 1, 0, so above[0] is the whole sample's
  // size and each candidate's tail count is a lookup.
  for (std::size_t i = k; i-- > 0;) above[i] = above[i + 1] + sample[i].second;
  const std::vector<std::size_t> cands = xmin_candidates(k, budget);
  std::vector<Candidate> scanned(cands.size());
  // Each task writes its own slot of scanned and reads shared data that no longer changes, so no
  // lock is needed.
  tbb::parallel_for(std::size_t{0}, cands.size(),
                    [&](std::size_t i) { scanned[i] = scan(sample, cands[i], above[cands[i]]); });
  // The smallest distance, the smaller candidate on a tie: the same on any thread count.
  std::optional<std::size_t> chosen;
  for (std::size_t i = 0; i < cands.size(); ++i)
    if (scanned[i].usable && (!chosen || determinism::total_less(scanned[i].ks, scanned[*chosen].ks))) chosen = i;
  if (!chosen) return std::nullopt;

  TailFit fit;
  const std::size_t start = cands[*chosen];
  const Pairs tail = sample.subspan(start);
  fit.n = above[0];
  fit.xmin = sample[start].first;
  fit.alpha = scanned[*chosen].alpha;
  fit.ks = scanned[*chosen].ks;
  const double xmin = fit.xmin, alpha = fit.alpha;
  double tail_n = 0.0;
  for (auto [x, c] : tail) tail_n += static_cast<double>(c);
  // Converting a double of 2^64 or more to a 64-bit integer is undefined, so the count saturates.
  // The literal itself rounds to 2^64 as a double.
  fit.tail_n = tail_n >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                                : static_cast<std::uint64_t>(tail_n);

  double mu0 = 0.0, q0 = 0.0;
  for (auto [x, c] : tail) mu0 += static_cast<double>(c) * std::log(x);
  mu0 /= tail_n;
  for (auto [x, c] : tail) q0 += static_cast<double>(c) * (std::log(x) - mu0) * (std::log(x) - mu0);
  q0 /= tail_n;
  // The search starts from the weighted mean and standard deviation of ln x, which ignore the
  // truncation at xmin. The 0.1 floor keeps ln s0 finite and the start from being too narrow when
  // the tail values are nearly equal.
  const double s0 = std::max(std::sqrt(q0), 0.1);

  auto lognormal_cost = [&](const Point& p) {
    // The second coordinate is ln σ, so the unconstrained search can move anywhere and σ stays
    // positive. The sum is negated because nelder_mead minimises.
    const double sigma = std::exp(p[1]);
    double sum = 0.0;
    for (auto [x, c] : tail) sum += static_cast<double>(c) * lognormal_log(x, p[0], sigma, xmin);
    return -sum;
  };
  // The three starts differ along separate axes, so they span a real triangle; points on one line
  // would confine the search to that line.
  const Point ln = nelder_mead(lognormal_cost, {mu0, std::log(s0)}, {mu0 + 0.5, std::log(s0)},
                               {mu0, std::log(s0) + 0.3});
  fit.lognormal_mu = ln[0];
  fit.lognormal_sigma = std::exp(ln[1]);

  auto cutoff_likelihood = [&](double a, double lambda, double log_z) {
    double sum = 0.0;
    for (auto [x, c] : tail) sum += static_cast<double>(c) * (-a * std::log(x) - lambda * x - log_z);
    return sum;
  };
  auto cutoff_cost = [&](const Point& p) {
    const double lambda = std::exp(p[1]);
    const double log_z = cutoff_log_norm(p[0], lambda, xmin);
    // An infinite cost makes the search turn away from parameters whose normalising integral
    // cannot be evaluated.
    if (!std::isfinite(log_z)) return kInf;
    return -cutoff_likelihood(p[0], lambda, log_z);
  };
  // Starts with a weak cutoff: with a largest value of 1,000, λ is 0.0001 and the exponential
  // factor there is still e^(−0.1). As above, the coordinate is ln λ, which keeps λ positive.
  const double l0 = std::log(0.1 / sample.back().first);
  const Point co = nelder_mead(cutoff_cost, {alpha, l0}, {alpha + 0.2, l0}, {alpha, l0 + 1.0});
  fit.cutoff_alpha = co[0];
  fit.cutoff_lambda = std::exp(co[1]);

  double j = 0.0;
  for (auto [x, c] : tail) j += static_cast<double>(c) * power_law_log(x, alpha, xmin);
  const double kk =
      cutoff_likelihood(fit.cutoff_alpha, fit.cutoff_lambda, cutoff_log_norm(fit.cutoff_alpha, fit.cutoff_lambda, xmin));
  const double lr = kk - j;
  // The power law is the limit of the cutoff law as λ goes to 0, so a negative ratio means only
  // that the search stopped short. Clamping it, or a NaN, to 0 keeps the square root real.
  fit.cutoff_vs_pl_LR = lr > 0.0 ? lr : 0.0;
  // Twice the ratio is compared with a chi-squared law of one degree of freedom, whose upper tail
  // at 2·LR equals erfc(√LR). A ratio of 1 gives about 0.157, above the 0.1 that verdict asks for.
  fit.cutoff_vs_pl_p = erfc(std::sqrt(fit.cutoff_vs_pl_LR));

  const auto terms = vuong_terms(tail, alpha, xmin, fit.lognormal_mu, fit.lognormal_sigma);
  double r = 0.0;
  for (auto [d, c] : terms) r += static_cast<double>(c) * d;
  const double mean = r / tail_n;
  double var = 0.0;
  for (auto [d, c] : terms) var += static_cast<double>(c) * (d - mean) * (d - mean);
  var /= tail_n;
  fit.pl_vs_lognormal_R = r;
  // The normal statistic is R / (√n · sd) of the per-sample differences: R = 20, n = 100 and
  // variance 1 give 2 and p of about 0.046. With no variance there is nothing to scale by, and p
  // is set to 1.
  fit.pl_vs_lognormal_p = var <= 0.0 ? 1.0 : erfc(std::fabs(r / (std::sqrt(tail_n) * std::sqrt(var))) / kSqrtTwo);
  // Comes last because it reads the p-values, R, xmin, the exponent and both counts from the
  // filled fit.
  fit.verdict = verdict(fit);
  return fit;
}

std::vector<std::pair<double, double>> ccdf_points(Pairs sample, std::size_t limit) {
  std::vector<std::pair<double, double>> points;
  points.reserve(sample.size());
  double total = 0.0;
  for (auto [x, c] : sample) total += static_cast<double>(c);
  double remaining = total;
  for (auto [x, c] : sample) {
    // The share is stored before this value's count is removed, so it includes x itself: counts 3,
    // 2, 1 give 1, 0.5 and about 0.167.
    points.emplace_back(x, remaining / total);
    remaining -= static_cast<double>(c);
  }
  // An empty sample leaves here too, which is why front and back can be used below.
  if (points.size() <= limit) return points;
  const double first = std::log(points.front().first);
  const double step = (std::log(points.back().first) - first) / static_cast<double>(limit);
  double threshold = first;
  std::vector<std::pair<double, double>> kept;
  for (const auto& pt : points) {
    const double lx = std::log(pt.first);
    if (lx >= threshold) {
      kept.push_back(pt);
      // The next threshold is counted from the point just kept, so kept points lie at least one
      // step apart in ln x. For the values 1 to 1,000 and a limit of 400 the step is about 0.0173:
      // 1 to 58 are all kept, 59 is dropped and 60 is next.
      threshold = lx + step;
    }
  }
  // The largest value ends the curve even if thinning dropped it, and is not added twice when it
  // was kept.
  if (kept.back() != points.back()) kept.push_back(points.back());
  return kept;
}

std::vector<std::vector<json::Value>> ccdf_rows(std::span<const std::pair<double, double>> points) {
  std::vector<std::vector<json::Value>> rows;
  rows.reserve(points.size());
  for (auto [x, p] : points) rows.push_back({result::number_cell(x), result::number_cell(p)});
  return rows;
}

std::vector<registry::ParamSpec> params() {
  using registry::ParamKind;
  using registry::ParamSpec;
  return {ParamSpec::make("xmin_candidates", ParamKind::Integer, json::Value(200),
                          "xmin values tried when fitting the power-law tail")
              .count()};
}

namespace {

// The positive finite values of the view's nodes, grouped into a sample.
template <class ValueFn>
Sample sample_of(const view::GraphView& view, ValueFn value) {
  const std::vector<std::uint32_t> nodes = view::nodes_in_view(view, 0, static_cast<std::uint32_t>(view.node_count()));
  std::vector<double> values = determinism::ordered_collect<double>(
      nodes.size(), [&](std::size_t lo, std::size_t hi, std::vector<double>& out) {
        for (std::size_t i = lo; i < hi; ++i) {
          const double x = value(nodes[i]);
          // Nodes with degree 0 have no logarithm and are left out, so the reported n counts nodes
          // with a positive finite value, not all nodes in view.
          if (x > 0.0 && std::isfinite(x)) out.push_back(x);
        }
      });
  tbb::parallel_sort(values.begin(), values.end(), [](double a, double b) { return determinism::total_less(a, b); });
  return group_sorted(values);
}

json::Value count_cell(std::uint64_t v) { return json::Value(v); }

// What fitting a sample of k distinct values holds: the counts above each, the candidates'
// scans, the likelihood terms and the CCDF points.
std::uint64_t fit_bytes(std::uint64_t k) { return 8 * (k + 1) + 64 * k + 16 * k + 2 * 16 * k; }

}  // namespace

DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx) {
  const view::GraphView& view = ctx.view;
  const auto& ds = view.ds();
  const std::uint64_t budget = params::get(ctx.params, "xmin_candidates");
  // Both are required: the manifest must name a weight role and the dataset must hold the weights.
  const bool weighted = ds.manifest.edge_semantics.weight.has_value() && ds.weight.has_value();
  auto in_strength = [&](std::uint32_t v) { return view::edge_weight(view::in_edges(view, v), -0.0, ds); };
  auto out_strength = [&](std::uint32_t v) { return view::edge_weight(view::out_edges(view, v), -0.0, ds); };
  std::vector<std::pair<std::string, std::function<double(std::uint32_t)>>> wanted;
  if (ds.directed()) {
    wanted.emplace_back("in_degree", [&](std::uint32_t v) { return static_cast<double>(view::in_degree(view, v)); });
    wanted.emplace_back("out_degree", [&](std::uint32_t v) { return static_cast<double>(view::out_degree(view, v)); });
    if (weighted) {
      wanted.emplace_back("in_strength", in_strength);
      wanted.emplace_back("out_strength", out_strength);
    }
  } else {
    wanted.emplace_back("degree", [&](std::uint32_t v) {
      return static_cast<double>(view::in_degree(view, v) + view::out_degree(view, v));
    });
    if (weighted)
      wanted.emplace_back("strength", [&](std::uint32_t v) {
        // The incoming strength is the starting value onto which the outgoing weights are summed.
        return view::edge_weight(view::out_edges(view, v), in_strength(v), ds);
      });
  }
  // What the samples kept hold (grown by doubling) and, beside them, what fitting the largest
  // holds: known as each sample is made.
  auto kept = budget::MemoryBudget::admit(ctx.budget, 0, "degree samples");
  if (!kept) return fail(std::move(kept.error()));
  std::vector<std::pair<std::string, Sample>> series;
  std::uint64_t largest = 0, samples = 0;
  for (auto& [name, value] : wanted) {
    Sample sample = sample_of(view, value);
    largest = std::max<std::uint64_t>(largest, sample.size());
    // The factor 2 covers spare capacity. At 16 bytes a pair, 100 distinct values count as 3,200
    // bytes here and fit_bytes adds 12,008, so grow_to is asked for the new total of 15,208, not
    // an increment.
    samples += 2 * sizeof(Sample::value_type) * sample.size();
    series.emplace_back(std::move(name), std::move(sample));
    if (auto ok = kept->grow_to(samples + fit_bytes(largest), "degree samples"); !ok) return fail(std::move(ok.error()));
  }

  auto res = result::AnalysisResult::make("dist", "continuous MLE on the tail; KS-chosen xmin; Vuong likelihood ratios",
                                          ds.directed() ? "directed" : "undirected");
  result::Table fits{"fits",
                     {"series", "n", "xmin", "tail_n", "alpha", "ks", "lognormal_mu", "lognormal_sigma", "cutoff_alpha",
                      "cutoff_lambda", "pl_vs_lognormal_R", "pl_vs_lognormal_p", "cutoff_vs_pl_LR", "cutoff_vs_pl_p",
                      "verdict"},
                     {}};
  // An ordered map, so the summary lists the series by name and not in the order they were fitted.
  std::map<std::string, std::string> verdicts;
  for (const auto& [name, sample] : series) {
    if (ctx.job.cancelled()) return fail(DatasetError::cancelled());
    progress::set_stage(ctx.job, fmt::format("fit {}", name));
    // Added before the fit is tried, so a series too small to fit still gets its curve.
    res.add_table(result::Table{fmt::format("ccdf_{}", name), {"x", "p"}, ccdf_rows(ccdf_points(sample, 400))});
    const std::optional<TailFit> fit = fit_tail(sample, budget);
    if (!fit) {
      verdicts[name] = "too few distinct values to fit";
      continue;
    }
    res.set_stat(name + "_alpha", fit->alpha);
    res.set_stat(name + "_xmin", fit->xmin);
    res.set_stat(name + "_tail_share", static_cast<double>(fit->tail_n) / static_cast<double>(fit->n));
    verdicts[name] = fit->verdict;
    using result::number_cell;
    fits.rows.push_back({json::Value(name), count_cell(fit->n), number_cell(fit->xmin), count_cell(fit->tail_n),
                         number_cell(fit->alpha), number_cell(fit->ks), number_cell(fit->lognormal_mu),
                         number_cell(fit->lognormal_sigma), number_cell(fit->cutoff_alpha),
                         number_cell(fit->cutoff_lambda), number_cell(fit->pl_vs_lognormal_R),
                         number_cell(fit->pl_vs_lognormal_p), number_cell(fit->cutoff_vs_pl_LR),
                         number_cell(fit->cutoff_vs_pl_p), json::Value(fit->verdict)});
  }
  res.add_table(std::move(fits));
  json::Value::Object members;
  for (auto& [k, v] : verdicts) members.emplace_back(k, json::Value(v));
  res.meta.summary = json::Value::object(std::move(members));
  return res;
}

// The view's nodes and the values gathered in parts grown by doubling and joined, or the
// sorted values beside the sample grouped from them (grown by doubling); the samples kept are
// admitted as they are made.
std::uint64_t working_bytes(const registry::RunContext& ctx) {
  const std::uint64_t n = ctx.view.ds().node_count();
  // The phases do not overlap, so the larger one counts: 1,000 nodes give 4,000 + max(24,000,
  // 8,000 + 32,000) = 44,000 bytes.
  return 4 * n + std::max(3 * 8 * n, 8 * n + 2 * sizeof(Sample::value_type) * n);
}

constinit const registry::AnalysisInterface kInterface{
    .name = "dist",
    .title = "Degree distributions",
    .description =
        "CCDFs of degree (and strength) with maximum-likelihood power-law, log-normal and cutoff fits and likelihood-ratio verdicts",
    .param_list = &params,
    .standard = true,
    .run_fn = &run,
    .working_bytes_fn = &working_bytes,
};

}  // namespace zorva::analysis::dist
