#pragma once
// Snapshot: the complete, comparable inputs of what a window shows: layout slot, camera,
// style, display filter, edge view, the node set's recipe, meta-nodes, search, selection and
// focus. Derived results (filter bits, scenes, positions, hits, focus results) are not part of
// it: restoring a snapshot recomputes them. It is the unit of undo and redo, of the session
// recording, of the automation state dump and of the agent's view comparison.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zorva/render/style/style.h"
#include "zorva/script/command.h"

namespace zorva::workbench::window {

using render::style::Camera;
using render::style::EdgeView;
using render::style::Predicate;
using render::style::Style;
using script::Direction;
// One set operation: its mode and its source, as the script command `set` carries them.
using SetOp = script::cmd::Set;

struct GroupSpec {
  std::string name;
  std::vector<SetOp> ops;
  friend bool operator==(const GroupSpec&, const GroupSpec&) = default;
};

namespace selection {
struct Node {
  std::uint32_t node = 0;
  friend bool operator==(const Node&, const Node&) = default;
};
struct Edge {
  std::uint32_t edge = 0;
  friend bool operator==(const Edge&, const Edge&) = default;
};
// An overview group: a cell of the layout's spatial index.
struct Group {
  std::uint32_t group = 0;
  friend bool operator==(const Group&, const Group&) = default;
};
}  // namespace selection
using Selection = std::variant<selection::Node, selection::Edge, selection::Group>;

namespace focus {
struct Neighborhood {
  std::uint32_t seed = 0;
  Direction dir = Direction::Both;
  std::uint32_t hops = 1;
  friend bool operator==(const Neighborhood&, const Neighborhood&) = default;
};
struct Path {
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  friend bool operator==(const Path&, const Path&) = default;
};
struct Doi {
  std::uint32_t seed = 0;
  Direction dir = Direction::Both;
  std::uint32_t hops = 1;
  std::uint32_t keep = 0;
  std::vector<std::uint32_t> expanded;
  friend bool operator==(const Doi&, const Doi&) = default;
};
struct Reach {
  std::uint32_t seed = 0;
  bool forward = true;
  friend bool operator==(const Reach&, const Reach&) = default;
};
}  // namespace focus
using Focus = std::variant<focus::Neighborhood, focus::Path, focus::Doi, focus::Reach>;

struct Snapshot {
  std::optional<std::string> layout;
  Camera camera;
  Style style;
  std::vector<Predicate> filters;
  EdgeView edges;
  std::vector<SetOp> set_ops;
  std::vector<GroupSpec> groups;
  std::string search;
  std::optional<Selection> selection;
  std::optional<Focus> focus;
  // Field by field in this order; floats compared exactly.
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// The view a dataset starts from: no layout, the default style, no filters, the default
// edge view, no set operations or meta-nodes, empty search, no selection or focus, with
// the given camera.
Snapshot default_view(const Camera& camera);

// "Out", "In", "Both".
std::string_view direction_name(Direction d);

// The structured debug text (one line, or pretty): Snapshot { layout: .., camera: .., .. }.
std::string debug_text(const Snapshot& s, bool pretty = false);

}  // namespace zorva::workbench::window
