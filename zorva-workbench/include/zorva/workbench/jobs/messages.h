#pragma once
// JobMessage: the one message type of a window's job-result channel. Jobs, the packet
// builder, the label readers, the Render tab's preview workers and the window itself send
// them; only the window's tick (state::tick) receives and applies them, in arrival order.
// Large payloads travel as shared, read-only handles, so installing one is a pointer swap.
//
// Every job ends with JobEnded. A job that fails sends Error ("{label}: {sentence}") first;
// a job that fails or is cancelled sends its starter's HandBack (Abandoned) before
// JobEnded, so that the tick clears the busy flag or request key the starter set exactly
// as the job's result would have. A result carries the hand-back too: a Cancel asked after
// the job sent it and before the tick took it drops it just the same.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "zorva/analysis/progress.h"
#include "zorva/workbench/jobs/handles.h"
#include "zorva/workbench/jobs/kinds.h"
#include "zorva/workbench/jobs/results.h"

namespace zorva::workbench::jobs {

// What the starter of a job marked as in flight, to be cleared when the job ends without
// its result: the job's kind with the request number or key it was started under.
struct HandBack {
  JobKind kind = JobKind::OpenDataset;
  std::uint64_t generation = 0;
  std::string key;
  bool failed = false;  // set when sent: the job failed (asking again fails again), not cancelled
};

namespace msg {

struct JobEnded {};
struct UpdateCheck {
  std::variant<Release, std::string> outcome;  // the release, or the error text
};
struct Error {
  std::string text;
};
struct Info {
  std::string text;
};
struct DatasetOpened {
  std::shared_ptr<const store::dataset::Dataset> dataset;
  std::uint8_t flag = 0;
};
// Positions with their spatial and group indexes (the SceneIndex's layout key is the
// positions' identity), the layout request number and, when the layout was stored as a
// slot, the slot's record.
struct LayoutReady {
  std::shared_ptr<const render::scene::SceneIndex> positions;
  std::uint64_t generation = 0;
  std::optional<StoredLayout> stored;
};
struct NoSavedLayout {};
// The scene carries the style generation it was resolved for.
struct StyleReady {
  std::shared_ptr<const render::scene::Scene> scene;
};
// The packet records the positions' identity, the style generation and the filter result's
// generation it was built from.
struct PacketReady {
  std::shared_ptr<const render::scene::Packet> packet;
};
struct GroupEdgesReady {};
struct Imported {
  ImportSummary report;
  OpenRequest open;
};
struct ImportRejected {
  std::string text;
};
struct AnalysisStored {
  std::string name;
};
struct ResultsChanged {};
struct LabelTexts {
  std::vector<std::pair<std::uint32_t, std::optional<std::string>>> labels;
  std::vector<std::uint32_t> unread = {};  // asked for, passed over for a newer request
  std::shared_ptr<const store::dataset::Dataset> dataset = {};  // whose labels these are
};
// Results that hold node indices and no request number name the dataset they were
// computed on (none: not said), so that one answering after another dataset opened is
// dropped.
struct SearchHits {
  std::string query;
  std::vector<std::uint32_t> nodes;
  std::vector<std::string> matches;  // where the hits matched, one text per batch
  std::shared_ptr<const store::dataset::Dataset> dataset = {};  // whose nodes these are
};
// The selection's generation is the filter request's identity.
struct FilterReady {
  std::shared_ptr<const render::filter::WindowSelection> selection;
};
struct ShortestPath {
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  std::optional<std::vector<std::uint32_t>> nodes;  // none: no path
  std::vector<std::uint32_t> edges;
  std::optional<std::uint64_t> budget_visited = {};  // the visit budget ended the search after so many nodes
  std::shared_ptr<const store::dataset::Dataset> dataset = {};  // whose nodes these are
};
struct CommunityProfile {
  std::shared_ptr<const CommunityProfileResult> profile;
  std::shared_ptr<const store::dataset::Dataset> dataset = {};  // whose nodes these are
};
struct SimilarNodes {
  std::shared_ptr<const SimilarResult> result;
};
struct SuggestedLinks {
  std::uint32_t node = 0;
  std::shared_ptr<const SuggestedResult> candidates;
  std::shared_ptr<const store::dataset::Dataset> dataset = {};  // whose nodes these are
};
struct MetaGraph {
  std::string key;
  std::shared_ptr<const render::community::MetaGraph> graph;
};
struct MetaNodeEdges {
  std::uint64_t generation = 0;
  std::shared_ptr<const MetaEdgeCounts> counts;
};
struct VersionComparison {
  std::shared_ptr<const ComparisonResult> comparison;
  std::shared_ptr<const store::dataset::Dataset> dataset = {};  // whose nodes these are
};
struct AttributeFlows {
  std::string key;
  std::shared_ptr<const FlowsResult> flows;
};
struct CommunitiesOverTime {
  std::shared_ptr<const TracksResult> tracks;
  std::uint64_t generation = 0;
  std::shared_ptr<const store::dataset::Dataset> dataset = {};  // whose communities these are
};
struct ArrangementReady {
  std::string key;
  std::shared_ptr<const ArrangementResult> arrangement;
};
struct CommunityMatrix {
  std::shared_ptr<const MatrixResult> matrix;
  std::shared_ptr<const store::dataset::Dataset> dataset = {};  // whose nodes these are
};
struct CommunityRegions {
  std::string key;
  std::shared_ptr<const render::community::RegionGrid> grid;
};
// The chart model carries its request key.
struct Chart {
  std::shared_ptr<const ChartResult> chart;
  bool scatter = false;
};
struct RenderPrepared {
  std::uint64_t key = 0;
  std::shared_ptr<const RenderScene> scene;  // none when preparing failed
  std::optional<std::string> error;
};
struct PreviewItem {
  std::shared_ptr<const PreviewFrame> frame;
};
struct RenderProgress {
  RenderUpdate update;
};
struct Abandoned {
  HandBack hand_back;
};

}  // namespace msg

// The 34 cases, in their fixed order (the first 33 are the window's, the last the
// framework's hand-back of a failed or cancelled job). Copying, moving and destroying one
// is compiled once, in messages.cpp, not in every job that sends one.
struct JobMessage
    : std::variant<msg::JobEnded, msg::UpdateCheck, msg::Error, msg::Info, msg::DatasetOpened, msg::LayoutReady,
                   msg::NoSavedLayout, msg::StyleReady, msg::PacketReady, msg::GroupEdgesReady, msg::Imported,
                   msg::ImportRejected, msg::AnalysisStored, msg::ResultsChanged, msg::LabelTexts, msg::SearchHits,
                   msg::FilterReady, msg::ShortestPath, msg::CommunityProfile, msg::SimilarNodes, msg::SuggestedLinks,
                   msg::MetaGraph, msg::MetaNodeEdges, msg::VersionComparison, msg::AttributeFlows,
                   msg::CommunitiesOverTime, msg::ArrangementReady, msg::CommunityMatrix, msg::CommunityRegions,
                   msg::Chart, msg::RenderPrepared, msg::PreviewItem, msg::RenderProgress, msg::Abandoned> {
  using variant::variant;
  JobMessage() = default;
  // Where it comes from, for the jobs that applying it starts (JobList::applying): the
  // progress record of the job that sent it, or what the window was doing when it sent it
  // to itself; none when not said. Held, so that no job started meanwhile can have its
  // address while the message waits.
  std::shared_ptr<const void> from;
  // On a job's result: the job, so that the tick drops the result when Cancel was asked
  // before the tick came to it, and its starter's hand-back, which the tick applies then in
  // the result's place. Empty on every other message.
  analysis::progress::JobHandle job;
  std::optional<HandBack> hand_back;
  JobMessage(const JobMessage&);
  JobMessage(JobMessage&&) noexcept;
  JobMessage& operator=(const JobMessage&);
  JobMessage& operator=(JobMessage&&) noexcept;
  ~JobMessage();
};

}  // namespace zorva::workbench::jobs
