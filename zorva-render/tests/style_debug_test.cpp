/*
 * Pins the exact text that debug_text gives for the style records, on one line and indented, and
 * the text form of a Source in both directions. The expected strings spell out field names, field
 * order, float forms and indentation, so adding, renaming or moving a field of a record printed
 * here in full means changing its string too. The last test leaves debug_text aside and runs
 * Source::parse and to_text against each other.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "zorva/render/style/legend.h"
#include "zorva/render/style/style.h"

namespace zorva::render::style {
namespace {

using json::debug_text;

// The default Style prints its unset optionals as None and its empty containers as {} or [], and
// it shows the view, which the JSON form never writes.
TEST(StyleDebug, FlatTextOfTheStyleRecords) {
  // A float with a whole value keeps its point, so a size of 3 prints as 3.0, while an integer
  // such as a class count of 3 prints as 3.
  EXPECT_EQ(debug_text(Style{}),
            "Style { color: ColorMap { source: None, scale: Auto, palette: Ember, domain: None, categorical: false, "
            "group_rule: Mean, top_k: None, view: None, cvd_sim: None, classes: None, category_colors: {}, "
            "class_colors: {} }, size: SizeMap { source: None, scale: Sqrt, min_px: 3.0, max_px: 18.0 }, "
            "base_node_px: 4.0, edge_px: 1.0, edge_alpha: 0.25, show_edges: true, show_arrows: true, "
            "show_labels: true, label_field: None, taper: false, edge_norm: None, crossing_dim: true, "
            "contours: false, meta_graph: false, composite: false, bundle: false, "
            "node_color: [0.85882354, 0.85882354, 0.85882354], edge_color: None, marks: [], dim_unmarked: 0.0 }");

  struct Case {
    std::string got;
    std::string want;
  };
  ColorMap cm;
  // The quote and the line feed have to come out escaped, or the name would end early and the
  // record would break over two lines.
  cm.source = Source::property("a\"ge\n");
  cm.domain = std::array<double, 2>{0, 1};
  // A rectangle prints as a bare list of four numbers, without a type name or field names.
  cm.view = geometry::Rect{0, 0, 2, 2};
  cm.cvd_sim = Cvd::Protan;
  cm.classes = Classes{ClassMethod::EqualInterval, 3, {}};
  // The keys go in as 2, 0 and print as 0, 2, because the map keeps them in key order.
  cm.class_colors = {{2, {1, 0, 0}}, {0, {0, 0, 1}}};
  // The values follow the field order name, color, size, labels, visible, nodes. The two booleans
  // are neighbours, so swapping those fields would still compile and show up as a changed text.
  Mark m{"m", std::nullopt, 1, false, true, NodeList({"1", "2"})};
  // Printed names are not always the C++ names: PropName prints as Prop, AnalysisRef as Analysis,
  // and LegendCategory as a plain tuple with no names at all.
  const std::vector<Case> cases = {
      {debug_text(Camera{}), "Camera { center: [0.0, 0.0], zoom: 1.0 }"},
      {debug_text(cm),
       "ColorMap { source: NodeProperty(\"a\\\"ge\\n\"), scale: Auto, palette: Ember, domain: Some([0.0, 1.0]), "
       "categorical: false, group_rule: Mean, top_k: None, view: Some([0.0, 0.0, 2.0, 2.0]), cvd_sim: Some(Protan), "
       "classes: Some(Classes { method: EqualInterval, count: 3, breaks: [] }), category_colors: {}, "
       "class_colors: {0: [0.0, 0.0, 1.0], 2: [1.0, 0.0, 0.0]} }"},
      {debug_text(m), "Mark { name: \"m\", color: None, size: 1.0, labels: false, visible: true, nodes: [\"1\", \"2\"] }"},
      {debug_text(Predicate{PropName{"age"}, Op::NotNull, ""}),
       "Predicate { field: Prop(\"age\"), op: NotNull, value: \"\" }"},
      {debug_text(Predicate{AnalysisRef{"pr/score"}, Op::Ge, "3"}),
       "Predicate { field: Analysis(\"pr/score\"), op: Ge, value: \"3\" }"},
      {debug_text(EdgeView{TimeWindow{0, 86400000000}, std::nullopt, std::vector<std::string>{"cites"}}),
       "EdgeView { window: Some((0, 86400000000)), baseline: None, types: Some([\"cites\"]) }"},
      {debug_text(EdgeNorm::OutDegree), "OutDegree"},
      {debug_text(EdgeNorm::None), "None"},
      {debug_text(ClassMethod::EqualInterval), "EqualInterval"},
      {debug_text(Source::in_degree()), "InDegree"},
      {debug_text(Source::analysis("leiden")), "Analysis(\"leiden\")"},
      {debug_text(PacketLevel::Overview), "Overview"},
      {debug_text(ValueStats{}),
       "ValueStats { min: 0.0, max: 0.0, mean: 0.0, count: 0, hist: [], hist_log: [], pos_min: 0.0, "
       "non_positive: 0 }"},
      {debug_text(LegendMark{"hubs", std::nullopt, true, 3, 1, 2}),
       "LegendMark { name: \"hubs\", color: None, visible: true, present: 3, missing: 1, drawn: 2 }"},
      {debug_text(LegendMark{"hubs", Rgba{1, 0, 0, 1}, false, 0, 0, 0}),
       "LegendMark { name: \"hubs\", color: Some([1.0, 0.0, 0.0, 1.0]), visible: false, present: 0, missing: 0, "
       "drawn: 0 }"},
      {debug_text(LegendCategory{"x", Rgba{0, 0.5f, 1, 1}, 7}), "(\"x\", [0.0, 0.5, 1.0, 1.0], 7)"},
      // float forms: exponent at 1e16 and below 0.0001
      {debug_text(std::vector<double>{1e16, 0.0001, 0.00001, -2.5e20, 123.25, -0.0, NAN, INFINITY, -INFINITY}),
       "[1e16, 0.0001, 1e-5, -2.5e20, 123.25, -0.0, NaN, inf, -inf]"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Each level adds four spaces and each item ends in a comma, the last one too. An empty list stays
// closed on its own line as [].
TEST(StyleDebug, PrettyTextIndentsNestedValues) {
  Legend l;
  l.title = "degree";
  l.categories = {{"a", {1, 0, 0, 1}, 2}};
  std::string plain = debug_text(l, true);
  // The line feed and the exact run of spaces are part of the search, so a field found at another
  // depth does not match.
  EXPECT_NE(plain.find("\n    stats: None,\n"), std::string::npos) << plain;
  EXPECT_NE(plain.find("\n    categories: [\n        (\n            \"a\",\n            [\n"), std::string::npos)
      << plain;
  EXPECT_EQ(plain.substr(0, 9), "Legend {\n");
  // The outermost value ends at its brace, with neither a comma nor a line feed after it.
  EXPECT_EQ(plain.substr(plain.size() - 2), "\n}");

  // Some( takes a level of its own: stats stands at 4 spaces, ValueStats at 8 and min at 12.
  l.stats = ValueStats{1, 2, 1.5, 2, {1, 1}, {}, 1, 0};
  std::string with = debug_text(l, true);
  EXPECT_NE(with.find("\n    stats: Some(\n        ValueStats {\n            min: 1.0,\n"), std::string::npos) << with;
  EXPECT_NE(with.find("\n            hist: [\n                1,\n                1,\n            ],\n"),
            std::string::npos)
      << with;
  EXPECT_NE(with.find("\n            hist_log: [],\n"), std::string::npos) << with;
  // The levels close in reverse, the brace at 8 spaces and the parenthesis at 4, each followed by
  // a comma.
  EXPECT_NE(with.find("\n        },\n    ),\n"), std::string::npos) << with;

  Camera c{{1, 2}, 0.5};
  EXPECT_EQ(debug_text(c, true), "Camera {\n    center: [\n        1.0,\n        2.0,\n    ],\n    zoom: 0.5,\n}");
  EXPECT_EQ(debug_text(std::optional<std::uint32_t>(3), true), "Some(\n    3,\n)");
  // A text with a line feed stays on one line.
  Mark m{"two\nlines", std::nullopt, 1, false, true, NodeList(std::vector<std::string>{})};
  EXPECT_NE(debug_text(m, true).find("    name: \"two\\nlines\",\n"), std::string::npos);
}

TEST(StyleDebug, SourceTextForm) {
  struct Case {
    const char* text;
    Source source;
    const char* written;  // what to_text gives back
  };
  // Keywords match exactly, so a capital or a leading space makes the text a property name. The
  // prefix prop: is taken off once: prop:prop:x names the property prop:x. When writing, the
  // prefix is added just where the bare name would read as something else, so age stays age but
  // none becomes prop:none, and the empty name becomes prop: because empty text reads as no
  // source.
  const Case cases[] = {
      {"", Source::none(), "none"},
      {"none", Source::none(), "none"},
      {"None", Source::property("None"), "None"},
      {"in-degree", Source::in_degree(), "in-degree"},
      {"out-degree", Source::out_degree(), "out-degree"},
      {"In-Degree", Source::property("In-Degree"), "In-Degree"},
      {" in-degree", Source::property(" in-degree"), " in-degree"},
      {"analysis:", Source::analysis(""), "analysis:"},
      {"analysis:leiden/community", Source::analysis("leiden/community"), "analysis:leiden/community"},
      {"analysis", Source::property("analysis"), "analysis"},
      {"Analysis:x", Source::property("Analysis:x"), "Analysis:x"},
      {"prop:", Source::property(""), "prop:"},
      {"prop:none", Source::property("none"), "prop:none"},
      {"prop:in-degree", Source::property("in-degree"), "prop:in-degree"},
      {"prop:out-degree", Source::property("out-degree"), "prop:out-degree"},
      {"prop:analysis:x", Source::property("analysis:x"), "prop:analysis:x"},
      {"prop:prop:x", Source::property("prop:x"), "prop:prop:x"},
      {"prop:age", Source::property("age"), "age"},
      {"age", Source::property("age"), "age"},
      {"nonesuch", Source::property("nonesuch"), "nonesuch"},
      {"in-degrees", Source::property("in-degrees"), "in-degrees"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Source::parse(c.text), c.source) << c.text;
    EXPECT_EQ(c.source.to_text(), c.written) << c.text;
    // The written text may differ from the input, as prop:age is written as age, so the round trip
    // is judged by the source and not by the text.
    EXPECT_EQ(Source::parse(c.source.to_text()), c.source) << c.text;
  }
}

}  // namespace
}  // namespace zorva::render::style
