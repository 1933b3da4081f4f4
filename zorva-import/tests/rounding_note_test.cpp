// An integer that the float64 a property is stored as cannot hold exactly is rounded; the
// import says so, naming the property and its first such value, whatever reads it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/core.h>

#include "tableimport_fixture.h"
#include "test_files.h"
#include "zorva/import/import.h"

namespace zorva::import::pipeline {
namespace {

using testing::TempDir;

// The input of one format holding `values` as the edge property `w`, one edge each.
std::filesystem::path write_input(TempDir& dir, const std::string& format, const std::vector<std::string>& values) {
  std::string text;
  if (format == "edge list") {
    text = "s,t,w\n";
    for (const auto& v : values) text += "a,b," + v + "\n";
    return dir.write("g.csv", text);
  }
  if (format == "GraphML") {
    text = R"(<graphml><key id="w" for="edge" attr.name="w" attr.type="long"/><graph edgedefault="directed">)"
           R"(<node id="a"/><node id="b"/>)";
    for (const auto& v : values) text += R"(<edge source="a" target="b"><data key="w">)" + v + "</data></edge>";
    return dir.write("g.graphml", text + "</graph></graphml>");
  }
  if (format == "node-link JSON") {
    text = R"({"directed": true, "nodes": [{"id": "a"}, {"id": "b"}], "links": [)";
    for (std::size_t i = 0; i < values.size(); ++i)
      text += fmt::format(R"({}{{"source": "a", "target": "b", "w": {}}})", i ? ", " : "", values[i]);
    return dir.write("g.json", text + "]}");
  }
  // A table set whose edge table declares `w` float64.
  text = "s,t,w\n";
  for (const auto& v : values) text += "a,b," + v + "\n";
  dir.write("e.csv", text);
  return dir.write("graph.json", R"({"format":"property-graph-table-set","format_version":1,"directed":true,)"
                                 R"("edges":{"path":"e.csv","format":"csv","source":"s","target":"t",)"
                                 R"("properties":{"w":{"type":"float64"}}}})");
}

// Each case's note in an edge list, a GraphML file (declared long), a node-link document and
// a table set declaring float64; a GraphML long or a JSON integer that is never negative is
// kept as uint64, which holds it.
TEST(RoundingNote, AnIntegerFloat64CannotHoldIsNamedWithItsProperty) {
  const std::string note = "edge property `w` holds integers that float64 cannot hold exactly: ";
  const std::string formats[] = {"edge list", "GraphML", "node-link JSON", "table set"};
  const std::string u64_max = "18446744073709551615 is read as 18446744073709551616";
  const std::string past = "9223372036854775813 is read as 9223372036854775808";
  const std::string below = "-9007199254740993 is read as -9007199254740992";
  const struct {
    const char* name;
    std::vector<std::string> values;
    std::string said[4];  // by format; empty: no note
  } cases[] = {
      // int64 holds these; a float64 column does not hold the last.
      {"int64 values", {"-1", "5", "9007199254740993"}, {"", "", "", "9007199254740993 is read as 9007199254740992"}},
      {"uint64 values", {"5", "18446744073709551615"}, {u64_max, "", "", u64_max}},
      {"values of both signs", {"-1", "18446744073709551615"}, {u64_max, u64_max, u64_max, u64_max}},
      {"just past int64", {"3", "9223372036854775813", "9223372036854775815"}, {past, "", "", past}},
      {"large integers a double holds", {"-1.5", "9007199254740992", "1152921504606846976"}, {"", "", "", ""}},
      {"negative beyond", {"0.5", "-9007199254740993"}, {below, below, below, below}},
  };
  for (std::size_t f = 0; f < 4; ++f) {
    for (const auto& c : cases) {
      SCOPED_TRACE(formats[f] + ": " + c.name);
      TempDir dir;
      const auto input = write_input(dir, formats[f], c.values);
      auto report = run(FileSource(input), dir.path() / "out.zorva", {}, testing::record_readers());
      ASSERT_TRUE(report) << report.error().text();
      std::vector<std::string> rounding;
      for (const auto& n : report->notes)
        if (n.rfind(note, 0) == 0) rounding.push_back(n);
      if (c.said[f].empty()) {
        EXPECT_TRUE(rounding.empty()) << rounding.front();
      } else {
        EXPECT_EQ(rounding, std::vector<std::string>{note + c.said[f]});
      }
    }
  }
}

}  // namespace
}  // namespace zorva::import::pipeline
