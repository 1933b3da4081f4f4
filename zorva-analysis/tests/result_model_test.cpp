/*
 * Fixes the stored form of a result's metadata as text and checks the builder that fills it. The
 * JSON tests write one rich sample, compare it byte for byte, then read shortened, positional and
 * faulty inputs against their expected values or exact error messages. The builder test shows
 * which metadata is derived from the data handed in. The last test compares the byte figures given
 * for tables with the real text and, where the heap can be watched, with the memory a copy takes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zorva/analysis/result.h"
#include "zorva/base/json/codec.h"
#include "zorva/testkit/heap_peak.h"

namespace zorva::analysis::result {
namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Puts the harder parts of the format into one value: all four column kinds, three entities, a
// status with fields, a window, and stats that are NaN, infinite and finite. Version, program
// version and scope are not set here, so the expected text also pins their defaults.
Meta sample_meta() {
  Meta m;
  m.name = "pr";
  m.analysis = "pagerank";
  m.algorithm = "pull-power-iteration";
  m.dataset_id = "abc";
  m.edges.window = std::array<std::int64_t, 2>{5, 10};
  m.direction = "directed (incoming CSR)";
  // The keys are given out of order on purpose of the check: `damping` stands before `a` here, and
  // the expected text has `a` first.
  m.parameters = *json::parse(R"({"damping":0.85,"a":[1,"x"]})");
  m.seed = 7;
  m.wall_seconds = 1.5;
  m.status = NotConverged{kInf, 100};
  m.columns = {ColumnMeta{"score", EntityKind::Node, Numeric{}, "f64", 3, "stationary probability"},
               ColumnMeta{"class", EntityKind::Edge, Categorical{{"scc", "in"}}, "u8", 2, ""},
               ColumnMeta{"comm", EntityKind::Other, Partition{12, 1}, "u32", 5, "level 1"},
               ColumnMeta{"core", EntityKind::Node, Mask{}, "u8", 3, "in the core"}};
  m.tables = {"top"};
  // JSON has no number for these values. NaN is written as null and an infinity as the string
  // "inf" or "-inf". The stats come out sorted by name, so `rho` moves from first to last.
  m.stats = {{"rho", Stat{kNaN, std::nullopt}},
             {"gap", Stat{-kInf, NullSummary{"degree-preserving double edge swaps", 10, 0.5, kInf, -2.25}}},
             {"a", Stat{0.1, std::nullopt}}};
  m.summary = *json::parse(R"({"z":1,"b":null})");
  return m;
}

// Compared byte for byte, so indentation, key order and the missing final newline all count.
// Reformatting this literal breaks the test. The fields of a column's kind, such as `groups` and
// `level`, stand beside `kind` in the column itself and not in an object of their own.
constexpr std::string_view kSampleText = R"json({
  "name": "pr",
  "analysis": "pagerank",
  "algorithm": "pull-power-iteration",
  "version": 2,
  "zorva_version": "1.4.0",
  "dataset_id": "abc",
  "scope": "full graph",
  "edges": {
    "window": [
      5,
      10
    ]
  },
  "direction": "directed (incoming CSR)",
  "parameters": {
    "a": [
      1,
      "x"
    ],
    "damping": 0.85
  },
  "seed": 7,
  "wall_seconds": 1.5,
  "status": {
    "state": "not-converged",
    "residual": "inf",
    "iterations": 100
  },
  "columns": [
    {
      "name": "score",
      "entity": "node",
      "kind": "numeric",
      "dtype": "f64",
      "len": 3,
      "description": "stationary probability"
    },
    {
      "name": "class",
      "entity": "edge",
      "kind": "categorical",
      "names": [
        "scc",
        "in"
      ],
      "dtype": "u8",
      "len": 2,
      "description": ""
    },
    {
      "name": "comm",
      "entity": "other",
      "kind": "partition",
      "groups": 12,
      "level": 1,
      "dtype": "u32",
      "len": 5,
      "description": "level 1"
    },
    {
      "name": "core",
      "entity": "node",
      "kind": "mask",
      "dtype": "u8",
      "len": 3,
      "description": "in the core"
    }
  ],
  "tables": [
    "top"
  ],
  "stats": {
    "a": {
      "value": 0.1
    },
    "gap": {
      "value": "-inf",
      "null": {
        "model": "degree-preserving double edge swaps",
        "replicas": 10,
        "mean": 0.5,
        "sd": "inf",
        "z": -2.25
      }
    },
    "rho": {
      "value": null
    }
  },
  "summary": {
    "b": null,
    "z": 1
  }
})json";

TEST(ResultJson, MetaIsWrittenAndReadBackByteForByte) {
  const std::string text = json::to_pretty(sample_meta());
  EXPECT_EQ(text, kSampleText);
  auto back = json::from_text<Meta>(text);
  ASSERT_TRUE(back) << back.error().text();
  // The round trip is judged on the text: the sample holds a NaN, and a field by field comparison
  // would find it unequal to itself.
  EXPECT_EQ(json::to_pretty(*back), text);
  const auto& nc = std::get<NotConverged>(back->status);
  EXPECT_EQ(nc.residual, kInf);
  EXPECT_TRUE(std::isnan(back->stats.at("rho").value));
  EXPECT_EQ(back->stats.at("gap").null->sd, kInf);
  EXPECT_EQ(back->columns[1].kind, ColumnKind(Categorical{{"scc", "in"}}));
}

// The input leaves out edges, seed, tables, stats, summary and the column's description, and adds
// the unknown keys `x` and `extra`, which are ignored. It also gives the entity as an object with
// one null member, a second spelling the reader accepts.
TEST(ResultJson, OptionalKeysTakeTheirDefaults) {
  auto m = json::from_text<Meta>(
      R"({"name":"d","analysis":"degree","algorithm":"x","version":2,"zorva_version":"1","dataset_id":"i",)"
      R"("scope":"full graph","direction":"d","parameters":null,"wall_seconds":3,"status":{"state":"completed"},)"
      R"("columns":[{"entity":{"edge":null},"len":0,"dtype":"u8","name":"c","x":[1],"kind":"numeric"}],"extra":{}})");
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->wall_seconds, 3.0);
  EXPECT_EQ(m->columns[0].entity, EntityKind::Edge);
  // Writing does not repeat the input: the defaults are spelled out, the entity becomes a plain
  // string, the column's keys return to the fixed order, and 3 becomes 3.0 because the field is a
  // double.
  EXPECT_EQ(json::to_compact(*m),
            R"({"name":"d","analysis":"degree","algorithm":"x","version":2,"zorva_version":"1","dataset_id":"i",)"
            R"("scope":"full graph","edges":{},"direction":"d","parameters":null,"seed":null,"wall_seconds":3.0,)"
            R"("status":{"state":"completed"},"columns":[{"name":"c","entity":"edge","kind":"numeric","dtype":"u8",)"
            R"("len":0,"description":""}],"tables":[],"stats":{},"summary":null})");
}

// An array is read by position. Meta has 17 fields and 14 are given, so tables, stats and summary
// take their defaults. In the status the first element is the state and the next its field.
TEST(ResultJson, ArrayFormsReadInKeyOrder) {
  auto m = json::from_text<Meta>(
      R"(["n","degree","alg",2,"1.4.0","id","full graph",{},"d",{},null,0.5,["partial","cut short"],[]])");
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->status, ResultStatus(Partial{"cut short"}));
  EXPECT_TRUE(m->tables.empty());
  auto s = json::from_text<Stat>(R"(["inf"])");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->value, kInf);
  auto t = json::from_text<Table>(R"(["top",["node","score"],[[1,2.5],[2]]])");
  ASSERT_TRUE(t);
  // The second row has one cell for two columns. Rows are read as they are, without padding, so
  // code that walks a row must go by its own length.
  EXPECT_EQ(t->rows[1].size(), 1u);
}

TEST(ResultJson, FloatRules) {
  struct Case {
    std::string text;
    double value;
  };
  // The two spellings of infinity are exact. Another string, "INF" or an empty one included, reads
  // as NaN and is not an error.
  for (const Case& c : {Case{"null", kNaN}, Case{"\"inf\"", kInf}, Case{"\"-inf\"", -kInf}, Case{"\"INF\"", kNaN},
                        Case{"\"nan\"", kNaN}, Case{"\"\"", kNaN}, Case{"3", 3.0}, Case{"-0.0", -0.0},
                        Case{"1e-300", 1e-300}}) {
    auto s = json::from_text<Stat>("{\"value\":" + c.text + "}");
    ASSERT_TRUE(s) << c.text;
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(s->value)) << c.text;
    } else {
      // Compares the bits, because == holds between -0.0 and 0.0 and would not notice a lost sign.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(s->value), std::bit_cast<std::uint64_t>(c.value)) << c.text;
    }
  }
  EXPECT_EQ(json::to_compact(Stat{kNaN, std::nullopt}), R"({"value":null})");
  EXPECT_EQ(json::to_compact(Stat{kInf, std::nullopt}), R"({"value":"inf"})");
  EXPECT_EQ(json::to_compact(Stat{0.1, std::nullopt}), R"({"value":0.1})");
  // An explicit null and an absent key mean the same: there is no summary to compare with.
  auto no_null = json::from_text<Stat>(R"({"value":1,"null":null})");
  ASSERT_TRUE(no_null);
  EXPECT_FALSE(no_null->null);
  // A table cell differs from a stat here: infinity becomes a JSON null and not the string "inf".
  EXPECT_EQ(number_cell(kInf), json::Value());
  EXPECT_EQ(number_cell(2.5), json::Value(2.5));
}

TEST(ResultJson, ErrorFamilies) {
  // Holds the required fields except `name` and `columns`, so a case can add, repeat or leave out
  // one thing and get one error.
  const std::string head =
      R"("analysis":"a","algorithm":"x","version":2,"zorva_version":"1","dataset_id":"i","scope":"s",)"
      R"("direction":"d","parameters":{},"wall_seconds":1,"status":{"state":"completed"})";
  auto meta_with = [&](const std::string& extra) { return "{\"name\":\"n\"," + head + extra + "}"; };
  // Cuts `head` before its status and puts the given one last. As the text is pasted in unchecked,
  // a caller may close the status object and go on with more keys of Meta.
  auto status = [&](const std::string& st) {
    std::string h = head.substr(0, head.find(",\"status\""));
    return "{\"name\":\"n\"," + h + ",\"columns\":[],\"status\":" + st + "}";
  };
  auto column = [&](const std::string& body) { return meta_with(",\"columns\":[" + body + "]"); };
  struct Case {
    std::string text, message;
  };
  // The reader stops at the first fault it meets. The inputs with a bad version lack most other
  // fields, yet the version is what gets reported. 4294967296 is one above the largest u32, and
  // 2.0 is refused although it is a whole number. ColumnMeta, unlike Meta, Stat and Table, has no
  // array form.
  const Case cases[] = {
      {"5", "invalid type: integer `5`, expected struct Meta"},
      {"{" + head + "}", "missing field `name`"},
      {"{\"name\":\"a\",\"name\":\"a\"," + head + ",\"columns\":[]}", "duplicate field `name`"},
      {meta_with(""), "missing field `columns`"},
      {R"({"name":"n","analysis":"a","algorithm":"x","version":2,"zorva_version":"1","dataset_id":"i","scope":"s",)"
       R"("direction":"d","wall_seconds":1,"status":{"state":"completed"},"columns":[]})",
       "missing field `parameters`"},
      {R"({"name":"n","analysis":"a","algorithm":"x","version":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"name":"n","analysis":"a","algorithm":"x","version":2.0})", "invalid type: floating point `2.0`, expected u32"},
      {R"(["n","a","x",2])", "invalid length 4, expected struct Meta with 17 elements"},
      {meta_with(",\"columns\":[],\"seed\":-1"), "invalid value: integer `-1`, expected u64"},
      {meta_with(",\"columns\":[],\"stats\":{\"s\":{\"value\":true}}"),
       "data did not match any variant of untagged enum V"},
      {meta_with(",\"columns\":[],\"stats\":{\"s\":{}}"), "missing field `value`"},
      {meta_with(",\"columns\":[],\"stats\":{\"s\":{\"value\":1,\"null\":{\"model\":\"m\"}}}"),
       "missing field `replicas`"},
      {meta_with(",\"columns\":[],\"stats\":{\"s\":[]}"), "invalid length 0, expected struct Stat with 2 elements"},
      {column(R"({"name":"c","entity":"node","dtype":"u8","len":1,"kind":"partition","groups":1})"),
       "missing field `level`"},
      {column(R"({"name":"c","entity":"node","dtype":"u8","len":1,"kind":"partition","groups":12.0,"level":0})"),
       "invalid type: floating point `12.0`, expected u64"},
      {column(R"({"name":"c","entity":"node","dtype":"u8","len":1,"kind":"Numeric"})"),
       "unknown variant `Numeric`, expected one of `numeric`, `categorical`, `partition`, `mask`"},
      {column(R"({"name":"c","entity":"node","dtype":"u8","len":1})"), "missing field `kind`"},
      {column(R"({"name":"c","entity":"node","dtype":"u8","len":1,"kind":"mask","kind":"mask"})"),
       "duplicate field `kind`"},
      {column(R"({"name":"c","entity":"Node","dtype":"u8","len":1,"kind":"mask"})"),
       "unknown variant `Node`, expected one of `node`, `edge`, `other`"},
      {column(R"({"name":"c","entity":"node","dtype":"u8","kind":"mask"})"), "missing field `len`"},
      {column(R"({"name":"c","entity":"node","dtype":"u8","len":1,"kind":"categorical","names":"a"})"),
       "invalid type: string \"a\", expected a sequence"},
      {column(R"(["c","node"])"), "invalid type: sequence, expected struct ColumnMeta"},
      {status("{\"state\":\"done\"}"),
       "unknown variant `done`, expected one of `completed`, `not-converged`, `partial`"},
      {status("{\"state\":\"not-converged\",\"iterations\":1}"),
       "missing field `residual`"},
      {status("{\"state\":\"not-converged\",\"residual\":[],\"iterations\":1}"),
       "data did not match any variant of untagged enum V"},
      {status("3"), "invalid type: integer `3`, expected internally tagged enum ResultStatus"},
      {status("{}"), "missing field `state`"},
  };
  for (const Case& c : cases) {
    auto m = json::from_text<Meta>(c.text);
    ASSERT_FALSE(m) << c.text;
    // The whole message is compared, so a change of wording in the reader shows up here.
    EXPECT_EQ(m.error().message(), c.message) << c.text;
  }
  // A completed status ignores keys of the other variants; a repeated stat keeps the later one.
  std::string both = status(
      "{\"state\":\"completed\",\"residual\":1},\"stats\":{\"s\":{\"value\":1},\"s\":{\"value\":2}},"
      "\"columns\":[{\"description\":\"d\",\"kind\":\"mask\",\"name\":\"c\",\"entity\":\"node\",\"dtype\":\"u8\",\"len\":1}]");
  // The helper already wrote an empty `columns`, and the pasted text brings a second one, which
  // would be a duplicate field. This removes the first: `,"columns":[]` is 13 characters long.
  both.erase(both.find(",\"columns\":[]"), 13);
  auto ok = json::from_text<Meta>(both);
  ASSERT_TRUE(ok) << ok.error().text();
  // Stats are a map, where a repeated key replaces the earlier value. Repeating a field of Meta
  // itself is an error, as the cases above show.
  EXPECT_EQ(ok->stats.at("s").value, 2.0);
  EXPECT_EQ(ok->columns[0].kind, ColumnKind(Mask{}));
}

// A new result takes the analysis' name as its own name, until a caller changes it.
TEST(ResultBuilder, NewResultsAndTheirColumns) {
  AnalysisResult r = AnalysisResult::make("degree", "csr-row-length", "directed");
  EXPECT_EQ(r.meta.name, "degree");
  EXPECT_EQ(r.meta.version, 2u);
  EXPECT_EQ(r.meta.scope, "full graph");
  EXPECT_TRUE(r.meta.parameters.is_null() && r.meta.summary.is_null());
  EXPECT_EQ(r.meta.status, ResultStatus(Completed{}));
  // The type name and length in the metadata come from the vector: ten floats give "f32" and 10.
  r.add_column("x", EntityKind::Other, Numeric{}, "ten floats", std::vector<float>(10));
  // The chain works on a moved-from r and assigns the outcome back. A repeated stat is replaced,
  // while tables keep the order in which they were added, and their names in the metadata follow
  // the same order.
  r = std::move(r).with_stat("s", 1.0).with_stat("s", 2.0).with_table(Table{"b", {}, {}}).with_table(Table{"a", {}, {}});
  EXPECT_EQ(r.meta.columns[0].dtype, "f32");
  EXPECT_EQ(r.meta.columns[0].len, 10u);
  EXPECT_EQ(r.meta.stats.size(), 1u);
  EXPECT_EQ(r.meta.stats.at("s").value, 2.0);
  EXPECT_EQ(r.meta.tables, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(r.tables[1].name, "a");
}

// What tables take is known before their text is made: the text of cells of every kind (the
// longest numbers, escaped strings) fits its bound, and so does a copy of what they hold.
TEST(ResultTables, TheirTextAndWhatTheyHoldFitTheirFigures) {
  // Cells whose text is far from their size in memory. In JSON 300 quotes become 600 characters
  // and 300 control characters become 1800, so a bound taken from the string's length would fall
  // short.
  const json::Value cells[] = {
      json::Value(),
      json::Value(true),
      json::Value(-1.2345678901234567e-308),
      json::Value(-std::numeric_limits<double>::max()),
      json::Value(-0.000012345678901234567),
      json::Value(1234567890123456.7),
      json::Value(std::numeric_limits<std::int64_t>::min()),
      json::Value(std::numeric_limits<std::uint64_t>::max()),
      json::Value(std::numeric_limits<double>::quiet_NaN()),
      json::Value(std::string(300, '"')),
      json::Value(std::string(300, '\x01')),
      json::Value(std::string(5000, 'x')),
      json::Value("short"),
      json::Value::array({json::Value(1), json::Value::array({json::Value("deep")})}),
      json::Value::object({{std::string(40, 'k'), json::Value(std::string(40, 'v'))}}),
  };
  std::vector<Table> tables{Table{"rows", {"a", std::string(100, 'h')}, {}}, Table{"empty", {}, {}}};
  // Each of the 15 cells appears twice in its row, followed by a plain number. The rows are thus
  // one cell wider than the two named columns, and the figures must follow the cells and not the
  // header.
  for (const json::Value& cell : cells) tables[0].rows.push_back({cell, cell, json::Value(1.5)});
  const TablesBytes figure = tables_bytes(tables);
  const std::string text = json::to_pretty(tables);
  // The figure must not fall below the real text, or a writer relying on it would run out of room.
  // The next check keeps it from being uselessly high: at most twice the text plus 4096 bytes.
  EXPECT_GE(figure.text, text.size());
  EXPECT_LE(figure.text, 2 * text.size() + 4096);
  if (testkit::HeapPeak::available()) {
    std::uint64_t held = 0;
    {
      const testkit::HeapPeak peak;
      // The copy is made while the heap is watched, and the peak is read before the copy goes
      // away. Without that support the reading would mean nothing, hence the check around the
      // block.
      const std::vector<Table> copy = tables;
      held = peak.bytes();
    }
    EXPECT_LE(held, figure.held);
    EXPECT_LE(figure.held, 2 * held + 4096);
  }
}

}  // namespace
}  // namespace zorva::analysis::result
