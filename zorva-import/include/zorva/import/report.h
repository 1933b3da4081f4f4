#pragma once
// The end of every successful import: read the committed bundle's manifest, count
// self-loops and repeated edges, append the summary line to the notes and build the
// ImportReport the caller gets back (and `zorva-graph` writes into its reports).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zorva/base/json.h"
#include "zorva/core/error.h"
#include "zorva/import/diagnostics.h"

namespace zorva::store::folder {
class Folder;
}
namespace zorva::store::manifest {
struct Manifest;
}

namespace zorva::import::pipeline {

// How edge endpoints are joined to nodes.
enum class JoinMode : std::uint8_t { Auto = 0, Hash = 1, External = 2 };
constexpr auto describe(json::Tag<JoinMode>) {
  return json::enumeration<JoinMode>(
      "JoinMode", json::variant(JoinMode::Auto, "auto", "Auto", "decided by the memory plan"),
      json::variant(JoinMode::Hash, "hash", "Hash", "an in-memory node index"),
      json::variant(JoinMode::External, "external", "External", "an external sort/merge join"));
}

// The path written as its text.
struct PathCodec {
  template <class De>
  static bool read(De& de, std::filesystem::path& out) {
    std::string s;
    if (!json::Codec<std::string>::read(de, s)) return false;
    out = std::move(s);
    return true;
  }
  static void write(json::Writer& w, const std::filesystem::path& p) { w.string(p.string()); }
};

struct ImportReport {
  std::filesystem::path dataset;
  std::uint64_t nodes = 0;
  std::uint64_t edges = 0;
  JoinMode join = JoinMode::Hash;
  std::map<std::string, std::uint64_t> counts;
  std::vector<ImportDiagnostic> samples;
  std::uint32_t restarts = 0;
  std::uint64_t scratch_bytes = 0;
  double seconds = 0.0;
  std::string format;
  bool directed = false;
  std::uint64_t self_loops = 0;
  std::uint64_t duplicate_edges = 0;
  std::optional<std::string> layout;
  std::vector<std::string> notes;
  friend bool operator==(const ImportReport&, const ImportReport&) = default;
};
constexpr auto describe(json::Tag<ImportReport>) {
  using R = ImportReport;
  return json::record<R>(
      "ImportReport", json::field<PathCodec>("dataset", &R::dataset, "the committed bundle"),
      json::field("nodes", &R::nodes, "node count of the bundle"), json::field("edges", &R::edges, "edge count"),
      json::field("join", &R::join, "how endpoints were joined"),
      json::field("counts", &R::counts, "diagnostics per entity and kind"),
      json::field("samples", &R::samples, "the first diagnostics, at most 200"),
      json::field("restarts", &R::restarts, "passes repeated to drop records"),
      json::field("scratch_bytes", &R::scratch_bytes, "bytes of run files written"),
      json::field("seconds", &R::seconds, "wall time of the import"),
      json::field("format", &R::format, "what was imported"),
      json::field("directed", &R::directed, "whether the bundle is directed"),
      json::field("self_loops", &R::self_loops, "edges from a node to itself"),
      json::field("duplicate_edges", &R::duplicate_edges, "edges repeating an earlier edge"),
      json::field("layout", &R::layout, "layout slot made from positions in the source"),
      json::field("notes", &R::notes, "remarks of the preparation, then the summary line"));
}

struct LoopsAndDuplicates {
  std::uint64_t self_loops = 0;
  std::uint64_t duplicate_edges = 0;
};
// Self-loops from the manifest statistics. Duplicates: for an undirected bundle
// edges - loops - sym_arcs / 2 (not below 0); for a directed one every repeat of a
// (source, target) pair in the out-adjacency after its first, read from the bundle's out
// index (the only files it maps).
DatasetResult<LoopsAndDuplicates> loop_and_duplicate_counts(const store::folder::Folder& bundle,
                                                            const store::manifest::Manifest& m);
std::uint64_t directed_duplicates(std::span<const std::uint64_t> offsets, std::span<const std::uint32_t> neighbours);
std::uint64_t undirected_duplicates(std::uint64_t edges, std::uint64_t self_loops, std::uint64_t sym_arcs);

// "{} nodes, {} edges ({} self-loops, {} duplicate edges{})".
std::string summary_line(std::uint64_t nodes, std::uint64_t edges, const LoopsAndDuplicates& c);

using Clock = std::chrono::steady_clock;

// Reads the committed bundle at `bundle` and assembles the report; `counts` start as
// the bundle's provenance repairs. An error leaves the bundle committed.
DatasetResult<ImportReport> finish(const std::filesystem::path& destination, std::filesystem::path bundle,
                                   std::string format, bool directed, std::vector<std::string> notes,
                                   std::optional<std::string> layout, JoinMode join, Clock::time_point start);

}  // namespace zorva::import::pipeline
