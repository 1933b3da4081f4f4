#pragma once
// Exports from the window: the graph (GEXF 1.3 or GraphML), a subgraph as a table set, the
// node positions as CSV, and the view as an image. Each is recorded in the session first,
// before any check, then decides its scope and starts its job (the image is left for the
// next frame).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zorva::workbench::window {
struct ViewArea;
}
namespace zorva::workbench::state {

struct WindowState;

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
