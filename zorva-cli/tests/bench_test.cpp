// The benchmarks: the camera path's geometry and statistics, the disk estimate, the
// targets' stage sums, the folder measure; the camera path on the GPU with the validation
// layer; `bench` and `bench-view` end to end on small graphs (with a small canvas, the
// one thing the command line fixes that a software adapter draws slowly), their reports
// against the documented field lists, their refusals and an interrupted run.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "bench/camera_path.h"
#include "bench/report.h"
#include "bench/run.h"
#include "bench/stages.h"
#include "cli_test_util.h"
#include "zorva/analysis/registry.h"
#include "zorva/analysis/run.h"
#include "commands/bench.h"
#include "zorva/base/json.h"
#include "zorva/gen/bundle.h"
#include "zorva/layout/slots/slot.h"
#include "zorva/render/scene/scene.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/gpu_fixture.h"
#include "zorva/testkit/process.h"
#include "zorva/testkit/temp_dir.h"
#include "zorva/testkit/tree.h"

namespace zorva::cli {
namespace {

namespace fs = std::filesystem;
using bench::Canvas;
using bench::View;

// The keys of an object, in the order written.
std::vector<std::string> keys(const json::Value& v) {
  std::vector<std::string> out;
  if (!v.is_object()) return out;
  for (const auto& [k, _] : v.as_object()) out.push_back(k);
  return out;
}
using Keys = std::vector<std::string>;

json::Value read_json(const fs::path& p) {
  auto v = json::parse(testkit::slurp(p));
  EXPECT_TRUE(v.has_value()) << p;
  return v ? std::move(*v) : json::Value();
}

// ---- camera path geometry and statistics ------------------------------------------------

TEST(CameraPath, TargetIsTheLargestInDegreeHighestIndexOnTies) {
  struct Case {
    std::vector<std::uint64_t> offsets;
    std::uint32_t target;
  };
  const Case cases[] = {
      {{}, 0},
      {{0, 3}, 0},                 // one node: fewer than three offsets
      {{0, 0, 0, 0}, 2},           // no edges: the last node
      {{0, 1, 2, 3}, 2},           // equal in-degrees: the last node
      {{0, 2, 3, 5, 5}, 2},        // 2 and 2: the higher index
      {{0, 4, 5, 6, 7}, 0},        // a clear winner first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.offsets));
    EXPECT_EQ(bench::target_node(c.offsets), c.target);
  }
}

TEST(CameraPath, ZoomsOntoTheTargetThenPansRight) {
  const Canvas canvas{2560, 1440};
  const std::vector<View> v = bench::camera_views({-10.0f, -5.0f, 30.0f, 15.0f}, {20.0, 1.0}, canvas);
  ASSERT_EQ(v.size(), 64u);
  const double fit = 0.92 * std::min(2560.0 / 40.0, 1440.0 / 20.0);
  EXPECT_EQ(v[0], (View{10.0, 5.0, fit}));
  EXPECT_DOUBLE_EQ(v[47].x, 20.0);
  EXPECT_DOUBLE_EQ(v[47].y, 1.0);
  EXPECT_DOUBLE_EQ(v[47].zoom, fit * 2000.0);
  for (std::size_t i = 1; i < 48; ++i) EXPECT_GT(v[i].zoom, v[i - 1].zoom) << i;
  EXPECT_EQ(v[48], v[47]);
  EXPECT_DOUBLE_EQ(v[63].x, v[47].x + 4800.0 / v[47].zoom);
  EXPECT_EQ(v[63].y, v[47].y);
  EXPECT_EQ(v[63].zoom, v[47].zoom);

  // Every node at one point: an extent of 0.001 on both axes.
  const std::vector<View> point = bench::camera_views({3.0f, 3.0f, 3.0f, 3.0f}, {3.0, 3.0}, canvas);
  EXPECT_DOUBLE_EQ(point[0].zoom, 0.92 * std::min(2560.0 / 0.001f, 1440.0 / 0.001f));
}

TEST(CameraPath, PercentilesAndEdgeModes) {
  std::vector<double> values;
  for (int i = 64; i >= 1; --i) values.push_back(i);  // 1 .. 64, reversed
  EXPECT_EQ(bench::percentile(values, 0.5), 33.0);
  EXPECT_EQ(bench::percentile(values, 0.95), 61.0);
  EXPECT_EQ(bench::percentile(values, 0.99), 63.0);
  EXPECT_EQ(bench::percentile(std::vector<double>{}, 0.5), 0.0);
  EXPECT_EQ(bench::percentile(std::vector<double>{7.5}, 0.99), 7.5);
  // A NaN sorts last instead of breaking the order of the others.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(bench::percentile(std::vector<double>{nan, 3.0, 1.0, 2.0}, 0.5), 3.0);
  EXPECT_TRUE(std::isnan(bench::percentile(std::vector<double>{nan, 3.0, 1.0, 2.0}, 0.99)));

  EXPECT_EQ(bench::edge_mode_text(render::scene::EdgeKind::None, 0), "Hidden");
  EXPECT_EQ(bench::edge_mode_text(render::scene::EdgeKind::Original, 0), "Detail");
  EXPECT_EQ(bench::edge_mode_text(render::scene::EdgeKind::Aggregated, 3), "Aggregate { depth: 3 }");
}

// ---- disk estimate, options, targets, folder sizes --------------------------------------

TEST(BenchOptions, ProfilesAndTheDiskTheyNeed) {
  using testing::accepted_as;
  struct Case {
    std::vector<std::string> args;
    std::uint64_t nodes, edges, community;
    bool edge_ids;
    double need_gb;
  };
  const Case cases[] = {
      {{"bench"}, 1000000, 3000000, 1000, false, 3.7},
      {{"bench", "--profile", "node-scale"}, 10000000, 30000000, 1000, true, 18.1},
      {{"bench", "--profile", "edge-scale", "--nodes", "5"}, 1000000, 100000000, 5000, false, 41.8},
      {{"bench", "--nodes", "5", "--edges", "7"}, 5, 7, 1000, false, 2.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const bench::BenchOptions o = bench_options(accepted_as<cmd::Bench>(c.args));
    EXPECT_EQ(o.generator.nodes, c.nodes);
    EXPECT_EQ(o.generator.edges, c.edges);
    EXPECT_EQ(o.generator.community_size, c.community);
    EXPECT_EQ(o.generator.explicit_edge_ids, c.edge_ids);
    EXPECT_EQ(o.generator.topology, gen::Topology::Mixed);
    EXPECT_TRUE(o.generator.properties && o.generator.directed);
    EXPECT_EQ(o.generator.seed, 1u);
    EXPECT_EQ(o.generator.mixing, 0.05);
    EXPECT_EQ(std::round(static_cast<double>(bench::disk_need(o.generator)) / 1e8) / 10, c.need_gb);
    EXPECT_EQ(o.canvas.width, 2560u);
    EXPECT_EQ(o.canvas.height, 1440u);
  }
  const bench::BenchOptions cpu =
      bench_options(accepted_as<cmd::Bench>({"bench", "--cpu-layout", "--keep", "--algorithm", "snap-tfdp"}));
  EXPECT_FALSE(cpu.gpu_layout);
  EXPECT_TRUE(cpu.keep);
  EXPECT_EQ(bench::layout_label(cpu.algorithm), "all-node layout (SNAP-tFDP)");
  EXPECT_EQ(cpu.work, fs::path("data/bench"));
  EXPECT_EQ(cpu.out, fs::path("data/bench-result.json"));
  // An estimate beyond 64 bits stays at the largest value.
  gen::GeneratorParams huge;
  huge.nodes = huge.edges = std::numeric_limits<std::uint64_t>::max() / 8;
  EXPECT_EQ(bench::disk_need(huge), std::numeric_limits<std::uint64_t>::max());
}

TEST(BenchReport, TargetsSumStagesByPrefix) {
  auto stage = [](const char* name, json::Value seconds) {
    return json::Value::object({{"stage", name}, {"seconds", std::move(seconds)}});
  };
  const bench::StageList stages = {
      stage("generate CSV source (not part of import target)", 100.0),
      stage("import CSV -> validated canonical bundle", 10.0),
      stage("reopen (manifest + mapped arrays, warm)", 0.5),
      stage("analysis degree", 1.0),
      stage("analysis degree", std::uint64_t{2}),  // an integer counts as its value
      stage("analysis dist", 50.0),
      stage("analysis wcc", "3"),                  // text counts 0
      json::Value::object({{"stage", "analysis scc"}}),  // missing seconds count 0
      json::Value("analysis scc"),                 // not an object: skipped
      stage("all-node layout (Multilevel force-directed)", 20.0),
      stage("spatial index + edge buckets", 4.0),
      stage("layout quality (NP on 10k sampled nodes; not part of a target)", 9.0),
  };
  const bench::Targets t = bench::targets(stages);
  EXPECT_EQ(t.import_validated_overview_s.measured_import_plus_layout_s, 34.0);
  EXPECT_EQ(t.all_node_placement_s.measured, 20.0);
  EXPECT_EQ(t.basic_scans_s.measured_degree_wcc_scc, 3.0);
  EXPECT_EQ(t.cached_reopen_warm_s.measured_open_only, 0.5);
  // Targets are integers, measured times floats, the measured key before `target`.
  EXPECT_EQ(json::to_compact(t),
            "{\"import_validated_overview_s\":{\"target\":600,\"measured_import_plus_layout_s\":34.0},"
            "\"all_node_placement_s\":{\"target\":900,\"measured\":20.0},"
            "\"basic_scans_s\":{\"target\":120,\"measured_degree_wcc_scc\":3.0},"
            "\"cached_reopen_warm_s\":{\"target\":5,\"measured_open_only\":0.5}}");
  EXPECT_EQ(keys(*json::to_value(t).find("import_validated_overview_s")), (Keys{"measured_import_plus_layout_s", "target"}));
}

TEST(BenchReport, FolderSizesCountLinksWithoutFollowingThem) {
  testkit::TempDir tmp("zorva-bench-size");
  fs::create_directories(tmp / "a" / "b");
  tmp.write("a/one", std::string(100, 'x'));
  tmp.write("a/b/two", std::string(23, 'y'));
  testkit::TempDir other("zorva-bench-size-other");
  other.write("big", std::string(100000, 'z'));
  fs::create_directory_symlink(other.path(), tmp / "a" / "link");
  const std::uint64_t link_size = fs::read_symlink(tmp / "a" / "link").native().size();
  EXPECT_EQ(bench::dir_size(tmp.path()), 123 + link_size);
  EXPECT_EQ(bench::dir_size(tmp / "missing"), 0u);
  EXPECT_EQ(bench::dir_size(tmp / "a" / "one"), 0u);  // a file is no folder to list
}

TEST(BenchReport, CpuModelFromCpuinfo) {
  EXPECT_EQ(bench::parse_cpu_model("processor\t: 0\nvendor_id\t: X\nmodel name\t:  Some CPU @ 2GHz \nflags\t: a\n"),
            "Some CPU @ 2GHz");
  EXPECT_EQ(bench::parse_cpu_model("processor\t: 0\n"), std::nullopt);
}

// ---- the camera path on the GPU, validation layer on --------------------------------------

// A generated bundle of `nodes` nodes and `edges` edges in communities of 50, opened; none
// (with the failure recorded) where it cannot be made.
store::dataset::DatasetHandle generated_bundle(const fs::path& at, std::uint64_t nodes, std::uint64_t edges) {
  gen::GeneratorParams p;
  p.nodes = nodes;
  p.edges = edges;
  p.community_size = 50;
  auto built = gen::build_bundle(p, at);
  if (!built) {
    ADD_FAILURE() << built.error().text();
    return nullptr;
  }
  auto opened = store::dataset::open(at);
  if (!opened) {
    ADD_FAILURE() << "cannot open " << at;
    return nullptr;
  }
  return std::make_shared<const store::dataset::Dataset>(std::move(*opened));
}

class CameraPathGpu : public testkit::GpuTest {};

TEST_F(CameraPathGpu, SixtyFourStepsWithFrameStatistics) {
  testkit::TempDir tmp("zorva-bench-gpu");
  const store::dataset::DatasetHandle ds = generated_bundle(tmp / "g.zorva", 400, 1600);
  ASSERT_TRUE(ds);
  auto positions = std::make_shared<std::vector<geometry::Position>>();
  for (std::uint32_t v = 0; v < 400; ++v)
    positions->push_back({static_cast<float>(v % 20) * 10.0f, static_cast<float>(v / 20) * 10.0f});
  auto index = std::make_shared<const render::scene::SceneIndex>(render::scene::build_spatial_index(1, ds, positions));
  const render::scene::Scene visuals = render::scene::compute_visuals(ds->node_count(), nullptr, {}, nullptr, {}, *index, 1);

  auto report = bench::camera_path(ctx_, ds, index, visuals, Canvas{160, 90}, budget::MemoryBudget::make_available());
  ASSERT_TRUE(report.has_value()) << report.error().report();
  EXPECT_EQ(keys(*report), (Keys{"canvas", "draw_ms_gpu_complete", "frame_ms_offscreen_incl_readback", "note",
                                 "packet_build_ms", "seconds", "steps"}));
  EXPECT_EQ(json::to_compact(*report->find("canvas")), "[160,90]");
  EXPECT_EQ(report->find("note")->as_string().size(), 134u);
  EXPECT_GT(report->find("seconds")->as_f64(), 0.0);
  for (const char* stat : {"packet_build_ms", "draw_ms_gpu_complete", "frame_ms_offscreen_incl_readback"}) {
    SCOPED_TRACE(stat);
    const json::Value& s = *report->find(stat);
    ASSERT_EQ(keys(s), (Keys{"p50", "p95", "p99"}));
    EXPECT_GT(s.find("p50")->as_f64(), 0.0);
    EXPECT_LE(s.find("p50")->as_f64(), s.find("p95")->as_f64());
    EXPECT_LE(s.find("p95")->as_f64(), s.find("p99")->as_f64());
  }
  const auto& steps = report->find("steps")->as_array();
  ASSERT_EQ(steps.size(), 64u);
  EXPECT_EQ(keys(steps[0]), (Keys{"agg_connections", "agg_omitted", "aggregate_build_s", "draw_ms", "edges",
                                  "edges_drawn", "frame_incl_readback_ms", "groups", "mode", "nodes_drawn",
                                  "packet_ms", "zoom"}));
  // The whole small graph is drawn in the first view; the last ones see a few nodes.
  EXPECT_EQ(steps[0].find("nodes_drawn")->as_u64() + steps[0].find("groups")->as_u64() > 0, true);
  EXPECT_LT(steps[63].find("nodes_drawn")->as_u64(), 400u);
  EXPECT_EQ(steps[48].find("zoom")->as_f64(), steps[47].find("zoom")->as_f64());
  for (const json::Value& s : steps) {
    EXPECT_TRUE(std::regex_match(s.find("edges")->as_string(), std::regex("Hidden|Detail|Aggregate \\{ depth: [0-9]+ \\}")));
    EXPECT_TRUE(s.find("mode")->as_string() == "Detail" || s.find("mode")->as_string() == "Overview");
  }
}

// bench's own index and style stages are admitted from the budget the camera path then
// draws from: the index settles to the cells it counted, and a scene the budget has no room
// for is refused before it is mapped, recording no stage.
TEST(BenchStages, TheIndexAndTheSceneAreAdmittedBeforeTheyAreBuilt) {
  testkit::TempDir tmp("zorva-bench-stages");
  constexpr std::uint32_t nodes = 3000;
  const store::dataset::DatasetHandle ds = generated_bundle(tmp / "g.zorva", nodes, 12000);
  ASSERT_TRUE(ds);
  // The stage colours by the stored PageRank, whose column the scene's figure counts.
  namespace reg = analysis::registry;
  auto ranked = reg::prepare_run(ds, reg::RunRequest::make("pagerank"), analysis::progress::JobHandle::make("pagerank"),
                                 reg::default_budget());
  ASSERT_TRUE(ranked.has_value()) << ranked.error().text();
  std::vector<layout::slot::Position> positions;
  for (std::uint32_t v = 0; v < nodes; ++v)
    positions.push_back({static_cast<float>(v % 60) * 10.0f, static_cast<float>(v / 60) * 10.0f});

  // What the index admission first asks (the most a build holds before it counts its
  // cells), and what it holds once the cells are counted.
  const auto roomy = budget::MemoryBudget::make(std::uint64_t{1} << 40, [] { return std::uint64_t{0}; });
  auto probe = render::scene::IndexAdmission::admit(roomy, nodes, ds->src.values().size(), "probe");
  ASSERT_TRUE(probe.has_value());
  const std::uint64_t first = probe->bytes();
  ASSERT_TRUE(bench::admitted_index(ds, positions, *probe).has_value());
  const std::uint64_t settled = probe->bytes();
  ASSERT_NE(settled, first);

  struct Case {
    const char* name;
    bool room_for_scene;
  };
  for (const Case c : {Case{"room for the index only", false}, Case{"room for both", true}}) {
    SCOPED_TRACE(c.name);
    const auto memory = budget::MemoryBudget::make(c.room_for_scene ? std::uint64_t{1} << 40 : std::max(first, settled),
                                                   [] { return std::uint64_t{0}; });
    auto indexed = render::scene::IndexAdmission::admit(memory, nodes, ds->src.values().size(), "the view of g");
    ASSERT_TRUE(indexed.has_value()) << indexed.error().text();

    bench::StageList stages;
    auto index = bench::stage_spatial(stages, ds, positions, *indexed);
    ASSERT_TRUE(index.has_value()) << index.error().report();
    EXPECT_EQ(indexed->bytes(), settled);
    EXPECT_EQ(memory->reserved(), settled);
    ASSERT_EQ(stages.size(), 1u);

    const std::uint64_t index_bytes = indexed->bytes();
    auto visuals = bench::stage_style(stages, ds, **index, *indexed);
    if (c.room_for_scene) {
      ASSERT_TRUE(visuals.has_value()) << visuals.error().report();
      EXPECT_GT(memory->reserved(), index_bytes);
      EXPECT_EQ(stages.size(), 2u);
    } else {
      ASSERT_FALSE(visuals.has_value());
      EXPECT_NE(visuals.error().report().find("admission refused: the view of g needs"), std::string::npos)
          << visuals.error().report();
      EXPECT_EQ(memory->reserved(), index_bytes);
      EXPECT_EQ(stages.size(), 1u);
    }
  }
}

// ---- bench and bench-view end to end --------------------------------------------------------

// Each run keeps the GPU driver of the shared context loaded, so that the runs' own devices
// come and go without unloading it.
class BenchRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { (void)testkit::shared_context(); }
  static void TearDownTestSuite() { testkit::pin_driver_libraries(); }

  bench::BenchOptions options(const fs::path& work, const fs::path& out, bool keep) const {
    bench::BenchOptions o = bench_options(testing::accepted_as<cmd::Bench>(
        {"bench", "--nodes", "1500", "--edges", "5000", "--work", work.string(), "--out", out.string()}));
    o.keep = keep;
    o.canvas = Canvas{96, 54};
    return o;
  }
  // The run's result and its error stream.
  static std::pair<CommandResult<>, std::string> run(bench::BenchOptions o) {
    // Through the output check, as the command runs it: the work folder made first.
    auto work = store::output::check({o.work, store::output::Writes::Folder});
    if (!work || !work->folder()) return {fail(error::from_static("refused work folder")), ""};
    auto out = store::output::check({o.out, store::output::Writes::File});
    if (!out) return {fail(error::from_io_error_at(out.error().path, out.error().io)), ""};
    o.report = out->place();
    ::testing::internal::CaptureStderr();
    CommandResult<> r = bench::run_bench(std::move(o), *work);
    return {std::move(r), ::testing::internal::GetCapturedStderr()};
  }

  testkit::TempDir tmp_{"zorva-bench-run"};
};

const char* const kAnalyses[] = {"degree", "dist",        "decompose", "wcc",      "scc",
                                 "bowtie", "reciprocity", "cores",     "pagerank", "leiden"};

TEST_F(BenchRun, ReportFieldsStagesAndFolders) {
  const fs::path work = tmp_ / "data" / "bench";
  // A report that cannot be written is refused before the work, naming it: nothing is
  // generated or imported for it.
  {
    const fs::path missing = tmp_ / "no-such-folder";
    auto [r, err] = run(options(work, missing / "r.json", false));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().report(), "I/O error at " + (missing / "r.json").string() + " (the folder " + missing.string() +
                                      " does not exist): No such file or directory\n\nCaused by:\n    No such file or "
                                      "directory (os error 2)");
    EXPECT_EQ(err, "");
    EXPECT_FALSE(fs::exists(work / "bench.zorva"));
    EXPECT_FALSE(fs::exists(work / "source-csv"));
  }
  // --keep: both folders stay, the layout is the bundle's active one.
  const fs::path out = tmp_ / "data" / "bench-result.json";
  {
    auto [r, err] = run(options(work, out, true));
    ASSERT_TRUE(r.has_value()) << r.error().report() << err;
    EXPECT_TRUE(fs::exists(work / "source-csv" / "graph.json"));
    auto ds = store::dataset::open(work / "bench.zorva");
    ASSERT_TRUE(ds.has_value());
    EXPECT_EQ(layout::slot::active_name(*ds), std::optional<std::string>("multilevel"));

    // The error stream: the preflight, each stage's start and closing lines in order,
    // nothing for the quality and camera stages, then the report's path.
    std::vector<std::string> labels = {"generate CSV source (not part of import target)",
                                       "import CSV -> validated canonical bundle", "reopen (manifest + mapped arrays, warm)"};
    for (const char* a : kAnalyses) labels.push_back(std::string("analysis ") + a);
    for (const char* s : {"all-node layout (Multilevel force-directed)", "save layout checkpoint",
                          "spatial index + edge buckets", "style mapping (pagerank, log)"})
      labels.emplace_back(s);
    std::string pattern = "\\[bench\\] disk preflight: need \u2248[0-9]+\\.[0-9] GB, free [0-9]+\\.[0-9] GB\n";
    for (const std::string& l : labels) {
      const std::string q = std::regex_replace(l, std::regex(R"([()+.\[\]])"), R"(\$&)");
      pattern += "\\[bench\\] " + q + " \u2026\n\\[bench\\] " + q + ": [0-9]+\\.[0-9]{2}s \\(peak RSS [0-9]+\\.[0-9]{2} GiB\\)\n";
    }
    pattern += "\\[bench\\] wrote " + std::regex_replace(out.string(), std::regex(R"([.+])"), R"(\$&)") + "\n";
    EXPECT_TRUE(std::regex_match(err, std::regex(pattern))) << err;
  }
  const json::Value report = read_json(out);
  EXPECT_EQ(keys(report), (Keys{"analysis", "bundle_bytes", "camera_path", "hardware", "import", "layout",
                                "peak_rss_bytes", "profile", "source_bytes", "spatial_cells", "stages", "targets_3_3"}));
  EXPECT_EQ(keys(*report.find("hardware")), (Keys{"cpu", "gpu", "logical_cpus", "memory_bytes", "os"}));
  EXPECT_EQ(keys(*report.find("hardware")->find("gpu")),
            (Keys{"adapter_limits", "adapter_name", "backend", "device_type", "driver", "driver_info", "features",
                  "granted_limits", "memory_budget", "subgroups", "timestamp_query"}));
  EXPECT_EQ(keys(*report.find("profile")), (Keys{"community_size", "directed", "edges", "explicit_edge_ids", "mixing",
                                                 "nodes", "properties", "seed", "topology"}));
  EXPECT_EQ(keys(*report.find("import")),
            (Keys{"counts", "dataset", "directed", "duplicate_edges", "edges", "format", "join", "layout", "nodes",
                  "notes", "restarts", "samples", "scratch_bytes", "seconds", "self_loops"}));
  EXPECT_EQ(keys(*report.find("targets_3_3")),
            (Keys{"all_node_placement_s", "basic_scans_s", "cached_reopen_warm_s", "import_validated_overview_s"}));
  EXPECT_EQ(report.find("profile")->find("nodes")->as_u64(), 1500u);
  EXPECT_GT(report.find("source_bytes")->as_u64(), 0u);
  EXPECT_GT(report.find("bundle_bytes")->as_u64(), 0u);
  EXPECT_GT(report.find("spatial_cells")->as_u64(), 0u);
  EXPECT_GT(report.find("peak_rss_bytes")->as_u64(), 0u);
  EXPECT_EQ(report.find("layout")->find("algorithm_id")->as_string(), "multilevel");
  EXPECT_EQ(report.find("camera_path")->find("steps")->as_array().size(), 64u);

  const auto& stages = report.find("stages")->as_array();
  std::vector<std::string> names;
  for (const json::Value& s : stages) names.push_back(s.find("stage")->as_string());
  std::vector<std::string> expected = {"generate CSV source (not part of import target)",
                                       "import CSV -> validated canonical bundle", "reopen (manifest + mapped arrays, warm)"};
  for (const char* a : kAnalyses) expected.push_back(std::string("analysis ") + a);
  for (const char* s : {"all-node layout (Multilevel force-directed)", "save layout checkpoint",
                        "layout quality (NP on 10k sampled nodes; not part of a target)", "spatial index + edge buckets",
                        "style mapping (pagerank, log)", "camera path (64 views)"})
    expected.emplace_back(s);
  EXPECT_EQ(names, expected);
  for (const json::Value& s : stages) {
    SCOPED_TRACE(s.find("stage")->as_string());
    const std::string& name = s.find("stage")->as_string();
    if (name.starts_with("layout quality")) {
      EXPECT_EQ(keys(s), (Keys{"peak_rss", "quality", "seconds", "stage"}));
      EXPECT_EQ(keys(*s.find("quality")), (Keys{"edge_length_cv", "neighbourhood_cap", "np", "sample", "seconds", "seed"}));
    } else if (name.starts_with("camera path")) {
      EXPECT_EQ(keys(s), (Keys{"peak_rss", "seconds", "stage"}));
      EXPECT_EQ(*s.find("seconds"), *report.find("camera_path")->find("seconds"));
    } else {
      EXPECT_EQ(keys(s), (Keys{"peak_rss", "rss_after", "seconds", "stage"}));
      EXPECT_GE(s.find("peak_rss")->as_u64(), s.find("rss_after")->as_u64());
    }
    EXPECT_TRUE(s.find("seconds")->is_f64());
  }
  const auto& analyses = report.find("analysis")->as_array();
  ASSERT_EQ(analyses.size(), std::size(kAnalyses));
  for (std::size_t i = 0; i < analyses.size(); ++i) {
    EXPECT_EQ(analyses[i].find("name")->as_string(), kAnalyses[i]);
    EXPECT_EQ(keys(analyses[i]), (Keys{"name", "seconds", "stats", "status", "summary"}));
  }

  // A second run over the kept folders without --keep replaces them and leaves only the
  // work folder and the report.
  auto [again, err] = run(options(work, out, false));
  ASSERT_TRUE(again.has_value()) << again.error().report() << err;
  EXPECT_TRUE(fs::is_empty(work));
  EXPECT_TRUE(fs::exists(out));
}

// A report that fails as it is written (a full disk) fails the run, naming it, and what the
// run made for it goes as it does after a report written: the work folder is left empty.
TEST_F(BenchRun, AReportTheDiskCannotTakeLeavesNoBundle) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  const fs::path work = tmp_ / "full";
  auto [r, err] = run(options(work, "/dev/full", false));
  ASSERT_FALSE(r.has_value()) << err;
  EXPECT_NE(r.error().report().find("/dev/full"), std::string::npos) << r.error().report();
  EXPECT_NE(r.error().report().find("No space left on device"), std::string::npos) << r.error().report();
  EXPECT_TRUE(fs::is_empty(work)) << testkit::tree_under(work).size() << " entries left";
}

// The folder above the work folder and the report swapped for a link, after their checks, to
// a folder holding an earlier kept run's folders and report of another graph: every step
// reads and writes the folders the checks held (the tables it generated are the ones
// imported, the bundle it imported is the one laid out, the report lands beside it), and
// what the paths lead to now is left as it was.
TEST_F(BenchRun, EveryStepGoesThroughTheFoldersItsChecksHeld) {
  const fs::path elsewhere = tmp_ / "elsewhere";
  bench::BenchOptions earlier = bench_options(testing::accepted_as<cmd::Bench>(
      {"bench", "--nodes", "1200", "--edges", "4000", "--work", (elsewhere / "bw").string(), "--out",
       (elsewhere / "r.json").string()}));
  earlier.keep = true;
  earlier.canvas = Canvas{96, 54};
  {
    auto [r, err] = run(earlier);
    ASSERT_TRUE(r.has_value()) << r.error().report() << err;
  }
  const testkit::KeptFile layout(elsewhere / "bw" / "bench.zorva" / "derived" / "layout" / "active.json");
  const testkit::KeptFile manifest(elsewhere / "bw" / "bench.zorva" / "manifest.json");
  const testkit::KeptFile report(elsewhere / "r.json");
  const testkit::KeptFile tables(elsewhere / "bw" / "source-csv" / "graph.json");

  const fs::path out = tmp_ / "out";
  bench::BenchOptions o = options(out / "bw", out / "r.json", true);
  auto work = store::output::check({o.work, store::output::Writes::Folder});
  ASSERT_TRUE(work && work->folder());
  auto written = store::output::check({o.out, store::output::Writes::File});
  ASSERT_TRUE(written);
  o.report = written->place();
  fs::rename(out, tmp_ / "out.bak");
  fs::create_directory_symlink(elsewhere, out);

  ::testing::internal::CaptureStderr();
  CommandResult<> r = bench::run_bench(std::move(o), *work);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.has_value()) << r.error().report() << err;

  auto ds = store::dataset::open(tmp_ / "out.bak" / "bw" / "bench.zorva");
  ASSERT_TRUE(ds.has_value()) << ds.error().text();
  EXPECT_EQ(ds->node_count(), 1500u) << "the tables imported are not the ones generated";
  EXPECT_EQ(layout::slot::active_name(*ds), std::optional<std::string>("multilevel"));
  auto slots = layout::slot::verify_slots(*ds);
  EXPECT_TRUE(slots.has_value()) << slots.error().text();
  EXPECT_EQ(read_json(tmp_ / "out.bak" / "r.json").find("profile")->find("nodes")->as_u64(), 1500u);
  for (const testkit::KeptFile* kept : {&layout, &manifest, &report, &tables})
    EXPECT_FALSE(kept->written_since()) << kept->file;
  auto theirs = store::dataset::open(elsewhere / "bw" / "bench.zorva");
  ASSERT_TRUE(theirs.has_value()) << theirs.error().text();
  auto their_slots = layout::slot::verify_slots(*theirs);
  EXPECT_TRUE(their_slots.has_value()) << their_slots.error().text();
}

TEST_F(BenchRun, BenchViewOnAKeptBundle) {
  const fs::path work = tmp_ / "w";
  auto [r, err] = run(options(work, tmp_ / "r.json", true));
  ASSERT_TRUE(r.has_value()) << r.error().report() << err;
  const fs::path bundle = work / "bench.zorva";
  const fs::path out = tmp_ / "view.json";

  ::testing::internal::CaptureStderr();
  auto viewed = bench::run_bench_view(bundle, std::nullopt, out, Canvas{96, 54});
  const std::string line = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(viewed.has_value()) << viewed.error().report();
  const json::Value report = read_json(out);
  EXPECT_EQ(keys(report), (Keys{"camera_path", "dataset", "gpu", "spatial_index_s"}));
  EXPECT_EQ(report.find("dataset")->as_string(), bundle.string());
  const json::Value& path = *report.find("camera_path");
  EXPECT_EQ(path.find("steps")->as_array().size(), 64u);
  EXPECT_EQ(line, "[bench] packet " + json::to_compact(*path.find("packet_build_ms")) + " frame " +
                      json::to_compact(*path.find("frame_ms_offscreen_incl_readback")) + "\n");
  // A second run replaces the report the first wrote.
  auto again = bench::run_bench_view(bundle, std::nullopt, out, Canvas{96, 54});
  EXPECT_TRUE(again.has_value()) << again.error().report();

  // Refusals write no report and no summary line.
  fs::remove(out);
  struct Case {
    std::optional<std::string> layout;
    fs::path out;
    std::string error;
  };
  const Case cases[] = {
      {"nothing-here", out, ""},  // the slot's own error
      {std::nullopt, tmp_ / "missing" / "v.json",
       "I/O error at " + (tmp_ / "missing" / "v.json").string() + " (the folder " + (tmp_ / "missing").string() +
           " does not exist): No such file or directory\n\nCaused by:\n    No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out.string());
    ::testing::internal::CaptureStderr();
    auto failed = bench::run_bench_view(bundle, c.layout, c.out, Canvas{96, 54});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_FALSE(failed.has_value());
    if (!c.error.empty()) {
      EXPECT_EQ(failed.error().report(), c.error);
    }
    EXPECT_FALSE(fs::exists(c.out));
  }
}

// ---- through the program: refusals and an interrupted run -----------------------------------

testkit::ProcessRun program(std::vector<std::string> args) {
  args.insert(args.begin(), ZORVA_PROGRAM);
  return testkit::run_process(args, {"ASAN_OPTIONS=detect_leaks=0"});
}

TEST(BenchProgram, RefusalsEndWithStatusOneAndCreateNothing) {
  testkit::TempDir tmp("zorva-bench-refusals");
  std::ofstream(tmp / "e.csv") << "source,target\na,b\n";
  ASSERT_EQ(program({"import", (tmp / "e.csv").string(), "--out", (tmp / "bare.zorva").string()}).status, 0);
  const std::string huge = "4000000000";
  // A report of the user's at --out is replaced by no benchmark: only a report of its own.
  const std::string mine = (tmp / "mine.json").string();
  std::ofstream(mine) << R"({"USER DATA": "not written by Zorva"})";
  const auto quoted = [](const std::string& path) { return std::regex_replace(path, std::regex(R"([.+])"), R"(\$&)"); };
  struct Case {
    std::vector<std::string> args;
    std::regex err;
  };
  const Case cases[] = {
      {{"bench", "--work", (tmp / "w").string(), "--out", mine},
       std::regex("Error: " + quoted(mine) + " exists and no earlier bench wrote it; move it away or choose another "
                  "output\n")},
      {{"bench-view", (tmp / "bare.zorva").string(), "--out", mine},
       std::regex("Error: " + quoted(mine) + " exists and no earlier bench-view wrote it; move it away or choose "
                  "another output\n")},
      {{"bench", "--nodes", huge, "--edges", huge, "--work", (tmp / "w").string(), "--out", (tmp / "r.json").string()},
       std::regex("\\[bench\\] disk preflight: need \u2248[0-9.]+ GB, free [0-9.]+ GB\nError: insufficient disk for "
                  "this profile: need \u2248[0-9.]+ GB, [0-9.]+ GB free \\(free space or use --work on another "
                  "volume\\)\n")},
      {{"bench-view", (tmp / "bare.zorva").string(), "--out", (tmp / "v.json").string()}, std::regex("Error: no layout\n")},
      // Counts the generator or the bench bundle cannot take, before the preflight.
      {{"bench", "--nodes", "0", "--work", (tmp / "w").string(), "--out", (tmp / "r.json").string()},
       std::regex("Error: validation error: cannot generate edges without nodes\n")},
      {{"bench", "--nodes", "4294967295", "--work", (tmp / "w").string(), "--out", (tmp / "r.json").string()},
       std::regex("Error: limit exceeded: nodes = 4294967295 exceeds what a bundle holds \\(at most 4294967294\\)\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const auto r = program(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(std::regex_match(r.err, c.err)) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(fs::is_empty(tmp / "w"));  // created, then nothing in it
  EXPECT_FALSE(fs::exists(tmp / "v.json"));
  EXPECT_EQ(testkit::slurp(mine), R"({"USER DATA": "not written by Zorva"})");
}

// The folders bench makes may already be there only as an earlier run left them: anything
// else of the user's there (a file in the source folder, a bundle imported from elsewhere,
// a folder or a file of that name) stops the run before it writes or removes anything.
TEST(BenchProgram, ForeignContentWhereItsFoldersGoIsRefusedAndKept) {
  testkit::TempDir tmp("zorva-bench-foreign");
  std::ofstream(tmp / "e.csv") << "source,target\na,b\n";
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    const char* refused;  // the folder named
  };
  const Case cases[] = {
      {"a file of the user's in the source folder",
       [](const fs::path& w) {
         fs::create_directories(w / "source-csv");
         std::ofstream(w / "source-csv" / "nodes.csv") << "id\nx\n";
         std::ofstream(w / "source-csv" / "thesis.txt") << "mine";
       },
       "source-csv"},
      {"a file named as the source folder", [](const fs::path& w) { std::ofstream(w / "source-csv") << "mine"; },
       "source-csv"},
      {"a bundle imported from elsewhere",
       [&](const fs::path& w) {
         ASSERT_EQ(program({"import", (tmp / "e.csv").string(), "--out", (w / "bench.zorva").string()}).status, 0);
       },
       "bench.zorva"},
      {"a folder of the user's named as the bundle",
       [](const fs::path& w) {
         fs::create_directories(w / "bench.zorva");
         std::ofstream(w / "bench.zorva" / "notes.txt") << "mine";
       },
       "bench.zorva"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path work = tmp / "w";
    fs::remove_all(work);
    fs::create_directories(work);
    c.make(work);
    const auto before = testkit::tree_under(work);
    const auto r = program({"bench", "--nodes", "1500", "--edges", "5000", "--work", work.string(), "--out",
                            (tmp / "r.json").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: " + (work / c.refused).string() +
                         " already exists and was not made by an earlier bench run; move it away or choose another "
                         "--work folder\n");
    EXPECT_EQ(testkit::tree_under(work), before);
    EXPECT_FALSE(fs::exists(tmp / "r.json"));
  }
}

// A profile replaces --nodes and --edges, and says so before any work, as generate's does:
// here a file of the user's where the run's tables go stops it right after.
TEST(BenchProgram, AProfileSaysWhatItReplaces) {
  testkit::TempDir tmp("zorva-bench-profile");
  fs::create_directories(tmp / "w" / "source-csv");
  std::ofstream(tmp / "w" / "source-csv" / "mine.txt") << "mine";
  const auto note = [](std::string_view profile, std::string_view nodes, std::string_view edges,
                       std::string_view community) {
    return fmt::format("note: --profile {} generates {} nodes and {} edges (community size {}, topology mixed); "
                       "--nodes and --edges are not used\n",
                       profile, nodes, edges, community);
  };
  struct Case {
    std::vector<std::string> args;
    std::string note;  // empty: no note
  };
  const std::vector<Case> cases = {
      {{"--profile", "edge-scale", "--nodes", "5"}, note("edge-scale", "1000000", "100000000", "5000")},
      {{"--profile", "node-scale", "--edges", "7"}, note("node-scale", "10000000", "30000000", "1000")},
      {{"--nodes", "60", "--edges", "180"}, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"bench", "--work", (tmp / "w").string(), "--out", (tmp / "r.json").string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = program(args);
    SCOPED_TRACE(r.err);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with(c.note + "Error: " + (tmp / "w" / "source-csv").string() +
                                  " already exists and was not made by an earlier bench run"));
  }
  EXPECT_EQ(testkit::slurp(tmp / "w" / "source-csv" / "mine.txt"), "mine");
}

// The report must outlive the run: an --out in a folder the run makes anew and removes,
// by whatever name it is reached, is refused before anything is made or measured.
TEST(BenchProgram, ReportInsideTheFoldersItRemovesIsRefusedFirst) {
  testkit::TempDir tmp("zorva-bench-out");
  const fs::path work = tmp / "w";
  fs::create_directories(tmp / "elsewhere");
  fs::create_directory_symlink(tmp / "elsewhere", tmp / "w-link");
  // A link to the bundle the run makes: it leads nowhere until the run has begun.
  fs::create_symlink("elsewhere/bench.zorva", tmp / "dangling");
  struct Case {
    fs::path work, out;
    std::vector<std::string> more;
    fs::path refused;  // the folder named
  };
  const Case cases[] = {
      {work, work / "bench.zorva" / "report.json", {}, work / "bench.zorva"},
      {work, work / "bench.zorva" / "report.json", {"--keep"}, work / "bench.zorva"},
      {work, work / "bench.zorva", {}, work / "bench.zorva"},
      {work, work / "source-csv" / "deep" / "r.json", {}, work / "source-csv"},
      {work, work / "x" / ".." / "bench.zorva" / "r.json", {}, work / "bench.zorva"},
      {tmp / "w-link", tmp / "elsewhere" / "bench.zorva" / "r.json", {}, tmp / "w-link" / "bench.zorva"},
      {tmp / "elsewhere", tmp / "dangling" / "r.json", {}, tmp / "elsewhere" / "bench.zorva"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out.string());
    std::vector<std::string> args{"bench", "--nodes", "1500", "--edges", "5000", "--work", c.work.string(), "--out",
                                  c.out.string()};
    args.insert(args.end(), c.more.begin(), c.more.end());
    const auto r = program(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: --out " + c.out.string() + " lies inside " + c.refused.string() +
                         ", which the run makes anew and removes unless --keep is given; write the report outside "
                         "it\n");
    EXPECT_FALSE(fs::exists(work));
    EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));
  }
}

// Every later step reaches the run's folders through the descriptors their checks hold, and
// says what went wrong there in the user's names for them: here the folders are given
// through a link, and what the run finds once its bundle is open (a link where the layout
// goes, a folder where the report goes) stops it at that step.
TEST(BenchProgram, ALaterStepNamesTheFoldersAsTheUserDid) {
  testkit::TempDir tmp("zorva-bench-later");
  fs::create_directories(tmp / "real");
  fs::create_directories(tmp / "elsewhere");
  fs::create_directory_symlink(tmp / "real", tmp / "via");
  const fs::path work = tmp / "via" / "w", out = tmp / "via" / "r.json";
  const std::string bundle = (work / "bench.zorva").string();
  struct Case {
    const char* step;               // the last line before the error
    std::function<void()> change;  // once the bundle is open, by the real folder's name
    std::string error;
  };
  const Case cases[] = {
      {"save layout checkpoint \u2026",
       [&] {
         fs::create_directories(tmp / "real" / "w" / "bench.zorva" / "derived");
         fs::create_directory_symlink(tmp / "elsewhere", tmp / "real" / "w" / "bench.zorva" / "derived" / "layout");
       },
       "Error: validation error: " + bundle + "/derived/layout is a symbolic link inside the bundle " + bundle +
           "; Zorva writes only into the bundle's own folders, never through a link (replace the link with a real "
           "folder)\n"},
      {"style mapping (pagerank, log): ", [&] { fs::create_directories(tmp / "real" / "r.json"); },
       "Error: I/O error at " + out.string() + ": Is a directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    fs::remove_all(tmp / "real" / "w");
    testkit::StartedProcess p = testkit::start_process(
        {ZORVA_PROGRAM, "bench", "--nodes", "60", "--edges", "180", "--cpu-layout", "--work", work.string(), "--out",
         out.string()},
        {"ASAN_OPTIONS=detect_leaks=0", "ZORVA_TEST_OPENED=1"}, true);
    ASSERT_GT(p.pid, 0) << p.error;
    std::string said;
    const bool opened = testkit::read_error_until(p, "opened\n", said);
    if (opened) c.change();
    testkit::ProcessRun r = testkit::finish_process(p);
    r.err = said + r.err;
    ASSERT_TRUE(opened) << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    const std::size_t error = r.err.find(c.error);
    EXPECT_NE(error, std::string::npos) << r.err;
    EXPECT_EQ(r.err.rfind("\n[bench] ", error - 1), r.err.rfind("\n[bench] " + std::string(c.step))) << r.err;
    EXPECT_EQ(r.err.find("/proc/"), std::string::npos) << r.err;
  }
}

TEST(BenchProgram, InterruptedRunRemovesItsFolders) {
  testkit::TempDir tmp("zorva-bench-interrupt");
  const fs::path work = tmp / "w";
  testkit::StartedProcess p = testkit::start_process(
      {ZORVA_PROGRAM, "bench", "--nodes", "20000", "--edges", "80000", "--work", work.string(), "--out",
       (tmp / "r.json").string()},
      {"ASAN_OPTIONS=detect_leaks=0"});
  ASSERT_GT(p.pid, 0) << p.error;
  // Interrupted while the import writes the bundle from the generated tables: once its
  // staging folder is there (or, should the import end between two looks, right after).
  const auto importing = [&] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(work, ec))
      if (e.path().filename().string().find(".staging-") != std::string::npos) return true;
    return fs::exists(work / "bench.zorva");
  };
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (!importing() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ::kill(p.pid, SIGINT);
  const auto r = testkit::finish_process(p);
  EXPECT_EQ(r.status, 128 + SIGINT) << r.err;
  EXPECT_TRUE(fs::exists(work));
  EXPECT_TRUE(fs::is_empty(work)) << "left behind: " << fs::directory_iterator(work)->path();
  EXPECT_FALSE(fs::exists(tmp / "r.json"));
}

}  // namespace
}  // namespace zorva::cli
