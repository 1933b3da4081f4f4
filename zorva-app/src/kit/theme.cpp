/*
 * Turns a fixed set of colours and sizes into the toolkit's style, reads fallback fonts from disk,
 * and hooks shadows and scroll bars into a context. The look values are constants behind accessors
 * that hand out references; the style, the shadows and the scroll bars read them from there. The
 * style is written into the struct it is given, while shadows are added anew after each render by
 * a hook that rewrites the finished draw data. The lists that hook adds stay alive between frames,
 * because the renderer reads them after the hook has returned.
 */
#include "kit/theme.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>
#include <vector>

#include "kit/hooks.h"
#include "kit/look.h"
#include "zorva/base/fs.h"
#include "zorva/base/log.h"
#include "zorva/render/style/color.h"

namespace zorva::app::theme {

namespace {

constexpr std::string_view kWindowsPrefix = "C:\\Windows";

// The order is the priority: find_fallbacks stops at the first one that reads, so an entry counts
// only where all before it are absent or empty. A twelfth path needs the array's size raised too.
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

// The kit's colours are premultiplied and the toolkit's are straight, so a colour goes through
// kit::straight before it enters the style.
ImVec4 color(kit::Rgba c) { return ImGui::ColorConvertU32ToFloat4(kit::straight(c)); }

using kit::veil;
constexpr kit::Rgba kPanel{13, 13, 14, 255};
// Indexed by WidgetState, so the rows must keep the enum's order. A row gives background stroke,
// foreground stroke, fill and weak fill, and leaves the rounding at 3 and the expansion at 0.
constexpr std::array<WidgetLook, 5> kWidgets{{
    {{1, veil(13)}, {1, kit::ink::bright}, kPanel, kPanel},                // non-interactive
    {{1, veil(22)}, {1, kit::ink::bright}, veil(31), veil(11)},            // inactive
    {{1, veil(36)}, {1, kit::ink::white}, veil(41), veil(17)},             // hovered
    {{1, veil(77)}, {1, kit::ink::white}, veil(51), veil(23)},             // active
    {{1, veil(77)}, {1, kit::ink::white}, veil(41), veil(17)},             // open
}};

}  // namespace

const WidgetLook& widget_look(WidgetState state) { return kWidgets[static_cast<std::size_t>(state)]; }

const Visuals& visuals() {
  static const Visuals v;
  return v;
}

const Spacing& spacing() {
  static const Spacing s;
  return s;
}

// Keeps the order and number of the candidates and changes only where the Windows ones point. With
// `windir` "D:\Win", "C:\Windows\Fonts\msyh.ttc" loses its first 10 characters and the separator,
// and "Fonts" and "msyh.ttc" are appended to D:\Win one by one. A null or empty `windir` leaves
// the paths as listed.
std::vector<std::filesystem::path> wide_candidates(const char* windir) {
  std::vector<std::filesystem::path> out;
  for (std::string_view c : kWide) {
    if (windir != nullptr && *windir != '\0' && c.starts_with(kWindowsPrefix)) {
      std::string_view rest = c.substr(kWindowsPrefix.size());
      while (!rest.empty() && rest.front() == '\\') rest.remove_prefix(1);
      std::filesystem::path p(windir);
      for (std::size_t at = 0; at <= rest.size();) {
        // With no separator left, `end` is the size and `at` then passes it, which ends the loop.
        // An empty component between two separators is skipped.
        const std::size_t end = std::min(rest.find('\\', at), rest.size());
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
  const auto read = [](const std::filesystem::path& p) {
    auto bytes = fs::read_whole_bytes(p);
    // An empty file counts as one that did not read, so the search moves on to the next candidate.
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
  if (windir != nullptr && *windir != '\0') {
    // Tried whether or not a wide font was found, but only with a `windir`; one that does not read
    // is left out without a warning.
    for (auto [name, file] : {std::pair{"arabic-fallback", "segoeui.ttf"}, std::pair{"symbol-fallback", "seguisym.ttf"}}) {
      const std::filesystem::path p = std::filesystem::path(windir) / "Fonts" / file;
      if (auto bytes = read(p)) out.push_back({name, p, std::move(*bytes)});
    }
  }
  return out;
}

void install_style(ImGuiStyle& style) {
  constexpr float kToolkitBar = 1.0f / 1024.0f;
  // Comes first, as it writes the whole colour table: entries not set below keep the toolkit's
  // dark values.
  ImGui::StyleColorsDark(&style);
  const Visuals& v = visuals();
  const Spacing& sp = spacing();
  const auto look = [](WidgetState st) -> const WidgetLook& { return widget_look(st); };
  using S = WidgetState;
  // Windows and popups are glass: the painter frosts the canvas behind their tint.
  ImVec4* c = style.Colors;
  c[ImGuiCol_WindowBg] = c[ImGuiCol_PopupBg] = color(v.window_fill);
  c[ImGuiCol_ChildBg] = c[ImGuiCol_MenuBarBg] = color(v.panel_fill);
  // The toolkit strokes every frame in this one colour; the kit's stock widgets stroke
  // theirs per state (kit.h, stock).
  c[ImGuiCol_Border] = color(v.window_stroke.color);
  c[ImGuiCol_BorderShadow] = color({0, 0, 0, 0});
  c[ImGuiCol_Text] = color(look(S::Inactive).foreground.color);
  c[ImGuiCol_TextDisabled] = color(v.weak_text);
  // Frames (fields, checkboxes, tabs) take the fill, buttons and list rows the weak fill.
  c[ImGuiCol_FrameBg] = c[ImGuiCol_Tab] = color(look(S::Inactive).fill);
  c[ImGuiCol_FrameBgHovered] = c[ImGuiCol_TabHovered] = color(look(S::Hovered).fill);
  c[ImGuiCol_FrameBgActive] = c[ImGuiCol_TabActive] = color(look(S::Active).fill);
  c[ImGuiCol_Button] = color(look(S::Inactive).weak_fill);
  c[ImGuiCol_ButtonHovered] = c[ImGuiCol_HeaderHovered] = color(look(S::Hovered).weak_fill);
  c[ImGuiCol_ButtonActive] = c[ImGuiCol_HeaderActive] = color(look(S::Active).weak_fill);
  c[ImGuiCol_Header] = c[ImGuiCol_TextSelectedBg] = color(v.selection_fill);
  c[ImGuiCol_SliderGrab] = c[ImGuiCol_CheckMark] = color(look(S::Inactive).foreground.color);
  c[ImGuiCol_SliderGrabActive] = color(look(S::Active).foreground.color);
  c[ImGuiCol_Separator] = c[ImGuiCol_SeparatorHovered] = c[ImGuiCol_SeparatorActive] =
      color(look(S::NonInteractive).background.color);
  c[ImGuiCol_TitleBg] = c[ImGuiCol_TitleBgActive] = c[ImGuiCol_TitleBgCollapsed] = color(v.extreme_fill);
  // The toolkit's bars are a sliver (one pixel beside a window's border): transparent, so that
  // only the kit's floating bars show (install_scroll_bars).
  c[ImGuiCol_ScrollbarBg] = c[ImGuiCol_ScrollbarGrab] = c[ImGuiCol_ScrollbarGrabHovered] =
      c[ImGuiCol_ScrollbarGrabActive] = color({0, 0, 0, 0});
  c[ImGuiCol_ResizeGrip] = c[ImGuiCol_ResizeGripHovered] = c[ImGuiCol_ResizeGripActive] = color({0, 0, 0, 0});
  c[ImGuiCol_TableHeaderBg] = color(v.extreme_fill);
  c[ImGuiCol_TableBorderStrong] = c[ImGuiCol_TableBorderLight] = color(kit::veil(22));
  c[ImGuiCol_TableRowBg] = color({0, 0, 0, 0});
  c[ImGuiCol_TableRowBgAlt] = color(v.faint_fill);
  c[ImGuiCol_ModalWindowDimBg] = color({0, 0, 0, 102});

  style.WindowRounding = style.ChildRounding = v.window_rounding;
  style.PopupRounding = v.menu_rounding;
  // The toolkit has one rounding and one frame border for all states, so the Inactive look stands
  // for them.
  style.FrameRounding = style.GrabRounding = style.TabRounding = look(S::Inactive).rounding;
  style.WindowBorderSize = style.PopupBorderSize = style.ChildBorderSize = v.window_stroke.width;
  style.FrameBorderSize = look(S::Inactive).background.width;
  style.ItemSpacing = ImVec2(sp.item_x, sp.item_y);
  style.FramePadding = ImVec2(sp.button_padding_x, sp.button_padding_y);
  style.WindowPadding = ImVec2(sp.window_margin, sp.window_margin);
  style.IndentSpacing = sp.indent;
  // Content keeps its width (to a thousandth of a point): the floating bars lie over it. Not
  // zero, which the toolkit refuses for a window that scrolls.
  style.ScrollbarSize = kToolkitBar;
  style.ScrollbarRounding = sp.scroll_bars.rounding;
  style.GrabMinSize = 12.0f;
  style.DisabledAlpha = v.disabled_opacity;
}

// The order of the tests matters. The toolkit flags a submenu as both popup and child window, so
// the popup test must precede the child test, or submenus would lose their shadow. A modal carries
// the popup flag too, and the Modal test passes it on to the window shadow. NoBackground overrides
// all of these.
const Shadow* shadow_for(int window_flags) {
  if ((window_flags & ImGuiWindowFlags_NoBackground) != 0) return nullptr;
  if ((window_flags & (ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip)) != 0 &&
      (window_flags & ImGuiWindowFlags_Modal) == 0)
    return &visuals().popup_shadow;
  if ((window_flags & ImGuiWindowFlags_ChildWindow) != 0) return nullptr;
  return &visuals().window_shadow;
}

namespace {

// The shadows of one context: a draw list per shadowed window, put in front of the window's
// own list once the frame's draw data is built.
struct Shadows {
  // Reused from frame to frame and grown on demand. Each list is held by pointer, so its address
  // in `order` stays good when this vector grows.
  std::vector<std::unique_ptr<ImDrawList>> lists;
  std::vector<ImDrawList*> order;
};

constexpr const char* kShadowOwner = "theme-shadows";

void paint_shadow(ImDrawList& dl, const Shadow& s, ImVec2 min, ImVec2 max, float rounding) {
  // One layer every 4 points of the blur keeps the fade free of visible steps.
  const auto layers = static_cast<std::size_t>(std::clamp(s.blur / 4.0f, 4.0f, 24.0f));
  const float grow = s.spread;
  for (const kit::ShadowLayer& layer : kit::shadow_layers(s.color.a, s.blur, layers)) {
    const float out = grow + layer.outset;
    dl.AddRectFilled({min.x + s.offset_x - out, min.y + s.offset_y - out},
                     {max.x + s.offset_x + out, max.y + s.offset_y + out},
                     kit::straight({s.color.r, s.color.g, s.color.b, layer.alpha}), std::max(rounding + out, 0.0f));
  }
}

// Walks the toolkit's lists in drawing order and copies them to `order`, with a shadow list just
// before each window that casts one. A shadow thus falls on the windows behind its own and stays
// under the window itself. Lists that belong to no visible window pass through unchanged.
void add_shadows(ImGuiContext* ctx, ImGuiContextHook* hook) {
  ImGuiContext& g = *ctx;
  auto& sh = *static_cast<Shadows*>(hook->UserData);
  if (g.Viewports.Size == 0) return;
  ImDrawData& dd = g.Viewports[0]->DrawDataP;
  if (!dd.Valid || dd.CmdListsCount == 0) return;
  sh.order.clear();
  std::size_t used = 0;
  for (int i = 0; i < dd.CmdListsCount; ++i) {
    ImDrawList* list = dd.CmdLists[i];
    const ImGuiWindow* owner = nullptr;
    for (const ImGuiWindow* w : g.Windows)
      if (w->DrawList == list && w->Active && !w->Hidden) owner = w;
    const Shadow* s = owner != nullptr ? shadow_for(owner->Flags) : nullptr;
    if (s != nullptr && owner->Size.x > 0.0f && owner->Size.y > 0.0f) {
      if (used == sh.lists.size()) sh.lists.push_back(std::make_unique<ImDrawList>(&g.DrawListSharedData));
      ImDrawList& dl = *sh.lists[used++];
      // The reset drops the last frame's geometry and state, so the texture and clip must be
      // pushed again. The clip is the whole viewport, since a shadow reaches past its window.
      dl._ResetForNewFrame();
      dl.PushTextureID(g.IO.Fonts->TexID);
      dl.PushClipRect(g.Viewports[0]->Pos, {g.Viewports[0]->Pos.x + g.Viewports[0]->Size.x,
                                            g.Viewports[0]->Pos.y + g.Viewports[0]->Size.y});
      // A tooltip's shadow keeps its own alpha; the others fade with the style's.
      const float alpha = owner->Flags & ImGuiWindowFlags_Tooltip ? 1.0f : g.Style.Alpha;
      Shadow faded = *s;
      faded.color.a = render::style::scale_byte(s->color.a, alpha);
      paint_shadow(dl, faded, owner->Pos, {owner->Pos.x + owner->Size.x, owner->Pos.y + owner->Size.y},
                   owner->WindowRounding);
      if (dl.CmdBuffer.Size > 0 && dl.CmdBuffer.back().ElemCount == 0) dl.CmdBuffer.pop_back();
      // Rendering backends size their buffers from these totals, so the added geometry must be
      // counted.
      dd.TotalVtxCount += dl.VtxBuffer.Size;
      dd.TotalIdxCount += dl.IdxBuffer.Size;
      sh.order.push_back(&dl);
    }
    sh.order.push_back(list);
  }
  // Taken after the loop, since push_back may move the storage. The draw data points into `order`
  // until the next run, so nothing may change it in between.
  dd.CmdLists = sh.order.data();
  dd.CmdListsCount = static_cast<int>(sh.order.size());
}

}  // namespace

void install_shadows(ImGuiContext& ctx) {
  // The owner name is the key under which the hook is found again; a second hook would draw each
  // shadow twice.
  if (kit::find_hooked<Shadows>(ctx, kShadowOwner) == nullptr)
    kit::install_hooked<Shadows>(ctx, kShadowOwner, {{ImGuiContextHookType_RenderPost, add_shadows}});
}

void install_scroll_bars(ImGuiContext& ctx) {
  // Works on a copy: the spacing holds the sizes only, and the track, handle and corner values
  // come from the visuals.
  kit::ScrollBars look = spacing().scroll_bars;
  look.background = visuals().extreme_fill;
  look.handle = visuals().scroll_handle;
  look.resize_corner = visuals().resize_corner;
  kit::install_scroll_bars(ctx, look);
}

}  // namespace zorva::app::theme
