#include "commands/export.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>

#include <chrono>
#include <cstdio>
#include <numeric>

#include <fmt/core.h>

#include "bundle.h"
#include "zorva/analysis/result.h"
#include "zorva/analysis/selector.h"
#include "zorva/analysis/view.h"
#include "zorva/base/fs.h"
#include "options.h"
#include "zorva/import/export.h"
#include "zorva/import/export_results.h"
#include "zorva/layout/slots/slot.h"
#include "zorva/render/scene/scene.h"
#include "zorva/render/spatial/index.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/store/dataset.h"
#include "reports/report.h"

namespace zorva::cli {

namespace {

namespace ex = import::export_;

CommandError unreadable_result(std::string_view name, const DatasetError& why) {
  return error::format_message("stored result `{}` cannot be read ({}); leave it out with --analyses", name,
                               why.text());
}

CommandError already_exists(const std::filesystem::path& out) {
  return error::format_message("{} already exists; pass --force to replace it", out.string());
}

// An entry at --out, even a link to nothing, is replaced only with --force; streaming into
// what stands there (a device, a pipe, a descriptor) replaces nothing.
CommandResult<> check_export_target(const fs::Place& out, bool force) {
  if (out.streamed) return {};
  auto st = fs::status_of(out);
  if (!force && (!st || *st)) return fail(already_exists(out.path()));
  return {};
}

}  // namespace

CommandResult<> run_export(const cmd::Export& c, const store::output::Output& out) {
  // The format is settled before anything is opened, so a wrong name costs nothing.
  auto format = decide_export_format(c.format, c.out);
  if (!format) return fail(std::move(format.error()));

  if (auto ok = check_export_target(out.place(), c.force); !ok) return ok;

  const auto start = std::chrono::steady_clock::now();
  auto ds = open_bundle(c.dataset);
  if (!ds) return fail(std::move(ds.error()));
  // Every byte exported is first checked against the bundle's checksums.
  if (auto checked = store::dataset::verify_files(*ds); !checked) return fail(read_failure(*ds, std::move(checked.error())));

  // Every chunk is admitted against the memory free now, after the lists, positions and
  // scene the whole export holds, which are admitted before they are made.
  const budget::SharedBudget memory = budget::MemoryBudget::make_available();
  const std::string held_label = fmt::format("the export's lists of {}", ds->manifest.name);
  const std::uint64_t node_count = ds->node_count(), edge_count = ds->edge_count();
  std::uint64_t lists = sizeof(std::uint32_t) * (node_count + edge_count);
  if (c.types || c.window) lists += edge_count / 8 + sizeof(std::uint64_t);
  if (c.layout != std::optional<std::string>(layout::slot::kNoLayout)) lists += node_count * sizeof(geometry::Position);
  if (c.color || c.size)
    lists += node_count * sizeof(geometry::Position) + render::spatial::build_bytes(node_count, edge_count);
  auto held = budget::MemoryBudget::admit(memory, lists, held_label);
  if (!held) return fail(error::from_dataset_error(std::move(held.error())));

  // The edge filter: the kept edges, and its text for the file's description.
  std::string description = fmt::format("{} (dataset {})", ds->manifest.name, ds->manifest.dataset_id);
  std::optional<analysis::view::BitSet> mask;
  if (c.types || c.window) {
    analysis::view::EdgeSelector selector;
    if (c.types) selector.types = split_list(*c.types);
    if (c.window) {
      if (std::count(c.window->begin(), c.window->end(), ',') != 1)
        return fail(error::from_static("--window takes `from,to`"));
      auto window = parse_window(*c.window);
      if (!window) return fail(std::move(window.error()));
      selector.window = std::array<std::int64_t, 2>{window->first, window->second};
    }
    auto built = analysis::view::edge_mask(selector, *ds);
    if (!built) return fail(error::from_dataset_error(std::move(built.error())));
    mask = std::move(*built);
    description += "; edges: " + analysis::query::describe_edge_selector(selector);
  }

  std::vector<std::uint32_t> nodes(ds->node_count());
  std::iota(nodes.begin(), nodes.end(), 0u);
  std::vector<std::uint32_t> edges;
  if (!mask) {
    edges.resize(ds->edge_count());
    std::iota(edges.begin(), edges.end(), 0u);
  } else {
    edges.reserve(mask->count());
    for (std::uint32_t e = 0; e < ds->edge_count(); ++e)
      if (mask->test(e)) edges.push_back(e);
  }

  std::optional<layout::slot::LayoutResult> layout;
  std::optional<std::string> slot;
  if (!c.layout) {
    auto active = layout::slot::active_or_first(*ds);
    if (!active) return fail(error::from_dataset_error(std::move(active.error())));
    slot = std::move(*active);
  } else if (*c.layout != layout::slot::kNoLayout) {
    slot = *c.layout;
  }
  if (slot) {
    auto loaded = layout::slot::load_positions(*ds, *slot);
    if (!loaded) return fail(error::from_dataset_error(std::move(loaded.error())));
    layout = std::move(*loaded);
  }

  // Colours and sizes as the workbench maps them under the default style.
  std::optional<render::scene::Scene> scene;
  render::style::Style style;
  if (c.color || c.size) {
    if (!layout) return fail(error::from_static("--color and --size need a layout (see --layout)"));
    if (c.color) style.color.source = render::style::Source::parse(*c.color);
    if (c.size) style.size.source = render::style::Source::parse(*c.size);
    auto points = std::make_shared<std::vector<geometry::Position>>();
    points->reserve(layout->positions.size());
    for (const auto& [x, y] : layout->positions) points->push_back({x, y});
    // The index borrows the open dataset for this call only.
    const store::dataset::DatasetHandle borrowed(std::shared_ptr<void>(), &*ds);
    const render::spatial::Admit admit_cells{[&](std::uint64_t bytes) -> DatasetResult<void> {
      return held->grow_to(lists - render::spatial::build_bytes(node_count, edge_count) + bytes, held_label);
    }};
    auto indexed = render::scene::build_spatial_index(0, borrowed, std::move(points), admit_cells);
    if (!indexed) return fail(error::from_dataset_error(std::move(indexed.error())));
    const render::scene::SceneIndex& index = *indexed;
    if (auto grown = held->grow_to(held->bytes() + render::scene::resolve_bytes(index, style), held_label); !grown)
      return fail(error::from_dataset_error(std::move(grown.error())));
    auto built = render::scene::resolve_style_columns(index, 0, style, {held->budget(), held_label});
    if (!built) return fail(error::from_dataset_error(std::move(built.error())));
    scene = std::move(*built);
  }
  // Stored results become node attributes; the loaded results keep their columns mapped
  // until the document is written.
  std::vector<std::string> names;
  if (!c.analyses) {
    // A stored result that cannot be read stops the export: it never just goes missing.
    for (auto& [name, why] : analysis::result::unreadable(*ds)) return fail(unreadable_result(name, why));
    for (const auto& m : analysis::result::list(ds->path, ds->manifest.dataset_id)) names.push_back(m.name);
  } else if (*c.analyses != "none") {
    names = split_list(*c.analyses);
    // Each result's columns are attributes named after it: twice would declare them twice.
    for (auto it = names.begin(); it != names.end(); ++it)
      if (std::find(names.begin(), it, *it) != it)
        return fail(error::format_message("--analyses names `{}` twice", *it));
  }
  std::vector<analysis::result::LoadedResult> loaded;
  for (const std::string& name : names) {
    auto r = analysis::result::load(*ds, name);
    if (!r) {
      if (!analysis::result::stored(ds->path, name)) return fail(error::from_dataset_error(std::move(r.error())));
      return fail(unreadable_result(name, r.error()));
    }
    loaded.push_back(std::move(*r));
  }
  const std::vector<ex::AnalysisColumns> columns = ex::result_columns(loaded);
  std::vector<ex::ExportAttr> analysis = ex::analysis_attrs(columns);

  ex::GraphExportRequest request{*ds, analysis, std::move(description), std::move(nodes), std::move(edges),
                                 std::nullopt, {}, {}};
  if (layout) request.positions = std::span<const geometry::Position>(layout->positions);
  if (scene && c.color)
    request.colors = [&](std::uint32_t v) { return render::scene::node_color(*scene, v); };
  if (scene && c.size)
    request.sizes = [&](std::uint32_t v) {
      return render::scene::node_size(*scene, v, style.base_node_px, style.size.min_px, style.size.max_px);
    };

  request.budget = memory;
  // Written beside the target and renamed over it once complete, so a failed or
  // interrupted export leaves any earlier file as it was.
  auto sink = import::xml_writer::FileSink::create(out.place());
  if (!sink) return fail(error::from_string(std::move(sink.error())));
  auto written = ex::write_xml(request, *format, **sink);
  if (!written) {
    if (const auto& io = (*sink)->failure()) return fail(error::from_io_error_at(c.out, *io));
    return fail(read_failure(*ds, std::move(written.error())));
  }
  if (auto ok = check_read(*ds); !ok) return ok;
  using Replace = fs::AtomicFile::Replace;
  if (auto placed = (*sink)->commit(c.force ? Replace::Always : Replace::Never); !placed) {
    // Something took the name while the export ran: it is left as it is.
    if (placed.error().code() == std::errc::file_exists) return fail(already_exists(c.out));
    return fail(error::from_io_error_at(c.out, placed.error()));
  }

  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::string line;
  for (const std::string& note : *written) line += fmt::format("note: {}\n", note);
  line += fmt::format("wrote {} ({} nodes, {} edges, {} analysis columns) in {:.2f}s\n", c.out.string(),
                      request.nodes.size(), request.edges.size(), request.analysis.size(), seconds);
  report::say(line);
  return {};
}

}  // namespace zorva::cli
