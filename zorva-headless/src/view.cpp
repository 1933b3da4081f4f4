#include "zorva/headless/view.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <system_error>

#include <fmt/core.h>

#include "zorva/base/json.h"
#include "zorva/base/json/held.h"
#include "zorva/render/filter/filter.h"
#include "zorva/render/scene/columns.h"
#include "zorva/store/dataset.h"

namespace zorva::headless {
namespace {

// A member read as text when it is one and passed over otherwise, as unknown members are:
// no tree of values is made of it.
struct TextIfAny {
  std::optional<std::string> text;
};

}  // namespace
}  // namespace zorva::headless

namespace zorva::json {
template <>
struct Codec<headless::TextIfAny> {
  template <class De>
  static bool read(De& de, headless::TextIfAny& out) {
    if constexpr (std::is_same_v<De, TextReader>) {
      if (de.parse_whitespace() != '"') return de.skip();
      std::string text;
      if (!de.read_string(text)) return false;
      out.text = std::move(text);
      return true;
    } else {
      Value v;
      if (!de.read_value(v)) return false;
      if (v.is_string()) out.text = v.as_string();
      return true;
    }
  }
  static void write(Writer& w, const headless::TextIfAny& v) {
    if (v.text)
      w.string(*v.text);
    else
      w.null();
  }
};
}  // namespace zorva::json

namespace zorva::headless {

namespace {

namespace style = render::style;

// The members of a view file a render reads, by the style records' own reading rules: any
// key order, a repeated key refused, every error at the file's line and column. The other
// members (the selected node, fingerprints, the version) are passed over.
struct ViewFile {
  TextIfAny layout;  // a text names the slot; any other value is passed over
  TextIfAny dataset_id;
  std::optional<style::Camera> camera;
  style::Style style;
  std::vector<style::Predicate> filters;
  style::EdgeView edges;
};

constexpr auto describe(json::Tag<ViewFile>) {
  using R = ViewFile;
  return json::record<R>(
      "ViewFile", json::field("layout", &R::layout, "the layout slot").with_default(),
      json::field("dataset_id", &R::dataset_id, "the dataset the view was made on").with_default(),
      json::field("camera", &R::camera, "the camera; null for none").with_default(),
      json::field("style", &R::style, "how the view draws").with_default(),
      json::field("filters", &R::filters, "the display filter").with_default(),
      json::field("edges", &R::edges, "which edges are drawn").with_default());
}

// Whether the text's one value is an object (its first character past white space is `{`).
bool object_text(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && text[first] == '{';
}

}  // namespace

HeadlessResult<HeadlessView> view_from_text(std::string_view text) {
  HeadlessView view;
  // A document that is no object draws the default view, once it is JSON at all.
  if (!object_text(text)) {
    auto doc = json::parse(text);
    if (!doc) return fail(Error::json(std::move(doc.error())));
    return view;
  }
  auto file = json::from_text<ViewFile>(text);
  if (!file) return fail(Error::json(std::move(file.error())));
  view.layout = std::move(file->layout.text);
  view.saved_for = std::move(file->dataset_id.text);
  if (file->camera) view.camera = CameraAbsolute{file->camera->center, file->camera->zoom};
  view.style = std::move(file->style);
  view.filters = std::move(file->filters);
  view.edges = std::move(file->edges);
  return view;
}

bool saved_for_another_dataset(const HeadlessView& view, const store::dataset::Dataset& ds) {
  return view.saved_for && *view.saved_for != ds.manifest.dataset_id;
}

Error applying_view_error(const HeadlessView& view, const store::dataset::Dataset& ds, Error e) {
  if (!saved_for_another_dataset(view, ds)) return e;
  const auto first = [](const std::string& id) { return id.substr(0, std::min<std::size_t>(id.size(), 12)); };
  return Error::message(fmt::format("the view belongs to another dataset (saved for dataset {}, this is {}): {}",
                                    first(*view.saved_for), first(ds.manifest.dataset_id), e.text()));
}

HeadlessResult<> check_view_names(const HeadlessView& view, const store::dataset::Dataset& ds) {
  for (const style::Source* source : {&view.style.color.source, &view.style.size.source})
    if (auto r = render::columns::check(ds, *source); !r) return fail(Error::dataset(std::move(r.error())));
  if (!view.filters.empty()) {
    if (auto ok = render::filter::check_window(ds, view.filters, view.edges); !ok)
      return fail(Error::dataset(std::move(ok.error())));
  }
  return {};
}

Error at_script_line(const std::optional<ScriptLine>& line, Error e) {
  if (!line) return e;
  return Error::under(script::failure_at(line->place, line->command), std::move(e));
}

HeadlessResult<> check_script_names(const HeadlessView& view, const store::dataset::Dataset& ds) {
  const std::pair<const std::optional<ScriptLine>*, const style::Source*> sources[] = {
      {&view.lines.color, &view.style.color.source}, {&view.lines.size, &view.style.size.source}};
  for (const auto& [line, source] : sources)
    if (*line)
      if (auto r = render::columns::check(ds, *source); !r)
        return fail(at_script_line(*line, Error::dataset(std::move(r.error()))));
  for (std::size_t i = 0; i < view.filters.size() && i < view.lines.filters.size(); ++i)
    if (view.lines.filters[i])
      if (auto r = render::filter::check_evaluable(ds, view.filters[i]); !r)
        return fail(at_script_line(view.lines.filters[i], Error::dataset(std::move(r.error()))));
  return {};
}

std::uint64_t view_parse_holds(std::string_view text) {
  // A document that is no object is read as a tree of values, and passed over.
  return json::held_bound(text, object_text(text) ? style::kReadCosts : json::kTreeCosts);
}

HeadlessResult<HeadlessView> read_view(const std::filesystem::path& path) {
  return read_named_file(path, FileKind{"view", view_parse_holds}, [](std::string_view text) { return view_from_text(text); });
}

HeadlessResult<HeadlessView> open_default_view(const std::filesystem::path& bundle,
                                               std::shared_ptr<const store::dataset::Dataset>& opened) {
  const std::filesystem::path file = bundle / "views" / "default.json";
  std::error_code ec;
  if (std::filesystem::is_regular_file(file, ec)) return read_view(file);
  HeadlessView view;
  auto ds = store::dataset::open(bundle);
  if (!ds) return fail(Error::dataset(std::move(ds.error())));
  if (auto source = render::columns::default_partition(*ds)) view.style.color.source = std::move(*source);
  opened = std::make_shared<const store::dataset::Dataset>(std::move(*ds));
  return view;
}

HeadlessResult<HeadlessView> open_default_view(const std::filesystem::path& bundle) {
  std::shared_ptr<const store::dataset::Dataset> opened;
  return open_default_view(bundle, opened);
}

}  // namespace zorva::headless
