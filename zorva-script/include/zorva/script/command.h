#pragma once
// ScriptCommand: one parsed statement of the script language, one variant per command.
// format_command prints the canonical line, and that line splits and parses back to an
// equal command; the exact values that the window's own commands keep beside their texts
// (`Look`, `Filter`, the node rows) are not printed, and parsing leaves them absent.
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zorva/core/budget.h"
#include "zorva/render/style/edit.h"
#include "zorva/render/style/view.h"
#include "zorva/script/words.h"

namespace zorva::script {

enum class Direction : std::uint8_t { Out, In, Both };
enum class ClearTarget : std::uint8_t { Selection, Focus, Filters, Search, Path, All };
// Stored order; `show`/`hide` accept them in another order (layer_words).
enum class Layer : std::uint8_t {
  Edges, Arrows, Labels, Taper, CrossingDim, Charts, Communities, Arrangement, Alluvial,
  Contours, MetaGraph, Composite, Bundling
};
// One set operation for `set` and the style edits of marks.
using SetOp = render::style_edit::SetOp;

using TimeRange = std::pair<std::int64_t, std::int64_t>;
using Param = std::pair<std::string, std::string>;

// What applying a command does besides changing what is drawn. Every command states it on
// the line after its declaration, and ScriptCommand holds only commands that do, so a new
// one cannot be added without saying whether it writes files (a script holding one that
// writes is not run before the user says yes to "Run this script?", which lists them).
enum class Writes : std::uint8_t {
  Nothing,
  Bundle,  // into the open bundle: a result, a layout slot or the active one, a saved view
  Path,    // the file or folder the command names
};
enum class History : std::uint8_t {
  Step,     // changes the view: committed as a history and session step around its run
  Neutral,  // starts work, writes, paces a script or steps the history itself
};
struct CommandTraits {
  Writes writes = Writes::Nothing;
  History history = History::Step;
  friend bool operator==(const CommandTraits&, const CommandTraits&) = default;
};

namespace cmd {

// Declared for each command only, by ZORVA_SCRIPT_TRAITS beside it.
template <class Command>
struct Traits;

#define ZORVA_SCRIPT_EQ(T) friend bool operator==(const T&, const T&) = default
#define ZORVA_SCRIPT_TRAITS(T, writes, history)                             \
  template <>                                                               \
  struct Traits<T> {                                                        \
    static constexpr CommandTraits value{Writes::writes, History::history}; \
  }

// `zoom` is a multiple of the zoom at which the layout fits. A camera the window worked out
// itself also keeps its zoom as computed (pixels per world unit), which is applied instead:
// the multiple times the fit need not give back the same double.
struct Look {
  double x = 0, y = 0, zoom = 1;
  std::optional<double> exact_zoom = std::nullopt;
  ZORVA_SCRIPT_EQ(Look);
};
ZORVA_SCRIPT_TRAITS(Look, Nothing, Step);
struct Zoom { double factor = 1; ZORVA_SCRIPT_EQ(Zoom); };
ZORVA_SCRIPT_TRAITS(Zoom, Nothing, Step);
// A node the window holds by its row also keeps that row, which is applied instead: an ID
// text (one not valid UTF-8 is shown with U+FFFD) need not find the same node again.
struct Center {
  std::string node;
  std::optional<std::uint32_t> exact_node = std::nullopt;
  ZORVA_SCRIPT_EQ(Center);
};
ZORVA_SCRIPT_TRAITS(Center, Nothing, Step);
struct Fit { ZORVA_SCRIPT_EQ(Fit); };
ZORVA_SCRIPT_TRAITS(Fit, Nothing, Step);
struct Select {
  std::string node;
  std::optional<std::uint32_t> exact_node = std::nullopt;
  ZORVA_SCRIPT_EQ(Select);
};
ZORVA_SCRIPT_TRAITS(Select, Nothing, Step);
struct SelectEdge { std::uint64_t row = 0; ZORVA_SCRIPT_EQ(SelectEdge); };
ZORVA_SCRIPT_TRAITS(SelectEdge, Nothing, Step);
struct SelectGroup { std::uint32_t group = 0; ZORVA_SCRIPT_EQ(SelectGroup); };
ZORVA_SCRIPT_TRAITS(SelectGroup, Nothing, Step);
struct Group { ZORVA_SCRIPT_EQ(Group); };
ZORVA_SCRIPT_TRAITS(Group, Nothing, Step);
struct Clear { ClearTarget target = ClearTarget::All; ZORVA_SCRIPT_EQ(Clear); };
ZORVA_SCRIPT_TRAITS(Clear, Nothing, Step);
struct Focus {
  Direction direction = Direction::Both;
  std::uint32_t hops = 1;
  std::optional<std::string> node;
  std::optional<std::uint32_t> exact_node = std::nullopt;
  ZORVA_SCRIPT_EQ(Focus);
};
ZORVA_SCRIPT_TRAITS(Focus, Nothing, Step);
// With the start's row, the target ID is looked up by the path search itself, which tells an
// unknown one in its own notice.
struct Path {
  std::string from, to;
  std::optional<std::uint32_t> exact_from = std::nullopt;
  ZORVA_SCRIPT_EQ(Path);
};
ZORVA_SCRIPT_TRAITS(Path, Nothing, Step);
struct Doi {
  Direction direction = Direction::Both;
  std::uint32_t hops = 1;
  std::uint32_t budget = 0;
  std::optional<std::string> node;
  std::optional<std::uint32_t> exact_node = std::nullopt;
  ZORVA_SCRIPT_EQ(Doi);
};
ZORVA_SCRIPT_TRAITS(Doi, Nothing, Step);
struct Expand {
  std::string node;
  std::optional<std::uint32_t> exact_node = std::nullopt;
  ZORVA_SCRIPT_EQ(Expand);
};
ZORVA_SCRIPT_TRAITS(Expand, Nothing, Step);
// Out or In only.
struct Reach {
  Direction direction = Direction::Out;
  std::optional<std::string> node;
  std::optional<std::uint32_t> exact_node = std::nullopt;
  ZORVA_SCRIPT_EQ(Reach);
};
ZORVA_SCRIPT_TRAITS(Reach, Nothing, Step);
struct Search { std::string text; ZORVA_SCRIPT_EQ(Search); };
ZORVA_SCRIPT_TRAITS(Search, Nothing, Step);

// Colour, size and layers. Enumerated words are kept as written (`lin` and `linear`).
struct Color { std::string source; ZORVA_SCRIPT_EQ(Color); };
ZORVA_SCRIPT_TRAITS(Color, Nothing, Step);
struct Size { std::string source; ZORVA_SCRIPT_EQ(Size); };
ZORVA_SCRIPT_TRAITS(Size, Nothing, Step);
struct Scale { std::string kind; ZORVA_SCRIPT_EQ(Scale); };
ZORVA_SCRIPT_TRAITS(Scale, Nothing, Step);
struct SizeScale { std::string kind; ZORVA_SCRIPT_EQ(SizeScale); };
ZORVA_SCRIPT_TRAITS(SizeScale, Nothing, Step);
struct Palette { std::string palette; ZORVA_SCRIPT_EQ(Palette); };
ZORVA_SCRIPT_TRAITS(Palette, Nothing, Step);
struct Groups { std::string rule; ZORVA_SCRIPT_EQ(Groups); };
ZORVA_SCRIPT_TRAITS(Groups, Nothing, Step);
struct Domain { std::optional<std::pair<double, double>> range; ZORVA_SCRIPT_EQ(Domain); };
ZORVA_SCRIPT_TRAITS(Domain, Nothing, Step);
struct ShowLayer { Layer layer = Layer::Edges; bool visible = true; ZORVA_SCRIPT_EQ(ShowLayer); };
ZORVA_SCRIPT_TRAITS(ShowLayer, Nothing, Step);
struct LabelField { std::optional<std::string> field; ZORVA_SCRIPT_EQ(LabelField); };
ZORVA_SCRIPT_TRAITS(LabelField, Nothing, Step);
struct NodePx { float px = 0; ZORVA_SCRIPT_EQ(NodePx); };
ZORVA_SCRIPT_TRAITS(NodePx, Nothing, Step);
struct SizeRange { float min_px = 0, max_px = 0; ZORVA_SCRIPT_EQ(SizeRange); };
ZORVA_SCRIPT_TRAITS(SizeRange, Nothing, Step);
struct EdgeWidth { float px = 0; ZORVA_SCRIPT_EQ(EdgeWidth); };
ZORVA_SCRIPT_TRAITS(EdgeWidth, Nothing, Step);
struct EdgeAlpha { float alpha = 0; ZORVA_SCRIPT_EQ(EdgeAlpha); };
ZORVA_SCRIPT_TRAITS(EdgeAlpha, Nothing, Step);
struct EdgeNorm { std::string norm; ZORVA_SCRIPT_EQ(EdgeNorm); };
ZORVA_SCRIPT_TRAITS(EdgeNorm, Nothing, Step);
struct TopK { std::optional<std::uint32_t> k; ZORVA_SCRIPT_EQ(TopK); };
ZORVA_SCRIPT_TRAITS(TopK, Nothing, Step);
struct CvdSim { std::string condition; ZORVA_SCRIPT_EQ(CvdSim); };
ZORVA_SCRIPT_TRAITS(CvdSim, Nothing, Step);
// method absent: off; count for equal-interval, quantile, jenks; breaks for custom.
struct Classes {
  std::optional<std::string> method;
  std::uint32_t count = 0;
  std::vector<double> breaks;
  ZORVA_SCRIPT_EQ(Classes);
};
ZORVA_SCRIPT_TRAITS(Classes, Nothing, Step);
struct Window { std::optional<TimeRange> range; ZORVA_SCRIPT_EQ(Window); };
ZORVA_SCRIPT_TRAITS(Window, Nothing, Step);
struct Baseline { std::optional<TimeRange> range; ZORVA_SCRIPT_EQ(Baseline); };
ZORVA_SCRIPT_TRAITS(Baseline, Nothing, Step);
// Absent: all types; present: a non-empty list.
struct EdgeTypes { std::optional<std::vector<std::string>> types; ZORVA_SCRIPT_EQ(EdgeTypes); };
ZORVA_SCRIPT_TRAITS(EdgeTypes, Nothing, Step);
// The style edits are the style's own edit records, applied by render::style_edit::apply.
using NodeColor = render::style_edit::NodeColor;          // colour
ZORVA_SCRIPT_TRAITS(NodeColor, Nothing, Step);
using EdgeColor = render::style_edit::EdgeColor;          // absent: the nodes' colours
ZORVA_SCRIPT_TRAITS(EdgeColor, Nothing, Step);
using CategoryColor = render::style_edit::CategoryColor;  // absent colour: auto
ZORVA_SCRIPT_TRAITS(CategoryColor, Nothing, Step);
using ClassColor = render::style_edit::ClassColor;        // class counted from 1; absent colour: auto
ZORVA_SCRIPT_TRAITS(ClassColor, Nothing, Step);

// Marks, filters, computations and sets.
// `mark`: op is replace, add or sub (never intersect from a script); color absent: not
// given, holding no colour: `color=none`.
using Mark = render::style_edit::MarkCmd;
ZORVA_SCRIPT_TRAITS(Mark, Nothing, Step);
using MarkNodes = render::style_edit::MarkNodes;
ZORVA_SCRIPT_TRAITS(MarkNodes, Nothing, Step);
using MarkRemove = render::style_edit::MarkRemove;
ZORVA_SCRIPT_TRAITS(MarkRemove, Nothing, Step);
using MarkRename = render::style_edit::MarkRename;
ZORVA_SCRIPT_TRAITS(MarkRename, Nothing, Step);
using MarkOrder = render::style_edit::MarkOrder;
ZORVA_SCRIPT_TRAITS(MarkOrder, Nothing, Step);
using DimUnmarked = render::style_edit::DimUnmarked;  // 0 means off
ZORVA_SCRIPT_TRAITS(DimUnmarked, Nothing, Step);
struct SaveMarks { std::string name = "marks"; ZORVA_SCRIPT_EQ(SaveMarks); };
ZORVA_SCRIPT_TRAITS(SaveMarks, Bundle, Neutral);
// A condition the window built also keeps its field as is, which is applied instead: the
// text of a property named "indeg" or "analysis:x" reads back as a degree or an analysis.
struct Filter {
  std::string field, op, value;
  std::optional<render::style::FilterField> exact_field = std::nullopt;
  ZORVA_SCRIPT_EQ(Filter);
};
ZORVA_SCRIPT_TRAITS(Filter, Nothing, Step);
struct Analyze { std::string analysis; std::vector<Param> params; ZORVA_SCRIPT_EQ(Analyze); };
ZORVA_SCRIPT_TRAITS(Analyze, Bundle, Neutral);
struct Compute { std::string algorithm; std::vector<Param> params; ZORVA_SCRIPT_EQ(Compute); };
ZORVA_SCRIPT_TRAITS(Compute, Bundle, Neutral);
struct Layout { std::string name; ZORVA_SCRIPT_EQ(Layout); };
ZORVA_SCRIPT_TRAITS(Layout, Bundle, Step);

namespace source {
struct Lasso { std::vector<std::pair<double, double>> points; ZORVA_SCRIPT_EQ(Lasso); };
struct Where { std::string field, op, value; ZORVA_SCRIPT_EQ(Where); };
struct RangeTerm { std::string field; double lo = 0, hi = 0; ZORVA_SCRIPT_EQ(RangeTerm); };
struct Range { std::vector<RangeTerm> terms; ZORVA_SCRIPT_EQ(Range); };
// The IDs a node-set recipe names. Every view history step keeps the recipe, so copies share
// one list instead of repeating what may be a long line of IDs.
class NodeIds {
 public:
  NodeIds() = default;
  NodeIds(std::vector<std::string> ids)  // NOLINT(google-explicit-constructor)
      : ids_(std::make_shared<const std::vector<std::string>>(std::move(ids))) {}
  NodeIds(std::initializer_list<std::string> ids) : NodeIds(std::vector<std::string>(ids)) {}
  const std::vector<std::string>& items() const {
    static const std::vector<std::string> none;
    return ids_ ? *ids_ : none;
  }
  auto begin() const { return items().begin(); }
  auto end() const { return items().end(); }
  std::size_t size() const { return items().size(); }
  bool empty() const { return items().empty(); }
  friend bool operator==(const NodeIds& a, const NodeIds& b) { return a.ids_ == b.ids_ || a.items() == b.items(); }

 private:
  std::shared_ptr<const std::vector<std::string>> ids_;
};
struct Nodes { NodeIds ids; ZORVA_SCRIPT_EQ(Nodes); };
struct Search { ZORVA_SCRIPT_EQ(Search); };
struct Focus { ZORVA_SCRIPT_EQ(Focus); };
struct Filter { ZORVA_SCRIPT_EQ(Filter); };
}  // namespace source
using SetSource = std::variant<source::Lasso, source::Where, source::Range, source::Nodes,
                               source::Search, source::Focus, source::Filter>;

struct Set { SetOp op = SetOp::Replace; SetSource source; ZORVA_SCRIPT_EQ(Set); };
ZORVA_SCRIPT_TRAITS(Set, Nothing, Step);
struct SetClear { ZORVA_SCRIPT_EQ(SetClear); };
ZORVA_SCRIPT_TRAITS(SetClear, Nothing, Step);
struct MetaNode { std::string name; ZORVA_SCRIPT_EQ(MetaNode); };
ZORVA_SCRIPT_TRAITS(MetaNode, Nothing, Step);
struct MetaNodeRemove { std::string name; ZORVA_SCRIPT_EQ(MetaNodeRemove); };
ZORVA_SCRIPT_TRAITS(MetaNodeRemove, Nothing, Step);

// Lens, comparisons, views, exports and pacing.
struct Lens { std::string mode; std::optional<std::uint32_t> category; ZORVA_SCRIPT_EQ(Lens); };
ZORVA_SCRIPT_TRAITS(Lens, Nothing, Neutral);
struct LensPlace { double x = 0, y = 0, radius = 0; ZORVA_SCRIPT_EQ(LensPlace); };
struct LensAt { std::optional<LensPlace> place; ZORVA_SCRIPT_EQ(LensAt); };
ZORVA_SCRIPT_TRAITS(LensAt, Nothing, Neutral);
struct Compare { std::optional<std::string> path; ZORVA_SCRIPT_EQ(Compare); };
ZORVA_SCRIPT_TRAITS(Compare, Nothing, Neutral);
struct Similar { std::string node; ZORVA_SCRIPT_EQ(Similar); };
ZORVA_SCRIPT_TRAITS(Similar, Nothing, Neutral);
struct Suggest { std::string node; ZORVA_SCRIPT_EQ(Suggest); };
ZORVA_SCRIPT_TRAITS(Suggest, Nothing, Neutral);
struct ProfileTarget { std::string field; std::uint32_t group = 0; ZORVA_SCRIPT_EQ(ProfileTarget); };
struct Profile { std::optional<ProfileTarget> target; ZORVA_SCRIPT_EQ(Profile); };
ZORVA_SCRIPT_TRAITS(Profile, Nothing, Neutral);
struct SaveView { std::string name; ZORVA_SCRIPT_EQ(SaveView); };
ZORVA_SCRIPT_TRAITS(SaveView, Bundle, Neutral);
// The view a bundle opens with is shown without making its layout the active one; the
// flag is the window's own and is not printed.
struct LoadView {
  std::string name;
  bool opening = false;
  ZORVA_SCRIPT_EQ(LoadView);
};
ZORVA_SCRIPT_TRAITS(LoadView, Nothing, Step);
struct ExportSub { std::string path; ZORVA_SCRIPT_EQ(ExportSub); };
ZORVA_SCRIPT_TRAITS(ExportSub, Path, Neutral);
struct ExportGraph { std::string path; ZORVA_SCRIPT_EQ(ExportGraph); };
ZORVA_SCRIPT_TRAITS(ExportGraph, Path, Neutral);
struct ExportImage { std::string path; ZORVA_SCRIPT_EQ(ExportImage); };
ZORVA_SCRIPT_TRAITS(ExportImage, Path, Neutral);
struct ExportPositions { std::string path; ZORVA_SCRIPT_EQ(ExportPositions); };
ZORVA_SCRIPT_TRAITS(ExportPositions, Path, Neutral);
// At most max_wait_steps.
struct Wait { std::uint32_t steps = 1; ZORVA_SCRIPT_EQ(Wait); };
ZORVA_SCRIPT_TRAITS(Wait, Nothing, Neutral);
struct Undo { ZORVA_SCRIPT_EQ(Undo); };
ZORVA_SCRIPT_TRAITS(Undo, Nothing, Neutral);
struct Redo { ZORVA_SCRIPT_EQ(Redo); };
ZORVA_SCRIPT_TRAITS(Redo, Nothing, Neutral);

#undef ZORVA_SCRIPT_EQ
#undef ZORVA_SCRIPT_TRAITS

}  // namespace cmd

// The 69 commands, in the order of their variant numbers. Copying, moving and destroying
// one is compiled once, in command.cpp: over this many alternatives the variant's own
// versions cost every file that keeps commands seconds of compile time.
struct ScriptCommand
    : std::variant<
        cmd::Look, cmd::Zoom, cmd::Center, cmd::Fit, cmd::Select, cmd::SelectEdge, cmd::SelectGroup,
        cmd::Group, cmd::Clear, cmd::Focus, cmd::Path, cmd::Doi, cmd::Expand, cmd::Reach, cmd::Search,
        cmd::Color, cmd::Size, cmd::Scale, cmd::SizeScale, cmd::Palette, cmd::Groups, cmd::Domain,
        cmd::ShowLayer, cmd::LabelField, cmd::NodePx, cmd::SizeRange, cmd::EdgeWidth, cmd::EdgeAlpha,
        cmd::EdgeNorm, cmd::TopK, cmd::CvdSim, cmd::Classes, cmd::Window, cmd::Baseline,
        cmd::EdgeTypes, cmd::NodeColor, cmd::EdgeColor, cmd::CategoryColor, cmd::ClassColor,
        cmd::Mark, cmd::MarkNodes, cmd::MarkRemove, cmd::MarkRename, cmd::MarkOrder,
        cmd::DimUnmarked, cmd::SaveMarks, cmd::Filter, cmd::Analyze, cmd::Compute, cmd::Layout,
        cmd::Set, cmd::SetClear, cmd::MetaNode, cmd::MetaNodeRemove, cmd::Lens, cmd::LensAt,
        cmd::Compare, cmd::Similar, cmd::Suggest, cmd::Profile, cmd::SaveView, cmd::LoadView,
        cmd::ExportSub, cmd::ExportGraph, cmd::ExportImage, cmd::ExportPositions, cmd::Wait,
        cmd::Undo, cmd::Redo> {
  using variant::variant;
  ScriptCommand() = default;
  ScriptCommand(const ScriptCommand&);
  ScriptCommand(ScriptCommand&&) noexcept;
  ScriptCommand& operator=(const ScriptCommand&);
  ScriptCommand& operator=(ScriptCommand&&) noexcept;
  ~ScriptCommand();
};

// A type that states a command's traits; every alternative of ScriptCommand does.
template <class T>
concept StatesTraits = requires {
  { cmd::Traits<T>::value } -> std::convertible_to<CommandTraits>;
};
namespace detail {
template <class Variant>
inline constexpr bool all_state_traits = false;
template <class... Commands>
inline constexpr bool all_state_traits<std::variant<Commands...>> = (StatesTraits<Commands> && ...);
}  // namespace detail
static_assert(detail::all_state_traits<ScriptCommand::variant>,
              "each command states its traits with ZORVA_SCRIPT_TRAITS after its declaration");

// The traits of the command held.
CommandTraits traits_of(const ScriptCommand& command);

// `wait` holds a script back for at most this many passes; the queue never grows by it.
inline constexpr std::uint32_t max_wait_steps = 10000;

// The keyword of each variant number (`show` for ShowLayer, `set` for SetClear).
std::string_view keyword_of(std::size_t variant_index);

// The lists of enumerated words, in the order that refusals print them.
namespace words {
inline constexpr std::string_view scale[] = {"auto", "lin", "linear", "log", "sqrt", "quantile"};
inline constexpr std::string_view palette[] = {"ember", "ice", "ash", "viridis", "plasma",
                                               "magma", "inferno", "stellar", "categorical"};
inline constexpr std::string_view group_rule[] = {"mean", "max"};
inline constexpr std::string_view edge_norm[] = {"none", "length", "out-degree"};
inline constexpr std::string_view cvd[] = {"none", "protan", "deutan", "tritan"};
inline constexpr std::string_view class_method[] = {"equal-interval", "quantile", "jenks"};
inline constexpr std::string_view filter_op[] = {"=", "!=", "<", "<=", ">", ">=",
                                                 "contains", "is-null", "not-null"};
inline constexpr std::string_view lens_mode[] = {"off", "raw", "category", "fisheye"};
}  // namespace words

// One statement (at least one word) to its command, or the first failure.
ScriptResult<ScriptCommand> parse_command(std::span<const ScriptWord> words);
// The canonical line: keyword and arguments separated by single spaces, no line end.
void format_command(std::string& out, const ScriptCommand& command);
std::string format_command(const ScriptCommand& command);

// The line a message quotes for a command: the canonical line, but with each number in its
// shortest form and an exponent past the positional range ("zoom 1e200", not 201 digits),
// which reads back as the same command.
std::string quoted_command(const ScriptCommand& command);

// A whole script text to its commands, all or nothing.
ScriptResult<std::vector<ScriptCommand>> parse_script(std::string_view text);

// Where a command was read: the script as messages name it (a file, "ZORVA_SCRIPT", a
// preset) and the line its keyword stands on, from 1. A command no script text gave has
// no line (0); one no script gave has no source either.
struct ScriptPlace {
  std::string source;
  std::uint64_t line = 0;
  friend bool operator==(const ScriptPlace&, const ScriptPlace&) = default;
};
struct PlacedCommand {
  ScriptCommand command;
  ScriptPlace place;
};
// parse_script, each command placed in `source` at its line, after the commands `before`.
// With a budget, what the list will hold is admitted against it before it is made (the
// commands counted first): a refusal is the error with `admission` set, naming the count
// and `source`.
ScriptResult<std::vector<PlacedCommand>> parse_script(std::string_view text, std::string_view source,
                                                      const budget::SharedBudget& budget = {},
                                                      std::vector<PlacedCommand> before = {});

// Where a failure of a script happened: "{source}, line {line}", the source alone without a
// line, empty without a source.
std::string place_text(const ScriptPlace& place);
// How every interpreter of scripts says a failure: "{place}: {what}", `what` alone without
// a source.
std::string failure_at(const ScriptPlace& place, std::string_view what);
// A command that failed: "{place}: {quoted command}: {error}".
std::string failure_at(const ScriptPlace& place, const ScriptCommand& command, std::string_view error);
// A text of `source` that did not parse: "{source}, line {line}: script: {error}".
std::string failure_at(std::string_view source, std::string_view text, const ScriptError& error);

}  // namespace zorva::script
