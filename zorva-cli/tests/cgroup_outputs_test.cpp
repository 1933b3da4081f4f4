// What writes and what reads scripts, in a container whose memory limit is below what it
// needs, is refused saying what it needs, and leaves nothing behind; it is never ended by
// the system. Sanitizers take several times the memory the runs admit, so this runs in the
// Release lane.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "command_tree.h"
#include "zorva/base/json.h"
#include "zorva/render/style/style.h"
#include "zorva/store/builder.h"
#include "zorva/testkit/memory_cgroup.h"
#include "zorva/testkit/process.h"
#include "zorva/testkit/memory_limits.h"
#include "zorva/testkit/temp_dir.h"

namespace zorva::cli {
namespace {

namespace fs = std::filesystem;
using store::props::PropValue;
using store::schema::FieldDef;
using store::schema::PropType;
using testkit::CgroupVersion;
using testkit::MemoryCgroup;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
// What an admission may ask beyond twice the peak measured: a chunk's buffer, a frame's
// tiles, the rounding of the figures.
constexpr std::uint64_t kAskFloor = 128 * kMiB;

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Every file and folder under `dir`, as paths relative to it.
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(fs::relative(e.path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

testkit::ProcessRun run(std::vector<std::string> args) {
  args.insert(args.begin(), ZORVA_PROGRAM);
  return testkit::run_process(args);
}

std::string node_id(std::uint32_t i, std::size_t id_bytes) {
  std::string id = "n" + std::to_string(i);
  if (id.size() < id_bytes) id.resize(id_bytes, 'x');
  return id;
}

// A bundle of `nodes` nodes, each with `fields` integer columns or (without fields) one text
// of `text_bytes` bytes, on a ring of edges that carry such a text too. A node's ID is
// "n{index}", padded with 'x' to `id_bytes`. With `labelled`, the text is the nodes' label.
void build_bundle(const fs::path& at, std::uint32_t nodes, std::uint32_t fields, std::size_t text_bytes,
                  std::size_t id_bytes = 0, bool labelled = false) {
  namespace b = store::builder;
  b::EntityDecl nd, ed;
  if (fields == 0) {
    nd.fields = {FieldDef{"text", PropType::of(PropType::Kind::Utf8), true}};
    ed.fields = {FieldDef{"note", PropType::of(PropType::Kind::Utf8), true}};
    if (labelled) nd.label_field = "text";
  }
  for (std::uint32_t f = 0; f < fields; ++f)
    nd.fields.push_back(FieldDef{"p" + std::to_string(f), PropType::of(PropType::Kind::I64), true});
  auto builder = b::create(at, at.stem().string(), true, nd, ed, true);
  ASSERT_TRUE(builder) << builder.error().text();
  const std::string text(text_bytes, 'x');
  std::vector<PropValue> cells(std::max<std::uint32_t>(fields, 1));
  std::vector<std::uint32_t> src, dst;
  for (std::uint32_t i = 0; i < nodes; ++i) {
    for (std::uint32_t f = 0; f < cells.size(); ++f)
      cells[f] = fields == 0 ? PropValue::str(text) : PropValue::i64(static_cast<std::int64_t>(i * 7919 + f));
    ASSERT_TRUE(b::push_node(*builder, store::ids::IdRef::str(node_id(i, id_bytes)), cells));
    const PropValue note[] = {PropValue::str(text)};
    ASSERT_TRUE(b::push_edge(*builder, std::nullopt, fields == 0 ? std::span<const PropValue>(note)
                                                                 : std::span<const PropValue>()));
    src.push_back(i);
    dst.push_back((i + 1) % nodes);
  }
  ASSERT_TRUE(b::finish(std::move(*builder), src, dst, {}));
}

// A bundle of `nodes` nodes on a ring, each of its own category of `name_bytes` bytes: a
// dictionary the open copies out whole.
void build_named_bundle(const fs::path& at, std::uint32_t nodes, std::size_t name_bytes) {
  namespace b = store::builder;
  b::EntityDecl nd, ed;
  nd.fields = {FieldDef{"kind", PropType::of(PropType::Kind::Categorical), true}};
  auto builder = b::create(at, at.stem().string(), true, nd, ed, true);
  ASSERT_TRUE(builder) << builder.error().text();
  std::vector<std::uint32_t> src, dst;
  for (std::uint32_t i = 0; i < nodes; ++i) {
    std::string name = std::to_string(i);
    name.resize(name_bytes, 'k');
    const PropValue cell[] = {PropValue::str(name)};
    ASSERT_TRUE(b::push_node(*builder, store::ids::IdRef::str(node_id(i, 0)), cell));
    ASSERT_TRUE(b::push_edge(*builder, std::nullopt, std::span<const PropValue>()));
    src.push_back(i);
    dst.push_back((i + 1) % nodes);
  }
  ASSERT_TRUE(b::finish(std::move(*builder), src, dst, {}));
}

// One run of the table: its arguments after the program, and what it writes in the folder.
struct Row {
  std::string name;
  std::vector<std::string> args;
  std::vector<fs::path> outputs;
};

// The figure of the first "needs {x} GiB" of a refusal, in bytes.
std::optional<std::uint64_t> asked(const std::string& err) {
  std::smatch m;
  if (!std::regex_search(err, m, std::regex(" needs ([0-9]+\\.[0-9]+) GiB"))) return std::nullopt;
  return static_cast<std::uint64_t>(std::stod(m[1].str()) * static_cast<double>(std::uint64_t{1} << 30));
}

// Each row measured in a roomy group (with the children it starts), then run under 0.95
// and 0.5 of that peak: status 0, or 1 with the admission's refusal asking at most about
// twice the peak, and then nothing changed in the folder; never a signal. Returns why a
// cgroup version was not checked, as each_memory_cgroup does.
std::string check_under_limits(const std::vector<Row>& rows, const fs::path& dir) {
  const std::vector<std::string> inputs = entries(dir);
  std::string skip;
  return testkit::each_memory_cgroup([&](CgroupVersion version) {
    const std::string name = version == CgroupVersion::V1 ? "v1" : "v2";
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      std::vector<std::string> args = row.args;
      args.insert(args.begin(), ZORVA_PROGRAM);
      const auto clear = [&] {
        for (const fs::path& p : row.outputs) fs::remove_all(p);
      };
      std::uint64_t peak = 0;
      {
        auto roomy = MemoryCgroup::make(version, std::uint64_t{8} << 30, skip);
        ASSERT_TRUE(roomy) << skip;
        const testkit::SampledRun measured = testkit::run_sampled(roomy->launch(args), {}, roomy->dir());
        ASSERT_EQ(measured.process.status, 0) << measured.process.err;
        peak = measured.peak_anonymous;
        // What the input makes the run hold, well beyond the program's own 10 MiB or so.
        ASSERT_GT(peak, 32 * kMiB);
        clear();
      }
      std::printf("%s (%s): peak %llu MiB\n", row.name.c_str(), name.c_str(),
                  static_cast<unsigned long long>(peak / kMiB));
      for (const double share : {0.95, 0.5}) {
        const std::uint64_t limit = static_cast<std::uint64_t>(static_cast<double>(peak) * share);
        SCOPED_TRACE("a limit of " + std::to_string(limit / kMiB) + " MiB against a peak of " +
                     std::to_string(peak / kMiB) + " MiB");
        auto group = MemoryCgroup::make(version, limit, skip);
        ASSERT_TRUE(group) << skip;
        const std::vector<std::string> before = tree(dir);
        const testkit::ProcessRun r = testkit::run_process(group->launch(args));
        EXPECT_TRUE(r.status == 0 || r.status == 1) << "status " << r.status << "\n" << r.err;
        if (r.status == 1) {
          EXPECT_NE(r.err.find("Error: admission refused: "), std::string::npos) << r.err;
          const auto ask = asked(r.err);
          ASSERT_TRUE(ask) << r.err;
          EXPECT_LE(*ask, 2 * peak + kAskFloor) << r.err;
          std::printf("  under %llu MiB: refused, asking %llu MiB\n", static_cast<unsigned long long>(limit / kMiB),
                      static_cast<unsigned long long>(*ask / kMiB));
        } else {
          std::printf("  under %llu MiB: status %d\n", static_cast<unsigned long long>(limit / kMiB), r.status);
        }
        // A refused run changes nothing, inside a bundle it read either.
        if (r.status == 1) {
          EXPECT_EQ(tree(dir), before);
        }
        if (r.status == 0) clear();
        EXPECT_EQ(entries(dir), inputs);
      }
    }
  });
}

// Each writer's and script reader's peak is measured in a group that holds it: export in
// every format of its --format (a table of 1 MiB texts, one of 10,000 columns and a laid-out
// one of two million short rows), every subcommand that writes positions (two million short
// IDs, 128 IDs of 1 MiB), every subcommand that reads a --script (a million lines, half of
// them skipped) or an --animation (a million keyframes), each that draws a view on 30,000
// labels of 4 KiB, knn on an Arrow and a Parquet table, and verify of a bundle whose open
// copies out 20,000 category names of 4 KiB. Under limits
// just below that peak, and far below it, each run ends with status 0 or is refused by its
// admission, asking no more than about twice the peak, and leaves only its inputs.
TEST(CgroupOutputLimits, AWriterBeyondTheLimitIsRefusedNeverKilled) {
  testkit::TempDir tmp("zorva-cgroup-outputs");
  const fs::path dir = tmp.path();
  const Command root = Cli();

  // The inputs: two bundles to export, a laid-out graph with a script and an animation, two
  // vector tables.
  build_bundle(dir / "long.zorva", 64, 0, std::size_t{1} << 20);
  build_bundle(dir / "wide.zorva", 400, 10'000, 0);
  ASSERT_EQ(run({"generate", "--nodes", "200", "--edges", "600", "--out", (dir / "g.zorva").string()}).status, 0);
  ASSERT_EQ(run({"layout", (dir / "g.zorva").string()}).status, 0);
  {
    std::ofstream script(dir / "lines.zs");
    for (int i = 0; i < 500'000; ++i) script << "zoom 1\nundo\n";
    // A million keyframes on two tracks, each statement its own.
    std::ofstream keys(dir / "keys.zs");
    for (int i = 0; i < 500'000; ++i) keys << "at " << i << "ms bloom 1\nat " << i << "ms fit\n";
  }
  // Two laid-out bundles whose positions are written with their IDs: two million short IDs,
  // and 128 IDs of 1 MiB; and one whose 30,000 nodes are labelled with texts of 4 KiB.
  const std::pair<const char*, std::pair<std::uint32_t, std::size_t>> placed[] = {
      {"short-ids.zorva", {2'000'000, 0}}, {"long-ids.zorva", {128, std::size_t{1} << 20}}};
  const fs::path labelled = dir / "labels.zorva";
  build_bundle(labelled, 30'000, 0, 4096, 0, true);
  for (const auto& [bundle, shape] : placed) {
    const auto [nodes, id_bytes] = shape;
    build_bundle(dir / bundle, nodes, 0, 0, id_bytes);
    const fs::path table = dir / "positions-in.csv";
    {
      std::ofstream csv(table);
      csv << "id,x,y\n";
      for (std::uint32_t i = 0; i < nodes; ++i)
        csv << node_id(i, id_bytes) << "," << i << ".125,-" << i % 977 << ".5\n";
    }
    const auto imported = run({"import-positions", (dir / bundle).string(), table.string()});
    ASSERT_EQ(imported.status, 0) << imported.err;
    fs::remove(table);
  }
  ASSERT_EQ(run({"layout", labelled.string()}).status, 0);
  const fs::path peer = fs::path(ZORVA_SOURCE_DIR) / "zorva-store" / "tests" / "parquet-peer";
  ASSERT_TRUE(fs::exists(peer / "node_modules" / "parquet-wasm"))
      << "the parquet-wasm peer is not installed (scripts/setup.sh --test-peers)";
  for (const char* table : {"vectors.arrow", "vectors.parquet"}) {
    const auto w = testkit::run_process({"node", (peer / "write_vectors.mjs").string(), (dir / table).string(),
                                                "100000", "128", "zstd", "fixed", "65536", "32"});
    ASSERT_EQ(w.status, 0) << w.err;
  }

  std::vector<Row> rows;
  // Export, in each format the command takes.
  const Command* exporting = root.find_subcommand("export");
  ASSERT_NE(exporting, nullptr);
  ASSERT_NE(exporting->find_long("format"), nullptr);
  for (std::string_view format : exporting->find_long("format")->words) {
    // Texts lead the first two; the third's two million rows lead with its lists and positions.
    for (const char* bundle : {"long.zorva", "wide.zorva", "short-ids.zorva"}) {
      const fs::path out = dir / ("out." + std::string(format));
      rows.push_back({"export " + std::string(format) + " of " + bundle,
                      {"export", (dir / bundle).string(), "--out", out.string()},
                      {out}});
    }
  }
  // Every subcommand that writes positions, on each laid-out bundle.
  for (const Command& sub : root.subcommands) {
    for (const Arg& arg : sub.args) {
      if (arg.output != "positions") continue;
      ASSERT_FALSE(arg.positional()) << "`" << sub.name << "` writes positions at a positional path";
      for (const auto& [bundle, shape] : placed) {
        const fs::path out = dir / "p.csv";
        rows.push_back({sub.name + " of " + bundle,
                        {sub.name, (dir / bundle).string(), "--" + arg.long_name, out.string()},
                        {out, dir / "p.meta.json"}});
      }
    }
  }
  // Every subcommand that reads a script file or an animation file: each option a row of
  // its own for each subcommand that takes it.
  const fs::path graph = dir / "g.zorva";
  struct FileOption {
    std::string option;
    fs::path file;
    std::map<std::string, Row> by_command;
  };
  const FileOption file_options[] = {
      {"script",
       dir / "lines.zs",
       {
           {"render", {"", {"render", graph.string(), "--out", (dir / "r.svg").string()}, {dir / "r.svg"}}},
           {"share", {"", {"share", graph.string(), "--out", (dir / "s.share").string()}, {dir / "s.share"}}},
           {"compose",
            {"",
             {"compose", graph.string(), "scripted", "--out", (dir / "c.png").string(), "--force"},
             {dir / "c.png", dir / "c.render.json"}}},
       }},
      {"animation",
       dir / "keys.zs",
       {
           {"compose",
            {"",
             // A small frame, so that what the keys and the records hold leads the run.
             {"compose", graph.string(), "animated", "--out", (dir / "a.png").string(), "--force", "--width", "320",
              "--height", "240", "--quality", "draft"},
             {dir / "a.png", dir / "a.render.json"}}},
       }},
  };
  for (const FileOption& file_option : file_options) {
    for (const Command& sub : root.subcommands) {
      if (sub.find_long(file_option.option) == nullptr) continue;
      auto it = file_option.by_command.find(sub.name);
      ASSERT_NE(it, file_option.by_command.end())
          << "`" << sub.name << "` reads a --" << file_option.option << ": give it a row here";
      Row row = it->second;
      row.name = sub.name + " --" + file_option.option;
      row.args.insert(row.args.end(), {"--" + file_option.option, file_option.file.string()});
      rows.push_back(std::move(row));
    }
  }
  // Every subcommand that draws a view, as its --script row does, on the bundle of long labels.
  for (const Command& sub : root.subcommands) {
    if (sub.find_long("script") == nullptr) continue;
    Row row = file_options[0].by_command.at(sub.name);
    row.name = sub.name + " of long labels";
    row.args[1] = labelled.string();
    rows.push_back(std::move(row));
  }
  // Opening a bundle of 20,000 category names of 4 KiB copies them all out.
  build_named_bundle(dir / "names.zorva", 20'000, 4096);
  rows.push_back({"verify of many long category names", {"verify", (dir / "names.zorva").string()}, {}});
  // knn on each kind of vector table, and the layout of the graph it makes.
  for (const char* table : {"vectors.arrow", "vectors.parquet"}) {
    const fs::path out = dir / "k.zorva";
    rows.push_back({std::string("knn of ") + table,
                    {"knn", (dir / table).string(), "--vector", "vec", "--id", "id", "--out", out.string()},
                    {out, dir / "k.knn-tables"}});
  }

  const std::string skipped = check_under_limits(rows, dir);
  if (skipped.starts_with("none: ")) GTEST_SKIP() << skipped;
  if (!skipped.empty()) std::printf("not checked: %s\n", skipped.c_str());
}

// Every option that names a view or a look file, as the command tree declares them, reads
// one far larger than the program (a view with a mark of 1.5 million nodes; a look carrying
// 400,000 notes), and compose reads a composition saved from that view, under limits below
// what reading and parsing it holds: each run ends with
// status 0 or is refused by its admission, asking no more than about twice the peak, and
// leaves only its inputs.
TEST(CgroupOutputLimits, AViewOrLookFileBeyondTheLimitIsRefusedNeverKilled) {
  testkit::TempDir tmp("zorva-cgroup-views");
  const fs::path dir = tmp.path();
  const Command root = Cli();

  const fs::path graph = dir / "g.zorva";
  ASSERT_EQ(run({"generate", "--nodes", "200", "--edges", "600", "--out", graph.string()}).status, 0);
  ASSERT_EQ(run({"layout", graph.string()}).status, 0);
  std::map<std::string, fs::path> files;
  {
    namespace style = render::style;
    std::vector<std::string> ids;
    for (std::uint32_t i = 0; i < 1'500'000; ++i) ids.push_back(std::to_string(i % 200));
    style::Style marked;
    marked.marks.push_back(style::Mark{"m", std::nullopt, 1.0f, false, true, style::NodeList(std::move(ids))});
    files["view"] = dir / "v.json";
    std::ofstream(files["view"]) << "{\"style\": " << json::to_text(marked) << "}";
    files["look"] = dir / "l.json";
    std::ofstream look(files["look"]);
    look << "{\"preset\": \"ink\", \"notes\": [";
    for (int i = 0; i < 400'000; ++i) look << (i ? "," : "") << '"' << std::string(40, 'x') << '"';
    look << "]}";
  }
  // What each subcommand runs besides the file: a small frame for compose, so that what the
  // file makes it hold leads the run, in a composition of each option's own (one saved from
  // the view holds its mark).
  const auto by_command = [&](const std::string& command, const std::string& option) -> std::optional<Row> {
    if (command == "render") return Row{"", {"render", graph.string(), "--out", (dir / "r.svg").string()}, {dir / "r.svg"}};
    if (command == "share") return Row{"", {"share", graph.string(), "--out", (dir / "s.share").string()}, {dir / "s.share"}};
    if (command == "compose")
      return Row{"",
                 {"compose", graph.string(), "by-" + option, "--out", (dir / "c.png").string(), "--force", "--width",
                  "320", "--height", "240", "--quality", "draft"},
                 {dir / "c.png", dir / "c.render.json"}};
    return std::nullopt;
  };
  std::vector<Row> rows;
  for (const Command& sub : root.subcommands) {
    for (const Arg& arg : sub.args) {
      if (arg.reads.empty()) continue;
      auto file = files.find(arg.reads);
      ASSERT_NE(file, files.end()) << "`" << sub.name << " --" << arg.long_name << "` reads a " << arg.reads
                                   << " file: give it one here";
      std::optional<Row> base = by_command(sub.name, arg.long_name);
      ASSERT_TRUE(base) << "`" << sub.name << "` reads a " << arg.reads << " file: give it a row here";
      Row row = std::move(*base);
      row.name = sub.name + " --" + arg.long_name;
      row.args.insert(row.args.end(), {"--" + arg.long_name, file->second.string()});
      rows.push_back(std::move(row));
    }
  }
  ASSERT_FALSE(rows.empty());
  // A composition saved from the view carries its mark: reading it back holds as much.
  const auto saved = run({"compose", graph.string(), "saved", "--from-view", files["view"].string(), "--out",
                          (dir / "c.png").string(), "--width", "320", "--height", "240", "--quality", "draft"});
  ASSERT_EQ(saved.status, 0) << saved.err;
  fs::remove(dir / "c.png");
  fs::remove(dir / "c.render.json");
  Row again = *by_command("compose", "");
  again.name = "compose of the composition saved from the view";
  again.args[2] = "saved";
  rows.push_back(std::move(again));

  const std::string skipped = check_under_limits(rows, dir);
  if (skipped.starts_with("none: ")) GTEST_SKIP() << skipped;
  if (!skipped.empty()) std::printf("not checked: %s\n", skipped.c_str());
}

// What draws a view and what lays one out, on a graph whose view, drawing and layout hold
// far more than the program itself: every subcommand that reads a --script or writes a
// picture (compose also on long edges across its tile), render in each format of its
// --format, the camera-path benchmark, and layout by each word of its --algorithm. Each is refused by its admission under limits below its peak, asking no more
// than about twice it, and leaves the folder and the bundles as they were.
TEST(CgroupOutputLimits, ADrawingOrLayoutBeyondTheLimitIsRefusedNeverKilled) {
  testkit::TempDir tmp("zorva-cgroup-drawings");
  const fs::path dir = tmp.path();
  const Command root = Cli();

  // 300,000 nodes and a million edges, laid out quickly, with the communities a
  // community-first layout starts from; a copy of it to lay out again.
  const fs::path graph = dir / "g.zorva", again = dir / "l.zorva";
  ASSERT_EQ(run({"generate", "--nodes", "300000", "--edges", "1000000", "--out", graph.string()}).status, 0);
  ASSERT_EQ(run({"layout", graph.string(), "--algorithm", "snap-tfdp"}).status, 0);
  ASSERT_EQ(run({"analyze", graph.string(), "--only", "leiden"}).status, 0);
  fs::copy(graph, again, fs::copy_options::recursive);
  // A million long, slightly bent edges between two bands of 2,000 nodes, drawn across one
  // narrow, tall tile: each curve is four pieces, and each piece reaches some 30 of the
  // edge fill's bins.
  const fs::path long_edges = dir / "e.zorva", look = dir / "look.json";
  {
    const fs::path csv = dir / "e.csv", placed = dir / "e-positions.csv";
    {
      std::ofstream edges(csv), at(placed);
      edges << "source,target\n";
      for (std::uint32_t i = 0; i < 1'000'000; ++i) {
        const std::uint32_t a = i % 2000;
        edges << "v" << a << ",v" << 2000 + (i / 2000 + a * 7) % 2000 << "\n";
      }
      at << "id,x,y\n";
      for (std::uint32_t i = 0; i < 4000; ++i) at << "v" << i << "," << i % 31 << "," << (i < 2000 ? 0 : 1000) + i % 20 << "\n";
      // Without glow or bloom a tile needs no margin: the frame is one tile.
      std::ofstream(look) << R"({"glow_radius": 0, "bloom": 0, "node_glow": 0, "curvature": 0.001})";
    }
    const auto imported = run({"import", csv.string(), "--out", long_edges.string()});
    ASSERT_EQ(imported.status, 0) << imported.err;
    const auto positioned = run({"import-positions", long_edges.string(), placed.string()});
    ASSERT_EQ(positioned.status, 0) << positioned.err;
    fs::remove(csv);
    fs::remove(placed);
  }

  std::vector<Row> rows;
  const Command* rendering = root.find_subcommand("render");
  ASSERT_NE(rendering, nullptr);
  ASSERT_NE(rendering->find_long("format"), nullptr);
  const fs::path shared = dir / "s.share", still = dir / "c.png", snapped = dir / "p.png";
  // A command draws a view when it reads a script of one or writes a picture.
  const auto draws = [](const Command& sub) {
    return sub.find_long("script") != nullptr ||
           std::any_of(sub.args.begin(), sub.args.end(), [](const Arg& a) { return a.output == "picture"; });
  };
  for (const Command& sub : root.subcommands) {
    if (!draws(sub)) continue;
    if (sub.name == "render") {
      for (std::string_view format : rendering->find_long("format")->words) {
        const fs::path out = dir / ("r." + std::string(format));
        rows.push_back({"render " + std::string(format), {"render", graph.string(), "--out", out.string()}, {out}});
      }
    } else if (sub.name == "share") {
      rows.push_back({"share", {"share", graph.string(), "--out", shared.string()}, {shared}});
    } else if (sub.name == "compose") {
      // A small still: its frame's targets stay well below what the graph makes it hold.
      rows.push_back({"compose",
                      {"compose", graph.string(), "still", "--out", still.string(), "--width", "480", "--height",
                       "270", "--force"},
                      {still, dir / "c.render.json"}});
      rows.push_back({"compose of long edges",
                      {"compose", long_edges.string(), "tall", "--out", still.string(), "--width", "256", "--height",
                       "4064", "--quality", "draft", "--look", look.string(), "--force"},
                      {still, dir / "c.render.json"}});
    } else if (sub.name == "snapshot") {
      // Its accumulation image grows with the square of --size, the edges' strokes with the graph.
      rows.push_back({"snapshot",
                      {"snapshot", graph.string(), "--out", snapped.string(), "--size", "4096", "--edges"},
                      {snapped}});
    } else {
      FAIL() << "`" << sub.name << "` draws a view: give it a row here";
    }
  }
  // The camera-path benchmark draws 64 views of the graph, each built, uploaded and drawn
  // six times at 2560 × 1440.
  ASSERT_NE(root.find_subcommand("bench-view"), nullptr);
  const fs::path benchmark = dir / "b.json";
  rows.push_back({"bench-view", {"bench-view", graph.string(), "--out", benchmark.string()}, {benchmark}});
  const Command* laying = root.find_subcommand("layout");
  ASSERT_NE(laying, nullptr);
  ASSERT_NE(laying->find_long("algorithm"), nullptr);
  for (std::string_view algorithm : laying->find_long("algorithm")->words)
    rows.push_back({"layout " + std::string(algorithm),
                    {"layout", again.string(), "--algorithm", std::string(algorithm)},
                    {}});

  const std::string skipped = check_under_limits(rows, dir);
  if (skipped.starts_with("none: ")) GTEST_SKIP() << skipped;
  if (!skipped.empty()) std::printf("not checked: %s\n", skipped.c_str());
}

// diff of two versions of a graph of a million nodes with text IDs, the newer with five
// nodes more (so its ring closes elsewhere), both with their communities stored: what
// matching and comparing them holds grows with both, and is refused under limits below its
// peak asking no more than about twice it, leaving the folder and the bundles as they were.
TEST(CgroupOutputLimits, AComparisonBeyondTheLimitIsRefusedNeverKilled) {
  testkit::TempDir tmp("zorva-cgroup-diff");
  const fs::path dir = tmp.path();
  const fs::path older = dir / "older.zorva", newer = dir / "newer.zorva", report = dir / "d.json";
  build_bundle(older, 1'000'000, 0, 0);
  build_bundle(newer, 1'000'005, 0, 0);
  for (const fs::path& bundle : {older, newer}) {
    const auto analyzed = run({"analyze", bundle.string(), "--only", "leiden"});
    ASSERT_EQ(analyzed.status, 0) << analyzed.err;
  }
  const std::vector<Row> rows = {
      {"diff", {"diff", older.string(), newer.string(), "--json", report.string()}, {report}}};

  const std::string skipped = check_under_limits(rows, dir);
  if (skipped.starts_with("none: ")) GTEST_SKIP() << skipped;
  if (!skipped.empty()) std::printf("not checked: %s\n", skipped.c_str());
}

// Every subcommand that reads a bundle's stored nearest-neighbour index (similar, and verify
// which checks it) reads its dump whole and makes the index from it: under limits below
// that peak each is refused by its admission, asking no more than about twice it, and
// leaves the bundle as it was.
TEST(CgroupOutputLimits, AStoredIndexBeyondTheLimitIsRefusedNeverKilled) {
  testkit::TempDir tmp("zorva-cgroup-index");
  const fs::path dir = tmp.path();
  const fs::path graph = dir / "g.zorva";
  ASSERT_EQ(run({"generate", "--nodes", "200000", "--edges", "600000", "--out", graph.string()}).status, 0);
  for (const std::vector<std::string>& step :
       {std::vector<std::string>{"analyze", graph.string(), "--only", "fastrp"}, {"index", graph.string()}}) {
    const auto made = run(step);
    ASSERT_EQ(made.status, 0) << made.err;
  }
  const std::vector<Row> rows = {
      {"similar", {"similar", graph.string(), "n0000000000000000000000"}, {}},
      {"verify", {"verify", graph.string()}, {}},
  };

  const std::string skipped = check_under_limits(rows, dir);
  if (skipped.starts_with("none: ")) GTEST_SKIP() << skipped;
  if (!skipped.empty()) std::printf("not checked: %s\n", skipped.c_str());
}

}  // namespace
}  // namespace zorva::cli
