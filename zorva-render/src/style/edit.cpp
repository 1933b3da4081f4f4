/*
 * Applies one Edit to a Style and returns an error text when it can't. apply visits the edit with
 * an Applier, whose overloads check colours, names and the selection before they write, so a
 * failed edit leaves the style as it was. Marks are kept in an ordered list: new ones go in front
 * and MarkOrder rearranges them. IDs taken from the selection or from an edit are stored without
 * repeats.
 */
#include "zorva/render/style/edit.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "zorva/render/style/color.h"

namespace zorva::render::style_edit {

using style::Mark;
using style::NodeList;
using style::Rgb;
using style::Style;

namespace {

constexpr std::string_view kNeedSelection = "build a node set or select a node first";

// The name between backquotes inside a sentence.
std::string quoted(std::string_view before, std::string_view name, std::string_view after) {
  std::string s;
  s.reserve(before.size() + name.size() + after.size() + 2);
  s.append(before).append("`").append(name).append("`").append(after);
  return s;
}
std::string not_a_color(std::string_view text) { return quoted("", text, " is not a colour like #e8553f"); }
std::string no_mark(std::string_view name) { return quoted("no mark ", name, ""); }

Result<Rgb, std::string> color(std::string_view text) {
  auto c = style::parse_color(text);
  if (!c) return fail(not_a_color(text));
  return *c;
}

// The IDs in order, repeats removed (first kept).
std::vector<std::string> distinct(const std::vector<std::string>& ids) {
  std::unordered_set<std::string_view> seen;
  std::vector<std::string> out;
  for (const auto& id : ids) {
    if (seen.insert(id).second) out.push_back(id);
  }
  return out;
}

// The pointer leads into s.marks, so inserting, erasing or moving marks invalidates it.
Mark* find_mark(Style& s, std::string_view name) {
  for (Mark& m : s.marks) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

void add_mark_front(Style& s, std::string name, std::vector<std::string> ids) {
  Mark m;
  m.name = std::move(name);
  m.color = new_mark_color(s);
  m.nodes = NodeList(std::move(ids));
  s.marks.insert(s.marks.begin(), std::move(m));
}

// With the mark a, b, c and the selection c, d: Replace gives c, d; Add gives a, b, c, d; Sub
// gives a, b; Intersect gives c. Except for Replace, the order follows the mark, with added IDs at
// the end.
std::vector<std::string> combine(SetOp op, const std::vector<std::string>& mark, const std::vector<std::string>& sel) {
  std::unordered_set<std::string_view> in_sel(sel.begin(), sel.end());
  std::vector<std::string> out;
  switch (op) {
    case SetOp::Replace:
      return distinct(sel);
    case SetOp::Add: {
      out = mark;
      // Views the strings in mark, not those in out, which can move when out grows.
      std::unordered_set<std::string_view> have(mark.begin(), mark.end());
      for (const auto& id : sel) {
        if (have.insert(id).second) out.push_back(id);
      }
      return out;
    }
    case SetOp::Sub:
    case SetOp::Intersect:
      for (const auto& id : mark) {
        // One test serves both: Intersect keeps the members found in the selection, Sub those not
        // found in it.
        if ((in_sel.count(id) > 0) == (op == SetOp::Intersect)) out.push_back(id);
      }
      return out;
  }
  return out;
}

Result<void, std::string> apply_mark(Style& s, const MarkCmd& cmd, const std::vector<std::string>* selection) {
  // The colour text is checked before anything changes.
  std::optional<Rgb> new_color;
  if (cmd.color && cmd.color->color) {
    auto c = color(*cmd.color->color);
    if (!c) return fail(c.error());
    new_color = *c;
  }
  Mark* m = find_mark(s, cmd.name);
  if (m) {
    if (cmd.op) {
      if (!selection) return fail(std::string(kNeedSelection));
      m->nodes = NodeList(combine(*cmd.op, m->nodes.items(), *selection));
    }
  } else {
    std::vector<std::string> ids;
    // Sub has nothing to take from a new mark, so it creates an empty one and needs no selection.
    if (cmd.op != SetOp::Sub) {
      if (!selection) return fail(std::string(kNeedSelection));
      ids = distinct(*selection);
    }
    add_mark_front(s, cmd.name, std::move(ids));
    m = &s.marks.front();
  }
  // There are two levels of optional: without the outer one the colour stays, and with an empty
  // inner one it is cleared.
  if (cmd.color) m->color = new_color;
  // NaN and infinities give 1.0, since clamp alone would let NaN through; 50 is stored as 10.
  if (cmd.size) m->size = std::isfinite(*cmd.size) ? std::clamp(*cmd.size, 0.1f, 10.0f) : 1.0f;
  if (cmd.labels) m->labels = *cmd.labels;
  if (cmd.visible) m->visible = *cmd.visible;
  return {};
}

Result<void, std::string> apply_order(Style& s, const std::vector<std::string>& names) {
  // Names are checked before the marks are moved out of the style, since an error after that would
  // lose them.
  for (const auto& n : names) {
    if (!find_mark(s, n)) return fail(no_mark(n));
  }
  std::vector<Mark> rest = std::move(s.marks), out;
  std::vector<bool> moved(rest.size(), false);
  for (const auto& n : names) {
    for (std::size_t i = 0; i < rest.size(); ++i) {
      // The flag is read first because a moved-from mark's name is unspecified; it also keeps a
      // name listed twice from taking the same mark again. Marks a, b, c, d with the names c, a
      // end up as c, a, b, d.
      if (!moved[i] && rest[i].name == n) {
        out.push_back(std::move(rest[i]));
        moved[i] = true;
        break;
      }
    }
  }
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (!moved[i]) out.push_back(std::move(rest[i]));
  }
  s.marks = std::move(out);
  return {};
}

// std::visit needs an overload for every alternative of Edit, so a new kind of edit must be
// handled here too.
struct Applier {
  Style& s;
  const std::vector<std::string>* selection;

  Result<void, std::string> operator()(const NodeColor& e) {
    auto c = color(e.color);
    if (!c) return fail(c.error());
    s.node_color = *c;
    return {};
  }
  Result<void, std::string> operator()(const EdgeColor& e) {
    if (!e.color) {
      s.edge_color.reset();
      return {};
    }
    auto c = color(*e.color);
    if (!c) return fail(c.error());
    s.edge_color = *c;
    return {};
  }
  Result<void, std::string> operator()(const CategoryColor& e) {
    if (!e.color) {
      s.color.category_colors.erase(e.category);
      return {};
    }
    auto c = color(*e.color);
    if (!c) return fail(c.error());
    s.color.category_colors.insert_or_assign(e.category, *c);
    return {};
  }
  Result<void, std::string> operator()(const ClassColor& e) {
    // Class numbers start at 1 and the map's keys at 0: 3 becomes key 2. A 0 shares key 0 with 1
    // instead of wrapping to 4294967295.
    std::uint32_t key = e.class_number == 0 ? 0 : e.class_number - 1;
    if (!e.color) {
      s.color.class_colors.erase(key);
      return {};
    }
    auto c = color(*e.color);
    if (!c) return fail(c.error());
    s.color.class_colors.insert_or_assign(key, *c);
    return {};
  }
  Result<void, std::string> operator()(const MarkCmd& e) { return apply_mark(s, e, selection); }
  Result<void, std::string> operator()(const MarkNodes& e) {
    std::vector<std::string> ids = distinct(e.ids);
    // An existing mark keeps its place, colour and size; only its nodes are replaced.
    if (Mark* m = find_mark(s, e.name)) {
      m->nodes = NodeList(std::move(ids));
    } else {
      add_mark_front(s, e.name, std::move(ids));
    }
    return {};
  }
  Result<void, std::string> operator()(const MarkRemove& e) {
    auto n = std::erase_if(s.marks, [&](const Mark& m) { return m.name == e.name; });
    if (n == 0) return fail(no_mark(e.name));
    return {};
  }
  Result<void, std::string> operator()(const MarkRename& e) {
    if (e.from != e.to && find_mark(s, e.to)) return fail(quoted("a mark ", e.to, " exists already"));
    Mark* m = find_mark(s, e.from);
    if (!m) return fail(no_mark(e.from));
    m->name = e.to;
    return {};
  }
  Result<void, std::string> operator()(const MarkOrder& e) { return apply_order(s, e.names); }
  Result<void, std::string> operator()(const DimUnmarked& e) {
    // A non-finite level is off, so the stored style stays readable.
    s.dim_unmarked = std::isfinite(e.level) ? std::clamp(e.level, 0.0f, 1.0f) : 0.0f;
    return {};
  }
};

}  // namespace

Result<void, std::string> apply(Style& style, const Edit& edit, const std::vector<std::string>* selection) {
  return std::visit(Applier{style, selection}, edit);
}

Rgb new_mark_color(const Style& style) {
  static constexpr std::array<std::uint32_t, 8> kMarkColors{0xff5a4f, 0xffb020, 0x3ddc84, 0x2fb3ff,
                                                            0xc77dff, 0xff6ac1, 0xe6ff4f, 0xf5f5f5};
  for (std::uint32_t c : kMarkColors) {
    // byte_unit scales these channels and parsed ones alike, so a mark given #ff5a4f as text
    // compares equal and counts as using it.
    const Rgb want = style::rgb_from_hex(c);
    bool used = std::any_of(style.marks.begin(), style.marks.end(),
                            [&](const Mark& m) { return m.color && *m.color == want; });
    if (!used) return want;
  }
  // All eight are taken, so the number of marks picks one: 11 marks give index 3, which is
  // 0x2fb3ff.
  return style::rgb_from_hex(kMarkColors[style.marks.size() % kMarkColors.size()]);
}

}  // namespace zorva::render::style_edit
