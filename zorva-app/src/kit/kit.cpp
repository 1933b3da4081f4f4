#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kit/detail.h"
#include "kit/glyph_atlas.h"
#include "kit/kit.h"
#include "kit/scroll.h"
#include "kit/text.h"
#include "kit/theme.h"
#include "zorva/base/fs.h"
#include "zorva/base/log.h"
#include "zorva/base/utf8.h"
#include "zorva/headless/faces.h"
#include "zorva/headless/glyphs.h"

namespace zorva::app::kit {
namespace {

thread_local Kit* g_kit = nullptr;

constexpr std::array<float, 8> kProportionalSizes{12, 9, 10, 11, 13, 14, 16, 20};
constexpr std::array<float, 7> kMediumSizes{9, 11, 12, 13, 14, 16, 20};
constexpr std::array<float, 2> kLightSizes{12, 26};  // 26: the welcome greeting
constexpr std::array<float, 1> kMonoSizes{11.5f};
constexpr const char* kFaceDir = "/usr/share/fonts/truetype/dejavu/";

// Latin with combining marks (d̄) and Greek (Δ α λ), phonetic subscripts (dᵢ), punctuation
// (…, thin space, —) with super- and subscripts (², NP₁), currency and letterlike symbols,
// arrows, maths (≠ ≤ ≥ Σ), technical keys (⌘ ⌥ ⌃), shapes (▸), and ⱼ.
constexpr ImWchar kRanges[] = {0x0020, 0x03FF, 0x1D00, 0x1DBF, 0x2000, 0x214F, 0x2190,
                               0x23FF, 0x25A0, 0x25FF, 0x2C60, 0x2C7F, 0};
// The same but the ellipsis: Geist sets its three dots within half an em, and at the 11 and
// 12 points of captions, cut texts and labels such as "…for" they run into one low stroke
// that reads as "_". The proportional faces take it from DejaVu, whose dots stand apart.
constexpr ImWchar kRangesButEllipsis[] = {0x0020, 0x03FF, 0x1D00, 0x1DBF, 0x2000, 0x2025, 0x2027, 0x214F,
                                          0x2190, 0x23FF, 0x25A0, 0x25FF, 0x2C60, 0x2C7F, 0};
// What the system fallbacks add: CJK punctuation, kana and the common ideographs come from the
// toolkit's table; Arabic and symbols from these.
constexpr ImWchar kArabic[] = {0x0600, 0x06FF, 0x0750, 0x077F, 0xFB50, 0xFDFF, 0xFE70, 0xFEFF, 0};
constexpr ImWchar kSymbols[] = {0x2600, 0x27BF, 0};

headless::CarriedFace face_of(Family f) {
  switch (f) {
    case Family::Medium: return headless::CarriedFace::Medium;
    case Family::Light: return headless::CarriedFace::Light;
    case Family::Mono: return headless::CarriedFace::Mono;
    case Family::Proportional: break;
  }
  return headless::CarriedFace::Regular;
}

const char* dejavu_of(Family f) {
  switch (f) {
    case Family::Medium: return "DejaVuSans-Bold.ttf";
    case Family::Mono: return "DejaVuSansMono.ttf";
    case Family::Proportional:
    case Family::Light: break;
  }
  return "DejaVuSans.ttf";
}

// The font files read from disk, each once per process: the atlas reads them whenever it is
// built, so they stay for the process's life.
class FontFiles {
 public:
  // The bytes of `path`, or none when it does not read or is empty.
  const std::vector<std::uint8_t>* file(const std::string& path) {
    std::lock_guard lock(mu_);
    auto [it, fresh] = files_.try_emplace(path);
    if (fresh)
      if (auto bytes = fs::read_whole_bytes(path); bytes && !bytes->empty()) it->second = std::move(*bytes);
    return it->second.empty() ? nullptr : &it->second;
  }
  // The system fallbacks for a WINDIR value (none: unset).
  const std::vector<theme::Fallback>& fallbacks(const char* windir) {
    std::lock_guard lock(mu_);
    const std::string key = windir != nullptr ? std::string("=") + windir : std::string();
    auto [it, fresh] = fallbacks_.try_emplace(key);
    if (fresh) it->second = theme::find_fallbacks(windir);
    return it->second;
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::vector<std::uint8_t>> files_;
  std::map<std::string, std::vector<theme::Fallback>> fallbacks_;
};

FontFiles& font_files() {
  static FontFiles* files = new FontFiles;  // never destroyed: atlases may outlive the statics
  return *files;
}

// Every size reads the one copy of the file's bytes, which outlives the atlas's builds: the
// atlas's own copy of them is dropped at once (a wide fallback is tens of megabytes).
ImFont* add_face(ImFontAtlas& atlas, std::span<const std::uint8_t> bytes, ImFontConfig cfg, const ImWchar* ranges) {
  auto* data = const_cast<std::uint8_t*>(bytes.data());
  ImFont* font = atlas.AddFontFromMemoryTTF(data, static_cast<int>(bytes.size()), cfg.SizePixels, &cfg, ranges);
  if (font != nullptr && !atlas.ConfigData.empty()) {
    ImFontConfig& added = atlas.ConfigData.back();
    if (added.FontData != data && added.FontDataOwnedByAtlas) {
      IM_FREE(added.FontData);
      added.FontData = data;
      added.FontDataOwnedByAtlas = false;
    }
  }
  return font;
}

ImFont* add_face(ImFontAtlas& atlas, std::span<const std::uint8_t> bytes, float px, bool merge, const ImWchar* ranges) {
  ImFontConfig cfg;
  cfg.OversampleH = 2;
  cfg.OversampleV = 1;
  cfg.SizePixels = px;
  cfg.MergeMode = merge;
  cfg.FontDataOwnedByAtlas = false;
  return add_face(atlas, bytes, cfg, ranges);
}

}  // namespace

void Kit::request_frame_in(double seconds) {
  const auto due = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  if (!frame_due_ || due < *frame_due_) frame_due_ = due;
}

void Kit::request_frame_while_settling() {
  const ImGuiContext& g = *GImGui;
  std::vector<std::pair<ImGuiID, ImVec4>> boxes;
  bool settling = false;
  for (const ImGuiWindow* w : g.Windows) {
    if (!w->Active || (w->Flags & ImGuiWindowFlags_ChildWindow) != 0) continue;
    const ImVec4 box{w->Pos.x, w->Pos.y, w->Size.x, w->Size.y};
    boxes.emplace_back(w->ID, box);
    const auto before = std::find_if(window_boxes_.begin(), window_boxes_.end(), [&](const auto& b) { return b.first == w->ID; });
    const bool moved = before == window_boxes_.end() || before->second.x != box.x || before->second.y != box.y ||
                       before->second.z != box.z || before->second.w != box.w;
    // A window whose height follows its content asks the toolkit to fit it every frame, so
    // its fit counter never runs out: only a change of its box says it is still fitting.
    settling = settling || moved || w->Appearing || w->HiddenFramesCannotSkipItems > 0 || w->HiddenFramesCanSkipItems > 0;
  }
  window_boxes_ = std::move(boxes);
  if (settling) request_frame();
}

void Kit::order_layers() {
  ImGuiContext& g = *GImGui;
  const auto layer = [&](const ImGuiWindow* w) {
    const ImGuiWindow* root = w->RootWindow != nullptr ? w->RootWindow : w;
    if ((root->Flags & ImGuiWindowFlags_Tooltip) != 0) return 3;
    if (std::find(cards_.begin(), cards_.end(), root->ID) != cards_.end()) return 1;
    // A window that never comes to the front is a docked panel: the bottom layer.
    if ((root->Flags & ImGuiWindowFlags_NoBringToFrontOnFocus) != 0) return 0;
    return 2;
  };
  // The display order is also the order the pointer finds windows in, so a click lands on
  // what is drawn on top.
  std::stable_sort(g.Windows.begin(), g.Windows.end(),
                   [&](const ImGuiWindow* a, const ImGuiWindow* b) { return layer(a) < layer(b); });
  cards_.clear();
}

// --- Fonts -----------------------------------------------------------------------------

std::span<const float> Fonts::sizes(Family family) {
  switch (family) {
    case Family::Medium: return kMediumSizes;
    case Family::Light: return kLightSizes;
    case Family::Mono: return kMonoSizes;
    case Family::Proportional: break;
  }
  return kProportionalSizes;
}

struct Fonts::Source {
  std::span<const std::uint8_t> bytes;
  std::span<const std::uint8_t> medium;  // the medium faces' own file, when it has one
  std::unique_ptr<headless::glyphs::Face> face;
};

Fonts Fonts::add_to(ImFontAtlas& atlas, float scale) {
  Fonts out;
  scale = scale > 0.0f ? scale : 1.0f;
  out.scale_ = scale;
  atlas.FontBuilderIO = glyph_atlas_builder();
  const char* windir = std::getenv("WINDIR");
  const std::vector<theme::Fallback>& fallbacks = font_files().fallbacks(windir);
  for (Family family : {Family::Proportional, Family::Medium, Family::Light, Family::Mono}) {
    const std::string file = std::string(kFaceDir) + dejavu_of(family);
    const std::vector<std::uint8_t>* dejavu = font_files().file(file);
    if (dejavu == nullptr) {
      log::warn("app", "font {} could not be read; glyphs beyond Geist will be missing", file);
      out.complete_ = false;
    }
    for (float px : sizes(family)) {
      ImFont* font = add_face(atlas, headless::carried_face(face_of(family)), px * scale, false,
                              family == Family::Mono ? kRanges : kRangesButEllipsis);
      if (font == nullptr) continue;
      if (dejavu) add_face(atlas, *dejavu, px * scale, true, kRanges);
      // The wide fallbacks go into the body sizes only: their glyph sets are large.
      if (family == Family::Proportional && px >= 11.0f && px <= 13.0f) {
        for (const theme::Fallback& f : fallbacks) {
          const ImWchar* ranges = f.name == "unicode-fallback" ? atlas.GetGlyphRangesChineseSimplifiedCommon()
                                  : f.name == "arabic-fallback" ? kArabic
                                                                : kSymbols;
          add_face(atlas, f.bytes, px * scale, true, ranges);
        }
      }
      out.faces_.push_back({family, px, font});
    }
  }
  // Where characters beyond the baked ranges come from, in order: DejaVu, then the system's
  // fallbacks.
  const auto source = [&](std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> medium) {
    if (auto face = headless::glyphs::Face::from_bytes(bytes))
      out.sources_.push_back(std::make_shared<const Source>(Source{bytes, medium.empty() ? bytes : medium, std::move(face)}));
  };
  const auto* dejavu = font_files().file(std::string(kFaceDir) + dejavu_of(Family::Proportional));
  const auto* bold = font_files().file(std::string(kFaceDir) + dejavu_of(Family::Medium));
  if (dejavu) source(*dejavu, bold ? std::span<const std::uint8_t>(*bold) : std::span<const std::uint8_t>());
  for (const theme::Fallback& f : fallbacks) source(f.bytes, {});
  return out;
}

void Fonts::want(std::string_view text) {
  const ImFont* body = get(Family::Proportional, 12);
  const ImFont* heading = get(Family::Medium, 13);
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const auto [cp, len] = utf8::decode_at(text, i);
    i += len == 0 ? 1 : len;
    if (len == 0 || cp > IM_UNICODE_CODEPOINT_MAX || !asked_.insert(cp).second) continue;
    const auto c = static_cast<ImWchar>(cp);
    if (body->FindGlyphNoFallback(c) != nullptr && heading->FindGlyphNoFallback(c) != nullptr) continue;
    for (const auto& source : sources_) {
      if (source->face->glyph(cp) == 0) continue;
      wanted_.emplace_back(cp, source.get());
      if (g_kit != nullptr) g_kit->request_frame();  // the frame after draws it
      break;
    }
  }
}

bool Fonts::grow(ImFontAtlas& atlas) {
  if (wanted_.empty()) return false;
  std::sort(wanted_.begin(), wanted_.end());
  for (const auto& source : sources_) {
    std::vector<ImWchar> ranges;
    for (const auto& [cp, from] : wanted_)
      if (from == source.get()) ranges.insert(ranges.end(), {static_cast<ImWchar>(cp), static_cast<ImWchar>(cp)});
    if (ranges.empty()) continue;
    ranges.push_back(0);
    const ImWchar* kept = ranges_.emplace_back(std::move(ranges)).data();
    for (const Face& f : faces_) {
      if (f.family != Family::Proportional && f.family != Family::Medium) continue;
      ImFontConfig cfg;
      cfg.OversampleH = 2;
      cfg.OversampleV = 1;
      cfg.MergeMode = true;
      cfg.DstFont = f.font;
      cfg.FontDataOwnedByAtlas = false;
      cfg.SizePixels = f.px * scale_;
      add_face(atlas, f.family == Family::Medium ? source->medium : source->bytes, cfg, kept);
    }
  }
  wanted_.clear();
  return atlas.Build();
}

ImFont* Fonts::get(Family family, float px) const {
  const Face* best = nullptr;
  for (const Face& f : faces_) {
    if (f.family != family) continue;
    if (best == nullptr || std::abs(f.px - px) < std::abs(best->px - px)) best = &f;
  }
  if (best == nullptr && !faces_.empty()) best = &faces_.front();
  if (best == nullptr) return ImGui::GetFont();
  // Laid out in pixels of the interface, whatever size the face was baked at.
  best->font->Scale = best->px / best->font->FontSize;
  return best->font;
}

namespace {

std::string wrap_in(const ImFont& font, float px, std::string_view text, float max_width) {
  const float scale = px / font.FontSize;
  const auto advance = [&](std::string_view s) {
    float w = 0.0f;
    for (std::size_t i = 0; i < s.size();) {
      const auto [cp, len] = utf8::decode_at(s, i);
      i += len == 0 ? 1 : len;
      w += font.GetCharAdvance(static_cast<ImWchar>(len == 0 || cp > IM_UNICODE_CODEPOINT_MAX ? 0xFFFD : cp)) * scale;
    }
    return w;
  };
  // A line narrower than four ems is no line yet (an area sized to its content has not
  // measured itself): words then stay whole, as they are wherever one fits.
  const bool split_words = max_width >= 4.0f * px;
  std::string out;
  out.reserve(text.size());
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    // Greedily, a character at a time: the last space on the line is where it breaks.
    std::size_t from = 0, space = std::string_view::npos;
    float width = 0.0f;
    for (std::size_t i = 0; i < line.size();) {
      std::size_t len = utf8::sequence_at(line, i);
      if (len == 0) len = 1;
      const float w = advance(line.substr(i, len));
      if (width + w > max_width && i > from) {
        if (line[i] == ' ') {  // the line ends before this space
          out.append(line.substr(from, i - from)).push_back('\n');
          from = i + 1, space = std::string_view::npos, width = 0.0f;
          i += 1;
          continue;
        }
        if (space != std::string_view::npos) {  // at the last space
          out.append(line.substr(from, space - from)).push_back('\n');
          from = space + 1, space = std::string_view::npos;
          width = advance(line.substr(from, i - from));
        } else if (split_words) {  // a word wider than the line, between characters
          out.append(line.substr(from, i - from)).push_back('\n');
          from = i, width = 0.0f;
        }
      }
      if (line[i] == ' ') space = i;
      width += w;
      i += len;
    }
    out.append(line.substr(from));
    if (end == text.size()) break;
    out.push_back('\n');
    start = end + 1;
  }
  return out;
}

}  // namespace

std::string wrap_text(Family family, float px, std::string_view whole, float max_width) {
  std::string room;
  return wrap_in(*current().fonts.get(family, px), px, text::shown(whole, room), max_width);
}

std::string wrap_text(std::string_view whole, float max_width) {
  std::string room;
  return wrap_in(*ImGui::GetFont(), ImGui::GetFontSize(), text::shown(whole, room), max_width);
}

void text_wrapped(std::string_view whole) {
  std::string room;
  const std::string_view text = text::shown(whole, room);
  current().fonts.want(text);
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const float width = ImGui::CalcWrapWidthForPos(w->DC.CursorPos, w->DC.TextWrapPos < 0.0f ? 0.0f : w->DC.TextWrapPos);
  const std::string lines = wrap_text(text, width);
  ImGui::PushTextWrapPos(-1.0f);
  ImGui::TextUnformatted(lines.data(), lines.data() + lines.size());
  ImGui::PopTextWrapPos();
}

ImVec2 text_size(Family family, float px, std::string_view whole, float wrap_width) {
  std::string room;
  const std::string_view text = text::shown(whole, room);
  ImFont* font = current().fonts.get(family, px);
  if (wrap_width > 0.0f) {
    const std::string lines = wrap_in(*font, px, text, wrap_width);
    return font->CalcTextSizeA(px, FLT_MAX, 0.0f, lines.data(), lines.data() + lines.size());
  }
  return font->CalcTextSizeA(px, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

namespace {

Fitted fit_in(ImFont* font, float px, std::string_view whole, float max_width) {
  std::string kept;
  const std::string_view text = text::shown(whole, kept);
  const auto width = [&](std::string_view s) {
    return font->CalcTextSizeA(px, FLT_MAX, 0.0f, s.data(), s.data() + s.size()).x;
  };
  static constexpr std::string_view kEllipsis = "…";
  const float room = max_width - width(kEllipsis);
  // One pass, character by character, that stops at the first one past the line: a text of
  // any length is measured only as far as the line reaches.
  std::size_t end = 0, cut = 0;
  float used = 0, cut_width = 0;
  while (end < text.size()) {
    std::size_t len = utf8::sequence_at(text, end);
    if (len == 0) len = 1;
    const float w = width(text.substr(end, len));
    if (used + w > max_width) break;
    used += w;
    end += len;
    if (used <= room) {
      cut = end;
      cut_width = used;
    }
  }
  if (end == text.size()) return {std::string(text), used, false};
  std::string out(text.substr(0, cut));
  out += kEllipsis;
  return {std::move(out), cut_width + width(kEllipsis), true};
}

}  // namespace

Fitted fit_line(Family family, float px, std::string_view text, float max_width) {
  return fit_in(current().fonts.get(family, px), px, text, max_width);
}

Fitted fit_line(std::string_view text, float max_width) {
  return fit_in(ImGui::GetFont(), ImGui::GetFontSize(), text, max_width);
}

void paint_text(ImDrawList& dl, Family family, float px, ImVec2 pos, Rgba c, std::string_view whole,
                float wrap_width) {
  if (whole.empty()) return;
  std::string room;
  std::string_view text = text::shown(whole, room);
  current().fonts.want(text);
  ImFont* font = current().fonts.get(family, px);
  std::string lines;
  if (wrap_width > 0.0f) {
    lines = wrap_in(*font, px, text, wrap_width);
    text = lines;
  }
  dl.AddText(font, px, pos, color(c), text.data(), text.data() + text.size());
  // Painted text is text shown too: a frame being logged (a text capture) records it.
  if (ImGui::GetCurrentContext()->LogEnabled) ImGui::LogText("%.*s\n", static_cast<int>(text.size()), text.data());
}

// --- Kit -------------------------------------------------------------------------------

Kit::Kit(Fonts f) : fonts(std::move(f)) {}

float Kit::animate_bool(Id id, bool value) {
  const double now = ImGui::GetTime();
  const float target = value ? 1.0f : 0.0f;
  auto it = std::find_if(motions_.begin(), motions_.end(), [id](const auto& m) { return m.first == id; });
  if (it == motions_.end()) {
    motions_.push_back({id, {target, now}});
    return target;
  }
  Motion& m = it->second;
  const float step = animation_time > 0.0f ? static_cast<float>(now - m.at) / animation_time : 1.0f;
  m.at = now;
  m.linear = m.linear < target ? std::min(target, m.linear + step) : std::max(target, m.linear - step);
  if (m.linear != target) request_frame();
  return ease_out_cubic(m.linear);
}

Id Kit::auto_id() {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const int frame = ImGui::GetFrameCount();
  auto it = std::find_if(counters_.begin(), counters_.end(), [w](const Counter& c) { return c.window == w->ID; });
  if (it == counters_.end()) {
    counters_.push_back({w->ID, frame, 0});
    it = counters_.end() - 1;
  }
  if (it->frame != frame) *it = {w->ID, frame, 0};
  const int n = it->next++;
  return ImHashData(&n, sizeof n, ImHashStr("kit", 0, w->ID));
}

void bind(Kit* kit) { g_kit = kit; }

Kit& current() {
  IM_ASSERT(g_kit != nullptr && "bind a kit before drawing with it");
  return *g_kit;
}

Id pair_id(std::string_view a, std::string_view b) {
  const ImGuiID first = ImHashData(a.data(), a.size(), 0x5EC7);
  return ImHashData(b.data(), b.size(), first);
}

ImDrawList& painter() { return *ImGui::GetWindowDrawList(); }

bool enabled() { return (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) == 0; }

float opacity() { return ImGui::GetStyle().Alpha; }

void paint_icon(ImDrawList& dl, const Rect& rect, IconKind kind, Rgba ink) {
  const Hooks& h = current().hooks;
  if (h.paint_icon) h.paint_icon(dl, rect, kind, color(ink));
}

void tooltip(std::string_view whole, Overflow overflow) {
  if (whole.empty()) return;
  const float width = theme::spacing().tooltip_width;
  ImGui::BeginTooltip();
  if (overflow == Overflow::Wrap) {
    std::string room;
    const std::string_view text = text::shown(whole, room);
    current().fonts.want(text);
    const std::string lines = wrap_text(text, width);
    ImGui::TextUnformatted(lines.data(), lines.data() + lines.size());
  } else {
    // Line by line: a long line is read only as far as the row reaches, and the lines after
    // it still show.
    for (std::string_view rest = whole;;) {
      const std::size_t end = std::min(rest.find('\n'), rest.size());
      const Fitted line = fit_line(rest.substr(0, end), width);
      current().fonts.want(line.text);
      ImGui::TextUnformatted(line.text.data(), line.text.data() + line.text.size());
      if (end == rest.size()) break;
      rest.remove_prefix(end + 1);
    }
  }
  ImGui::EndTooltip();
}

const Response& Response::hover_text(std::string_view whole) const {
  if (hovered || disabled_hover) tooltip(whole);
  return *this;
}

Response& Response::unite(const Response& o) {
  rect = {std::min(rect.min_x, o.rect.min_x), std::min(rect.min_y, o.rect.min_y), std::max(rect.max_x, o.rect.max_x),
          std::max(rect.max_y, o.rect.max_y)};
  hovered |= o.hovered;
  disabled_hover |= o.disabled_hover;
  clicked |= o.clicked;
  held |= o.held;
  changed |= o.changed;
  return *this;
}

// --- Shared steps ----------------------------------------------------------------------

namespace detail {

Response interact(const Rect& rect, Id id, Sense sense) {
  const ImRect bb(top_left(rect), bottom_right(rect));
  ImGui::ItemAdd(bb, id, nullptr, sense == Sense::Hover ? ImGuiItemFlags_NoNav : 0);
  Response r;
  r.id = id;
  r.rect = rect;
  // The toolkit reports no hover on a disabled item; its hover text still shows.
  r.disabled_hover = !enabled() && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
  if (sense == Sense::Hover) {
    r.hovered = ImGui::ItemHoverable(bb, 0);
    return r;
  }
  // Without this a press held past one frame is dropped and the release never clicks.
  ImGui::KeepAliveID(id);
  r.clicked = ImGui::ButtonBehavior(bb, id, &r.hovered, &r.held, 0);
  if (r.hovered || r.held) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return r;
}

Response allocate(ImVec2 size, Sense sense, Id id) {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const Rect rect{w->DC.CursorPos.x, w->DC.CursorPos.y, w->DC.CursorPos.x + size.x, w->DC.CursorPos.y + size.y};
  ImGui::ItemSize(size);
  return interact(rect, id != 0 ? id : current().auto_id(), sense);
}

bool visible(const Rect& rect) {
  const ImGuiWindow* w = GImGui->CurrentWindow;
  return opacity() > 0.0f && !w->SkipItems && ImGui::IsRectVisible(top_left(rect), bottom_right(rect));
}

float available_width() { return std::max(0.0f, ImGui::GetContentRegionAvail().x - bar_lane()); }

void fill(ImDrawList& dl, const Rect& r, float radius, Rgba c) {
  if (c.a == 0) return;
  dl.AddRectFilled(top_left(r), bottom_right(r), color(c), radius);
}

// The toolkit strokes a rectangle half a pixel inside the corners it is given (the centres of
// the edge pixels), so the line's centre is put half a pixel short of where it should lie.
void outline_inside(ImDrawList& dl, const Rect& r, float radius, Rgba c, float width) {
  if (c.a == 0) return;
  const float h = width * 0.5f, at = h - 0.5f;
  dl.AddRect({r.min_x + at, r.min_y + at}, {r.max_x - at, r.max_y - at}, color(c), std::max(0.0f, radius - h), 0,
             width);
}

void outline_outside(ImDrawList& dl, const Rect& r, float radius, Rgba c, float width) {
  if (c.a == 0) return;
  const float h = width * 0.5f, at = h + 0.5f;
  dl.AddRect({r.min_x - at, r.min_y - at}, {r.max_x + at, r.max_y + at}, color(c), radius + h, 0, width);
}

float paint_left_centred(ImDrawList& dl, Family f, float px, ImVec2 at, Rgba c, std::string_view text) {
  const ImVec2 size = text_size(f, px, text);
  paint_text(dl, f, px, {at.x, at.y - size.y * 0.5f}, c, text);
  return size.x;
}

void paint_right_centred(ImDrawList& dl, Family f, float px, ImVec2 at, Rgba c, std::string_view text) {
  const ImVec2 size = text_size(f, px, text);
  paint_text(dl, f, px, {at.x - size.x, at.y - size.y * 0.5f}, c, text);
}

void hairline(float y) {
  ImGuiWindow* w = GImGui->CurrentWindow;
  ImDrawList& dl = *w->DrawList;
  // A panel's body is often a child area without margins of its own (a scrolled tab): the
  // line reaches into the panel's margins, so it is clipped by the panel, not by the child.
  const ImGuiWindow* panel = w;
  while ((panel->Flags & ImGuiWindowFlags_ChildWindow) != 0 && (panel->Flags & ImGuiWindowFlags_Popup) == 0 &&
         panel->ParentWindow != nullptr)
    panel = panel->ParentWindow;
  const ImRect rows = w == panel ? w->Rect() : w->InnerClipRect;  // a scrolled child shows only its own rows
  dl.PushClipRect({panel->InnerClipRect.Min.x, rows.Min.y}, {panel->InnerClipRect.Max.x, rows.Max.y}, false);
  // The area's whole width, whatever container (a table's column) narrows its work rectangle.
  const ImRect& area = w->ContentRegionRect;
  // One row of pixels, filled: a stroked line is a thin quad with soft edges.
  const float row = std::floor(y);
  dl.AddRectFilled({area.Min.x - 12.0f, row}, {area.Max.x + 12.0f, row + 1.0f}, color(veil(13)));
  dl.PopClipRect();
}

void restore_cursor(ImVec2 next, float line_height) {
  ImGuiWindow* w = GImGui->CurrentWindow;
  w->DC.CursorPos = next;
  w->DC.CursorPosPrevLine = {next.x, next.y - line_height};
  w->DC.CurrLineSize = {0, 0};
  w->DC.PrevLineSize.y = line_height;
  w->DC.CurrLineTextBaseOffset = 0;
}

}  // namespace detail
}  // namespace zorva::app::kit
