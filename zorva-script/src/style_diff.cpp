/*
 * Compares two styles and builds the script commands that lead from the first to the second,
 * emitting only what differs. Colours come first, then marks, then the dimming flag; for marks,
 * removals and renames precede the changes to nodes and attributes, and an order command closes
 * them if still needed. as_edit goes from a script command to the edit record it holds, covering
 * the command types that diff emits.
 */
#include "zorva/script/style_diff.h"

#include <algorithm>

#include "zorva/render/style/color.h"

namespace zorva::script::style_diff {

namespace style = render::style;
// The edit records this file builds.
using namespace render::style_edit;

namespace {

using style::Mark;

// Removals come first, passed to make as an empty colour, then new and changed entries. Equal
// entries produce nothing.
template <class Map>
void diff_colors(const Map& old_map, const Map& new_map, std::vector<ScriptCommand>& out, auto make) {
  // std::map keeps names in byte order and classes in ascending order.
  for (const auto& [key, color] : old_map) {
    if (!new_map.contains(key)) out.push_back(make(key, std::nullopt));
  }
  for (const auto& [key, color] : new_map) {
    auto it = old_map.find(key);
    if (it == old_map.end() || it->second != color) out.push_back(make(key, style::color_hex(color)));
  }
}

// The pointer refers into the vector, so it holds only while that is unchanged; null means no such
// name.
const Mark* find(const std::vector<Mark>& marks, const std::string& name) {
  for (const Mark& m : marks) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

}  // namespace

std::vector<ScriptCommand> diff(const style::Style& a, const style::Style& b) {
  std::vector<ScriptCommand> out;
  if (a.node_color != b.node_color) out.push_back(NodeColor{style::color_hex(b.node_color)});
  if (a.edge_color && !b.edge_color) {
    out.push_back(EdgeColor{std::nullopt});
  } else if (b.edge_color && (!a.edge_color || *a.edge_color != *b.edge_color)) {
    out.push_back(EdgeColor{style::color_hex(*b.edge_color)});
  }
  diff_colors(a.color.category_colors, b.color.category_colors, out,
               [](const std::string& k, std::optional<std::string> c) { return CategoryColor{k, std::move(c)}; });
  diff_colors(a.color.class_colors, b.color.class_colors, out,
               [](std::uint32_t k, std::optional<std::string> c) { return ClassColor{k + 1, std::move(c)}; });

  // Marks: the working list of names follows what replaying the commands does.
  std::vector<std::string> names;
  for (const Mark& m : a.marks) names.push_back(m.name);
  std::vector<std::pair<std::string, std::string>> renames;  // old, new
  std::vector<bool> taken(b.marks.size(), false);
  for (const Mark& gone : a.marks) {
    if (find(b.marks, gone.name)) continue;
    std::size_t hit = b.marks.size();
    for (std::size_t j = 0; j < b.marks.size(); ++j) {
      // A vanished mark counts as renamed when an unclaimed mark, whose name is new in b, has the
      // same nodes. taken keeps two vanished marks from claiming the same new name.
      if (!taken[j] && !find(a.marks, b.marks[j].name) && b.marks[j].nodes == gone.nodes) {
        hit = j;
        break;
      }
    }
    auto pos = std::find(names.begin(), names.end(), gone.name);
    if (hit < b.marks.size()) {
      taken[hit] = true;
      renames.emplace_back(gone.name, b.marks[hit].name);
      out.push_back(MarkRename{gone.name, b.marks[hit].name});
      if (pos != names.end()) *pos = b.marks[hit].name;
    } else {
      out.push_back(MarkRemove{gone.name});
      if (pos != names.end()) names.erase(pos);
    }
  }
  // Back to front, because a new mark enters the list at the front. From [x] to [y, z, x], z is
  // inserted first and then y, which already gives the wanted order and saves the order command.
  for (std::size_t j = b.marks.size(); j-- > 0;) {
    const Mark& now = b.marks[j];
    const Mark* before = find(a.marks, now.name);
    if (!before) {
      // A renamed mark is compared with its old self, so only attributes that differ are sent.
      for (const auto& [from, to] : renames) {
        if (to == now.name) before = find(a.marks, from);
      }
    }
    if (before) {
      if (!(before->nodes == now.nodes)) out.push_back(MarkNodes{now.name, now.nodes.items()});
      MarkCmd m{now.name, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
      if (before->color && !now.color) {
        // An empty MarkColor clears the colour, whereas leaving m.color unset means no change.
        m.color = MarkColor{};
      } else if (now.color && (!before->color || *before->color != *now.color)) {
        m.color = MarkColor{style::color_hex(*now.color)};
      }
      if (before->size != now.size) m.size = now.size;
      if (before->labels != now.labels) m.labels = now.labels;
      if (before->visible != now.visible) m.visible = now.visible;
      if (m.color || m.size || m.labels || m.visible) out.push_back(std::move(m));
    } else {
      out.push_back(MarkNodes{now.name, now.nodes.items()});
      names.insert(names.begin(), now.name);
      // A new mark states every attribute, even an absent colour, so the result does not depend on
      // the defaults it is created with.
      MarkCmd m{now.name, std::nullopt, MarkColor{}, now.size, now.labels, now.visible};
      if (now.color) m.color = MarkColor{style::color_hex(*now.color)};
      out.push_back(std::move(m));
    }
  }
  std::vector<std::string> wanted;
  for (const Mark& m : b.marks) wanted.push_back(m.name);
  // Needed only when the simulated order differs: from [x] to [y, x, z] the steps above leave [y,
  // z, x].
  if (names != wanted) out.push_back(MarkOrder{std::move(wanted)});

  if (a.dim_unmarked != b.dim_unmarked) out.push_back(DimUnmarked{b.dim_unmarked});
  return out;
}

// Gives an empty result for commands that are not style edits. The types are listed by name
// because constructibility alone would also let through a type that merely converts to Edit; a new
// edit type has to be added here to be recognised.
std::optional<Edit> as_edit(const ScriptCommand& command) {
  return std::visit(
      [](const auto& c) -> std::optional<Edit> {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_constructible_v<Edit, T> &&
                      (std::is_same_v<T, NodeColor> || std::is_same_v<T, EdgeColor> ||
                       std::is_same_v<T, CategoryColor> || std::is_same_v<T, ClassColor> ||
                       std::is_same_v<T, MarkCmd> || std::is_same_v<T, MarkNodes> ||
                       std::is_same_v<T, MarkRemove> || std::is_same_v<T, MarkRename> ||
                       std::is_same_v<T, MarkOrder> || std::is_same_v<T, DimUnmarked>)) {
          return Edit(c);
        } else {
          return std::nullopt;
        }
      },
      command);
}

}  // namespace zorva::script::style_diff
