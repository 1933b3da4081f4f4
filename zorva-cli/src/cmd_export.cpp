#include "zorva/cli/cmd_export.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <numeric>

#include <fmt/format.h>

#include "zorva/cli/options.h"
#include "zorva/import/export.h"
#include "zorva/layout/slot.h"
#include "zorva/store/dataset.h"

namespace zorva::cli {

namespace {

namespace ex = import::export_;

}  // namespace

CommandResult<> run_export(const cmd::Export& c) {
  // The format is settled before anything is opened, so a wrong name costs nothing.
  auto format = decide_export_format(c.format, c.out);
  if (!format) return fail(std::move(format.error()));

  // An export never replaces a file the user did not name for replacing.
  std::error_code ec;
  if (!c.force && std::filesystem::exists(c.out, ec))
    return fail(error::from_string(fmt::format("{} already exists; pass --force to replace it", c.out.string())));

  const auto start = std::chrono::steady_clock::now();
  auto ds = store::dataset::open(c.dataset);
  if (!ds) return fail(error::from_dataset_error(std::move(ds.error())));

  // Edge filters and visual mappings need the analysis and style engines.
  if (c.types || c.window) return fail(error::from_static("--types and --window are not available in this build"));

  std::vector<std::uint32_t> nodes(ds->node_count());
  std::iota(nodes.begin(), nodes.end(), 0u);
  std::vector<std::uint32_t> edges(ds->edge_count());
  std::iota(edges.begin(), edges.end(), 0u);

  std::optional<layout::slot::LayoutResult> layout;
  std::optional<std::string> slot;
  if (!c.layout)
    slot = layout::slot::active_name(*ds);
  else if (*c.layout != "none")
    slot = *c.layout;
  if (slot) {
    auto loaded = layout::slot::load_positions(*ds, *slot);
    if (!loaded) return fail(error::from_dataset_error(std::move(loaded.error())));
    layout = std::move(*loaded);
  }

  if (c.color || c.size) {
    if (!layout) return fail(error::from_static("--color and --size need a layout (see --layout)"));
    return fail(error::from_static("--color and --size are not available in this build"));
  }
  if (c.analyses && *c.analyses != "none")
    return fail(error::from_static("--analyses is not available in this build"));
  // Stored analysis results are read through the analysis engine; without it there are none.
  std::vector<ex::ExportAttr> analysis;

  ex::GraphExportRequest request{*ds, analysis, fmt::format("{} (dataset {})", ds->manifest.name,
                                                            ds->manifest.dataset_id),
                                 std::move(nodes), std::move(edges), std::nullopt, {}, {}};
  if (layout) request.positions = std::span<const std::pair<float, float>>(layout->positions);

  // Written beside the target and renamed over it once complete, so a failed export leaves
  // any earlier file as it was.
  const std::filesystem::path part = c.out.string() + fmt::format(".part-{}", ::getpid());
  auto written = [&]() -> CommandResult<> {
    auto sink = import::xml_writer::FileSink::create(part);
    if (!sink) return fail(error::from_string(std::move(sink.error())));
    if (auto ok = ex::write_xml(request, *format, **sink); !ok)
      return fail(error::from_dataset_error(std::move(ok.error())));
    sink->reset();
    std::filesystem::rename(part, c.out, ec);
    if (ec) return fail(error::from_dataset_error(DatasetError::io(c.out, IoError(ec))));
    return {};
  }();
  if (!written) {
    std::filesystem::remove(part, ec);
    return written;
  }

  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::string line = fmt::format("wrote {} ({} nodes, {} edges, {} analysis columns) in {:.2f}s\n",
                                       c.out.string(), request.nodes.size(), request.edges.size(),
                                       request.analysis.size(), seconds);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return {};
}

}  // namespace zorva::cli
