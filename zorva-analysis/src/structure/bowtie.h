#pragma once
// The bow-tie: every node of a directed view placed around the giant strongly connected
// component (in it, IN, OUT, tendrils, tubes or apart), with the hop distance of IN and OUT
// nodes to it.
#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "zorva/analysis/result.h"
#include "zorva/analysis/view.h"
#include "zorva/core/error.h"

namespace zorva::analysis::registry {
struct AnalysisInterface;
struct RunContext;
}

namespace zorva::analysis::bowtie {

// Class values; kOutside (not in the view's node mask) has no name.
enum BowtieClass : std::uint8_t { kScc, kIn, kOut, kInTendril, kOutTendril, kTube, kDisconnected, kOutside };
inline constexpr std::array<std::string_view, 7> kClassNames{"scc",         "in",   "out",         "in-tendril",
                                                             "out-tendril", "tube", "disconnected"};

struct Bowtie {
  std::vector<std::uint8_t> classes;
  std::vector<double> distance;  // NaN outside IN, OUT and the giant component
};

DatasetResult<Bowtie> classify(const view::GraphView& view, const std::atomic<bool>* cancel);

// The nodes, ascending, of strong component 0, and of one class.
std::vector<std::uint32_t> giant_members(std::span<const std::uint32_t> component);
std::vector<std::uint32_t> class_members(std::span<const std::uint8_t> classes, BowtieClass c);

// (name, count) of the seven named classes, in class order.
std::vector<std::pair<std::string_view, std::uint64_t>> count_pairs(const std::array<std::uint64_t, 8>& counts);

DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx);
// The registry's entry: identifier, title, description, parameters and run.
extern const registry::AnalysisInterface kInterface;

}  // namespace zorva::analysis::bowtie
