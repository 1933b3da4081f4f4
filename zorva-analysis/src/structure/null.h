#pragma once
// Degree-preserving randomisation (double edge swaps over the simple edge list of a view,
// with an open-addressing edge set), the graph statistics measured on it, and the `null`
// analysis: z-scores of those statistics against randomised replicas.
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "zorva/analysis/result.h"
#include "zorva/analysis/view.h"
#include "zorva/base/json.h"
#include "zorva/core/error.h"

namespace zorva::analysis::registry {
struct AnalysisInterface;
struct RunContext;
struct ParamSpec;
}

namespace zorva::analysis::null {

using Pair = std::pair<std::uint32_t, std::uint32_t>;

// The simple edge list of a view: no loops, no repeats; undirected pairs as (smaller, larger).
struct SimpleEdges {
  std::vector<Pair> pairs;
  std::uint64_t node_count = 0;
  bool directed = false;
};

SimpleEdges simple_edges(const view::GraphView& view);

// For every node of [first, last) and every neighbour in its list, (node, neighbour).
std::vector<Pair> adjacency_arcs(std::span<const std::uint64_t> offsets, std::span<const std::uint32_t> neighbours,
                                 std::uint32_t first, std::uint32_t last);

// The pairs of one list as a set of keys first * 2^32 + second; linear probing, at most half
// full, removal by shifting back.
class EdgeSet {
 public:
  static EdgeSet build(std::span<const Pair> pairs);
  static std::uint64_t key(Pair p) { return std::uint64_t{p.first} << 32 | p.second; }
  bool contains(std::uint64_t key) const;
  void insert(std::uint64_t key);
  bool remove(std::uint64_t key);
  std::size_t capacity() const { return slots_.size(); }

 private:
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
  std::size_t home(std::uint64_t key) const;
  std::vector<std::uint64_t> slots_;
};

// Runs `attempts` double edge swap attempts in place; returns the swaps made.
std::uint64_t randomise(SimpleEdges& edges, std::uint64_t attempts, std::uint64_t seed);

// The seed of replica r of a run.
std::uint64_t replica_seed(std::uint64_t seed, std::uint32_t replica);

// Out- and in-degree per node; both the degree for an undirected list.
struct DegreeLists {
  std::vector<std::uint32_t> out, in;
};
DegreeLists degree_lists(const SimpleEdges& edges);

// One statistic measured on the observed graph and on every replica.
class Statistic {
 public:
  virtual ~Statistic() = default;
  virtual std::string name() const = 0;
  virtual double value(const SimpleEdges& edges, std::span<const std::uint32_t> out,
                       std::span<const std::uint32_t> in) const = 0;
};

class Reciprocity final : public Statistic {
 public:
  std::string name() const override { return "reciprocity"; }
  double value(const SimpleEdges& edges, std::span<const std::uint32_t> out,
               std::span<const std::uint32_t> in) const override;
};

class DegreeAssortativity final : public Statistic {
 public:
  std::string name() const override { return "degree_assortativity"; }
  double value(const SimpleEdges& edges, std::span<const std::uint32_t> out,
               std::span<const std::uint32_t> in) const override;
};

// "rich_club_k{k}".
std::string rich_club_name(std::uint32_t k);

class RichClub final : public Statistic {
 public:
  explicit RichClub(std::uint32_t k) : k_(k) {}
  std::string name() const override { return rich_club_name(k_); }
  double value(const SimpleEdges& edges, std::span<const std::uint32_t> out,
               std::span<const std::uint32_t> in) const override;

 private:
  std::uint32_t k_;
};

// Codes are below the node count or 4294967295 (no group), one per node.
class PartitionModularity final : public Statistic {
 public:
  PartitionModularity(std::vector<std::uint32_t> codes, std::string partition)
      : codes_(std::move(codes)), partition_(std::move(partition)) {}
  std::string name() const override;
  double value(const SimpleEdges& edges, std::span<const std::uint32_t> out,
               std::span<const std::uint32_t> in) const override;

 private:
  std::vector<std::uint32_t> codes_;
  std::string partition_;
};

class Transitivity final : public Statistic {
 public:
  std::string name() const override { return "transitivity"; }
  double value(const SimpleEdges& edges, std::span<const std::uint32_t> out,
               std::span<const std::uint32_t> in) const override;
};

// Triangles and connected triples of the undirected simple projection of the pairs.
std::pair<std::uint64_t, double> count_triangles(std::span<const Pair> pairs, std::uint64_t node_count);

using StatisticList = std::vector<std::unique_ptr<Statistic>>;

// Every statistic's value on one graph, in list order.
std::vector<double> measure_all(const StatisticList& stats, const SimpleEdges& edges, const DegreeLists& degrees);
// "replica" and the statistic names.
std::vector<std::string> replica_header(const StatisticList& stats);
// The replica number, then the values (null when not finite).
std::vector<json::Value> replica_row(std::uint32_t replica, std::span<const double> values);
// The m-th value of every replica, in replica order.
std::vector<double> metric_samples(const std::vector<std::vector<double>>& replicas, std::size_t m);

// Mean, sd and z of an observed value against its replica samples.
result::NullSummary summarise(std::string model, double observed, std::span<const double> samples);

// Values of one replica: randomised copy, then every statistic; fails when cancelled.
DatasetResult<std::vector<double>> replica(const SimpleEdges& observed, const DegreeLists& degrees,
                                           const StatisticList& stats, std::uint64_t attempts, std::uint64_t seed,
                                           std::uint32_t r, const std::atomic<bool>* cancel);

std::vector<registry::ParamSpec> params();
DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx);
// The registry's entry: identifier, title, description, parameters and run.
extern const registry::AnalysisInterface kInterface;

}  // namespace zorva::analysis::null
