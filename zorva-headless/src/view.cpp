#include "zorva/headless/view.h"

#include <algorithm>
#include <system_error>

#include <fmt/core.h>

#include "zorva/base/json.h"
#include "zorva/render/filter/filter.h"
#include "zorva/render/scene/columns.h"
#include "zorva/store/dataset.h"

namespace zorva::headless {

namespace {

namespace style = render::style;

// One member through its record's description; the reader's message, without a position
// (it was read from the parsed document), under the member's name.
template <class T>
HeadlessResult<T> convert(std::string_view key, const json::Value& v) {
  auto r = json::from_value<T>(v);
  if (!r) return fail(Error::json(std::move(r.error()), fmt::format("`{}`", key)));
  return std::move(*r);
}

}  // namespace

HeadlessResult<HeadlessView> view_from_json(const json::Value& doc) {
  HeadlessView view;
  if (!doc.is_object()) return view;
  if (const json::Value* v = doc.find("layout"); v && v->is_string()) view.layout = v->as_string();
  if (const json::Value* v = doc.find("dataset_id"); v && v->is_string()) view.saved_for = v->as_string();
  if (const json::Value* v = doc.find("camera"); v && !v->is_null()) {
    auto camera = convert<style::Camera>("camera", *v);
    if (!camera) return fail(std::move(camera.error()));
    view.camera = CameraAbsolute{camera->center, camera->zoom};
  }
  if (const json::Value* v = doc.find("style")) {
    auto s = convert<style::Style>("style", *v);
    if (!s) return fail(std::move(s.error()));
    view.style = std::move(*s);
  }
  if (const json::Value* v = doc.find("filters")) {
    auto f = convert<std::vector<style::Predicate>>("filters", *v);
    if (!f) return fail(std::move(f.error()));
    view.filters = std::move(*f);
  }
  if (const json::Value* v = doc.find("edges")) {
    auto e = convert<style::EdgeView>("edges", *v);
    if (!e) return fail(std::move(e.error()));
    view.edges = std::move(*e);
  }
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
    if (auto r = render::columns::resolve(ds, *source); !r) return fail(Error::dataset(std::move(r.error())));
  if (!view.filters.empty()) {
    if (auto sel = render::filter::apply_window(ds, view.filters, view.edges, nullptr, 1); !sel)
      return fail(Error::dataset(std::move(sel.error())));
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
      if (auto r = render::columns::resolve(ds, *source); !r)
        return fail(at_script_line(*line, Error::dataset(std::move(r.error()))));
  for (std::size_t i = 0; i < view.filters.size() && i < view.lines.filters.size(); ++i)
    if (view.lines.filters[i])
      if (auto r = render::filter::select_nodes(ds, std::span(&view.filters[i], 1)); !r)
        return fail(at_script_line(view.lines.filters[i], Error::dataset(std::move(r.error()))));
  return {};
}

HeadlessResult<HeadlessView> read_view(const std::filesystem::path& path) {
  return read_named_file(path, [](std::string_view text) -> HeadlessResult<HeadlessView> {
    auto doc = json::parse(text);
    if (!doc) return fail(Error::json(std::move(doc.error())));
    return view_from_json(*doc);
  });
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
