#pragma once
// Helpers of the record-import tests: run an import of a manifest or node-link file and
// read back the committed bundle as plain texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "records/record_import.h"
#include "test_files.h"
#include "zorva/import/import.h"
#include "zorva/store/dataset.h"

namespace zorva::import::testing {

// What a bundle holds, as texts: node IDs, "src>dst" per edge, and per node / edge the
// property cells as "name=value" ("-" for null), joined by ",".
struct BundleView {
  std::string name;
  bool directed = false;
  std::vector<std::string> nodes;
  std::vector<std::string> edges;
  std::vector<std::string> node_props;
  std::vector<std::string> edge_props;
  std::vector<std::string> edge_ids;
  std::string diagnostics;  // diagnostics/import.jsonl, empty when absent
  bool has_diagnostics = false;
  std::map<std::string, std::string> policies;
  std::map<std::string, std::uint64_t> repairs;
  std::optional<std::vector<float>> weights;
};

inline std::string row_text(const store::props::PropTable& t, std::uint64_t row) {
  auto cells = store::props::row_values(t, row);
  std::string s;
  if (!cells) return "error: " + cells.error().text();
  for (const auto& [name, v] : *cells) {
    if (!s.empty()) s += ",";
    s += name + "=" + v.value_or("-");
  }
  return s;
}

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline BundleView view_bundle(const std::filesystem::path& p) {
  BundleView v;
  auto ds = store::dataset::open(p);
  EXPECT_TRUE(ds.has_value()) << (ds ? "" : ds.error().text());
  if (!ds) return v;
  v.name = ds->manifest.name;
  v.directed = ds->directed();
  for (std::uint32_t i = 0; i < ds->node_count(); ++i) {
    v.nodes.push_back(store::ids::node_id_text(*ds, i));
    if (!ds->node_props.fields.empty()) v.node_props.push_back(row_text(ds->node_props, i));
  }
  for (std::uint32_t e = 0; e < ds->edge_count(); ++e) {
    v.edges.push_back(v.nodes[ds->src.values()[e]] + ">" + v.nodes[ds->dst.values()[e]]);
    if (!ds->edge_props.fields.empty()) v.edge_props.push_back(row_text(ds->edge_props, e));
    if (ds->edge_id_column) v.edge_ids.push_back(store::ids::edge_id_text(*ds, e));
  }
  if (ds->weight) v.weights = std::vector<float>(ds->weight->values().begin(), ds->weight->values().end());
  v.policies = ds->manifest.provenance.policies;
  v.repairs = ds->manifest.provenance.repairs;
  auto diag = p / "diagnostics" / "import.jsonl";
  v.has_diagnostics = std::filesystem::exists(diag);
  if (v.has_diagnostics) v.diagnostics = slurp(diag);
  return v;
}

inline pipeline::Readers record_readers() {
  pipeline::Readers r;
  r.records = pipeline::import_record_source;
  return r;
}

// Files of the folder (recursively, relative names) except the manifest, with contents.
inline std::map<std::string, std::string> bundle_files(const std::filesystem::path& p) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(p)) {
    if (!e.is_regular_file()) continue;
    auto rel = std::filesystem::relative(e.path(), p).string();
    if (rel == "manifest.json") continue;
    out[rel] = slurp(e.path());
  }
  return out;
}

// Entries of a folder whose name starts with ".zorva-import-" (scratch folders).
inline std::size_t scratch_folders(const std::filesystem::path& dir) {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(".zorva-import-")) ++n;
  }
  return n;
}

// The names in a folder, sorted: after a failed import only the inputs may remain.
inline std::vector<std::string> folder_names(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace zorva::import::testing
