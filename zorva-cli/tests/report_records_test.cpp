// The direct-route records (field order) and their value-route forms (key order).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <limits>

#include <unistd.h>

#include "report_golden.h"
#include "reports/gpu.h"
#include "reports/import.h"
#include "reports/layout.h"

namespace zorva::cli::report {
namespace {

using testing::golden;
using import::pipeline::ImportReport;
using import::pipeline::JoinMode;
using gpu::GpuReport;

// Shared by four tests, two of which compare against golden files, so a changed value here must be
// matched in both files and in the text the embedding test expects.
LayoutMeta sample_layout() {
  LayoutMeta m;
  m.name = "main";
  m.algorithm = "Multilevel force-directed";
  m.algorithm_id = layout::meta::AlgorithmId::Multilevel;
  m.slot = "multilevel-1";
  m.stochastic = true;
  m.version = 2;
  m.dataset_id = "ds-01";
  // The keys here and in params are given out of byte order, so output that merely kept insertion
  // order would differ from sorted output.
  m.projection = json::Value::object({{"symmetric", true}, {"kind", "all"}});
  m.params = json::Value::object({{"theta", 0.9}, {"seed", 1}, {"iterations", 300}});
  m.components = 3;
  m.largest_component = 120;
  // NaN has no JSON form. 0.1f shows which route printed it: widened to double it reads
  // 0.10000000149011612, at float precision just 0.1. Likewise 1e13f is really 9999999827968.
  m.bounds = {-12.5f, std::numeric_limits<float>::quiet_NaN(), 0.1f, 1e13f};
  m.coordinate_system = "y-up";
  m.wall_seconds = std::numeric_limits<double>::infinity();
  m.status = "converged";
  m.backend = "cpu";
  // An empty object, which prints as {}; a default-constructed Value would print as null.
  m.fringe = json::Value::object();
  return m;
}

TEST(LayoutReport, DirectRouteKeepsFieldOrder) {
  std::string out;
  json::Writer w = direct_writer(out);
  // The text is compared right after this call with no flush, so the report must be complete in
  // out once the write returns.
  write_layout_meta(sample_layout(), w);
  EXPECT_EQ(out, golden("layout_meta_direct.json"));
}

TEST(LayoutReport, ValueRouteSortsKeysAndWidensBounds) {
  EXPECT_EQ(to_pretty_json(layout_meta_json(sample_layout())), golden("layout_meta_value.json"));
}

TEST(LayoutReport, EmbeddedInTheExportPositionsMetadata) {
  const std::string text = to_pretty_json(positions_meta_json("ds-01", store::schema::IdType::I64, sample_layout()));
  // Searching backwards from position 0 can match only at the start, so this is a prefix check:
  // the result is 0 or npos. The prefix also fixes the nesting, with layout as an object inside
  // the positions metadata.
  EXPECT_EQ(text.rfind("{\n  \"dataset_id\": \"ds-01\",\n  \"id_type\": \"i64\",\n  \"layout\": {\n    \"algorithm\": ", 0),
            0u)
      << text;
  // Six spaces are three levels of two: the layout object, the bounds array, its element. The
  // comma follows because 0.1 is the third of four bounds.
  EXPECT_NE(text.find("      0.10000000149011612,\n"), std::string::npos);
  // An existing extension is replaced, while a name without one gets .meta.json appended.
  EXPECT_EQ(positions_meta_path("out/run.csv"), std::filesystem::path("out/run.meta.json"));
  EXPECT_EQ(positions_meta_path("pos"), std::filesystem::path("pos.meta.json"));
}

TEST(LayoutReport, StoredValuesAreDeepCopies) {
  LayoutMeta m = sample_layout();
  json::Value deep = json::Value::object();
  // Each turn wraps the previous object under key "d", giving 200 levels around an empty object.
  for (int i = 0; i < 200; ++i) {
    json::Value outer = json::Value::object();
    outer.insert("d", std::move(deep));
    // deep was moved from just above, so it has to be assigned again before the next turn uses it.
    deep = std::move(outer);
  }
  // Assigned without a move, because deep is still needed below as the expected value.
  m.giant = deep;
  EXPECT_EQ(*layout_meta_json(m).find("giant"), deep);
}

TEST(ReportDestinations, FileHoldsTheTextWithoutALineFeed) {
  // The process id keeps test processes running at the same time from sharing a file.
  const auto path = std::filesystem::temp_directory_path() / ("zorva-report-" + std::to_string(::getpid()) + ".json");
  ASSERT_TRUE(write_file(path, "{}"));
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first iterator stop this line from being parsed as a function
  // declaration.
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, "{}");
  std::filesystem::remove(path);
  // The file is gone by now, so the parent folders do not exist; write_file must report that
  // instead of creating them.
  EXPECT_FALSE(write_file(path / "missing" / "x.json", "{}"));
}

// Leaves timestamp_query and features at their defaults; the value-route test fills them in
// itself.
GpuReport sample_gpu() {
  GpuReport r;
  r.adapter_name = "llvmpipe (LLVM 15.0.6, 256 bits)";
  r.backend = "Vulkan";
  r.device_type = "Cpu";
  r.driver = "llvmpipe";
  r.driver_info = "Mesa 22.3.6 (LLVM 15.0.6)";
  // Both limit lists are filled by position, so they depend on the field order of the struct. The
  // first number is the largest 64-bit value, which a detour through double would round up to
  // 18446744073709551616.
  r.adapter_limits = {std::numeric_limits<std::uint64_t>::max(), 4294967295u, 1000000, 65535, 1024, 32768, 16384, 16, 8};
  r.granted_limits = {268435456, 134217728, 8, 65535, 256, 16384, 8192, 256, 4};
  r.subgroups = true;
  r.memory_budget = {536870912, "set by ZORVA_GPU_MEMORY_MB", true};
  return r;
}

TEST(GpuReportOutput, DirectRouteWithoutFeatures) {
  std::string out;
  json::Writer w = direct_writer(out);
  write_gpu_report(sample_gpu(), w);
  EXPECT_EQ(out, golden("gpu_report_direct.json"));
}

TEST(GpuReportOutput, ValueRouteSortsKeysButKeepsFeatureOrder) {
  GpuReport r = sample_gpu();
  r.timestamp_query = true;
  // Deliberately not alphabetical: sorting applies to object keys, and an array that got sorted
  // too would put SHADER_FLOAT32_ATOMIC first.
  r.features = {"TIMESTAMP_QUERY", "SHADER_FLOAT32_ATOMIC"};
  EXPECT_EQ(to_pretty_json(gpu_report_json(r)), golden("gpu_report_value.json"));
}

ImportReport sample_import() {
  ImportReport r;
  r.dataset = "out/graph.zorva";
  r.nodes = 4;
  r.edges = 5;
  r.join = JoinMode::External;
  r.counts = {{"nodes.dropped", 1}, {"edges.repaired", 2}};
  // The quotes in the message make the report escape text inside a nested record.
  r.samples = {{"edge", "drop-edge", 17, "edge 7 names an unknown node \"x\""}};
  r.restarts = 1;
  r.scratch_bytes = 1048576;
  r.seconds = 0.25;
  r.format = "edge list";
  r.directed = true;
  r.duplicate_edges = 2;
  r.notes = {"2 duplicate edges kept", "weights read from column w"};
  return r;
}

TEST(ImportSummary, DirectRoute) {
  std::string out;
  json::Writer w = direct_writer(out);
  ASSERT_TRUE(write_import_summary(sample_import(), w));
  EXPECT_EQ(out, golden("import_summary_direct.json"));
  // Each note ends with a line feed, the last one included.
  EXPECT_EQ(notes_lines(sample_import()), "2 duplicate edges kept\nweights read from column w\n");
}

TEST(ImportSummary, ValueRoute) {
  auto v = import_summary_json(sample_import());
  ASSERT_TRUE(v);
  EXPECT_EQ(to_pretty_json(*v), golden("import_summary_value.json"));
}

TEST(ImportSummary, NoDiagnosticsAndNonFiniteSeconds) {
  // Fields not set below keep their defaults, which shows that zeros, empty strings and empty
  // containers are printed rather than left out.
  ImportReport r;
  r.dataset = "g.zorva";
  r.join = JoinMode::Hash;
  r.seconds = std::numeric_limits<double>::quiet_NaN();
  r.layout = "multilevel";
  std::string out;
  json::Writer w = direct_writer(out);
  ASSERT_TRUE(write_import_summary(r, w));
  EXPECT_EQ(out,
            "{\n  \"dataset\": \"g.zorva\",\n  \"nodes\": 0,\n  \"edges\": 0,\n  \"join\": \"hash\",\n"
            "  \"counts\": {},\n  \"samples\": [],\n  \"restarts\": 0,\n  \"scratch_bytes\": 0,\n"
            "  \"seconds\": null,\n  \"format\": \"\",\n  \"directed\": false,\n  \"self_loops\": 0,\n"
            "  \"duplicate_edges\": 0,\n  \"layout\": \"multilevel\",\n  \"notes\": []\n}");
}

TEST(ImportSummary, PathThatIsNotUtf8FailsTheWholeReport) {
  ImportReport r = sample_import();
  // The byte 0xff occurs nowhere in valid UTF-8.
  r.dataset = "out/\xff.zorva";
  std::string out;
  json::Writer w = direct_writer(out);
  auto written = write_import_summary(r, w);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text(), "path contains invalid UTF-8 characters");
  // Not even the opening brace may appear, so the path has to be checked before anything is
  // written, although dataset is itself the first field.
  EXPECT_EQ(out, "");
  auto v = import_summary_json(r);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().text(), "path contains invalid UTF-8 characters");
}

TEST(ImportSummary, JoinWords) {
  ImportReport r = sample_import();
  // std::pair deduces const char* for the words despite their different lengths, so the three
  // pairs share one type and can form a list.
  for (auto [mode, word] : {std::pair{JoinMode::Auto, "auto"}, std::pair{JoinMode::Hash, "hash"},
                            std::pair{JoinMode::External, "external"}}) {
    r.join = mode;
    auto v = import_summary_json(r);
    ASSERT_TRUE(v);
    EXPECT_EQ(*v->find("join"), json::Value(word));
    // A fresh string per mode, so that a word from an earlier turn cannot satisfy the search.
    std::string out;
    json::Writer w = direct_writer(out);
    ASSERT_TRUE(write_import_summary(r, w));
    EXPECT_NE(out.find(std::string("\"join\": \"") + word + "\""), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace zorva::cli::report
