/*
 * Hands out the built-in typefaces, looks on the system for fonts that cover other scripts, and
 * fills in ImGui's dark style. The built-in faces are views of arrays linked into the program, so
 * getting one reads no file. The fallback search takes its paths from wide_candidates, keeps the
 * first one that reads, and adds two more fonts when a Windows folder is given. The style function
 * does not depend on the fonts and writes straight into the style it is handed. Nothing here keeps
 * state between calls.
 */
#include "theme/theme.h"

#include <imgui.h>

#include <array>
#include <string_view>

#include "kit/look.h"
#include "zorva/base/fs.h"
#include "zorva/base/log.h"

namespace zorva::app::theme {

namespace faces {
// Declared without bounds, so sizeof does not work on them here and each array needs its separate
// size.
extern const std::uint8_t kGeistRegular[], kGeistMedium[], kGeistLight[], kGeistMono[];
extern const std::size_t kGeistRegularSize, kGeistMediumSize, kGeistLightSize, kGeistMonoSize;
}  // namespace faces

namespace {

constexpr std::string_view kWindowsPrefix = "C:\\Windows";

// The order is the priority: find_fallbacks stops at the first file that reads, so a later entry
// counts only when the earlier ones are absent or empty.
constexpr std::array<std::string_view, 11> kWide{
    "/System/Library/Fonts/Supplemental/Arial Unicode.ttf",
    "/Library/Fonts/Arial Unicode.ttf",
    "C:\\Windows\\Fonts\\msyh.ttc",
    "C:\\Windows\\Fonts\\YuGothR.ttc",
    "C:\\Windows\\Fonts\\malgun.ttf",
    "C:\\Windows\\Fonts\\seguisym.ttf",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/truetype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/google-noto-sans-cjk-vf-fonts/NotoSansCJK-VF.ttc",
    "/usr/share/fonts/google-noto-cjk/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/noto-cjk/NotoSansCJK-Regular.ttc",
};

ImVec4 colour(kit::Rgba c) { return ImGui::ColorConvertU32ToFloat4(kit::straight(c)); }

}  // namespace

// There is no default label, so a compiler can warn when a new Face has no case. Regular, and a
// value outside the enum, reach the return after the switch.
std::span<const std::uint8_t> face(Face f) {
  switch (f) {
    case Face::Medium: return {faces::kGeistMedium, faces::kGeistMediumSize};
    case Face::Light: return {faces::kGeistLight, faces::kGeistLightSize};
    case Face::Mono: return {faces::kGeistMono, faces::kGeistMonoSize};
    case Face::Regular: break;
  }
  return {faces::kGeistRegular, faces::kGeistRegularSize};
}

// With windir "D:\WinNT", "C:\Windows\Fonts\msyh.ttc" becomes D:\WinNT, Fonts, msyh.ttc. Other
// paths, and every path when windir is null or empty, pass through unchanged. The list keeps the
// order and length of kWide.
std::vector<std::filesystem::path> wide_candidates(const char* windir) {
  std::vector<std::filesystem::path> out;
  for (std::string_view c : kWide) {
    if (windir != nullptr && *windir != '\0' && c.starts_with(kWindowsPrefix)) {
      std::string_view rest = c.substr(kWindowsPrefix.size());
      while (!rest.empty() && rest.front() == '\\') rest.remove_prefix(1);
      std::filesystem::path p(windir);
      // Walks the pieces between backslashes. For "Fonts\msyh.ttc" (14 characters) the pieces end
      // at 5 and 14; `at` then becomes 15, which ends the loop. The min turns find's npos into the
      // end of the text for the last piece.
      for (std::size_t at = 0; at <= rest.size();) {
        const std::size_t end = std::min(rest.find('\\', at), rest.size());
        // Pieces are appended one by one because a backslash separates folders only on Windows;
        // elsewhere the whole rest would be a single file name. Empty pieces from doubled
        // backslashes are skipped.
        if (end > at) p /= std::string(rest.substr(at, end - at));
        at = end + 1;
      }
      out.push_back(std::move(p));
    } else {
      out.emplace_back(std::string(c));
    }
  }
  return out;
}

std::vector<Fallback> find_fallbacks(const char* windir) {
  std::vector<Fallback> out;
  // An empty file counts as unreadable, so the search goes on to the next candidate.
  const auto read = [](const std::filesystem::path& p) {
    auto bytes = fs::read_whole_bytes(p);
    return bytes && !bytes->empty() ? std::optional(std::move(*bytes)) : std::nullopt;
  };
  bool wide = false;
  for (const auto& p : wide_candidates(windir)) {
    if (auto bytes = read(p)) {
      out.push_back({"unicode-fallback", p, std::move(*bytes)});
      wide = true;
      break;
    }
  }
  if (!wide) log::warn("zorva_app::theme", "no wide-coverage fallback font found; non-Latin labels may not render");
  // These two are tried whether or not a wide font was found, and a missing one is left out
  // without a warning. seguisym.ttf is also a wide candidate, so the same file can appear under
  // both names.
  if (windir != nullptr && *windir != '\0') {
    for (auto [name, file] : {std::pair{"arabic-fallback", "segoeui.ttf"}, std::pair{"symbol-fallback", "seguisym.ttf"}}) {
      const std::filesystem::path p = std::filesystem::path(windir) / "Fonts" / file;
      if (auto bytes = read(p)) out.push_back({name, p, std::move(*bytes)});
    }
  }
  return out;
}

// Starts from ImGui's own dark colours, so an entry not assigned below keeps that default instead
// of whatever the style held before.
void install_style(ImGuiStyle& style) {
  ImGui::StyleColorsDark(&style);
  using kit::Rgba;
  // Windows and popups are glass: the painter frosts the canvas behind their tint.
  const Rgba panel{13, 13, 14, 255}, text{237, 237, 237, 255};
  ImVec4* c = style.Colors;
  c[ImGuiCol_WindowBg] = colour(kGlassTint);
  c[ImGuiCol_ChildBg] = colour(panel);
  c[ImGuiCol_PopupBg] = colour(kGlassTint);
  c[ImGuiCol_MenuBarBg] = colour(panel);
  c[ImGuiCol_Border] = colour(kit::veil(22));
  c[ImGuiCol_BorderShadow] = colour({0, 0, 0, 0});
  c[ImGuiCol_Text] = colour(text);
  c[ImGuiCol_TextDisabled] = colour({127, 127, 127, 255});
  // Widget states: inactive, hovered, active (open shares the hovered fill).
  c[ImGuiCol_FrameBg] = c[ImGuiCol_Button] = c[ImGuiCol_Tab] = colour(kit::veil(31));
  c[ImGuiCol_FrameBgHovered] = c[ImGuiCol_ButtonHovered] = c[ImGuiCol_TabHovered] = c[ImGuiCol_HeaderHovered] =
      colour(kit::veil(41));
  c[ImGuiCol_FrameBgActive] = c[ImGuiCol_ButtonActive] = c[ImGuiCol_TabActive] = c[ImGuiCol_HeaderActive] =
      colour(kit::veil(51));
  c[ImGuiCol_Header] = colour(kit::veil(41));
  c[ImGuiCol_SliderGrab] = c[ImGuiCol_CheckMark] = colour(text);
  c[ImGuiCol_SliderGrabActive] = colour({255, 255, 255, 255});
  c[ImGuiCol_TextSelectedBg] = colour(kit::veil(26));
  c[ImGuiCol_Separator] = c[ImGuiCol_SeparatorHovered] = c[ImGuiCol_SeparatorActive] = colour(kit::veil(22));
  c[ImGuiCol_TitleBg] = c[ImGuiCol_TitleBgActive] = c[ImGuiCol_TitleBgCollapsed] = colour({8, 8, 9, 255});
  c[ImGuiCol_ScrollbarBg] = colour({0, 0, 0, 0});
  c[ImGuiCol_ScrollbarGrab] = colour(kit::veil(36));
  c[ImGuiCol_ScrollbarGrabHovered] = colour(kit::veil(77));
  c[ImGuiCol_ScrollbarGrabActive] = colour(kit::veil(128));
  // The grips are invisible in every state; a window that can be resized still reacts at its
  // corner.
  c[ImGuiCol_ResizeGrip] = c[ImGuiCol_ResizeGripHovered] = c[ImGuiCol_ResizeGripActive] = colour({0, 0, 0, 0});
  c[ImGuiCol_TableHeaderBg] = colour({8, 8, 9, 255});
  c[ImGuiCol_TableBorderStrong] = c[ImGuiCol_TableBorderLight] = colour(kit::veil(22));
  c[ImGuiCol_TableRowBg] = colour({0, 0, 0, 0});
  c[ImGuiCol_TableRowBgAlt] = colour(kit::veil(5));
  // Alpha 102 of 255 dims to 40 percent. The tour's offer sheet swaps this entry for its own while
  // it shows and puts the saved value back on the next frame.
  c[ImGuiCol_ModalWindowDimBg] = colour({0, 0, 0, 102});

  style.WindowRounding = style.PopupRounding = 4.0f;
  style.ChildRounding = 4.0f;
  style.FrameRounding = style.GrabRounding = style.TabRounding = 3.0f;
  style.WindowBorderSize = style.PopupBorderSize = style.FrameBorderSize = 1.0f;
  style.ChildBorderSize = 1.0f;
  style.ItemSpacing = ImVec2(8.0f, 6.0f);
  style.FramePadding = ImVec2(9.0f, 3.0f);
  style.WindowPadding = ImVec2(12.0f, 12.0f);
  style.IndentSpacing = 14.0f;
  style.ScrollbarSize = 6.0f;
  style.ScrollbarRounding = 3.0f;
  style.GrabMinSize = 12.0f;
  // ImGui multiplies the alpha of widgets in a disabled block by this, so they fade to 38 percent
  // without colours of their own.
  style.DisabledAlpha = 0.38f;
}

}  // namespace zorva::app::theme
