/*
 * Rewrites modifier glyphs in help text as key names, and turns a style source into the field text
 * of a predicate. The first scans bytes and folds a run of glyphs into three flags, which it
 * writes out in a fixed order; the second goes by which alternative the source parser picked.
 * Neither keeps state between calls.
 */
#include "agent/texts.h"

#include <cstdint>
#include <variant>

#include "zorva/base/utf8.h"
#include "zorva/render/style/source.h"

namespace zorva::app::ui {

namespace {

// Each of these is three bytes in UTF-8, and the scan below steps by that length, so a glyph added
// here must have it too.
constexpr std::string_view kControl = "\u2303", kCommand = "\u2318", kOption = "\u2325", kShift = "\u21e7";

// Which glyph starts at s[i], if any; control and command are the same key.
enum class Glyph : std::uint8_t { None, Control, Option, Shift };
// Testing at any byte offset is fine: a match needs the glyph's lead byte, which never occurs
// inside another UTF-8 character.
Glyph glyph_at(std::string_view s, std::size_t i) {
  const std::string_view rest = s.substr(i);
  if (rest.starts_with(kControl) || rest.starts_with(kCommand)) return Glyph::Control;
  if (rest.starts_with(kOption)) return Glyph::Option;
  if (rest.starts_with(kShift)) return Glyph::Shift;
  return Glyph::None;
}

}  // namespace

std::optional<std::string> platform_shortcut_text(std::string_view text) {
  bool any = false;
  for (std::size_t i = 0; i < text.size() && !any; ++i) any = glyph_at(text, i) != Glyph::None;
  if (!any) return std::nullopt;
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (glyph_at(text, i) == Glyph::None) {
      out.push_back(text[i++]);
      continue;
    }
    // Flags rather than a list, so repeats fold together: "⌃⌘K" gives "Ctrl+K".
    bool control = false, option = false, shift = false;
    while (i < text.size()) {
      const Glyph g = glyph_at(text, i);
      if (g == Glyph::None) break;
      switch (g) {
        case Glyph::Control: control = true; break;
        case Glyph::Option: option = true; break;
        case Glyph::Shift: shift = true; break;
        case Glyph::None: break;
      }
      i += 3;  // every glyph is three bytes
    }
    std::string names;
    for (auto [held, name] : {std::pair{control, "Ctrl"}, std::pair{option, "Alt"}, std::pair{shift, "Shift"}}) {
      if (!held) continue;
      if (!names.empty()) names += '+';
      names += name;
    }
    out += names;
    // No "+" where no key follows the run: "(⌘)" gives "(Ctrl)" and "⌘ click" gives "Ctrl click",
    // while "⌘Z" gives "Ctrl+Z".
    const bool ends = i >= text.size() || utf8::white_space_at(text, i) != 0 ||
                      std::string_view(").,:;").find(text[i]) != std::string_view::npos;
    if (!ends) out += '+';
  }
  return out;
}

}  // namespace zorva::app::ui

namespace zorva::app::style {

std::string source_wire_text(std::string_view source) {
  namespace rs = render::style;
  const rs::Source s = rs::Source::parse(source);
  if (const auto* p = std::get_if<rs::PropName>(&s)) return p->name;
  if (const auto* a = std::get_if<rs::AnalysisRef>(&s)) return "analysis:" + a->reference;
  if (std::holds_alternative<rs::InDegree>(s)) return "indeg";
  if (std::holds_alternative<rs::OutDegree>(s)) return "outdeg";
  return std::string(source);
}

}  // namespace zorva::app::style
