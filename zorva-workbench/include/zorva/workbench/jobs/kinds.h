#pragma once
// The kinds of background job a window starts. Each kind has one body and one result
// message; its label is fixed, except for the layout jobs ("layout: {}" with the
// algorithm's title) and the analyses (named after the result they store).
#include <cstdint>
#include <string>
#include <string_view>

#include "zorva/base/json.h"

namespace zorva::workbench::jobs {

enum class JobKind : std::uint8_t {
  CommunityRegions,
  CommunityMetaGraph,
  Arrangement,
  CommunityProfile,
  CommunitiesOverTime,
  FindSimilar,
  SuggestLinks,
  ComputeLayout,
  SaveMarks,
  LoadLayout,
  ExportGraph,
  Analysis,
  Filter,
  MetaNodeEdges,
  ExportSubgraph,
  ExportPositions,
  OpenDataset,
  AggregateEdges,
  CompareVersions,
  Import,
  Search,
  Style,
  ShortestPath,
  Chart,
  Sankey,
  CommunityMatrix,
  RenderVideo,
  RenderImage,
  PrepareRender,
  CheckUpdates,
};

// The text of a kind is its job label; "layout" and "analysis" stand for the labels made
// per job (layout_label, and the analysis's result name).
constexpr auto describe(json::Tag<JobKind>) {
  using K = JobKind;
  return json::enumeration<K>(
      "JobKind", json::variant(K::CommunityRegions, "community regions", "CommunityRegions"),
      json::variant(K::CommunityMetaGraph, "community meta-graph", "CommunityMetaGraph"),
      json::variant(K::Arrangement, "arrangement", "Arrangement"),
      json::variant(K::CommunityProfile, "community profile", "CommunityProfile"),
      json::variant(K::CommunitiesOverTime, "communities over time", "CommunitiesOverTime"),
      json::variant(K::FindSimilar, "find similar", "FindSimilar"),
      json::variant(K::SuggestLinks, "suggest links", "SuggestLinks"),
      json::variant(K::ComputeLayout, "layout", "ComputeLayout"), json::variant(K::SaveMarks, "save marks", "SaveMarks"),
      json::variant(K::LoadLayout, "load layout", "LoadLayout"),
      json::variant(K::ExportGraph, "export graph", "ExportGraph"), json::variant(K::Analysis, "analysis", "Analysis"),
      json::variant(K::Filter, "filter", "Filter"), json::variant(K::MetaNodeEdges, "meta-node edges", "MetaNodeEdges"),
      json::variant(K::ExportSubgraph, "export subgraph", "ExportSubgraph"),
      json::variant(K::ExportPositions, "export positions", "ExportPositions"),
      json::variant(K::OpenDataset, "open dataset", "OpenDataset"),
      json::variant(K::AggregateEdges, "aggregate edges", "AggregateEdges"),
      json::variant(K::CompareVersions, "compare versions", "CompareVersions"),
      json::variant(K::Import, "import", "Import"), json::variant(K::Search, "search", "Search"),
      json::variant(K::Style, "style", "Style"), json::variant(K::ShortestPath, "shortest path", "ShortestPath"),
      json::variant(K::Chart, "chart", "Chart"), json::variant(K::Sankey, "sankey", "Sankey"),
      json::variant(K::CommunityMatrix, "community matrix", "CommunityMatrix"),
      json::variant(K::RenderVideo, "Render video", "RenderVideo"),
      json::variant(K::RenderImage, "Render image", "RenderImage"),
      json::variant(K::PrepareRender, "Prepare render", "PrepareRender"),
      json::variant(K::CheckUpdates, "check for updates", "CheckUpdates"));
}

// The fixed label of a kind ("open dataset"); see the note above for the two made per job.
inline std::string_view fixed_label(JobKind kind) { return json::text_of(kind); }

}  // namespace zorva::workbench::jobs
