/*
 * Checks the three ways a look gets its values: one animated property set by name, a preset
 * applied over an existing look, and a look read from JSON text. Much rests on comparing whole
 * looks with a default-constructed one, so changing a default can break tests that never mention
 * that field.
 */
#include "zorva/compose/look.h"

#include <gtest/gtest.h>

namespace zorva::compose {
namespace {

TEST(Look, SetAnimatedClampsToTheRangeAndTouchesOneField) {
  struct Case {
    const char* name;
    float value, stored;
  };
  // Out-of-range values land exactly on the nearer bound, so exact float comparison holds: an
  // exposure of -10 is stored as -6. The `node-shading` row is within range and passes through
  // unchanged.
  for (const Case& k : std::vector<Case>{{"edge-width", 0.0f, 0.05f},
                                         {"glow-radius", 0.0f, 1.0f},
                                         {"exposure", -10.0f, -6.0f},
                                         {"curvature", -2.0f, -1.0f},
                                         {"pulse-speed", 9000.0f, 5000.0f},
                                         {"node-scale", 25.0f, 20.0f},
                                         {"node-shading", 0.4f, 0.4f},
                                         {"edge-alpha", 2.0f, 1.0f}}) {
    AnimatedProperty p{};
    ASSERT_TRUE(look::find_property(k.name, p)) << k.name;
    Look l;
    look::set_animated(p, l, k.value);
    EXPECT_EQ(look::get_animated(p, l), k.stored) << k.name;
    // Putting the default back must restore the whole look. This fails if the first call changed
    // another field, or if a default lay outside its own range and got clamped.
    look::set_animated(p, l, look::get_animated(p, Look{}));
    EXPECT_TRUE(l == Look{}) << k.name;
  }
  AnimatedProperty p{};
  EXPECT_FALSE(look::find_property("edge-opacity", p));
  EXPECT_FALSE(look::find_property("Bloom", p));
}

TEST(Look, PresetsSetTheirColumnsOnly) {
  // These values differ from those the preset gives, so a field it skips keeps its number, as
  // `node_scale` must.
  Look l;
  l.twinkle = 2;
  l.pulses = 3;
  l.exposure = 1;
  l.node_scale = 3;
  l.gradient = 0.2f;
  look::apply_preset(LookPreset::Luminous, l);
  EXPECT_EQ(l.preset, "luminous");
  EXPECT_EQ(l.twinkle, 0.0f);
  EXPECT_EQ(l.pulses, 0.0f);
  EXPECT_EQ(l.exposure, 0.0f);
  EXPECT_EQ(l.gradient, 1.0f);
  EXPECT_EQ(l.node_scale, 3.0f);
  EXPECT_EQ(l.glow_radius, 36.0f);
  EXPECT_EQ(l.edge_width, 1.1f);
  Look soft;
  look::apply_preset(LookPreset::SoftGlow, soft);
  EXPECT_TRUE(soft == Look{});  // the default look is the soft-glow preset
  look::apply_preset(LookPreset::Ink, soft);
  EXPECT_EQ(soft.bloom, 0.0f);
  EXPECT_EQ(soft.node_glow, 0.0f);
  EXPECT_EQ(soft.curvature, 0.12f);
}

TEST(Look, SpecFileReadsKeysInFileOrderWithPositions) {
  struct Case {
    const char* text;
    const char* error;  // empty: reads
  };
  // Unknown keys are skipped and an unknown preset name still reads. Of two bad values the one
  // earlier in the text is reported, whatever the order of the fields in `Look`. A fourth colour
  // number is refused where it starts, at column 32, but a missing third only at the closing
  // bracket, column 25. 1e39 is valid JSON but exceeds the largest float, about 3.4e38.
  const std::vector<Case> cases = {
      {"{}", ""},
      {R"({"preset": "bright", "halo": {"x": [1, 2]}, "bloom": 1})", ""},
      {R"(["ink", [0, 0, 0], false])", ""},
      {R"({"edge_width": 2})", ""},
      {R"({"bloom": 2, "bloom": 3})", "duplicate field `bloom` at line 1 column 20"},
      {R"({"bloom": "2"})", "invalid type: string \"2\", expected f32 at line 1 column 13"},
      {"{\"nodes\": 1}", "invalid type: integer `1`, expected a boolean at line 1 column 11"},
      {"{\"preset\": null}", "invalid type: null, expected a string at line 1 column 15"},
      {"{\"edge_width\": 1e39}", "number out of range at line 1 column 19"},
      {"{\"background\": [0.1, 0.2]}", "invalid length 2, expected an array of length 3 at line 1 column 25"},
      {"{\"background\": [0.1, 0.2, 0.3, 0.4]}", "trailing characters at line 1 column 32"},
      {"{\"bloom\": \"x\",\n \"edge_width\": \"y\"}", "invalid type: string \"x\", expected f32 at line 1 column 13"},
      {"{\"edge_width\": \"y\",\n \"bloom\": \"x\"}", "invalid type: string \"y\", expected f32 at line 1 column 18"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"5", "invalid type: integer `5`, expected struct Look at line 1 column 1"},
  };
  for (const Case& k : cases) {
    auto l = style_spec::read_look(k.text);
    if (*k.error == 0) {
      EXPECT_TRUE(l) << k.text << ": " << l.error();
    } else {
      ASSERT_FALSE(l) << k.text;
      EXPECT_EQ(l.error(), k.error) << k.text;
    }
  }
  auto l = style_spec::read_look(R"({"preset": "ink", "bloom": 2})");
  ASSERT_TRUE(l);
  Look expect;
  expect.preset = "ink";
  expect.bloom = 2.0f;
  EXPECT_TRUE(*l == expect);  // the preset's numbers are not applied; absent keys take the defaults
  // The array form goes by position, and fields past its end take their defaults, as `edge_width`
  // does here.
  auto arr = style_spec::read_look(R"(["ink", [0, 0, 0], false])");
  ASSERT_TRUE(arr);
  EXPECT_FALSE(arr->nodes);
  EXPECT_EQ(arr->edge_width, 0.9f);
}

}  // namespace
}  // namespace zorva::compose
