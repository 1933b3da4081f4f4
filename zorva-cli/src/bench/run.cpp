#include "bench/run.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/core.h>

#include "bench/camera_path.h"
#include "bundle.h"
#include "bench/records.h"
#include "bench/report.h"
#include "bench/stages.h"
#include "reports/analysis.h"
#include "reports/gpu.h"
#include "reports/quality.h"
#include "reports/report.h"
#include "zorva/analysis/registry.h"
#include "zorva/analysis/run.h"
#include "zorva/base/format.h"
#include "zorva/base/fs.h"
#include "zorva/base/interrupt.h"
#include "zorva/core/budget.h"
#include "zorva/core/paths.h"
#include "zorva/core/progress.h"
#include "zorva/gen/bundle.h"
#include "zorva/gen/files.h"
#include "zorva/gpu/context.h"
#include "zorva/import/import.h"
#include "zorva/layout/quality/np.h"
#include "zorva/layout/slots/slot.h"
#include "zorva/render/scene/scene.h"
#include "zorva/render/style/style.h"
#include "zorva/store/dataset.h"
#include "zorva/store/folder.h"

namespace zorva::cli::bench {

namespace {

namespace fsys = std::filesystem;
namespace reg = analysis::registry;

constexpr std::uint64_t kQualitySample = 10000;
constexpr std::uint64_t kQualityCap = 10000;
constexpr const char* kQualityStage = "layout quality (NP on 10k sampled nodes; not part of a target)";
constexpr const char* kCameraStage = "camera path (64 views)";

CommandResult<gpu::GpuContext> headless_gpu() {
  auto instance = gpu::context::create_instance();
  if (!instance) return fail(error::from_dataset_error(std::move(instance.error())));
  // The software adapter serves when it is the only one; the GPU report names it.
  auto context = gpu::context::create_for_app(*instance);
  if (!context) return fail(error::from_dataset_error(std::move(context.error())));
  return std::move(*context);
}

// A scratch folder of the run in the work folder its check held: removed when the process
// is interrupted, and when the run fails unless the user keeps its folders. One that was
// there before the run (a kept run's) is left to the engine steps that replace its
// contents, the generator's files and the import's bundle, and is never removed whole on
// an interruption or a failure.
class Scratch {
 public:
  Scratch(fs::Place at, fsys::path shown, bool keep) : at_(std::move(at)), path_(std::move(shown)), keep_(keep) {
    auto st = fs::status_of(at_);
    existed_ = !st || *st;
    if (!existed_) cleanup_ = interrupt::Cleanup(reach(), interrupt::Remove::Tree);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    if (!done_ && !keep_ && !existed_) (void)fs::remove_tree(at_);
  }
  // The path as named, for messages and what the bundle records.
  const fsys::path& path() const { return path_; }
  const fs::Place& at() const { return at_; }
  // The folder where the check held it, whatever its path leads to meanwhile.
  fsys::path reach() const { return at_.dir.reach(at_.name); }
  // Deleted on purpose (a failure to delete is ignored).
  void remove() {
    (void)fs::remove_tree(at_);
    finish();
  }
  // What happens to the folder now is the run's own doing.
  void finish() {
    done_ = true;
    cleanup_.release();
  }

 private:
  fs::Place at_;
  fsys::path path_;
  bool keep_ = false;
  bool existed_ = false;
  bool done_ = false;
  interrupt::Cleanup cleanup_;
};

// Whether `name` is one of the generator's table files.
bool generated_name(const fsys::path& name) {
  for (const fsys::path& g : gen::output_names(gen::GenFileFormat::Csv))
    if (name == g) return true;
  return false;
}

// An earlier run's folder holds only what the generator writes: a real folder with no
// entry but the generated tables and their table set.
bool earlier_source(const fsys::path& folder) {
  std::error_code ec;
  if (!fsys::is_directory(fsys::symlink_status(folder, ec))) return false;
  for (fsys::directory_iterator it(folder, ec), end; it != end; it.increment(ec)) {
    if (ec || !generated_name(it->path().filename())) return false;
  }
  return !ec;
}

// An earlier run's bundle is a real folder holding a bundle imported from a source folder
// of that run: every input the manifest names is a generated table in "source-csv".
bool earlier_bundle(const fsys::path& folder) {
  std::error_code ec;
  if (!fsys::is_directory(fsys::symlink_status(folder, ec))) return false;
  auto manifest = store::dataset::read_manifest(store::folder::Folder(folder));
  if (!manifest || manifest->provenance.sources.empty()) return false;
  for (const auto& src : manifest->provenance.sources) {
    const fsys::path p(src.path);
    if (p.parent_path().filename() != kSourceFolder || !generated_name(p.filename())) return false;
  }
  return true;
}

// The folders the run makes may hold only what an earlier run made: the run replaces
// and removes them, and must never do so to anything of the user's.
CommandResult<> check_scratch(const Scratch& folder, bool (*earlier)(const fsys::path&)) {
  std::error_code ec;
  const bool there = fsys::exists(fsys::symlink_status(folder.reach(), ec));
  if (!there || earlier(folder.reach())) return {};
  return fail(error::format_message(
      "{} already exists and was not made by an earlier bench run; move it away or choose another --work folder",
      folder.path().string()));
}

// The bundle opened at `bundle.path()` after the import is the one imported into the work
// folder the check held: what the run then adds to it lands there.
CommandResult<> check_reopened(const store::dataset::Dataset& ds, const Scratch& bundle) {
  auto held = fs::status_of(bundle.at());
  auto opened = ds.folder.stat(".");
  if (held && *held && opened && (*held)->st_dev == opened->st_dev && (*held)->st_ino == opened->st_ino) return {};
  return fail(error::format_message(
      "{} is no longer the bundle this run imported into its work folder; nothing was written to it",
      bundle.path().string()));
}

// Whether the file at `p` is a report `R` as a run writes it: a JSON object holding exactly
// the record's members.
template <class R>
bool report_of(const fs::Place& p) {
  auto text = fs::read_entry(p);
  if (!text) return false;
  auto doc = json::parse(*text);
  if (!doc || !doc->is_object()) return false;
  const auto names = json::Codec<R>::desc.names();
  const auto& members = doc->as_object();
  return members.size() == names.size() && std::all_of(names.begin(), names.end(), [&](std::string_view n) {
           return doc->find(n) != nullptr;
         });
}

// A report replaces the file at its path only where an earlier run of the same benchmark
// wrote it; what a device or a pipe there takes is no file replaced, and a link there is
// replaced itself, never what it leads to.
CommandResult<> check_replaced(const fs::Place& out, bool (*earlier)(const fs::Place&), std::string_view by) {
  if (out.streamed) return {};
  auto st = fs::status_of(out);
  if (!st || !*st || !S_ISREG((*st)->st_mode) || earlier(out)) return {};
  return fail(error::from_string(
      store::output::Refusal::not_earlier(out.path(), fs::shown(out.path()).string(), by).text("report")));
}

json::Value analysis_record(const analysis::result::Meta& meta) {
  return json::to_value(AnalysisRecord{meta.name, meta.wall_seconds, report::result_status_json(meta.status),
                                       report::stats_json(meta.stats), meta.summary});
}

}  // namespace

// The report outlives the run: it may not lie in a folder the run makes anew and removes,
// whatever names lead there.
CommandResult<> check_report_path(const BenchOptions& options) {
  for (const char* name : {kSourceFolder, kBundleFolder}) {
    const fsys::path folder = options.work / name;
    if (!fs::lies_within(options.out, folder)) continue;
    return fail(error::format_message(
        "--out {} lies inside {}, which the run makes anew and removes unless --keep is given; write the report "
        "outside it",
        options.out.string(), folder.string()));
  }
  return {};
}

std::uint64_t disk_need(const gen::GeneratorParams& params) {
  const double f = params.properties ? 1.0 : 0.3;
  const double s = (190.0 * static_cast<double>(params.nodes) + 160.0 * static_cast<double>(params.edges)) * f * 2.2;
  std::uint64_t need = 0;
  if (s >= 18446744073709551616.0)
    need = std::numeric_limits<std::uint64_t>::max();
  else if (s > 0.0)
    need = static_cast<std::uint64_t>(s);
  for (std::uint64_t add : {40 * params.edges, std::uint64_t{2147483648}})
    need = need > std::numeric_limits<std::uint64_t>::max() - add ? std::numeric_limits<std::uint64_t>::max()
                                                                  : need + add;
  return need;
}

CommandResult<> run_bench(BenchOptions options, const store::output::Output& work) {
  // Counts the generator cannot make, or the bench bundle cannot hold, cost no work.
  if (auto ok = gen::check_bundle_sizes(options.generator); !ok)
    return fail(error::from_dataset_error(std::move(ok.error())));
  if (auto ok = check_report_path(options); !ok) return ok;
  if (auto ok = check_replaced(options.report, report_of<BenchReport>, "bench"); !ok) return ok;
  auto made = work.folder();
  if (!made) return fail(error::from_io_error_at(options.work, made.error()));
  // The work folder stays, with the folders made for it, whatever becomes of the run.
  work.keep();
  const fs::Dir& folder = *made;
  Scratch source(fs::Place(folder, kSourceFolder), options.work / kSourceFolder, options.keep);
  Scratch bundle(fs::Place(folder, kBundleFolder), options.work / kBundleFolder, options.keep);
  if (auto ok = check_scratch(source, earlier_source); !ok) return ok;
  if (auto ok = check_scratch(bundle, earlier_bundle); !ok) return ok;

  const std::uint64_t sizes[] = {disk_need(options.generator), paths::free_disk_bytes(options.work).value_or(0)};
  const auto texts = format::byte_sizes(sizes);
  say(fmt::format("[bench] disk preflight: need \u2248{}, free {}\n", texts[0], texts[1]));
  if (sizes[1] < sizes[0])
    return fail(error::format_message(
        "insufficient disk for this profile: need \u2248{}, {} free (free space or use --work on another volume)",
        texts[0], texts[1]));

  auto gpu = headless_gpu();
  if (!gpu) return fail(std::move(gpu.error()));

  StageList stages;

  // Every later step reaches the run's folders through the work folder its check held, or
  // through their own descriptors: their paths may lead elsewhere by then.
  std::optional<fs::Dir> tables, bundle_dir;
  auto generated = timed_stage(stages, "generate CSV source (not part of import target)",
                               [&]() -> CommandResult<std::vector<fsys::path>> {
                                 auto made = folder.sub(kSourceFolder, true);
                                 if (!made) return fail(error::from_io_error_at(source.path(), made.error()));
                                 tables = made->named(source.path());
                                 gen::GenOptions gen_options;
                                 gen_options.replace = true;
                                 auto files = gen::generate(options.generator, *tables, gen::GenFileFormat::Csv,
                                                            gen_options);
                                 if (!files) return fail(error::from_dataset_error(std::move(files.error())));
                                 return std::move(*files);
                               });
  if (!generated) return fail(std::move(generated.error()));
  const std::uint64_t source_bytes = dir_size(source.reach());

  auto imported = timed_stage(stages, "import CSV -> validated canonical bundle",
                              [&]() -> CommandResult<import::pipeline::ImportReport> {
                                import::pipeline::ImportOptions import_options = import::pipeline::ImportOptions::defaults();
                                import_options.overwrite = true;
                                import_options.program = "zorva-graph bench";
                                const import::pipeline::TableSetManifestSource table_set{source.path() / "graph.json",
                                                                                         *tables};
                                auto report =
                                    import::pipeline::run(table_set, bundle.path(), bundle.at(), import_options);
                                if (!report) return fail(error::from_dataset_error(std::move(report.error())));
                                return std::move(*report);
                              });
  if (!imported) return fail(std::move(imported.error()));
  if (options.keep)
    source.finish();
  else
    source.remove();

  auto reopened = timed_stage(stages, "reopen (manifest + mapped arrays, warm)",
                              [&]() -> CommandResult<store::dataset::DatasetHandle> {
                                // Opened through its own descriptor, held while the dataset is, so
                                // that what is added to it (the layout) lands in this bundle.
                                // What later steps say of it names it as the user did.
                                auto held = folder.sub(kBundleFolder);
                                if (!held) return fail(error::from_io_error_at(bundle.path(), held.error()));
                                bundle_dir = held->named(bundle.path());
                                auto ds = store::dataset::open(bundle_dir->reach(""));
                                if (!ds) return fail(error::from_dataset_error(std::move(ds.error())));
                                if (auto ok = check_reopened(*ds, bundle); !ok) return fail(std::move(ok.error()));
                                return std::make_shared<const store::dataset::Dataset>(std::move(*ds));
                              });
  if (!reopened) return fail(std::move(reopened.error()));
  wait_for_test();
  const store::dataset::DatasetHandle dataset = std::move(*reopened);

  json::Value::Array analyses;
  const budget::SharedBudget analysis_budget = reg::default_budget();
  for (const reg::AnalysisInterface* a : reg::all()) {
    if (!a->standard || !a->available() || reg::missing_features(*a, *dataset)) continue;
    const progress::SharedProgress record = progress::ProgressState::make(std::string(a->name));
    const analysis::progress::JobHandle job{record, std::make_shared<std::atomic<bool>>(false)};
    auto result = timed_stage(stages, fmt::format("analysis {}", a->name),
                              [&]() -> CommandResult<analysis::result::AnalysisResult> {
                                auto r = reg::prepare_run(dataset, reg::RunRequest::make(a->name), job, analysis_budget);
                                if (!r) return fail(error::from_dataset_error(std::move(r.error())));
                                return std::move(*r);
                              });
    if (!result) return fail(std::move(result.error()));
    analyses.push_back(analysis_record(result->meta));
  }

  auto laid_out = stage_layout(stages, layout_label(options.algorithm), options.gpu_layout, options.algorithm, *gpu,
                               dataset);
  if (!laid_out) return fail(std::move(laid_out.error()));
  if (auto ok = stage_checkpoint(stages, dataset, *laid_out); !ok) return fail(std::move(ok.error()));
  const layout::meta::LayoutMeta layout_record = laid_out->meta;

  {
    const std::atomic<bool> cancel{false};
    const std::uint32_t radii[] = {1, 2};
    auto quality = layout::quality::neighbourhood_preservation(*dataset, laid_out->positions, radii, kQualitySample, 1,
                                                               kQualityCap, cancel, analysis_budget);
    if (!quality) return fail(error::from_dataset_error(std::move(quality.error())));
    stages.push_back(json::to_value(QualityStageRecord{kQualityStage, quality->seconds,
                                                       report::quality_report_json(*quality),
                                                       budget::process_memory().peak}));
  }

  // As bench-view: the index and the scene are admitted before they are built, and held
  // while the camera path admits what it draws with from the same budget.
  const budget::SharedBudget memory = budget::MemoryBudget::make_available();
  auto indexed = render::scene::IndexAdmission::admit(memory, dataset->node_count(), dataset->src.values().size(),
                                                      fmt::format("the view of {}", dataset->manifest.name));
  if (!indexed) return fail(error::from_dataset_error(std::move(indexed.error())));
  auto index = stage_spatial(stages, dataset, std::move(laid_out->positions), *indexed);
  if (!index) return fail(std::move(index.error()));
  auto visuals = stage_style(stages, dataset, **index, *indexed);
  if (!visuals) return fail(std::move(visuals.error()));

  auto path = camera_path(*gpu, dataset, *index, *visuals, options.canvas, memory);
  if (!path) return fail(std::move(path.error()));
  const json::Value* path_seconds = path->find("seconds");
  stages.push_back(json::to_value(
      CameraStageRecord{kCameraStage, path_seconds ? *path_seconds : json::Value(), budget::process_memory().peak}));

  const std::uint64_t cells = (*index)->spatial ? (*index)->spatial->cells.size() : 0;
  if (auto ok = check_read(*dataset); !ok) return ok;
  auto built = build_report(ReportInputs{options, *gpu, std::move(stages), source_bytes, bundle.reach(), *imported,
                                         std::move(analyses), layout_record, cells, std::move(*path)});
  // Deleted with the report unless kept, whether the report could be written or not.
  bundle.finish();
  return built;
}

CommandResult<> run_bench_view(const fsys::path& dataset_path, const std::optional<std::string>& layout_name,
                               const fs::Place& out, Canvas canvas) {
  if (auto ok = check_replaced(out, report_of<BenchViewReport>, "bench-view"); !ok) return ok;
  // The bundle first: a wrong path is reported before a GPU device is made.
  auto opened = open_bundle(dataset_path);
  if (!opened) return fail(std::move(opened.error()));
  const store::dataset::DatasetHandle dataset = std::make_shared<const store::dataset::Dataset>(std::move(*opened));
  auto gpu = headless_gpu();
  if (!gpu) return fail(std::move(gpu.error()));

  std::optional<std::string> slot = layout_name;
  if (!slot) {
    auto active = layout::slot::active_or_first(*dataset);
    if (!active) return fail(read_failure(*dataset, std::move(active.error())));
    slot = std::move(*active);
  }
  if (!slot) return fail(read_failure(*dataset, error::from_static("no layout")));
  // The positions and the index over them are admitted before they are read and built,
  // then the scene; the camera path admits what it draws with.
  const budget::SharedBudget memory = budget::MemoryBudget::make_available();
  auto indexed = render::scene::IndexAdmission::admit(memory, dataset->node_count(), dataset->src.values().size(),
                                                      fmt::format("the view of {}", dataset->manifest.name));
  if (!indexed) return fail(error::from_dataset_error(std::move(indexed.error())));
  auto loaded = layout::slot::load_positions(*dataset, *slot);
  if (!loaded) return fail(read_failure(*dataset, std::move(loaded.error())));

  const Clock::time_point index_start = Clock::now();
  auto index = admitted_index(dataset, std::move(loaded->positions), *indexed);
  if (!index) return fail(std::move(index.error()));
  const double spatial_index_s = seconds_since(index_start);

  if (auto ok = admit_scene(*indexed, **index, render::style::Style{}); !ok) return ok;
  const render::scene::Scene visuals = render::scene::compute_visuals(
      dataset->node_count(), nullptr, render::style::ColorMap{}, nullptr, render::style::SizeMap{}, **index, 1);
  auto path = camera_path(*gpu, dataset, *index, visuals, canvas, memory);
  if (!path) return fail(std::move(path.error()));

  auto name = report::path_value(dataset_path);
  if (!name) return fail(error::from_json_error(std::move(name.error())));
  const BenchViewReport view{name->as_string(), spatial_index_s, *path, report::gpu_report_json(*gpu->report)};
  if (auto ok = check_read(*dataset); !ok) return ok;
  if (auto ok = report::write_file(out, report::to_pretty_json(json::to_value(view))); !ok) return ok;

  auto compact = [&](const char* key) {
    const json::Value* v = path->find(key);
    return v ? report::to_compact_json(*v) : std::string("null");
  };
  say(fmt::format("[bench] packet {} frame {}\n", compact("packet_build_ms"),
                  compact("frame_ms_offscreen_incl_readback")));
  return {};
}

}  // namespace zorva::cli::bench
