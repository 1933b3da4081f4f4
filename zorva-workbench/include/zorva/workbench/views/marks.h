#pragma once
// The marks user interface without drawing: free names, colour texts, the target and its
// description, the command each mark action issues, the texts of rows and editor lines,
// the colour choice popup's model, and applying a frame's commands.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/render/style/legend.h"
#include "zorva/script/command.h"

namespace zorva::workbench::window {
struct ViewArea;
}

namespace zorva::workbench::marks {

using render::style::LegendMark;
using render::style::Mark;
using render::style::Rgb;
using Commands = std::vector<script::ScriptCommand>;

// "Mark {n}" for the smallest n no mark is named.
std::string next_free_name(std::span<const Mark> marks);
// "#rrggbb": components clamped to 0..1, times 255, rounded half away from zero.
std::string color_text(const Rgb& color);

// "the node set ({n})", "the selected node", or none.
std::optional<std::string> target_description(const window::ViewArea& state);
// "none", "1 mark", "{n} marks".
std::string header_summary(std::size_t marks);

// ---- Commands of the mark actions -----------------------------------------------------------

script::ScriptCommand new_mark(std::span<const Mark> marks);                      // "New mark", no node
script::ScriptCommand new_mark_of_node(std::span<const Mark> marks, std::string id);  // "New mark" of a node
script::ScriptCommand add_target(const std::string& name);                         // "Add to" / "Add selection"
script::ScriptCommand remove_target(const std::string& name);                      // "Remove selection"
// "Add to “{}”" or "Remove from “{}”" of a node: the members with the node appended or removed.
bool has_member(const Mark& mark, std::string_view id);
script::ScriptCommand toggle_node(const Mark& mark, const std::string& id);
std::string menu_entry_label(const Mark& mark, std::optional<std::string_view> id);
script::ScriptCommand set_visible(const std::string& name, bool visible);
script::ScriptCommand set_color(const std::string& name, const std::optional<Rgb>& color);  // none: keep mapped
script::ScriptCommand set_size(const std::string& name, float size);
script::ScriptCommand set_labels(const std::string& name, bool labels);
// The rename a name field issues when it loses focus: trimmed, not empty, changed and
// unused; none otherwise.
std::optional<script::ScriptCommand> rename(std::span<const Mark> marks, const std::string& old_name,
                                            std::string_view typed);
// Moving mark `index` one place up (towards the top) or down; none at the ends.
std::optional<script::ScriptCommand> move(std::span<const std::string> names, std::size_t index, bool up);
script::ScriptCommand remove(const std::string& name);
script::ScriptCommand dim(float strength);  // 0: off
// "Select members": the stored member IDs the dataset holds, in stored order; none when
// it holds none of them (the button is then disabled). IDs not in the dataset are left
// out, since a node set cannot hold them and naming them would refuse the whole set.
std::optional<script::ScriptCommand> select_members(const Mark& mark,
                                                    const std::function<bool(std::string_view)>& in_dataset);

// ---- Texts --------------------------------------------------------------------------------

// The member count a row shows: the legend's `present`, else the stored IDs.
std::uint64_t shown_count(const Mark& mark, const LegendMark* entry);
// "{name}: {n} nodes[; {k} drawn as a mark above it][; {m} IDs not in this dataset]".
std::string row_hover(const Mark& mark, const LegendMark* entry);
// The explanation on a node's mark line: "decides its colour over {source}", "decides its
// colour", "decides its size and labels", "under a higher mark", or nothing.
std::optional<std::string> node_mark_note(const Mark& mark, bool decides, std::optional<std::string_view> mapping);

// ---- Colour choice popup --------------------------------------------------------------------

// The swatches are packed colours, opaque: #ff5a4f, #ffb020, #3ddc84, #2fb3ff, #c77dff,
// #ff6ac1, #e6ff4f and #f5f5f5.
std::span<const std::uint32_t> highlight_colors();
// The first sixteen categorical colours, two rows of eight.
std::span<const std::uint32_t> category_colors();
// Whether a swatch gets the ring: equal to the current colour in bytes.
bool swatch_ringed(std::uint32_t swatch, const std::optional<Rgb>& current);
// The picker's starting colour: the current one in bytes, else mid grey.
std::uint32_t picker_start(const std::optional<Rgb>& current);
// The colour of a packed one and of a pick of the picker: in whole bytes, as a swatch holds it.
Rgb from_packed(std::uint32_t packed);
Rgb in_bytes(const Rgb& color);

struct Unchanged {};
struct Extra {};
using Choice = std::variant<Unchanged, Extra, Rgb>;
// What a swatch choice issues for a mark; nothing for Unchanged.
std::optional<script::ScriptCommand> choice_command(const std::string& name, const Choice& choice);

// ---- Applying ------------------------------------------------------------------------------

// The notice of a command the window's controls gave and that was refused: its script line
// cut to its first 60 characters, nothing appended, then the error whole ("{line}: {error}").
std::string failure_notice(const script::ScriptCommand& command, std::string_view error);

}  // namespace zorva::workbench::marks
