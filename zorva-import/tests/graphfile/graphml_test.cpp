/*
 * Feeds GraphML text to the reader and compares the exact list of calls its sink receives,
 * together with the error text. Most inputs are short strings written to a file named g.graphml; a
 * recorder keeps the calls as lines such as `node 1 k=v:t`. Because calls are delivered while the
 * file is being read, a broken file can yield both calls and an error, and the two are checked
 * separately. Later tests cover refused entity declarations, files in the style of two common
 * tools, a sink that fails midway and the byte counter.
 */
#include <gtest/gtest.h>

#include "graphfile/xml.h"
#include "graphfile_recorder.h"

namespace zorva::import {
namespace {

using testing::Outcome;

// The fixed file name lets the expected errors be spelled out in full, as in `format error:
// g.graphml: ...`.
Outcome run_graphml(std::string_view content, bool gz = false) {
  return testing::read_file(&xml::read_graphml, "g.graphml", content, gz);
}

// An empty `error` means that the read succeeds. `calls` counts in both cases: a failing input
// must still deliver exactly the calls listed.
struct Case {
  const char* input;
  std::vector<std::string> calls;
  const char* error;
};

// Wraps the body in a graphml root.
std::string doc(std::string_view body) {
  return "<?xml version=\"1.0\"?><graphml xmlns=\"http://graphml.graphdrawing.org/xmlns\">" +
         std::string(body) + "</graphml>";
}

// A node is reported at its end tag, once its data is known. That is why `<node id="1"></graph>`
// gives no call at all, while a file cut off after a complete node still gives `node 1`. Byte
// positions count from 0 and point at the start of the offending tag or reference:
// `<graphml><graph>` is 16 bytes and `<node id="1">` is 13, so a wrong end tag right after them is
// reported near byte 29. For a file that ends too early the position is its length, 38 in that
// row.
TEST(GraphMl, CallsAndErrors) {
  // Keys: without `for` a key is declared for nodes and edges alike; without attr.name its ID
  // serves as the name, unless it has a yfiles.type, in which case the key and its data are
  // dropped. Type names ignore case (`Double`), and an unknown type such as `date` is shown as
  // `-`. `<default/>` declares an empty default, whereas `<default></default>` declares none.
  // Edges: `directed` must be exactly `true` or `false`; `False` leaves the edge unmarked, shown
  // as `~~`. An empty edge ID counts as no ID, and an edge without endpoints is still reported.
  const Case cases[] = {
      {"<?xml version=\"1.0\"?>", {}, "format error: g.graphml: no <graphml> element"},
      {"", {}, "format error: g.graphml: no <graphml> element"},
      {"<?xml version=\"1.0\"?><!-- c --><!DOCTYPE graphml><graphml/>", {}, ""},
      {"<GraphML/>", {}, "format error: g.graphml: the root element is not <graphml>"},
      {"<g:graphml xmlns:g=\"urn:x\"><g:graph><g:node id=\"a\"/></g:graph></g:graphml>",
       {"node a"}, ""},
      {"<graphml><key id=\"d0\" for=\"node\" attr.name=\"w\" attr.type=\"Double\"/>"
       "<key id=\"d1\" for=\"edge\" attr.name=\"when\" attr.type=\"date\"/></graphml>",
       {"attr node d0 w float64", "attr edge d1 when -"}, ""},
      {"<graphml><key id=\"g\" for=\"graph\" attr.name=\"title\"/>"
       "<key id=\"y\" for=\"node\" yfiles.type=\"nodegraphics\"/>"
       "<key id=\"n\" for=\"node\"/><key id=\"b\" attr.name=\"flag\" attr.type=\"boolean\"/>"
       "<graph><node id=\"1\"><data key=\"g\">t</data><data key=\"y\"><x/></data>"
       "<data key=\"n\">v</data></node></graph></graphml>",
       {"attr node n n -", "attr node b flag bool", "attr edge b flag bool", "node 1 n=v:t"}, ""},
      {"<graphml><key id=\"c\" for=\"node\" attr.name=\"colour\" attr.type=\"string\">"
       "<default>red</default></key><key id=\"e\" for=\"edge\" attr.name=\"z\"><default/></key>"
       "<key id=\"f\" for=\"edge\" attr.name=\"q\"><default></default></key></graphml>",
       {"attr node c colour utf8 default=red", "attr edge e z - default=", "attr edge f q -"}, ""},
      {"<graphml><graph><node id=\"1\"><data key=\"k\"> 5 </data>"
       "<data key=\"s\">a&amp;b<![CDATA[<x>]]>&#65;&#x42;<!-- gone -->c</data>"
       "<data key=\"k\">6</data><data key=\"e\"/></node></graph></graphml>",
       {"node 1 k= 5 :t s=a&b<x>ABc:t k=6:t e=:t"}, ""},
      {"<graphml><data key=\"k\">x</data><graph><data key=\"k\">x</data>"
       "<node id=\"1\"><port name=\"p\"><data key=\"k\">x</data></port>"
       "<data key=\"k\">in<b>bold</b>side</data></node></graph></graphml>",
       {"node 1 k=inside:t"}, ""},
      {"<graphml><graph><edge source=\"a\" target=\"b\" directed=\"false\" id=\"\"/>"
       "<edge source=\"a\" target=\"b\" directed=\"False\" id=\"e2\"/>"
       "<edge source=\"a\" target=\"b\" directed=\"true\"></edge><edge/></graph></graphml>",
       {"edge a--b", "edge a~~b #e2", "edge a->b", "edge ~~"}, ""},
      {"<graphml><graph><node id=\"1\"><node id=\"2\"/></node></graph></graphml>", {},
       "format error: g.graphml: a <node> inside another node or edge"},
      {"<graphml><graph><edge source=\"1\" target=\"2\"><edge/></edge></graph></graphml>", {},
       "format error: g.graphml: a <edge> inside another node or edge"},
      {"<graphml><graph><node id=\"1\"><graph/></node></graph></graphml>", {},
       "unsupported: g.graphml: nested graphs inside a node are not supported"},
      {"<graphml><graph><hyperedge/></graph></graphml>", {},
       "unsupported: g.graphml: GraphML hyperedges are not supported"},
      {"<graphml><graph edgedefault=\"undirected\"><node id=\"1\"/></graph>"
       "<graph edgedefault=\"directed\"><node id=\"2\"/></graph></graphml>",
       {"direction undirected edgedefault=\"undirected\"", "node 1",
        "note the file holds several <graph> elements; they are read as one graph", "node 2"}, ""},
      {"<graphml><graph edgedefault=\"directed\"/><graph/><graph/></graphml>",
       {"direction directed edgedefault=\"directed\"",
        "note the file holds several <graph> elements; they are read as one graph",
        "note the file holds several <graph> elements; they are read as one graph"}, ""},
      {"<graphml><graph edgedefault=\"Directed\"/></graphml>", {}, ""},
      {"<graphml><graph><node id=\"1\"></graph></graphml>", {},
       "format error: g.graphml: XML error near byte 29: mismatched tag"},
      {"<graphml><graph><node id=\"1\" id=\"2\"/></graph></graphml>", {},
       "format error: g.graphml: XML error near byte 16: duplicate attribute"},
      {"<graphml><graph><node id=\"1\"/></graph>", {"node 1"},
       "format error: g.graphml: XML error near byte 38: no element found"},
      {"<graphml><graph><node id=\"\xFF\"/></graph></graphml>", {},
       "format error: g.graphml: XML error near byte 16: not well-formed (invalid token)"},
      {"<graphml><graph><node id=\"1\"><data key=\"k\">&#0;</data></node></graph></graphml>", {},
       "format error: g.graphml: XML error near byte 43: reference to invalid character number"},
      {"<graphml><graph><node id=\"a&lt;&#x4E2D;\"/></graph></graphml>", {"node a<\u4E2D"}, ""},
      // References to entities that no one declared stay as the file wrote them.
      {"<graphml><graph><node id=\"1\"><data key=\"s\">a&amp;b<![CDATA[<x>&cd;]]>&foo;"
       "<!-- &c; --></data></node><node id=\"&bar;&#33;\" x='&q;'/></graph></graphml>",
       {"node 1 s=a&b<x>&cd;&foo;:t", "node &bar;!"}, ""},
      {"<graphml><graph><node id=\"1\">&foo;<bad></node></graph></graphml>", {},
       "format error: g.graphml: XML error near byte 39: mismatched tag"},
      {"<graphml><graph><node id=\"a&b\"/></graph></graphml>", {},
       "format error: g.graphml: XML error near byte 16: not well-formed (invalid token)"},
  };
  // Further rules in the rows: data counts only directly inside a node or edge, so data of the
  // graph or of a port is ignored, and text in child elements is left out (`in<b>bold</b>side`
  // gives `inside`). Spaces are kept, comments vanish and CDATA is taken literally. Only the first
  // graph may state the direction; each later one adds a note instead. Prefixes are ignored, so
  // `g:node` is a node.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Outcome r = run_graphml(c.input);
    EXPECT_EQ(r.calls, c.calls);
    EXPECT_EQ(r.error, c.error);
  }
}

// Past a handful of attributes the repeat check of a tag hashes their names: a repeat is
// found wherever it stands, and the next tag starts with a fresh set.
TEST(GraphMl, RepeatedAttributeAmongMany) {
  std::string many;
  // Gives forty distinct names, a0 to a39, well past the handful that is checked without hashing.
  for (int i = 0; i < 40; ++i) many += " a" + std::to_string(i) + "=\"v\"";
  // The tag is left open on purpose, so that each tail can either close it or add one more
  // attribute first.
  const std::string head = "<graphml><graph><node id=\"1\"" + many;
  struct Repeat {
    std::string tail;
    std::vector<std::string> calls;
    const char* error;
  };
  // The first row reuses a1 in a second tag, which is legal because names need to be unique only
  // within one tag. The next two repeat a late name and the very first one. In the last row the
  // position shows which tag is at fault: 28 bytes up to `id="1"`, then 10 attributes of 7 bytes
  // and 30 of 8, then `/>`, which makes 340, the start of the second node.
  const Repeat cases[] = {
      {"/><node id=\"2\" a1=\"v\"/></graph></graphml>", {"node 1", "node 2"}, ""},
      {" a29=\"w\"/></graph></graphml>", {}, "format error: g.graphml: XML error near byte 16: duplicate attribute"},
      {" id=\"2\"/></graph></graphml>", {}, "format error: g.graphml: XML error near byte 16: duplicate attribute"},
      {"/><node id=\"2\" b=\"1\" b=\"2\"/></graph></graphml>", {"node 1"},
       "format error: g.graphml: XML error near byte 340: duplicate attribute"},
  };
  for (const Repeat& c : cases) {
    SCOPED_TRACE(c.tail);
    Outcome r = run_graphml(head + c.tail);
    EXPECT_EQ(r.calls, c.calls);
    EXPECT_EQ(r.error, c.error);
  }
}

TEST(GraphMl, KeyDeclaredBeforeDefaultEndsWithPendingKeyReplaced) {
  // A key start tag replaces an earlier pending key; the declaration happens at its end.
  Outcome r = run_graphml(doc("<key id=\"a\" for=\"node\" attr.name=\"x\">"
                              "<desc>about x</desc><default>1</default></key>"));
  // The text of `<desc>` must not leak into the default, which is `1` alone.
  EXPECT_EQ(r.calls, (std::vector<std::string>{"attr node a x - default=1"}));
}

TEST(GraphMl, RefusesEntityDeclarations) {
  // The classic billion-laughs document: refused at the first declaration, never expanded.
  std::string lol =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE graphml [\n <!ENTITY lol \"lol\">\n";
  // Each level refers ten times to the one below, so expanding lol9 would yield 10^9 copies of
  // `lol`. Level 1 refers to the unnumbered `lol`, hence the special case for i == 1.
  for (int i = 1; i <= 9; ++i) {
    lol += " <!ENTITY lol" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) lol += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
    lol += "\">\n";
  }
  lol += "]>\n<graphml><graph><node id=\"&lol9;\"/></graph></graphml>";
  Outcome r = run_graphml(lol);
  EXPECT_EQ(r.calls, std::vector<std::string>{});
  // Searching backwards from position 0 makes this a test of the prefix only; the exact byte is
  // left open.
  EXPECT_EQ(r.error.rfind("format error: g.graphml: XML error near byte ", 0), 0u) << r.error;
  EXPECT_NE(r.error.find("entity declarations are not allowed"), std::string::npos) << r.error;

  // An external entity is refused at its declaration in the same way, before the node that uses
  // it.
  Outcome ext = run_graphml(
      "<?xml version=\"1.0\"?><!DOCTYPE graphml [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
      "<graphml><graph><node id=\"&x;\"/></graph></graphml>");
  EXPECT_EQ(ext.calls, std::vector<std::string>{});
  EXPECT_NE(ext.error.find("entity declarations are not allowed"), std::string::npos) << ext.error;

  // A DOCTYPE that merely names an external DTD declares no entity itself, so the document is read
  // normally. Hosts under `.invalid` can't resolve, so the read must succeed without that DTD.
  Outcome pe = run_graphml(
      "<?xml version=\"1.0\"?><!DOCTYPE graphml SYSTEM \"http://example.invalid/x.dtd\">"
      "<graphml><graph><node id=\"1\"/></graph></graphml>");
  EXPECT_EQ(pe.error, "");
  EXPECT_EQ(pe.calls, std::vector<std::string>{"node 1"});
}

// Keys are reported in file order, d2 first, not sorted. Node b has no data for d1, and the
// missing value is simply absent from its call rather than shown as empty. The indentation between
// elements leaves no trace.
TEST(GraphMl, ReadsANetworkxStyleFile) {
  const char* text =
      "<?xml version='1.0' encoding='utf-8'?>\n"
      "<graphml xmlns=\"http://graphml.graphdrawing.org/xmlns\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xsi:schemaLocation=\"http://graphml.graphdrawing.org/xmlns "
      "http://graphml.graphdrawing.org/xmlns/1.0/graphml.xsd\">\n"
      "  <key id=\"d2\" for=\"edge\" attr.name=\"weight\" attr.type=\"double\" />\n"
      "  <key id=\"d1\" for=\"node\" attr.name=\"age\" attr.type=\"long\" />\n"
      "  <key id=\"d0\" for=\"node\" attr.name=\"name\" attr.type=\"string\" />\n"
      "  <graph edgedefault=\"undirected\">\n"
      "    <node id=\"a\">\n      <data key=\"d0\">Alice</data>\n      <data key=\"d1\">31</data>\n"
      "    </node>\n"
      "    <node id=\"b\">\n      <data key=\"d0\">Bob</data>\n    </node>\n"
      "    <edge source=\"a\" target=\"b\" id=\"0\">\n      <data key=\"d2\">1.5</data>\n"
      "    </edge>\n  </graph>\n</graphml>\n";
  Outcome plain = run_graphml(text), gz = run_graphml(text, true);
  std::vector<std::string> want = {"attr edge d2 weight float64",
                                   "attr node d1 age int64",
                                   "attr node d0 name utf8",
                                   "direction undirected edgedefault=\"undirected\"",
                                   "node a d0=Alice:t d1=31:t",
                                   "node b d0=Bob:t",
                                   "edge a~~b #0 d2=1.5:t"};
  EXPECT_EQ(plain.error, "");
  EXPECT_EQ(plain.calls, want);
  // Compression must not change what the sink sees.
  EXPECT_EQ(gz.calls, want);
}

TEST(GraphMl, ReadsAYedStyleFile) {
  // yEd writes graphics keys without attr.name; their data is dropped.
  const char* text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
      "<graphml xmlns=\"http://graphml.graphdrawing.org/xmlns\" "
      "xmlns:y=\"http://www.yworks.com/xml/graphml\">\n"
      "  <key for=\"node\" id=\"d6\" yfiles.type=\"nodegraphics\"/>\n"
      "  <key attr.name=\"description\" attr.type=\"string\" for=\"node\" id=\"d5\"/>\n"
      "  <graph edgedefault=\"directed\" id=\"G\">\n"
      "    <node id=\"n0\">\n      <data key=\"d5\"/>\n      <data key=\"d6\">\n"
      "        <y:ShapeNode><y:Geometry height=\"30.0\" width=\"30.0\" x=\"1\" y=\"2\"/>"
      "<y:NodeLabel>A</y:NodeLabel></y:ShapeNode>\n      </data>\n    </node>\n"
      "  </graph>\n</graphml>\n";
  Outcome r = run_graphml(text);
  EXPECT_EQ(r.error, "");
  // d5 is present but empty, so it arrives as an empty text. The label `A` sits inside the data of
  // d6 and disappears with it.
  EXPECT_EQ(r.calls, (std::vector<std::string>{"attr node d5 description utf8",
                                               "direction directed edgedefault=\"directed\"",
                                               "node n0 d5=:t"}));
}

TEST(GraphMl, SinkErrorStopsReading) {
  testing::TempDir dir;
  auto p = dir.write("g.graphml", doc("<graph><node id=\"1\"/><node id=\"2\"></node><node id=\"3\"/></graph>"));
  testing::Recorder rec;
  // The recorder notes the call before failing, so node 2 is still in the list below and node 3
  // must not be.
  rec.fail_at_node = 2;
  auto r = xml::read_graphml(p, sources::make_counter(), rec);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), DatasetError::Kind::Cancelled);
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"node 1", "node 2"}));
}

TEST(GraphMl, SinkErrorWinsOverLaterFaults) {
  // The sink fails far into a large file whose end is broken: its error is the result,
  // nothing after the failing node reaches the sink, and the broken end is never news.
  std::string body = "<graph>";
  // This gives over 2 MB of text, so that much of the file is still ahead when the sink fails.
  for (int i = 1; i <= 50000; ++i) body += "<node id=\"" + std::to_string(i) + "\"><data key=\"k\">v</data></node>";
  // `</wrong>` stands where `</graphml>` is due, which makes the file malformed only at its very
  // end.
  body += "</graph></wrong>";
  testing::TempDir dir;
  auto p = dir.write("g.graphml", "<graphml>" + body);
  for (std::uint64_t at : {1u, 4096u, 4097u, 30000u}) {
    SCOPED_TRACE(at);
    testing::Recorder rec;
    rec.fail_at_node = at;
    auto r = xml::read_graphml(p, sources::make_counter(), rec);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), DatasetError::Kind::Cancelled);
    // Must stop the test on a mismatch, because an empty list would make back() below undefined.
    ASSERT_EQ(rec.calls.size(), at);
    EXPECT_EQ(rec.calls.back(), "node " + std::to_string(at) + " k=v:t");
  }
  // The control run: with a willing sink all 50000 nodes arrive and only then does the broken end
  // show up. The graph states no direction, so the number of calls equals the number of nodes.
  testing::Recorder all;
  auto r = xml::read_graphml(p, sources::make_counter(), all);
  ASSERT_FALSE(r);
  EXPECT_EQ(all.calls.size(), 50000u);
  EXPECT_NE(r.error().message().find(": mismatched tag"), std::string::npos) << r.error().message();
}

TEST(GraphMl, CountsBytes) {
  testing::TempDir dir;
  std::string text = doc("<graph><node id=\"1\"/></graph>");
  auto p = dir.write("g.graphml", text);
  testing::Recorder rec;
  auto counter = sources::make_counter();
  ASSERT_TRUE(xml::read_graphml(p, counter, rec));
  // Equality means the reader went through to the last byte and counted nothing twice.
  EXPECT_EQ(counter->load(), text.size());
}

}  // namespace
}  // namespace zorva::import
