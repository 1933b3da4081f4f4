/*
 * Follows a parameter value from text or JSON into a typed map and out again through the readers.
 * Text enters through `param_value_of` for one spec or `check_params` for a whole analysis, and
 * JSON through `parse_param_value`; the spec's kind and range decide what is kept. Messages are
 * compared word for word, so rewording one in the library breaks tests here. The readers under
 * `params::` then take values from a finished map, and node lists are looked up in small datasets
 * built on disk. Two made-up analyses carry the general cases, and the registered ones are tried
 * on their own ranges.
 */
#include "zorva/analysis/params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zorva/analysis/registry.h"
#include "zorva/store/builder.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/graph_fixture.h"

namespace zorva::analysis::registry {
namespace {

// Covers the kinds the tests need, with bounds that differ in form. The two flags of `within` mark
// the lower and upper end as open: (0, 1, false, true) is reported as [0, 1), and (0, infinity,
// true, true) as (0, ∞). `count(100000)` is reported as [0, 100000]. The order here matters,
// because the unknown-parameter message lists the names in it.
std::vector<ParamSpec> sample_params() {
  return {
      ParamSpec::make("max_iterations", ParamKind::Integer, json::Value(100), "iterations").count(100000),
      ParamSpec::make("damping", ParamKind::Number, json::Value(0.85), "follow probability").within(0, 1, false, true),
      ParamSpec::make("tolerance", ParamKind::Number, json::Value(1e-8), "stop below")
          .within(0, std::numeric_limits<double>::infinity(), true, true),
      ParamSpec::make("shift", ParamKind::Integer, json::Value(0), "any integer"),
      ParamSpec::make("weighted", ParamKind::Flag, json::Value(false), "use weights"),
      ParamSpec::choice("direction", {"forward", "reverse"}, "which way"),
      ParamSpec::make("seeds", ParamKind::NodeIds, json::Value(), "original node IDs, comma separated"),
      ParamSpec::make("label", ParamKind::Text, json::Value(""), "a text"),
  };
}
// Holds a pointer to `sample_params`, not a list, so the specs are made when the function is
// called. `kBare` leaves that member out and stands for an analysis that takes no parameters.
const AnalysisInterface kSample{"sample", "Sample", "", &sample_params};
const AnalysisInterface kBare{"bare", "Bare", ""};

std::string compact(const json::Value& v) { return json::to_compact(v); }

// Kind comes before range: `7.0` for an integer is "not valid", while `-1` parses and is then
// refused by the range. A range message quotes the text as typed, so `5.` is not shown as 5.0.
TEST(Params, TextsParseByKindOrFailWithTheirMessage) {
  struct Case {
    std::string name, text, expect;  // compact JSON, or the error text
  };
  // The edges of the integer cases are those of a signed 64-bit number: -9223372036854775808 is
  // kept, and 9223372036854775808, one past the maximum, fails to parse instead of wrapping.
  // `1e999` is too large for a double and gets the same finite-number message as `inf`. Flags and
  // choices are case-sensitive. A node list stays raw text here, stray commas and spaces included,
  // since splitting it is left to `get_node_ids`.
  const Case cases[] = {
      {"max_iterations", "+7", "7"},
      {"max_iterations", "0", "0"},
      {"shift", "-0", "0"},
      {"shift", "-12", "-12"},
      {"shift", "-9223372036854775808", "-9223372036854775808"},
      {"shift", "9223372036854775808", "validation error: `9223372036854775808` is not valid for `shift`"},
      {"max_iterations", "7.0", "validation error: `7.0` is not valid for `max_iterations`"},
      {"max_iterations", " 7", "validation error: ` 7` is not valid for `max_iterations`"},
      {"max_iterations", "", "validation error: `` is not valid for `max_iterations`"},
      {"max_iterations", "-", "validation error: `-` is not valid for `max_iterations`"},
      {"max_iterations", "-1", "validation error: `max_iterations` must lie in [0, 100000], got -1"},
      {"max_iterations", "100001", "validation error: `max_iterations` must lie in [0, 100000], got 100001"},
      {"tolerance", "1e-8", "1e-8"},
      {"damping", ".5", "0.5"},
      {"damping", "5.", "validation error: `damping` must lie in [0, 1), got 5."},
      {"damping", "1", "validation error: `damping` must lie in [0, 1), got 1"},
      {"damping", "0", "0.0"},
      {"tolerance", "0", "validation error: `tolerance` must lie in (0, \u221e), got 0"},
      {"tolerance", "inf", "validation error: `inf` is not valid for `tolerance`: give a finite number"},
      {"tolerance", "NaN", "validation error: `NaN` is not valid for `tolerance`: give a finite number"},
      {"tolerance", "-Infinity", "validation error: `-Infinity` is not valid for `tolerance`: give a finite number"},
      {"tolerance", "1e999", "validation error: `1e999` is not valid for `tolerance`: give a finite number"},
      {"tolerance", ".", "validation error: `.` is not valid for `tolerance`"},
      {"tolerance", "1e", "validation error: `1e` is not valid for `tolerance`"},
      {"tolerance", "0x10", "validation error: `0x10` is not valid for `tolerance`"},
      {"weighted", "yes", "true"},
      {"weighted", "1", "true"},
      {"weighted", "on", "true"},
      {"weighted", "off", "false"},
      {"weighted", "0", "false"},
      {"weighted", "TRUE", "validation error: `TRUE` is not valid for `weighted`"},
      {"weighted", "Yes", "validation error: `Yes` is not valid for `weighted`"},
      {"direction", "reverse", "\"reverse\""},
      {"direction", "Forward", "validation error: `direction` takes one of forward, reverse"},
      {"seeds", " a, ,b ,", "\" a, ,b ,\""},
      {"label", "", "\"\""},
  };
  const auto specs = sample_params();
  for (const Case& c : cases) {
    const ParamSpec* spec = nullptr;
    for (const auto& s : specs)
      if (s.name == c.name) spec = &s;
    // Stops on a misspelt name in the table before the null pointer is dereferenced below.
    ASSERT_NE(spec, nullptr);
    auto v = param_value_of(*spec, c.text);
    // One string comparison serves both outcomes. Comparing compact JSON also tells number forms
    // apart: damping `0` must come out as 0.0, while an integer `0` stays 0.
    EXPECT_EQ(v ? compact(*v) : v.error().text(), c.expect) << c.name << " = " << c.text;
  }
}

TEST(Params, MapsFromTextsHoldEveryDeclaredName) {
  auto defaults = check_params(kSample, {});
  ASSERT_TRUE(defaults);
  // With no texts given, the map still holds a key for each declared parameter, `seeds` as null.
  // The keys print in alphabetical order, not in the order of declaration.
  EXPECT_EQ(compact(map_json(*defaults)),
            R"({"damping":0.85,"direction":"forward","label":"","max_iterations":100,"seeds":null,"shift":0,)"
            R"("tolerance":1e-8,"weighted":false})");
  // A name given twice is no error; the later text wins, so 0.25 replaces 0.5.
  auto twice = check_params(kSample, {{"damping", "0.5"}, {"damping", "0.25"}});
  ASSERT_TRUE(twice);
  EXPECT_EQ(params::get_number(*twice, "damping"), 0.25);
  auto unknown = check_params(kSample, {{"alpha", "1"}});
  EXPECT_EQ(unknown.error().text(),
            "validation error: `sample` has no parameter `alpha` (it takes max_iterations, damping, tolerance, shift, "
            "weighted, direction, seeds, label)");
  EXPECT_EQ(check_params(kBare, {{"x", "1"}}).error().text(),
            "validation error: `bare` has no parameter `x` (it takes none)");
}

// The registered analyses hold every factor, probability, tolerance and count to the values
// it means something for: outside them a run used to compute garbage and call it completed.
TEST(Params, RegisteredAnalysesRefuseValuesOutsideTheirMeaning) {
  struct Case {
    std::string analysis, name, text, range;  // range empty: accepted
  };
  // Boundary values are the telling ones. Damping 0 is accepted for `pagerank`, whose range is
  // closed at 0, and 1 is refused because the upper end is open; `infomap` takes a teleport of 1
  // because its range is closed at both ends.
  const Case cases[] = {
      {"pagerank", "damping", "2", "[0, 1)"},
      {"pagerank", "damping", "-1", "[0, 1)"},
      {"pagerank", "damping", "1", "[0, 1)"},
      {"pagerank", "damping", "0", ""},
      {"pagerank", "tolerance", "-1e-9", "[0, \u221e)"},
      {"pagerank", "tolerance", "0", ""},
      {"ppr", "damping", "1", "(0, 1)"},
      {"betweenness", "epsilon", "-1", "(0, 1)"},
      {"betweenness", "epsilon", "0", "(0, 1)"},
      {"betweenness", "delta", "0", "(0, 1)"},
      {"betweenness", "delta", "5", "(0, 1)"},
      {"betweenness", "max-samples", "-1", "[0, \u221e)"},
      {"infomap", "teleport", "5", "[0, 1]"},
      {"infomap", "teleport", "-1", "[0, 1]"},
      {"infomap", "teleport", "1", ""},
      {"infomap", "budget", "-1", "[0, \u221e)"},
      {"katz", "alpha_share", "-0.5", "(0, 1)"},
      {"katz", "alpha_share", "1", "(0, 1)"},
      {"katz", "tolerance", "-1", "[0, \u221e)"},
      {"hits", "tolerance", "-1", "[0, \u221e)"},
      {"eigenvector", "tolerance", "-1", "[0, \u221e)"},
      {"louvain", "resolution", "-1", "[0, \u221e)"},
      {"leiden", "resolution", "-1", "[0, \u221e)"},
      {"leiden", "resolution", "0", ""},
      {"leiden_stability", "resolution", "-0.1", "[0, \u221e)"},
      {"leiden_stability", "runs", "1", "[2, 1000]"},
      {"closeness", "pivots", "-2", "[0, 4294967295]"},
      {"hyperball", "max-rounds", "-1", "[0, 4294967295]"},
  };
  for (const Case& c : cases) {
    const AnalysisInterface* a = find_analysis(c.analysis);
    ASSERT_NE(a, nullptr) << c.analysis;
    auto m = check_params(*a, {{c.name, c.text}});
    if (c.range.empty()) {
      EXPECT_TRUE(m) << c.analysis << " " << c.name << "=" << c.text << ": " << m.error().text();
      // An accepted value has no message to compare, so the refusal checks below are skipped.
      continue;
    }
    ASSERT_FALSE(m) << c.analysis << " " << c.name << "=" << c.text;
    EXPECT_EQ(m.error().text(),
              "validation error: `" + c.name + "` must lie in " + c.range + ", got " + c.text);
    // Agents' JSON values meet the same range.
    auto j = parse_param_value(*a, json::Value::object({{c.name, json::Value(std::stod(c.text))}}));
    // Only the refusal is checked, not its text: `stod` makes a double of "-2", and an integer
    // parameter turns a double away by its kind, as 100.0 shows in the next test.
    EXPECT_FALSE(j) << c.analysis << " " << c.name;
  }
}

// JSON already carries types, so nothing is converted between kinds: 100.0 is no integer though it
// is whole, and 1 is no flag though the text `1` is accepted as true.
TEST(Params, JsonValuesAreCheckedByKind) {
  struct Case {
    std::string json, expect;
  };
  const Case cases[] = {
      {R"({"max_iterations":100.0})", "validation error: `max_iterations` takes an integer"},
      {R"({"max_iterations":-3})", "validation error: `max_iterations` must lie in [0, 100000], got -3"},
      {R"({"damping":"x"})", "validation error: `damping` takes a number"},
      {R"({"damping":2})", "validation error: `damping` must lie in [0, 1), got 2"},
      {R"({"weighted":1})", "validation error: `weighted` takes true or false"},
      {R"({"label":1})", "validation error: `label` takes text"},
      {R"({"direction":"Forward"})", "validation error: `direction` takes one of forward, reverse"},
      {R"({"seeds":["a",1]})", "validation error: `seeds` takes a list of node ID strings"},
      {R"({"seeds":7})", "validation error: `seeds` takes a list of node ID strings"},
      {R"({"seeds":{"a":"b"}})", "validation error: `seeds` takes a list of node ID strings"},
      {R"({"nope":1})", "validation error: `sample` has no parameter `nope`"},
  };
  for (const Case& c : cases) {
    // The parse result is dereferenced unchecked, so each row must be well-formed JSON; a row
    // tests the value's kind or range, never the JSON syntax.
    auto v = parse_param_value(kSample, *json::parse(c.json));
    ASSERT_FALSE(v) << c.json;
    EXPECT_EQ(v.error().text(), c.expect) << c.json;
  }
  // The text form of a node list, as the parameter's help gives it, is kept for the node reader.
  auto text = parse_param_value(kSample, *json::parse(R"({"seeds":"a, b"})"));
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(text->at("seeds"), json::Value("a, b"));
  auto ok = parse_param_value(kSample, *json::parse(R"({"tolerance":1,"seeds":[],"shift":-4,"direction":"reverse"})"));
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_TRUE(ok->at("tolerance").is_u64());  // kept in the form it came in
  // The reader converts on the way out: the stored integer 1 is read as 1.0.
  EXPECT_EQ(params::get_number(*ok, "tolerance"), 1.0);
  // `shift` is legitimately -4 in the map, but `get` yields unsigned numbers and gives 0 for a
  // negative one.
  EXPECT_EQ(params::get(*ok, "shift"), 0u);
  EXPECT_EQ(params::get_text(*ok, "direction"), "reverse");
}

// A value of the wrong kind does not stop a reader: `get` falls back to 0 for -1 and 2.5, and
// `get_number` to NaN for text and null. A caller can't tell such a 0 from a real one, so kinds
// have to be checked before the map is read.
TEST(Params, ReadersConvertOrGiveTheirNeutralValue) {
  ParamMap m{{"a", json::Value(-1)}, {"b", json::Value(2.5)}, {"c", json::Value(7)}, {"d", json::Value("x")},
             {"e", json::Value()}};
  EXPECT_EQ(params::get(m, "a"), 0u);
  EXPECT_EQ(params::get(m, "b"), 0u);
  EXPECT_EQ(params::get(m, "c"), 7u);
  EXPECT_EQ(params::get_number(m, "a"), -1.0);
  EXPECT_TRUE(std::isnan(params::get_number(m, "d")));
  EXPECT_TRUE(std::isnan(params::get_number(m, "e")));
  // A name absent from the map ends the process, unlike a present null. The death test runs the
  // call in a child process, so the remaining tests go on.
  EXPECT_DEATH(params::get(m, "zzz"), "undeclared parameter `zzz`");
}

// Nodes 0, 1, 2 with the given IDs of one declared type, and no edges.
store::dataset::DatasetHandle id_dataset(const testkit::TempDir& tmp, store::schema::IdType type,
                                         const std::vector<store::ids::IdRef>& ids) {
  namespace b = store::builder;
  // The type's number is part of the folder name, so datasets of different ID types can share one
  // temporary directory.
  const std::filesystem::path dest = tmp / ("ids" + std::to_string(static_cast<int>(type)));
  auto bld = b::create(dest, "ids", true, b::EntityDecl{{}, std::nullopt, type},
                       b::EntityDecl{{}, std::nullopt, store::schema::IdType::I64}, true);
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and can't be used
  // in a function that returns one.
  EXPECT_TRUE(bld) << bld.error().text();
  // The order of pushing sets the node numbers that the expected lists rely on: the first ID
  // becomes node 0.
  for (const auto& id : ids) EXPECT_TRUE(b::push_node(*bld, id, {}));
  store::manifest::Provenance prov;
  prov.tool = "zorva-analysis tests";
  EXPECT_TRUE(b::finish(std::move(*bld), {}, {}, prov));
  auto ds = store::dataset::open(dest);
  EXPECT_TRUE(ds) << ds.error().text();
  return std::make_shared<const store::dataset::Dataset>(std::move(*ds));
}

TEST(Params, NodeIdListsResolveBothFormsInOrder) {
  using store::ids::IdRef;
  using store::schema::IdType;
  testkit::TempDir tmp;
  // These handles own the datasets; the table below holds bare pointers into them, so they must
  // live until the loop ends.
  const auto utf8 = id_dataset(tmp, IdType::Utf8, {IdRef::str("a"), IdRef::str("b"), IdRef::str("c")});
  const auto i64 = id_dataset(tmp, IdType::I64, {IdRef::i64(-5), IdRef::i64(7), IdRef::i64(1000)});
  const auto u64 = id_dataset(tmp, IdType::U64, {IdRef::u64(18446744073709551615u), IdRef::u64(0), IdRef::u64(3)});
  ASSERT_TRUE(utf8 && i64 && u64);

  struct Case {
    const store::dataset::Dataset* ds;
    std::string value;  // compact JSON
    std::vector<std::uint32_t> nodes;
    std::string error;  // the message when the call fails
  };
  // Text is split at commas, trimmed, and empty pieces are dropped, so " a, , b ," gives nodes 0
  // and 1. List elements are taken as they are, so [" a"] is unknown. Order and repeats are kept:
  // "c,a,c" gives 2, 0, 2. The first bad entry is the one reported, `zz` before `yy`. For unsigned
  // IDs, -5 and 18446744073709551616, one past the maximum, are unknown and don't wrap to another
  // node.
  const Case cases[] = {
      {utf8.get(), R"(" a, , b ,")", {0, 1}, ""},
      {utf8.get(), R"("c,a,c")", {2, 0, 2}, ""},
      {utf8.get(), R"(["b","a","b"])", {1, 0, 1}, ""},
      {utf8.get(), R"("")", {}, ""},
      {utf8.get(), R"(" , ,")", {}, ""},
      {utf8.get(), R"([])", {}, ""},
      {utf8.get(), "null", {}, ""},
      {utf8.get(), "5", {}, ""},
      {utf8.get(), R"({"a":"b"})", {}, ""},
      {utf8.get(), R"([" a"])", {}, "unknown node ID ` a`"},
      {utf8.get(), R"("a, zz, yy")", {}, "unknown node ID `zz`"},
      {utf8.get(), R"(["a",3,"zz"])", {}, "`seeds` takes node ID strings"},
      {utf8.get(), R"(["a",null])", {}, "`seeds` takes node ID strings"},
      {i64.get(), R"("1000, -5")", {2, 0}, ""},
      {i64.get(), R"(["7"])", {1}, ""},
      {i64.get(), R"("a")", {}, "unknown node ID `a`"},
      {i64.get(), R"([" 7"])", {}, "unknown node ID ` 7`"},
      {i64.get(), R"("3")", {}, "unknown node ID `3`"},
      {u64.get(), R"("18446744073709551615,3")", {0, 2}, ""},
      {u64.get(), R"(["0"])", {1}, ""},
      {u64.get(), R"("-5")", {}, "unknown node ID `-5`"},
      {u64.get(), R"("18446744073709551616")", {}, "unknown node ID `18446744073709551616`"},
  };
  for (const Case& c : cases) {
    auto value = json::parse(c.value);
    ASSERT_TRUE(value) << c.value;
    // The map is filled by hand, past `parse_param_value`, so that values such as 5 or an object
    // reach the reader, which answers them with an empty list.
    const ParamMap m{{"seeds", *value}};
    auto got = params::get_node_ids(m, *c.ds, "seeds");
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.value << ": " << got.error().text();
      EXPECT_EQ(*got, c.nodes) << c.value;
    } else {
      ASSERT_FALSE(got) << c.value;
      EXPECT_EQ(got.error().text(), "validation error: " + c.error) << c.value;
    }
  }
  // A missing key is fatal, whereas a key holding null gives an empty list.
  EXPECT_DEATH((void)params::get_node_ids(ParamMap{}, *utf8, "seeds"), "undeclared parameter `seeds`");
}

}  // namespace
}  // namespace zorva::analysis::registry
