#pragma once
// Measures of any grouping of the nodes (a partition or a categorical property, resolved
// by groups::resolve): the Guimerà–Amaral participation roles (`roles`) and mixing between
// groups with Newman's assortativity and local assortativity (`mixing`).
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "zorva/analysis/result.h"
#include "zorva/analysis/view.h"
#include "zorva/core/error.h"

namespace zorva::analysis::registry {
struct AnalysisInterface;
struct RunContext;
struct ParamSpec;
}

namespace zorva::analysis::roles {

enum class Direction : std::uint8_t { Out, In, Both };

// Per node, over its links in the view along `dir` (loops and ungrouped neighbours left
// out): k, the links into its own group, and P = 1 − Σ (share per group)², NaN without links.
struct Participation {
  std::vector<double> k;
  std::vector<double> p;
};
Participation participation(const view::GraphView& view, std::span<const std::uint32_t> codes, Direction dir);

// Within-group z-score of k over every grouped dataset node (population deviation; 0 in a
// group without spread; NaN without a group). `groups` bounds the codes.
std::vector<double> within_z(std::span<const std::uint32_t> codes, std::span<const double> k, std::size_t groups);

// 0..6 for R1..R7, 255 when z or P is NaN.
std::uint8_t role_of(double z, double p);
// "R1 ultra-peripheral", ..., "R7 kinless hub".
const std::vector<std::string>& role_names();

std::vector<registry::ParamSpec> params();
DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx);
// The registry's entry: identifier, title, description, parameters and run.
extern const registry::AnalysisInterface kInterface;

}  // namespace zorva::analysis::roles

namespace zorva::analysis::mixing {

// Oriented links between grouped ends of the view: e(g, h) as sorted (key g·2^32 + h,
// count) pairs, A(g) leaving, B(h) entering, m in all. Undirected datasets count both ways.
struct Tally {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
  std::vector<double> a;
  std::vector<double> b;
  double m = 0.0;
};
Tally tally(const view::GraphView& view, std::span<const std::uint32_t> codes, std::size_t groups);

// Newman's coefficient r over all groups; 0 when the expected share Y is not below 1.
double assortativity(const Tally& t);

// (A(g) + B(g)) / max(2m, 1) for every group of [first, last).
std::vector<double> group_shares(std::size_t first, std::size_t last, std::span<const double> a,
                                 std::span<const double> b, double m);
// The kept groups' names in order, then "other" when groups were left over.
std::vector<std::string> mixing_labels(std::span<const std::string> names, std::span<const std::uint32_t> kept,
                                       bool rest);

// Own-group share of each node's links relative to chance, and its mean with the
// neighbours' values.
std::vector<double> local(const view::GraphView& view, std::span<const std::uint32_t> codes,
                          std::span<const double> shares);
std::vector<double> smoothed(const view::GraphView& view, std::span<const double> local);

inline constexpr std::uint64_t kMaxTop = 10000;

std::vector<registry::ParamSpec> params();
DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx);
// The registry's entry: identifier, title, description, parameters and run.
extern const registry::AnalysisInterface kInterface;

}  // namespace zorva::analysis::mixing
