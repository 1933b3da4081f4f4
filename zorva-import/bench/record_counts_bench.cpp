// One element, record or row of every import format, at 1x and 8x of each count its reader
// walks: the attributes of one XML tag, the values and keys of one node, the columns of one
// row, the properties of one record, how deep one value nests and how long one line is. Each
// input is previewed (what `zorva-graph preview` and the import dialog read) and imported.
//
// Goal: time linear in each count, so 8x the count costs at most about 10x the time. The
// formats come from the input kinds' description: a kind added there without its shapes
// here stops the benchmark before it runs. After the runs a table gives each shape's growth
// from 1x to 8x and marks those above 10x.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/import/import.h"
#include "zorva/import/preview.h"
#include "zorva/import/sources.h"
#include "zorva/testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace zorva::import;
using sources::InputKind;

// Writes the input with `n` of the count into the folder and gives the file to read.
using Writer = std::function<fs::path(const fs::path& folder, std::size_t n)>;

// One way to grow an input. `base` times the scale, 1 or 8, goes to `write` as `n`, and `count`
// becomes the last part of the benchmark's name, so two shapes of one kind need different texts.
struct Shape {
  std::string_view count;
  std::size_t base;  // the 1x count
  Writer write;
};

// Binary mode keeps the newlines as written, so the file has exactly the bytes of `text`. The
// temporary stream closes at the end of its statement, so the data has left the stream's buffer
// before the caller gets the path.
fs::path write_file(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
  return p;
}

// Three times "[" gives "[[["; zero gives an empty string. Reserving first means one allocation
// for the whole result.
std::string repeated(std::string_view unit, std::size_t n) {
  std::string out;
  out.reserve(unit.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// Properties stay under the import's bound of 65,536 at 8x.
constexpr std::size_t kProperties = 8'000;
// 200,000 attributes at 8x.
constexpr std::size_t kAttributes = 25'000;
// 80,000 levels at 8x, far deeper than the JSON shapes can go.
constexpr std::size_t kDepth = 10'000;
constexpr std::size_t kLine = 1'000'000;  // bytes
// A JSON reader refuses values nested deeper than 127.
constexpr std::size_t kJsonDepth = 15;

namespace graphml {

// Leaves the root element open and does not open the graph, so that a shape can put key
// declarations between the two.
std::string head() { return "<?xml version=\"1.0\"?>\n<graphml xmlns=\"http://graphml.graphdrawing.org/xmlns\">\n"; }
// Expects an open graph that already holds the finished node n0; it adds n1, the edge between them
// and the closing tags.
std::string tail() { return "<node id=\"n1\"/>\n<edge source=\"n0\" target=\"n1\"/>\n</graph></graphml>\n"; }

std::vector<Shape> shapes() {
  return {
      {"attributes of one tag", kAttributes,
       [](const fs::path& d, std::size_t n) {
         // The tag stays open here and is closed when the file is written. The index makes the
         // names a0, a1 and so on differ, as XML forbids the same attribute twice in one tag.
         std::string t = head() + "<graph edgedefault=\"directed\">\n<node id=\"n0\"";
         for (std::size_t i = 0; i < n; ++i) t += " a" + std::to_string(i) + "=\"1\"";
         return write_file(d / "g.graphml", t + "/>\n" + tail());
       }},
      {"values of one node", kProperties,
       [](const fs::path& d, std::size_t n) {
         // Declarations and values grow together: `n` of 2 declares d0 and d1, then gives n0 the
         // values 0 and 1 under those ids. The declarations must come before the graph opens.
         std::string t = head();
         for (std::size_t i = 0; i < n; ++i)
           t += "<key id=\"d" + std::to_string(i) + "\" for=\"node\" attr.name=\"a" + std::to_string(i) + "\"/>\n";
         t += "<graph edgedefault=\"directed\">\n<node id=\"n0\">";
         for (std::size_t i = 0; i < n; ++i) t += "<data key=\"d" + std::to_string(i) + "\">" + std::to_string(i) + "</data>";
         return write_file(d / "g.graphml", t + "</node>\n" + tail());
       }},
      {"undeclared values of one node", kProperties,
       [](const fs::path& d, std::size_t n) {
         // The same values as in the shape above, but with no key declarations, so an id looked up
         // among the declared keys is never found.
         std::string t = head() + "<graph edgedefault=\"directed\">\n<node id=\"n0\">";
         for (std::size_t i = 0; i < n; ++i) t += "<data key=\"d" + std::to_string(i) + "\">" + std::to_string(i) + "</data>";
         return write_file(d / "g.graphml", t + "</node>\n" + tail());
       }},
      {"nesting depth in one value", kDepth,
       [](const fs::path& d, std::size_t n) {
         std::string t = head() + "<graph edgedefault=\"directed\">\n<node id=\"n0\"><data key=\"k\">";
         // For `n` of 2 this is two opening tags, the letter v, then two closing tags: the text
         // sits at the deepest level.
         t += repeated("<x>", n) + "v" + repeated("</x>", n);
         return write_file(d / "g.graphml", t + "</data></node>\n" + tail());
       }},
      {"length of one value", kLine,
       [](const fs::path& d, std::size_t n) {
         std::string t = head() + "<graph edgedefault=\"directed\">\n<node id=\"n0\"><data key=\"k\">";
         return write_file(d / "g.graphml", t + std::string(n, 'v') + "</data></node>\n" + tail());
       }},
  };
}

}  // namespace graphml

namespace gexf {

// Ends inside the open graph element, where attribute declarations may still come before the
// nodes.
std::string head() {
  return "<?xml version=\"1.0\"?>\n<gexf xmlns=\"http://gexf.net/1.3\" version=\"1.3\">"
         "<graph defaultedgetype=\"directed\">";
}
// Closes the node list, so a shape must have opened it and finished n0 before this is appended.
std::string tail() { return "<node id=\"n1\"/></nodes><edges><edge source=\"n0\" target=\"n1\"/></edges></graph></gexf>\n"; }

std::vector<Shape> shapes() {
  return {
      {"attributes of one tag", kAttributes,
       [](const fs::path& d, std::size_t n) {
         std::string t = head() + "<nodes><node id=\"n0\"";
         for (std::size_t i = 0; i < n; ++i) t += " a" + std::to_string(i) + "=\"1\"";
         return write_file(d / "g.gexf", t + "/>" + tail());
       }},
      {"values of one node", kProperties,
       [](const fs::path& d, std::size_t n) {
         std::string t = head() + "<attributes class=\"node\">";
         for (std::size_t i = 0; i < n; ++i)
           t += "<attribute id=\"a" + std::to_string(i) + "\" title=\"t" + std::to_string(i) + "\" type=\"integer\"/>";
         // Values refer to the declared id (a0), not to the title (t0), so a reader has to resolve
         // each of the `n` references.
         t += "</attributes><nodes><node id=\"n0\"><attvalues>";
         for (std::size_t i = 0; i < n; ++i)
           t += "<attvalue for=\"a" + std::to_string(i) + "\" value=\"" + std::to_string(i) + "\"/>";
         return write_file(d / "g.gexf", t + "</attvalues></node>" + tail());
       }},
      {"nesting depth in one node", kDepth,
       [](const fs::path& d, std::size_t n) {
         // The nested elements hold no text and are not attribute values, so only the walk through
         // the depth grows.
         std::string t = head() + "<nodes><node id=\"n0\">" + repeated("<x>", n) + repeated("</x>", n);
         return write_file(d / "g.gexf", t + "</node>" + tail());
       }},
      {"length of one value", kLine,
       [](const fs::path& d, std::size_t n) {
         std::string t = head() + "<attributes class=\"node\"><attribute id=\"a\" title=\"a\" type=\"string\"/>"
                         "</attributes><nodes><node id=\"n0\"><attvalues><attvalue for=\"a\" value=\"";
         return write_file(d / "g.gexf", t + std::string(n, 'v') + "\"/></attvalues></node>" + tail());
       }},
  };
}

}  // namespace gexf

namespace gml {

// The first bracket closes node 0, which the shapes here leave open, and the last one closes the
// graph.
std::string tail() { return " ]\n node [ id 1 ]\n edge [ source 0 target 1 ]\n]\n"; }

std::vector<Shape> shapes() {
  return {
      {"keys of one node", kProperties,
       [](const fs::path& d, std::size_t n) {
         std::string t = "graph [\n directed 1\n node [ id 0";
         for (std::size_t i = 0; i < n; ++i) t += " k" + std::to_string(i) + " " + std::to_string(i);
         return write_file(d / "g.gml", t + tail());
       }},
      {"list keys of one node", kProperties,
       [](const fs::path& d, std::size_t n) {
         std::string t = "graph [\n directed 1\n node [ id 0";
         // Each key holds a small list of its own, so the number of lists grows while the depth
         // stays the same.
         for (std::size_t i = 0; i < n; ++i) t += " k" + std::to_string(i) + " [ x 1 ]";
         return write_file(d / "g.gml", t + tail());
       }},
      {"nesting depth in one node", kDepth,
       [](const fs::path& d, std::size_t n) {
         std::string t = "graph [\n directed 1\n node [ id 0 k " + repeated("[ x ", n) + repeated("] ", n);
         return write_file(d / "g.gml", t + tail());
       }},
      {"length of one value", kLine,
       [](const fs::path& d, std::size_t n) {
         std::string t = "graph [\n directed 1\n node [ id 0 label \"" + std::string(n, 'v') + "\"";
         return write_file(d / "g.gml", t + tail());
       }},
  };
}

}  // namespace gml

namespace pajek {

std::vector<Shape> shapes() {
  return {
      {"targets of one line", kProperties,
       [](const fs::path& d, std::size_t n) {
         // Vertex numbers start at 1 and vertex 1 is the source, so `n` targets need `n` + 1
         // vertices. For `n` of 2 the file declares 3 vertices and the line reads "1 2 3".
         std::string t = "*Vertices " + std::to_string(n + 1) + "\n*Arcslist\n1";
         for (std::size_t i = 2; i <= n + 1; ++i) t += " " + std::to_string(i);
         return write_file(d / "g.net", t + "\n");
       }},
      {"length of one label", kLine,
       [](const fs::path& d, std::size_t n) {
         // Vertex 2 has no line of its own; it exists through the declared count, and the arc can
         // still name it.
         return write_file(d / "g.net", "*Vertices 2\n1 \"" + std::string(n, 'v') + "\"\n*Arcs\n1 2\n");
       }},
  };
}

}  // namespace pajek

namespace edgelist {

std::vector<Shape> shapes() {
  return {
      {"columns of one row", kProperties,
       [](const fs::path& d, std::size_t n) {
         // For `n` of 2 the header is "source,target,c0,c1" and the rows are "0,1,0,1" and
         // "1,0,5,5". The three lines must keep the same number of columns.
         std::string head = "source,target", row = "0,1";
         for (std::size_t i = 0; i < n; ++i) {
           head += ",c" + std::to_string(i);
           row += "," + std::to_string(i % 10);
         }
         return write_file(d / "e.csv", head + "\n" + row + "\n1,0" + repeated(",5", n) + "\n");
       }},
      {"length of one cell", kLine,
       [](const fs::path& d, std::size_t n) {
         return write_file(d / "e.csv", "source,target,text\n0,1," + std::string(n, 'v') + "\n1,0,w\n");
       }},
  };
}

}  // namespace edgelist

namespace nodelink {

// `first_node` is pasted in as raw JSON, so it must be a complete object. Its id has to be 0,
// because the link starts there.
fs::path document(const fs::path& d, const std::string& first_node) {
  return write_file(d / "g.json", R"({"directed": true, "nodes": [)" + first_node +
                                      R"(, {"id": 1}], "links": [{"source": 0, "target": 1}]})");
}

std::vector<Shape> shapes() {
  return {
      {"members of one node", kProperties,
       [](const fs::path& d, std::size_t n) {
         // The id comes first so that each added member can start with a comma.
         std::string t = R"({"id": 0)";
         for (std::size_t i = 0; i < n; ++i) t += ", \"p" + std::to_string(i) + "\": " + std::to_string(i);
         return document(d, t + "}");
       }},
      {"properties of one node", kProperties,
       [](const fs::path& d, std::size_t n) {
         std::string t = R"({"id": 0, "properties": {)";
         // This inner object starts empty, so the member at index 0 gets no comma before it.
         for (std::size_t i = 0; i < n; ++i) t += (i ? ", \"p" : "\"p") + std::to_string(i) + "\": " + std::to_string(i);
         return document(d, t + "}}");
       }},
      {"nesting depth in one value", kJsonDepth,
       [](const fs::path& d, std::size_t n) {
         // At 8x there are 120 arrays, and the document, its node list and the node add three
         // levels: 123, still within the 127 a reader accepts.
         return document(d, R"({"id": 0, "p": )" + repeated("[", n) + "1" + repeated("]", n) + "}");
       }},
      {"length of one value", kLine,
       [](const fs::path& d, std::size_t n) {
         return document(d, R"({"id": 0, "p": ")" + std::string(n, 'v') + "\"}");
       }},
  };
}

}  // namespace nodelink

namespace tableset {

// A manifest over nodes.{format} (declaring `declared` properties) and a two-row edge table.
fs::path manifest(const fs::path& d, std::string_view format, const std::string& nodes, std::size_t declared) {
  // The three files share one folder because the manifest names the tables by relative paths.
  write_file(d / ("nodes." + std::string(format)), nodes);
  write_file(d / "edges.csv", "s,t\n0,1\n1,0\n");
  std::string props;
  // Names run c0, c1 and so on, and must match the columns or fields the callers write. With
  // `declared` at 0 the properties object is empty and the table's extra columns are undeclared.
  for (std::size_t i = 0; i < declared; ++i)
    props += (i ? ", \"c" : "\"c") + std::to_string(i) + "\": {\"type\": \"i64\"}";
  // Returns the manifest, not a table, since that is the path the import source takes. Ids are
  // declared as text, which is why the JSON records write them as quoted strings.
  return write_file(d / "graph.json",
                    R"({"format": "property-graph-table-set", "format_version": 1, "directed": true, )"
                    R"("nodes": {"path": "nodes.)" +
                        std::string(format) + R"(", "format": ")" + (format == "csv" ? "csv" : "jsonl") +
                        R"(", "id": {"field": "id", "type": "utf8"}, "properties": {)" + props +
                        R"(}}, "edges": {"path": "edges.csv", "format": "csv", "source": "s", "target": "t"}})");
}

// The ids 0 and 1 are the two that edges.csv refers to, so both rows must stay.
std::string csv_nodes(std::size_t n) {
  std::string head = "id", row0 = "0", row1 = "1";
  for (std::size_t i = 0; i < n; ++i) {
    head += ",c" + std::to_string(i);
    row0 += "," + std::to_string(i % 10);
    row1 += ",7";
  }
  return head + "\n" + row0 + "\n" + row1 + "\n";
}

std::vector<Shape> shapes() {
  return {
      {"declared columns of one table", kProperties,
       [](const fs::path& d, std::size_t n) { return manifest(d, "csv", csv_nodes(n), n); }},
      {"undeclared columns of one table", kProperties,
       [](const fs::path& d, std::size_t n) { return manifest(d, "csv", csv_nodes(n), 0); }},
      {"fields of one record", kProperties,
       [](const fs::path& d, std::size_t n) {
         // The second record has only its id, so all `n` declared properties are absent from it.
         std::string t = R"({"id": "0")";
         for (std::size_t i = 0; i < n; ++i) t += ", \"c" + std::to_string(i) + "\": " + std::to_string(i);
         return manifest(d, "jsonl", t + "}\n{\"id\": \"1\"}\n", n);
       }},
      {"nesting depth in one field", kJsonDepth,
       [](const fs::path& d, std::size_t n) {
         // Only the record itself encloses the arrays, so 8x reaches 121 levels. Nothing is
         // declared, so the field `p` is an undeclared one.
         return manifest(d, "jsonl", R"({"id": "0", "p": )" + repeated("[", n) + "1" + repeated("]", n) + "}\n{\"id\": \"1\"}\n",
                         0);
       }},
      {"length of one cell", kLine,
       [](const fs::path& d, std::size_t n) {
         return manifest(d, "csv", "id,text\n0," + std::string(n, 'v') + "\n1,w\n", 0);
       }},
  };
}

}  // namespace tableset

// Every kind has its shapes: a new one fails to compile here until it is given some.
std::vector<Shape> shapes_of(InputKind kind) {
  // There is no default case, so that the compiler can point out a kind that is not handled.
  switch (kind) {
    case InputKind::TableSetManifest: return tableset::shapes();
    case InputKind::NodeLinkJson: return nodelink::shapes();
    case InputKind::EdgeList: return edgelist::shapes();
    case InputKind::GraphMl: return graphml::shapes();
    case InputKind::Gexf: return gexf::shapes();
    case InputKind::Gml: return gml::shapes();
    case InputKind::Pajek: return pajek::shapes();
  }
  // Reached only by a value outside the cases above. `main` takes the empty list as an error and
  // exits with 2 before anything runs.
  return {};
}

// The folder is made on the first call and its object lives until the program exits, so the paths
// cached in `input` keep one common parent.
const fs::path& root() {
  static const zorva::testkit::TempDir dir{"zorva-record-counts-bench"};
  return dir.path();
}

// The input of one kind, shape and scale, written once.
fs::path input(InputKind kind, const Shape& shape, std::size_t shape_index, std::size_t scale) {
  // Preview and import of the same shape and scale share one file through this map. It has no
  // lock, so the benchmarks must stay single-threaded, as they are registered.
  static std::map<std::string, fs::path> written;
  // The shape's index stands in for its label, which has spaces and would make an awkward folder
  // name.
  const std::string key = std::string(zorva::json::Codec<InputKind>::desc.text(kind)) + "-" + std::to_string(shape_index) + "-" +
                          std::to_string(scale);
  if (auto it = written.find(key); it != written.end()) return it->second;
  const fs::path folder = root() / key;
  fs::create_directories(folder);
  // For a base of 8,000 and a scale of 8 the writer gets 64,000.
  return written[key] = shape.write(folder, shape.base * scale);
}

// The manifest and node-link kinds have their own source types; the other kinds go in as plain
// files.
pipeline::ImportSource source_for(InputKind kind, const fs::path& path) {
  if (kind == InputKind::TableSetManifest) return pipeline::TableSetManifestSource{path};
  if (kind == InputKind::NodeLinkJson) return pipeline::NodeLinkSource{path};
  return pipeline::FileSource{path};
}

// Takes the same parameters as `import`, so that `main` can pick either through one function
// pointer.
void preview(benchmark::State& state, InputKind kind, const Shape& shape, std::size_t index, std::size_t scale) {
  // Building the input before the loop keeps its cost out of the measured time.
  const fs::path path = input(kind, shape, index, scale);
  for (auto _ : state) {
    auto p = sources::inspect(path, {}, sources::kDialogScanLimit);
    if (!p) {
      // The error marks the run as failed, which `GrowthReporter` stores as a negative time.
      state.SkipWithError(p.error().text().c_str());
      return;
    }
    // Uses the result, so that the compiler cannot drop the work as unneeded.
    benchmark::DoNotOptimize(p->index());
  }
  state.counters["count"] = static_cast<double>(shape.base * scale);
}

void import(benchmark::State& state, InputKind kind, const Shape& shape, std::size_t index, std::size_t scale) {
  const fs::path path = input(kind, shape, index, scale);
  const fs::path dest = path.parent_path() / "out.zorva";
  for (auto _ : state) {
    // Each pass imports into a fresh destination. Removing the last pass's bundle happens with the
    // clock stopped, or deletion would count as import time.
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(dest, ec);
    state.ResumeTiming();
    auto r = pipeline::run(source_for(kind, path), dest, {});
    if (!r) {
      state.SkipWithError(r.error().text().c_str());
      return;
    }
  }
  state.counters["count"] = static_cast<double>(shape.base * scale);
}

// Keeps each run's time, to set the 8x runs beside the 1x ones once all have run.
class GrowthReporter : public benchmark::ConsoleReporter {
 public:
  // Colour is used only when standard output is a terminal, so redirected output has no colour
  // codes.
  GrowthReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      // Skips aggregates such as means, which the library reports beside the real runs when
      // repetitions are asked for.
      if (r.run_type != Run::RT_Iteration) continue;
      // The function name lacks the suffixes the library adds for iterations and real time, so it
      // equals the registered name that `growth` looks up. The adjusted time is per iteration in
      // the run's unit: 12 ms divided by 1,000 is stored as 0.012.
      seconds_[r.run_name.function_name] =
          r.error_occurred ? -1.0 : r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
    }
  }
  // Prints the growth table; false when a shape grew more than 10x or a run failed.
  bool growth(const std::vector<std::string>& names) const {
    bool linear = true;
    std::printf("\n%-60s %10s %10s %7s\n", "run (1x → 8x)", "1x ms", "8x ms", "growth");
    for (const std::string& name : names) {
      auto one = seconds_.find(name + "/1x"), eight = seconds_.find(name + "/8x");
      // A benchmark filter on the command line can leave out a run. Such a shape has no growth to
      // show and does not affect the result.
      if (one == seconds_.end() || eight == seconds_.end()) continue;
      if (one->second < 0 || eight->second < 0) {
        std::printf("%-60s %10s %10s %7s\n", name.c_str(), one->second < 0 ? "failed" : "", eight->second < 0 ? "failed" : "", "");
        linear = false;
        continue;
      }
      // From 20 ms to 170 ms is 8.5 and passes; to 210 ms is 10.5 and is marked. Exactly 10 still
      // passes.
      const double g = eight->second / one->second;
      const bool over = g > 10.0;
      linear = linear && !over;
      std::printf("%-60s %10.2f %10.2f %6.1fx%s\n", name.c_str(), one->second * 1e3, eight->second * 1e3, g,
                  over ? "  over 10x" : "");
    }
    return linear;
  }

 private:
  // Seconds per iteration by registered name, ending in /1x or /8x; -1 stands for a failed run.
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> names;
  // Owns the shapes until `main` ends. The benchmarks keep references into these vectors, so a
  // vector must not change once its shapes are registered; adding other kinds to the map does not
  // move it.
  std::map<InputKind, std::vector<Shape>> all;
  for (const auto& item : zorva::json::Codec<InputKind>::desc.items) {
    const InputKind kind = item.value;
    const std::vector<Shape>& shapes = all[kind] = shapes_of(kind);
    if (shapes.empty()) {
      std::fprintf(stderr, "no shapes for the input kind %s\n", std::string(item.text).c_str());
      return 2;
    }
    for (std::size_t i = 0; i < shapes.size(); ++i) {
      for (const char* step : {"preview", "import"}) {
        const std::string name = std::string(step) + "/" + std::string(item.text) + "/" + std::string(shapes[i].count);
        // Holds the name without its scale; `growth` appends /1x and /8x to find the pair.
        names.push_back(name);
        for (std::size_t scale : {1u, 8u}) {
          const Shape& shape = shapes[i];
          // The two steps differ in their first letter, which is enough to choose the function.
          auto run = step[0] == 'p' ? &preview : &import;
          benchmark::RegisterBenchmark((name + "/" + std::to_string(scale) + "x").c_str(),
                                       [=, &shape](benchmark::State& s) { run(s, kind, shape, i, scale); })
              ->Iterations(3)
              ->UseRealTime()
              ->Unit(benchmark::kMillisecond);
        }
      }
    }
  }
  // Removes the library's own flags from the arguments, so whatever is left afterwards is unknown
  // and ends the program with 1.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  GrowthReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Must follow the runs, since the reporter collects the times while they are reported.
  const bool linear = reporter.growth(names);
  benchmark::Shutdown();
  // A growth above 10x or a failed run gives exit status 1, so a script can tell without reading
  // the table.
  return linear ? 0 : 1;
}
