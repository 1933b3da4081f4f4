#pragma once
// Drop-down lists: a button showing the current choice that opens a list of entries under
// the button's id, and the entry lists that panels put inside their own drop-downs. An
// entry list marks the entry equal to the current value and reports the entry clicked.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "kit/kit.h"

namespace zorva::render::style {
struct Source;
enum class Palette : std::uint8_t;
}

namespace zorva::app::kit {

// The button (`width` 0: the toolkit's default width, negative: the available width) and,
// while open, its list drawn by `entries` in a popup at most 360 px tall that scrolls.
// The popup's open state is kept under `id`. True while the list is open.
bool drop_down(std::string_view id, std::string_view shown, float width, const std::function<void()>& entries);

// One selectable entry per label; the one at `selected` is marked. The index clicked in
// this frame, whether or not it is the selected one. In a drop-down's list only the
// entries in view are laid out.
std::optional<std::size_t> option_list(std::span<const std::string> labels, std::optional<std::size_t> selected);

// Texts chosen by their own text: clicking another entry stores it and reports a change;
// clicking the chosen one changes nothing.
bool text_options(std::span<const std::string> texts, std::string& chosen);

// A source chooser's entries (label, source). Two sources are the same option when they
// are equal (kind, and the name for the kinds that carry one).
using SourceOption = std::pair<std::string, ::zorva::render::style::Source>;
// The first option equal to `current`; none when no option is (the chooser shows "?").
std::optional<std::size_t> matching_source(std::span<const SourceOption> options, const ::zorva::render::style::Source& current);
// Its list: a click on any entry copies its source and sets `changed`.
void combo_options(std::span<const SourceOption> options, ::zorva::render::style::Source& current, bool& changed);
// The chooser, as wide as the area, showing the first matching label or "?". True when
// an entry was picked, also the current one.
bool combo(std::string_view id, std::span<const SourceOption> options, ::zorva::render::style::Source& current);

// Column choice of a table: "—" first when no column may be chosen (it picks the empty
// name), then one entry per column name. Picking the chosen entry changes nothing.
bool column_combo_list(bool allow_none, std::span<const std::string> columns, std::string& chosen);
// The button shows the chosen name, or "—" when it is empty.
bool column_combo(std::string_view id, std::span<const std::string> columns, std::string& chosen, bool allow_none);

// The palette's preview bar: `classes` stepped swatches with 1-point gaps when classed with
// more than one class, else the continuous ramp of its table (RGBA 0..1 entries).
void class_ramp(std::span<const std::array<float, 4>> palette, bool classed, std::uint32_t classes, float width,
                float height);
// One row per offered continuous palette (name and preview, stepped into `classes` when
// given). A click on another palette writes it and returns true; the current one's row
// changes nothing.
bool palette_list(::zorva::render::style::Palette& palette, std::optional<std::uint32_t> classes);

// A 10 × 10 colour square with a grey caption beside it.
void swatch_caption(Rgba color, std::string_view caption_text);

}  // namespace zorva::app::kit
