/*
 * Builds random commands of every kind from one seeded engine. make() turns an index into one
 * command type and fills its fields from the private helpers, while next() draws the index first.
 * All helpers share the engine and advance it, so a command depends on the seed and on every draw
 * made before it. The helpers also hold the limits on values, such as finite numbers and ordered
 * time ranges, so make() adds just the rules that belong to one command.
 */
#pragma once
// Random script commands that keep the rules of their family (a non-empty list where the
// syntax needs one, a window's from before its to, ...), for the round-trip test and the
// benchmark's recorded session.
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "zorva/script/command.h"

namespace zorva::script::testing {

class RandomCommands {
 public:
  explicit RandomCommands(std::uint64_t seed) : rng_(seed) {}

  // The variant's size sets the range of indexes. A type added to the variant needs a case in
  // make(), or its index falls through to the default and yields Redo.
  ScriptCommand next() { return make(pick(std::variant_size_v<ScriptCommand::variant>)); }

  ScriptCommand make(std::size_t index) {
    using namespace cmd;
    // Fields are drawn inside braces, which C++ evaluates from left to right, so the same seed
    // fills the same fields whatever the compiler.
    switch (index) {
      case 0: return Look{num(), num(), positive()};
      case 1: return Zoom{positive()};
      case 2: return Center{text()};
      case 3: return Fit{};
      case 4: return Select{text()};
      case 5: return SelectEdge{rng_()};
      case 6: return SelectGroup{u32()};
      case 7: return Group{};
      case 8: return Clear{static_cast<ClearTarget>(pick(6))};
      case 9: return Focus{static_cast<Direction>(pick(3)), u32(), maybe_text()};
      case 10: return Path{text(), text()};
      case 11: return Doi{static_cast<Direction>(pick(3)), u32(), u32(), maybe_text()};
      case 12: return Expand{text()};
      // Reach draws from the first two directions, while Focus and Doi draw from three.
      case 13: return Reach{static_cast<Direction>(pick(2)), maybe_text()};
      case 14: return Search{text()};
      case 15: return Color{text()};
      case 16: return Size{text()};
      case 17: return Scale{choose(words::scale)};
      case 18: return SizeScale{choose(words::scale)};
      case 19: return Palette{choose(words::palette)};
      case 20: return Groups{choose(words::group_rule)};
      case 21: {
        Domain d;
        if (coin()) d.range = std::pair{num(), num()};
        return d;
      }
      case 22: return ShowLayer{static_cast<Layer>(pick(13)), coin()};
      case 23: {
        LabelField f;
        if (coin()) f.field = text_but("none");
        return f;
      }
      case 24: return NodePx{f32()};
      case 25: return SizeRange{f32(), f32()};
      case 26: return EdgeWidth{f32()};
      case 27: return EdgeAlpha{f32()};
      case 28: return EdgeNorm{choose(words::edge_norm)};
      case 29: {
        TopK t;
        if (coin()) t.k = u32();
        return t;
      }
      case 30: return CvdSim{choose(words::cvd)};
      // Three shapes: k = 0 leaves the defaults, 1 is custom with one to four breaks and no count,
      // and 2 is a named method with a count and no breaks.
      case 31: {
        Classes c;
        const std::size_t k = pick(3);
        if (k == 1) {
          c.method = "custom";
          for (std::size_t i = 0, n = 1 + pick(4); i < n; ++i) c.breaks.push_back(num());
        } else if (k == 2) {
          c.method = choose(words::class_method);
          c.count = u32();
        }
        return c;
      }
      case 32: return Window{range()};
      case 33: return Baseline{range()};
      case 34: {
        EdgeTypes e;
        if (coin()) {
          e.types.emplace();
          for (std::size_t i = 0, n = 1 + pick(3); i < n; ++i) e.types->push_back(text());
          // A list whose one entry is the word all is given a second entry, so it cannot be
          // confused with the choice of all types.
          if (e.types->size() == 1 && (*e.types)[0] == "all") e.types->push_back("x");
        }
        return e;
      }
      case 35: return NodeColor{color()};
      case 36: return EdgeColor{maybe_color()};
      case 37: return CategoryColor{text(), maybe_color()};
      case 38: return ClassColor{1 + static_cast<std::uint32_t>(pick(4294967295u)), maybe_color()};
      // pick() gives 0 to 4294967294, so adding 1 covers 1 to 4294967295 without wrapping, and
      // class 0 does not occur.
      case 39: {
        Mark m;
        m.name = text();
        if (coin()) m.op = static_cast<SetOp>(pick(3));
        // The colour has two levels of absence: no colour attribute at all, or an attribute that
        // says there is no colour.
        if (coin()) m.color = render::style_edit::MarkColor{maybe_color()};
        // The size is at least 0.5, so neither zero nor a negative value occurs.
        if (coin()) m.size = std::abs(f32()) + 0.5f;
        if (coin()) m.labels = coin();
        if (coin()) m.visible = coin();
        return m;
      }
      case 40: return MarkNodes{text(), texts(0)};
      case 41: return MarkRemove{text()};
      case 42: return MarkRename{text(), text()};
      case 43: return MarkOrder{texts(0)};
      case 44: return DimUnmarked{coin() ? 0.0f : static_cast<float>(unit())};
      case 45: return SaveMarks{text()};
      case 46: return Filter{text(), choose(words::filter_op), text()};
      case 47: return Analyze{text(), params()};
      case 48: return Compute{text(), params()};
      case 49: return Layout{text()};
      case 50: return Set{static_cast<SetOp>(pick(4)), source()};
      case 51: return SetClear{};
      case 52: return MetaNode{text()};
      case 53: return MetaNodeRemove{text()};
      case 54: {
        Lens l{choose(words::lens_mode), std::nullopt};
        if (coin()) l.category = u32();
        return l;
      }
      case 55: {
        LensAt l;
        if (coin()) l.place = LensPlace{num(), num(), num()};
        return l;
      }
      case 56: {
        Compare c;
        // off is one of the pieces of text(), so a path could come out as exactly that word;
        // text_but() turns it into off1.
        if (coin()) c.path = text_but("off");
        return c;
      }
      case 57: return Similar{text()};
      case 58: return Suggest{text()};
      case 59: {
        Profile p;
        if (coin()) p.target = ProfileTarget{text(), u32()};
        return p;
      }
      case 60: return SaveView{text()};
      case 61: return LoadView{text()};
      case 62: return ExportSub{text()};
      case 63: return ExportGraph{text()};
      case 64: return ExportImage{text()};
      case 65: return ExportPositions{text()};
      // The + 1 makes the largest allowed number of steps a possible value.
      case 66: return Wait{static_cast<std::uint32_t>(pick(max_wait_steps + 1))};
      case 67: return Undo{};
      default: return Redo{};
    }
  }

  // Short texts over an alphabet rich in characters that need quoting.
  std::string text() {
    // Pieces are joined at random, up to five of them, so a "#" followed by "fff" forms something
    // that looks like a colour. No pieces at all gives the empty text.
    static const char* const kPieces[] = {"a", "b", "z", "7", " ", "\"", "\\", "#", ";", "=",
                                          "\n", "é", "\u3000", "$", "fff", "-", ".", "\t", "off", "x y"};
    std::string out;
    for (std::size_t i = 0, n = pick(6); i < n; ++i) out += kPieces[pick(std::size(kPieces))];
    return out;
  }

 private:
  // n must not be 0.
  std::size_t pick(std::uint64_t n) { return static_cast<std::size_t>(rng_() % n); }
  bool coin() { return rng_() & 1; }
  // Half of the values span all 32 bits and half are 0 to 9, so small numbers turn up often too.
  std::uint32_t u32() { return coin() ? static_cast<std::uint32_t>(rng_()) : static_cast<std::uint32_t>(pick(10)); }
  // The engine's output is fixed by the C++ standard but this distribution's is not, so one seed
  // may give other numbers with another standard library.
  double unit() { return std::uniform_real_distribution<double>(0, 1)(rng_); }
  // Finite doubles of every scale, integers and signed zeros included.
  double num() {
    switch (pick(4)) {
      // The cast to a signed type comes before the subtraction; an unsigned 0 - 1000 would wrap
      // around instead of giving -1000.
      case 0: return static_cast<double>(static_cast<std::int64_t>(pick(2001)) - 1000);
      case 1: return std::ldexp(unit() - 0.5, static_cast<int>(pick(200)) - 100);
      case 2: return coin() ? -0.0 : 1e21;
      default: {
        double d;
        // Random bits reach exponents that the other cases do not. Infinity and NaN are drawn
        // again, about once in 2048 draws.
        do {
          std::uint64_t bits = rng_();
          std::memcpy(&d, &bits, sizeof d);
        } while (!std::isfinite(d));
        return d;
      }
    }
  }
  double positive() {
    double v = std::abs(num());
    // Both zeros are replaced by 1.5, so the result is strictly above 0.
    return v > 0 ? v : 1.5;
  }
  float f32() {
    float f = static_cast<float>(num());
    // A double beyond the range of a float turns infinite and is replaced; a tiny one may round to
    // 0, which is kept.
    return std::isfinite(f) ? f : 3.25f;
  }
  std::optional<std::string> maybe_text() { return coin() ? std::optional(text()) : std::nullopt; }
  std::string text_but(std::string_view word) {
    std::string t = text();
    return t == word ? t + "1" : t;
  }
  std::vector<std::string> texts(std::size_t min) {
    std::vector<std::string> out;
    for (std::size_t i = 0, n = min + pick(4); i < n; ++i) out.push_back(text());
    return out;
  }
  std::vector<Param> params() {
    std::vector<Param> out;
    for (std::size_t i = 0, n = pick(4); i < n; ++i) {
      std::string name = text();
      // Without this an = in the name would blur where the name ends and the value starts. "a=b"
      // becomes "ab", and "=" becomes empty and then "k", as a name must not be empty. The value
      // keeps its = signs.
      std::erase(name, '=');
      if (name.empty()) name.push_back('k');
      out.emplace_back(std::move(name), text());
    }
    return out;
  }
  // The array's length is deduced, so a pick cannot run past the list.
  template <std::size_t N>
  std::string choose(const std::string_view (&list)[N]) {
    return std::string(list[pick(N)]);
  }
  std::string color() {
    static const char kHex[] = "0123456789abcdef";
    std::string c = "#";
    for (int i = 0; i < 6; ++i) c.push_back(kHex[pick(16)]);
    return c;
  }
  std::optional<std::string> maybe_color() { return coin() ? std::optional(color()) : std::nullopt; }
  std::optional<TimeRange> range() {
    if (coin()) return std::nullopt;
    std::int64_t a = static_cast<std::int64_t>(rng_());
    std::int64_t b = static_cast<std::int64_t>(rng_());
    if (coin()) {  // mostly ordinary dates
      // Up to 4e15 µs after 1970 is roughly 126 years, and b lies at most about 11.6 days after a.
      // The + 1 keeps b above a even when the pick is 0.
      a = static_cast<std::int64_t>(pick(4'000'000'000'000'000ull));
      b = a + 1 + static_cast<std::int64_t>(pick(1'000'000'000'000ull));
    }
    // The two raw 64-bit values may be equal or in the wrong order; a range has to start before it
    // ends.
    if (a == b) ++b;
    if (a > b) std::swap(a, b);
    return TimeRange{a, b};
  }
  cmd::SetSource source() {
    switch (pick(7)) {
      case 0: {
        cmd::source::Lasso l;
        // A lasso gets three to five points, as fewer than three enclose no area.
        for (std::size_t i = 0, n = 3 + pick(3); i < n; ++i) l.points.emplace_back(num(), num());
        return l;
      }
      case 1: return cmd::source::Where{text(), text(), text()};
      case 2: {
        cmd::source::Range r;
        // At least one term is drawn, and its two numbers are left in whatever order they come.
        for (std::size_t i = 0, n = 1 + pick(3); i < n; ++i) r.terms.push_back({text(), num(), num()});
        return r;
      }
      case 3: return cmd::source::Nodes{texts(0)};
      case 4: return cmd::source::Search{};
      case 5: return cmd::source::Focus{};
      default: return cmd::source::Filter{};
    }
  }

  // The one piece of state. An extra draw anywhere shifts everything after it, so adding a field
  // changes the later commands of a given seed.
  std::mt19937_64 rng_;
};

}  // namespace zorva::script::testing
