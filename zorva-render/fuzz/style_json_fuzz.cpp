// Fuzz target of the style readers: any bytes as a style and as the records beside it. What
// reads must write and read back to the same text and print as debug text; errors must
// format. The same bytes as a colour text and a value-source text must round-trip.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zorva/render/style/color.h"
#include "zorva/render/style/style.h"

namespace json = zorva::json;
namespace style = zorva::render::style;

namespace {

template <class T>
void read_back(std::string_view text) {
  auto r = json::from_text<T>(text);
  if (!r) {
    (void)r.error().text();
    return;
  }
  for (bool pretty : {false, true}) {
    std::string once = pretty ? json::to_pretty(*r) : json::to_compact(*r);
    auto again = json::from_text<T>(once);
    if (!again || !(*again == *r)) std::abort();
  }
  (void)json::debug_text(*r, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  read_back<style::Style>(text);
  read_back<style::ColorMap>(text);
  read_back<style::Mark>(text);
  read_back<style::Camera>(text);
  read_back<style::Predicate>(text);
  read_back<style::EdgeView>(text);
  style::Source s = style::Source::parse(text);
  if (!(style::Source::parse(s.to_text()) == s)) std::abort();
  if (auto c = style::parse_color(text)) {
    auto again = style::parse_color(style::color_hex(*c));
    if (!again || *again != *c) std::abort();
  }
  return 0;
}
