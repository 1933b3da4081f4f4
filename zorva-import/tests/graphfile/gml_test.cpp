/*
 * Runs gml::parse on short GML texts and compares the calls it makes on a recording sink, along
 * with the error text and its line number. The parser hands on each node and edge when its list
 * closes, so calls made before an error stay in the record and are checked too. Most tests go
 * through run_gml, which returns calls and error together. Those that need the kind of the error,
 * a missing file or a sink that fails write their own file and pass a Recorder.
 */
#include "graphfile/gml.h"

#include <gtest/gtest.h>

#include "graphfile_recorder.h"
#include "test_files.h"

namespace zorva::import {
namespace {

using testing::Recorder;
using testing::TempDir;

using testing::Outcome;

// The name g.gml is the one that the expected messages quote, followed by the line number.
Outcome run_gml(std::string_view content, bool gz = false) {
  return testing::read_file(&gml::parse, "g.gml", content, gz);
}

// An empty error means that the input must parse. Otherwise calls holds what had reached the sink
// before the failure.
struct Case {
  const char* input;
  std::vector<std::string> calls;
  const char* error;
};

// The suffix of a value tells how it was written: `s` a string, `i` an integer, `f` a float. 007
// stays an integer with its zeros, and 99999999999999999999, too big for 64 bits, is passed on as
// a float with all its digits. Node IDs are kept as text, so 7.0 and 7 are different nodes, while
// +7 and "7" both give 7.
TEST(Gml, CallsAndErrors) {
  const Case cases[] = {
      {"", {}, "format error: g.gml:1: no `graph [ \u2026 ]`"},
      {"graph [ ]", {}, ""},
      {"Creator \"x\" Version 2 graph [ node [ id 1 ] ]", {"node 1"}, ""},
      {"graph [ node [ id 1 ] ] graph [ node [ id 2 ] ] \x01 not gml", {"node 1"},
       "format error: g.gml:1: unexpected Key(\"graph\") after the graph list"},
      {"graph [ node [ id 1 label \"a\" label \"b\" ] ]",
       {"note repeated key `label`: the first value is kept", "node 1 label=a:s"}, ""},
      {"graph [ node [ id 1 id 2 ] ]", {"node 2"}, ""},
      {"graph [ node [ id 1 data [ x 1 ] ] ]",
       {"note node key `data` holds a list, which is skipped", "node 1"}, ""},
      {"graph [ edge [ source 1 target 2 graphics [ Line [ point [ x 1 ] ] ] ] ]",
       {"edge 1~~2"}, ""},
      {"graph [ node [ id 1 graphics [ x 10 y -5.5 w 30 ] ] ]", {"node 1 @(10,-5.5)"}, ""},
      {"graph [ node [ id 1 graphics [ x 10 ] ] ]", {"node 1"}, ""},
      {"graph [ node [ id 1 graphics [ x \"10\" y 5 ] ] ]", {"node 1"}, ""},
      {"graph [ node [ id +7 ] node [ id 7.0 ] node [ id \"7\" ] ]",
       {"node 7", "node 7.0", "node 7"}, ""},
      {"graph [ node [ label \"x\" ] ]", {}, "format error: g.gml:1: a node has no `id`"},
      {"graph [ edge [ source 1 ] ]", {}, "format error: g.gml:1: an edge lacks `source` or `target`"},
      {"graph [\n node [ id 1 name\n ]\n]", {}, "format error: g.gml:3: key `name` has no value"},
      {"graph [ node [ id [ 1 ] label \"a\" ] ]", {}, "format error: g.gml:1: a node has no `id`"},
      {"graph [ edge [ source 1 target 2 weight 2.5 ] ]", {"edge 1~~2 weight=2.5:f"}, ""},
      {"graph [ edge [ source 1 target 2 directed 1 id \"e\" ] ]", {"edge 1~~2 #e directed=1:i"}, ""},
      {"graph [ directed 1 directed 0 ]", {"direction directed directed 1", "direction undirected directed 0"}, ""},
      {"graph [ directed \"1\" directed +0 directed -0 ]",
       {"direction undirected directed 0", "direction directed directed -0"}, ""},
      {"graph [ node [ id 1 s \"AT&amp;T &#x4E2D; &#65; &bogus; &#xD800; &AMP; &#+66; &#x110000;\" ] ]",
       {"node 1 s=AT&T \u4E2D A &bogus; &#xD800; &AMP; B &#x110000;:s"}, ""},
      // Backslash-escaped quotes and backslashes, over several lines, as graph-tool writes them.
      {"graph [ node [ id 1 s \"say \\\"hi\\\"\nin C:\\\\dir\\\\\" ] ]", {"node 1 s=say \"hi\"\nin C:\\dir\\:s"}, ""},
      {"graph [ node [ id 1 s \"a\\\" x 1 ] ]", {}, "format error: g.gml:1: unterminated string"},
      {"graph [ node [ id 1 s \"a\\b\\n\" ] ]", {"node 1 s=a\\b\\n:s"}, ""},
      {"graph [ node [ id x-1 ] ]", {}, "format error: g.gml:1: key `id` has no value"},
      {"graph [ node [ id 5x ] ]", {}, "format error: g.gml:1: `5x` is not a number"},
      {"graph [ node [ id 1 v 1e5 w 99999999999999999999 n -inf m 007 ] ]",
       {"node 1 v=1e5:f w=99999999999999999999:f n=-inf:f m=007:i"}, ""},
      {"graph [ node [ NaN 1 ] ]", {}, "format error: g.gml:1: expected a key, found Real(\"NaN\")"},
      {"graph [ node [ id 1 x [ [ ] ", {"note node key `x` holds a list, which is skipped"},
       "format error: g.gml:1: unterminated list"},
      {"\xEF\xBB\xBFgraph [ ]", {}, ""},  // the input reader drops the byte-order mark
      {"graph [ node [ id 1 s \"abc\n\n", {}, "format error: g.gml:3: unterminated string"},
      {"graph [ node [ id 1 s \"\xFF\" ] ]", {}, "format error: g.gml:1: string is not UTF-8"},
      {"graph [ node [ id 1 ]", {"node 1"}, "format error: g.gml:1: the graph list is not closed"},
      {"graph [ node [ id 1 ", {}, "format error: g.gml:1: unterminated node or edge"},
      {"graph [ node [ id 1 graphics [ x 1 ", {}, "format error: g.gml:1: unterminated graphics"},
      {"graph node", {}, "format error: g.gml:1: expected `[` after `graph`"},
      {"[ graph [ ] ]", {}, "format error: g.gml:1: unexpected Open before `graph`"},
      {"graph [ 5 ]", {}, "format error: g.gml:1: expected a key, found Int(\"5\")"},
      {"graph [ \"a\\b\" ]", {}, "format error: g.gml:1: expected a key, found Str(\"a\\\\b\")"},
      {"# comment graph [\ngraph [ node [ id 1 ] # ] \n ]", {"node 1"}, ""},
      {"graph [ label \"x\" node 5 edge \"y\" node [ id 2 ] ]", {"node 2"}, ""},
      {"graph [ node [ id 1 source 2 graphics 3 ] edge [ source 1 target 1 graphics 3 LabelGraphics [ a [ ] ] ] ]",
       {"node 1 source=2:i graphics=3:i", "edge 1~~1 graphics=3:i"}, ""},
      {"graph [ node [ id \"\" ] ]", {"node "}, ""},
      // Only white space and comments may follow the graph list.
      {"graph [ node [ id 1 ] ]\n# end\n", {"node 1"}, ""},
      {"graph [ node [ id 1 ] ] \xFF", {"node 1"}, "format error: g.gml:1: unexpected character `\u00FF`"},
      {"graph [ node [ id 1 ] ]\ngraph [ node [ id 2 ] ]", {"node 1"},
       "format error: g.gml:2: unexpected Key(\"graph\") after the graph list"},
      {"graph [ node [ id 1 ] ] ]", {"node 1"}, "format error: g.gml:1: unexpected Close after the graph list"},
      {"graph [ node [ id 1 ] \x0C ]", {"node 1"}, "format error: g.gml:1: unexpected character `\x0C`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Outcome r = run_gml(c.input);
    // Notes are recorded as calls, so their text and their place among the nodes are part of the
    // comparison.
    EXPECT_EQ(r.calls, c.calls);
    EXPECT_EQ(r.error, c.error);
  }
}

// A node of many keys keeps the first value of each, and the next node starts with none
// taken.
TEST(Gml, FirstValueWinsAmongManyKeys) {
  std::string text = "graph [ node [ id 1";
  std::string node = "node 1";
  for (int i = 0; i < 40; ++i) {
    text += " k" + std::to_string(i) + " " + std::to_string(i);
    node += " k" + std::to_string(i) + "=" + std::to_string(i) + ":i";
  }
  // The late value is a string where the first was an integer, so a replacement would show in both
  // text and kind. Node 2 then uses k29 again, which must be free there.
  text += " k29 \"late\" ] node [ id 2 k29 1 k29 2 ] ]";
  Outcome r = run_gml(text);
  EXPECT_EQ(r.error, "");
  // A note comes before its node, because it is made while the list is read and the node is passed
  // on when the list ends. It is made again for the second node.
  EXPECT_EQ(r.calls, (std::vector<std::string>{"note repeated key `k29`: the first value is kept", node,
                                               "note repeated key `k29`: the first value is kept", "node 2 k29=1:i"}));
}

TEST(Gml, GzipReadsLikePlainText) {
  const char* text = "graph [ directed 0 node [ id 1 label \"a\" ] edge [ source 1 target 1 ] ]";
  Outcome plain = run_gml(text), gz = run_gml(text, true);
  EXPECT_EQ(plain.calls, gz.calls);
  EXPECT_EQ(gz.error, "");
  // The direction, one node and one edge. Without the count, two equally empty results would pass
  // the comparison above.
  EXPECT_EQ(gz.calls.size(), 3u);
}

TEST(Gml, SinkErrorStopsReading) {
  TempDir dir;
  auto p = dir.write("g.gml", "graph [ node [ id 1 ] node [ id 2 ] node [ id 3 ] ]");
  Recorder rec;
  // The recorder logs node 2 and then fails, so node 2 is in the list and node 3 must never
  // arrive. The parser has to hand the sink's error back as it is, with its kind.
  rec.fail_at_node = 2;
  auto r = gml::parse(p, sources::make_counter(), rec);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), DatasetError::Kind::Cancelled);
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"node 1", "node 2"}));
}

TEST(Gml, MissingFileIsAnIoError) {
  Recorder rec;
  auto r = gml::parse("/nonexistent/zorva/g.gml", sources::make_counter(), rec);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), DatasetError::Kind::Io);
}

TEST(Gml, HeaderWords) {
  // Comment lines, indented ones too, and blank lines are skipped, and quotes stay part of a word.
  // The bytes C2 A0 are a no-break space in UTF-8 and separate words like a plain one. The result
  // holds views into the text, so the text must outlive it; a literal does.
  auto w = gml::header_words("# comment\n  #also\nCreator \"x\"\r\n\ngraph\xC2\xA0[\n");
  EXPECT_EQ(w, (std::vector<std::string_view>{"Creator", "\"x\"", "graph", "["}));
}

TEST(Gml, ReadsAnIgraphStyleFile) {
  TempDir dir;
  auto p = dir.write("g.gml",
                     "Creator \"igraph version 0.10.4 Wed Dec 16 2026\"\n"
                     "Version 1\n"
                     "graph\n[\n  directed 1\n"
                     "  node\n  [\n    id 0\n    name \"alice\"\n    age 31\n  ]\n"
                     "  node\n  [\n    id 1\n    name \"bob\"\n    age 27.5\n  ]\n"
                     "  edge\n  [\n    source 0\n    target 1\n    weight 2\n  ]\n]\n");
  Recorder rec;
  ASSERT_TRUE(gml::parse(p, sources::make_counter(), rec));
  // Creator and Version make no calls. The kind is reported per value, so `age` arrives as an
  // integer once and as a float once, and settling on one type for the column is left to the
  // receiver.
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"direction directed directed 1",
                                                 "node 0 name=alice:s age=31:i",
                                                 "node 1 name=bob:s age=27.5:f",
                                                 "edge 0~~1 weight=2:i"}));
}

TEST(Gml, OverlongStringIsALimit) {
  TempDir dir;
  std::string big = "graph [ node [ id 1 s \"";
  // The string is over the limit and also never closed. The limit has to be noticed while reading,
  // since reaching the end of the file first would give a format error for an unterminated string.
  big.append(gml::kMaxTokenBytes + 10, 'a');
  auto p = dir.write("g.gml", big);
  Recorder rec;
  auto r = gml::parse(p, sources::make_counter(), rec);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), DatasetError::Kind::Limit);
  // Only a part is searched for, because the rest of the message depends on the temporary path.
  EXPECT_NE(r.error().message().find(":1: a string longer than 64 MB"), std::string::npos);
}

}  // namespace
}  // namespace zorva::import
