/*
 * Holds the values a tool's answer is built from and pairs each type with a constexpr describe
 * overload picked by json::Tag<T>. A handler's record goes through its description, which gives
 * each member its JSON key and omission rule, and a nested record brings its own description
 * along. Each describe has a deduced return type, so it must be defined before it is used; that is
 * why nested types stand above the types that hold them. A new field takes two edits, the member
 * and its json::field entry: without the second it still counts in == but has no key.
 */
#pragma once
// The response records of the agent tools: the `data` of each successful answer, with the
// records nested in them. Each is described once below (fields in declaration order, the
// documentation text its JSON Schema shows, and how an empty member is written):
//   always            the member is written ([] for an empty list)
//   .skip_if_none()   omitted when absent
//   .skip_if_empty()  omitted when empty (with .with_default(): absent reads as empty)
//   std::optional     otherwise: null when absent
// agent::encode(record) gives the JSON value with members in byte order of the key.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zorva/base/json/describe.h"
#include "zorva/control-api/agent/args.h"
#include "zorva/control-api/agent/error.h"

namespace zorva::agent {

// ---- capabilities and sessions --------------------------------------------------------

struct PreviewFeatures {
  std::uint32_t max_longest_side_px = 1280;
  // 2 MiB. Base64 turns every 3 bytes into 4 characters, so a PNG of this size becomes 699051
  // groups, or 2796204 characters, when written as text.
  std::uint64_t max_inline_png_bytes = 2097152;
  std::vector<std::string> includes;
  std::vector<std::string> omits;
  // A defaulted == is deleted when a member's type has no ==, and the records that hold this one
  // then lose theirs as well. A new member therefore needs a comparable type.
  friend bool operator==(const PreviewFeatures&, const PreviewFeatures&) = default;
};
// The tag parameter has no name because only its type matters: it selects the overload. The
// description refers to members by pointer, so no PreviewFeatures object is needed to build it.
constexpr auto describe(json::Tag<PreviewFeatures>) {
  using R = PreviewFeatures;
  return json::record<R>("PreviewFeatures", json::field("max_longest_side_px", &R::max_longest_side_px),
                         json::field("max_inline_png_bytes", &R::max_inline_png_bytes),
                         json::field("includes", &R::includes), json::field("omits", &R::omits));
}

// Unlike Limits, a default-made Features does not hold this build's values: its lists are empty
// and its flags false. capability_features() in request.h supplies the real ones.
struct Features {
  std::vector<std::string> scope_sources;
  std::vector<std::string> query_variants;
  std::vector<std::string> view_patch_fields;
  std::vector<std::string> frame_targets;
  std::vector<std::string> palettes;
  std::vector<std::string> scales;
  PreviewFeatures preview;
  bool undo = false;
  bool layouts_runnable = false;
  bool compositions = false;
  bool exports = false;
  bool scripts = false;
  friend bool operator==(const Features&, const Features&) = default;
};
constexpr auto describe(json::Tag<Features>) {
  using R = Features;
  // No entry here has a skip rule, so every key is in every answer: an empty list shows as [] and
  // an unsupported feature as false, not as a missing key.
  return json::record<R>(
      "Features", json::field("scope_sources", &R::scope_sources), json::field("query_variants", &R::query_variants),
      json::field("view_patch_fields", &R::view_patch_fields), json::field("frame_targets", &R::frame_targets),
      json::field("palettes", &R::palettes), json::field("scales", &R::scales),
      json::field("preview", &R::preview, "Workbench previews: what they include and leave out."),
      json::field("undo", &R::undo), json::field("layouts_runnable", &R::layouts_runnable),
      json::field("compositions", &R::compositions), json::field("exports", &R::exports),
      json::field("scripts", &R::scripts));
}

// The fixed limits of the workbench (a default-constructed Limits holds them).
struct Limits {
  std::uint32_t default_rows = 100;
  // Must stay at or above default_rows, or a request that names no row count would start out over
  // the limit.
  std::uint32_t max_rows = 1000;
  std::uint64_t max_text_bytes = 65536;
  std::uint32_t max_cell_chars = 512;
  std::uint64_t max_wait_ms = 5000;
  std::uint32_t max_node_list = 10000;
  // 4 * 1024 * 1024, the same number as kMaxRequestBytes in request.h. The two are separate
  // literals, so change them together, or the advertised limit and the one read_request_json
  // applies drift apart.
  std::uint64_t max_request_bytes = 4194304;
  // 7 * 24, one week. Previews below are given one day, so by these numbers a receipt outlasts a
  // preview made at the same moment by 144 hours.
  std::uint32_t receipt_retention_hours = 168;
  std::uint32_t preview_retention_hours = 24;
  std::uint32_t heavy_jobs_concurrent = 1;
  friend bool operator==(const Limits&, const Limits&) = default;
};
constexpr auto describe(json::Tag<Limits>) {
  using R = Limits;
  return json::record<R>(
      "Limits", json::field("default_rows", &R::default_rows), json::field("max_rows", &R::max_rows),
      json::field("max_text_bytes", &R::max_text_bytes), json::field("max_cell_chars", &R::max_cell_chars),
      json::field("max_wait_ms", &R::max_wait_ms), json::field("max_node_list", &R::max_node_list),
      json::field("max_request_bytes", &R::max_request_bytes),
      json::field("receipt_retention_hours", &R::receipt_retention_hours),
      json::field("preview_retention_hours", &R::preview_retention_hours),
      json::field("heavy_jobs_concurrent", &R::heavy_jobs_concurrent));
}

// The kind words of an analysis parameter.
enum class ParameterKind : std::uint8_t { Int, Float, Bool, Text, Choice, Nodes };
// These words reach the agent as plain text in ParameterDescriptor::kind. A new enumerator needs
// its word here and also in that field's documentation text, which lists the words by hand.
constexpr auto describe(json::Tag<ParameterKind>) {
  using E = ParameterKind;
  return json::enumeration<E>("ParameterKind", json::variant(E::Int, "int"), json::variant(E::Float, "float"),
                              json::variant(E::Bool, "bool"), json::variant(E::Text, "text"),
                              json::variant(E::Choice, "choice"), json::variant(E::Nodes, "nodes"));
}

struct ParameterDescriptor {
  std::string name;
  // Plain text, not a ParameterKind: parameter_descriptor takes the enum and stores its word. Code
  // that fills the record by hand must keep to the six words itself, since the type does not check
  // them.
  std::string kind;
  std::vector<std::string> choices;
  // The JSON key is "default", which is a C++ keyword and cannot name a member, so member and key
  // differ here.
  json::Value default_value;
  std::string help;
  // Each bound stands alone. parameter_descriptor gives "hub_cap" a min of 1 and no max, while
  // "damping" gets 0 and 1.
  std::optional<double> min;
  std::optional<double> max;
  friend bool operator==(const ParameterDescriptor&, const ParameterDescriptor&) = default;
};
constexpr auto describe(json::Tag<ParameterDescriptor>) {
  using R = ParameterDescriptor;
  // For "damping" the keys come out as default, help, kind, max, min, name: sorted by byte, not in
  // the order listed, and without choices because that list is empty. For "hub_cap" max is missing
  // too.
  return json::record<R>(
      "ParameterDescriptor", json::field("name", &R::name),
      json::field("kind", &R::kind,
                  "`int`, `float`, `bool`, `text`, `choice`, `nodes` (a list of original node ID strings)."),
      json::field("choices", &R::choices).with_default().skip_if_empty(),
      json::field("default", &R::default_value), json::field("help", &R::help),
      json::field("min", &R::min).skip_if_none(), json::field("max", &R::max).skip_if_none());
}

// One declared analysis parameter as the capabilities answer describes it: the kind's
// word, the choices of a choice, and the bounds known by name ("damping" and "epsilon"
// 0 to 1, "hub_cap" at least 1).
ParameterDescriptor parameter_descriptor(std::string name, ParameterKind kind, std::vector<std::string> choices,
                                         json::Value default_value, std::string help);

struct AnalysisDescriptor {
  std::string id;
  std::string label;
  std::string summary;
  std::vector<ParameterDescriptor> parameters;
  std::vector<std::string> outputs;
  std::string determinism;
  bool cancellable = false;
  std::string cost;
  std::string scope_semantics;
  // The underscore is there because requires is a keyword since C++20; the JSON key is written
  // without it.
  std::vector<std::string> requires_;
  friend bool operator==(const AnalysisDescriptor&, const AnalysisDescriptor&) = default;
};
constexpr auto describe(json::Tag<AnalysisDescriptor>) {
  using R = AnalysisDescriptor;
  // An analysis without parameters or outputs still shows both keys with [], while an empty
  // requires list leaves no key at all. Readers should treat the missing key as "nothing
  // required".
  return json::record<R>(
      "AnalysisDescriptor", json::field("id", &R::id), json::field("label", &R::label),
      json::field("summary", &R::summary), json::field("parameters", &R::parameters),
      json::field("outputs", &R::outputs),
      json::field("determinism", &R::determinism, "`deterministic`, or how it is not."),
      json::field("cancellable", &R::cancellable),
      json::field("cost", &R::cost, "`cheap` (linear scan), `moderate`, `heavy`."),
      json::field("scope_semantics", &R::scope_semantics, "What the scope means for this analysis."),
      json::field("requires", &R::requires_).with_default().skip_if_empty());
}

struct CapabilitiesData {
  std::string api_version;
  std::string build_version;
  std::vector<std::string> tools;
  Features features;
  // Needs no filling in: the default member values of Limits are the limits themselves.
  Limits limits;
  std::vector<AnalysisDescriptor> analyses;
  std::vector<std::string> error_codes;
  bool host_connected = false;
  friend bool operator==(const CapabilitiesData&, const CapabilitiesData&) = default;
};
constexpr auto describe(json::Tag<CapabilitiesData>) {
  using R = CapabilitiesData;
  // On analyses and error_codes the two modifiers work as a pair. skip_if_empty drops the key from
  // the text, and with_default lets a reader take the missing key as an empty list, so an empty
  // list survives being written and read back.
  return json::record<R>(
      "CapabilitiesData", json::field("api_version", &R::api_version),
      json::field("build_version", &R::build_version),
      json::field("tools", &R::tools, "Tools this host implements; others are not advertised."),
      json::field("features", &R::features), json::field("limits", &R::limits),
      json::field("analyses", &R::analyses, "Analyses agents may run (audited for explicit scope); empty unless requested.")
          .with_default()
          .skip_if_empty(),
      json::field("error_codes", &R::error_codes).with_default().skip_if_empty(),
      json::field("host_connected", &R::host_connected, "Whether a live Zorva host answered."));
}

// Five strings stand in a row and there is no constructor, so positional initialisation with two
// of them swapped still compiles. Designated initialisers show such a mistake, but they must
// follow the declaration order.
struct SessionInfo {
  std::string session_id;
  std::string host;
  std::string instance_id;
  std::string dataset_name;
  std::string dataset_fingerprint;
  std::uint64_t nodes = 0;
  std::uint64_t edges = 0;
  bool directed = false;
  std::uint64_t view_revision = 0;
  std::uint64_t catalog_revision = 0;
  // One word for the whole session, not to be confused with the Readiness record in ViewState,
  // which keeps seven separate flags.
  std::string readiness;
  // Held as text, so the compiler does not limit it to the three words the description lists;
  // whoever fills it must.
  std::string access;
  bool writer = false;
  friend bool operator==(const SessionInfo&, const SessionInfo&) = default;
};
constexpr auto describe(json::Tag<SessionInfo>) {
  using R = SessionInfo;
  return json::record<R>(
      "SessionInfo", json::field("session_id", &R::session_id),
      json::field("host", &R::host, "`desktop` (a live Zorva window) or `headless`."),
      json::field("instance_id", &R::instance_id), json::field("dataset_name", &R::dataset_name),
      json::field("dataset_fingerprint", &R::dataset_fingerprint), json::field("nodes", &R::nodes),
      json::field("edges", &R::edges), json::field("directed", &R::directed),
      json::field("view_revision", &R::view_revision), json::field("catalog_revision", &R::catalog_revision),
      json::field("readiness", &R::readiness, "`ready`, `loading` (no layout shown yet), …"),
      json::field("access", &R::access, "`inspect`, `assist` or `export`."),
      json::field("writer", &R::writer,
                  "This host owns the bundle's writer lock (analysis results and saved views can be\nwritten)."));
}

struct SessionsData {
  std::vector<SessionInfo> sessions;
  std::vector<std::string> unavailable;
  friend bool operator==(const SessionsData&, const SessionsData&) = default;
};
constexpr auto describe(json::Tag<SessionsData>) {
  using R = SessionsData;
  // Having no sessions is said outright as "sessions": [], but an empty unavailable list is left
  // out. A reader must not expect both keys.
  return json::record<R>(
      "SessionsData", json::field("sessions", &R::sessions),
      json::field("unavailable", &R::unavailable,
                  "Hosts found but not usable (stale records, refused connections, incompatible builds).")
          .with_default()
          .skip_if_empty());
}

// ---- view state ------------------------------------------------------------------------

struct LayoutRef {
  // This and the next two fields are also in LayoutInfo, which adds the flags, the seed and the
  // run time. Here they only say which layout a view shows.
  std::string layout_id;
  std::string slot;
  std::string algorithm;
  friend bool operator==(const LayoutRef&, const LayoutRef&) = default;
};
constexpr auto describe(json::Tag<LayoutRef>) {
  using R = LayoutRef;
  return json::record<R>("LayoutRef", json::field("layout_id", &R::layout_id), json::field("slot", &R::slot),
                         json::field("algorithm", &R::algorithm));
}

// The fields depend on each other. With canvas_px [800, 600], zoom 4 and center [50, 0], the
// canvas spans 800 / 4 = 200 by 600 / 4 = 150 layout units, so visible is [-50, -75, 150, 75]. If
// zoom_vs_fit is 2, the whole layout fits at zoom 4 / 2 = 2. Fill them from the same moment, or
// they contradict each other.
struct CameraState {
  // The empty braces set the elements to zero. Without them a default-initialised record would
  // hold indeterminate numbers, since std::array does not clear its elements by itself.
  std::array<double, 2> center{};
  // 0 until it is filled in, so code that converts pixels to layout units must not divide by the
  // zoom of a default-made record.
  double zoom = 0;
  double zoom_vs_fit = 0;
  std::array<double, 4> visible{};
  std::array<float, 2> canvas_px{};
  // Compares floating-point members exactly: two cameras that differ in the last bit are unequal,
  // and a NaN anywhere makes a record unequal even to itself.
  friend bool operator==(const CameraState&, const CameraState&) = default;
};
constexpr auto describe(json::Tag<CameraState>) {
  using R = CameraState;
  return json::record<R>(
      "CameraState", json::field("center", &R::center, "Layout coordinates at the canvas centre."),
      json::field("zoom", &R::zoom, "Pixels per layout unit."),
      json::field("zoom_vs_fit", &R::zoom_vs_fit, "Zoom relative to fitting the whole layout (1 = everything fits)."),
      json::field("visible", &R::visible, "Layout-space rectangle visible on the canvas: [x0, y0, x1, y1]."),
      json::field("canvas_px", &R::canvas_px));
}

struct MappingState {
  // Starts as an empty string, not as the word `none`, so a mapping that uses no data must have
  // that word set.
  std::string source;
  // Left out of the JSON when absent, so a reader finds the column key only for a mapping that
  // names a column; source is there in either case.
  std::optional<ColumnRef> column;
  friend bool operator==(const MappingState&, const MappingState&) = default;
};
constexpr auto describe(json::Tag<MappingState>) {
  using R = MappingState;
  return json::record<R>(
      "MappingState",
      json::field("source", &R::source,
                  "Script form (`none`, `in-degree`, `analysis:<result>/<column>`, a property name)."),
      json::field("column", &R::column).skip_if_none());
}

struct StyleState {
  MappingState color;
  MappingState size;
  std::string node_color;
  std::string palette;
  std::string color_scale;
  std::string size_scale;
  // Absent is written as null, which keeps "no domain given" apart from a real domain such as [0,
  // 0].
  std::optional<std::array<double, 2>> color_domain;
  std::array<float, 2> size_px{};
  float node_px = 0;
  bool labels = false;
  std::optional<std::string> label_field;
  bool edges_shown = false;
  float edge_px = 0;
  float edge_alpha = 0;
  std::optional<std::string> edge_color;
  std::vector<std::string> marks;
  std::vector<std::string> legend;
  friend bool operator==(const StyleState&, const StyleState&) = default;
};
constexpr auto describe(json::Tag<StyleState>) {
  using R = StyleState;
  // No entry has a skip rule, so color_domain, label_field and edge_color show as null when
  // absent. That differs from the column inside color and size, which disappears.
  return json::record<R>(
      "StyleState", json::field("color", &R::color), json::field("size", &R::size),
      json::field("node_color", &R::node_color), json::field("palette", &R::palette),
      json::field("color_scale", &R::color_scale), json::field("size_scale", &R::size_scale),
      json::field("color_domain", &R::color_domain), json::field("size_px", &R::size_px),
      json::field("node_px", &R::node_px), json::field("labels", &R::labels),
      json::field("label_field", &R::label_field), json::field("edges_shown", &R::edges_shown),
      json::field("edge_px", &R::edge_px), json::field("edge_alpha", &R::edge_alpha),
      json::field("edge_color", &R::edge_color), json::field("marks", &R::marks),
      json::field("legend", &R::legend, "The legend as shown: what each encoding means."));
}

struct DisplayState {
  std::vector<FilterPredicate> filters;
  // The record holds only the filters in force. Text that is typed but not applied appears nowhere
  // in it; this flag is the only sign of it.
  bool unapplied_edits = false;
  // Two texts, from and to. By the rule in kEdgeSemantics such a window is half-open: an edge
  // timed exactly at the second value is outside.
  std::optional<std::array<std::string, 2>> time_window;
  // An absent list is null and an empty one is []. The two stay different in the JSON and in ==,
  // so do not put one in place of the other.
  std::optional<std::vector<std::string>> edge_types;
  // This count and the next two are null when absent, which is not the same as 0: zero says that
  // nothing is shown. Do not fill in 0 for an unknown count.
  std::optional<std::uint64_t> shown_nodes;
  std::optional<std::uint64_t> shown_edges;
  std::optional<std::uint64_t> node_set;
  std::optional<std::string> search;
  friend bool operator==(const DisplayState&, const DisplayState&) = default;
};
constexpr auto describe(json::Tag<DisplayState>) {
  using R = DisplayState;
  return json::record<R>(
      "DisplayState", json::field("filters", &R::filters),
      json::field("unapplied_edits", &R::unapplied_edits, "Filters typed but not applied yet (the mask shows `filters`)."),
      json::field("time_window", &R::time_window), json::field("edge_types", &R::edge_types),
      json::field("shown_nodes", &R::shown_nodes), json::field("shown_edges", &R::shown_edges),
      json::field("node_set", &R::node_set), json::field("search", &R::search));
}

struct NodeSelected {
  std::string id;
  std::optional<std::string> label;
  friend bool operator==(const NodeSelected&, const NodeSelected&) = default;
};
constexpr auto describe(json::Tag<NodeSelected>) {
  // The record is named "Node", not NodeSelected, and the SelectionState description refers to it
  // by that name. Rename both together; the same goes for "Edge" and "Group".
  return json::record<NodeSelected>("Node", json::field("id", &NodeSelected::id),
                                    json::field("label", &NodeSelected::label));
}
struct EdgeSelected {
  std::string row;
  std::string source;
  std::string target;
  friend bool operator==(const EdgeSelected&, const EdgeSelected&) = default;
};
constexpr auto describe(json::Tag<EdgeSelected>) {
  using R = EdgeSelected;
  return json::record<R>("Edge", json::field("row", &R::row), json::field("source", &R::source),
                         json::field("target", &R::target));
}
struct GroupSelected {
  std::uint32_t cell = 0;
  friend bool operator==(const GroupSelected&, const GroupSelected&) = default;
};
constexpr auto describe(json::Tag<GroupSelected>) {
  return json::record<GroupSelected>("Group", json::field("cell", &GroupSelected::cell));
}
// Deriving from the variant, not aliasing it, makes this a type of its own that can have its own
// describe overload. The inherited constructors accept any of the three records directly. A
// default-made value holds a NodeSelected with an empty id, so "nothing selected" has to be an
// absent optional, as in ViewState.
struct SelectionState : std::variant<NodeSelected, EdgeSelected, GroupSelected> {
  using variant::variant;
};
constexpr auto describe(json::Tag<SelectionState>) {
  // The key "kind" tells a reader which record it has: node, edge or group. The cases stand in the
  // order of the variant's alternatives, so add a new alternative and its case at the same
  // position.
  return json::tagged<SelectionState>("SelectionState", "kind", json::struct_case("node", "Node"),
                                      json::struct_case("edge", "Edge"), json::struct_case("group", "Group"));
}

struct FocusState {
  std::string title;
  std::uint64_t nodes = 0;
  std::uint64_t edges = 0;
  bool truncated = false;
  friend bool operator==(const FocusState&, const FocusState&) = default;
};
constexpr auto describe(json::Tag<FocusState>) {
  using R = FocusState;
  return json::record<R>("FocusState", json::field("title", &R::title), json::field("nodes", &R::nodes),
                         json::field("edges", &R::edges), json::field("truncated", &R::truncated));
}

// Every flag starts false, so a stage nobody reports reads as not ready. No flag is derived from
// another here; whoever fills the record sets each one.
struct Readiness {
  bool state_committed = false;
  bool scene_ready = false;
  bool mapping_ready = false;
  bool mask_ready = false;
  bool packet_ready = false;
  bool preview_ready = false;
  bool window_presented = false;
  friend bool operator==(const Readiness&, const Readiness&) = default;
};
constexpr auto describe(json::Tag<Readiness>) {
  using R = Readiness;
  // The documented() call at the end attaches its text to the record as a whole, while a third
  // argument of json::field documents a single member.
  return json::record<R>(
             "Readiness", json::field("state_committed", &R::state_committed),
             json::field("scene_ready", &R::scene_ready), json::field("mapping_ready", &R::mapping_ready),
             json::field("mask_ready", &R::mask_ready), json::field("packet_ready", &R::packet_ready),
             json::field("preview_ready", &R::preview_ready),
             json::field("window_presented", &R::window_presented,
                         "The window has presented this revision (never true while minimized or hidden)."))
      .documented("Readiness is several facts, not one (plan §7.1).");
}

struct ViewState {
  std::uint64_t view_revision = 0;
  std::optional<LayoutRef> layout;
  std::optional<CameraState> camera;
  StyleState style;
  DisplayState display;
  // None means nothing is selected. A present value is one node, one edge or one group, never a
  // mixture, because the variant holds a single alternative.
  std::optional<SelectionState> selection;
  std::optional<FocusState> focus;
  Readiness readiness;
  std::vector<std::string> undescribed;
  friend bool operator==(const ViewState&, const ViewState&) = default;
};
constexpr auto describe(json::Tag<ViewState>) {
  using R = ViewState;
  // layout, camera, selection and focus are written as null when absent, so their keys can be
  // relied on. Only undescribed is dropped when empty, and its absence means that there is nothing
  // to name.
  return json::record<R>(
      "ViewState", json::field("view_revision", &R::view_revision), json::field("layout", &R::layout),
      json::field("camera", &R::camera), json::field("style", &R::style), json::field("display", &R::display),
      json::field("selection", &R::selection), json::field("focus", &R::focus),
      json::field("readiness", &R::readiness),
      json::field("undescribed", &R::undescribed,
                  "Panels and overlays that are open but not described here (or not reproduced in\npreviews): "
                  "named so nothing is silently omitted.")
          .with_default()
          .skip_if_empty());
}

// ---- inspection --------------------------------------------------------------------------

struct FieldInfo {
  std::string name;
  std::string type;
  bool nullable = false;
  bool numeric = false;
  friend bool operator==(const FieldInfo&, const FieldInfo&) = default;
};
constexpr auto describe(json::Tag<FieldInfo>) {
  using R = FieldInfo;
  return json::record<R>("FieldInfo", json::field("name", &R::name), json::field("type", &R::type),
                         json::field("nullable", &R::nullable), json::field("numeric", &R::numeric));
}

struct TimeInfo {
  std::string first;
  // The time of the last edge itself. Scope time windows are half-open, so a window that ends
  // exactly here leaves that edge out; the end has to lie later to include it.
  std::string last;
  std::string semantics;
  friend bool operator==(const TimeInfo&, const TimeInfo&) = default;
};
constexpr auto describe(json::Tag<TimeInfo>) {
  using R = TimeInfo;
  return json::record<R>("TimeInfo", json::field("first", &R::first), json::field("last", &R::last),
                         json::field("semantics", &R::semantics));
}

struct EdgeRolesInfo {
  // As with DisplayState::edge_types, null and [] are different answers: no list at all, or a list
  // with nothing in it.
  std::optional<std::vector<std::string>> edge_types;
  std::optional<std::string> weight;
  std::optional<TimeInfo> time;
  friend bool operator==(const EdgeRolesInfo&, const EdgeRolesInfo&) = default;
};
constexpr auto describe(json::Tag<EdgeRolesInfo>) {
  using R = EdgeRolesInfo;
  return json::record<R>("EdgeRolesInfo", json::field("edge_types", &R::edge_types),
                         json::field("weight", &R::weight),
                         json::field("time", &R::time, "Edge times: `[first, last]` as RFC 3339, and their meaning."));
}

struct SchemaInfo {
  std::string dataset_name;
  std::string dataset_id;
  bool directed = false;
  std::uint64_t nodes = 0;
  std::uint64_t edges = 0;
  std::string node_id_type;
  std::optional<std::string> label_field;
  std::vector<FieldInfo> node_fields;
  std::vector<FieldInfo> edge_fields;
  EdgeRolesInfo edge_roles;
  // Bare names without a type or an owner, so an entry does not tell whether a node field or an
  // edge field is meant.
  std::vector<std::string> withheld_fields;
  friend bool operator==(const SchemaInfo&, const SchemaInfo&) = default;
};
constexpr auto describe(json::Tag<SchemaInfo>) {
  using R = SchemaInfo;
  return json::record<R>(
      "SchemaInfo", json::field("dataset_name", &R::dataset_name), json::field("dataset_id", &R::dataset_id),
      json::field("directed", &R::directed), json::field("nodes", &R::nodes), json::field("edges", &R::edges),
      json::field("node_id_type", &R::node_id_type, "`utf8`, `int64`, …: how original node IDs are typed."),
      json::field("label_field", &R::label_field), json::field("node_fields", &R::node_fields),
      json::field("edge_fields", &R::edge_fields), json::field("edge_roles", &R::edge_roles),
      json::field("withheld_fields", &R::withheld_fields,
                  "Fields hidden by this profile (named so the agent knows they exist but are withheld).")
          .with_default()
          .skip_if_empty());
}

struct ResultColumnInfo {
  std::string name;
  // This field and kind are free text to the compiler; a misspelt word builds and reaches the
  // agent. Keep to the words listed in the description below.
  std::string entity;
  std::string kind;
  std::string description;
  friend bool operator==(const ResultColumnInfo&, const ResultColumnInfo&) = default;
};
constexpr auto describe(json::Tag<ResultColumnInfo>) {
  using R = ResultColumnInfo;
  return json::record<R>("ResultColumnInfo", json::field("name", &R::name),
                         json::field("entity", &R::entity, "`node`, `edge`, `other`."),
                         json::field("kind", &R::kind, "`numeric`, `categorical`, `partition`, `mask`."),
                         json::field("description", &R::description));
}

struct ResultInfo {
  std::string result_id;
  std::string name;
  std::string analysis;
  std::string scope;
  std::string edges;
  // A vocabulary apart from JobStateName: `completed` is the only word the two share. A finished
  // job does not prove a clean result, so check this field before relying on the columns.
  std::string status;
  std::optional<std::string> status_detail;
  std::vector<ResultColumnInfo> columns;
  // A free-form JSON value, because its shape depends on the analysis; stats below is the same.
  // Both keys are always written, and == on this record relies on the comparison of json::Value.
  json::Value parameters;
  double wall_seconds = 0;
  json::Value stats;
  friend bool operator==(const ResultInfo&, const ResultInfo&) = default;
};
constexpr auto describe(json::Tag<ResultInfo>) {
  using R = ResultInfo;
  // status_detail has no skip rule, so a result without a detail shows it as null instead of
  // leaving the key out.
  return json::record<R>(
      "ResultInfo", json::field("result_id", &R::result_id), json::field("name", &R::name),
      json::field("analysis", &R::analysis), json::field("scope", &R::scope), json::field("edges", &R::edges),
      json::field("status", &R::status, "`completed`, `not_converged`, `partial`: published results can be imperfect."),
      json::field("status_detail", &R::status_detail), json::field("columns", &R::columns),
      json::field("parameters", &R::parameters), json::field("wall_seconds", &R::wall_seconds),
      json::field("stats", &R::stats));
}

// One page of a longer list.
template <class T>
struct Page {
  std::vector<T> items;
  // Counts the whole list, not this page. With offset 200, 50 items and a total of 250, the page
  // reaches the end because 200 + 50 = 250; with a total of 300, another 50 follow.
  std::uint64_t total = 0;
  std::uint64_t offset = 0;
  bool truncated = false;
  // Usable only when T has its own ==, since comparing items compares their elements.
  friend bool operator==(const Page&, const Page&) = default;
};
// One template serves every element type: the tag for Page<ResultInfo> selects it with T =
// ResultInfo. The record name stays "Page" whatever T is, so the name alone does not tell two
// kinds of page apart.
template <class T>
constexpr auto describe(json::Tag<Page<T>>) {
  using R = Page<T>;
  return json::record<R>("Page", json::field("items", &R::items), json::field("total", &R::total),
                         json::field("offset", &R::offset), json::field("truncated", &R::truncated));
}

struct LayoutInfo {
  std::string layout_id;
  std::string slot;
  std::string algorithm;
  bool active = false;
  bool shown = false;
  // Optional because 0 is a usable seed: null says there is none, 0 is a value like any other.
  std::optional<std::uint64_t> seed;
  double wall_seconds = 0;
  friend bool operator==(const LayoutInfo&, const LayoutInfo&) = default;
};
constexpr auto describe(json::Tag<LayoutInfo>) {
  using R = LayoutInfo;
  return json::record<R>("LayoutInfo", json::field("layout_id", &R::layout_id), json::field("slot", &R::slot),
                         json::field("algorithm", &R::algorithm), json::field("active", &R::active),
                         json::field("shown", &R::shown), json::field("seed", &R::seed),
                         json::field("wall_seconds", &R::wall_seconds));
}

struct HistoryEntry {
  double seconds = 0;
  std::string command;
  // With a transaction identifier in the form ids::handle builds, this reads like
  // agent:txn_0123456789ab. The key is left out when there is no actor, so a reader must not take
  // the missing key for an error.
  std::optional<std::string> actor;
  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};
constexpr auto describe(json::Tag<HistoryEntry>) {
  using R = HistoryEntry;
  return json::record<R>(
      "HistoryEntry", json::field("seconds", &R::seconds), json::field("command", &R::command),
      json::field("actor", &R::actor, "`agent:<transaction_id>` for edits made through agent control.").skip_if_none());
}

// Every part is optional, so one answer can carry any mix of them; with none set the record is
// written as {}.
struct InspectData {
  std::optional<SchemaInfo> schema;
  std::optional<ViewState> state;
  std::optional<Page<ResultInfo>> results;
  std::optional<std::vector<LayoutInfo>> layouts;
  std::optional<std::vector<HistoryEntry>> history;
  friend bool operator==(const InspectData&, const InspectData&) = default;
};
constexpr auto describe(json::Tag<InspectData>) {
  using R = InspectData;
  // skip_if_none looks at the optional, not at what it holds. A present but empty layouts list is
  // still written as [], and only an absent one loses its key.
  return json::record<R>("InspectData", json::field("schema", &R::schema).skip_if_none(),
                         json::field("state", &R::state).skip_if_none(),
                         json::field("results", &R::results).skip_if_none(),
                         json::field("layouts", &R::layouts).skip_if_none(),
                         json::field("history", &R::history).skip_if_none());
}

// ---- jobs ----------------------------------------------------------------------------------

enum class JobStateName : std::uint8_t {
  // The enumerators count from 0, so Completed is 4 and Cancelling is 5. The final states are 4,
  // 6, 7 and 8 with an unfinished one between them, so a test such as "at least Completed" is
  // wrong for Cancelling; use is_final.
  Queued,
  Admitted,
  Running,
  Publishing,
  Completed,
  // Not final: the job can still end as cancelled, or as completed if it finishes first. Keep
  // asking until is_final holds.
  Cancelling,
  Cancelled,
  Failed,
  Interrupted,
};
constexpr auto describe(json::Tag<JobStateName>) {
  using E = JobStateName;
  // The empty braces on publishing and interrupted fill the argument that stands between the word
  // and its documentation text, so the text lands in the right place.
  return json::enumeration<E>(
      "JobStateName", json::variant(E::Queued, "queued"), json::variant(E::Admitted, "admitted"),
      json::variant(E::Running, "running"),
      json::variant(E::Publishing, "publishing", {}, "Output written; catalog registration and receipt pending."),
      json::variant(E::Completed, "completed"), json::variant(E::Cancelling, "cancelling"),
      json::variant(E::Cancelled, "cancelled"), json::variant(E::Failed, "failed"),
      json::variant(E::Interrupted, "interrupted", {}, "The host stopped while the job was unfinished."));
}
// completed, cancelled, failed and interrupted.
bool is_final(JobStateName state);

struct NextCall {
  std::string tool;
  // A list because a jobs call can watch several jobs at once; JobStarted::analysis puts just the
  // new job in it.
  std::vector<std::string> job_ids;
  // Milliseconds. The 1000 that JobStarted::analysis suggests lies within Limits::max_wait_ms,
  // which is 5000; a larger suggestion should stay within it too.
  std::uint64_t wait_ms = 0;
  friend bool operator==(const NextCall&, const NextCall&) = default;
};
constexpr auto describe(json::Tag<NextCall>) {
  using R = NextCall;
  return json::record<R>("NextCall", json::field("tool", &R::tool), json::field("job_ids", &R::job_ids),
                         json::field("wait_ms", &R::wait_ms));
}

struct JobStarted {
  std::string job_id;
  // Starts as Queued. JobStarted::analysis takes the state as an argument, so a job that has
  // already moved on can be reported as it is.
  JobStateName state = JobStateName::Queued;
  std::string kind;
  // The three optional fields here are dropped when absent, which lets jobs of kinds without a
  // scope, a result name or parameters share this record.
  std::optional<std::string> scope_id;
  std::optional<std::string> result_name;
  std::optional<json::Value> parameters;
  NextCall next;
  friend bool operator==(const JobStarted&, const JobStarted&) = default;

  // The answer of zorva_analysis_run: kind "analysis", next: zorva_jobs on this job, 1000 ms.
  static JobStarted analysis(std::string job_id, JobStateName state, std::string scope_id, std::string result_name,
                             json::Value parameters);
};
constexpr auto describe(json::Tag<JobStarted>) {
  using R = JobStarted;
  return json::record<R>("JobStarted", json::field("job_id", &R::job_id), json::field("state", &R::state),
                         json::field("kind", &R::kind), json::field("scope_id", &R::scope_id).skip_if_none(),
                         json::field("result_name", &R::result_name).skip_if_none(),
                         json::field("parameters", &R::parameters, "Resolved parameters (defaults filled in).")
                             .skip_if_none(),
                         json::field("next", &R::next, "The call to make next."));
}

struct JobProgress {
  std::uint64_t processed = 0;
  // Null while the total is unknown, and then no percentage can be given. With processed 50 and
  // total 200 it is 25 %. A total of 0 is a known total, so check for it before dividing.
  std::optional<std::uint64_t> total;
  std::string unit;
  friend bool operator==(const JobProgress&, const JobProgress&) = default;
};
constexpr auto describe(json::Tag<JobProgress>) {
  using R = JobProgress;
  return json::record<R>("JobProgress", json::field("processed", &R::processed), json::field("total", &R::total),
                         json::field("unit", &R::unit));
}

struct JobInfo {
  std::string job_id;
  std::string kind;
  std::string label;
  JobStateName state = JobStateName::Queued;
  std::optional<std::string> stage;
  std::optional<JobProgress> progress;
  double elapsed_seconds = 0;
  // Absent and JSON null are different here: an absent result has no key, while a present null
  // value is a result.
  std::optional<json::Value> result;
  std::vector<std::string> artifacts;
  std::optional<ControlError> error;
  std::vector<std::string> warnings;
  friend bool operator==(const JobInfo&, const JobInfo&) = default;
};
constexpr auto describe(json::Tag<JobInfo>) {
  using R = JobInfo;
  // stage and progress are always written, as null when there is none, so a watcher can read them
  // on every call. result, artifacts, error and warnings appear only when there is something in
  // them.
  return json::record<R>(
      "JobInfo", json::field("job_id", &R::job_id), json::field("kind", &R::kind), json::field("label", &R::label),
      json::field("state", &R::state), json::field("stage", &R::stage),
      json::field("progress", &R::progress, "`processed / total` only when the total is known: no fabricated percentage."),
      json::field("elapsed_seconds", &R::elapsed_seconds), json::field("result", &R::result).skip_if_none(),
      json::field("artifacts", &R::artifacts).with_default().skip_if_empty(),
      json::field("error", &R::error).skip_if_none(),
      json::field("warnings", &R::warnings).with_default().skip_if_empty());
}

struct JobsData {
  std::vector<JobInfo> jobs;
  // Only a new state or a new stage text counts as a change (see jobs.h). If processed climbs from
  // 10 to 500 within the same stage, this is still true, so it does not mean that the job stands
  // still.
  bool waited_without_change = false;
  friend bool operator==(const JobsData&, const JobsData&) = default;
};
constexpr auto describe(json::Tag<JobsData>) {
  using R = JobsData;
  return json::record<R>("JobsData", json::field("jobs", &R::jobs),
                         json::field("waited_without_change", &R::waited_without_change,
                                     "True when `wait_ms` ended without a change."));
}

struct JobCancelData {
  std::string job_id;
  // The default, queued, is not among the answers the description names, so the state must be set.
  // After `cancelling`, follow the job with zorva_jobs until its state is final.
  JobStateName state = JobStateName::Queued;
  friend bool operator==(const JobCancelData&, const JobCancelData&) = default;
};
constexpr auto describe(json::Tag<JobCancelData>) {
  using R = JobCancelData;
  return json::record<R>("JobCancelData", json::field("job_id", &R::job_id),
                         json::field("state", &R::state,
                                     "The state after the request: `cancelling`, `cancelled`, or `completed` when "
                                     "completion\nwon the race (its artifacts stand)."));
}

// ---- view edits, saves, previews, artifacts ---------------------------------------------

struct FrameReport {
  std::uint64_t target_nodes = 0;
  // Part of target_nodes, not an addition to it: with 10 target nodes and 2 unplaced, the bounds
  // enclose 8 positions.
  std::uint64_t unplaced = 0;
  // All zeros in a default-made report, which reads as a point at the origin and not as "no
  // bounds". An edit without framing leaves out the whole report in ViewEditData.
  std::array<double, 4> bounds{};
  // frame_policy builds such a text: a padding fraction of 0.25 gives "25 % margin", and no
  // fraction gives 0.1 * 100, so "10 % margin".
  std::string policy;
  friend bool operator==(const FrameReport&, const FrameReport&) = default;
};
constexpr auto describe(json::Tag<FrameReport>) {
  using R = FrameReport;
  return json::record<R>("FrameReport", json::field("target_nodes", &R::target_nodes),
                         json::field("unplaced", &R::unplaced, "Target nodes without a finite position (left out of the fit)."),
                         json::field("bounds", &R::bounds, "Layout-space bounds that were fitted: [x0, y0, x1, y1]."),
                         json::field("policy", &R::policy));
}
// "all placed target nodes, {} % margin; single points get 2 % of the layout extent", the
// padding fraction (0.1 when none) times 100 with no decimals.
std::string frame_policy(std::optional<double> padding_fraction);

struct ViewEditData {
  std::string transaction_id;
  std::uint64_t previous_view_revision = 0;
  std::uint64_t view_revision = 0;
  std::vector<std::string> diff;
  Readiness readiness;
  // Describes the moment of the answer, not a lasting promise, so a client that stores it may find
  // that the undo no longer works later.
  bool undoable = false;
  std::optional<CameraState> camera;
  std::optional<FrameReport> frame;
  friend bool operator==(const ViewEditData&, const ViewEditData&) = default;
};
constexpr auto describe(json::Tag<ViewEditData>) {
  using R = ViewEditData;
  // camera is left out here when absent, while ViewState writes it as null. Code that reads both
  // records must accept either form.
  return json::record<R>(
      "ViewEditData", json::field("transaction_id", &R::transaction_id),
      json::field("previous_view_revision", &R::previous_view_revision),
      json::field("view_revision", &R::view_revision),
      json::field("diff", &R::diff, "Script form of what changed (also in the app's history)."),
      json::field("readiness", &R::readiness),
      json::field("undoable", &R::undoable, "Whether `zorva_view_undo` can revert this transaction now."),
      json::field("camera", &R::camera).skip_if_none(), json::field("frame", &R::frame).skip_if_none());
}

struct ViewSaveData {
  std::string name;
  std::uint64_t view_revision = 0;
  std::string path;
  std::string fingerprint;
  // Free-form JSON and always written; it has no skip rule, so an unset value still has its key.
  json::Value dependencies;
  // Keep the entries in order: the script starts from a blank view, and a later line can build on
  // an earlier one.
  std::vector<std::string> replay;
  friend bool operator==(const ViewSaveData&, const ViewSaveData&) = default;
};
constexpr auto describe(json::Tag<ViewSaveData>) {
  using R = ViewSaveData;
  return json::record<R>(
      "ViewSaveData", json::field("name", &R::name), json::field("view_revision", &R::view_revision),
      json::field("path", &R::path, "Bundle-relative path of the saved view."),
      json::field("fingerprint", &R::fingerprint),
      json::field("dependencies", &R::dependencies, "Layout and result fingerprints the view depends on."),
      json::field("replay", &R::replay, "Zorva Script that reproduces the view from a blank one."));
}

struct ArtifactInfo {
  std::string artifact_id;
  std::string kind;
  std::string media_type;
  // The size of the artifact itself. Its base64 text in ArtifactData is about a third longer, so
  // do not compare the two lengths directly.
  std::uint64_t bytes = 0;
  // Width and height are null for an artifact that has no pixel size, and their keys are still
  // written.
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::string created;
  std::optional<std::string> expires;
  json::Value provenance;
  friend bool operator==(const ArtifactInfo&, const ArtifactInfo&) = default;
};
constexpr auto describe(json::Tag<ArtifactInfo>) {
  using R = ArtifactInfo;
  return json::record<R>(
      "ArtifactInfo", json::field("artifact_id", &R::artifact_id), json::field("kind", &R::kind),
      json::field("media_type", &R::media_type), json::field("bytes", &R::bytes), json::field("width", &R::width),
      json::field("height", &R::height), json::field("created", &R::created), json::field("expires", &R::expires),
      json::field("provenance", &R::provenance,
                  "What the artifact shows: revision, renderer, camera, style, counts and omissions."));
}

struct PreviewData {
  std::string job_id;
  JobStateName state = JobStateName::Queued;
  std::optional<ArtifactInfo> artifact;
  friend bool operator==(const PreviewData&, const PreviewData&) = default;
};
constexpr auto describe(json::Tag<PreviewData>) {
  using R = PreviewData;
  // A job that has produced nothing yet has no artifact key. Look at state to learn whether one
  // may still come: after a final state it will not.
  return json::record<R>("PreviewData", json::field("job_id", &R::job_id), json::field("state", &R::state),
                         json::field("artifact", &R::artifact).skip_if_none());
}

struct ArtifactData {
  ArtifactInfo artifact;
  std::optional<std::string> image_base64;
  friend bool operator==(const ArtifactData&, const ArtifactData&) = default;
};
constexpr auto describe(json::Tag<ArtifactData>) {
  using R = ArtifactData;
  // image_base64 is dropped when absent, so an answer with metadata alone stays small. The
  // artifact record is written either way.
  return json::record<R>("ArtifactData", json::field("artifact", &R::artifact),
                         json::field("image_base64", &R::image_base64,
                                     "Base64 PNG for `representation: image` (the MCP adapter returns it as image "
                                     "content\nand drops this field from the structured result).")
                             .skip_if_none());
}

// ---- scopes and queries ----------------------------------------------------------------

struct ScopeDefinition {
  std::string source;
  std::string description;
  std::string dataset_fingerprint;
  // Null when no view revision was captured. Revision 0 is a valid number and must not stand for
  // "none".
  std::optional<std::uint64_t> captured_view_revision;
  std::uint64_t nodes = 0;
  // Follows the rule in kEdgeSemantics. On a path a-b-c with every edge selected, a scope of a and
  // b has 2 nodes and 1 edge: b-c drops out because c is not in scope.
  std::uint64_t edges = 0;
  std::string edge_selection;
  // Text for the reader, with kEdgeSemantics as the shared wording. If the rule for edges changes,
  // that constant has to change with it, because nothing ties the text to the computation.
  std::string edge_semantics;
  bool directed = false;
  friend bool operator==(const ScopeDefinition&, const ScopeDefinition&) = default;
};
constexpr auto describe(json::Tag<ScopeDefinition>) {
  using R = ScopeDefinition;
  return json::record<R>(
      "ScopeDefinition", json::field("source", &R::source),
      json::field("description", &R::description, "Human reading of the scope, for explanations."),
      json::field("dataset_fingerprint", &R::dataset_fingerprint),
      json::field("captured_view_revision", &R::captured_view_revision), json::field("nodes", &R::nodes),
      json::field("edges", &R::edges, "Edges kept by the edge choice whose endpoints are both in scope."),
      json::field("edge_selection", &R::edge_selection), json::field("edge_semantics", &R::edge_semantics),
      json::field("directed", &R::directed));
}
// The workbench's edge membership rule, as ScopeDefinition::edge_semantics says it.
inline constexpr std::string_view kEdgeSemantics =
    "node-induced: an edge is in scope when the edge selection keeps it and both endpoints are in scope; time "
    "windows are half-open [from, to)";

struct ScopeData {
  std::string scope_id;
  ScopeDefinition definition;
  // A phrase, not a time stamp: scope_expiry(24) gives "end of session, or 24 h unused". Do not
  // parse it as a date.
  std::string expires;
  friend bool operator==(const ScopeData&, const ScopeData&) = default;
};
constexpr auto describe(json::Tag<ScopeData>) {
  using R = ScopeData;
  return json::record<R>("ScopeData", json::field("scope_id", &R::scope_id),
                         json::field("definition", &R::definition), json::field("expires", &R::expires));
}
// "end of session, or {} h unused" with the idle hours.
std::string scope_expiry(std::uint32_t idle_hours);

// One typed value of a query row, written bare: null, true/false, a number (NaN and
// infinities as null; integral values keep ".0") or a text (64-bit integers a double
// cannot hold exactly travel as their decimal digits).
struct Cell : std::variant<std::monostate, bool, double, std::string> {
  using variant::variant;
};
// A default-made Cell holds std::monostate and is written as null. An int does not convert to a
// Cell by itself, because int to double is a narrowing conversion that std::variant rejects; the
// caller chooses double or text. 9007199254740993 (2^53 + 1) has to be text, since a double would
// round it to 9007199254740992.
constexpr auto describe(json::Tag<Cell>) {
  // No key marks the type, because null, true/false, numbers and strings already differ in JSON.
  // Two things are lost: a NaN comes back as null, and a large integer in digits looks like any
  // other text, so the column's note must say what it is.
  return json::untagged<Cell>("Cell", json::alternative("Null"), json::alternative("Bool"),
                              json::alternative("Number"), json::alternative("Text"))
      .documented("A typed cell value. 64-bit integers that JSON cannot carry exactly are decimal strings.");
}

struct NodeCandidate {
  std::string id;
  // Null when the node has no label; the key stays, so every candidate has the same two keys.
  std::optional<std::string> label;
  friend bool operator==(const NodeCandidate&, const NodeCandidate&) = default;
};
constexpr auto describe(json::Tag<NodeCandidate>) {
  return json::record<NodeCandidate>("NodeCandidate", json::field("id", &NodeCandidate::id),
                                     json::field("label", &NodeCandidate::label));
}

struct QueryData {
  std::string kind;
  std::string scope_id;
  std::vector<std::string> columns;
  std::vector<std::string> column_notes;
  // A cell belongs to a column only by its position. The type does not hold a row to
  // columns.size(), so whoever builds a row must add one cell per column, with a null cell where a
  // value is missing.
  std::vector<std::vector<Cell>> rows;
  // Use this for counting, not rows.size(): with 250 matches and the default of 100 rows, rows
  // holds 100 and total is 250.
  std::uint64_t total = 0;
  bool truncated = false;
  std::string semantics;
  std::optional<std::string> next_cursor;
  std::vector<NodeCandidate> candidates;
  // Counted apart so that missing values do not vanish without a trace: they are never ranked, and
  // ranks_before in ranking.h relies on getting no NaN.
  std::uint64_t nulls = 0;
  friend bool operator==(const QueryData&, const QueryData&) = default;
};
constexpr auto describe(json::Tag<QueryData>) {
  using R = QueryData;
  // next_cursor and candidates appear only when there is something to give, so a missing
  // next_cursor means there is no further page to ask for. nulls is always written, and 0 says
  // that none were met.
  return json::record<R>(
      "QueryData", json::field("kind", &R::kind), json::field("scope_id", &R::scope_id),
      json::field("columns", &R::columns, "Column names in row order (`id` and `label` first)."),
      json::field("column_notes", &R::column_notes,
                  "What each column measures (scoped or whole-dataset, result provenance)."),
      json::field("rows", &R::rows), json::field("total", &R::total, "Rows matching before paging/truncation (exact)."),
      json::field("truncated", &R::truncated),
      json::field("semantics", &R::semantics, "`exact` for every implemented variant."),
      json::field("next_cursor", &R::next_cursor).skip_if_none(),
      json::field("candidates", &R::candidates, "For `node`: when a label matched several nodes.")
          .with_default()
          .skip_if_empty(),
      json::field("nulls", &R::nulls, "Null or missing values met (not ranked, not shown as zero)."));
}

}  // namespace zorva::agent
