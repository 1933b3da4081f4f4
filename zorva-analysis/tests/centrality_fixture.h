#pragma once
// Running a registered analysis in a test: its declared defaults, the given overrides, a
// fresh job and budget; and reading its columns, tables and statistics back.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "zorva/testkit/graph_fixture.h"
#include "zorva/analysis/params.h"
#include "zorva/analysis/registry.h"
#include "zorva/analysis/run.h"

// This component's fixtures beside the shared ones, under the one name tests use.
namespace zorva::analysis::testkit {

using namespace zorva::testkit;

inline registry::ParamMap params_for(std::string_view name, std::vector<std::pair<std::string, json::Value>> given) {
  const registry::AnalysisInterface* a = registry::find_analysis(name);
  registry::ParamMap map;
  for (const auto& spec : a->params()) map.insert_or_assign(spec.name, spec.default_value);
  for (auto& [k, v] : given) map.insert_or_assign(k, std::move(v));
  return map;
}

inline DatasetResult<result::AnalysisResult> run_named(std::string_view name, const view::GraphView& v,
                                                       std::vector<std::pair<std::string, json::Value>> given = {},
                                                       const progress::JobHandle* job = nullptr,
                                                       budget::SharedBudget budget = registry::default_budget()) {
  const registry::ParamMap map = params_for(name, std::move(given));
  const progress::JobHandle own = progress::JobHandle::make(std::string(name));
  return registry::find_analysis(name)->run(registry::RunContext{v, map, job ? *job : own, budget});
}

// The run's result; fails the test on an error.
inline result::AnalysisResult ok_run(std::string_view name, const view::GraphView& v,
                                     std::vector<std::pair<std::string, json::Value>> given = {}) {
  auto r = run_named(name, v, std::move(given));
  EXPECT_TRUE(r) << name << ": " << r.error().text();
  return r ? std::move(*r) : result::AnalysisResult{};
}

// The error text of a run that must fail.
inline std::string error_of(std::string_view name, const view::GraphView& v,
                            std::vector<std::pair<std::string, json::Value>> given = {}) {
  auto r = run_named(name, v, std::move(given));
  EXPECT_FALSE(r) << name << " ran";
  return r ? std::string() : r.error().text();
}

inline const std::vector<double>& f64_column(const result::AnalysisResult& r, std::size_t i) {
  return std::get<std::vector<double>>(r.data.at(i));
}

inline const result::Table& table_named(const result::AnalysisResult& r, std::string_view name) {
  for (const auto& t : r.tables)
    if (t.name == name) return t;
  ADD_FAILURE() << "no table " << name;
  static const result::Table none;
  return none;
}

inline std::string status_text(const result::AnalysisResult& r) {
  return json::to_compact(json::to_value(r.meta.status));
}

inline double stat_of(const result::AnalysisResult& r, const std::string& name) { return r.meta.stats.at(name).value; }

// A loop-free graph without parallel edges on nodes 0..n-2, each of which has an out-edge,
// and node n-1 isolated; weights in [0.5, 2).
inline TestGraph simple_graph(bool directed, std::uint32_t n, std::uint32_t m, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::uint32_t> pick(0, n - 2);
  std::uniform_real_distribution<double> weight(0.5, 2.0);
  TestGraph g;
  g.n = n;
  g.directed = directed;
  g.weights = true;
  std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
  auto add = [&](std::uint32_t s, std::uint32_t t) {
    if (s == t || !seen.insert({s, t}).second) return false;
    if (!directed) seen.insert({t, s});
    g.edges.push_back({s, t, std::nullopt, weight(rng)});
    return true;
  };
  for (std::uint32_t v = 0; v + 1 < n; ++v)
    while (!add(v, pick(rng))) {
    }
  while (g.edges.size() < m) add(pick(rng), pick(rng));
  return g;
}

}  // namespace zorva::analysis::testkit
