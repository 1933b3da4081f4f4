#pragma once
// The workbench's typefaces and its dark style: the carried Geist faces, the fallback fonts
// found on the system, and the toolkit style values the panels are drawn with.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "kit/look.h"

struct ImGuiStyle;

namespace zorva::app::theme {

// The floating windows' and panels' fill (premultiplied): the painter frosts what lies
// behind every fill in this tint (ui_painter.h, glass::fill).
inline constexpr kit::Rgba kGlassTint{15, 15, 16, 189};

enum class Face : std::uint8_t { Regular, Medium, Light, Mono };

// The carried face's bytes (Geist at weights 400, 500 and 300, and Geist Mono).
std::span<const std::uint8_t> face(Face f);

// A fallback font read from the system, for glyphs the carried faces lack.
struct Fallback {
  std::string name;  // "unicode-fallback", "arabic-fallback" or "symbol-fallback"
  std::filesystem::path path;
  std::vector<std::uint8_t> bytes;
};

// The wide-coverage candidates in the order they are tried; with `windir` set, the ones under
// C:\Windows are looked for in that folder instead.
std::vector<std::filesystem::path> wide_candidates(const char* windir);

// The fallbacks that read, in the order "unicode-fallback", "arabic-fallback",
// "symbol-fallback"; logs one warning when no wide-coverage font exists.
std::vector<Fallback> find_fallbacks(const char* windir);

// The toolkit's dark style with the workbench's visuals and spacing.
void install_style(ImGuiStyle& style);

}  // namespace zorva::app::theme
