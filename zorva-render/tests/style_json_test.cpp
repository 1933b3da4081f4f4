/*
 * Pins the JSON form of Style and of the records beside it: what is written, which forms are read,
 * and the exact text and position of reading errors. Many cases take kMinimal, change it with
 * replaced and let at compute the expected column from the changed text. Writing is checked by
 * reading the text back, with rich_style supplying a style that departs from the defaults in many
 * fields. The last test shows sanitize turning values that the reader refuses into ones that it
 * accepts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zorva/render/style/style.h"

namespace zorva::render::style {
namespace {

// The smallest style object: only the keys without a default.
constexpr std::string_view kMinimal =
    R"({"color":{"source":"None","scale":"Auto","palette":"Ember","domain":null,"categorical":false},)"
    R"("size":{"source":"None","scale":"Sqrt","min_px":3,"max_px":18},)"
    R"("base_node_px":4,"edge_px":1,"edge_alpha":0.25,"show_edges":true,"show_arrows":true,"show_labels":true})";

// Changes just the first match. The text for an unset source occurs in both color and size, so one
// call changes the color and a second call, wrapped around the first, reaches the size.
std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
  std::string s(text);
  auto at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // std::string::replace throws when the position is past the end, so a pattern that is not found
  // is reported above and the text is returned unchanged.
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// The reader's position: line 1, the column of the last character of `marker` in `text`
// (the end of the text when the marker is empty).
std::string at(std::string_view text, std::string_view marker = {}) {
  std::size_t col = text.size();
  if (!marker.empty()) {
    // The first match counts, so a marker for a repeated key has to include the first one as well.
    // Index plus length gives the column of the last character, counted from 1: a marker of 3
    // characters at index 4 covers columns 5 to 7.
    auto i = text.find(marker);
    EXPECT_NE(i, std::string_view::npos) << marker;
    col = i + marker.size();
  }
  return " at line 1 column " + std::to_string(col);
}

// Holds values that are easy to lose in writing or reading: names with quotes, numbers that need
// an exponent, and map keys out of order. The view stays unset because it is not written and would
// not come back.
Style rich_style() {
  Style s;
  s.color.source = Source::analysis("leiden/community");
  s.color.scale = ScaleKind::Quantile;
  s.color.palette = Palette::Categorical;
  // 1e300 is far beyond the range of a float, so the domain has to stay in double precision all
  // the way.
  s.color.domain = std::array<double, 2>{-1.5, 1e300};
  s.color.categorical = true;
  s.color.group_rule = GroupRule::Max;
  s.color.top_k = 7;
  s.color.cvd_sim = Cvd::Deutan;
  s.color.classes = Classes{ClassMethod::Custom, 4, {0.1, 2.5, 1e-7}};
  s.color.category_colors = {{"b\"quote", {1, 0, 0}}, {"a", {0.25f, 0.5f, 0.75f}}};
  // As numbers 3 comes before 12, but as text "12" comes before "3", so these keys tell the two
  // orders apart.
  s.color.class_colors = {{12, {0, 0, 1}}, {3, {1, 0, 0}}};
  // The property has the name that the text form of Source uses for a degree. It must come back as
  // a property and not as the degree itself.
  s.size.source = Source::property("in-degree");
  s.size.scale = ScaleKind::Log;
  // 0.1 has no exact binary form, so the written digits must lead back to the very same float.
  s.size.min_px = 0.1f;
  s.size.max_px = 40;
  s.base_node_px = 2.5f;
  s.edge_px = 0.3f;
  s.edge_alpha = 1;
  s.show_arrows = false;
  s.label_field = "name";
  s.taper = true;
  s.edge_norm = EdgeNorm::OutDegree;
  s.crossing_dim = false;
  s.contours = s.meta_graph = s.composite = s.bundle = true;
  s.node_color = {0.1f, 0.2f, 0.3f};
  s.edge_color = Rgb{1, 1, 1};
  Mark m;
  m.name = "hubs";
  m.color = Rgb{1, 0.5f, 0};
  m.size = 2;
  m.labels = true;
  m.nodes = NodeList({"n1", "n2"});
  // The second mark has neither a colour nor any nodes, which covers the null and the empty list
  // inside a mark.
  s.marks = {m, Mark{"hidden", std::nullopt, 1, false, false, NodeList(std::vector<std::string>{})}};
  s.dim_unmarked = 0.6f;
  return s;
}

TEST(StyleJson, WrittenThenReadBackByteForByte) {
  for (const Style& s : {Style{}, rich_style()}) {
    for (bool pretty : {false, true}) {
      std::string text = pretty ? json::to_pretty(s) : json::to_compact(s);
      auto back = json::from_text<Style>(text);
      // The error is read just when the assertion fails, since the streamed message is evaluated
      // only then. The assertion also has to come before the dereference below.
      ASSERT_TRUE(back) << back.error().text() << "\n" << text;
      EXPECT_EQ(*back, s);
      // Comparing the texts as well finds differences that comparing values can hide, such as 0.0
      // and -0.0, which are equal as floats.
      EXPECT_EQ(pretty ? json::to_pretty(*back) : json::to_compact(*back), text);
    }
  }
}

TEST(StyleJson, WritingOmitsEmptyListsAndMapsAndNeverTheView) {
  Style s;
  // The view is set on purpose: its absence from the text then shows that it is skipped, not that
  // it was empty.
  s.color.view = geometry::Rect{0, 0, 10, 10};
  std::string text = json::to_compact(s);
  // Unset optionals are still written, as null. The empty marks and the two empty colour maps have
  // no key at all, and an edge_norm of None is the word none, not null.
  EXPECT_EQ(text,
            R"({"color":{"source":"None","scale":"Auto","palette":"Ember","domain":null,"categorical":false,)"
            R"("group_rule":"Mean","top_k":null,"cvd_sim":null,"classes":null},)"
            R"("size":{"source":"None","scale":"Sqrt","min_px":3.0,"max_px":18.0},"base_node_px":4.0,"edge_px":1.0,)"
            R"("edge_alpha":0.25,"show_edges":true,"show_arrows":true,"show_labels":true,"label_field":null,)"
            R"("taper":false,"edge_norm":"none","crossing_dim":true,"contours":false,"meta_graph":false,)"
            R"("composite":false,"bundle":false,"node_color":[0.85882354,0.85882354,0.85882354],)"
            R"("edge_color":null,"dim_unmarked":0.0})");
  auto back = json::from_text<Style>(text);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->color.view);
}

TEST(StyleJson, WritesMapsInKeyOrderAndSourcesTagged) {
  Style s = rich_style();
  std::string text = json::to_compact(s);
  // The fragments contain neighbouring keys and punctuation, so they pin order as well as values.
  // Enumerations differ in spelling: a scale is written as declared, Log, while class methods,
  // edge norms and colour vision kinds are in lower case. A large exponent has a plus sign here,
  // 1e+300, which debug_text leaves out. The empty node list of a mark is written, unlike an empty
  // list of marks in the style.
  for (std::string_view part : {
           R"("source":{"Analysis":"leiden/community"})",
           R"("domain":[-1.5,1e+300])",
           R"("classes":{"method":"custom","count":4,"breaks":[0.1,2.5,1e-7]})",
           R"("category_colors":{"a":[0.25,0.5,0.75],"b\"quote":[1.0,0.0,0.0]})",
           R"("class_colors":{"3":[1.0,0.0,0.0],"12":[0.0,0.0,1.0]})",
           R"("size":{"source":{"NodeProperty":"in-degree"},"scale":"Log")",
           R"("edge_norm":"out-degree")",
           R"("cvd_sim":"deutan")",
           R"({"name":"hidden","color":null,"size":1.0,"labels":false,"visible":false,"nodes":[]})",
       }) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
}

TEST(StyleJson, MinimalObjectTakesTheDefaults) {
  auto s = json::from_text<Style>(kMinimal);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(*s, Style{});
  // Neither this key nor the two below are in kMinimal. A reader that filled gaps with zeros would
  // give false and black here.
  EXPECT_TRUE(s->crossing_dim);
  EXPECT_EQ(s->node_color, (Rgb{kDefaultGrey, kDefaultGrey, kDefaultGrey}));
  EXPECT_EQ(s->color.group_rule, GroupRule::Mean);
}

TEST(StyleJson, AcceptedForms) {
  struct Case {
    const char* what;
    std::string text;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    bool (*check)(const Style&);
  };
  // A name without a value may also be written as an object with that one key and null. A map such
  // as category_colors accepts a repeated key and keeps the last value, while a repeated field of
  // a record is an error, as the test of reading errors shows. The view is treated like an unknown
  // key: it is skipped and stays unset.
  const std::vector<Case> cases = {
      {"enumeration as a one-key object", replaced(kMinimal, R"("scale":"Sqrt")", R"("scale":{"Sqrt":null})"),
       [](const Style& s) { return s.size.scale == ScaleKind::Sqrt; }},
      {"source None as a one-key object", replaced(kMinimal, R"("source":"None")", R"("source":{"None":null})"),
       [](const Style& s) { return s.color.source.is_none(); }},
      {"node property source", replaced(kMinimal, R"("source":"None")", R"("source":{"NodeProperty":"age"})"),
       [](const Style& s) { return s.color.source == Source::property("age"); }},
      {"degree sources", replaced(replaced(kMinimal, R"("source":"None")", R"("source":"InDegree")"),
                                  R"("source":"None")", R"("source":"OutDegree")"),
       [](const Style& s) { return s.color.source == Source::in_degree() && s.size.source == Source::out_degree(); }},
      {"unknown keys skipped, view too",
       replaced(kMinimal, R"("categorical":false)", R"("categorical":false,"view":[0,0,1,1],"extra":{"a":[1,{}]})"),
       [](const Style& s) { return !s.color.view; }},
      {"class colours by decimal key",
       replaced(kMinimal, R"("categorical":false)", R"("categorical":false,"class_colors":{"3":[1,0,0]})"),
       [](const Style& s) { return s.color.class_colors.at(3) == Rgb{1, 0, 0}; }},
      {"repeated map key keeps the last",
       replaced(kMinimal, R"("categorical":false)",
                R"("categorical":false,"category_colors":{"x":[1,0,0],"x":[0,1,0]})"),
       [](const Style& s) { return s.color.category_colors.at("x") == Rgb{0, 1, 0}; }},
      {"integers for floats", replaced(kMinimal, R"("edge_alpha":0.25)", R"("edge_alpha":1)"),
       [](const Style& s) { return s.edge_alpha == 1.0f; }},
      {"null optionals", replaced(kMinimal, R"("show_labels":true)", R"("show_labels":true,"label_field":null,"edge_color":null)"),
       [](const Style& s) { return !s.label_field && !s.edge_color; }},
      {"dim level at both ends", replaced(kMinimal, R"("show_labels":true)", R"("show_labels":true,"dim_unmarked":1)"),
       [](const Style& s) { return s.dim_unmarked == 1.0f; }},
  };
  for (const auto& c : cases) {
    auto s = json::from_text<Style>(c.text);
    ASSERT_TRUE(s) << c.what << ": " << s.error().text();
    EXPECT_TRUE(c.check(*s)) << c.what;
  }
}

// In an array the values are matched to fields by position, so a default can stand in just for
// values left off at the end.
TEST(StyleJson, ArrayForm) {
  // Style as an array: 8 required values, label_field present as null, the rest left off.
  std::string color = R"(["None","Auto","Ember",null,false])";
  std::string size = R"(["None","Sqrt",3,18])";
  // The color gives 5 of its 11 values and the size all 4 of its own. The ninth value of the style
  // is the null for label_field.
  auto s = json::from_text<Style>("[" + color + "," + size + ",4,1,0.25,true,true,true,null]");
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(*s, Style{});

  // label_field may not be left off: it has no default, it is only optional.
  for (std::string text : {"[" + color + "," + size + ",4,1,0.25,true,true,true]", "[" + color + "]"}) {
    auto r = json::from_text<Style>(text);
    ASSERT_FALSE(r) << text;
    // The expected count is the number of values present, and the length of the text tells the two
    // inputs apart. The short one has 36 characters, so a color text longer by five or more would
    // need another limit.
    std::string n = text.size() > 40 ? "8" : "1";
    EXPECT_EQ(r.error().text(), "invalid length " + n + ", expected struct Style with 20 elements" + at(text));
  }
  std::string cm = R"(["None","Auto","Ember"])";
  // The 11 elements do not include the view, which has no place in the array form either.
  EXPECT_EQ(json::from_text<ColorMap>(cm).error().text(),
            "invalid length 3, expected struct ColorMap with 11 elements" + at(cm));
  std::string sm = R"(["None","Log",1])";
  EXPECT_EQ(json::from_text<SizeMap>(sm).error().text(),
            "invalid length 3, expected struct SizeMap with 4 elements" + at(sm));
  // One value is too few because count has no default. With two values the array reads and breaks
  // is empty, even though the message speaks of 3 elements.
  std::string cl = R"(["quantile"])";
  EXPECT_EQ(json::from_text<Classes>(cl).error().text(),
            "invalid length 1, expected struct Classes with 3 elements" + at(cl));
  auto cl2 = json::from_text<Classes>(R"(["quantile",5])");
  ASSERT_TRUE(cl2);
  EXPECT_TRUE(cl2->breaks.empty());
}

// The whole message is compared, position included, so a changed wording, order of names or
// reporting point fails here.
TEST(StyleJson, ReadingErrorsNameTheFaultAndWhere) {
  struct Case {
    std::string text;
    std::string message;
    // Pick a marker whose first occurrence ends where the reader stops; an earlier match would
    // give a smaller column.
    std::string marker;  // the error stands at its last character; empty: at the end
  };
  // A missing field is noticed when its own object closes, so a missing categorical is reported at
  // the end of color and not at the end of the text. A repeated field is reported at its second
  // key, before its value is read. For top_k, 1.5 is a wrong type but -1 is a wrong value, since
  // it is an integer out of range. 1e39 exceeds the largest float, becomes inf and is then refused
  // by the size check.
  const std::vector<Case> cases = {
      // missing: the first in field order, after the object
      {replaced(kMinimal, R"(,"show_labels":true)", ""), "missing field `show_labels`", ""},
      {replaced(kMinimal, R"("show_edges":true,"show_arrows":true,)", ""), "missing field `show_edges`", ""},
      {replaced(kMinimal, R"(,"categorical":false)", ""), "missing field `categorical`", R"("domain":null})"},
      {replaced(kMinimal, R"("edge_px":1,)", R"("edge_px":1,"edge_px":2,)"), "duplicate field `edge_px`",
       R"("edge_px":1,"edge_px")"},
      // unknown variants, the names in declaration order
      {replaced(kMinimal, R"("scale":"Sqrt")", R"("scale":"sqrt")"),
       "unknown variant `sqrt`, expected one of `Linear`, `Log`, `Sqrt`, `Quantile`, `Auto`", R"("sqrt")"},
      {replaced(kMinimal, R"("categorical":false)", R"("categorical":false,"group_rule":"Min")"),
       "unknown variant `Min`, expected `Mean` or `Max`", R"("Min")"},
      {replaced(kMinimal, R"("categorical":false)", R"("categorical":false,"cvd_sim":"Protan")"),
       "unknown variant `Protan`, expected one of `protan`, `deutan`, `tritan`", R"("Protan")"},
      {replaced(kMinimal, R"("palette":"Ember")", R"("palette":{"Ember":null,"Ash":null})"),
       "invalid value: map, expected map with a single key", R"({"Ember":null,"Ash")"},
      {replaced(kMinimal, R"("palette":"Ember")", R"("palette":{"Ember":null,"Ember":null})"),
       "duplicate field `Ember`", R"({"Ember":null,"Ember")"},
      {replaced(kMinimal, R"("source":"None")", R"("source":"NodeProperty")"),
       "invalid type: unit variant, expected newtype variant", R"("NodeProperty")"},
      // wrong types
      {replaced(kMinimal, R"("show_edges":true)", R"("show_edges":null)"), "invalid type: null, expected a boolean",
       R"("show_edges":null)"},
      {replaced(kMinimal, R"("categorical":false)", R"("categorical":false,"top_k":1.5)"),
       "invalid type: floating point `1.5`, expected u32", "1.5"},
      {replaced(kMinimal, R"("categorical":false)", R"("categorical":false,"top_k":-1)"),
       "invalid value: integer `-1`, expected u32", "-1"},
      {replaced(kMinimal, R"("categorical":false)", R"("categorical":false,"class_colors":{"x":[1,0,0]})"),
       "invalid value: expected key to be a number in quotes", R"({"x)"},
      {replaced(kMinimal, R"("show_labels":true)", R"("show_labels":true,"node_color":[1,null,0])"),
       "invalid type: null, expected f32", "[1,null"},
      {replaced(kMinimal, R"("show_labels":true)", R"("show_labels":true,"label_field":7)"),
       "invalid type: integer `7`, expected a string", R"("label_field":7)"},
      // values that cannot be drawn
      {replaced(kMinimal, R"("base_node_px":4)", R"("base_node_px":0)"),
       "invalid value: floating point `0.0`, expected a size above 0", R"("base_node_px":0)"},
      {replaced(kMinimal, R"("edge_alpha":0.25)", R"("edge_alpha":1.5)"),
       "invalid value: floating point `1.5`, expected a number from 0 to 1", R"("edge_alpha":1.5)"},
      {replaced(kMinimal, R"("show_labels":true)", R"("show_labels":true,"dim_unmarked":-0.5)"),
       "invalid value: floating point `-0.5`, expected a number from 0 to 1", "-0.5"},
      {replaced(kMinimal, R"("min_px":3)", R"("min_px":1e39)"),
       "invalid value: floating point `inf`, expected a size above 0", "1e39"},
      // not JSON
      {replaced(kMinimal, R"("show_arrows":true)", R"("show_arrows":true,)"), "key must be a string",
       R"("show_arrows":true,,)"},
  };
  for (const auto& c : cases) {
    auto s = json::from_text<Style>(c.text);
    ASSERT_FALSE(s) << c.text;
    // The column is computed from the changed text, so a longer or shorter kMinimal needs no new
    // numbers here.
    EXPECT_EQ(s.error().text(), c.message + at(c.text, c.marker)) << c.text;
  }
  // Lines count from 1, columns restart after each line feed.
  auto two_lines = json::from_text<Style>("{\"color\":\n  {\"source\" \"None\"}}");
  // The second line has two spaces, a brace, eight characters for the quoted key and one more
  // space, so the quote found in place of the colon is at column 13.
  EXPECT_EQ(two_lines.error().text(), "expected `:` at line 2 column 13");
  // Nothing has been read yet, so the column is 0 and not 1.
  EXPECT_EQ(json::from_text<Style>("").error().text(), "EOF while parsing a value at line 1 column 0");
}

TEST(StyleJson, RecordsBesideTheStyle) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  auto mark = [](const std::string& t) { return json::from_text<Mark>(t); };
  // Mark
  auto m = mark(R"({"name":"a","nodes":[]})");
  ASSERT_TRUE(m);
  // Only name and nodes are required. A mark read without the rest has no colour, size 1, labels
  // off and is visible.
  EXPECT_EQ(*m, (Mark{"a", std::nullopt, 1.0f, false, true, NodeList(std::vector<std::string>{})}));
  EXPECT_EQ(mark(R"({"name":"a","nodes":[1]})").error().text(),
            "invalid type: integer `1`, expected a string at line 1 column 22");
  // An empty node list has to be written out as [], because leaving the key off is an error.
  EXPECT_EQ(mark(R"({"name":"a"})").error().text(), "missing field `nodes` at line 1 column 12");
  // Predicate
  auto p = json::from_text<Predicate>(R"({"field":{"Prop":"age"},"op":{"Ge":null},"value":"3"})");
  ASSERT_TRUE(p);
  // The tag Prop becomes a PropName, and the operator may take the form of an object with one key,
  // like the enumerations of a style.
  EXPECT_EQ(*p, (Predicate{PropName{"age"}, Op::Ge, "3"}));
  // The value is required for each operator, even for IsNull.
  std::string no_value = R"({"field":"InDegree","op":"IsNull"})";
  EXPECT_EQ(json::from_text<Predicate>(no_value).error().text(), "missing field `value`" + at(no_value));
  // A Source tags a property as NodeProperty but a predicate tags it as Prop, so the field of one
  // cannot be copied into the other.
  std::string np = R"({"field":{"NodeProperty":"a"},"op":"Eq","value":""})";
  EXPECT_EQ(json::from_text<Predicate>(np).error().text(),
            "unknown variant `NodeProperty`, expected one of `Prop`, `Analysis`, `InDegree`, `OutDegree`" +
                at(np, R"({"NodeProperty")"));
  // Operators are matched with their capitals; the position is the end of the quoted name, column
  // 30.
  EXPECT_EQ(json::from_text<Predicate>(R"({"field":"OutDegree","op":"ge","value":""})").error().text(),
            "unknown variant `ge`, expected one of `Eq`, `Ne`, `Lt`, `Le`, `Gt`, `Ge`, `Contains`, `IsNull`, "
            "`NotNull` at line 1 column 30");
  // EdgeView
  auto e = json::from_text<EdgeView>("{}");
  ASSERT_TRUE(e);
  // All three fields may be missing from an object, and each is then written back as null.
  EXPECT_EQ(*e, EdgeView{});
  EXPECT_EQ(json::to_compact(*e), R"({"window":null,"baseline":null,"types":null})");
  // The upper end does not fit into 32 bits, so the window needs 64-bit integers from reading
  // through to writing.
  auto w = json::from_text<EdgeView>(R"({"window":[0,86400000000]})");
  ASSERT_TRUE(w);
  EXPECT_EQ(json::to_compact(*w), R"({"window":[0,86400000000],"baseline":null,"types":null})");
  EXPECT_EQ(json::from_text<EdgeView>(R"({"window":[0.5,1]})").error().text(),
            "invalid type: floating point `0.5`, expected i64 at line 1 column 14");
  // As an array the record needs all three values, although an empty object is enough.
  EXPECT_EQ(json::from_text<EdgeView>(R"([null,null])").error().text(),
            "invalid length 2, expected struct EdgeView with 3 elements at line 1 column 11");
  // Camera
  auto c = json::from_text<Camera>("[[0, 0], 1]");
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, (Camera{{0, 0}, 1}));
  // Whole numbers are read as floats and written with a point, so 1 comes back as 1.0.
  EXPECT_EQ(json::to_compact(*c), R"({"center":[0.0,0.0],"zoom":1.0})");
  std::string zero = R"({"center":[0,0],"zoom":0})";
  EXPECT_EQ(json::from_text<Camera>(zero).error().text(),
            "invalid value: floating point `0.0`, expected a zoom above 0" + at(zero, R"("zoom":0)"));
  // Camera has a default center, but the reader does not fall back on it.
  EXPECT_EQ(json::from_text<Camera>(R"({"zoom":2})").error().text(), "missing field `center` at line 1 column 10");
}

// Starts from rich_style because the domain, the classes and the two marks must exist before their
// values can be spoiled.
TEST(StyleJson, SanitizedStylesAlwaysReadBack) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  Style s = rich_style();
  s.base_node_px = 0;
  s.edge_px = -3;
  s.size.min_px = nan;
  s.size.max_px = inf;
  s.edge_alpha = 7;
  s.dim_unmarked = -1;
  s.node_color[1] = nan;
  s.marks[0].size = 50;
  s.marks[1].size = nan;
  s.color.domain = std::array<double, 2>{0, std::numeric_limits<double>::infinity()};
  s.color.classes->breaks.push_back(std::numeric_limits<double>::quiet_NaN());
  // The key a is already in the map, so the brackets change its entry and do not add one.
  s.color.category_colors["a"][0] = inf;
  // The spoiled style must be refused first, or reading it back after sanitize would prove
  // nothing.
  ASSERT_FALSE(json::from_text<Style>(json::to_compact(s)));
  sanitize(s);
  auto back = json::from_text<Style>(json::to_compact(s));
  ASSERT_TRUE(back) << back.error().text();
  // NaN is unequal to itself, so this equality also shows that no NaN was left in the compared
  // numbers.
  EXPECT_EQ(*back, s);
  // Finite numbers out of range move to the nearest limit: 0 becomes 0.1, an alpha of 7 becomes 1
  // and a mark size of 50 becomes 10. NaN has no nearest limit and gives the default, 3 for min_px
  // and 1 for a mark.
  EXPECT_EQ(s.base_node_px, 0.1f);
  EXPECT_EQ(s.size.min_px, 3.0f);
  EXPECT_EQ(s.edge_alpha, 1.0f);
  EXPECT_EQ(s.dim_unmarked, 0.0f);
  EXPECT_EQ(s.marks[0].size, 10.0f);
  EXPECT_EQ(s.marks[1].size, 1.0f);
  // One infinite end drops the whole domain, not just that end.
  EXPECT_FALSE(s.color.domain);

  Camera cam{{std::nan(""), 1}, -2};
  sanitize(cam);
  // The center is reset as a pair: the valid 1 beside the NaN is given up too, and the negative
  // zoom returns to 1.
  EXPECT_EQ(cam, Camera{});
  EXPECT_TRUE(json::from_text<Camera>(json::to_compact(cam)));
}

}  // namespace
}  // namespace zorva::render::style
