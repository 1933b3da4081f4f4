#pragma once
// Exports from the window: the graph (GEXF 1.3 or GraphML), a subgraph as a table set, the
// node positions as CSV, and the view as an image. Each is recorded in the session first,
// before any check, then passes its path through the output check, decides its scope and
// starts its job (the image is left for the next frame). And the check itself, for every
// file the window writes at a path a person or a variable chose.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <vector>

#include "zorva/compose/still.h"
#include "zorva/compose/video.h"
#include "zorva/script/command.h"
#include "zorva/store/output.h"
#include "zorva/workbench/jobs/bodies.h"
#include "zorva/workbench/jobs/handles.h"

namespace zorva::workbench::window {
struct ViewArea;
}
namespace zorva::workbench::state {

struct WindowState;

// One way the window writes at a path a person or a variable chose: what it writes there
// (and beside it, and into a folder), declared once here with the words of its notices.
struct WriteRoute {
  std::string_view notice;  // the notices' first word ("export positions")
  std::string_view what;    // what a refusal says is written ("positions")
  store::output::Writes writes = store::output::Writes::File;
  std::span<const std::string_view> beside = {};
  std::span<const std::string_view> holds = {};
  // What an earlier run of the same export wrote beside its output, which it may replace
  // (store::output::Request::earlier), and the export as the refusal names it.
  bool (*earlier)(const zorva::fs::Place&) = nullptr;
  std::string_view by = {};
  // A folder an earlier run of the same export wrote, whose files it may replace
  // (store::output::Request::earlier_folder).
  bool (*earlier_folder)(const zorva::fs::Dir&) = nullptr;

  store::output::Request request(const std::filesystem::path& path) const;
};

// Whether the file at `p` is the state document an image export wrote beside its image, or
// the record a positions export wrote beside its CSV.
bool image_state_written(const zorva::fs::Place& p);
bool positions_record_written(const zorva::fs::Place& p);

namespace routes {
inline constexpr std::string_view kPositionsBeside[] = {"meta.json"};
inline constexpr std::string_view kImageBeside[] = {"json"};
inline constexpr std::string_view kSubgraphHolds[] = {"nodes.csv", "edges.csv", "manifest.json", "provenance.json"};
inline constexpr WriteRoute kExportGraph{"export", "graph"};
inline constexpr WriteRoute kExportSubgraph{"export subgraph", "subgraph",    store::output::Writes::Folder,
                                            {},                kSubgraphHolds, nullptr,
                                            "subgraph export", &jobs::subgraph_written};
inline constexpr WriteRoute kExportPositions{"export positions", "positions", store::output::Writes::File,
                                             kPositionsBeside, {}, &positions_record_written, "positions export"};
inline constexpr WriteRoute kExportImage{"image export", "image", store::output::Writes::File, kImageBeside, {},
                                         &image_state_written, "image export"};
inline constexpr WriteRoute kSaveView{"save view", "view"};
inline constexpr WriteRoute kSaveSession{"save session", "session"};
// Where a render goes: a still with its report beside it, a film's folder holding its
// manifest, with the report beside the folder.
inline constexpr WriteRoute kRenderStill{"render", "render", store::output::Writes::File, compose::job::kReportBeside,
                                         {},       &compose::job::written_by_render, "render"};
inline constexpr WriteRoute kRenderFilm{"render",
                                        "render",
                                        store::output::Writes::Folder,
                                        compose::job::kReportBeside,
                                        compose::video::kFilmHolds,
                                        &compose::job::written_by_render,
                                        "render",
                                        &compose::video::film_written};
// Every way above: what is decided for each of them alike is decided for every one listed here.
inline constexpr const WriteRoute* kAll[] = {&kExportGraph, &kExportSubgraph, &kExportPositions, &kExportImage,
                                             &kSaveView,    &kSaveSession,    &kRenderStill,     &kRenderFilm};
}  // namespace routes

// The files a script command's export writes besides the path it names: beside a file (an
// image's state document, the positions' record) or into a folder (the subgraph's tables),
// for the question before a script runs, which lists what the script would replace.
std::vector<std::filesystem::path> also_written(const script::ScriptCommand& command);

// What the export of a script command would meet at the path it names, decided now as its
// run would decide it: the error notice ("{notice}: {refusal}", or that of a graph file's
// extension); none when the command writes at no path, or passes.
std::optional<std::string> output_refusal(const WindowState& state, const script::ScriptCommand& command);

// The one output check (store::output::check) of `path` for `route`, with the open bundle
// as what the window reads: what passes is the folder held for the writer; a refusal is the
// error notice "{notice}: {refusal}", which names the path and the bundle, and none: nothing
// is written.
jobs::CheckedOutput checked_output(WindowState& state, const WriteRoute& route, const std::filesystem::path& path);

struct ExportScope {
  std::vector<std::uint32_t> nodes;
  std::optional<std::vector<std::uint32_t>> edges;
  bool truncated = false;
};

// The focus, else the node set, else the selected node's neighbourhood, else the filter,
// else the search hits; none for the whole graph (or without a dataset).
std::optional<ExportScope> export_scope(const window::ViewArea& state);
std::optional<std::string> describe_scope(const window::ViewArea& state);

void export_graph(WindowState& state, const std::filesystem::path& path);
void export_subgraph(WindowState& state, const std::filesystem::path& folder);
void export_positions(WindowState& state, const std::filesystem::path& path);
void export_image(WindowState& state, const std::filesystem::path& path);

// The extension of a file name (not a leading dot), ASCII lower case; none for "..", a name
// without a dot or an extension that is not valid text.
std::optional<std::string> lower_extension(const std::filesystem::path& path);

}  // namespace zorva::workbench::state
