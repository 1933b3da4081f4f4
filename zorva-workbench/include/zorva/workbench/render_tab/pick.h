#pragma once
// The Render workspace's question for a file or folder, apart from the workspace so that
// the interface's memory of the question does not read the whole Render tab.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zorva::workbench::render_tab {

struct PickRequest {
  bool folder = false;
  std::string title;
  std::string suggested;
  std::string filter_name;  // files only
  std::string extension;
  std::optional<std::filesystem::path> start;
  bool save = true;  // a file or folder to write; false: one that exists, to read
  // Further filters the chooser offers after the first (files only).
  struct Filter {
    std::string name;
    std::string extension;
  };
  std::vector<Filter> more_filters = {};
};
// A modal picker; none when the user cancelled.
using Picker = std::function<std::optional<std::filesystem::path>(const PickRequest&)>;

}  // namespace zorva::workbench::render_tab
