#pragma once
// Style edits: the ten commands that change what a user edits directly in a style (node and
// edge colour, colours of single categories and classes, marks, dimming). The script
// language parses and prints them and holds these records as its style-edit commands.
//
//   auto r = style_edit::apply(style, style_edit::NodeColor{"#e8553f"}, nullptr);
//   if (!r) notice(r.error());   // "`red` is not a colour like #e8553f"; style unchanged
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zorva/base/result.h"
#include "zorva/render/style/style.h"

namespace zorva::render::style_edit {

// "node-color" colour
struct NodeColor {
  std::string color;
  friend bool operator==(const NodeColor&, const NodeColor&) = default;
};
// "edge-color" colour | nodes (none)
struct EdgeColor {
  std::optional<std::string> color;
  friend bool operator==(const EdgeColor&, const EdgeColor&) = default;
};
// "category-color" name colour | auto (none)
struct CategoryColor {
  std::string category;
  std::optional<std::string> color;
  friend bool operator==(const CategoryColor&, const CategoryColor&) = default;
};
// "class-color" n colour | auto (none); n counted from 1
struct ClassColor {
  std::uint32_t class_number = 1;
  std::optional<std::string> color;
  friend bool operator==(const ClassColor&, const ClassColor&) = default;
};

enum class SetOp : std::uint8_t { Replace, Add, Sub, Intersect };

// The color= option of "mark": color=none, or a colour text.
struct MarkColor {
  std::optional<std::string> color;  // none: color=none
  friend bool operator==(const MarkColor&, const MarkColor&) = default;
};

// "mark" name [replace|add|sub|intersect] [color=..] [size=..] [labels=on|off] [visible=on|off]
struct MarkCmd {
  std::string name;
  std::optional<SetOp> op;
  std::optional<MarkColor> color;
  std::optional<float> size;
  std::optional<bool> labels;
  std::optional<bool> visible;
  friend bool operator==(const MarkCmd&, const MarkCmd&) = default;
};
// "mark-nodes" name id...
struct MarkNodes {
  std::string name;
  std::vector<std::string> ids;
  friend bool operator==(const MarkNodes&, const MarkNodes&) = default;
};
// "mark-remove" name
struct MarkRemove {
  std::string name;
  friend bool operator==(const MarkRemove&, const MarkRemove&) = default;
};
// "mark-rename" old new
struct MarkRename {
  std::string from;
  std::string to;
  friend bool operator==(const MarkRename&, const MarkRename&) = default;
};
// "mark-order" name...
struct MarkOrder {
  std::vector<std::string> names;
  friend bool operator==(const MarkOrder&, const MarkOrder&) = default;
};
// "dim-unmarked" level (off is 0)
struct DimUnmarked {
  float level = 0;
  friend bool operator==(const DimUnmarked&, const DimUnmarked&) = default;
};

using Edit = std::variant<NodeColor, EdgeColor, CategoryColor, ClassColor, MarkCmd, MarkNodes, MarkRemove, MarkRename,
                          MarkOrder, DimUnmarked>;

// Carries out one edit. `selection` holds the node IDs a "mark" command takes (the current
// node set, else the selected node), or is null. On failure the style is unchanged and the
// error is the text for the user.
Result<void, std::string> apply(style::Style& style, const Edit& edit, const std::vector<std::string>* selection);

// The colour a new mark receives: the first of eight mark colours no coloured mark uses,
// else the one at (number of marks) mod 8.
style::Rgb new_mark_color(const style::Style& style);

}  // namespace zorva::render::style_edit
