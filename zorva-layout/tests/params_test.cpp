/*
 * Covers how LayoutParams are written, read and checked for range. There are two written forms,
 * the direct text in declaration order and the JSON value in key order, and both must read back to
 * equal parameters. The reader is then tried with texts that are loose but accepted and with texts
 * it refuses, down to the exact message. Finally, values out of range must be refused in the same
 * words by check_ranges and by from_text.
 */
#include "zorva/layout/driver/params.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zorva::layout {
namespace {

using meta::AlgorithmId;

std::string text_of(const LayoutParams& p) {
  std::string out;
  p.serialize(out);
  return out;
}

// Returns "read" on success, so a text accepted by mistake shows up as a mismatch in the
// comparison and error() is never called on a good result.
std::string read_error(std::string_view text) {
  auto r = LayoutParams::from_text(text);
  return r ? std::string("read") : r.error().text();
}

TEST(LayoutParamsForms, DefaultsWrittenAndReadBack) {
  for (const AlgorithmId id : {AlgorithmId::Multilevel, AlgorithmId::SnapTfdp, AlgorithmId::GraphNe,
                               AlgorithmId::CommunityFirst}) {
    // The optional parts are filled in because they default to null, and a round trip of nulls
    // would not show that their contents survive.
    LayoutParams p = LayoutParams::for_algorithm(id);
    p.seed = 42;
    p.fringe.leaf_order = "analysis:pagerank";
    p.anchor = AnchorParams{std::string("old.zorva"), "multilevel", 0.25};
    p.category_anchor = CategoryAnchor{"kind", 0.5f};
    auto back = LayoutParams::from_text(text_of(p));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, p);
    // The value form reads back too (its keys are only in another order).
    auto again = LayoutParams::from_text(json::to_compact(p.to_json()));
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(*again, p);
  }
  // Imported has no parameters of its own, which is why the loop above leaves it out; asking for
  // its defaults gives those of Multilevel.
  EXPECT_EQ(AlgorithmParams::default_for(AlgorithmId::Imported), AlgorithmParams::default_for(AlgorithmId::Multilevel));
}

TEST(LayoutParamsForms, TextFormInDeclarationOrderValueFormInKeyOrder) {
  const LayoutParams p = LayoutParams::for_algorithm(AlgorithmId::Multilevel);
  // The whole text is compared, so a new, renamed or moved field has to be changed here too.
  // Floating-point fields keep ".0" when whole, as in 30000000.0, while counts such as 400 do not.
  EXPECT_EQ(text_of(p),
            "{\"seed\":1,\"weight_field\":null,\"small_component\":64,\"algorithm\":{\"kind\":\"multilevel\","
            "\"force\":{\"ka\":1.0,\"kr\":1.0,\"kg\":0.01,\"theta\":0.8,\"eps\":0.01,\"cooling\":0.9,\"tol\":0.002,"
            "\"repulsion\":\"unit\"},\"coarsen\":{\"coarsest\":64,\"max_levels\":40,\"min_shrink\":0.2,"
            "\"storage_factor\":4.0},\"schedule\":{\"coarsest_iterations\":400,\"level_work\":30000000.0,"
            "\"min_iterations\":20,\"max_iterations\":250,\"skip_finest\":0}},\"fringe\":{\"strip_leaves\":false,"
            "\"strip_connectors\":false,\"leaf_order\":null,\"connector_max_degree\":64,\"leaf_spacing\":0.25},"
            "\"slot_name\":null,\"anchor\":null,\"category_anchor\":null}");
  const std::string value = json::to_compact(p.to_json());
  // 54 is the length of the expected prefix. "algorithm" now comes first and "coarsen" comes
  // before "force", unlike in the text form.
  EXPECT_EQ(value.substr(0, 54), "{\"algorithm\":{\"coarsen\":{\"coarsest\":64,\"max_levels\":40");
  // The value form holds numbers as double, so the float 0.01 appears with the digits of its
  // widened value. Narrowing it on reading gives the same float again, so the round trip still
  // holds.
  EXPECT_NE(value.find("\"kg\":0.009999999776482582"), std::string::npos);
  EXPECT_NE(value.find("\"slot_name\":null,\"small_component\":64"), std::string::npos);
  const std::string ne = json::to_compact(LayoutParams::for_algorithm(AlgorithmId::GraphNe).to_json());
  EXPECT_NE(ne.find("\"init\":{\"kind\":\"pmds\",\"pivots\":null}"), std::string::npos);
}

TEST(LayoutParamsForms, LenientReader) {
  struct Case {
    const char* text;
    LayoutParams expected;
  };
  LayoutParams seven = LayoutParams::for_algorithm(AlgorithmId::Multilevel);
  seven.seed = 7;
  seven.small_component = 9;
  LayoutParams ne = LayoutParams::for_algorithm(AlgorithmId::GraphNe);
  // A reference into ne, so the change below lands in the expected value. snap() gives the
  // parameters here because ne was made for GraphNe.
  SnapParams& s = *ne.snap();
  s.ne = false;  // left out: false
  LayoutParams fa2 = LayoutParams::for_algorithm(AlgorithmId::Multilevel);
  std::get<0>(fa2.algorithm).force.repulsion = Repulsion::Fa2;
  LayoutParams spacing = LayoutParams::for_algorithm(AlgorithmId::Multilevel);
  spacing.fringe.leaf_spacing = 1.0f;
  // Stops right before the value of repulsion, and ml_rest closes everything after it, so a case
  // only puts its own spelling of that value in between. coarsen and schedule are given as arrays
  // by position.
  const std::string ml_force =
      "{\"ka\":1,\"kr\":1,\"kg\":0.01,\"theta\":0.8,\"eps\":0.01,\"cooling\":0.9,\"tol\":0.002,\"repulsion\":";
  const std::string ml_rest =
      "},\"coarsen\":[64,40,0.2,4],\"schedule\":[400,3e7,20,250,0]}}";
  // "[1, null, 64]" sets seed, weight_field and small_component by position, and the other five
  // fields take their defaults. In the graph-ne case kind comes last, so the reader cannot depend
  // on seeing it before the fields it governs. Fa2 may be written as an object with one key,
  // holding either {} or null.
  const std::vector<std::pair<std::string, LayoutParams>> cases{
      {" {\"small_component\": 9, \"seed\": 7, \"extra\": [1, {\"x\": null}]} ", seven},
      {"[1, null, 64]", LayoutParams::for_algorithm(AlgorithmId::Multilevel)},
      {"{\"seed\":1,\"small_component\":64,\"algorithm\":{\"epochs\":0,\"negatives\":5,\"alpha\":1,\"beta\":8,"
       "\"init\":{\"kind\":\"pmds\"},\"gpu_min_nodes\":20000,\"deterministic\":false,\"kind\":\"graph-ne\"}}",
       ne},
      {"{\"seed\":1,\"small_component\":64,\"algorithm\":{\"kind\":\"multilevel\",\"force\":" + ml_force +
           "{\"fa2\":{}}" + ml_rest,
       fa2},
      {"{\"seed\":1,\"small_component\":64,\"algorithm\":{\"kind\":\"multilevel\",\"force\":" + ml_force +
           "{\"fa2\":null}" + ml_rest,
       fa2},
      {"{\"seed\":1,\"small_component\":64,\"fringe\":{\"leaf_spacing\":1}}", spacing},
  };
  for (const auto& [text, expected] : cases) {
    auto r = LayoutParams::from_text(text);
    ASSERT_TRUE(r) << text << ": " << r.error().text();
    EXPECT_EQ(*r, expected) << text;
  }
}

TEST(LayoutParamsForms, ReaderMessages) {
  const std::string ml = "\"algorithm\":{\"kind\":\"multilevel\",\"force\":{\"ka\":1,\"kr\":1,\"kg\":0.01,\"theta\":0.8,"
                         "\"eps\":0.01,\"cooling\":0.9,\"tol\":0.002,\"repulsion\":";
  const std::string ml_rest = "},\"coarsen\":[64,40,0.2,4],\"schedule\":[400,3e7,20,250,0]}";
  // Top-level errors are placed where they are noticed: the missing seed in the first text at its
  // closing brace, column 22. An unknown kind is also reported on the spot, at the closing quote
  // in column 61. Errors in the other algorithm fields appear only after that object has been
  // read, at the brace following it: the repulsion 2 stands in column 159, but the message says
  // 216. A value one character longer moves that column by one, as {} with 217 shows.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"{\"small_component\":64}", "missing field `seed` at line 1 column 22"},
      {"{}", "missing field `seed` at line 1 column 2"},
      {"{\"seed\":1,\"seed\":2,\"small_component\":64}", "duplicate field `seed` at line 1 column 16"},
      {"{\"seed\":1.0,\"small_component\":64}", "invalid type: floating point `1.0`, expected u64 at line 1 column 11"},
      {"{\"seed\":-1,\"small_component\":64}", "invalid value: integer `-1`, expected u64 at line 1 column 10"},
      {"[1]", "invalid length 1, expected struct LayoutParams with 8 elements at line 1 column 3"},
      {"\"x\"", "invalid type: string \"x\", expected struct LayoutParams at line 1 column 3"},
      {"{\"seed\":1,\"small_component\":64} x", "trailing characters at line 1 column 33"},
      {"{\"seed\":1,\"small_component\":64,\"algorithm\":{\"kind\":\"imported\"}}",
       "unknown variant `imported`, expected one of `multilevel`, `snap-tfdp`, `graph-ne`, `community-first` at line 1 "
       "column 61"},
      {"{\"seed\":1,\"small_component\":64,\"algorithm\":{\"kind\":\"multilevel\"}}",
       "missing field `force` at line 1 column 65"},
      {"{\"seed\":1,\"small_component\":64," + ml + "2" + ml_rest + "}",
       "invalid type: integer `2`, expected string or map at line 1 column 216"},
      {"{\"seed\":1,\"small_component\":64," + ml + "{}" + ml_rest + "}",
       "invalid value: map, expected map with a single key at line 1 column 217"},
      {"{\"seed\":1,\"small_component\":64," + ml + "\"Unit\"" + ml_rest + "}",
       "unknown variant `Unit`, expected one of `unit`, `linear`, `fa2` at line 1 column 221"},
  };
  // Compares the entire message, position included, so a shift of one column fails as well.
  for (const auto& [text, message] : cases) EXPECT_EQ(read_error(text), message) << text;
}

TEST(LayoutParamsRanges, RefusedWithTheFieldAndItsRange) {
  struct Case {
    std::string what;
    // A plain function pointer is enough, as the lambdas in the table capture nothing.
    void (*change)(LayoutParams&);
    std::string error;
  };
  auto ml = [](LayoutParams& p) -> MultilevelParams& { return std::get<0>(p.algorithm); };
  (void)ml;
  // The count limits are tested with the first value beyond them: 1000001, 10001 and 254. Cooling
  // excludes both ends, so exactly 1 is refused. The schedule case breaks a rule between two
  // fields: 300 is compared with the default maximum of 250.
  const std::vector<Case> cases{
      {"epochs", [](LayoutParams& p) { p.algorithm = AlgorithmParams::default_for(AlgorithmId::GraphNe); p.snap()->epochs = 1000001; },
       "`epochs` must be at most 1000000 (got 1000001)"},
      {"small_component", [](LayoutParams& p) { p.small_component = 10001; },
       "`small_component` must be at most 10000 (got 10001)"},
      {"max_levels", [](LayoutParams& p) { std::get<0>(p.algorithm).coarsen.max_levels = 254; },
       "`max_levels` must be at most 253 (got 254)"},
      {"pivots",
       [](LayoutParams& p) {
         // The parameters start as Multilevel, so the algorithm has to be replaced before snap()
         // is used to reach the init setting.
         p.algorithm = AlgorithmParams::default_for(AlgorithmId::SnapTfdp);
         p.snap()->init = PmdsInit{5000};
       },
       "`pivots` must be at most 1024 (got 5000)"},
      {"cooling", [](LayoutParams& p) { std::get<0>(p.algorithm).force.cooling = 1.0f; },
       "`cooling` must be between 0 and 1, both excluded (got 1)"},
      {"tol", [](LayoutParams& p) { std::get<0>(p.algorithm).force.tol = 0.0f; },
       "`tol` must be finite and greater than 0 (got 0)"},
      {"eps", [](LayoutParams& p) { std::get<0>(p.algorithm).force.eps = -0.5f; },
       "`eps` must be finite and greater than 0 (got -0.5)"},
      {"schedule",
       [](LayoutParams& p) { std::get<0>(p.algorithm).schedule.min_iterations = 300; },
       "`min_iterations` (300) must not exceed `max_iterations` (250)"},
      {"anchor weight", [](LayoutParams& p) { p.anchor = AnchorParams{std::nullopt, "a", 1.5}; },
       "`weight` must be between 0 and 1 (got 1.5)"},
      {"anchor weight NaN", [](LayoutParams& p) { p.anchor = AnchorParams{std::nullopt, "a", std::nan("")}; },
       "`weight` must be between 0 and 1 (got nan)"},
      {"category strength", [](LayoutParams& p) { p.category_anchor = CategoryAnchor{"kind", -0.1f}; },
       "`strength` must be between 0 and 1 (got -0.1)"},
  };
  for (const Case& c : cases) {
    // Built anew for every case, so that one bad value is the only reason for the refusal.
    LayoutParams p = LayoutParams::for_algorithm(AlgorithmId::Multilevel);
    c.change(p);
    auto r = check_ranges(p);
    ASSERT_FALSE(r) << c.what;
    // check_ranges puts "validation error: " in front, while from_text gives the bare message.
    EXPECT_EQ(r.error().text(), "validation error: " + c.error) << c.what;
    // The same refusal when the request is read.
    auto back = LayoutParams::from_text(text_of(p));
    // JSON has no NaN, so the written text cannot carry this value back to the reader; only
    // check_ranges meets it.
    if (c.what != "anchor weight NaN") {
      ASSERT_FALSE(back) << c.what;
      EXPECT_EQ(back.error().text(), c.error) << c.what;
    }
  }
  // Every set of defaults must pass its own range check.
  for (const AlgorithmId id : {AlgorithmId::Multilevel, AlgorithmId::SnapTfdp, AlgorithmId::GraphNe,
                               AlgorithmId::CommunityFirst}) {
    EXPECT_TRUE(check_ranges(LayoutParams::for_algorithm(id)));
  }
}

}  // namespace
}  // namespace zorva::layout
