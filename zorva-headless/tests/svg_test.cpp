// The SVG document model's serialisation, the SVG legend, and SVG renders of small bundles
// (golden files compared byte for byte).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "headless_fixture.h"
#include "zorva/headless/svg_render.h"

namespace zorva::headless {
namespace {

using namespace testing;

// The expected text pins the layout as well as the order: attributes come out sorted by name
// whatever order set() was called in, an element without content closes itself, child elements
// stand on lines of their own, and an element holding text stays on one line, so no line feed
// slips into the text.
TEST(SvgSerialize, AttributesSortedEscapedAndLinesByTheRules) {
  svg::Element root("svg");
  root.set("xmlns", "x").set("width", "2").set("height", "1").set("viewBox", "0 0 2 1");
  // The fill value holds the five characters XML reserves. They are escaped in attributes and, as
  // the text element below shows, in text too, quotes included.
  root.add(svg::Element("rect").set("width", "100%").set("fill", "a&b<c>\"d'e").set("height", "100%"));
  root.add(svg::Element("defs"));
  root.add(svg::Element("radialGradient")
               .set("id", "g1")
               .add(svg::Element("stop").set("stop-opacity", "0.9").set("offset", "0%"))
               .add(svg::Element("stop").set("offset", "100%")));
  svg::Element text("text");
  text.set("y", "1").set("x", "2").set("y", "3");  // a second set replaces
  text.add_text("a & <b> \"q\" 'a'");
  root.add(std::move(text));
  EXPECT_EQ(svg::serialize(root),
            "<svg height=\"1\" viewBox=\"0 0 2 1\" width=\"2\" xmlns=\"x\">\n"
            "<rect fill=\"a&amp;b&lt;c&gt;&quot;d&apos;e\" height=\"100%\" width=\"100%\"/>\n"
            "<defs/>\n"
            "<radialGradient id=\"g1\">\n"
            "<stop offset=\"0%\" stop-opacity=\"0.9\"/>\n"
            "<stop offset=\"100%\"/>\n"
            "</radialGradient>\n"
            "<text x=\"2\" y=\"3\">a &amp; &lt;b&gt; &quot;q&quot; &apos;a&apos;</text>\n"
            "</svg>");
}

// Readers turn a bare tab or line feed in an attribute into a space: they go as references.
TEST(SvgSerialize, AttributeWhitespaceKept) {
  svg::Element title("title");
  // A carriage return is at risk as well: an XML reader normalises a raw one to a line feed while
  // reading the document.
  title.set("data-label", "a\tb\nc\r");
  EXPECT_EQ(svg::serialize(title), "<title data-label=\"a&#9;b&#10;c&#13;\"/>");
}

// Numbers are written with two decimals even when they are whole, so 16 keeps its zeros. Golden
// files are compared byte for byte, so a different rounding or a trimmed zero would change them.
TEST(SvgSerialize, NumberTexts) {
  EXPECT_EQ(svg::num(812.346f), "812.35");
  EXPECT_EQ(svg::num(812.345f), "812.34");  // the float lies below the tie
  EXPECT_EQ(svg::num(16.0f), "16.00");
  EXPECT_EQ(svg::num(0.25f), "0.25");
  EXPECT_EQ(svg::num(-1.5f), "-1.50");
}

// Writes the rows into an empty root and serialises it, so the result holds nothing but the
// legend's own elements and can be compared whole.
std::string legend_text(const std::vector<legend::LegendRow>& rows, bool light) {
  return svg::serialize(legend::write_svg_legend(svg::Element("svg"), rows, light));
}

TEST(SvgLegend, PanelTextAndColors) {
  // Without rows not even the panel is drawn: the root comes back empty and closes itself.
  EXPECT_EQ(legend_text({}, false), "<svg/>");
  // The title starts at x 28.80, which is 12 inside the panel's left edge at 16.80; the width of
  // 324 is 300 of content plus 12 on both sides.
  EXPECT_EQ(legend_text({legend::Title{"Kinds"}}, false),
            "<svg>\n"
            "<rect fill=\"#0f1217\" fill-opacity=\"0.78\" height=\"37.50\" width=\"324.00\" x=\"16.80\" y=\"16.80\"/>\n"
            "<text fill=\"#ebebed\" font-family=\"Geist, Helvetica, Arial, sans-serif\" font-size=\"15.00\" "
            "x=\"28.80\" y=\"38.16\">Kinds</text>\n"
            "</svg>");
  const std::string light = legend_text({legend::Title{"t"}, legend::Swatch{"a  1", {1, 0, 0, 0.5f}}, legend::Note{"n"}}, true);
  EXPECT_NE(light.find("fill=\"#ffffff\" fill-opacity=\"0.82\" height=\"73.50\""), std::string::npos) << light;
  EXPECT_NE(light.find("<text fill=\"#1a1a1f\""), std::string::npos);
  // The swatch's alpha of 0.5 leaves no trace. Attributes are sorted, so a fill-opacity would
  // stand between fill and r, and this needle would no longer match.
  EXPECT_NE(light.find("<circle cx=\"33.80\" cy=\"54.36\" fill=\"#ff0000\" r=\"5.00\"/>"), std::string::npos) << light;
  EXPECT_NE(light.find("fill=\"#5c5c66\" font-family=\"Geist, Helvetica, Arial, sans-serif\" font-size=\"11.00\" "
                       "x=\"28.80\" y=\"76.86\">n</text>"),
            std::string::npos)
      << light;
}

TEST(SvgLegend, RampSamplesNineStops) {
  std::vector<legend::Rgba> stops;
  // The red channel equals the stop's index, so the colour written for a sample tells which of the
  // 256 stops was picked.
  for (int i = 0; i < 256; ++i) stops.push_back({static_cast<float>(i) / 255.0f, 0, 0, 1});
  const std::string text = legend_text({legend::Ramp{stops, "0", "1  (linear)"}}, false);
  // Sample j takes stop j * 255 / 8 rounded down: j = 1 gives 31.875, so stop 31 and #1f0000; j =
  // 4 gives 127.5, so stop 127 and #7f0000. The last sample lands exactly on stop 255.
  const char* expected[] = {"#000000", "#1f0000", "#3f0000", "#5f0000", "#7f0000",
                            "#9f0000", "#bf0000", "#df0000", "#ff0000"};
  // Offsets are whole percentages, also rounded down: j * 100 / 8 is 12.5 for j = 1 and is written
  // as 12%.
  const char* offsets[] = {"0%", "12%", "25%", "37%", "50%", "62%", "75%", "87%", "100%"};
  for (int j = 0; j < 9; ++j)
    EXPECT_NE(text.find(std::string("<stop offset=\"") + offsets[j] + "\" stop-color=\"" + expected[j] + "\"/>"),
              std::string::npos)
        << j << "\n"
        << text;
  EXPECT_NE(text.find("<rect fill=\"url(#legend-ramp)\" height=\"10.80\" width=\"300.00\" x=\"28.80\" y=\"29.70\"/>"),
            std::string::npos);
  // The right-hand label ends where the bar ends, 28.80 + 300 = 328.80, and keeps its two spaces
  // in a row.
  EXPECT_NE(text.find("text-anchor=\"end\" x=\"328.80\" y=\"56.70\">1  (linear)</text>"), std::string::npos) << text;

  // With a single stop every sample index comes to 0, so the gradient still has its nine stops,
  // all of one colour. The count below would expose a reader running past the end or a shortened
  // gradient.
  const std::string one = legend_text({legend::Ramp{{{0, 0, 1, 1}}, "a", "b"}}, false);
  std::size_t blue = 0;
  for (std::size_t at = one.find("#0000ff"); at != std::string::npos; at = one.find("#0000ff", at + 1)) ++blue;
  EXPECT_EQ(blue, 9u);
  // Without stops: the labels, no gradient and no bar.
  const std::string none = legend_text({legend::Ramp{{}, "a", "b"}}, false);
  EXPECT_EQ(none.find("linearGradient"), std::string::npos);
  EXPECT_NE(none.find(">a</text>"), std::string::npos);
}

class SvgRender : public ShowcaseSuite<> {};

// With zoom 10 on a 400 by 300 picture, a node one unit right of and one above the centre lands at
// 200 + 10 = 210 and 150 - 10 = 140. World y grows upwards and SVG y downwards, hence the minus.
TEST_F(SvgRender, CameraCentreMapsToTheMiddleAndYPointsDown) {
  PreparedRender p = prepare("look 1.5 -2 1");
  p.zoom = 10.0;
  p.center = {1.5, -2.0};
  p.packet.node_ids = {0};
  // The positions are copied before one is changed, since the prepared render reaches them through
  // a shared pointer. The spatial index is then rebuilt from the copy, so the index and the
  // positions it holds agree.
  auto pos = std::make_shared<std::vector<geometry::Position>>(*p.spatial->positions);
  (*pos)[0] = {2.5f, -1.0f};  // one unit right of and above the centre
  auto index = std::make_shared<render::scene::SceneIndex>(render::scene::build_spatial_index(1, p.dataset, pos));
  p.spatial = index;
  const std::string text = svg::serialize(svg_document(p, 400, 300, {0, 0, 0}, false));
  EXPECT_NE(text.find("<circle cx=\"210.00\" cy=\"140.00\""), std::string::npos) << text;
}

// Edges, nodes and group cells are handed over out of order, so the document's order has to come
// from the writer's own sorting. The legend is switched off to keep its shapes out of the counts
// and searches.
TEST_F(SvgRender, ItemsInFixedOrderWithSharedGradients) {
  PreparedRender p = prepare("");
  p.packet.edges = {7, 3, 5};
  p.packet.node_ids = {9, 2};
  using render::scene::AggIn;
  using render::scene::GroupIn;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Colours are packed with red in the lowest byte: 0xff0000ff is written as #ff0000 and
  // 0xffff0000 as #0000ff. The three aggregated edges therefore have distinct strokes by which
  // their places can be found. NaN compares false with everything, so a plain less-than on x0
  // would give no valid sort order.
  p.packet.aggs = {AggIn{nan, 0, 1, 1, 1000000.0f, 0xff0000ffu, 0}, AggIn{2, 0, 1, 1, 0.0f, 0xff00ff00u, 0},
                   AggIn{1, 5, 1, 1, 1.0f, 0xffff0000u, 0}};
  // The first and third groups share a colour and so must share a gradient. Its ID is the packed
  // value in hex, gff563412, while its stops are written in red, green, blue order as #123456.
  p.packet.groups = {GroupIn{0, 0, 1, 3, 0xff563412u}, GroupIn{1, 1, 1, 3, 0xff000001u}, GroupIn{2, 2, 1, 3, 0xff563412u}};
  p.packet.group_cells = {5, 2, 9};
  const std::string text = svg::serialize(svg_document(p, 400, 300, {0, 0, 0}, false));
  auto at = [&](const std::string& needle) { return text.find(needle); };
  // Gradients by slot order, one per colour.
  EXPECT_LT(at("id=\"gff000001\""), at("id=\"gff563412\""));
  // The needle includes id=, which the circles' url(#...) references lack, so a second hit would
  // mean a second definition of the gradient.
  EXPECT_EQ(text.find("id=\"gff563412\"", at("id=\"gff563412\"") + 1), std::string::npos);
  EXPECT_NE(at("<stop offset=\"0%\" stop-color=\"#123456\" stop-opacity=\"0.9\"/>"), std::string::npos);
  EXPECT_NE(at("<stop offset=\"100%\" stop-color=\"#123456\" stop-opacity=\"0\"/>"), std::string::npos);
  // Aggregated edges by (x0, y0, ...), NaN last; widths and opacities by weight.
  const auto a_low = at("stroke=\"#0000ff\""), a_mid = at("stroke=\"#00ff00\""), a_nan = at("stroke=\"#ff0000\"");
  EXPECT_LT(a_low, a_mid);
  EXPECT_LT(a_mid, a_nan);
  // Weight 1000000 gives opacity 0.90 and width 4.00, weight 0 gives 0.25 and 1.00.
  EXPECT_NE(at("stroke=\"#ff0000\" stroke-opacity=\"0.90\" stroke-width=\"4.00\""), std::string::npos) << text;
  EXPECT_NE(at("stroke=\"#00ff00\" stroke-opacity=\"0.25\" stroke-width=\"1.00\""), std::string::npos) << text;
  // Group circles reference their colour's gradient; node circles and edges ascending.
  EXPECT_NE(at("fill=\"url(#gff563412)\""), std::string::npos);
  std::size_t lines = 0;
  for (std::size_t i = at("<line"); i != std::string::npos; i = text.find("<line", i + 1)) ++lines;
  // Plain and aggregated edges are both drawn as line elements: 3 + 3 = 6. The caption counts the
  // two kinds apart, as edges and connections.
  EXPECT_EQ(lines, 6u);
  EXPECT_NE(at("2 nodes, 3 groups, 3 edges, 3 connections"), std::string::npos);
}

TEST_F(SvgRender, NodeSizesAndEdgeOpacityBounds) {
  PreparedRender p = prepare("size analysis:pagerank\nsize-range 3 18\nedge-alpha 0");
  p.packet.node_ids = {0, 23};
  p.packet.edges = {0};
  const std::string text = svg::serialize(svg_document(p, 400, 300, {0, 0, 0}, false));
  EXPECT_NE(text.find("r=\"1.50\""), std::string::npos) << text;  // smallest value: min_px / 2
  EXPECT_NE(text.find("r=\"9.00\""), std::string::npos) << text;  // largest: max_px / 2
  EXPECT_NE(text.find("stroke-opacity=\"0.02\""), std::string::npos);
  // The style is changed on the prepared render itself; svg_document reads it again on the next
  // call, so nothing has to be prepared anew.
  p.view.style.edge_alpha = 2.0f;
  EXPECT_NE(svg::serialize(svg_document(p, 400, 300, {0, 0, 0}, false)).find("stroke-opacity=\"1.00\""),
            std::string::npos);
}

TEST_F(SvgRender, EmptyPacketKeepsFrameLegendAndCaption) {
  PreparedRender p = prepare("", true);
  p.packet = {};
  const std::string text = svg::serialize(svg_document(p, 400, 300, {1, 1, 1}, true));
  EXPECT_NE(text.find("<defs/>"), std::string::npos);
  EXPECT_NE(text.find("fill=\"#ffffff\" fill-opacity=\"0.82\""), std::string::npos);
  // The needle runs on to the closing tag, which makes the caption the last element and so puts it
  // on top of everything else. Its baseline at 288 lies 12 above the bottom edge of 300.
  EXPECT_NE(text.find("<text fill=\"#5c5c66\" font-family=\"Geist, Helvetica, Arial, sans-serif\" font-size=\"10\" "
                      "x=\"16.00\" y=\"288.00\">test \u00b7 0 nodes, 0 groups, 0 edges, 0 connections</text>\n</svg>"),
            std::string::npos)
      << text;
  // In this empty document the legend panel is the sole source of fill-opacity, so its absence
  // shows that no legend was written.
  EXPECT_EQ(svg::serialize(svg_document(p, 400, 300, {0, 0, 0}, false)).find("fill-opacity"), std::string::npos);
}

TEST_F(SvgRender, CaptionEscapesTheDatasetName) {
  PreparedRender p = prepare("");
  // The render holds its dataset as const, so the bundle is opened a second time and the name
  // changed on that copy, in memory, before it takes the place of the shared one.
  auto ds = store::dataset::open(show_->bundle);
  ASSERT_TRUE(ds);
  ds->manifest.name = "R&D <lab>";
  p.dataset = std::make_shared<const store::dataset::Dataset>(std::move(*ds));
  const std::string text = svg::serialize(svg_document(p, 400, 300, {0, 0, 0}, false));
  EXPECT_NE(text.find(">R&amp;D &lt;lab&gt; \u00b7 24 nodes"), std::string::npos) << text;
}

TEST_F(SvgRender, WritesThroughATemporaryAndReportsTheSystemsMessage) {
  TempDir tmp;
  PreparedRender p = prepare("");
  const fs::path out = tmp / "view.svg";
  write_file(out, "old");
  ASSERT_TRUE(render_svg(p, 400, 300, out, {0, 0, 0}, true));
  EXPECT_EQ(read_text(out).substr(0, 4), "<svg");
  // One entry in the folder means that the new file took the old one's place and that no temporary
  // was left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
  auto bad = render_svg(p, 400, 300, tmp / "no" / "such" / "view.svg", {0, 0, 0}, true);
  ASSERT_FALSE(bad);
  // Two folders of the path are missing, and the message names the outermost one, the first that
  // has to be created.
  EXPECT_EQ(bad.error().context(),
            (tmp / "no" / "such" / "view.svg").string() + " (the folder " + (tmp / "no").string() + " does not exist)");
  EXPECT_EQ(std::get<IoError>(bad.error().wrapped()).text(), "No such file or directory");
}

// The same undirected graph written three ways (ends swapped, rows shuffled, nodes numbered as
// the rows first name them) draws one document: each edge runs from its end of the smaller
// ID in the mean of its two ends' colours, and lines and circles stand in their nodes' ID
// order. A directed graph's edges keep their source's colour, so its reversed twin differs.
TEST(SvgTwins, AnUndirectedGraphDrawsTheSameWhicheverWayItsFileWroteIt) {
  TempDir tmp;
  TestGraph g;
  g.n = 6;
  // The edge 3–4 appears twice, so parallel edges have to come out alike in all twins too. The
  // edge 2–3 is the one that joins two kinds of different colour and shows the mixing.
  g.edges = {{0, 1}, {1, 2}, {2, 0}, {2, 3}, {3, 4}, {4, 5}, {3, 4}};
  g.text_ids = {"ann", "bo", "cy", "di", "ed", "flo"};
  auto texts = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"x", "y", "z"});
  std::vector<store::props::PropValue> kinds;
  for (const int k : {0, 0, 0, 1, 1, 2}) kinds.push_back(store::props::PropValue::str((*texts)[k]));
  g.node_props.push_back(prop("kind", Kind::Categorical, kinds, texts));
  // Node "cy" sits under "ann" so that which circle comes last shows.
  const std::vector<geometry::Position> at{{0, 0}, {2, 1}, {0.2f, 0.1f}, {4, 0}, {5, 2}, {7, 1}};
  std::string bridge;  // the stroke of the edge cy–di, between the colours of x and y
  // Builds a twin's bundle, renders it and returns the document's text, or an empty string on
  // failure. It reports with EXPECT because ASSERT returns without a value and cannot be used in a
  // function that returns one.
  const auto document = [&](const std::string& name, const testkit::Twin& twin) {
    const fs::path bundle = tmp / (name + ".zorva");
    const auto ds = testkit::build_graph(bundle, twin.graph);
    EXPECT_TRUE(ds);
    if (!ds) return std::string();
    // A twin may number its nodes differently, so the positions are moved to its numbering; a
    // given ID then stands at the same place in all twins.
    save_layout(*ds, twin.moved(at));
    auto v = open_default_view(bundle);
    EXPECT_TRUE(v) << v.error().text();
    auto p = render_view(bundle, *v, "color kind\nnode-px 12", 300, 200, RenderBudgets{}, false);
    EXPECT_TRUE(p) << p.error().text();
    if (!p) return std::string();
    const auto x = render::scene::node_color(p->scene, twin.index_of[2]), y = render::scene::node_color(p->scene, twin.index_of[3]);
    bridge = render::style::color_hex(render::style::Rgb{(x[0] + y[0]) * 0.5f, (x[1] + y[1]) * 0.5f, (x[2] + y[2]) * 0.5f});
    return svg::serialize(svg_document(*p, 300, 200, {0, 0, 0}, true));
  };
  using testkit::Ends;
  for (const bool directed : {false, true}) {
    SCOPED_TRACE(directed ? "directed" : "undirected");
    g.directed = directed;
    // Both passes use the same temporary folder; the prefix keeps their bundles apart.
    const std::string d = directed ? "d" : "u";
    const std::string written = document(d + "written", testkit::rewritten(g, {}));
    const std::string swapped = document(d + "swapped", testkit::rewritten(g, {Ends::Swapped, false, true}));
    const std::string shuffled = document(d + "shuffled", testkit::rewritten(g, {Ends::HalfSwapped, true, true}));
    // Failed builds give empty strings, which would compare equal below. Asking for a line in the
    // first document rules that out.
    ASSERT_NE(written.find("<line"), std::string::npos) << written;
    if (directed) {
      EXPECT_NE(swapped, written);
      continue;
    }
    EXPECT_EQ(swapped, written);
    EXPECT_EQ(shuffled, written);
    // By now bridge holds the colour computed from the shuffled twin, yet it is looked for in the
    // document as first written, so node colours must agree across numberings too.
    EXPECT_NE(written.find("<line stroke=\"" + bridge + "\""), std::string::npos) << bridge << "\n" << written;
  }
}

// Golden documents of the showcase bundle; a change to any rule shows as a diff of the file.
TEST_F(SvgRender, GoldenDocuments) {
  struct Case {
    const char* name;
    const char* script;
    bool light;
    bool legend;
  };
  const Case cases[] = {
      {"partition_dark", "", false, true},
      {"partition_light", "", true, true},
      {"categorical_no_legend", "color kind", false, false},
      {"continuous_light", "color analysis:pagerank\nsize score", true, true},
      {"classes_dark", "color score\nclasses quantile 4", false, true},
      {"filtered_marked", "filter score >= 2\nmark-nodes hubs n8 n16\nmark hubs color=#ff3b30 size=2\ndim-unmarked 0.5",
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Background bg = c.light ? Background{1, 1, 1} : Background{0, 0, 0};
    // The size given here has to match the one given to svg_document: the camera is fitted for the
    // first and the coordinates are laid out for the second.
    PreparedRender p = prepare(c.script, c.light, 480, 360);
    expect_golden(std::string("golden/svg/") + c.name + ".svg",
                  svg::serialize(svg_document(p, 480, 360, bg, c.legend)));
  }
}

}  // namespace
}  // namespace zorva::headless
