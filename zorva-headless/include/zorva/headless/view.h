#pragma once
// The view a headless render draws: a saved view's style, filters, edge selection, camera
// and layout slot, loaded from a view file the workbench wrote (or the bundle's default),
// then edited by the render options (options.h).
//
//   auto v = headless::read_view("b.zorva/views/default.json");
//   if (!v) return report(v.error());   // the path, over "expected `,` or `}` at line 3 column 5"
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zorva/headless/error.h"
#include "zorva/render/style/style.h"
#include "zorva/script/command.h"

namespace zorva::store::dataset {
struct Dataset;
}

namespace zorva::headless {

// Frame the layout's bounds.
struct CameraFit {
  friend bool operator==(const CameraFit&, const CameraFit&) = default;
};
// Centre in layout units (an x of NaN: the bounds' centre); zoom multiplies the fit zoom.
struct CameraRelative {
  std::array<double, 2> center{0.0, 0.0};
  double zoom = 1.0;
  friend bool operator==(const CameraRelative&, const CameraRelative&) = default;
};
// Centre in layout units, zoom in image pixels per layout unit, used as stored.
struct CameraAbsolute {
  std::array<double, 2> center{0.0, 0.0};
  double zoom = 1.0;
  friend bool operator==(const CameraAbsolute&, const CameraAbsolute&) = default;
};
using CameraChoice = std::variant<CameraFit, CameraRelative, CameraAbsolute>;

// A script line that set a part of the view: where it was read and the command as messages
// quote it.
struct ScriptLine {
  script::ScriptPlace place;
  std::string command;
};
// The script lines that last set what is found wrong only once the view is drawn: the
// layout, the colour and size sources, the camera (whose zoom the picture's fit multiplies)
// and each filter, in the filters' order. None where no script line set it.
struct ViewLines {
  std::optional<ScriptLine> layout, color, size, camera;
  std::vector<std::optional<ScriptLine>> filters;
};
// A failure found once the view is drawn, of a part a script line set: said under that
// line ("{file}, line {n}: {command}", script::failure_at); `e` itself without one.
Error at_script_line(const std::optional<ScriptLine>& line, Error e);

// Script lines read but not applied: how many, and the first few in order, all that a
// report names (a script of millions is not kept line by line).
struct SkippedLines {
  static constexpr std::size_t kNamed = 8;
  std::uint64_t count = 0;
  std::vector<std::string> first;
  void add(std::string line) {
    if (first.size() < kNamed) first.push_back(std::move(line));
    ++count;
  }
  bool empty() const { return count == 0; }
};
struct HeadlessView {
  render::style::Style style;
  render::style::EdgeView edges;
  CameraChoice camera = CameraFit{};
  std::vector<render::style::Predicate> filters;
  SkippedLines skipped;
  std::optional<std::string> layout;  // none: the bundle's active slot
  // The dataset the view file says it was saved for; it is drawn on any dataset, but what
  // fails to apply on another one is said to belong to it.
  std::optional<std::string> saved_for;
  ViewLines lines;
};

// Whether the view was saved for a dataset other than `ds`.
bool saved_for_another_dataset(const HeadlessView& view, const store::dataset::Dataset& ds);
// A failure to apply `view` to `ds`: when the view was saved for another dataset the error
// says so first, with what failed ("no node property `platform`") after it; otherwise `e`.
Error applying_view_error(const HeadlessView& view, const store::dataset::Dataset& ds, Error e);
// What `view` names of the dataset (its colour and size sources and its filters), checked
// against `ds` for a caller that applies the view later, so that a failure is found first.
// Nothing is read out: a stored column's file is mapped and checked, a property's type looked at.
HeadlessResult<> check_view_names(const HeadlessView& view, const store::dataset::Dataset& ds);
// The same for what script lines set (ViewLines): the first colour or size source, then
// filter, that fails against `ds` alone, said at its line (at_script_line).
HeadlessResult<> check_script_names(const HeadlessView& view, const store::dataset::Dataset& ds);

// Reads a view file: the whole file as UTF-8, one JSON value, then its members `layout`
// (text only), `camera`, `style`, `filters` and `edges`; other members are not read, and a
// value that is not an object (or an empty object) is the default view. Every failure is
// said under the file's path (read_named_file).
HeadlessResult<HeadlessView> read_view(const std::filesystem::path& path);
// What view_from_text holds at most beyond the text, by one scan of it (json::held_bound):
// what a view file's reading admits before it is parsed.
std::uint64_t view_parse_holds(std::string_view text);
// The same from the file's text, with the records' reading rules that every program keeps:
// a repeated key is refused, and each error says its line and column in the text.
HeadlessResult<HeadlessView> view_from_text(std::string_view text);
// The bundle's views/default.json when that is a regular file; otherwise the default view
// coloured by the bundle's stored communities (leiden, else louvain) when it has them.
HeadlessResult<HeadlessView> open_default_view(const std::filesystem::path& bundle);
// The same, leaving the bundle in `opened` when it was opened for its communities, so that
// the render goes on with it instead of opening it again.
HeadlessResult<HeadlessView> open_default_view(const std::filesystem::path& bundle,
                                               std::shared_ptr<const store::dataset::Dataset>& opened);

}  // namespace zorva::headless
