/*
 * Feeds short GEXF texts to xml::read_gexf and compares, line by line, the calls it makes on a
 * recording sink and the text of its error. run_gexf hands a text, plain or gzipped, to the shared
 * helper and gets both back as an Outcome. Every expected list starts with the six reserved
 * declarations in kDecls, because the reader makes them before it looks at the file. A table
 * covers the single rules, and separate tests cover a node with many values, a missing file and a
 * complete document.
 */
#include <gtest/gtest.h>

#include "graphfile/xml.h"
#include "graphfile_recorder.h"

namespace zorva::import {
namespace {

using testing::Outcome;

// The name g.gexf is the one that the expected error texts quote.
Outcome run_gexf(std::string_view content, bool gz = false) {
  return testing::read_file(&xml::read_gexf, "g.gexf", content, gz);
}

// The order counts, since whole call lists are compared. A trailing `-` stands for an attribute
// without a declared type.
const std::vector<std::string> kDecls = {
    "attr node @label label utf8", "attr node @color color -", "attr node @size size float64",
    "attr edge @weight weight float64", "attr edge @label label utf8", "attr edge @kind kind -"};

// An input with an empty error must succeed. With an error, calls still lists what the reader had
// passed on before it stopped.
struct Case {
  const char* input;
  std::vector<std::string> calls;  // after the six reserved declarations
  const char* error;
};

// In the call lines `a->b` is an edge marked directed, `a--b` a mutual one and `a~~b` one without
// a usable mark: type="Directed" gives `~~`, as the match is case-sensitive. `#e1` is the edge's
// ID, left out when empty. A node label equal to the node's ID is dropped, as for node 7, while an
// edge label equal to its ID stays. Without a class, attributes belong to nodes, and an attribute
// without a title takes its id as its name.
TEST(Gexf, CallsAndErrors) {
  // Expected when defaultedgetype is absent and also when its value is not a known one, such as
  // "mixed".
  const std::string dflt = "direction undirected GEXF's default edge type, undirected";
  // Colours show the fallbacks. r=255 g=128 b=0 becomes #ff8000. r=300 is out of range, so node b
  // takes its hex value, in lower case, and node d, which has none, gets no colour. A position
  // needs two numbers: y="abc" drops it, while " 2 " and "3e2" give (2,300). Colour, size and
  // position on an edge are ignored. For repeated values the first one stays, and an attvalue for
  // @label cannot replace the label already read from the node element.
  const Case cases[] = {
      {"", {}, "format error: g.gexf: no <gexf> and <graph> elements"},
      {"<gexf/>", {}, "format error: g.gexf: no <gexf> and <graph> elements"},
      {"<graph/>", {}, "format error: g.gexf: the root element is not <gexf>"},
      {"<gexf><graph defaultedgetype=\"mutual\"/></gexf>",
       {"direction undirected defaultedgetype=\"mutual\""}, ""},
      {"<gexf><graph defaultedgetype=\"mixed\"/></gexf>", {dflt}, ""},
      {"<gexf><graph defaultedgetype=\"directed\" mode=\"dynamic\"/><graph mode=\"static\"/></gexf>",
       {"direction directed defaultedgetype=\"directed\"",
        "note dynamic GEXF: time intervals are ignored and each attribute keeps its first value",
        dflt}, ""},
      {"<gexf><graph><nodes><node id=\"7\" label=\"7\"/><node id=\"8\" label=\"eight\" x=\"1\"/>"
       "</nodes></graph></gexf>",
       {dflt, "node 7", "node 8 @label=eight:s"}, ""},
      {"<gexf xmlns:viz=\"http://gexf.net/1.3/viz\"><graph><nodes>"
       "<node id=\"a\"><viz:color r=\"255\" g=\"128\" b=\"0\" a=\"0.5\"/></node>"
       "<node id=\"b\"><viz:color r=\"300\" g=\"1\" b=\"2\" hex=\"#FF8000\"/></node>"
       "<node id=\"c\"><color hex=\"FF8000\"/></node>"
       "<node id=\"d\"><viz:color r=\"300\" g=\"1\" b=\"2\"/></node>"
       "</nodes><edges><edge source=\"a\" target=\"b\"><viz:color r=\"1\" g=\"2\" b=\"3\"/>"
       "<viz:size value=\"3\"/><viz:position x=\"1\" y=\"2\"/></edge></edges></graph></gexf>",
       {dflt, "node a @color=#ff8000:s", "node b @color=#ff8000:s", "node c @color=ff8000:s",
        "node d", "edge a~~b"}, ""},
      {"<gexf><graph><nodes>"
       "<node id=\"a\"><viz:position x=\"1.5\" y=\"abc\"/></node>"
       "<node id=\"b\"><viz:position x=\" 2 \" y=\"3e2\" z=\"9\"/></node>"
       "<node id=\"c\"><viz:position x=\"1\" y=\"1\"/><viz:position x=\"5\"/><viz:size value=\"4.5\"/></node>"
       "</nodes></graph></gexf>",
       {dflt, "node a", "node b @(2,300)", "node c @size=4.5:t @(1,1)"}, ""},
      {"<gexf><graph><attributes class=\"node\"><attribute id=\"0\" title=\"age\" type=\"integer\"/>"
       "</attributes><nodes><node id=\"a\" label=\"A\"><attvalues>"
       "<attvalue for=\"0\" value=\"1\" start=\"2000\"/><attvalue for=\"0\" value=\"2\"/>"
       "<attvalue for=\"@label\" value=\"X\"/><attvalue id=\"1\" value=\"y\"/><attvalue value=\"z\"/>"
       "</attvalues></node></nodes></graph></gexf>",
       {dflt, "attr node 0 age int64", "node a @label=A:s 0=1:t 1=y:t =z:t"}, ""},
      {"<gexf><graph><attributes><attribute id=\"u\" title=\"site\" type=\"anyURI\"/>"
       "<attribute id=\"l\" type=\"listboolean\"/><attribute id=\"d\" type=\"Date\"/>"
       "<attribute id=\"b\" type=\"bool\"/><attribute id=\"i\" type=\"int\"/>"
       "<attribute id=\"f\" type=\"BigDecimal\"/><attribute id=\"x\" type=\"list\"/></attributes>"
       "<attributes class=\"edge\" mode=\"static\"><attribute id=\"w\" title=\"w\" type=\"float\">"
       "<default>1.5</default><options>a|b</options></attribute>"
       "<attribute id=\"e\" type=\"string\"><default/></attribute></attributes></graph></gexf>",
       {dflt, "attr node u site utf8", "attr node l l utf8", "attr node d d utf8",
        "attr node b b -", "attr node i i -", "attr node f f float64", "attr node x x utf8",
        "attr edge w w float64 default=1.5", "attr edge e e utf8"}, ""},
      {"<gexf><graph><nodes><node id=\"1\"><nodes><node id=\"2\"/></nodes></node></nodes></graph></gexf>",
       {dflt}, "unsupported: g.gexf: nested (hierarchical) GEXF nodes are not supported"},
      {"<gexf><graph><edges><edge id=\"\" source=\"a\" target=\"b\" type=\"mutual\" weight=\"2.5\" "
       "label=\"x\" kind=\"friend\"><attvalues><attvalue for=\"@weight\" value=\"9\"/>"
       "<attvalue for=\"k\" value=\"v\"/></attvalues></edge>"
       "<edge id=\"e1\" source=\"a\" target=\"b\" type=\"directed\" label=\"e1\"/>"
       "<edge source=\"a\" target=\"b\" type=\"Directed\"/></edges></graph></gexf>",
       {dflt, "edge a--b @weight=2.5:t @label=x:s @kind=friend:s k=v:t",
        "edge a->b #e1 @label=e1:s", "edge a~~b"}, ""},
      {"<gexf><graph><nodes><node id=\"1\"/></nodes></graph>", {dflt, "node 1"},
       "format error: g.gexf: XML error near byte 50: no element found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Outcome r = run_gexf(c.input);
    // The table lists only what follows the reserved declarations, so they are put in front here.
    std::vector<std::string> want = kDecls;
    want.insert(want.end(), c.calls.begin(), c.calls.end());
    // Calls are compared for failing inputs as well. The truncated last case must still have
    // delivered node 1 before the XML error.
    EXPECT_EQ(r.calls, want);
    EXPECT_EQ(r.error, c.error);
  }
}

// A node of many <attvalue>s keeps the first value of each key, the reserved ones too,
// and the next node starts with none taken.
TEST(Gexf, FirstValueWinsAmongMany) {
  std::string body = "<gexf><graph><nodes><node id=\"a\" label=\"A\"><attvalues>";
  std::string want = "node a @label=A:s";
  for (int i = 0; i < 40; ++i) {
    body += "<attvalue for=\"k" + std::to_string(i) + "\" value=\"" + std::to_string(i) + "\"/>";
    want += " k" + std::to_string(i) + "=" + std::to_string(i) + ":t";
  }
  // k29 and @label already have values in node a, so "late" and "B" must leave no trace. Node b
  // uses k29 again: "x" must be accepted there, which fails if the keys seen in node a are not
  // forgotten, and "y" dropped.
  body += "<attvalue for=\"k29\" value=\"late\"/><attvalue for=\"@label\" value=\"B\"/></attvalues></node>"
          "<node id=\"b\"><attvalues><attvalue for=\"k29\" value=\"x\"/><attvalue for=\"k29\" value=\"y\"/>"
          "</attvalues></node></nodes></graph></gexf>";
  Outcome r = run_gexf(body);
  EXPECT_EQ(r.error, "");
  std::vector<std::string> calls = kDecls;
  calls.push_back("direction undirected GEXF's default edge type, undirected");
  calls.push_back(want);
  calls.push_back("node b k29=x:t");
  EXPECT_EQ(r.calls, calls);
}

TEST(Gexf, DeclaresReservedAttributesEvenWhenTheFileIsMissing) {
  testing::Recorder rec;
  // The reader is called directly here, since run_gexf needs content to read and this path must
  // not exist.
  auto r = xml::read_gexf("/nonexistent/zorva/g.gexf", sources::make_counter(), rec);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), DatasetError::Kind::Io);
  // A sink can rely on the reserved attributes being declared even when the import fails at once.
  EXPECT_EQ(rec.calls, kDecls);
}

// The XML declaration, the namespaces, the schema location and the meta block lead to no calls.
// Only the graph element and what it holds reach the sink.
TEST(Gexf, ReadsAGephiStyleFile) {
  const char* text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<gexf xmlns=\"http://gexf.net/1.3\" version=\"1.3\" "
      "xmlns:viz=\"http://gexf.net/1.3/viz\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xsi:schemaLocation=\"http://gexf.net/1.3 http://gexf.net/1.3/gexf.xsd\">\n"
      "  <meta lastmodifieddate=\"2026-12-16\">\n    <creator>Gephi 0.10.1</creator>\n"
      "    <description></description>\n  </meta>\n"
      "  <graph defaultedgetype=\"directed\" mode=\"static\">\n"
      "    <attributes class=\"node\" mode=\"static\">\n"
      "      <attribute id=\"modularity_class\" title=\"Modularity Class\" type=\"integer\"/>\n"
      "    </attributes>\n"
      "    <nodes>\n"
      "      <node id=\"0\" label=\"Myriel\">\n"
      "        <attvalues>\n          <attvalue for=\"modularity_class\" value=\"1\"/>\n"
      "        </attvalues>\n"
      "        <viz:size value=\"28.685715\"/>\n"
      "        <viz:position x=\"-266.82776\" y=\"299.6904\" z=\"0.0\"/>\n"
      "        <viz:color r=\"235\" g=\"81\" b=\"72\"/>\n"
      "      </node>\n"
      "      <node id=\"1\" label=\"Napoleon\">\n"
      "        <viz:position x=\"-418.08344\" y=\"446.8853\"/>\n"
      "      </node>\n"
      "    </nodes>\n"
      "    <edges>\n"
      "      <edge id=\"0\" source=\"1\" target=\"0\" weight=\"1.0\"/>\n"
      "    </edges>\n"
      "  </graph>\n</gexf>\n";
  Outcome plain = run_gexf(text), gz = run_gexf(text, true);
  std::vector<std::string> want = kDecls;
  // The node line comes when the element ends, so size and colour follow the attribute values in
  // document order. The colour 235, 81, 72 is eb, 51, 48 in hex. The recorder prints positions to
  // six significant digits, hence -266.828 for -266.82776. The edge stays `~~` in a directed graph
  // because it has no type of its own: the default is reported once, by the direction call.
  for (const char* c :
       {"direction directed defaultedgetype=\"directed\"",
        "attr node modularity_class Modularity Class int64",
        "node 0 @label=Myriel:s modularity_class=1:t @size=28.685715:t @color=#eb5148:s "
        "@(-266.828,299.69)",
        "node 1 @label=Napoleon:s @(-418.083,446.885)", "edge 1~~0 #0 @weight=1.0:t"})
    want.push_back(c);
  EXPECT_EQ(plain.error, "");
  EXPECT_EQ(plain.calls, want);
  // Compressed input must give the same calls, not merely a success.
  EXPECT_EQ(gz.calls, want);
}

}  // namespace
}  // namespace zorva::import
