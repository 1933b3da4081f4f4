// An import in a container whose memory limit is below what it needs is refused, saying
// what it needs, and leaves nothing behind; it is never ended by the system. Sanitizers
// take several times the memory the import admits, so this runs in the Release lane.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "command_tree.h"
#include "zorva/base/json.h"
#include "zorva/import/decl.h"
#include "zorva/import/sources.h"
#include "zorva/testkit/memory_cgroup.h"
#include "zorva/testkit/memory_limits.h"
#include "zorva/testkit/process.h"
#include "zorva/testkit/temp_dir.h"

namespace fs = std::filesystem;
using zorva::import::decl::SourceFormat;
using zorva::import::sources::InputKind;
using zorva::testkit::CgroupVersion;
using zorva::testkit::MemoryCgroup;
using zorva::testkit::SampledRun;

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Writes `rows` rows of `row(i, source, target)` after `head`, with endpoints among 250,000 nodes.
void write_rows(const fs::path& path, const std::string& head, int rows,
                const std::function<std::string(int, std::uint64_t, std::uint64_t)>& row, const std::string& tail = {}) {
  std::string text = head;
  std::uint64_t x = 7;
  for (int i = 0; i < rows; ++i) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    text += row(i, (x >> 24) % 250'000, (x >> 40) % 250'000);
  }
  text += tail;
  std::ofstream(path, std::ios::binary) << text;
}

// Where a run ended, as the checks below read it.
struct Outcome {
  int status = -1;
  std::string err;
  std::vector<std::string> left;  // what stands in the input folder afterwards
};

// The limits below the measured peak each import is run under, and how a trace names one.
constexpr double kShares[] = {0.95, 0.5};
std::uint64_t share_of(std::uint64_t peak, double share) {
  return static_cast<std::uint64_t>(static_cast<double>(peak) * share);
}
std::string against(std::uint64_t limit, std::uint64_t peak) {
  return "a limit of " + std::to_string(limit >> 20) + " MiB against a peak of " + std::to_string(peak >> 20) + " MiB";
}

// One import under a limit in a group of its own.
Outcome import_under(CgroupVersion version, std::uint64_t limit, const std::vector<std::string>& import,
                     const fs::path& folder, std::string& skip) {
  Outcome o;
  auto group = MemoryCgroup::make(version, limit, skip);
  if (!group) return o;
  const zorva::testkit::ProcessRun r = zorva::testkit::run_process(group->launch(import));
  o.status = r.status;
  o.err = r.err;
  o.left = entries(folder);
  return o;
}

// ---- the inputs of the matrix -------------------------------------------------------

// A graph as the shapes describe it: node IDs, edges between them with a float weight,
// and the columns each record of the input carries (node records, or the rows of an edge
// list, which has none).
struct Column {
  std::string name;
  bool text = false;
  std::function<std::string(std::uint64_t)> value;
};
struct Graph {
  std::uint64_t nodes = 0, edges = 0;
  bool text_ids = false;
  std::size_t id_bytes = 0;  // text IDs padded to this length
  std::vector<Column> columns;
  std::string id(std::uint64_t i) const {
    if (!text_ids) return std::to_string(i);
    std::string t = "person-" + std::to_string(1'000'000 + i) + "-x";
    if (t.size() < id_bytes) t.append(id_bytes - t.size(), static_cast<char>('a' + i % 26));
    return t;
  }
  std::pair<std::uint64_t, std::uint64_t> ends(std::uint64_t e) const {
    std::uint64_t x = (e + 1) * 6364136223846793005ull + 1442695040888963407ull;
    return {e % nodes, (x >> 24) % nodes};
  }
  static std::string weight(std::uint64_t e) { return std::to_string(e % 1000) + ".25"; }
  // How many records carry the columns: the nodes, or an edge list's rows.
  std::uint64_t carriers(bool edge_list) const { return edge_list ? edges : nodes; }
};

enum class Shape { Numbers, TextLabels, LongCells, WideColumns, TextIds };
constexpr Shape kShapes[] = {Shape::Numbers, Shape::TextLabels, Shape::LongCells, Shape::WideColumns,
                             Shape::TextIds};
const char* shape_name(Shape s) {
  switch (s) {
    case Shape::Numbers: return "numbers only";
    case Shape::TextLabels: return "text labels";
    case Shape::LongCells: return "1 MB cells";
    case Shape::WideColumns: return "10,000 columns";
    case Shape::TextIds: return "text IDs";
  }
  return "";
}

// The smallest inputs that take each reader past the growth its shape tests: batches
// filled in every reader and a finish of some size; long texts in batches; a column
// count whose per-column figures the old admission multiplied by tens of thousands of
// rows; and text IDs past several doublings of the node index and its key bytes.
Graph shape_graph(Shape s) {
  Graph g;
  switch (s) {
    case Shape::Numbers:
      g.nodes = 50'000;
      g.edges = 500'000;
      break;
    case Shape::TextLabels:
      g.nodes = 100'000;
      g.edges = 200'000;
      g.columns.push_back({"label", true, [](std::uint64_t i) {
                             return "Entity " + std::to_string(i) + " alpha bravo charlie delta " + std::to_string(i % 977);
                           }});
      break;
    case Shape::LongCells:
      g.nodes = 24;
      g.edges = 48;
      g.columns.push_back({"note", true, [](std::uint64_t i) {
                             return std::string(1'000'000, static_cast<char>('a' + i % 26));
                           }});
      break;
    case Shape::WideColumns:
      g.nodes = 5;
      g.edges = 5;
      for (int c = 0; c < 10'000; ++c) {
        g.columns.push_back({"c" + std::to_string(c), false,
                             [c](std::uint64_t i) { return std::to_string((i + static_cast<std::uint64_t>(c)) % 97); }});
      }
      break;
    case Shape::TextIds:
      g.nodes = 300'000;
      g.edges = 300'000;
      g.text_ids = true;
      break;
  }
  return g;
}

// Text written in pieces, so that no input is held whole.
class Writer {
 public:
  explicit Writer(const fs::path& path) : out_(path, std::ios::binary) {}
  ~Writer() { flush(); }
  Writer& operator<<(std::string_view s) {
    buf_ += s;
    if (buf_.size() > (std::size_t{8} << 20)) flush();
    return *this;
  }

 private:
  void flush() {
    out_ << buf_;
    buf_.clear();
  }
  std::ofstream out_;
  std::string buf_;
};

std::string quoted(const std::string& s) { return '"' + s + '"'; }

void write_edge_list(const fs::path& path, const Graph& g) {
  Writer w(path);
  w << "source,target,w";
  for (const Column& c : g.columns) w << "," << c.name;
  w << "\n";
  for (std::uint64_t e = 0; e < g.edges; ++e) {
    const auto [s, t] = g.ends(e);
    w << g.id(s) << "," << g.id(t) << "," << Graph::weight(e);
    for (const Column& c : g.columns) w << "," << c.value(e);
    w << "\n";
  }
}

void write_table_set(const fs::path& dir, const Graph& g, SourceFormat format) {
  const bool csv = format == SourceFormat::Csv;
  const std::string ext = csv ? "csv" : "jsonl";
  const std::string id_type = g.text_ids ? "utf8" : "int64";
  std::string props;
  for (const Column& c : g.columns) {
    props += (props.empty() ? "" : ",") + quoted(c.name) + ":{\"type\":" + (c.text ? "\"utf8\"" : "\"int64\"") + "}";
  }
  std::ofstream(dir / "graph.json")
      << R"({"format":"property-graph-table-set","format_version":1,"directed":true,)"
      << R"("nodes":{"path":"nodes.)" << ext << R"(","format":")" << ext << R"(","id":{"field":"id","type":")"
      << id_type << R"("},"properties":{)" << props << "}},"
      << R"("edges":{"path":"edges.)" << ext << R"(","format":")" << ext
      << R"(","source":"source","target":"target","endpoint_id_type":")" << id_type
      << R"(","properties":{"w":{"type":"float64"}}}})";
  const auto id = [&](std::uint64_t i) { return g.text_ids && !csv ? quoted(g.id(i)) : g.id(i); };
  {
    Writer w(dir / ("nodes." + ext));
    if (csv) {
      w << "id";
      for (const Column& c : g.columns) w << "," << c.name;
      w << "\n";
    }
    for (std::uint64_t i = 0; i < g.nodes; ++i) {
      if (csv) {
        w << id(i);
        for (const Column& c : g.columns) w << "," << c.value(i);
      } else {
        w << "{\"id\":" << id(i);
        for (const Column& c : g.columns) w << "," << quoted(c.name) << ":" << (c.text ? quoted(c.value(i)) : c.value(i));
        w << "}";
      }
      w << "\n";
    }
  }
  Writer w(dir / ("edges." + ext));
  if (csv) w << "source,target,w\n";
  for (std::uint64_t e = 0; e < g.edges; ++e) {
    const auto [s, t] = g.ends(e);
    if (csv) {
      w << id(s) << "," << id(t) << "," << Graph::weight(e) << "\n";
    } else {
      w << "{\"source\":" << id(s) << ",\"target\":" << id(t) << ",\"w\":" << Graph::weight(e) << "}\n";
    }
  }
}

void write_node_link(const fs::path& path, const Graph& g) {
  Writer w(path);
  const auto id = [&](std::uint64_t i) { return g.text_ids ? quoted(g.id(i)) : g.id(i); };
  w << "{\"directed\": true, \"nodes\": [";
  for (std::uint64_t i = 0; i < g.nodes; ++i) {
    w << (i ? ", " : "") << "{\"id\": " << id(i);
    for (const Column& c : g.columns) w << ", " << quoted(c.name) << ": " << (c.text ? quoted(c.value(i)) : c.value(i));
    w << "}";
  }
  w << "], \"links\": [";
  for (std::uint64_t e = 0; e < g.edges; ++e) {
    const auto [s, t] = g.ends(e);
    w << (e ? ", " : "") << "{\"source\": " << id(s) << ", \"target\": " << id(t) << ", \"w\": " << Graph::weight(e)
      << "}";
  }
  w << "]}\n";
}

void write_graphml(const fs::path& path, const Graph& g) {
  Writer w(path);
  w << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<graphml xmlns=\"http://graphml.graphdrawing.org/xmlns\">\n";
  for (const Column& c : g.columns) {
    w << "<key id=\"" << c.name << "\" for=\"node\" attr.name=\"" << c.name << "\" attr.type=\""
      << (c.text ? "string" : "int") << "\"/>\n";
  }
  w << "<key id=\"w\" for=\"edge\" attr.name=\"w\" attr.type=\"double\"/>\n<graph edgedefault=\"directed\">\n";
  for (std::uint64_t i = 0; i < g.nodes; ++i) {
    w << "<node id=\"" << g.id(i) << "\">";
    for (const Column& c : g.columns) w << "<data key=\"" << c.name << "\">" << c.value(i) << "</data>";
    w << "</node>\n";
  }
  for (std::uint64_t e = 0; e < g.edges; ++e) {
    const auto [s, t] = g.ends(e);
    w << "<edge source=\"" << g.id(s) << "\" target=\"" << g.id(t) << "\"><data key=\"w\">" << Graph::weight(e)
      << "</data></edge>\n";
  }
  w << "</graph>\n</graphml>\n";
}

void write_gexf(const fs::path& path, const Graph& g) {
  Writer w(path);
  w << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gexf xmlns=\"http://gexf.net/1.3\" version=\"1.3\">\n"
       "<graph defaultedgetype=\"directed\">\n<attributes class=\"node\">\n";
  for (std::size_t k = 0; k < g.columns.size(); ++k) {
    w << "<attribute id=\"" << std::to_string(k) << "\" title=\"" << g.columns[k].name << "\" type=\""
      << (g.columns[k].text ? "string" : "integer") << "\"/>\n";
  }
  w << "</attributes>\n<attributes class=\"edge\"><attribute id=\"w\" title=\"w\" type=\"double\"/></attributes>\n"
       "<nodes>\n";
  for (std::uint64_t i = 0; i < g.nodes; ++i) {
    w << "<node id=\"" << g.id(i) << "\"><attvalues>";
    for (std::size_t k = 0; k < g.columns.size(); ++k) {
      w << "<attvalue for=\"" << std::to_string(k) << "\" value=\"" << g.columns[k].value(i) << "\"/>";
    }
    w << "</attvalues></node>\n";
  }
  w << "</nodes>\n<edges>\n";
  for (std::uint64_t e = 0; e < g.edges; ++e) {
    const auto [s, t] = g.ends(e);
    w << "<edge id=\"" << std::to_string(e) << "\" source=\"" << g.id(s) << "\" target=\"" << g.id(t)
      << "\"><attvalues><attvalue for=\"w\" value=\"" << Graph::weight(e) << "\"/></attvalues></edge>\n";
  }
  w << "</edges>\n</graph>\n</gexf>\n";
}

void write_gml(const fs::path& path, const Graph& g) {
  Writer w(path);
  const auto id = [&](std::uint64_t i) { return g.text_ids ? quoted(g.id(i)) : g.id(i); };
  w << "graph [\n  directed 1\n";
  for (std::uint64_t i = 0; i < g.nodes; ++i) {
    w << "  node [ id " << id(i);
    for (const Column& c : g.columns) w << " " << c.name << " " << (c.text ? quoted(c.value(i)) : c.value(i));
    w << " ]\n";
  }
  for (std::uint64_t e = 0; e < g.edges; ++e) {
    const auto [s, t] = g.ends(e);
    w << "  edge [ source " << id(s) << " target " << id(t) << " w " << Graph::weight(e) << " ]\n";
  }
  w << "]\n";
}

// Pajek numbers its vertices and gives each at most a label.
bool write_pajek(const fs::path& path, const Graph& g) {
  if (g.text_ids || g.columns.size() > 1 || (g.columns.size() == 1 && !g.columns[0].text)) return false;
  Writer w(path);
  w << "*Vertices " << std::to_string(g.nodes) << "\n";
  for (std::uint64_t i = 0; i < g.nodes; ++i) {
    w << std::to_string(i + 1);
    if (!g.columns.empty()) w << " " << quoted(g.columns[0].value(i));
    w << "\n";
  }
  w << "*Arcs\n";
  for (std::uint64_t e = 0; e < g.edges; ++e) {
    const auto [s, t] = g.ends(e);
    w << std::to_string(s + 1) << " " << std::to_string(t + 1) << " " << Graph::weight(e) << "\n";
  }
  return true;
}

// ---- the tables other subcommands take into a bundle ---------------------------------

// The graph whose table a subcommand takes into its bundle, in each shape. Such a table adds
// what it says of each node to the bundle: the reader holds that of every node and one batch,
// so the shapes go to a million nodes where their records allow, past what the program holds
// to start; a 1 MB cell is kept only in the columns taken, here the IDs.
Graph table_graph(Shape s) {
  Graph g = shape_graph(s);
  g.edges = std::min<std::uint64_t>(g.edges, 1'000);
  switch (s) {
    case Shape::Numbers:
    case Shape::TextLabels:
    case Shape::TextIds:
      g.nodes = 1'000'000;
      break;
    case Shape::LongCells:
      g.text_ids = true;
      g.id_bytes = 1'000'000;
      break;
    case Shape::WideColumns:
      g.nodes = 1'000;
      break;
  }
  return g;
}

// The positions of every node, with the shape's columns between the ID and the numbers.
void write_positions(const fs::path& path, const Graph& g) {
  Writer w(path);
  w << "id";
  for (const Column& c : g.columns) w << "," << c.name;
  w << ",x,y\n";
  for (std::uint64_t i = 0; i < g.nodes; ++i) {
    w << g.id(i);
    for (const Column& c : g.columns) w << "," << c.value(i);
    w << "," << std::to_string(i) << ".5,-" << std::to_string(i % 1000) << ".25\n";
  }
}

// A subcommand that takes a table into a bundle (beside the bundle it adds to, a file it
// reads), as the command tree declares it.
bool takes_a_table(const zorva::cli::Command& sub) {
  bool adds = false, reads = false;
  for (const zorva::cli::Arg& a : sub.args) {
    if (!a.positional()) continue;
    if (a.adds_to_bundle) {
      adds = true;
    } else if (a.kind == zorva::cli::ValueKind::Path && a.output.empty()) {
      reads = true;
    }
  }
  return adds && reads;
}

// Every entry below `dir` with its size, as a run that stores nothing leaves it.
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    out.push_back(fs::relative(e.path(), dir).string() +
                  (e.is_regular_file() ? " " + std::to_string(e.file_size()) : std::string("/")));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Every kind of source an import takes: each input kind, a table set once for each
// table format, and an edge list once more compressed, as any input may be.
struct Source {
  std::string name;
  InputKind kind = InputKind::EdgeList;
  SourceFormat tables = SourceFormat::Csv;
  bool gzip = false;
};
std::vector<Source> import_sources() {
  std::vector<Source> out;
  for (const auto& kind : zorva::json::Codec<InputKind>::desc.items) {
    if (kind.value == InputKind::TableSetManifest) {
      for (const auto& format : zorva::json::Codec<SourceFormat>::desc.items) {
        out.push_back({std::string(kind.text) + " " + std::string(format.text), kind.value, format.value});
      }
      continue;
    }
    out.push_back({std::string(kind.text), kind.value});
    if (kind.value == InputKind::EdgeList) out.push_back({"gzip " + std::string(kind.text), kind.value, {}, true});
  }
  return out;
}

// Writes the source's input of the graph into `dir` and gives the path to import; none
// where the format cannot carry the shape.
std::optional<fs::path> write_input(const fs::path& dir, const Source& source, const Graph& g) {
  switch (source.kind) {
    case InputKind::TableSetManifest:
      write_table_set(dir, g, source.tables);
      return dir / "graph.json";
    case InputKind::NodeLinkJson:
      write_node_link(dir / "g.json", g);
      return dir / "g.json";
    case InputKind::EdgeList: {
      write_edge_list(dir / "e.csv", g);
      if (!source.gzip) return dir / "e.csv";
      const auto zipped = zorva::testkit::run_process({"gzip", "-1", (dir / "e.csv").string()});
      if (zipped.status != 0) return std::nullopt;
      return dir / "e.csv.gz";
    }
    case InputKind::GraphMl:
      write_graphml(dir / "g.graphml", g);
      return dir / "g.graphml";
    case InputKind::Gexf:
      write_gexf(dir / "g.gexf", g);
      return dir / "g.gexf";
    case InputKind::Gml:
      write_gml(dir / "g.gml", g);
      return dir / "g.gml";
    case InputKind::Pajek:
      if (!write_pajek(dir / "g.net", g)) return std::nullopt;
      return dir / "g.net";
  }
  return std::nullopt;
}

// One cell of the matrix: `args` measured in a group that holds them (`peak`), then run
// under 0.95 and 0.5 of that peak: it succeeds, or it is refused with the admission's words,
// leaving the folder as `restore` makes it before each run and `bundle`, when it adds to one,
// as it was; it is never ended by the system. Under twice its peak and a floor for the
// buffers every import starts, what it asks for is there and it succeeds. Where the program
// holds `own` to start (0: not measured) and the cell not twice that, it has no limit below
// its peak to try, and is held to the program's own and a batch. What it did.
std::string check_cell(CgroupVersion version, const std::vector<std::string>& args, const fs::path& folder,
                       const std::function<void()>& restore, const std::optional<fs::path>& bundle,
                       std::uint64_t own, std::uint64_t& peak) {
  constexpr std::uint64_t kFloor = 128 * kMiB;
  std::string skip;
  restore();
  const std::vector<std::string> inputs = entries(folder);
  const std::vector<std::string> stored = bundle ? tree(*bundle) : std::vector<std::string>{};
  {
    auto roomy = MemoryCgroup::make(version, std::uint64_t{8} << 30, skip);
    EXPECT_TRUE(roomy) << skip;
    if (!roomy) return "";
    const SampledRun measured = zorva::testkit::run_sampled(roomy->launch(args));
    EXPECT_EQ(measured.process.status, 0) << measured.process.err;
    peak = measured.peak_anonymous;
    EXPECT_GT(peak, 0u);
    if (measured.process.status != 0 || peak == 0) return "";
  }
  if (peak < 2 * own) {
    EXPECT_LE(peak, own + 24 * kMiB) << "the program alone holds " << (own >> 20) << " MiB";
    restore();
    return "(holds what the program holds with one row: " + std::to_string(own >> 20) + " MiB)";
  }
  std::string said;
  for (const double share : kShares) {
    restore();
    const std::uint64_t limit = share_of(peak, share);
    SCOPED_TRACE(against(limit, peak));
    const Outcome r = import_under(version, limit, args, folder, skip);
    EXPECT_NE(r.status, -1) << skip;
    EXPECT_TRUE(r.status == 0 || r.status == 1) << "ended with status " << r.status << "\n" << r.err;
    // The working memory's refusal names the input it was reading; the plan's and a
    // declared count's are the admissions of "import" and of the count.
    if (r.status == 1) {
      EXPECT_TRUE(r.err.find("Error: admission refused: the import of " + folder.string()) != std::string::npos ||
                  r.err.find("Error: admission refused: import needs ") != std::string::npos ||
                  r.err.find("Error: admission refused: " + folder.string()) != std::string::npos)
          << r.err;
      EXPECT_NE(r.err.find(" needs "), std::string::npos) << r.err;
      if (bundle) {
        EXPECT_EQ(tree(*bundle), stored) << "nothing is stored";
      }
    }
    EXPECT_EQ(r.left, inputs) << "only the input is left";
    said += r.status == 0 ? "imported / " : r.status == 1 ? "refused / " : "KILLED / ";
  }
  restore();
  const std::uint64_t roomier = 2 * peak + kFloor;
  const Outcome r = import_under(version, roomier, args, folder, skip);
  EXPECT_EQ(r.status, 0) << "under " << (roomier >> 20) << " MiB against a peak of " << (peak >> 20) << " MiB\n"
                         << r.err;
  said += r.status == 0 ? "imported" : "refused";
  restore();
  return said;
}

void print_cell(const std::string& source, Shape shape, std::uint64_t peak, const std::string& said) {
  std::printf("%-24s %-16s %10llu  %s\n", source.c_str(), shape_name(shape), static_cast<unsigned long long>(peak >> 20),
              said.c_str());
  std::fflush(stdout);
}

}  // namespace

// Each input's peak is measured in a group that holds it; under limits just below that
// peak, and far below it, the import is refused naming what it needs, and leaves only its
// inputs: an edge list, a table set and a node-link document, read by their own readers.
TEST(CgroupMemoryLimits, AnImportBeyondTheLimitIsRefusedNeverKilled) {
  zorva::testkit::TempDir tmp("zorva-cgroup-import");
  const auto n = [](std::uint64_t v) { return std::to_string(v); };
  write_rows(tmp.path() / "edges.csv", "source,target,w\n", 2'000'000,
             [&](int i, std::uint64_t s, std::uint64_t t) { return n(s) + ',' + n(t) + ',' + n(i % 1000) + ".25\n"; });
  write_rows(tmp.path() / "nodes.csv", "id,score\n", 250'000,
             [&](int i, std::uint64_t, std::uint64_t) { return n(i) + ',' + n(i % 977) + ".5\n"; });
  std::ofstream(tmp.path() / "graph.json")
      << R"({"format":"property-graph-table-set","format_version":1,"directed":true,)"
         R"("nodes":{"path":"nodes.csv","format":"csv","id":{"field":"id","type":"int64"},)"
         R"("properties":{"score":{"type":"float64"}}},)"
         R"("edges":{"path":"edges.csv","format":"csv","source":"source","target":"target",)"
         R"("properties":{"w":{"type":"float64"}}}})";
  {
    std::string doc = R"({"directed": true, "nodes": [{"id": 0})";
    for (int i = 1; i < 250'000; ++i) doc += ", {\"id\": " + n(i) + "}";
    doc += "], \"links\": [";
    std::ofstream(tmp.path() / "links.json", std::ios::binary) << doc;
  }
  write_rows(tmp.path() / "links.json.part", "", 1'500'000,
             [&](int i, std::uint64_t s, std::uint64_t t) {
               return std::string(i ? ", " : "") + "{\"source\": " + n(s) + ", \"target\": " + n(t) +
                      ", \"w\": " + n(i % 1000) + ".25}";
             },
             "]}\n");
  {
    std::ofstream(tmp.path() / "links.json", std::ios::binary | std::ios::app)
        << std::ifstream(tmp.path() / "links.json.part", std::ios::binary).rdbuf();
    fs::remove(tmp.path() / "links.json.part");
  }
  const std::vector<std::string> inputs = entries(tmp.path());
  const fs::path out = tmp.path() / "out.zorva";

  int versions_run = 0;
  std::string skipped;
  for (const CgroupVersion version : {CgroupVersion::V1, CgroupVersion::V2}) {
    const std::string name = version == CgroupVersion::V1 ? "v1" : "v2";
    SCOPED_TRACE(name);
    std::string skip;
    if (!MemoryCgroup::make(version, std::uint64_t{8} << 30, skip)) {
      skipped += name + ": " + skip + "; ";
      continue;
    }
    ++versions_run;
    // What a refusal may name: the input, or the table it was reading.
    for (const auto& [input, named] :
         {std::pair<std::string, std::vector<std::string>>{"edges.csv", {"edges.csv"}},
          {"graph.json", {"graph.json", "nodes.csv", "edges.csv"}}, {"links.json", {"links.json"}}}) {
      SCOPED_TRACE(input);
      const std::vector<std::string> import = {ZORVA_PROGRAM, "import", (tmp.path() / input).string(), "--out",
                                               out.string()};
      std::uint64_t peak = 0;
      {
        auto roomy = MemoryCgroup::make(version, std::uint64_t{8} << 30, skip);
        ASSERT_TRUE(roomy) << skip;
        const SampledRun measured = zorva::testkit::run_sampled(roomy->launch(import));
        ASSERT_EQ(measured.process.status, 0) << measured.process.err;
        peak = measured.peak_anonymous;
        ASSERT_GT(peak, std::uint64_t{64} << 20);
        fs::remove_all(out);
      }
      for (const double share : kShares) {
        const std::uint64_t limit = share_of(peak, share);
        SCOPED_TRACE(against(limit, peak));
        const Outcome r = import_under(version, limit, import, tmp.path(), skip);
        ASSERT_NE(r.status, -1) << skip;
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("Error: admission refused: the import of "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(" needs "), std::string::npos) << r.err;
        EXPECT_TRUE(std::any_of(named.begin(), named.end(), [&](const std::string& file) {
          return r.err.find((tmp.path() / file).string() + " needs ") != std::string::npos;
        })) << r.err;
        EXPECT_EQ(r.left, inputs);
        fs::remove_all(out);
      }
    }
  }
  if (versions_run == 0) GTEST_SKIP() << skipped;
  if (!skipped.empty()) std::printf("not checked: %s\n", skipped.c_str());
}

// Every kind of source an import takes, each in every shape its format can carry, and every
// table another subcommand takes into a bundle (import-positions), each in every shape, is
// measured in a group that holds it and then run under 0.95 and 0.5 of that peak: it
// succeeds, or it is refused with the admission's words, leaving only its input and storing
// nothing; it is never ended by the system. Under twice its peak and a floor for the buffers
// every import starts, what it asks for is there and it succeeds.
TEST(CgroupMemoryLimits, EveryImportSourceKindAndShapeIsRefusedNeverKilled) {
  std::string skip;
  CgroupVersion version = CgroupVersion::V1;
  if (!MemoryCgroup::make(version, std::uint64_t{8} << 30, skip)) {
    version = CgroupVersion::V2;
    std::string v2;
    if (!MemoryCgroup::make(version, std::uint64_t{8} << 30, v2)) GTEST_SKIP() << skip << "; " << v2;
  }
  std::printf("%-24s %-16s %10s  %s\n", "source", "shape", "peak MiB", "0.95 / 0.5 / 2x+floor");
  for (const Source& source : import_sources()) {
    for (const Shape shape : kShapes) {
      SCOPED_TRACE(source.name + ", " + shape_name(shape));
      zorva::testkit::TempDir tmp("zorva-cgroup-matrix");
      const auto input = write_input(tmp.path(), source, shape_graph(shape));
      if (!input) {
        std::printf("%-24s %-16s %10s\n", source.name.c_str(), shape_name(shape), "(the format carries no such shape)");
        continue;
      }
      const fs::path out = tmp.path() / "out.zorva";
      std::uint64_t peak = 0;
      const std::string said =
          check_cell(version, {ZORVA_PROGRAM, "import", input->string(), "--out", out.string()}, tmp.path(),
                     [&] { fs::remove_all(out); }, std::nullopt, 0, peak);
      print_cell(source.name, shape, peak, said);
    }
  }

  // Each table-taking subcommand in each shape, after what it holds to start, with a table of
  // one row.
  const zorva::cli::Command root = zorva::cli::Cli();
  const std::map<std::string, std::function<void(const fs::path&, const Graph&)>> writers = {
      {"import-positions", write_positions},
  };
  for (const zorva::cli::Command& sub : root.subcommands) {
    if (!takes_a_table(sub)) continue;
    const auto writer = writers.find(sub.name);
    ASSERT_NE(writer, writers.end()) << "`" << sub.name << "` takes a table into a bundle: give it a writer here";
    // The subcommand's positional arguments in order: the bundle, then the table.
    const auto args = [&](const fs::path& bundle, const fs::path& table) {
      std::vector<std::string> out = {ZORVA_PROGRAM, sub.name};
      for (const zorva::cli::Arg& a : sub.args) {
        if (a.positional()) out.push_back(a.adds_to_bundle ? bundle.string() : table.string());
      }
      return out;
    };
    // A bundle of the graph, without the columns the table carries beside, and a fresh copy
    // of it for each run.
    const auto prepare = [&](const fs::path& setup, const fs::path& folder, const Graph& g) {
      Graph plain = g;
      plain.columns.clear();
      write_table_set(setup, plain, SourceFormat::Csv);
      const auto made = zorva::testkit::run_process(
          {ZORVA_PROGRAM, "import", (setup / "graph.json").string(), "--out", (setup / "b.zorva").string()});
      EXPECT_EQ(made.status, 0) << made.err;
      writer->second(folder / "t.csv", g);
      return [setup, bundle = folder / "b.zorva"] {
        fs::remove_all(bundle);
        fs::copy(setup / "b.zorva", bundle, fs::copy_options::recursive);
      };
    };
    std::uint64_t own = 0;
    {
      zorva::testkit::TempDir setup("zorva-cgroup-setup"), tmp("zorva-cgroup-matrix");
      Graph one;
      one.nodes = 1;
      const auto restore = prepare(setup.path(), tmp.path(), one);
      restore();
      auto roomy = MemoryCgroup::make(version, std::uint64_t{8} << 30, skip);
      ASSERT_TRUE(roomy) << skip;
      const SampledRun measured = zorva::testkit::run_sampled(roomy->launch(args(tmp.path() / "b.zorva", tmp.path() / "t.csv")));
      ASSERT_EQ(measured.process.status, 0) << measured.process.err;
      own = measured.peak_anonymous;
    }
    for (const Shape shape : kShapes) {
      SCOPED_TRACE(sub.name + ", " + shape_name(shape));
      zorva::testkit::TempDir setup("zorva-cgroup-setup"), tmp("zorva-cgroup-matrix");
      const Graph g = table_graph(shape);
      const auto restore = prepare(setup.path(), tmp.path(), g);
      const fs::path bundle = tmp.path() / "b.zorva";
      std::uint64_t peak = 0;
      const std::string said =
          check_cell(version, args(bundle, tmp.path() / "t.csv"), tmp.path(), restore, bundle, own, peak);
      print_cell(sub.name, shape, peak, said);
    }
  }
}
