/*
 * Turns what the window shows into export jobs and decides beforehand whether a path may be
 * written. A script command maps to a write route, and the route plus the open dataset's path go
 * to the output check, which yields either a checked output or a refusal text. The export
 * functions record their command in the session first, then take the scope from the view, get a
 * checked output and hand both to a job. The image export instead parks its checked output in the
 * window state. The scope and its description are worked out separately from the same view, so
 * their order of precedence has to agree.
 */
#include "zorva/workbench/state/exports.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "zorva/base/fs.h"
#include "zorva/base/json.h"
#include "zorva/base/utf8.h"
#include "zorva/render/filter/filter.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/script/words.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/jobs/bodies.h"
#include "zorva/workbench/kernels/graph_reads.h"
#include "zorva/store/output.h"
#include "zorva/workbench/state/image_state.h"
#include "zorva/workbench/state/notices.h"
#include "zorva/workbench/state/window.h"
#include "zorva/workbench/window/view.h"

namespace zorva::workbench::state {

namespace {

namespace cmd = script::cmd;
// Cap on the edges taken for a selected node's neighbourhood. It is also compared with the node's
// degree to mark the scope as truncated.
constexpr std::uint64_t kScopeEdges = 1'000'000;

std::string path_text(const std::filesystem::path& p) { return p.string(); }

}  // namespace

// Copies the route's fixed lists into a request that owns them, so that one route can serve many
// paths. `beside` holds extensions of sibling files and `holds` names files inside the target
// folder, as also_written spells out.
store::output::Request WriteRoute::request(const std::filesystem::path& path) const {
  store::output::Request r{path, writes};
  r.beside.assign(beside.begin(), beside.end());
  r.holds.assign(holds.begin(), holds.end());
  r.earlier = earlier;
  r.by = by;
  r.earlier_folder = earlier_folder;
  return r;
}

namespace {

// The JSON object in the file at `p` (never through a link); none for anything else.
std::optional<json::Value> object_at(const fs::Place& p) {
  // 16 shifted left by 20 is 16,777,216 bytes, the most that is read before parsing. When
  // read_entry gives no text, the caller gets none, just as for text that is not a JSON object.
  constexpr std::size_t kMostBytes = std::size_t{16} << 20;
  auto text = fs::read_entry(p, kMostBytes);
  if (!text) return std::nullopt;
  auto doc = json::parse(*text);
  if (!doc || !doc->is_object()) return std::nullopt;
  return std::move(*doc);
}

// A missing key and a value of another type both give false, so callers need no separate null
// test.
bool has_string(const json::Value& doc, std::string_view key) {
  const json::Value* v = doc.find(key);
  return v && v->is_string();
}

}  // namespace

namespace {

// The way a script command writes at the path it names; none for a command that does not.
struct Routed {
  // Both pointers are null or both are set. `path` points into the command it was taken from, so a
  // Routed must not outlive that command.
  const WriteRoute* route = nullptr;
  const std::string* path = nullptr;
};
// Each export alternative pairs with the address of its route, and output_refusal compares that
// address to recognise the graph export. A copied route would not match there.
Routed route_of(const script::ScriptCommand& command) {
  if (const auto* c = std::get_if<cmd::ExportGraph>(&command)) return {&routes::kExportGraph, &c->path};
  if (const auto* c = std::get_if<cmd::ExportSub>(&command)) return {&routes::kExportSubgraph, &c->path};
  if (const auto* c = std::get_if<cmd::ExportImage>(&command)) return {&routes::kExportImage, &c->path};
  if (const auto* c = std::get_if<cmd::ExportPositions>(&command)) return {&routes::kExportPositions, &c->path};
  return {};
}

// Shared by output_refusal and export_graph, so the early check and the export itself give the
// same words.
constexpr std::string_view kNotGraphFile = "export: the file must end in .gexf or .graphml";

// The graph export's format from its file's extension: GraphML, GEXF, or none.
std::optional<bool> graphml_named(const std::filesystem::path& path) {
  // The optional tells whether the extension is known and the bool inside tells which format it
  // is. Testing the optional alone does not ask for GraphML: `a.gexf` gives an engaged optional
  // holding false.
  const auto ext = lower_extension(path);
  if (ext && *ext == "graphml") return true;
  if (ext && *ext == "gexf") return false;
  return std::nullopt;
}

// Passed to the output check next to the request, so the check knows which path the open view
// reads from. Empty when no dataset is open.
std::vector<std::filesystem::path> window_reads(const WindowState& state) {
  std::vector<std::filesystem::path> reads;
  if (state.view) reads.push_back(state.view->dataset->path);
  return reads;
}

std::string refusal_notice(const WriteRoute& route, const store::output::Refusal& refusal) {
  return fmt::format("{}: {}", route.notice, utf8::lossy(refusal.text(route.what)));
}

}  // namespace

// Lists the extra paths an export writes besides the one it names. Extensions in `beside` replace
// that of the path, while names in `holds` are joined below it, so folder `out` with the name
// `n.csv` adds `out/n.csv`. The named path itself is not in the list.
std::vector<std::filesystem::path> also_written(const script::ScriptCommand& command) {
  const Routed r = route_of(command);
  std::vector<std::filesystem::path> out;
  if (!r.route) return out;
  for (const std::string_view extension : r.route->beside)
    out.push_back(fs::Place(*r.path).with_extension(extension).path());
  for (const std::string_view name : r.route->holds) out.push_back(std::filesystem::path(*r.path) / name);
  return out;
}

// None means there is no objection, which is also the answer for commands that write nothing. The
// output from a passing check is dropped here; the export functions run the check again through
// checked_output when they start.
std::optional<std::string> output_refusal(const WindowState& state, const script::ScriptCommand& command) {
  const Routed r = route_of(command);
  if (!r.route) return std::nullopt;
  // Asked before the output check, as export_graph does, so a wrong extension is reported ahead of
  // any refusal about the path.
  if (r.route == &routes::kExportGraph && !graphml_named(*r.path)) return std::string(kNotGraphFile);
  auto out = store::output::check(r.route->request(*r.path), window_reads(state));
  if (out) return std::nullopt;
  return refusal_notice(*r.route, out.error());
}

// Recognises an image's state record by its content, not by its file name: a string `dataset_id`
// and a `note` equal to one of two known texts. Changing either constant makes records with the
// former text unrecognised.
bool image_state_written(const fs::Place& p) {
  const auto doc = object_at(p);
  if (!doc || !has_string(*doc, "dataset_id")) return false;
  const json::Value* note = doc->find("note");
  return note && note->is_string() && (note->as_string() == kImageNote || note->as_string() == kUndirectedImageNote);
}

// Recognises a positions record by a string `dataset_id` together with an object under `layout`.
// An image record lacking `layout` therefore does not pass.
bool positions_record_written(const fs::Place& p) {
  const auto doc = object_at(p);
  if (!doc || !has_string(*doc, "dataset_id")) return false;
  const json::Value* layout = doc->find("layout");
  return layout && layout->is_object();
}

// Null means refused, and the user has then been told already, so callers just return without a
// second notice.
jobs::CheckedOutput checked_output(WindowState& state, const WriteRoute& route, const std::filesystem::path& path) {
  auto out = store::output::check(route.request(path), window_reads(state));
  if (!out) {
    notify(state, refusal_notice(route, out.error()), true);
    return nullptr;
  }
  return std::make_shared<const store::output::Output>(std::move(*out));
}

// `a.GEXF` gives `gexf` and `a.tar.gz` gives `gz`. A name without a dot, or whose only dot comes
// first as in `.gexf`, has no extension.
std::optional<std::string> lower_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  // The last dot of `..` is at index 1, so without this test the parent folder would pass the
  // checks below with an empty extension.
  if (name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  if (!utf8::valid(ext)) return std::nullopt;
  return utf8::ascii_lower(ext);
}

// The first source present wins: focus, node set, selected node, display filter, then search hits.
// None means nothing narrows the view, which export_graph takes as the whole graph and
// export_subgraph as nothing to export. Only the focus and the selected node fill in edges.
std::optional<ExportScope> export_scope(const window::ViewArea& state) {
  if (!state.view) return std::nullopt;
  const window::OpenView& v = *state.view;
  const auto& ds = *v.dataset;
  if (v.focus) {
    ExportScope s;
    for (const auto& [node, value] : v.focus->entries) s.nodes.push_back(node);
    s.edges = v.focus->edges;
    s.truncated = v.focus->truncated;
    return s;
  }
  if (v.node_set) {
    ExportScope s;
    const window::BitSet& b = *v.node_set->members;
    for (std::uint64_t i = 0; i < b.len; ++i)
      if (b.test(i)) s.nodes.push_back(static_cast<std::uint32_t>(i));
    return s;
  }
  if (v.selection)
    if (const auto* n = std::get_if<window::selection::Node>(&*v.selection)) {
      ExportScope s;
      // The degree counted when the dataset opened: also right without an in-direction.
      const auto degree = static_cast<std::uint64_t>((*v.node_degrees)[n->node]);
      std::vector<std::uint32_t> edges = kernels::node_edges(ds, n->node, kScopeEdges, kScopeEdges);
      // The lookup takes the cap twice and may return more than one cap's worth, so the list is
      // cut back to a single one.
      if (edges.size() > kScopeEdges) edges.resize(kScopeEdges);
      s.nodes.push_back(n->node);
      for (const auto& [a, b] : kernels::edge_endpoints(ds, edges)) {
        s.nodes.push_back(a);
        s.nodes.push_back(b);
      }
      // The node itself comes back as an end of its edges. Node 5 with edges 5-2 and 5-9 collects
      // 5, 5, 2, 5, 9, which sorting and unique reduce to 2, 5, 9; unique drops only adjacent
      // repeats, hence the sort.
      std::sort(s.nodes.begin(), s.nodes.end());
      s.nodes.erase(std::unique(s.nodes.begin(), s.nodes.end()), s.nodes.end());
      s.edges = std::move(edges);
      // The degree is used because the edge list has already been cut: at 1,500,000 edges it holds
      // exactly 1,000,000 and cannot show that some are missing.
      s.truncated = degree > kScopeEdges;
      return s;
    }
  if (v.filter_result && v.filter_result->nodes) {
    ExportScope s;
    const auto& words = *v.filter_result->nodes;
    // One bit per node in 64-bit words: node 70 is bit 6 of word 1.
    for (std::uint32_t i = 0; i < ds.node_count(); ++i)
      if ((words[i / 64] >> (i % 64)) & 1u) s.nodes.push_back(i);
    return s;
  }
  if (!v.search_hits.empty()) {
    ExportScope s;
    s.nodes = v.search_hits;
    // Sorts the copy, leaving the view's own hits in their order.
    std::sort(s.nodes.begin(), s.nodes.end());
    return s;
  }
  return std::nullopt;
}

// Tests the sources in the same order as export_scope. A new source belongs at the same place in
// both, or an export would carry the wrong label.
std::optional<std::string> describe_scope(const window::ViewArea& state) {
  if (!state.view) return std::nullopt;
  const window::OpenView& v = *state.view;
  if (v.focus) return "focus: " + v.focus->description;
  if (v.node_set) return fmt::format("node set ({} nodes)", v.node_set->count);
  if (v.selection)
    if (const auto* n = std::get_if<window::selection::Node>(&*v.selection))
      return "neighbourhood of " + store::ids::node_id_text(*v.dataset, n->node);
  if (v.filter_result) return fmt::format("display filter ({} nodes)", v.filter_result->selected);
  if (!v.search_hits.empty()) return fmt::format("search hits for “{}”", v.search_text);
  return std::nullopt;
}

void export_graph(WindowState& state, const std::filesystem::path& path) {
  // Recorded before any check, so the session also keeps an export that is then refused.
  session::append(state.session, script::ScriptCommand{cmd::ExportGraph{path_text(path)}});
  const auto graphml = graphml_named(path);
  if (!graphml) {
    notify(state, std::string(kNotGraphFile), true);
    return;
  }
  const auto description = describe_scope(state);
  auto scope = export_scope(state);
  if (!state.view) return;
  auto out = checked_output(state, routes::kExportGraph, path);
  if (!out) return;
  const window::OpenView& v = *state.view;
  jobs::ExportGraphInput input;
  if (scope) {
    input.nodes = std::move(scope->nodes);
    input.edges = std::move(scope->edges);
  } else {
    // Without a scope every node index from 0 to the node count less one is listed and the edge
    // list stays empty.
    input.nodes.resize(v.dataset->node_count());
    for (std::uint32_t i = 0; i < input.nodes.size(); ++i) input.nodes[i] = i;
  }
  // `truncated` can still be read after the moves above, since those emptied only the two vectors.
  input.provenance = fmt::format("{} (dataset {}) · scope: {}{} · layout: {} · colour: {} · size: {}",
                                 v.dataset->manifest.name, v.dataset->manifest.dataset_id,
                                 description.value_or("whole graph"), scope && scope->truncated ? " (truncated)" : "",
                                 v.layout_name.value_or("none"), v.style.color.source.to_text(),
                                 v.style.size.source.to_text());
  input.dataset = v.dataset;
  input.filter = v.filter_result;
  input.positions = v.positions;
  input.scene = v.style_result;
  input.style = v.style;
  for (const auto& m : v.result_list) input.results.push_back(m.name);
  input.out = std::move(out);
  input.graphml = *graphml;
  input.budget = state.memory;
  jobs::spawn(state.jobs, std::string(jobs::fixed_label(jobs::JobKind::ExportGraph)),
              v.dataset,
              [input = std::move(input)](const jobs::JobHandle& h, const jobs::JobSender&) {
                return jobs::export_graph(input, h);
              });
}

void export_subgraph(WindowState& state, const std::filesystem::path& folder) {
  session::append(state.session, script::ScriptCommand{cmd::ExportSub{path_text(folder)}});
  const auto description = describe_scope(state);
  if (!description) {
    notify(state, "nothing to export: focus, select a node, filter or search first", true);
    return;
  }
  auto scope = export_scope(state);
  if (!scope || !state.view) return;
  auto out = checked_output(state, routes::kExportSubgraph, folder);
  if (!out) return;
  const window::OpenView& v = *state.view;
  // The initialisers go by position, so their order has to follow the fields of the input type.
  jobs::ExportSubgraphInput input{std::move(out), std::move(scope->nodes),   std::move(scope->edges),
                                  scope->truncated, v.dataset, v.filter_result, v.dataset->manifest.name,
                                  *description, state.memory};
  jobs::spawn(state.jobs, std::string(jobs::fixed_label(jobs::JobKind::ExportSubgraph)),
              v.dataset,
              [input = std::move(input)](const jobs::JobHandle& h, const jobs::JobSender&) {
                return jobs::export_subgraph(input, h);
              });
}

void export_positions(WindowState& state, const std::filesystem::path& path) {
  session::append(state.session, script::ScriptCommand{cmd::ExportPositions{path_text(path)}});
  if (!state.view) return;
  auto out = checked_output(state, routes::kExportPositions, path);
  if (!out) return;
  jobs::ExportPositionsInput input{std::move(out), state.view->dataset, state.memory};
  jobs::spawn(state.jobs, std::string(jobs::fixed_label(jobs::JobKind::ExportPositions)),
              state.view->dataset,
              [input = std::move(input)](const jobs::JobHandle& h, const jobs::JobSender&) {
                return jobs::write_csv(input, h);
              });
}

void export_image(WindowState& state, const std::filesystem::path& path) {
  session::append(state.session, script::ScriptCommand{cmd::ExportImage{path_text(path)}});
  if (!state.view) return;
  // No job starts here. A refused path leaves an earlier pending export in place.
  if (auto out = checked_output(state, routes::kExportImage, path)) state.pending_export = std::move(out);
}

}  // namespace zorva::workbench::state
