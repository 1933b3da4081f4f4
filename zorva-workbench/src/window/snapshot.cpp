#include "zorva/workbench/window/snapshot.h"

#include "zorva/base/format.h"
#include "zorva/base/json.h"

namespace zorva::workbench::window {

namespace {

std::string num(std::uint32_t v) {
  std::string s;
  format::append_int(s, v);
  return s;
}

template <class T, class Fn>
std::string list(const std::vector<T>& items, bool pretty, Fn&& fmt) {
  std::string out = "[";
  const char* sep = pretty ? ",\n    " : ", ";
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += (i == 0 ? (pretty ? "\n    " : "") : sep);
    out += fmt(items[i]);
  }
  if (pretty && !items.empty()) out += ",\n";
  out += "]";
  return out;
}

template <class T, class Fn>
std::string option(const std::optional<T>& v, bool pretty, Fn&& fmt) {
  return v ? format::debug_some(fmt(*v), pretty) : std::string(format::debug_none());
}

std::string set_op_text(const SetOp& op) { return format::debug_str(script::format_command(op)); }

std::string selection_text(const Selection& s) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, selection::Node>) return "Node(" + num(v.node) + ")";
        if constexpr (std::is_same_v<T, selection::Edge>) return "Edge(" + num(v.edge) + ")";
        if constexpr (std::is_same_v<T, selection::Group>) return "Group(" + num(v.group) + ")";
      },
      s);
}

std::string focus_text(const Focus& f, bool pretty) {
  return std::visit(
      [&](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, focus::Neighborhood>) {
          return format::DebugStruct("Neighborhood", pretty)
              .field("seed", num(v.seed))
              .field("dir", direction_name(v.dir))
              .field("hops", num(v.hops))
              .finish();
        } else if constexpr (std::is_same_v<T, focus::Path>) {
          return format::DebugStruct("Path", pretty).field("from", num(v.from)).field("to", num(v.to)).finish();
        } else if constexpr (std::is_same_v<T, focus::Doi>) {
          return format::DebugStruct("Doi", pretty)
              .field("seed", num(v.seed))
              .field("dir", direction_name(v.dir))
              .field("hops", num(v.hops))
              .field("keep", num(v.keep))
              .field("expanded", list(v.expanded, false, num))
              .finish();
        } else {
          return format::DebugStruct("Reach", pretty)
              .field("seed", num(v.seed))
              .field("forward", format::debug_bool(v.forward))
              .finish();
        }
      },
      f);
}

}  // namespace

Snapshot default_view(const Camera& camera) {
  Snapshot s;
  s.camera = camera;
  return s;
}

std::string_view direction_name(Direction d) {
  switch (d) {
    case Direction::Out: return "Out";
    case Direction::In: return "In";
    case Direction::Both: return "Both";
  }
  return "Both";
}

std::string debug_text(const Snapshot& s, bool pretty) {
  const auto group = [&](const GroupSpec& g) {
    return format::DebugStruct("GroupSpec", pretty)
        .field("name", format::debug_str(g.name))
        .field("ops", list(g.ops, false, set_op_text))
        .finish();
  };
  return format::DebugStruct("Snapshot", pretty)
      .field("layout", option(s.layout, pretty, [](const std::string& t) { return format::debug_str(t); }))
      .field("camera", json::debug_text(s.camera, pretty))
      .field("style", json::debug_text(s.style, pretty))
      .field("filters", json::debug_text(s.filters, pretty))
      .field("edges", json::debug_text(s.edges, pretty))
      .field("set_ops", list(s.set_ops, pretty, set_op_text))
      .field("groups", list(s.groups, pretty, group))
      .field("search", format::debug_str(s.search))
      .field("selection", option(s.selection, pretty, selection_text))
      .field("focus", option(s.focus, pretty, [&](const Focus& f) { return focus_text(f, pretty); }))
      .finish();
}

}  // namespace zorva::workbench::window
