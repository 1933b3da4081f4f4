#pragma once
// Scale positions and class breaks: how a mapping turns a value into a position in 0..1 (on
// the palette, or between the two sizes) or into a class. Statistics over large columns read
// a systematic sample: every k-th value from the first, k = max(1, n / 1'000'000), finite
// values only.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/render/style/style.h"

namespace zorva::render::style {

// The systematic sample step for n values.
std::size_t sample_step(std::size_t n);

// Log for heavy tails, Sqrt for skewed values, else Linear (also with a negative value).
ScaleKind auto_scale(std::span<const double> values);

struct QuantileTable {
  std::vector<double> points;  // 101 ascending values, or [0, 1] when nothing was sampled
  bool sampled = false;        // taken from a sample (2'000'000 values or more)
  friend bool operator==(const QuantileTable&, const QuantileTable&) = default;
};
QuantileTable quantile_table(std::span<const double> values);

// Class breaks: ascending, without repeats; b breaks make b + 1 classes. The count is held to
// 2..12. Equal-interval and Jenks work on values transformed by the scale (Log, Sqrt).
std::vector<double> class_breaks(std::span<const double> values, ScaleKind kind, std::array<double, 2> domain,
                                 const Classes& classes);

// Command words: "viridis" .. "stellar" (the JSON names in lower case); "equal-interval",
// "quantile", "jenks", "custom". Exact and case-sensitive.
std::optional<Palette> palette_by_name(std::string_view text);
std::string palette_word(Palette p);
std::optional<ClassMethod> class_method_by_name(std::string_view text);

// The words of the classes command: method, count, breaks (custom only when written).
struct ClassesWords {
  std::string method;
  std::uint32_t count = 0;
  std::vector<double> breaks;
  friend bool operator==(const ClassesWords&, const ClassesWords&) = default;
};
// The classes a colour mapping is divided into, whichever way the count or breaks come.
inline constexpr std::uint32_t kMinClasses = 2;
inline constexpr std::uint32_t kMaxClasses = 12;
// None for an unknown method; the count held to 2..12, the breaks kept as given.
std::optional<Classes> classes_from_words(std::string_view method, std::uint32_t count, std::vector<double> breaks);
ClassesWords classes_to_words(const Classes& c);

}  // namespace zorva::render::style

namespace zorva::render::scene {

// Position of x under the scale: none for a non-finite x (and for Log with a domain end at
// or below 0, Sqrt with anything below 0); Log puts x <= 0 at 0. Quantile with a table of
// 2 or more points gives rank / (points - 1), not clamped (101/100 above the last point);
// every other position is clamped to 0..1, and 0.5 when the domain is empty. Pure.
std::optional<float> scale_value(double x, style::ScaleKind kind, std::array<double, 2> domain,
                                 std::span<const double> table = {});

}  // namespace zorva::render::scene
