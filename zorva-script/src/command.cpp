/*
 * Turns the words of a statement into a typed ScriptCommand, and prints commands back as script
 * lines. To parse, the keyword is looked up in a table whose value is the number of the command's
 * alternative in the variant, and that number picks one of four group parsers and then a case in
 * it; to print, Printer visits the variant. The keyword list, the traits table and the limits
 * between the groups all depend on the order of the variant's alternatives. parse_script reads a
 * text twice, first to measure and admit what the commands will hold, then to build them with
 * their source lines. Errors carry byte offsets, which the failure_at functions turn into a source
 * and line.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>

#include <fmt/core.h>

#include "zorva/base/format.h"
#include "zorva/base/number.h"
#include "zorva/render/filter/filter.h"
#include "zorva/script/command.h"

namespace zorva::script {

namespace {

using Args = std::span<const ScriptWord>;

// Entry i is the keyword of the variant's alternative i, so a new command needs its word at the
// same position as its type. `set` stands twice because Set and SetClear are two alternatives
// written with one keyword. `hide` is absent because it shares ShowLayer with `show`;
// keyword_table adds it.
constexpr std::string_view kKeywords[] = {
    "look", "zoom", "center", "fit", "select", "select-edge", "select-group", "group", "clear",
    "focus", "path", "doi", "expand", "reach", "search", "color", "size", "scale", "size-scale",
    "palette", "groups", "domain", "show", "label-field", "node-px", "size-range", "edge-width",
    "edge-alpha", "edge-norm", "top-k", "cvd-sim", "classes", "window", "baseline", "edge-types",
    "node-color", "edge-color", "category-color", "class-color", "mark", "mark-nodes",
    "mark-remove", "mark-rename", "mark-order", "dim-unmarked", "save-marks", "filter", "analyze",
    "compute", "layout", "set", "set", "meta-node", "meta-node-remove", "lens", "lens-at",
    "compare", "similar", "suggest", "profile", "saveview", "loadview", "exportsub",
    "export-graph", "export-image", "export-positions", "wait", "undo", "redo"};
// Checks the count alone: two swapped keywords would still compile, and each would then lead to
// the other's parser.
static_assert(std::size(kKeywords) == std::variant_size_v<ScriptCommand::variant>);

// The variant number of a command type, so that the parser's cases name the type they make.
template <class T, std::size_t I = 0>
consteval std::size_t index_of() {
  // The branch must be `if constexpr`, so that the recursion stops being instantiated at the
  // match. A type that is not in the variant runs past the last alternative and fails to compile.
  if constexpr (std::is_same_v<std::variant_alternative_t<I, ScriptCommand::variant>, T>)
    return I;
  else
    return index_of<T, I + 1>();
}
// A compile-time constant, as the case labels and the group limits in parse_index require.
template <class T>
constexpr std::size_t kIndex = index_of<T>();

// Positions are the enumerator values of ClearTarget: index_in casts a position to the enum when
// reading, and Printer indexes the list with the enum when writing. Reordering the words without
// the enum would change what a line means.
constexpr std::string_view kClearWords[] = {"selection", "focus", "filters", "search", "path", "all"};
// Positions are the values of Direction, used in both ways like the list above.
constexpr std::string_view kDirection[] = {"out", "in", "both"};
// What `reach` accepts: `both` is left out, so it is refused with a message that lists just these
// two. The value itself is still looked up in kDirection.
constexpr std::string_view kReachDirection[] = {"out", "in"};
// Stored order of Layer.
constexpr std::string_view kLayerNames[] = {
    "edges", "arrows", "labels", "taper", "crossing-dim", "charts", "communities",
    "arrangement", "alluvial", "contours", "meta-graph", "composite", "bundling"};
// The order `show` and `hide` list them in.
constexpr std::string_view kLayerAccepted[] = {
    "edges", "arrows", "labels", "taper", "crossing-dim", "charts", "contours", "meta-graph",
    "composite", "communities", "bundling", "arrangement", "alluvial"};
// Positions are the values of SetOp. Printer uses this list for `mark` as well as for `set`.
constexpr std::string_view kSetOp[] = {"replace", "add", "sub", "intersect"};
// Positions are those of the alternatives in the source variant of Set, because Printer writes the
// word by the variant's index(). parse_set compares the words themselves, so a wrong order here
// would show in printed lines and not in parsing.
constexpr std::string_view kSetSource[] = {"lasso", "where", "range", "nodes", "search", "focus", "filter"};

// Gives the position of a word in a list as an enumerator, e.g. `in` in kDirection gives 1.
template <class E, std::size_t N>
E index_in(const std::string_view (&list)[N], std::string_view word) {
  // The word must be in the list, which callers ensure with read_choice first; an absent word
  // would give N, one past the last position.
  return static_cast<E>(std::find(std::begin(list), std::end(list), word) - std::begin(list));
}

// Places a fault at the keyword, for errors that concern the arguments as a whole, such as their
// number. Errors of one value are placed at that value's word instead.
ScriptError usage(const ScriptWord& kw, std::string message) { return {std::move(message), kw.at}; }

// Declares two variables in the surrounding scope, the result `var_r` and the value `var`. Two
// uses in one scope therefore need different names, a case that uses it needs its own braces, and
// it cannot be the body of an unbraced `if`.
#define TRY(var, expr)                             \
  auto var##_r = (expr);                           \
  if (!var##_r) return fail(var##_r.error());      \
  auto var = std::move(*var##_r)

// Here the result lives inside the `if` statement, so the macro can be repeated in one scope and
// used in a case without braces.
#define TRY_VOID(expr)                             \
  if (auto r_ = (expr); !r_) return fail(r_.error())

using R = ScriptResult<ScriptCommand>;

// Copies the words from `from` to the end. When there are none the list is empty, which is how
// `mark-nodes a` becomes a mark name with no nodes.
std::vector<std::string> texts(Args a, std::size_t from) {
  std::vector<std::string> out;
  for (std::size_t i = from; i < a.size(); ++i) out.push_back(a[i].text);
  return out;
}

// Reads the rest of the line as name=value words, kept in their order; a repeated name is kept
// twice.
ScriptResult<std::vector<Param>> read_params(Args a, std::size_t from) {
  std::vector<Param> out;
  for (std::size_t i = from; i < a.size(); ++i) {
    const std::string& t = a[i].text;
    const auto eq = t.find('=');
    // The split is at the first `=`, so `a=b=c` gives the name `a` and the value `b=c`, and `a=`
    // gives an empty value. An empty name, as in `=5`, is refused.
    if (eq == std::string::npos || eq == 0) {
      return fail(ScriptError{fmt::format("`{}` is not name=value", t), a[i].at});
    }
    out.emplace_back(t.substr(0, eq), t.substr(eq + 1));
  }
  return out;
}

// The value is the part of `w` after its `=`; the whole word is passed along so that the error can
// point at its offset. The comparison is exact, so `On` is refused.
ScriptResult<bool> read_on_off(const ScriptWord& w, std::string_view key, std::string_view value) {
  if (value == "on" || value == "yes" || value == "true") return true;
  if (value == "off" || value == "no" || value == "false") return false;
  return fail(ScriptError{fmt::format("`{}` takes on or off", key), w.at});
}

// After the name, the arguments may come in any order, and a later one replaces an earlier one of
// the same kind. What the line does not mention stays unset in the command, and Printer leaves it
// out again.
R parse_mark(const ScriptWord& kw, Args a) {
  if (a.empty()) return fail(usage(kw, "`mark` takes a name"));
  cmd::Mark m;
  m.name = a[0].text;
  for (std::size_t i = 1; i < a.size(); ++i) {
    const ScriptWord& w = a[i];
    const auto eq = w.text.find('=');
    if (eq == std::string::npos) {
      // A word without `=` can only be an operation. `intersect`, which `set` accepts, is refused
      // here.
      if (w.text == "replace") {
        m.op = SetOp::Replace;
      } else if (w.text == "add") {
        m.op = SetOp::Add;
      } else if (w.text == "sub" || w.text == "remove") {
        // `remove` is a second spelling of `sub`; the command keeps no trace of it, so the line
        // prints with `sub`.
        m.op = SetOp::Sub;
      } else {
        return fail(ScriptError{fmt::format("`{}` is not replace, add, sub or name=value", w.text), w.at});
      }
      continue;
    }
    const std::string key = w.text.substr(0, eq);
    const std::string value = w.text.substr(eq + 1);
    if (key == "size") {
      auto v = number::parse_literal(value);
      const float f = v ? static_cast<float>(*v) : 0.0f;
      // The test is made on the narrowed value: a literal such as 1e-60 is above 0 as a double but
      // becomes 0 as a float, and one beyond the float range becomes infinite. Both are refused,
      // as is text that is no number.
      if (!v || !std::isfinite(f) || !(f > 0)) {
        return fail(ScriptError{fmt::format("`{}` is not a positive number", value), w.at});
      }
      m.size = f;
    } else if (key == "color") {
      if (value == "none") {
        // Sets the outer optional and leaves the colour inside it empty, which keeps `color=none`
        // apart from a line that does not mention colour at all.
        m.color = render::style_edit::MarkColor{};
      } else if (auto c = parse_colour(value)) {
        m.color = render::style_edit::MarkColor{std::move(*c)};
      } else {
        return fail(ScriptError{fmt::format("`{}` is not a colour like #e8553f", value), w.at});
      }
    } else if (key == "labels" || key == "visible") {
      TRY(on, read_on_off(w, key, value));
      (key == "labels" ? m.labels : m.visible) = on;
    } else {
      return fail(ScriptError{fmt::format("`mark` has no `{}` (color, size, labels, visible)", key), w.at});
    }
  }
  return m;
}

R parse_set(const ScriptWord& kw, Args a) {
  // A single word must be `clear`; every other form needs at least an operation and a source, so
  // the two reads below stay within the arguments.
  if (a.empty() || (a.size() == 1 && a[0].text != "clear")) {
    return fail(usage(kw, "`set` takes `clear` or <op> <source>"));
  }
  if (a.size() == 1) return cmd::SetClear{};
  TRY(op, read_choice(a, 0, kSetOp));
  TRY(src, read_choice(a, 1, kSetSource));
  cmd::Set s;
  s.op = index_in<SetOp>(kSetOp, op);
  // The number of words that belong to the source, after the operation and the source word. In
  // `set add range degree 1 5` there are five arguments, n is 3, and the first term starts at
  // index 2.
  const std::size_t n = a.size() - 2;
  if (src == "lasso") {
    // Six numbers are three corners, the fewest that enclose an area. An odd number would leave an
    // x without its y, and the loop below would read past the last argument.
    if (n < 6 || n % 2 != 0) return fail(usage(kw, "`set … lasso` takes at least 3 x y pairs"));
    cmd::source::Lasso l;
    for (std::size_t i = 2; i < a.size(); i += 2) {
      TRY(x, read_number(a, i));
      TRY(y, read_number(a, i + 1));
      l.points.emplace_back(x, y);
    }
    s.source = std::move(l);
  } else if (src == "where") {
    // Three words exactly, so a value with a space in it must be quoted to count as one.
    if (n != 3) return fail(usage(kw, "`set … where` takes <field> <op> <value>"));
    s.source = cmd::source::Where{a[2].text, a[3].text, a[4].text};
  } else if (src == "range") {
    // Terms come in threes, which lets the loop read i + 1 and i + 2 without further checks. Two
    // terms make n = 6.
    if (n == 0 || n % 3 != 0) {
      return fail(usage(kw, "`set … range` takes <field> <lo> <hi>, repeatable"));
    }
    cmd::source::Range r;
    for (std::size_t i = 2; i < a.size(); i += 3) {
      TRY(lo, read_number(a, i + 1));
      TRY(hi, read_number(a, i + 2));
      r.terms.push_back({a[i].text, lo, hi});
    }
    s.source = std::move(r);
  } else if (src == "nodes") {
    // No IDs at all is accepted and gives an empty list.
    s.source = cmd::source::Nodes{texts(a, 2)};
  } else {
    // read_choice has limited the source to kSetSource and the four sources with arguments are
    // handled above, so exactly one of the three tests below holds.
    if (n != 0) return fail(usage(kw, fmt::format("`set … {}` takes no arguments", src)));
    if (src == "search") s.source = cmd::source::Search{};
    if (src == "focus") s.source = cmd::source::Focus{};
    if (src == "filter") s.source = cmd::source::Filter{};
  }
  return s;
}

// Three forms: `off` leaves the method unset, `custom` is followed by its break values, and the
// others are a method and a class count.
R parse_classes(const ScriptWord& kw, Args a) {
  if (a.size() == 1 && a[0].text == "off") return cmd::Classes{};
  // Taken before the general form, which would read the second word as a whole number. `classes
  // custom 1 5 10` stores three breaks in the order given and leaves the count at its default.
  // `custom` alone falls through and is refused for its number of arguments.
  if (a.size() >= 2 && a[0].text == "custom") {
    cmd::Classes c;
    c.method = "custom";
    for (std::size_t i = 1; i < a.size(); ++i) {
      TRY(b, read_number(a, i));
      c.breaks.push_back(b);
    }
    return c;
  }
  TRY_VOID(check_arity(kw, a, 2));
  TRY(method, read_choice(a, 0, words::class_method));
  TRY(count, read_u32(a, 1));
  cmd::Classes c;
  c.method = std::move(method);
  c.count = count;
  return c;
}

// Shared by `window` and `baseline`, so the messages take the command's name from the keyword. The
// two layers of the result differ: an error is a bad line, while an empty optional is a valid
// `off`.
ScriptResult<std::optional<TimeRange>> parse_window(const ScriptWord& kw, Args a) {
  if (a.size() == 1 && a[0].text == "off") return std::optional<TimeRange>();
  if (a.size() != 2) return fail(usage(kw, fmt::format("`{}` takes `off` or two times", kw.text)));
  TRY(from, read_time(a, 0));
  TRY(to, read_time(a, 1));
  // Equal times are refused too, so a stored range is never empty. The fault lies in the pair,
  // hence the error at the keyword.
  if (!(from < to)) return fail(usage(kw, fmt::format("`{}` needs from < to", kw.text)));
  return std::optional<TimeRange>(TimeRange{from, to});
}

// A colour, or the word that stands for none of its own.
ScriptResult<std::optional<std::string>> color_or(Args a, std::size_t i, std::string_view word) {
  if (a[i].text == word) return std::optional<std::string>();
  TRY(c, read_colour(a, i));
  return std::optional<std::string>(std::move(c));
}

// Written as a negated comparison so that NaN would be refused together with 0 and negative
// values. The message quotes the user's own text, not the parsed number.
ScriptResult<double> read_positive(Args a, std::size_t i) {
  TRY(v, read_number(a, i));
  if (!(v > 0)) return fail(ScriptError{fmt::format("`{}` is not a positive number", a[i].text), a[i].at});
  return v;
}

// Besides unknown keywords, this ends the switch of each group parser. It is reached there when a
// command's number falls into a group whose switch has no case for it.
R unknown_command(const ScriptWord& kw) { return fail(usage(kw, fmt::format("unknown command `{}`", kw.text))); }

// The camera, the selection and the searches.
R parse_camera_and_selection(std::size_t k, const ScriptWord& kw, Args a) {
  using namespace cmd;
  // The cases run this check before they index `a`; without it, a[0] on a line with too few words
  // would read past the span.
  auto arity = [&](std::size_t n) { return check_arity(kw, a, n); };
  switch (k) {
    case kIndex<Look>: {
      TRY_VOID(arity(3));
      TRY(x, read_number(a, 0));
      TRY(y, read_number(a, 1));
      TRY(z, read_positive(a, 2));
      return Look{x, y, z};
    }
    case kIndex<Zoom>: {
      TRY_VOID(arity(1));
      TRY(f, read_positive(a, 0));
      return Zoom{f};
    }
    case kIndex<Center>: TRY_VOID(arity(1)); return Center{a[0].text};
    case kIndex<Fit>: TRY_VOID(arity(0)); return Fit{};
    case kIndex<Select>: TRY_VOID(arity(1)); return Select{a[0].text};
    case kIndex<SelectEdge>: {
      TRY_VOID(arity(1));
      TRY(row, read_uint(a, 0));
      return SelectEdge{row};
    }
    case kIndex<SelectGroup>: {
      TRY_VOID(arity(1));
      TRY(g, read_u32(a, 0));
      return SelectGroup{g};
    }
    case kIndex<Group>: TRY_VOID(arity(0)); return Group{};
    case kIndex<Clear>: {
      TRY_VOID(arity(1));
      TRY(t, read_choice(a, 0, kClearWords));
      return Clear{index_in<ClearTarget>(kClearWords, t)};
    }
    case kIndex<Focus>: {
      // An optional last argument cannot be expressed with the arity check, which wants one exact
      // number, so the count is tested by hand. `focus out 2` leaves the node unset and `focus out
      // 2 x` sets it to `x`.
      if (a.size() != 2 && a.size() != 3) {
        return fail(usage(kw, "`focus` takes a direction, hops and an optional node"));
      }
      TRY(d, read_choice(a, 0, kDirection));
      TRY(h, read_u32(a, 1));
      Focus f{index_in<Direction>(kDirection, d), h, std::nullopt};
      if (a.size() == 3) f.node = a[2].text;
      return f;
    }
    case kIndex<Path>: TRY_VOID(arity(2)); return Path{a[0].text, a[1].text};
    case kIndex<Doi>: {
      if (a.size() != 3 && a.size() != 4) {
        return fail(usage(kw, "`doi` takes a direction, hops, a node budget and an optional node"));
      }
      TRY(d, read_choice(a, 0, kDirection));
      TRY(h, read_u32(a, 1));
      TRY(b, read_u32(a, 2));
      Doi f{index_in<Direction>(kDirection, d), h, b, std::nullopt};
      if (a.size() == 4) f.node = a[3].text;
      return f;
    }
    case kIndex<Expand>: TRY_VOID(arity(1)); return Expand{a[0].text};
    case kIndex<Reach>: {
      if (a.size() != 1 && a.size() != 2) return fail(usage(kw, "`reach` takes out|in and an optional node"));
      TRY(d, read_choice(a, 0, kReachDirection));
      // The word was checked against the shorter list, but its position comes from kDirection, the
      // list that Printer uses for the same field.
      Reach r{index_in<Direction>(kDirection, d), std::nullopt};
      if (a.size() == 2) r.node = a[1].text;
      return r;
    }
    case kIndex<Search>: {
      // Words are joined with one space, so `search new york` and `search "new york"` give the
      // same command. Printer writes the text as one word, which keeps any wider spacing from
      // inside quotes.
      std::string t;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (i) t.push_back(' ');
        t += a[i].text;
      }
      return Search{std::move(t)};
    }
    default: break;
  }
  return unknown_command(kw);
}

// Colour, size and layers.
R parse_style(std::size_t k, const ScriptWord& kw, Args a) {
  using namespace cmd;
  auto arity = [&](std::size_t n) { return check_arity(kw, a, n); };
  switch (k) {
    case kIndex<Color>: TRY_VOID(arity(1)); return Color{a[0].text};
    case kIndex<Size>: TRY_VOID(arity(1)); return Size{a[0].text};
    case kIndex<Scale>: {
      TRY_VOID(arity(1));
      TRY(s, read_choice(a, 0, words::scale));
      return Scale{std::move(s)};
    }
    case kIndex<SizeScale>: {
      TRY_VOID(arity(1));
      TRY(s, read_choice(a, 0, words::scale));
      return SizeScale{std::move(s)};
    }
    case kIndex<Palette>: {
      TRY_VOID(arity(1));
      TRY(s, read_choice(a, 0, words::palette));
      return Palette{std::move(s)};
    }
    case kIndex<Groups>: {
      TRY_VOID(arity(1));
      TRY(s, read_choice(a, 0, words::group_rule));
      return Groups{std::move(s)};
    }
    case kIndex<Domain>: {
      if (a.size() == 1 && a[0].text == "auto") return Domain{};
      if (a.size() != 2) return fail(usage(kw, "`domain` takes `auto` or two numbers"));
      TRY(lo, read_number(a, 0));
      TRY(hi, read_number(a, 1));
      return Domain{std::pair{lo, hi}};
    }
    case kIndex<ShowLayer>: {
      TRY_VOID(arity(1));
      TRY(l, read_choice(a, 0, kLayerAccepted));
      // The two layer lists differ in order: kLayerAccepted decides what is valid and sets the
      // order in messages, kLayerNames gives the enum value. A name must stand in both, or its
      // position here would lie past the last layer. `show` and `hide` both arrive here and the
      // keyword tells them apart.
      return ShowLayer{index_in<Layer>(kLayerNames, l), kw.text == "show"};
    }
    case kIndex<LabelField>: {
      TRY_VOID(arity(1));
      if (a[0].text == "none") return LabelField{};
      return LabelField{a[0].text};
    }
    case kIndex<NodePx>: {
      TRY_VOID(arity(1));
      TRY(v, read_f32(a, 0));
      return NodePx{v};
    }
    case kIndex<SizeRange>: {
      TRY_VOID(arity(2));
      TRY(lo, read_f32(a, 0));
      TRY(hi, read_f32(a, 1));
      return SizeRange{lo, hi};
    }
    case kIndex<EdgeWidth>: {
      TRY_VOID(arity(1));
      TRY(v, read_f32(a, 0));
      return EdgeWidth{v};
    }
    case kIndex<EdgeAlpha>: {
      TRY_VOID(arity(1));
      TRY(v, read_f32(a, 0));
      return EdgeAlpha{v};
    }
    case kIndex<EdgeNorm>: {
      TRY_VOID(arity(1));
      TRY(s, read_choice(a, 0, words::edge_norm));
      return EdgeNorm{std::move(s)};
    }
    case kIndex<TopK>: {
      TRY_VOID(arity(1));
      // `off` is the unset number. No range is checked here: `top-k 50` parses as 50, and
      // view_rules::apply_style holds it to 1..12 when the command is applied.
      if (a[0].text == "off") return TopK{};
      TRY(v, read_u32(a, 0));
      return TopK{v};
    }
    case kIndex<CvdSim>: {
      TRY_VOID(arity(1));
      TRY(s, read_choice(a, 0, words::cvd));
      return CvdSim{std::move(s)};
    }
    case kIndex<Classes>: return parse_classes(kw, a);
    case kIndex<Window>: {
      TRY(r, parse_window(kw, a));
      return Window{r};
    }
    case kIndex<Baseline>: {
      TRY(r, parse_window(kw, a));
      return Baseline{r};
    }
    case kIndex<EdgeTypes>: {
      if (a.empty()) return fail(usage(kw, "`edge-types` takes `all` or type names"));
      // `all` has its special meaning only when it stands alone; in `edge-types all road` it is
      // the first of two type names.
      if (a.size() == 1 && a[0].text == "all") return EdgeTypes{};
      return EdgeTypes{texts(a, 0)};
    }
    case kIndex<NodeColor>: {
      TRY_VOID(arity(1));
      TRY(c, read_colour(a, 0));
      return NodeColor{std::move(c)};
    }
    case kIndex<EdgeColor>: {
      TRY_VOID(arity(1));
      // `nodes` gives an edge colour that is unset, which Printer writes as `nodes` again.
      TRY(c, color_or(a, 0, "nodes"));
      return EdgeColor{std::move(c)};
    }
    case kIndex<CategoryColor>: {
      TRY_VOID(arity(2));
      TRY(c, color_or(a, 1, "auto"));
      return CategoryColor{a[0].text, std::move(c)};
    }
    case kIndex<ClassColor>: {
      TRY_VOID(arity(2));
      TRY(cls, read_u32(a, 0));
      // The number is kept as written, counted from 1, and Printer writes it without a shift, so
      // code that indexes classes from 0 has to subtract 1 itself.
      if (cls == 0) return fail(ScriptError{"classes count from 1 (the lowest)", a[0].at});
      TRY(c, color_or(a, 1, "auto"));
      return ClassColor{cls, std::move(c)};
    }
    default: break;
  }
  return unknown_command(kw);
}

// Marks, filters, computations and sets.
R parse_marks_and_work(std::size_t k, const ScriptWord& kw, Args a) {
  using namespace cmd;
  auto arity = [&](std::size_t n) { return check_arity(kw, a, n); };
  switch (k) {
    case kIndex<Mark>: return parse_mark(kw, a);
    case kIndex<MarkNodes>: {
      if (a.empty()) return fail(usage(kw, "`mark-nodes` takes a name and node IDs"));
      return MarkNodes{a[0].text, texts(a, 1)};
    }
    case kIndex<MarkRemove>: TRY_VOID(arity(1)); return MarkRemove{a[0].text};
    case kIndex<MarkRename>: TRY_VOID(arity(2)); return MarkRename{a[0].text, a[1].text};
    // The number of names is free; a bare `mark-order` gives an empty list.
    case kIndex<MarkOrder>: return MarkOrder{texts(a, 0)};
    case kIndex<DimUnmarked>: {
      TRY_VOID(arity(1));
      // There is no separate state for off: it is level 0, so `dim-unmarked 0` means the same and
      // is printed as `off`.
      if (a[0].text == "off") return DimUnmarked{0.0f};
      auto v = read_number(a, 0);
      // The reader's own error is dropped in favour of one message for both faults, text that is
      // no number and a number outside 0 to 1. Both ends are allowed.
      if (!v || !(*v >= 0 && *v <= 1)) return fail(ScriptError{"`dim-unmarked` takes off or 0–1", a[0].at});
      return DimUnmarked{static_cast<float>(*v)};
    }
    case kIndex<SaveMarks>: {
      if (a.size() > 1) return fail(usage(kw, "`save-marks` takes an optional result name"));
      // Without an argument the name is the one the type starts with, and the printed line spells
      // it out.
      if (a.empty()) return SaveMarks{};
      return SaveMarks{a[0].text};
    }
    case kIndex<Filter>: {
      TRY_VOID(arity(3));
      // The filter reader decides what an operator is, so a script takes every spelling that a
      // filter takes elsewhere; a refusal lists the canonical words.
      if (!render::filter::parse_operator(a[1].text)) return fail(read_choice(a, 1, words::filter_op).error());
      // The operator is stored as the user spelled it, not as the canonical word, so the printed
      // line shows the same spelling.
      return Filter{a[0].text, a[1].text, a[2].text};
    }
    // The id is taken as it stands and is not looked up, so an unknown analysis still parses. The
    // words after it must be name=value.
    case kIndex<Analyze>: {
      if (a.empty()) return fail(usage(kw, "`analyze` takes an analysis id"));
      TRY(p, read_params(a, 1));
      return Analyze{a[0].text, std::move(p)};
    }
    case kIndex<Compute>: {
      if (a.empty()) return fail(usage(kw, "`compute` takes a layout algorithm"));
      TRY(p, read_params(a, 1));
      return Compute{a[0].text, std::move(p)};
    }
    case kIndex<Layout>: TRY_VOID(arity(1)); return Layout{a[0].text};
    // One parser decides between the two types by the words. The table yields a single number for
    // `set`, and with both labels here it does not matter which of the two alternatives comes
    // first.
    case kIndex<Set>:
    case kIndex<SetClear>: return parse_set(kw, a);
    case kIndex<MetaNode>: TRY_VOID(arity(1)); return MetaNode{a[0].text};
    case kIndex<MetaNodeRemove>: TRY_VOID(arity(1)); return MetaNodeRemove{a[0].text};
    default: break;
  }
  return unknown_command(kw);
}

// Lens, comparisons, views, exports and pacing.
R parse_views_and_pacing(std::size_t k, const ScriptWord& kw, Args a) {
  using namespace cmd;
  auto arity = [&](std::size_t n) { return check_arity(kw, a, n); };
  switch (k) {
    case kIndex<Lens>: {
      if (a.size() != 1 && a.size() != 2) return fail(usage(kw, "`lens` takes a mode and an optional category"));
      TRY(m, read_choice(a, 0, words::lens_mode));
      Lens l{std::move(m), std::nullopt};
      if (a.size() == 2) {
        TRY(c, read_u32(a, 1));
        l.category = c;
      }
      return l;
    }
    case kIndex<LensAt>: {
      // `off` is tested before the count, because it is the one valid form with a single word.
      if (a.size() == 1 && a[0].text == "off") return LensAt{};
      if (a.size() != 3) {
        return fail(usage(kw, "`lens-at` takes `off` or <x fraction> <y fraction> <radius pt>"));
      }
      TRY(x, read_number(a, 0));
      TRY(y, read_number(a, 1));
      TRY(r, read_number(a, 2));
      return LensAt{LensPlace{x, y, r}};
    }
    case kIndex<Compare>: {
      TRY_VOID(arity(1));
      if (a[0].text == "off") return Compare{};
      return Compare{a[0].text};
    }
    case kIndex<Similar>: TRY_VOID(arity(1)); return Similar{a[0].text};
    case kIndex<Suggest>: TRY_VOID(arity(1)); return Suggest{a[0].text};
    case kIndex<Profile>: {
      if (a.size() == 1 && a[0].text == "off") return Profile{};
      if (a.size() != 2) return fail(usage(kw, "`profile` takes `off` or <field> <group>"));
      TRY(g, read_u32(a, 1));
      return Profile{ProfileTarget{a[0].text, g}};
    }
    case kIndex<SaveView>: TRY_VOID(arity(1)); return SaveView{a[0].text};
    case kIndex<LoadView>: TRY_VOID(arity(1)); return LoadView{a[0].text};
    case kIndex<ExportSub>: TRY_VOID(arity(1)); return ExportSub{a[0].text};
    case kIndex<ExportGraph>: TRY_VOID(arity(1)); return ExportGraph{a[0].text};
    case kIndex<ExportImage>: TRY_VOID(arity(1)); return ExportImage{a[0].text};
    case kIndex<ExportPositions>: TRY_VOID(arity(1)); return ExportPositions{a[0].text};
    case kIndex<Wait>: {
      TRY_VOID(arity(1));
      TRY(n, read_u32(a, 0));
      // The limit itself is allowed. A larger number is refused rather than reduced, so a script
      // never waits for fewer steps than it says.
      if (n > max_wait_steps) {
        return fail(ScriptError{fmt::format("`{}` is too many steps (at most {})", a[0].text, max_wait_steps),
                                a[0].at});
      }
      return Wait{n};
    }
    case kIndex<Undo>: TRY_VOID(arity(0)); return Undo{};
    case kIndex<Redo>: TRY_VOID(arity(0)); return Redo{};
    default: break;
  }
  return unknown_command(kw);
}

// By the groups the commands are declared in, whose order the variant numbers follow.
R parse_index(std::size_t k, const ScriptWord& kw, Args a) {
  using namespace cmd;
  // Color, Mark and Lens are the first commands of their groups, and a number below such a limit
  // belongs to an earlier group. `palette` is entry 19 counted from 0, not below `color` (15) but
  // below `mark` (39), so it goes to parse_style. A command moved to another group in the variant
  // needs its case moved as well.
  if (k < kIndex<Color>) return parse_camera_and_selection(k, kw, a);
  if (k < kIndex<Mark>) return parse_style(k, kw, a);
  if (k < kIndex<Lens>) return parse_marks_and_work(k, kw, a);
  return parse_views_and_pacing(k, kw, a);
}

// Built on the first call and then shared; the language makes the initialisation of a local static
// happen once even with several threads. The keys are views of string literals, which live as long
// as the program.
const std::unordered_map<std::string_view, std::size_t>& keyword_table() {
  static const auto table = [] {
    std::unordered_map<std::string_view, std::size_t> t;
    // emplace does not replace an existing key, so the second `set` is ignored and the first one's
    // number stays.
    for (std::size_t i = 0; i < std::size(kKeywords); ++i) t.emplace(kKeywords[i], i);
    // A second keyword for one alternative; parse_style reads the keyword's text to learn which
    // was used.
    t.emplace("hide", kIndex<cmd::ShowLayer>);
    return t;
  }();
  return table;
}

// Printing. A quoted line writes its numbers in their shortest form, with an exponent past
// the positional range (1e200, 1.5e-7), which reads back the same.
constexpr format::FloatStyle kQuotedNumbers = format::FloatStyle::brief();

// The visitor that writes one command as a line. The helpers put one space before each argument,
// so an overload needs only its keyword and then the arguments in the order the parser reads them.
// `word` is for free text, which may need quotes; `raw` is for text that is already one plain
// word, such as choices, numbers and colours. `quoted` changes how numbers look and nothing else.
struct Printer {
  // Text is appended here and the string is not cleared; the caller must keep it alive during the
  // visit.
  std::string& out;
  bool quoted = false;
  void kw(std::string_view k) { out += k; }
  void word(std::string_view w) {
    out.push_back(' ');
    out += quote_word(w);
  }
  void raw(std::string_view w) {
    out.push_back(' ');
    out += w;
  }
  void num(double v) { raw(quoted ? format::float_text(v, kQuotedNumbers) : format_number(v)); }
  // Returns the text instead of writing it, because `mark` needs the number inside a word such as
  // `size=2.5`.
  std::string f32(float v) const { return quoted ? format::float_text(v, kQuotedNumbers) : format_f32(v); }
  void uint(std::uint64_t v) { raw(std::to_string(v)); }
  void path(std::string_view p) {
    out.push_back(' ');
    out += format_path(p);
  }
  void params(const std::vector<Param>& ps) {
    // The whole name=value is quoted, not the value alone, so that a value with a space stays in
    // the same word and read_params can split it again.
    for (const auto& [n, v] : ps) word(n + "=" + v);
  }
  void opt_node(const std::optional<std::string>& n) {
    if (n) word(*n);
  }

  void operator()(const cmd::Look& c) { kw("look"); num(c.x); num(c.y); num(c.zoom); }
  void operator()(const cmd::Zoom& c) { kw("zoom"); num(c.factor); }
  void operator()(const cmd::Center& c) { kw("center"); word(c.node); }
  void operator()(const cmd::Fit&) { kw("fit"); }
  void operator()(const cmd::Select& c) { kw("select"); word(c.node); }
  void operator()(const cmd::SelectEdge& c) { kw("select-edge"); uint(c.row); }
  void operator()(const cmd::SelectGroup& c) { kw("select-group"); uint(c.group); }
  void operator()(const cmd::Group&) { kw("group"); }
  // The reverse of index_in: the enum value is the position in the list.
  void operator()(const cmd::Clear& c) { kw("clear"); raw(kClearWords[std::size_t(c.target)]); }
  void operator()(const cmd::Focus& c) {
    kw("focus"); raw(kDirection[std::size_t(c.direction)]); uint(c.hops); opt_node(c.node);
  }
  void operator()(const cmd::Path& c) { kw("path"); word(c.from); word(c.to); }
  void operator()(const cmd::Doi& c) {
    kw("doi"); raw(kDirection[std::size_t(c.direction)]); uint(c.hops); uint(c.budget); opt_node(c.node);
  }
  void operator()(const cmd::Expand& c) { kw("expand"); word(c.node); }
  void operator()(const cmd::Reach& c) { kw("reach"); raw(kDirection[std::size_t(c.direction)]); opt_node(c.node); }
  void operator()(const cmd::Search& c) { kw("search"); word(c.text); }
  void operator()(const cmd::Color& c) { kw("color"); word(c.source); }
  void operator()(const cmd::Size& c) { kw("size"); word(c.source); }
  void operator()(const cmd::Scale& c) { kw("scale"); raw(c.kind); }
  void operator()(const cmd::SizeScale& c) { kw("size-scale"); raw(c.kind); }
  void operator()(const cmd::Palette& c) { kw("palette"); raw(c.palette); }
  void operator()(const cmd::Groups& c) { kw("groups"); raw(c.rule); }
  void operator()(const cmd::Domain& c) {
    kw("domain");
    if (!c.range) return raw("auto");
    num(c.range->first);
    num(c.range->second);
  }
  // One type prints under two keywords, which is why the flag is needed to get back the line that
  // was read.
  void operator()(const cmd::ShowLayer& c) { kw(c.visible ? "show" : "hide"); raw(kLayerNames[std::size_t(c.layer)]); }
  void operator()(const cmd::LabelField& c) {
    kw("label-field");
    if (c.field) return word(*c.field);
    raw("none");
  }
  void operator()(const cmd::NodePx& c) { kw("node-px"); num(c.px); }
  void operator()(const cmd::SizeRange& c) { kw("size-range"); num(c.min_px); num(c.max_px); }
  void operator()(const cmd::EdgeWidth& c) { kw("edge-width"); num(c.px); }
  void operator()(const cmd::EdgeAlpha& c) { kw("edge-alpha"); num(c.alpha); }
  void operator()(const cmd::EdgeNorm& c) { kw("edge-norm"); raw(c.norm); }
  void operator()(const cmd::TopK& c) {
    kw("top-k");
    if (c.k) return uint(*c.k);
    raw("off");
  }
  void operator()(const cmd::CvdSim& c) { kw("cvd-sim"); raw(c.condition); }
  // Mirrors the three forms of parse_classes: `off`, `custom` with its breaks, or a method with
  // its count. The count is not written for `custom`, where the parser would take it for another
  // break.
  void operator()(const cmd::Classes& c) {
    kw("classes");
    if (!c.method) return raw("off");
    raw(*c.method);
    if (*c.method == "custom") {
      for (double b : c.breaks) num(b);
    } else {
      uint(c.count);
    }
  }
  // Both time commands print through here, with times in the form format_time gives, whatever form
  // they were typed in.
  void window(std::string_view k, const std::optional<TimeRange>& r) {
    kw(k);
    if (!r) return raw("off");
    raw(format_time(r->first));
    raw(format_time(r->second));
  }
  void operator()(const cmd::Window& c) { window("window", c.range); }
  void operator()(const cmd::Baseline& c) { window("baseline", c.range); }
  void operator()(const cmd::EdgeTypes& c) {
    kw("edge-types");
    if (!c.types) return raw("all");
    for (const auto& t : *c.types) word(t);
  }
  void operator()(const cmd::NodeColor& c) { kw("node-color"); raw(c.color); }
  void operator()(const cmd::EdgeColor& c) { kw("edge-color"); raw(c.color ? *c.color : "nodes"); }
  void operator()(const cmd::CategoryColor& c) {
    kw("category-color"); word(c.category); raw(c.color ? *c.color : "auto");
  }
  void operator()(const cmd::ClassColor& c) { kw("class-color"); uint(c.class_number); raw(c.color ? *c.color : "auto"); }
  // Options are written in one fixed order, whatever order they were read in: `mark a size=3 add`
  // prints as `mark a add size=3`.
  void operator()(const cmd::Mark& c) {
    kw("mark");
    word(c.name);
    if (c.op) raw(kSetOp[std::size_t(*c.op)]);
    // The outer optional says whether colour is mentioned at all, the inner one whether it is a
    // colour or `none`.
    if (c.color) raw(c.color->color ? "color=" + *c.color->color : std::string("color=none"));
    if (c.size) raw("size=" + f32(*c.size));
    if (c.labels) raw(*c.labels ? "labels=on" : "labels=off");
    if (c.visible) raw(*c.visible ? "visible=on" : "visible=off");
  }
  void operator()(const cmd::MarkNodes& c) {
    kw("mark-nodes"); word(c.name);
    for (const auto& n : c.ids) word(n);
  }
  void operator()(const cmd::MarkRemove& c) { kw("mark-remove"); word(c.name); }
  void operator()(const cmd::MarkRename& c) { kw("mark-rename"); word(c.from); word(c.to); }
  void operator()(const cmd::MarkOrder& c) {
    kw("mark-order");
    for (const auto& n : c.names) word(n);
  }
  void operator()(const cmd::DimUnmarked& c) {
    kw("dim-unmarked");
    // Covers level 0, the stored form of `off`, and any other value that is not above 0.
    if (!(c.level > 0)) return raw("off");
    raw(f32(c.level));
  }
  void operator()(const cmd::SaveMarks& c) { kw("save-marks"); word(c.name); }
  void operator()(const cmd::Filter& c) { kw("filter"); word(c.field); word(c.op); word(c.value); }
  void operator()(const cmd::Analyze& c) { kw("analyze"); word(c.analysis); params(c.params); }
  void operator()(const cmd::Compute& c) { kw("compute"); word(c.algorithm); params(c.params); }
  void operator()(const cmd::Layout& c) { kw("layout"); word(c.name); }
  void operator()(const cmd::Set& c) {
    kw("set");
    raw(kSetOp[std::size_t(c.op)]);
    // Works for all seven sources, because the list follows the order of the source variant.
    raw(kSetSource[c.source.index()]);
    // Search, focus and filter sources carry no data, so for them no branch below applies and the
    // line ends after the source word.
    if (auto* l = std::get_if<cmd::source::Lasso>(&c.source)) {
      for (const auto& [x, y] : l->points) { num(x); num(y); }
    } else if (auto* w = std::get_if<cmd::source::Where>(&c.source)) {
      word(w->field); word(w->op); word(w->value);
    } else if (auto* r = std::get_if<cmd::source::Range>(&c.source)) {
      for (const auto& t : r->terms) { word(t.field); num(t.lo); num(t.hi); }
    } else if (auto* n = std::get_if<cmd::source::Nodes>(&c.source)) {
      for (const auto& id : n->ids) word(id);
    }
  }
  void operator()(const cmd::SetClear&) { kw("set clear"); }
  void operator()(const cmd::MetaNode& c) { kw("meta-node"); word(c.name); }
  void operator()(const cmd::MetaNodeRemove& c) { kw("meta-node-remove"); word(c.name); }
  void operator()(const cmd::Lens& c) {
    kw("lens"); raw(c.mode);
    if (c.category) uint(*c.category);
  }
  void operator()(const cmd::LensAt& c) {
    kw("lens-at");
    if (!c.place) return raw("off");
    num(c.place->x); num(c.place->y); num(c.place->radius);
  }
  void operator()(const cmd::Compare& c) {
    kw("compare");
    if (!c.path) return raw("off");
    // File paths go through format_path rather than `word`, since a backslash in them is an
    // ordinary character that must read back unchanged.
    path(*c.path);
  }
  void operator()(const cmd::Similar& c) { kw("similar"); word(c.node); }
  void operator()(const cmd::Suggest& c) { kw("suggest"); word(c.node); }
  void operator()(const cmd::Profile& c) {
    kw("profile");
    if (!c.target) return raw("off");
    word(c.target->field);
    uint(c.target->group);
  }
  // The name of a saved view is written as a path too, and `loadview` does the same, so both treat
  // one name alike.
  void operator()(const cmd::SaveView& c) { kw("saveview"); path(c.name); }
  void operator()(const cmd::LoadView& c) { kw("loadview"); path(c.name); }
  void operator()(const cmd::ExportSub& c) { kw("exportsub"); path(c.path); }
  void operator()(const cmd::ExportGraph& c) { kw("export-graph"); path(c.path); }
  void operator()(const cmd::ExportImage& c) { kw("export-image"); path(c.path); }
  void operator()(const cmd::ExportPositions& c) { kw("export-positions"); path(c.path); }
  void operator()(const cmd::Wait& c) { kw("wait"); uint(c.steps); }
  void operator()(const cmd::Undo&) { kw("undo"); }
  void operator()(const cmd::Redo&) { kw("redo"); }
};

}  // namespace

// The special members are defaulted here, outside the class, so the code that copies, moves and
// destroys the large variant is generated in this file and not wherever a command is used.
ScriptCommand::ScriptCommand(const ScriptCommand&) = default;
ScriptCommand::ScriptCommand(ScriptCommand&&) noexcept = default;
ScriptCommand& ScriptCommand::operator=(const ScriptCommand&) = default;
ScriptCommand& ScriptCommand::operator=(ScriptCommand&&) noexcept = default;
ScriptCommand::~ScriptCommand() = default;
// Vectors of commands move them when they grow only if moving cannot throw.
static_assert(std::is_nothrow_move_constructible_v<ScriptCommand::variant>);
// The variant is checked by itself because ScriptCommand's moves are declared noexcept: the trait
// on the class would hold even if an alternative's move could throw, and such a throw would end
// the program.
static_assert(std::is_nothrow_move_assignable_v<ScriptCommand::variant>);
static_assert(std::is_nothrow_move_constructible_v<ScriptCommand>);

namespace {

// Expands to one Traits value per alternative in variant order, so that the index of a command is
// also its place in the table.
template <std::size_t... I>
constexpr std::array<CommandTraits, sizeof...(I)> traits_table(std::index_sequence<I...>) {
  return {cmd::Traits<std::variant_alternative_t<I, ScriptCommand::variant>>::value...};
}
// Computed at compile time, so traits_of is a plain array read without a visit.
constexpr auto kTraits = traits_table(std::make_index_sequence<std::variant_size_v<ScriptCommand::variant>>{});

}  // namespace

CommandTraits traits_of(const ScriptCommand& command) { return kTraits[command.index()]; }

// Gives an empty view for a number past the last command. For ShowLayer the answer is `show` even
// if the command hides, since the number alone cannot tell.
std::string_view keyword_of(std::size_t variant_index) {
  return variant_index < std::size(kKeywords) ? kKeywords[variant_index] : std::string_view();
}

ScriptResult<ScriptCommand> parse_command(std::span<const ScriptWord> words) {
  // The statement must hold at least its keyword, since front() of an empty span is undefined;
  // StatementReader gives no empty statements.
  const ScriptWord& kw = words.front();
  const auto& table = keyword_table();
  auto it = table.find(kw.text);
  // Keywords are matched exactly, so `Zoom` is unknown.
  if (it == table.end()) return unknown_command(kw);
  return parse_index(it->second, kw, words.subspan(1));
}

// Appends to `out` without clearing it and adds no line break, so a caller can build several lines
// in one string and must separate them itself.
void format_command(std::string& out, const ScriptCommand& command) {
  std::visit(Printer{out}, command);
}

// The short form for messages: a number like 1e200 is not spelled out in digits, as the plain
// format would do.
std::string quoted_command(const ScriptCommand& command) {
  std::string out;
  std::visit(Printer{out, true}, command);
  return out;
}

std::string format_command(const ScriptCommand& command) {
  std::string out;
  format_command(out, command);
  return out;
}

// Runs the overload below without a source name and keeps just the commands, moved out of their
// places. An error passes through unchanged, with its offset in `text`.
ScriptResult<std::vector<ScriptCommand>> parse_script(std::string_view text) {
  auto placed = parse_script(text, {});
  if (!placed) return fail(std::move(placed.error()));
  std::vector<ScriptCommand> out;
  out.reserve(placed->size());
  for (PlacedCommand& c : *placed) out.push_back(std::move(c.command));
  return out;
}

namespace {

// The heap a text of `length` bytes takes beyond its string: none within the short-string
// room, else its bytes and terminator rounded to the allocator's 16 with its header.
std::uint64_t text_heap(std::size_t length) {
  // With a 32-byte std::string, texts of up to 15 bytes count as stored in place. Longer ones
  // count bytes, terminator and a 16-byte header, rounded up to 16: for 20 bytes that is 37, so
  // 48.
  return length < sizeof(std::string) / 2 ? 0 : (length + 1 + 16 + 15) / 16 * 16;
}

// What a parsed command keeps beyond its own size, at most: each argument word becomes
// at most one text, a pair of them or one entry of a list (64 bytes), whose heap is
// no more than the word's.
std::uint64_t held_beyond(const Statement& s) {
  std::uint64_t bytes = 0;
  // Starts at 1 because the keyword is not kept as text. `select abc` counts 64 bytes, for one
  // argument that fits in its string.
  for (std::size_t i = 1; i < s.size(); ++i) bytes += 64 + text_heap(s[i].text.size());
  return bytes;
}

}  // namespace

// Returns `before` followed by the commands of `text`, in one list. `before` is taken by value, so
// on a failure what was moved into it is gone along with the new commands.
ScriptResult<std::vector<PlacedCommand>> parse_script(std::string_view text, std::string_view source,
                                                      const budget::SharedBudget& budget,
                                                      std::vector<PlacedCommand> before) {
  // A first pass over the words, keeping none, finds a text that does not split before any
  // command is read, and what the commands will hold, admitted before the list is made.
  budget::Reservation held;
  std::uint64_t count = 0, bytes = 0;
  StatementReader counting(text);
  for (Statement s;;) {
    auto more = counting.next(s);
    if (!more) return fail(more.error());
    if (!*more) break;
    ++count;
    // The source name is counted for each statement, since each command's place holds its own copy
    // of it.
    bytes += text_heap(source.size()) + held_beyond(s);
  }
  if (budget) {
    // The list of commands is made once, with `before` moved into it.
    bytes += (before.size() + count) * sizeof(PlacedCommand);
    const std::string label = source.empty() ? fmt::format("the script ({} commands)", count)
                                             : fmt::format("the script {} ({} commands)", source, count);
    auto admitted = budget::MemoryBudget::admit(budget, bytes, label);
    // The refusal comes before the list is made. It belongs to no word, so the offset 0 means
    // nothing and the last member marks the error as an admission.
    if (!admitted)
      return fail(ScriptError{admitted.error().message() + "; split the script, or run it where more memory is free",
                              0, true});
    // Moved to the variable at function level, so that the reservation outlives this block and
    // lasts through the second pass.
    held = std::move(*admitted);
  }
  // The first reader is at its end, so a new one starts over. The text is the same and splits the
  // same way, which makes `count` exact and the reserve below enough for the whole list.
  StatementReader reader(text);
  std::vector<PlacedCommand> out;
  out.reserve(before.size() + count);
  std::move(before.begin(), before.end(), std::back_inserter(out));
  before = {};
  // Statements come in text order: the line count carries on from the one before.
  std::uint64_t line = 1, counted_to = 0;
  for (Statement s;;) {
    auto more = reader.next(s);
    if (!more) return fail(more.error());
    if (!*more) break;
    auto c = parse_command(s);
    // The first bad command ends the reading, and the commands before it are dropped with the
    // list.
    if (!c) return fail(c.error());
    line += line_of(text.substr(counted_to, s.front().at - counted_to), s.front().at - counted_to) - 1;
    counted_to = s.front().at;
    out.push_back({std::move(*c), ScriptPlace{std::string(source), line}});
  }
  return out;
}

std::string place_text(const ScriptPlace& place) {
  if (place.source.empty() || place.line == 0) return place.source;
  return fmt::format("{}, line {}", place.source, place.line);
}

std::string failure_at(const ScriptPlace& place, std::string_view what) {
  // Without a source there is nothing to put in front, so the message stands alone with no stray
  // colon.
  if (place.source.empty()) return std::string(what);
  return fmt::format("{}: {}", place_text(place), what);
}

std::string failure_at(const ScriptPlace& place, const ScriptCommand& command, std::string_view error) {
  return failure_at(place, fmt::format("{}: {}", quoted_command(command), error));
}

// For a text that could not be read: there is no command and no place yet, so the line is worked
// out from the error's offset. `text` must be the same text that was parsed, or the line will be
// wrong.
std::string failure_at(std::string_view source, std::string_view text, const ScriptError& error) {
  return failure_at(ScriptPlace{std::string(source), line_of(text, error.at)}, "script: " + error.text());
}

}  // namespace zorva::script
