#pragma once
// A saved view: what a window draws (camera, style, display filter, selected node, layout
// slot, edge view), kept as "views/<name>.json" in the bundle with the identifier of the
// dataset it was made on and fingerprints of the stored inputs it draws on. Read with the
// workbench's record rules (unknown keys skipped, a repeated key refused, "missing field"
// for dataset_id, style and filters, also as an array of at least five values); written in
// the pretty form with all nine keys in order (null for none), no final line feed.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/base/json.h"
#include "zorva/render/style/style.h"

namespace zorva::workbench::files {

struct SavedView {
  std::string dataset_id;
  std::optional<render::style::Camera> camera;
  render::style::Style style;
  std::vector<render::style::Predicate> filters;
  std::optional<std::string> selected_node;  // the node's ID as text
  std::optional<std::string> layout;         // the layout slot
  render::style::EdgeView edges;
  std::map<std::string, std::string> fingerprints;
  std::string zorva_version;
  friend bool operator==(const SavedView&, const SavedView&) = default;

  // The error's text is the message with " at line L column C" when it has a position.
  static Result<SavedView, json::Error> from_json(std::string_view text);
};

constexpr auto describe(json::Tag<SavedView>) {
  using R = SavedView;
  return json::record<R>(
      "SavedView", json::field("dataset_id", &R::dataset_id, "the dataset the view was made on"),
      json::field("camera", &R::camera, "the camera; null for none").with_default(),
      json::field("style", &R::style, "how the view draws"), json::field("filters", &R::filters, "the display filter"),
      json::field("selected_node", &R::selected_node, "the selected node's ID; null for none"),
      json::field("layout", &R::layout, "the layout slot; null for none").with_default(),
      json::field("edges", &R::edges, "which edges are drawn").with_default(),
      json::field("fingerprints", &R::fingerprints, "fingerprints of the stored inputs").with_default(),
      json::field("zorva_version", &R::zorva_version, "the program that wrote it").with_default());
}

// The pretty JSON text, or a refusal when a number of the view is not finite (such a view
// could not be read back).
Result<std::string, std::string> saved_view_json(const SavedView& view);

// Whether `name` is one plain file name: not empty, ".", "..", and without "/", "\" or ":".
bool plain_file_name(std::string_view name);

}  // namespace zorva::workbench::files
