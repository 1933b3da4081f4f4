#pragma once
// The widget kit every panel draws with: immediate-mode functions over the current
// toolkit window (the "area"), in the workbench's look. Each call allocates its rectangle
// in the window's layout, reads the pointer, paints, and returns a Response. The kit keeps
// its own memory (open flags, animations) in the bound Kit, which lives as long as the
// workbench window.
#include <imgui.h>

#include <chrono>
#include <deque>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include <zorva/base/color.h>
#include <zorva/base/geometry.h>

#include "kit/look.h"

namespace zorva::app::kit {

using Id = ImGuiID;

using geometry::Rect;

// The toolkit speaks in corner points.
inline ImVec2 top_left(const Rect& r) { return {r.min_x, r.min_y}; }
inline ImVec2 bottom_right(const Rect& r) { return {r.max_x, r.max_y}; }
inline ImVec2 middle(const Rect& r) {
  const geometry::Position c = r.center();
  return {c[0], c[1]};
}
inline Rect rect_of(ImVec2 min, ImVec2 max) { return {min.x, min.y, max.x, max.y}; }

// What a widget reports for its rectangle in this frame.
struct Response {
  Id id = 0;
  Rect rect;
  bool hovered = false;
  bool clicked = false;  // primary click released on it, or keyboard activation
  bool held = false;     // the pointer was pressed on it and is still down
  bool changed = false;  // the widget changed the value it edits
  bool disabled_hover = false;  // the pointer rests on it while it is disabled
  // Shows `text` as the hover text while the widget is hovered, disabled or not (a disabled
  // widget's hover text says why it is); nothing when empty.
  const Response& hover_text(std::string_view text) const;
  // Flags combined, rectangles joined; keeps this response's id.
  Response& unite(const Response& other);
};

// --- Fonts -----------------------------------------------------------------------------

enum class Family : std::uint8_t { Proportional, Medium, Light, Mono };

// The faces baked at each size the interface draws, for one display scale.
class Fonts {
 public:
  // Adds the faces to `atlas` (before it is built); the proportional 12-px face comes first
  // and so is the toolkit's default. The carried Geist faces are primary; DejaVu and the
  // system's fallback fonts supply the glyphs they lack. The atlas is then built with the
  // programs' own glyph rasteriser (kit/glyph_atlas.h). complete() says whether DejaVu read.
  static Fonts add_to(ImFontAtlas& atlas, float scale);
  // The face baked nearest to `px` in the family; drawing it at `px` gives that size.
  ImFont* get(Family family, float px) const;
  bool complete() const { return complete_; }
  // Sizes baked for each family (pixels at scale 1).
  static std::span<const float> sizes(Family family);

  // A text about to be shown: its characters that the body and heading faces lack but a
  // font on the system has (a label in Korean, a kanji beyond the common ones, Cyrillic)
  // are noted for the next grow(). Costs a look-up per character beyond ASCII.
  void want(std::string_view text);
  // Whether characters wait for grow().
  bool wanting() const { return !wanted_.empty(); }
  // Adds the characters noted since the last call to the proportional and medium faces,
  // from the first font on the system that has them, and builds the atlas again (outside a
  // frame; its pixels must then be uploaded anew). False when nothing was noted.
  bool grow(ImFontAtlas& atlas);

 private:
  struct Face {
    Family family;
    float px;
    ImFont* font;
  };
  struct Source;  // a font a wanted character comes from
  std::vector<Face> faces_;
  bool complete_ = true;
  float scale_ = 1.0f;
  std::vector<std::shared_ptr<const Source>> sources_;
  std::unordered_set<char32_t> asked_;
  std::vector<std::pair<char32_t, const Source*>> wanted_;
  std::deque<std::vector<ImWchar>> ranges_;  // the atlas reads them at every build
};

// Text laid out in one face at one size; with a wrap width, wrapped as wrap_text wraps it.
ImVec2 text_size(Family family, float px, std::string_view text, float wrap_width = 0.0f);
// `text` with each of its lines broken to fit `max_width` at spaces, a break in place of a
// space: never inside a word or a number ("ratio 3.73" keeps its figure whole), but for one
// that alone is wider than the line, which is broken between characters (on a line of four
// ems or more; on a narrower one it stays whole). The kit wraps
// every text this way; the toolkit's own wrapping also breaks after a full stop or comma.
std::string wrap_text(Family family, float px, std::string_view text, float max_width);
// The same in the face and size the toolkit draws its own text with at this point.
std::string wrap_text(std::string_view text, float max_width);
// The toolkit's text at the cursor, wrapped as wrap_text wraps it at the area's wrap
// position (its right edge when none is set): for areas drawn with the toolkit's own text.
void text_wrapped(std::string_view text);
// `text` on one line, cut at a character and ended with "…" when wider than `max_width`.
struct Fitted {
  std::string text;
  float width = 0;
  bool cut = false;
};
Fitted fit_line(Family family, float px, std::string_view text, float max_width);
// The same in the face and size the toolkit draws its own text with at this point.
Fitted fit_line(std::string_view text, float max_width);
// A text at the pointer (the toolkit's tooltip), no wider than the theme's tooltip width:
// Wrap shows it whole, wrapped at that width; Cut keeps each of its lines on one row, cut
// with "…" (a card naming what lies under the pointer).
enum class Overflow : std::uint8_t { Wrap, Cut };
void tooltip(std::string_view text, Overflow overflow = Overflow::Wrap);
// Paints text with its block's top-left corner at `pos`, in the area's opacity; with a wrap
// width, wrapped as wrap_text wraps it.
void paint_text(ImDrawList& dl, Family family, float px, ImVec2 pos, Rgba color, std::string_view text,
                float wrap_width = 0.0f);

// --- The kit of a window ---------------------------------------------------------------

struct SwatchPick {
  enum class Kind : std::uint8_t { Color, Reset } kind = Kind::Color;
  color::Rgb color;
};

// The line icons, by what they show; a number outside the list is drawn like BottomPanel.
enum class IconKind : std::uint8_t {
  Graph = 0,
  Palette = 1,
  Funnel = 2,
  BarChart = 3,
  Table = 4,
  Search = 5,
  Pointer = 6,
  Lasso = 7,
  Refresh = 8,
  FrameCorners = 9,
  Info = 10,
  Edges = 11,
  Plus = 12,
  Minus = 13,
  Close = 14,
  ChevronDown = 15,
  ChevronRight = 16,
  ChevronLeft = 17,
  ChevronUp = 18,
  Check = 19,
  Play = 20,
  Text = 21,
  Folder = 22,
  Import = 23,
  Target = 24,
  UpDown = 25,
  ControlsPanel = 26,
  BottomPanel = 27,
  InspectorPanel = 28,
  Eye = 29,
  EyeCrossed = 30,
};
inline constexpr std::uint8_t kIconCount = 31;

// Drawing the kit needs from other parts of the window.
struct Hooks {
  // Paints icon `kind` centred in `rect` in `colour` (straight alpha, opacity applied).
  // Without it icons are left out.
  std::function<void(ImDrawList&, const Rect&, IconKind kind, std::uint32_t color)> paint_icon;
  // The colour popup's body: the swatch's colour, the reset label (may be empty: no reset
  // button) and the pick of this frame to fill.
  std::function<void(const std::optional<color::Rgb>&, std::string_view reset_label, std::optional<SwatchPick>&)>
      colour_popup;
};

class Kit {
 public:
  explicit Kit(Fonts fonts);
  Fonts fonts;
  Hooks hooks;
  float animation_time = 0.12f;  // seconds a switch takes to move
  // Window-lifetime memory keyed by identity (open sections, open popups, panel flags).
  ImGuiStorage memory;

  // A widget asks for another frame (animations, spinners); the window reads and clears it.
  void request_frame() { frame_requested_ = true; }
  // Whether the window is shown and has the focus: a moving picture that only decorates
  // goes on then, and stands still otherwise. The window sets it each frame.
  bool live = true;
  // A moving picture asks for its next frame `seconds` from now (the earliest request of a
  // frame stands); the window reads it while it waits, and clears it as a frame begins.
  void request_frame_in(double seconds);
  std::optional<std::chrono::steady_clock::time_point> frame_due() const { return frame_due_; }
  void clear_frame_due() { frame_due_.reset(); }
  // Asks for the next frame while a window, popup or tooltip still measures itself (it
  // appeared or changed size in this frame): the window draws nothing more until input
  // comes, so the picture would keep the size or place of the measuring frame.
  void request_frame_while_settling();
  // Puts the windows of this frame in their layers, back to front: the docked panels, the
  // glass cards floating over the canvas, every other window, dialog and popup, then the
  // tooltips. Within a layer the order stays as it was. Run once the frame is laid out.
  void order_layers();
  // The window `id` is a floating card this frame.
  void floating_card_shown(ImGuiID id) { cards_.push_back(id); }
  bool take_frame_request() { return std::exchange(frame_requested_, false); }
  // The frame-time readout changes with every frame drawn, so a change of its own list never
  // calls for another frame: the window leaves this one out when it asks whether the
  // picture changed. Set by the readout each frame it draws, cleared as a frame begins.
  void readout_drawn(const ImDrawList* list) { readout_ = list; }
  const ImDrawList* readout() const { return readout_; }
  // The eased position (0 off, 1 on) of a switch moving towards `value`; starts at the first
  // value it sees.
  float animate_bool(Id id, bool value);
  // A fresh widget id for the current window, by call order within the frame.
  Id auto_id();
  // When set, labelled widgets note their label and rectangle here (tests find them by it).
  std::vector<std::pair<std::string, Rect>>* probe = nullptr;
  void note(std::string_view label, const Rect& rect) {
    if (probe != nullptr) probe->emplace_back(std::string(label), rect);
  }

 private:
  struct Motion {
    float linear = 0;
    double at = 0;
  };
  std::vector<std::pair<Id, Motion>> motions_;
  struct Counter {
    Id window = 0;
    int frame = -1;
    int next = 0;
  };
  std::vector<Counter> counters_;
  bool frame_requested_ = false;
  std::optional<std::chrono::steady_clock::time_point> frame_due_;
  // The top-level windows' boxes (x, y, width, height) as last drawn, by window id.
  std::vector<std::pair<ImGuiID, ImVec4>> window_boxes_;
  std::vector<ImGuiID> cards_;
  const ImDrawList* readout_ = nullptr;
};

// Binds the kit the widgets of this thread draw with (the window binds its own each frame).
void bind(Kit* kit);
Kit& current();

// The identity of two texts taken as one value; independent of where it is used.
Id pair_id(std::string_view a, std::string_view b);

// The area: the current toolkit window, its painter and whether it takes input.
ImDrawList& painter();
bool enabled();
float opacity();
inline std::uint32_t color(Rgba c) { return straight(c, opacity()); }
void paint_icon(ImDrawList& dl, const Rect& rect, IconKind kind, Rgba ink);

// --- Text, buttons and indicators ------------------------------------------------------

// Every text the window shows reaches the toolkit through the kit, which shows it by the
// rule of text::shown: a NUL or a length the toolkit would stop at hides nothing.
Response caption(std::string_view text);
Response muted(std::string_view text);
Response field_label(std::string_view text);
// Text at the cursor in the face, size and colour the toolkit draws with there.
Response plain(std::string_view text);

// A text with its face, size and colour, for labels and headers.
struct StyledText {
  std::string text;
  Family family = Family::Medium;
  float size = 12;
  Rgba color = ink::bright;
};
StyledText sized_text(std::string_view text, float size);
Response label(const StyledText& text);

Response value_row(std::string_view label, std::string_view value);
// `count` rows of one height, `row` laying out row i: only those in the window's view (and
// one more) are laid out, so a list of any length costs a frame the rows it shows.
void rows_in_view(std::size_t count, const std::function<void(std::size_t)>& row);

struct Button {
  std::string label;
  ButtonSize size = ButtonSize::Regular;
  bool fill_width = false;
  ButtonKind kind = ButtonKind::Secondary;
  std::optional<IconKind> icon;
};
Response button(const Button& b);
Response icon_button(IconKind icon, bool active, std::string_view help);
Response badge(std::string_view text);
// 11-px grey text in a small rounded box (a key in the shortcuts list).
Response chip(std::string_view text);
Response spinner(float size);
Response progress_bar(std::optional<float> fraction, float width);

// --- Switches, choices, tracks, search -------------------------------------------------

Response toggle(bool& value);
Response switch_row(bool& value, std::string_view label);

// A row of segments, one per option, the one holding `selection` lit; a click on another
// writes its value. `Value` is the caller's own type (an enum, a bool, an optional of one).
template <class Value>
struct SegmentOption {
  std::string_view label;
  Value value{};
  std::string_view help;
};
template <class Value>
struct PlainOption {
  Value value{};
  std::string_view label;
};

namespace detail {
struct Segment {
  std::string_view label, help;
};
// The row with segment `selected` lit (none: no option holds the selection); a click on
// another segment moves `selected` there and sets `changed`.
Response segment_row(std::span<const Segment> segments, std::optional<std::size_t>& selected);

template <class Value, class Option>
Response segmented_of(Value& selection, std::span<const Option> options) {
  std::vector<Segment> segments;
  segments.reserve(options.size());
  std::optional<std::size_t> selected;
  for (std::size_t i = 0; i < options.size(); ++i) {
    if constexpr (requires { options[i].help; }) segments.push_back({options[i].label, options[i].help});
    else segments.push_back({options[i].label, {}});
    if (!selected && options[i].value == selection) selected = i;
  }
  const Response row = segment_row(segments, selected);
  if (row.changed) selection = options[*selected].value;
  return row;
}
}  // namespace detail

template <class Value>
Response segmented(Value& selection, std::span<const SegmentOption<std::type_identity_t<Value>>> options) {
  return detail::segmented_of(selection, options);
}
template <class Value>
Response segmented_plain(Value& selection, std::span<const PlainOption<std::type_identity_t<Value>>> options) {
  return detail::segmented_of(selection, options);
}

Response slider_track(double& value, double minimum, double maximum);
Response slider_track(float& value, float minimum, float maximum);
Response slider_track(std::uint32_t& value, std::uint32_t minimum, std::uint32_t maximum);

// With `take_focus` the field holds the keyboard focus from this frame on, its text selected,
// so that the next key typed goes into it.
Response search_field(std::string& text, std::string_view hint, float width, bool take_focus = false);
// A single-line text input `width` wide (the available width by default); the hint shows
// while it is empty. Its identity is `key`, or its place among the area's widgets when none.
Response text_input(std::string& text, std::string_view hint, float width = 0.0f, std::string_view key = {});
// A text field of several lines under `key`, `size` and `flags` as the toolkit's; what the
// toolkit's field returns (with ImGuiInputTextFlags_EnterReturnsTrue: Enter ended the edit).
bool text_area(std::string& text, std::string_view key, ImVec2 size, ImGuiInputTextFlags flags = 0);
// 10 px of space with a hairline across the panel in its middle.
void separator();

// --- Slider rows -----------------------------------------------------------------------

// How a slider row words its value.
enum class ValueForm : std::uint8_t {
  PercentStored,     // "25%" of 25
  Factor,            // "12×"
  Pixels1,           // "2.5 px"
  PixelsWhole,       // "12 px"
  FractionPercent,   // "2%" of 0.02
  Decimals2,         // "0.25"
  MultiplierBefore,  // "×1.5"
  RatePerSecond,     // "0.15/s"
  Whole,             // "8" of 7.6
  Points,            // "120 pt"
  MultiplierAfter,   // "1.5×"
  Decimals1,         // "0.5"
  AutoAtZero,        // "auto" at 0, else whole
};
std::string value_text(ValueForm form, double value);

Response slider_row(std::string_view label, double& value, double minimum, double maximum, ValueForm form);
Response slider_row(std::string_view label, float& value, float minimum, float maximum, ValueForm form);
Response slider_row(std::string_view label, std::uint32_t& value, std::uint32_t minimum, std::uint32_t maximum,
                    ValueForm form);

// --- Colour swatches and ramps ---------------------------------------------------------

// A popup that a widget opens and closes, kept open under `popup` in the kit's memory: a click
// on the opener (`clicked`, its rectangle `opener`) toggles it, and it closes as any popup does
// (a click outside it, Escape). The press on the opener that closes it as a click outside is
// not taken for a click that opens it again. popup_opener says whether it is open this frame
// (opening it in the toolkit when it is not yet); popup_opener_end, after the popup's
// Begin/End, records whether it was `shown` and closes it in the toolkit once no longer open.
bool popup_opener(Id popup, const Rect& opener, bool clicked);
void popup_opener_end(Id popup, bool open, bool shown);
// Starts `popup` as one of these, with `flags` beside the bare frame's ("false": not shown).
bool begin_opener_popup(Id popup, int flags = 0);
// Where `popup`, at least `size` (its last size when larger), goes for `opener`: below it,
// else above it, moved as little as it takes to stay on the screen.
ImVec2 popup_place(Id popup, const Rect& opener, ImVec2 size);

void paint_swatch(ImDrawList& dl, const Rect& rect, const std::optional<color::Rgb>& color, bool highlighted);
// Turns an allocated swatch into the opener of the colour popup kept open under `popup`.
std::optional<SwatchPick> swatch_menu(const Rect& rect, const Response& swatch, Id popup,
                                      const std::optional<color::Rgb>& color, std::string_view reset_label = {});
Response ramp_strip(std::span<const color::Rgb> colors, float width, float height);
// A swatch of its own size opening its own popup, keyed by ("color-swatch", key).
std::pair<Response, std::optional<SwatchPick>> swatch_button(std::pair<std::string_view, std::string_view> key,
                                                             const std::optional<color::Rgb>& color,
                                                             std::string_view reset_label, float width, float height);

// --- Cards ---------------------------------------------------------------------------------

// Room kept free inside a card's edge, per side.
struct Margin {
  float left = 0, right = 0, top = 0, bottom = 0;
};
// Frosted glass (radius 4, a soft shadow 16 px below, a hairline outline) under `content`,
// which is laid out `margin` inside the card's edge; the card's response.
Response glass_card(const Margin& margin, const std::function<void()>& content);
// A glass card in the floating area `id`, the point `pivot` of it (fractions of its size)
// placed at `at`.
Response floating_card(std::string_view id, ImVec2 at, ImVec2 pivot, const Margin& margin,
                       const std::function<void()>& content);

// --- The toolkit's own widgets, in the look of each state ------------------------------

// The text a widget of the toolkit shows as its label, and the key that tells it from a
// neighbour showing the same text (none: the text alone). The kit hands the toolkit both
// through text::toolkit_label, so that the text shows whole, whatever it holds.
struct Label {
  Label(const char* text) : text(text) {}         // NOLINT(google-explicit-constructor)
  Label(const std::string& text) : text(text) {}  // NOLINT(google-explicit-constructor)
  Label(std::string_view text, std::string_view key = {}) : text(text), key(key) {}  // NOLINT
  std::string_view text, key;
};
// A widget that shows no label, told apart by `key`.
inline Label unlabelled(std::string_view key) { return {std::string_view(), key}; }

// The toolkit strokes every frame in one colour. A widget drawn through `stock` gets the
// stroke of the state it ends the frame in (inactive, hovered or active; open for a combo box
// showing its list), its text and marks take that state's foreground colour, and the pointer
// turns into a hand over it. `frame` says where the widget's frame lies in its item. The
// widget hands the toolkit no text of its own: the stock_ widgets below take theirs.
// LeadingField: a frame of the item width before the label.
enum class StockFrame : std::uint8_t { Item, LeadingSquare, LeadingField };
bool stock(const std::function<bool()>& widget, StockFrame frame = StockFrame::Item);
// A button at least the interact height tall.
bool stock_button(Label label, ImVec2 size = {0.0f, 0.0f});
// A button as tall as a line of text, on the line's text base (a link in a table's row).
bool stock_small_button(Label label);
// A 14-point box with an 8-point mark, 6 points before its label.
bool stock_checkbox(Label label, bool& value);
// Begins a combo box showing `preview`, 160 points wide and its list at most 280 tall unless
// set before; end it with ImGui::EndCombo when true.
bool stock_combo(Label label, std::string_view preview, ImGuiComboFlags flags = 0);
// A list row: framed like a button while hovered or selected, filled in the selection's fill
// while selected. `size` as the toolkit's (0: the label's height, the available width).
bool stock_selectable(Label label, bool selected, ImGuiSelectableFlags flags = 0, ImVec2 size = {0.0f, 0.0f});
// A number field dragged with the pointer (typed after a double-click), as the toolkit's.
bool stock_drag(Label label, ImGuiDataType type, void* data, float speed, const void* minimum, const void* maximum,
                const char* format, ImGuiSliderFlags flags = 0);
// A slider on a 2-point rail filled from its start up to the handle, 140 points wide unless
// set before, its value and then its label after it.
bool stock_slider(Label label, int& value, int minimum, int maximum, const char* format = "%d");
bool stock_slider(Label label, float& value, float minimum, float maximum, const char* format = "%.3f");
// A header that opens and closes what follows it, as the toolkit's; true while open.
bool stock_header(Label label);
// Begins a menu (a submenu inside a menu): at least the menu width, the menu margin inside its
// edge and the menu spacing between its rows. End it with stock_end_menu when true.
bool stock_menu(Label label, bool enabled = true);
// Begins the popup `id` (opened with ImGui::OpenPopup) as a menu; end it with stock_end_menu.
bool stock_menu_popup(const char* id);
void stock_end_menu();
// A menu row: the shortcut's text at its right, a tick while `ticked` (toggled when chosen).
bool stock_menu_item(Label label, std::string_view shortcut = {}, bool ticked = false, bool enabled = true);
bool stock_menu_item(Label label, std::string_view shortcut, bool* ticked, bool enabled = true);
// A menu's check entry: a check box, ticked or not, that closes the menu when changed; true
// when it changed (the caller makes the change).
bool stock_menu_check(Label label, bool ticked, bool enabled = true);

// --- Sections, tabs, list rows ---------------------------------------------------------

// A collapsible section: a 30-px header, then the body while open. Build it, set what it
// needs, show it once per frame.
class Section {
 public:
  explicit Section(std::string_view title);
  Section& subtitle(std::string text);
  Section& with_switch(bool& value);
  Section& default_open(bool open);
  Section& last();
  Section& id_key(std::string_view key);
  // Draws it; the body runs only while open. True when the header's switch was flipped.
  bool show(const std::function<void()>& body);
  Id id() const { return id_; }

 private:
  std::string title_;
  std::optional<std::string> subtitle_;
  Id id_;
  bool* switch_ = nullptr;
  bool default_open_ = true;
  bool last_ = false;
};

struct Tab {
  std::optional<std::uint64_t> badge;
  std::string_view label;
  std::uint8_t value = 0;
  IconKind icon = IconKind::Graph;
};
Response tab_bar(std::uint8_t& selection, std::span<const Tab> tabs);
Rect tab_header(std::string_view title, std::optional<std::string_view> hint, float height);

// A selectable row, 24 px for one line of content or 40 px for two (a title over a second
// line); `content` draws inside it, given the inner rectangle (6-px insets, full height).
enum class RowLines : std::uint8_t { One, Two };
Response list_row(bool selected, const std::function<void(const Rect&)>& content, RowLines lines = RowLines::One);

// The painted title-and-hint of page and panel headers: title in the medium face, then the
// hint cut to the room before `hint_right`.
void paint_title_hint(const Rect& row, std::string_view title, std::optional<std::string_view> hint,
                      float title_left, float hint_right);

}  // namespace zorva::app::kit
