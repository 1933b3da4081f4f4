/*
 * Checks how a composition is read from JSON text, how it is written back in pretty and compact
 * form, and how many frames its film has. Most tests build their text with minimal(), pass it to
 * read_text, and then look at single fields, at the error text, or at the result of writing the
 * value again. The tests share only the small text helpers and keep no state between them, so they
 * can run in any order.
 */
#include "zorva/compose/composition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace zorva::compose {
namespace {

// Serialised from a default Style rather than spelled out, so the texts below follow the style's
// own fields.
std::string style_text() { return json::to_compact(render::style::Style{}); }

// A composition file holding only the required keys, plus `extra` members.
std::string minimal(const std::string& extra = "") {
  // `extra` goes in right after the camera's closing brace, so it must start with its own comma,
  // as in `,"time":3`. Keep `"schema":1` first and without spaces: an error case below cuts
  // exactly those 11 characters, opening brace included, to put another schema value in their
  // place.
  return R"({"schema":1,"name":"n","dataset_id":"d","layout":"fr","style":)" + style_text() +
         R"(,"camera":{"center":[0.0,0.0],"zoom":1.0})" + extra + "}";
}


// Uses EXPECT because gtest's ASSERT macros need a function returning void. After a failed write
// the caller still gets a string, and its own comparisons go on.
std::string pretty(const Composition& c) {
  std::string out;
  EXPECT_TRUE(write_pretty(c, out));
  return out;
}
std::string compact(const Composition& c) {
  std::string out;
  EXPECT_TRUE(write_compact(c, out));
  return out;
}

TEST(Composition, MinimalFileTakesDefaultsAndWritesAllKeysBackByteForByte) {
  auto c = read_text(minimal());
  ASSERT_TRUE(c) << c.error();
  EXPECT_TRUE(c->scope == Scope{});
  EXPECT_TRUE(c->look == Look{});
  EXPECT_TRUE(c->output == Output{});
  EXPECT_TRUE(c->animation == Animation{});
  EXPECT_EQ(c->mode, Mode::Image);
  EXPECT_EQ(c->seed, 0u);
  EXPECT_EQ(c->zorva_version, "");

  // Given out of order on purpose: the text must list them sorted by key, with the leading zeros
  // of the value kept.
  c->fingerprints = {{"layout:fr", "00000000000000ff"}, {"analysis:b", "1"}, {"analysis:a", "2"}};
  // 0.3f widened to double is about 0.3000000119, so a writer that goes through double would print
  // the extra digits and miss the check below.
  c->look.node_shading = 0.3f;
  c->time = 3.25;
  std::string p = pretty(*c), k = compact(*c);
  // rfind with position 0 can only match at the start, which makes this a prefix test. It pins the
  // two-space indent and the order of the first keys.
  EXPECT_EQ(p.rfind("{\n  \"schema\": 1,\n  \"name\": \"n\",", 0), 0u) << p;
  EXPECT_NE(p.back(), '\n');
  // Values still at their defaults are written too, and an unset destination appears as null
  // instead of being left out.
  for (const char* key : {"\"scope\"", "\"look\"", "\"output\"", "\"mode\"", "\"animation\"", "\"time\"",
                          "\"seed\"", "\"fingerprints\"", "\"zorva_version\"", "\"destination\": null"}) {
    EXPECT_NE(p.find(key), std::string::npos) << key;
  }
  EXPECT_NE(k.find(R"("fingerprints":{"analysis:a":"2","analysis:b":"1","layout:fr":"00000000000000ff"})"),
            std::string::npos);
  EXPECT_NE(k.find(R"("node_shading":0.3,)"), std::string::npos) << k;  // shortest single-precision digits
  // Whole numbers in floating-point fields keep their ".0".
  EXPECT_NE(k.find(R"("fps":30.0,)"), std::string::npos);
  EXPECT_NE(k.find(R"("background":[0.0,0.0,0.0])"), std::string::npos);
  // Each form is read and then written in both forms, so neither may lose or reorder anything the
  // other holds.
  for (const std::string& text : {p, k}) {
    auto back = read_text(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(pretty(*back), p);
    EXPECT_EQ(compact(*back), k);
  }
}

TEST(Composition, AlternativeFormsRead) {
  struct Case {
    std::string extra;
    std::function<bool(const Composition&)> check;
  };
  // A section may be an object or an array of its values in field order, and whatever is left out
  // takes its default: [3840,2160] sets width and height and leaves fps at 30. An enum may be a
  // name or an object with that name as its one key and null as value. Unknown keys are skipped.
  // The seed is 2^64 - 1, which a double cannot hold exactly, so it has to be read as an integer.
  const std::vector<Case> cases = {
      {R"(,"output":{})", [](const Composition& c) { return c.output == Output{}; }},
      {R"(,"output":[])", [](const Composition& c) { return c.output == Output{}; }},
      {R"(,"output":[3840,2160])",
       [](const Composition& c) { return c.output.width == 3840 && c.output.height == 2160 && c.output.fps == 30.0; }},
      {R"(,"output":{"fps":24,"quality":{"high":null},"destination":null})",
       [](const Composition& c) { return c.output.fps == 24.0 && c.output.quality == Quality::High; }},
      {R"(,"mode":{"video":null})", [](const Composition& c) { return c.mode == Mode::Video; }},
      {R"(,"animation":["at 0s look 0 0 1"])",
       [](const Composition& c) { return c.animation.script == "at 0s look 0 0 1" && c.animation.duration == 10.0; }},
      {R"(,"scope":[])", [](const Composition& c) { return c.scope == Scope{}; }},
      {R"(,"scope":[[]],"Scope":5,"unknown":{"x":[1,2]})", [](const Composition& c) { return c.scope == Scope{}; }},
      {R"(,"time":3,"seed":18446744073709551615)",
       [](const Composition& c) { return c.time == 3.0 && c.seed == 18446744073709551615ull; }},
      {R"(,"look":{"glow_radius":30,"Bloom":7,"background":[1,0,0],"preset":"ink"})",
       [](const Composition& c) {
         // Keys are case-sensitive: "Bloom" counts as unknown, so bloom keeps its default of 0.5.
         return c.look.glow_radius == 30.0f && c.look.bloom == 0.5f && c.look.background[0] == 1.0f &&
                c.look.preset == "ink" && c.look.node_glow == 0.5f;
       }},
      {R"(,"look":["ink",[0,0,0],false])",
       [](const Composition& c) { return c.look.preset == "ink" && !c.look.nodes && c.look.edges; }},
  };
  for (const Case& k : cases) {
    auto c = read_text(minimal(k.extra));
    ASSERT_TRUE(c) << k.extra << ": " << c.error();
    EXPECT_TRUE(k.check(*c)) << k.extra;
  }
  // Array form: fifteen values in order read like the object; the first seven take defaults after.
  auto obj = read_text(minimal());
  ASSERT_TRUE(obj);
  // Positions cannot be skipped, so the optional scope needs its {} here to let style and camera
  // follow it.
  std::string arr = R"([1,"n","d","fr",{},)" + style_text() + R"(,{"center":[0.0,0.0],"zoom":1.0}])";
  auto seven = read_text(arr);
  ASSERT_TRUE(seven) << seven.error();
  // Comparing the written text covers every key at once, including the defaults after the seventh
  // value.
  EXPECT_EQ(compact(*seven), compact(*obj));
}

TEST(Composition, ReadingErrorsNameTheValueAtFault) {
  const std::string s = style_text();
  const std::string cam = R"({"center":[0.0,0.0],"zoom":1.0})";
  struct Case {
    std::string text;
    std::string message;
  };
  // Null does not stand for a missing section; it is an error. Arrays fail differently by length:
  // two background values give a length error, while a fourth is reported as trailing characters.
  // For a short composition array the number is the zero-based place of the first required value
  // missing: with four values, scope takes its default and style, at place 5, is reported. 1e39
  // fails because single precision ends near 3.4e38.
  const std::vector<Case> cases = {
      {R"({"name":"n","dataset_id":"d","layout":"fr","style":)" + s + ",\"camera\":" + cam + "}",
       "missing field `schema`"},
      {R"({"schema":1,"dataset_id":"d","layout":"fr","style":)" + s + ",\"camera\":" + cam + "}",
       "missing field `name`"},
      {R"({"schema":1,"name":"n","layout":"fr","style":)" + s + ",\"camera\":" + cam + "}",
       "missing field `dataset_id`"},
      {R"({"schema":1,"name":"n","dataset_id":"d","style":)" + s + ",\"camera\":" + cam + "}",
       "missing field `layout`"},
      {R"({"schema":1,"name":"n","dataset_id":"d","layout":"fr","camera":)" + cam + "}", "missing field `style`"},
      {R"({"schema":1,"name":"n","dataset_id":"d","layout":"fr","style":)" + s + "}", "missing field `camera`"},
      {minimal(R"(,"look":null)"), "invalid type: null, expected struct Look"},
      {minimal(R"(,"output":null)"), "invalid type: null, expected struct Output"},
      {minimal(R"(,"scope":null)"), "invalid type: null, expected struct Scope"},
      {minimal(R"(,"animation":null)"), "invalid type: null, expected struct Animation"},
      {minimal(R"(,"time":null)"), "invalid type: null, expected f64"},
      {minimal(R"(,"seed":-1)"), "invalid value: integer `-1`, expected u64"},
      {"{\"schema\":1.0" + minimal().substr(11), "invalid type: floating point `1.0`, expected u32"},
      {minimal(R"(,"mode":"Video")"), "unknown variant `Video`, expected `image` or `video`"},
      {minimal(R"(,"mode":{})"), "expected value"},
      {minimal(R"(,"output":{"quality":"Standard"})"),
       "unknown variant `Standard`, expected one of `draft`, `standard`, `high`, `ultra`"},
      {minimal(R"(,"output":{"format":"mp4"})"),
       "unknown variant `mp4`, expected one of `h264`, `hevc`, `prores`, `frames`"},
      {minimal(R"(,"output":{"width":1.5})"), "invalid type: floating point `1.5`, expected u32"},
      {minimal(R"(,"output":{"width":-1})"), "invalid value: integer `-1`, expected u32"},
      {minimal(R"(,"output":{"keep_frames":1})"), "invalid type: integer `1`, expected a boolean"},
      {minimal(R"(,"output":{"destination":5})"), "invalid type: integer `5`, expected a string"},
      {minimal(R"(,"output":[1,2,"draft",30,"h264",false,null,8])"),
       "trailing characters"},
      {minimal(R"(,"animation":{"duration":"6s"})"), "invalid type: string \"6s\", expected f64"},
      {minimal(R"(,"look":{"background":[0,0]})"), "invalid length 2, expected an array of length 3"},
      {minimal(R"(,"look":{"background":[0,0,0,0]})"), "trailing characters"},
      {minimal(R"(,"look":{"bloom":1e39})"), "number out of range"},
      {minimal(R"(,"look":["ink",[0,0,0],true,1,1,1,1,true,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1])"),
       "trailing characters"},
      {R"([1,"n","d","fr"])", "invalid length 5, expected struct Composition with 15 elements"},
      {R"([1,"n","d","fr",{},)" + s + "]", "invalid length 6, expected struct Composition with 15 elements"},
      {R"([1,"n","d","fr",{},)" + s + "," + cam + R"(,{},{},"image",{},0.0,0,{},"",1])",
       "trailing characters"},
      {"\"text\"", "invalid type: string \"text\", expected struct Composition"},
      {minimal(R"(,"name":"second")"), "duplicate field `name`"},
  };
  for (const Case& k : cases) {
    auto c = read_text(k.text);
    ASSERT_FALSE(c) << k.text;
    // The reader's text at its place in the file.
    EXPECT_TRUE(c.error().starts_with(k.message + " at line 1 column ")) << k.text << ": " << c.error();
  }
}

// JSON has no spelling for infinity or NaN, so such values must stop the write.
TEST(Composition, WritingRefusesWhatWouldNotReadBack) {
  auto c = read_text(minimal());
  ASSERT_TRUE(c);
  for (auto spoil : std::vector<std::function<void(Composition&)>>{
           [](Composition& x) { x.time = std::numeric_limits<double>::infinity(); },
           [](Composition& x) { x.look.bloom = std::nanf(""); },
           [](Composition& x) { x.output.fps = std::numeric_limits<double>::quiet_NaN(); },
       }) {
    // A fresh copy for each case, so only one field is bad at a time.
    Composition bad = *c;
    spoil(bad);
    // Filled beforehand to show that a failed write leaves the caller's string untouched.
    std::string out = "kept";
    auto w = write_pretty(bad, out);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().kind(), ComposeError::Kind::Format);
    EXPECT_EQ(out, "kept");
  }
  Composition bad = *c;
  // The byte 0xff never occurs in UTF-8. The escape ends at the dot; a hex digit there would be
  // taken as part of it.
  bad.output.destination = std::string("out\xff.png");
  std::string out;
  auto w = write_compact(bad, out);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().text(), "path contains invalid UTF-8 characters");
}

TEST(Composition, FilmFrameCount) {
  struct Case {
    double duration, fps;
    std::uint64_t frames;
  };
  // The count is duration times fps, rounded, and at least 1: 0.05 x 30 = 1.5 gives 2, 0.0499 x 30
  // = 1.497 gives 1, and 5 x 29.97 = 149.85 gives 150. Zero and negative durations still give one
  // frame. The last product overflows to infinity and must stop at the largest 64-bit value.
  for (const Case& k : std::vector<Case>{{10.0, 30.0, 300}, {0.0, 30.0, 1}, {-3.0, 30.0, 1}, {0.05, 30.0, 2},
                                         {0.0499, 30.0, 1}, {5.0, 29.97, 150}, {1e300, 1e300, ~0ull}}) {
    Composition c;
    c.animation.duration = k.duration;
    c.output.fps = k.fps;
    EXPECT_EQ(film_frames(c), k.frames) << k.duration << " x " << k.fps;
  }
}

}  // namespace
}  // namespace zorva::compose
