#include "default_view.h"

#include <system_error>
#include <variant>

#include "zorva/base/fs.h"
#include "zorva/base/version.h"
#include "zorva/headless/options.h"
#include "zorva/layout/slots/slot.h"
#include "zorva/render/scene/scene.h"
#include "zorva/script/command.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/files/saved_view.h"
#include "zorva/workbench/files/fingerprints.h"

namespace zorva::samples {

Result<void, std::string> write_default_view(const std::filesystem::path& bundle, std::string_view script) {
  auto ds = store::dataset::open(bundle);
  if (!ds) return fail(ds.error().text());
  const auto slot = layout::slot::active_name(*ds);
  if (!slot) return fail("the bundle has no layout");
  auto positions = layout::slot::load_positions(*ds, *slot);
  if (!positions) return fail(positions.error().text());
  auto commands = script::parse_script(script);
  if (!commands) return fail(commands.error().text());
  headless::HeadlessView view;
  // Labelled by the bundle's label column, as the workbench opens a bundle without a view.
  view.style.label_field = ds->manifest.nodes.label_field;
  for (const auto& command : *commands) {
    // Pictures draw no labels, so the render options leave this one to the view.
    if (const auto* field = std::get_if<script::cmd::LabelField>(&command)) {
      view.style.label_field = field->field;
      continue;
    }
    if (auto ok = headless::resolve_render_options(view, *ds, positions->positions, command); !ok)
      return fail(ok.error().text());
  }
  // A line the view would not keep is a mistake in the sample's recipe.
  if (!view.skipped.empty()) return fail("not a setting of a saved view: " + view.skipped.first.front());
  workbench::files::SavedView saved;
  saved.dataset_id = ds->manifest.dataset_id;
  saved.style = view.style;
  saved.filters = view.filters;
  saved.layout = *slot;
  saved.edges = view.edges;
  const auto refs = render::style::referenced_results(view.style, view.filters);
  saved.fingerprints = workbench::files::input_fingerprints(*ds, *slot, refs);
  saved.zorva_version = std::string(version::number());
  auto text = workbench::files::saved_view_json(saved);
  if (!text) return fail(text.error());
  std::error_code ec;
  std::filesystem::create_directories(bundle / "views", ec);
  if (ec) return fail(ec.message());
  if (auto ok = fs::write_atomic(bundle / "views" / "default.json", *text); !ok) return fail(ok.error().text());
  return {};
}

}  // namespace zorva::samples
