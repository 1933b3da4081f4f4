#include "zorva/workbench/views/marks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "zorva/base/utf8.h"
#include "zorva/render/style/color.h"
#include "zorva/render/style/palette.h"
#include "zorva/workbench/jobs/render_jobs.h"
#include "zorva/workbench/views/texts.h"
#include "zorva/workbench/window/view/selection.h"
#include "zorva/workbench/window/view_area.h"

namespace zorva::workbench::marks {

namespace {

using MarkCmd = script::cmd::Mark;
using SetOp = render::style_edit::SetOp;

MarkCmd named(const std::string& name) {
  MarkCmd m;
  m.name = name;
  return m;
}

std::uint32_t opaque(const Rgb& c) { return render::style::pack_rgba({c[0], c[1], c[2], 1.0f}); }

}  // namespace

std::string next_free_name(std::span<const render::style::Mark> marks) {
  for (std::uint64_t n = 1;; ++n) {
    std::string name = fmt::format("Mark {}", n);
    if (std::none_of(marks.begin(), marks.end(), [&](const auto& m) { return m.name == name; })) return name;
  }
}

std::string color_text(const Rgb& c) { return render::style::color_hex(c); }

std::optional<std::string> target_description(const window::ViewArea& s) {
  if (!s.view) return std::nullopt;
  const auto& v = window::view_selection(*s.view);
  if (v.node_set && v.node_set->count > 0) return fmt::format("the node set ({})", jobs::count_text(v.node_set->count));
  if (v.selection && std::holds_alternative<window::selection::Node>(*v.selection)) return "the selected node";
  return std::nullopt;
}

std::string header_summary(std::size_t marks) {
  if (marks == 0) return "none";
  if (marks == 1) return "1 mark";
  return fmt::format("{} marks", marks);
}

script::ScriptCommand new_mark(std::span<const render::style::Mark> marks) { return named(next_free_name(marks)); }

script::ScriptCommand new_mark_of_node(std::span<const render::style::Mark> marks, std::string id) {
  return script::cmd::MarkNodes{next_free_name(marks), {std::move(id)}};
}

script::ScriptCommand add_target(const std::string& name) {
  MarkCmd m = named(name);
  m.op = SetOp::Add;
  return m;
}

script::ScriptCommand remove_target(const std::string& name) {
  MarkCmd m = named(name);
  m.op = SetOp::Sub;
  return m;
}

bool has_member(const render::style::Mark& mark, std::string_view id) {
  const auto& ids = mark.nodes.items();
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

script::ScriptCommand toggle_node(const render::style::Mark& mark, const std::string& id) {
  std::vector<std::string> ids = mark.nodes.items();
  if (has_member(mark, id)) std::erase(ids, id);
  else ids.push_back(id);
  return script::cmd::MarkNodes{mark.name, std::move(ids)};
}

std::string menu_entry_label(const render::style::Mark& mark, std::optional<std::string_view> id) {
  if (id && has_member(mark, *id)) return fmt::format("Remove from “{}”", mark.name);
  return fmt::format("Add to “{}”", mark.name);
}

script::ScriptCommand set_visible(const std::string& name, bool visible) {
  MarkCmd m = named(name);
  m.visible = visible;
  return m;
}

script::ScriptCommand set_color(const std::string& name, const std::optional<Rgb>& color) {
  MarkCmd m = named(name);
  m.color = render::style_edit::MarkColor{color ? std::optional(color_text(*color)) : std::nullopt};
  return m;
}

script::ScriptCommand set_size(const std::string& name, float size) {
  MarkCmd m = named(name);
  m.size = size;
  return m;
}

script::ScriptCommand set_labels(const std::string& name, bool labels) {
  MarkCmd m = named(name);
  m.labels = labels;
  return m;
}

std::optional<script::ScriptCommand> rename(std::span<const render::style::Mark> marks, const std::string& old_name,
                                            std::string_view typed) {
  const std::string name(utf8::trim_white_space(typed));
  if (name.empty() || name == old_name) return std::nullopt;
  if (std::any_of(marks.begin(), marks.end(), [&](const auto& m) { return m.name == name; })) return std::nullopt;
  return script::cmd::MarkRename{old_name, name};
}

std::optional<script::ScriptCommand> move(std::span<const std::string> names, std::size_t index, bool up) {
  if (index >= names.size() || (up && index == 0) || (!up && index + 1 >= names.size())) return std::nullopt;
  std::vector<std::string> order(names.begin(), names.end());
  std::swap(order[index], order[up ? index - 1 : index + 1]);
  return script::cmd::MarkOrder{std::move(order)};
}

script::ScriptCommand remove(const std::string& name) { return script::cmd::MarkRemove{name}; }

script::ScriptCommand dim(float strength) { return script::cmd::DimUnmarked{strength}; }

std::optional<script::ScriptCommand> select_members(const render::style::Mark& mark,
                                                    const std::function<bool(std::string_view)>& in_dataset) {
  std::vector<std::string> ids;
  for (const auto& id : mark.nodes.items())
    if (in_dataset(id)) ids.push_back(id);
  if (ids.empty()) return std::nullopt;
  return script::cmd::Set{SetOp::Replace, script::cmd::source::Nodes{std::move(ids)}};
}

std::uint64_t shown_count(const render::style::Mark& mark, const LegendMark* entry) {
  return entry ? entry->present : mark.nodes.items().size();
}

std::string row_hover(const render::style::Mark& mark, const LegendMark* entry) {
  std::string text = fmt::format("{}: {} nodes", mark.name, jobs::count_text(shown_count(mark, entry)));
  if (entry) {
    if (mark.visible && entry->drawn < entry->present)
      text += fmt::format("; {} drawn as a mark above it", jobs::count_text(entry->present - entry->drawn));
    if (entry->missing != 0) text += fmt::format("; {} IDs not in this dataset", jobs::count_text(entry->missing));
  }
  return text;
}

std::optional<std::string> node_mark_note(const render::style::Mark& mark, bool decides,
                                          std::optional<std::string_view> mapping) {
  if (decides) {
    if (!mark.color) return "decides its size and labels";
    if (mapping) return fmt::format("decides its colour over {}", *mapping);
    return "decides its colour";
  }
  if (mark.visible) return "under a higher mark";
  return std::nullopt;
}

std::span<const std::uint32_t> highlight_colors() {
  static const std::array<std::uint32_t, 8> colors = [] {
    const std::uint32_t rrggbb[] = {0xff5a4f, 0xffb020, 0x3ddc84, 0x2fb3ff, 0xc77dff, 0xff6ac1, 0xe6ff4f, 0xf5f5f5};
    std::array<std::uint32_t, 8> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = opaque(render::style::rgb_from_hex(rrggbb[i]));
    return out;
  }();
  return colors;
}

std::span<const std::uint32_t> category_colors() {
  static const std::vector<std::uint32_t> colors = [] {
    std::vector<std::uint32_t> out;
    const auto table = render::style::palette_table(render::style::Palette::Categorical);
    for (std::size_t i = 0; i < 16 && i < table.size(); ++i) out.push_back(opaque(Rgb{table[i][0], table[i][1], table[i][2]}));
    return out;
  }();
  return colors;
}

bool swatch_ringed(std::uint32_t swatch, const std::optional<Rgb>& current) { return current && opaque(*current) == swatch; }

std::uint32_t picker_start(const std::optional<Rgb>& current) {
  return opaque(current ? *current : Rgb{0.5f, 0.5f, 0.5f});
}

Rgb from_packed(std::uint32_t packed) {
  const auto c = render::style::unpack_rgba(packed);
  return {c[0], c[1], c[2]};
}

Rgb in_bytes(const Rgb& color) { return from_packed(opaque(color)); }

std::optional<script::ScriptCommand> choice_command(const std::string& name, const Choice& choice) {
  if (std::holds_alternative<Unchanged>(choice)) return std::nullopt;
  if (std::holds_alternative<Extra>(choice)) return set_color(name, std::nullopt);
  return set_color(name, std::get<Rgb>(choice));
}

std::string failure_notice(const script::ScriptCommand& command, std::string_view error) {
  return fmt::format("{}: {}", text::take_chars(script::format_command(command), 60), error);
}

}  // namespace zorva::workbench::marks
