// View files: a file as the workbench writes it loads whole; bad files fail with the reader's
// exact texts (syntax errors with line and column, conversion errors without); the members'
// records read from the parsed document, in either shape.
#include <gtest/gtest.h>

#include "headless_fixture.h"
#include "zorva/base/json.h"
#include "zorva/render/filter/filter.h"
#include "zorva/render/scene/columns.h"
#include "zorva/headless/prepare.h"
#include "zorva/headless/view.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/filled_pipe.h"
#include "zorva/testkit/heap_peak.h"

namespace zorva::headless {
namespace {

using namespace testing;
namespace style = render::style;

// A default view as the workbench saves it: every key, in its order, two-space indented,
// absent values as null.
constexpr const char* kWorkbenchView = R"({
  "dataset_id": "5f0e3c1a9b2d4e6f",
  "camera": {
    "center": [
      1.5,
      -2.0
    ],
    "zoom": 12.25
  },
  "style": {
    "color": {
      "source": {
        "Analysis": "leiden"
      },
      "scale": "Auto",
      "palette": "Categorical",
      "domain": null,
      "categorical": true,
      "group_rule": "Mean",
      "top_k": null,
      "cvd_sim": null,
      "classes": null
    },
    "size": {
      "source": {
        "Analysis": "pagerank"
      },
      "scale": "Sqrt",
      "min_px": 3.0,
      "max_px": 18.0
    },
    "base_node_px": 4.0,
    "edge_px": 1.0,
    "edge_alpha": 0.25,
    "show_edges": true,
    "show_arrows": false,
    "show_labels": true,
    "label_field": null,
    "taper": false,
    "edge_norm": "none",
    "crossing_dim": true,
    "contours": false,
    "meta_graph": false,
    "composite": false,
    "bundle": false,
    "node_color": [
      0.85882354,
      0.85882354,
      0.85882354
    ],
    "edge_color": null,
    "marks": [
      {
        "name": "hubs",
        "color": [
          1.0,
          0.23137255,
          0.1882353
        ],
        "size": 2.0,
        "labels": false,
        "visible": true,
        "nodes": [
          "n8",
          "n16"
        ]
      }
    ],
    "dim_unmarked": 0.5
  },
  "filters": [
    {
      "field": {
        "Prop": "score"
      },
      "op": "Ge",
      "value": "2"
    }
  ],
  "selected_node": null,
  "layout": "default",
  "edges": {
    "window": null,
    "baseline": null,
    "types": null
  },
  "fingerprints": {
    "analysis:leiden": "0f3a9c21d4e5b6a7",
    "layout:default": "1b2c3d4e5f607182"
  },
  "zorva_version": "1.4.0"
})";

// Members such as dataset_id, fingerprints and selected_node are in the file but have no check of
// their own here. That the skipped list stays empty shows they are accepted without a remark.
TEST(ViewFile, WorkbenchFileLoadsWhole) {
  TempDir tmp;
  write_file(tmp / "v.json", kWorkbenchView);
  auto v = read_view(tmp / "v.json");
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(v->layout, "default");
  EXPECT_EQ(v->camera, CameraChoice(CameraAbsolute{{1.5, -2.0}, 12.25}));
  EXPECT_EQ(v->style.color.source, style::Source::analysis("leiden"));
  EXPECT_EQ(v->style.color.palette, style::Palette::Categorical);
  EXPECT_EQ(v->style.size.source, style::Source::analysis("pagerank"));
  EXPECT_FALSE(v->style.show_arrows);
  ASSERT_EQ(v->style.marks.size(), 1u);
  EXPECT_EQ(v->style.marks[0].nodes.items(), (std::vector<std::string>{"n8", "n16"}));
  EXPECT_FLOAT_EQ(v->style.dim_unmarked, 0.5f);
  ASSERT_EQ(v->filters.size(), 1u);
  // The operand stays text, "2", though the score is a number; reading it as a number is left
  // until the filter is applied to a column.
  EXPECT_EQ(v->filters[0], (style::Predicate{style::PropName{"score"}, style::Op::Ge, "2"}));
  // An edges object whose members are all null equals a default EdgeView, so null and absent mean
  // the same there.
  EXPECT_EQ(v->edges, style::EdgeView{});
  EXPECT_TRUE(v->skipped.empty());
}

// Every failure names the file first; below it the reader's text at its line and column.
TEST(ViewFile, BadFilesGiveTheReadersTextsUnderTheirPath) {
  TempDir tmp;
  struct Case {
    const char* what;
    std::string text;
    const char* error;  // the cause under the path
  };
  // Sixty characters end inside the key "center" on the fourth line, after four spaces, the quote
  // and three letters, which makes column 8.
  const std::string truncated = std::string(kWorkbenchView).substr(0, 60);
  // The case "camera first" has two bad members and reports the camera, since reading stops at the
  // first failure in file order. For empty text the column is 0 because no character was read.
  const Case cases[] = {
      {"truncated", truncated, "EOF while parsing a string at line 4 column 8"},
      {"trailing", "{} x", "trailing characters at line 1 column 4"},
      {"missing comma", "{\n  \"layout\": \"a\"\n  \"camera\": null\n}", "expected `,` or `}` at line 3 column 3"},
      {"empty", "", "EOF while parsing a value at line 1 column 0"},
      {"filters map", R"({"filters": {}})", "invalid type: map, expected a sequence at line 1 column 12"},
      {"filters null", R"({"filters": null})", "invalid type: null, expected a sequence at line 1 column 16"},
      {"style null", R"({"style": null})", "invalid type: null, expected struct Style at line 1 column 14"},
      {"edges null", R"({"edges": null})", "invalid type: null, expected struct EdgeView at line 1 column 14"},
      {"camera shape", R"({"camera": {"center": {"x": 1}, "zoom": 2}})",
       "invalid type: map, expected an array of length 2 at line 1 column 22"},
      {"camera first", R"({"camera": 5, "style": null})", "invalid type: integer `5`, expected struct Camera at line 1 column 12"},
      {"style field", R"({"style": {"color": 5}})", "invalid type: integer `5`, expected struct ColorMap at line 1 column 21"},
      // A repeated key is refused where it stands, as every program refuses it.
      {"repeated key", "{\n  \"style\": {\n    \"edge_px\": 1.0,\n    \"edge_px\": 2.0\n  }\n}",
       "duplicate field `edge_px` at line 4 column 13"},
      {"repeated member", R"({"layout": "a", "layout": "b"})", "duplicate field `layout` at line 1 column 24"},
      {"repeated tag", "{\n  \"filters\": [\n    {\"field\": {\"Analysis\":\"leiden\",\"Analysis\":\"louvain\"}, \"op\": \"Eq\", "
                       "\"value\": \"1\"}\n  ]\n}",
       "duplicate field `Analysis` at line 3 column 45"},
      {"byte-order mark", "\xEF\xBB\xBF{}",
       "byte-order mark (U+FEFF) where a value should start; write the text without it at line 1 column 1"},
      {"class colour key", "{\"style\": {\"color\": {\"class_colors\": {\"-1\": [1, 0, 0]}}}}",
       "invalid value: integer `-1`, expected u32 at line 1 column 41"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(tmp / "v.json", c.text);
    auto v = read_view(tmp / "v.json");
    ASSERT_FALSE(v);
    // The error has two layers: text() is the path alone, and cause() is the reader's message with
    // its position. Both are compared whole, so a change in either wording fails here.
    EXPECT_EQ(v.error().text(), (tmp / "v.json").string());
    EXPECT_EQ(v.error().cause(), c.error);
  }
}

TEST(ViewFile, UnreadableFileCarriesItsPath) {
  TempDir tmp;
  auto missing = read_view(tmp / "none.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), (tmp / "none.json").string());
  ASSERT_TRUE(std::holds_alternative<IoError>(missing.error().wrapped()));
  EXPECT_EQ(std::get<IoError>(missing.error().wrapped()).text(), "No such file or directory");
  // The byte 0xff cannot occur in UTF-8. The encoding is checked while the file is read, so this
  // comes back as an IoError without a line or column and not as a syntax error.
  write_file(tmp / "bin.json", "{\"layout\": \"\xff\"}");
  auto bin = read_view(tmp / "bin.json");
  ASSERT_FALSE(bin);
  EXPECT_EQ(std::get<IoError>(bin.error().wrapped()).text(), "stream did not contain valid UTF-8");
}

// A view path that names a pipe or a device is refused with its path, neither waiting for
// a writer nor reading without end.
TEST(ViewFile, SpecialFilesAreRefusedWithTheirPath) {
  TempDir tmp;
  // The pipe is filled with a valid view, so if it were read the view would load and the refusal
  // below would fail; what is refused is the kind of file, not its content.
  testkit::FilledPipe pipe(tmp / "pipe.json", R"({"layout": "default"})");
  ASSERT_TRUE(pipe.ready());
  auto piped = pipe.read_with([&] { return read_view(tmp / "pipe.json"); });
  ASSERT_FALSE(piped);
  EXPECT_EQ(piped.error().text(), (tmp / "pipe.json").string());
  EXPECT_EQ(std::get<IoError>(piped.error().wrapped()).text(), "a named pipe is not a regular file");
  // The device is reached through a symbolic link, so the check has to look at the link's target.
  // /dev/zero has no end, and a reader that took it for a file would not come back.
  std::filesystem::create_symlink("/dev/zero", tmp / "zero.json");
  auto zero = read_view(tmp / "zero.json");
  ASSERT_FALSE(zero);
  EXPECT_EQ(std::get<IoError>(zero.error().wrapped()).text(), "a device is not a regular file");
}

// What a view file's values hold is asked for before the text is parsed: at least what the
// view made of it keeps, within a budget; under a budget of half of that the file is
// refused by name, the budget left as it was, and a view read within it is the view read
// without one.
TEST(ViewFile, WhatTheParseHoldsIsAdmittedBeforeItIsRead) {
  TempDir tmp;
  // Makes n distinct IDs padded with x to at least the given number of bytes. The max keeps longer
  // IDs whole: with 0 bytes, "n19999" stays as it is, where a plain resize would empty it and make
  // all IDs equal.
  const auto ids = [](std::size_t n, std::size_t bytes) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) {
      out.push_back("n" + std::to_string(i));
      out.back().resize(std::max(out.back().size(), bytes), 'x');
    }
    return out;
  };
  // A style as the workbench writes it, with one mark of `n` nodes.
  const auto marked = [&](std::size_t n, std::size_t bytes) {
    style::Style s;
    s.marks.push_back(style::Mark{"m", std::nullopt, 1.0f, false, true, style::NodeList(ids(n, bytes))});
    return "{\"style\": " + json::to_text(s) + "}";
  };
  // Gives the list without its outer brackets, so that it can be placed inside the array of a
  // hand-written document.
  const auto strings = [&](std::size_t n, std::size_t bytes) {
    const std::string list = json::to_text(ids(n, bytes));
    return list.substr(1, list.size() - 2);
  };
  // Counts the heap memory of a string list: the vector's whole capacity plus the separate block
  // of every string too long for its inline buffer, with one byte for the terminator. An empty
  // string's capacity is the size of that inline buffer, so the test holds for different standard
  // libraries.
  const auto heap = [](const std::vector<std::string>& v) {
    std::uint64_t bytes = v.capacity() * sizeof(std::string);
    for (const std::string& s : v)
      if (s.capacity() > std::string().capacity()) bytes += s.capacity() + 1;
    return bytes;
  };
  std::string filters, zeros;
  for (int i = 0; i < 5000; ++i) {
    // The property name is 28 characters, longer than the inline buffer of the common standard
    // libraries, so each filter costs a heap block besides its Predicate. The sum in kept adds
    // that block without checking and relies on this length.
    filters += (i ? "," : "") + std::string(R"({"field": {"Prop": "a-property-longer-than-short"}, "op": "Ge", "value": "2"})");
    zeros += i ? ",0" : "0";
  }
  // What a view keeps of each: its mark's and edge types' lists, its filters, or (a text
  // that is no object) the tree of values it was read as.
  const auto kept = [&](const HeadlessView& v, std::string_view text) {
    std::uint64_t bytes = v.filters.capacity() * sizeof(style::Predicate);
    for (const style::Predicate& p : v.filters) bytes += std::get<style::PropName>(p.field).name.capacity() + 1;
    for (const style::Mark& m : v.style.marks) bytes += heap(m.nodes.items());
    if (v.edges.types) bytes += heap(*v.edges.types);
    // A list gives a default view that keeps nothing of it, so the text is parsed once more to
    // measure the tree of values the reader had to build.
    if (text.starts_with("[")) bytes += json::parse(text)->as_array().capacity() * sizeof(json::Value);
    return bytes;
  };
  const std::pair<const char*, std::string> cases[] = {
      {"a mark of short IDs", marked(20000, 0)},
      {"a mark of long IDs", marked(2000, 100)},
      {"edge types", R"({"edges": {"types": [)" + strings(20000, 20) + "]}}"},
      {"filters", "{\"filters\": [" + filters + "]}"},
      {"a list", "[" + zeros + "]"},
  };
  for (const auto& [what, text] : cases) {
    SCOPED_TRACE(what);
    const std::filesystem::path file = tmp / "v.json";
    write_file(file, text);
    // Takes the path a view file takes, with the budget passed in: view_parse_holds supplies the
    // amount to ask for, and view_from_text does the parsing once it is granted.
    const auto read = [&](const budget::SharedBudget& memory) {
      return read_named_file(file, FileKind{"view", view_parse_holds},
                             [](std::string_view t) { return view_from_text(t); }, memory);
    };
    const auto none = [] { return std::uint64_t{0}; };
    auto roomy = budget::MemoryBudget::make(std::uint64_t{1} << 30, none);
    auto v = read(roomy);
    ASSERT_TRUE(v) << v.error().text() << ": " << v.error().cause();
    // The same text read without a budget is the yardstick; admission may refuse a file but must
    // not change what is read from it.
    auto plain = view_from_text(text);
    ASSERT_TRUE(plain);
    EXPECT_EQ(v->style, plain->style);
    EXPECT_EQ(v->filters, plain->filters);
    EXPECT_EQ(v->edges, plain->edges);
    // The text and the values made from it are in memory together while parsing, so the two are
    // added. This is a lower bound, which is why the peak is compared with at least and not for
    // equality.
    const std::uint64_t held = text.size() + kept(*v, text);
    EXPECT_GE(roomy->peak(), held);
    // The reservation covers the reading and not the view's lifetime: it is back to 0 although v
    // is still alive.
    EXPECT_EQ(roomy->reserved(), 0u);

    // Half of what is surely held cannot be enough, so the request must be turned down. The
    // reserved amount is checked again afterwards, because a refused request that stayed booked
    // would shrink the budget for later readers.
    auto tight = budget::MemoryBudget::make(held / 2, none);
    auto refused = read(tight);
    ASSERT_FALSE(refused);
    const std::string said = refused.error().text();
    EXPECT_TRUE(said.starts_with("admission refused: the view " + file.string() + " needs ")) << said;
    EXPECT_TRUE(said.ends_with("; run it where more memory is free")) << said;
    EXPECT_EQ(tight->reserved(), 0u);
  }
}

TEST(ViewFile, NonObjectsAndIgnoredMembersGiveDefaults) {
  // Two kinds of leniency are covered: a whole text that is no object, and an object whose layout,
  // camera or unused members have an unexpected type or are null. A null style or null filters get
  // no such pardon; BadFilesGiveTheReadersTextsUnderTheirPath has them fail.
  for (const char* text : {"{}", "[]", "\"view\"", "3", "null", "true", R"({"layout": 3})", R"({"layout": null})",
                           R"({"camera": null, "filters": [], "dataset_id": 7, "zorva_version": {}})"}) {
    SCOPED_TRACE(text);
    auto v = view_from_text(text);
    ASSERT_TRUE(v) << v.error().text();
    EXPECT_EQ(v->camera, CameraChoice(CameraFit{}));
    EXPECT_EQ(v->style, style::Style{});
    EXPECT_TRUE(v->filters.empty());
    EXPECT_EQ(v->edges, style::EdgeView{});
    EXPECT_FALSE(v->layout);
  }
  auto pivot = view_from_text(R"({"layout": "pivot"})");
  ASSERT_TRUE(pivot);
  EXPECT_EQ(pivot->layout, "pivot");
}

// A document of one member converted to a view: it reads, or fails with the reader's
// `error` (not null) under the member's name.
void expect_view(const std::string& text, const char* error) {
  auto v = view_from_text(text);
  if (error) {
    ASSERT_FALSE(v);
    // The reader's own text, at its place in the document.
    const std::string text = v.error().text();
    // Including " at line " in the prefix pins the message to its very end while leaving the
    // position open, so the cases need no column numbers.
    EXPECT_TRUE(text.starts_with(std::string(error) + " at line ")) << text;
  } else {
    EXPECT_TRUE(v) << v.error().text();
  }
}

// The style records of a view, read from its text: keys in any order, a repeated key
// refused, either shape at every level, and the readers' texts at their positions.
TEST(ViewRecords, ConversionsAndTheirTexts) {
  const std::string color = R"({"source": "None", "scale": "Auto", "palette": "Ember", "categorical": false})";
  const std::string size = R"({"source": "None", "scale": "Sqrt", "min_px": 3, "max_px": 18})";
  const std::string basics = R"("base_node_px": 4, "edge_px": 1, "edge_alpha": 0.25, "show_edges": true,
                                "show_arrows": true, "show_labels": true)";
  // Starts from a style that has what it needs and adds the extra members at its end, so a failure
  // can come from nothing but the addition.
  auto style_with = [&](const std::string& extra) {
    return "{\"color\": " + color + ", \"size\": " + size + ", " + basics + extra + "}";
  };
  // The closing bracket is left off so that cases can add elements. Nine is the shortest array
  // that reads: the ninth element, label_field, may be missing from an object but not from an
  // array.
  const std::string nine = "[" + color + ", " + size + ", 4, 1, 0.25, true, true, true, null";
  struct Case {
    const char* what;
    std::string style;  // the `style` member
    const char* error;  // nullptr: reads
  };
  // Errors surface in reading order. A value of the wrong type is reported as soon as it is met,
  // while missing fields come to light at the end of their object. That is why many cases can be
  // tiny fragments without the required members and still give the error of the one value they
  // test.
  const Case cases[] = {
      {"array of 9", nine + "]", nullptr},
      {"array of 8", "[" + color + ", " + size + ", 4, 1, 0.25, true, true, true]",
       "invalid length 8, expected struct Style with 20 elements"},
      {"array of 21", nine + ", false, \"none\", true, false, false, false, false, [1,1,1], null, [], 0, 7]",
       "trailing characters"},
      {"missing show_labels", "{\"color\": " + color + ", \"size\": " + size +
                                  R"(, "base_node_px": 4, "edge_px": 1, "edge_alpha": 0.25, "show_edges": true,
                                  "show_arrows": true})",
       "missing field `show_labels`"},
      {"only edge_px", R"({"edge_px": 2})", "missing field `color`"},
      {"first bad key in file order", R"({"edge_px": "wide", "color": 5})",
       "invalid type: string \"wide\", expected f32"},
      {"type error before missing field", R"({"show_edges": 1})", "invalid type: integer `1`, expected a boolean"},
      {"repeated key", style_with(R"(, "edge_alpha": 0.75)"), "duplicate field `edge_alpha`"},
      {"unknown key", style_with(R"(, "glow": {"any": [1, 2]})"), nullptr},
      {"mark name and nodes", style_with(R"(, "marks": [{"name": "m", "nodes": ["a"]}])"), nullptr},
      {"mark array of 5", style_with(R"(, "marks": [["m", null, 1, false, true]])"),
       "invalid length 5, expected struct Mark with 6 elements"},
      {"colour map array of 5", R"({"color": ["None", "Auto", "Ember", null, false], "size": )" + size + ", " + basics + "}",
       nullptr},
      {"colour map array of 4", R"({"color": ["None", "Auto", "Ember", null], "size": )" + size + ", " + basics + "}",
       "invalid length 4, expected struct ColorMap with 11 elements"},
      {"palette in lower case", R"({"color": {"source": "None", "scale": "Auto", "palette": "viridis",
        "categorical": false}})",
       "unknown variant `viridis`, expected one of `Viridis`, `Magma`, `Plasma`, `Inferno`, `Categorical`, `Ember`, "
       "`Ice`, `Ash`, `Stellar`"},
      {"group rule null", R"({"color": {"source": "None", "scale": "Auto", "palette": "Ember",
        "categorical": false, "group_rule": null}})",
       "expected value"},
      {"cvd null", R"({"color": {"source": "None", "scale": "Auto", "palette": "Ember",
        "categorical": false, "cvd_sim": null}, "size": )" + size + ", " + basics + "}",
       nullptr},
      {"bare NodeProperty", R"({"color": {"source": "NodeProperty"}})",
       "invalid type: unit variant, expected newtype variant"},
      {"source object of two", R"({"color": {"source": {"InDegree": null, "OutDegree": null}}})",
       "invalid value: map, expected map with a single key"},
      {"source key twice", R"({"color": {"source": {"InDegree": null, "InDegree": null}}})",
       "duplicate field `InDegree`"},
      {"class colour key", R"({"color": {"class_colors": {"1a": [1, 0, 0]}}})",
       "expected `\"`"},
      {"top_k fraction", R"({"color": {"top_k": 2.5}})", "invalid type: floating point `2.5`, expected u32"},
      {"top_k negative", R"({"color": {"top_k": -1}})", "invalid value: integer `-1`, expected u32"},
      {"colour of two", R"({"node_color": [1, 1]})", "invalid length 2, expected an array of length 3"},
      {"colour of four", R"({"node_color": [1, 1, 1, 1]})", "trailing characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_view("{\"style\": " + c.style + "}", c.error);
  }
  // The eleven elements left off the array take their defaults: grey for the nodes, crossing_dim
  // on and taper off. A positional style from a shorter list of fields thus still gets usable
  // values for the rest.
  auto arr = view_from_text("{\"style\": " + nine + "]}");
  EXPECT_EQ(arr->style.node_color, (style::Rgb{style::kDefaultGrey, style::kDefaultGrey, style::kDefaultGrey}));
  EXPECT_TRUE(arr->style.crossing_dim);
  EXPECT_FALSE(arr->style.taper);
}

TEST(ViewRecords, PredicatesEdgesAndCamera) {
  struct Case {
    const char* what;
    const char* doc;
    const char* error;
  };
  // A filter's value has to be a string, and the number 5 is not converted. Enum names are
  // accepted bare or as an object with one key and null, for the operator as for the field. Prop
  // needs a name with it and is refused when bare.
  const Case cases[] = {
      {"value as number", R"({"filters": [{"field": "InDegree", "op": "Eq", "value": 5}]})",
       "invalid type: integer `5`, expected a string"},
      {"op as number", R"({"filters": [{"field": "InDegree", "op": 3, "value": "5"}]})",
       "expected value"},
      {"op as one-key object", R"({"filters": [{"field": {"InDegree": null}, "op": {"Eq": null}, "value": "5"}]})",
       nullptr},
      {"bare Prop", R"({"filters": [{"field": "Prop", "op": "Eq", "value": "5"}]})",
       "invalid type: unit variant, expected newtype variant"},
      {"field of no key", R"({"filters": [{"field": {}, "op": "Eq", "value": "5"}]})", "expected value"},
      {"predicate array", R"({"filters": [[{"Analysis": "leiden/community"}, "Ne", "2"]]})", nullptr},
      {"edges of nulls", R"({"edges": [null, null, null]})", nullptr},
      {"edges empty array", R"({"edges": []})", "invalid length 0, expected struct EdgeView with 3 elements"},
      {"window pair", R"({"edges": {"window": [1, 2, 3]}})", "trailing characters"},
      {"camera array", R"({"camera": [[0, 0], 2]})", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_view(c.doc, c.error);
  }
}

TEST(DefaultView, ViewFileElseCommunities) {
  Showcase s;
  make_showcase(s);
  // A folder named default.json counts as no default view.
  fs::create_directories(s.bundle / "views" / "default.json");
  auto v = open_default_view(s.bundle);
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(v->style.color.source, style::Source::analysis("leiden"));
  // The bundle opened for its communities is handed on, and a render from it is the render
  // from the path.
  std::shared_ptr<const store::dataset::Dataset> opened;
  // This overload hands back the dataset it had to open to look for communities, which saves the
  // caller from opening the bundle again.
  auto kept = open_default_view(s.bundle, opened);
  ASSERT_TRUE(kept && opened);
  EXPECT_EQ(opened->node_count(), s.ds->node_count());
  auto from_handle = render_view(opened, *kept, std::nullopt, 200, 100, {}, false);
  auto from_path = render_view(s.bundle, *kept, std::nullopt, 200, 100, {}, false);
  ASSERT_TRUE(from_handle && from_path);
  // The same pointer, not merely an equal dataset: the render goes on with the handle it was
  // given.
  EXPECT_EQ(from_handle->dataset, opened);
  EXPECT_EQ(from_handle->packet.node_ids, from_path->packet.node_ids);
  EXPECT_EQ(from_handle->zoom, from_path->zoom);
  // The folder has to go first, since a file cannot be written at a path where a folder stands.
  fs::remove(s.bundle / "views" / "default.json");
  write_file(s.bundle / "views" / "default.json", R"({"layout": "x", "style": 1})");
  // The handle still points to the dataset from the earlier call. It is cleared so that the check
  // after the next call speaks of that call alone.
  opened.reset();
  EXPECT_FALSE(open_default_view(s.bundle, opened));
  EXPECT_FALSE(opened);  // a view file is read without opening the bundle
  auto bad = open_default_view(s.bundle);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), (s.bundle / "views" / "default.json").string());
  EXPECT_EQ(bad.error().cause(), "invalid type: integer `1`, expected struct Style at line 1 column 26");
  write_file(s.bundle / "views" / "default.json", R"({"layout": "x"})");
  // The bundle still has its leiden communities, yet the layout comes from the file: a readable
  // view file takes precedence over the communities.
  EXPECT_EQ(open_default_view(s.bundle)->layout, "x");

  Showcase plain;
  make_showcase(plain, false);
  auto d = open_default_view(plain.bundle);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->style, style::Style{});
  using namespace analysis::result;
  // Three states of one bundle follow each other: no communities gives the default style, louvain
  // alone is taken, and once leiden is stored too it is preferred over louvain. The bundle is
  // opened anew by path at each step, so the columns just stored are seen.
  store_column(*plain.ds, "louvain", "community", EntityKind::Node, Partition{1, 0}, std::vector<std::uint32_t>(24, 0));
  EXPECT_EQ(open_default_view(plain.bundle)->style.color.source, style::Source::analysis("louvain"));
  store_column(*plain.ds, "leiden", "community", EntityKind::Node, Partition{1, 0}, std::vector<std::uint32_t>(24, 0));
  EXPECT_EQ(open_default_view(plain.bundle)->style.color.source, style::Source::analysis("leiden"));

  // A bundle that does not exist is an error of the dataset and does not fall back to a default
  // view.
  auto none = open_default_view(plain.dir / "missing.zorva");
  ASSERT_FALSE(none);
  EXPECT_TRUE(std::holds_alternative<DatasetError>(none.error().wrapped()));
}

// Checking what a view names gives the verdict applying it gives, and reads no column out:
// what it holds stays below one byte a node, which any column or mask read out takes.
TEST(ViewNames, CheckedAsAppliedWithoutReadingAColumn) {
  if (!testkit::HeapPeak::available()) GTEST_SKIP() << "needs the address sanitizer's allocation hooks";
  using namespace analysis::result;
  namespace filter = render::filter;
  using style::Op;
  using style::Predicate;
  using style::Source;
  // The limit scales with this number: a mask of one byte a node would already take 50000 bytes.
  // With few nodes, ordinary small allocations would hide the difference.
  constexpr std::uint32_t n = 50000;
  TempDir dir;
  TestGraph g = testkit::plain(n, true, {{0, 1}, {1, 2}});
  g.types = true;
  for (auto& e : g.edges) e.type = "follows";
  auto texts = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"note"});
  std::vector<store::props::PropValue> scores, notes;
  for (std::uint32_t i = 0; i < n; ++i) {
    scores.push_back(store::props::PropValue::f64(i));
    notes.push_back(store::props::PropValue::str((*texts)[0]));
  }
  g.node_props.push_back(prop("score", Kind::F64, scores));
  g.node_props.push_back(prop("note", Kind::Utf8, notes, texts));
  auto ds = testkit::build_graph(dir / "g.zorva", g);
  ASSERT_TRUE(ds);
  std::vector<double> rank(n);
  std::vector<std::uint32_t> part(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    rank[i] = i;
    part[i] = i % 7;
  }
  store_column(*ds, "rank", "value", EntityKind::Node, Numeric{}, rank);
  store_column(*ds, "part", "community", EntityKind::Node, Partition{7, 0}, part);
  // An edge column has one value per edge, and the graph has two. It exists and can be found by
  // name, but colour and node filters need a column of nodes.
  store_column(*ds, "edgy", "w", EntityKind::Edge, Numeric{}, std::vector<double>{1.0, 2.0});

  struct Case {
    std::string name;
    Source color, size;
    std::vector<Predicate> filters;
    style::EdgeView edges;
  };
  const Predicate by_part{style::AnalysisRef{"part/community"}, Op::Ge, "0"};
  const Predicate by_note{style::PropName{"note"}, Op::Contains, "o"};
  const Predicate by_score{style::PropName{"score"}, Op::Ge, "1"};
  const Predicate by_edge_column{style::AnalysisRef{"edgy/w"}, Op::Gt, "0"};
  const Predicate by_word{style::AnalysisRef{"rank"}, Op::Lt, "abc"};
  // Both the result and the operand are wrong here, so the case settles which of the two is
  // reported.
  const Predicate missing_by_word{style::AnalysisRef{"nothing"}, Op::Lt, "abc"};
  style::EdgeView follows, likes, timed;
  follows.types = std::vector<std::string>{"follows"};
  likes.types = std::vector<std::string>{"likes"};
  timed.window = style::TimeWindow{0, 10};
  // The edge cases carry a filter, because the reference below calls apply_window only when there
  // are filters; without one their edge settings would not be applied.
  const Case cases[] = {
      {"a property and stored columns", Source::property("score"), Source::analysis("rank/value"), {by_part}, {}},
      {"a partition, degree and a text filter", Source::analysis("part"), Source::in_degree(), {by_note}, {}},
      {"edge types named", Source::none(), Source::out_degree(), {by_score}, follows},
      {"free text mapped", Source::property("note"), Source::none(), {}, {}},
      {"no such property", Source::none(), Source::property("age"), {}, {}},
      {"no such result", Source::analysis("rank/value"), Source::analysis("nothing"), {}, {}},
      {"no such column", Source::analysis("rank/other"), Source::none(), {}, {}},
      {"an edge column", Source::analysis("edgy"), Source::none(), {}, {}},
      {"a filter on an edge column", Source::none(), Source::none(), {by_score, by_edge_column}, {}},
      {"a stored column compared with a word", Source::none(), Source::none(), {by_word}, {}},
      {"a missing result before its operand", Source::none(), Source::none(), {missing_by_word}, {}},
      {"an edge type the dataset lacks", Source::none(), Source::none(), {by_score}, likes},
      {"a window without times", Source::none(), Source::none(), {by_score}, timed},
  };
  // Success becomes an empty text, so one comparison covers both outcomes: the check has to accept
  // what applying accepts and fail with the same words where it fails.
  const auto text_of = [](const auto& r) { return r ? std::string() : r.error().text(); };
  for (const Case& c : cases) {
    HeadlessView view;
    view.style.color.source = c.color;
    view.style.size.source = c.size;
    view.filters = c.filters;
    view.edges = c.edges;
    // What applying the view says, reading every value.
    std::string applied;
    // The colour comes before the size, and the first failure is kept. The filters are tried only
    // if both resolve, so this order is part of what the check has to match.
    for (const Source* source : {&c.color, &c.size})
      if (auto r = render::columns::resolve(*ds, *source); applied.empty() && !r)
        applied = Error::dataset(r.error()).text();
    if (applied.empty() && !c.filters.empty())
      if (auto r = filter::apply_window(*ds, c.filters, c.edges, nullptr, 1); !r)
        applied = Error::dataset(r.error()).text();
    std::uint64_t held = 0;
    std::string checked;
    {
      // The measurement lasts as long as this object, so the block holds the check and nothing
      // else; the reference above, which does read columns, stays outside it. The peak is read
      // before the object goes.
      const testkit::HeapPeak peak;
      checked = text_of(check_view_names(view, *ds));
      held = peak.bytes();
    }
    EXPECT_EQ(checked, applied) << c.name;
    EXPECT_LT(held, n) << c.name;

    // The same view set by script lines, said at the line that set what fails.
    view.lines.color = ScriptLine{{"s.txt", 1}, "color by it"};
    view.lines.size = ScriptLine{{"s.txt", 2}, "size by it"};
    for (std::size_t i = 0; i < c.filters.size(); ++i)
      view.lines.filters.push_back(ScriptLine{{"s.txt", 3 + i}, "filter " + std::to_string(i)});
    std::string at_line;
    const std::optional<ScriptLine>* lines[] = {&view.lines.color, &view.lines.size};
    const Source* sources[] = {&c.color, &c.size};
    // The loops stop at the first failure, in the order colour, size, filters, and the message is
    // given the line that belongs to what failed.
    for (int k = 0; k < 2 && at_line.empty(); ++k)
      if (auto r = render::columns::resolve(*ds, *sources[k]); !r)
        at_line = at_script_line(*lines[k], Error::dataset(r.error())).text();
    // The filters are tried one at a time so that the failing one is known by its index. The edge
    // settings play no part in this expected text although view.edges is still set, so an edge
    // type the dataset lacks must not be reported here.
    for (std::size_t i = 0; i < c.filters.size() && at_line.empty(); ++i)
      if (auto r = filter::select_nodes(*ds, std::span(&c.filters[i], 1)); !r)
        at_line = at_script_line(view.lines.filters[i], Error::dataset(r.error())).text();
    {
      const testkit::HeapPeak peak;
      checked = text_of(check_script_names(view, *ds));
      held = peak.bytes();
    }
    EXPECT_EQ(checked, at_line) << c.name << " (script)";
    EXPECT_LT(held, n) << c.name << " (script)";
  }
}

}  // namespace
}  // namespace zorva::headless
