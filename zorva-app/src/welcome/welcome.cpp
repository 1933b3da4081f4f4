/*
 * Draws the welcome screen and opens what is clicked on it. panel places the card and runs sheet,
 * which draws the header, the tour card, the samples and the recent bundles from top to bottom. A
 * clicked sample first gets a copy in the data folder through sample_path, then goes to
 * open_dataset. Pictures pass through shipped_still and still_texture, and WelcomeMemory carries
 * textures, failures and count lines from frame to frame so that they are not loaded again.
 * sheet_window is a separate entry that lays tour_offer over the hero picture and returns the
 * answer.
 */
#include "welcome/welcome.h"

#include <png.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "brand/brand.h"
#include "kit/detail.h"
#include "kit/kit.h"
#include "painter/textures.h"
#include "platform/support.h"
#include "ui/format.h"
#include "ui/area_memory.h"
#include "views/views.h"
#include "zorva/base/fs.h"
#include "zorva/base/json.h"
#include "zorva/core/paths.h"
#include "zorva/workbench/state/areas.h"
#include "zorva/workbench/state/notices.h"
#include "zorva/workbench/state/starters.h"
#include "zorva/workbench/window/panels.h"

namespace zorva::app::welcome {

namespace fs = std::filesystem;

namespace {
// Drops the reason of a failed read: callers learn only that there are no bytes.
std::optional<std::vector<std::uint8_t>> fs_read(const fs::path& path) {
  auto bytes = zorva::fs::read_whole_bytes(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}
}  // namespace

// The order matters: available_samples and the cards use the same index, and sheet shows the tour
// card only when entry 0 is available. The first string serves as resource name, as folder name of
// the user's copy and, with its extension swapped, as picture name.
const std::array<Sample, 3> kSamples = {{
    {"SocialMedia.zorva", "Social Media",
     "Six months of a fictional country's social media: political camps, coordinated networks, a viral rumour "
     "and an election.",
     false},
    {"NightSky.zorva", "Night Sky",
     "A star chart whose constellations are the graph, with a 42-second film. Opens in Render.", true},
    {"ChannelNetwork.zorva", "Channel Network",
     "News channels, accounts and websites in Central Europe, and who reposts, cites and links to whom: small "
     "enough to read node by node.",
     false},
}};

// Uses libpng's simplified reader, which converts whatever the file holds to four bytes a pixel,
// RGBA. Nothing is returned for a bad header, a size out of range or broken pixel data.
std::optional<Still> decode_still(std::span<const std::uint8_t> png) {
  png_image pi{};
  pi.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&pi, png.data(), png.size())) return std::nullopt;
  pi.format = PNG_FORMAT_RGBA;
  Still out;
  out.width = pi.width;
  out.height = pi.height;
  // Checked before the pixel buffer is sized from the header: at the limit, 8192 x 8192 x 4 bytes
  // make 256 MiB. This exit skips png_image_finish_read, which would release the reader's state,
  // so the state is freed here.
  if (out.width == 0 || out.height == 0 || out.width > 8192 || out.height > 8192) {
    png_image_free(&pi);
    return std::nullopt;
  }
  out.rgba.resize(PNG_IMAGE_SIZE(pi));
  // A row stride of 0 means rows packed without padding, which is what PNG_IMAGE_SIZE allowed for.
  if (!png_image_finish_read(&pi, nullptr, out.rgba.data(), 0, nullptr)) return std::nullopt;
  return out;
}

// Works in two steps for its callers: with empty `png` it only looks up a texture made earlier,
// and with bytes it decodes and stores one. Once the entry holds `name`, the bytes passed in are
// ignored.
std::optional<ImTextureID> still_texture(ui::WelcomeMemory& memory, std::string_view name,
                                         std::span<const std::uint8_t> png) {
  // Decoded once: a picture that failed is remembered as none.
  if (memory.failed.contains(name)) return std::nullopt;
  views::KeyedTexture& t = memory.stills[std::string(name)];
  if (!t.holds(name)) {
    // Empty bytes are not recorded as a failure, otherwise the lookup in shipped_still would block
    // the decoding call that follows it.
    if (png.empty()) return std::nullopt;  // not read yet
    const auto still = decode_still(png);
    if (!still) {
      memory.failed.emplace(name, true);
      return std::nullopt;
    }
    t.get(name, still->width, still->height, still->rgba);
  }
  if (ImTextureID id = t.id()) return id;
  return std::nullopt;
}

// "SocialMedia.zorva" becomes "SocialMedia.png".
std::string still_name(std::string_view folder) {
  return fs::path(folder).replace_extension(".png").string();
}

std::array<bool, 3> available_samples() {
  std::array<bool, 3> out{};
  for (std::size_t i = 0; i < kSamples.size(); ++i) out[i] = support::resource_path(kSamples[i].folder).has_value();
  return out;
}

// Keeps 24 points free on both sides, within a width of 320 to 664. With 1000 points available the
// card is 664 wide and starts 168 in; with 340, the 292 left over is raised to 320 and it starts
// 10 in. Vertically it is centred but stays at least 24 below the top: content of 600 in a height
// of 800 starts at 100, while content of 900 would start at -50 and is moved to 24, so it runs off
// the bottom and not the top.
Placement place_card(float avail_left, float avail_top, float avail_width, float avail_height, float content_height) {
  Placement p;
  p.width = std::max(320.0f, std::min(664.0f, avail_width - 48.0f));
  p.left = avail_left + (avail_width - p.width) * 0.5f;
  p.top = std::max(avail_top + avail_height * 0.5f - content_height * 0.5f, avail_top + 24.0f);
  return p;
}

// At least three columns are counted, so one or two samples keep the card size of a full row. A
// content width of 664 leaves 640 after two gaps of 12: cards of about 213.3, pictures 120 high
// and text wrapped at about 189.3, 12 in from either edge.
CardGrid card_grid(float content_width, int available) {
  CardGrid g;
  g.columns = std::max(available, 3);
  g.card_width = (content_width - 12.0f * static_cast<float>(g.columns - 1)) / static_cast<float>(g.columns);
  g.picture_height = std::round(g.card_width * 9.0f / 16.0f);
  g.wrap_width = g.card_width - 24.0f;
  return g;
}

// Keeps the order of `recent` and stops at five accepted rows; skipped entries do not count
// towards the five. A path that cannot be examined is skipped like a missing one, because the
// error code form of is_directory then returns false.
std::vector<fs::path> recent_rows(const std::vector<std::string>& recent, const std::optional<fs::path>& data_dir) {
  std::vector<fs::path> out;
  for (const auto& entry : recent) {
    const fs::path p(entry);
    std::error_code ec;
    if (!fs::is_directory(p, ec)) continue;  // gone, or a file: only bundle folders are listed
    // Compares the direct parent only, as written: a bundle deeper inside the data folder is still
    // listed.
    if (data_dir && p.parent_path() == *data_dir) continue;  // the sample copies
    out.push_back(p);
    if (out.size() == 5) break;
  }
  return out;
}

// Gives no line rather than a partial one: the manifest must be readable within 16 MiB, be a JSON
// object and hold both counts as unsigned integers.
std::optional<std::string> counts_line(const fs::path& bundle) {
  auto text = zorva::fs::read_user_file(bundle / "manifest.json", std::size_t{16} << 20);
  if (!text) return std::nullopt;
  auto doc = json::parse(*text);
  if (!doc || !doc->is_object()) return std::nullopt;
  const json::Value* nodes = doc->find("node_count");
  const json::Value* edges = doc->find("edge_count");
  if (!nodes || !edges || !nodes->is_u64() || !edges->is_u64()) return std::nullopt;
  return fmt::format("{} nodes  \u00b7  {} edges", display::count(nodes->as_u64()), display::count(edges->as_u64()));
}

// Copies recursively and stops at the first error it returns, leaving what was already copied.
// Removing that remainder is up to the caller, as sample_path_in does with its staging folder.
std::error_code copy_dir(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return ec;
  fs::directory_iterator it(from, ec);
  if (ec) return ec;
  for (const fs::directory_entry& entry : it) {
    const fs::path target = to / entry.path().filename();
    // The link test comes first because is_directory follows links: a link to a folder is not
    // descended into, so a link pointing back up cannot cause endless recursion. Links go to
    // copy_file, which copies the content of the file they point to.
    const bool folder = !entry.is_symlink(ec) && entry.is_directory(ec);
    if (ec) return ec;
    if (folder) {
      if (auto e = copy_dir(entry.path(), target)) return e;
    } else if (!fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing, ec)) {
      return ec;
    }
  }
  return {};
}

namespace {

// Returns the raw text, since sample_path_in compares manifests byte for byte and does not parse
// them.
std::optional<std::string> manifest_of(const fs::path& bundle) {
  auto text = zorva::fs::read_user_file(bundle / "manifest.json", std::size_t{16} << 20);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The n-th place for the sample: its own name first, then "{stem}-{n}{ext}".
fs::path place(const fs::path& data_dir, std::string_view folder, int n) {
  // For "SocialMedia.zorva", n = 1 gives that name and n = 2 gives "SocialMedia-2.zorva".
  if (n == 1) return data_dir / folder;
  const fs::path f(folder);
  return data_dir / fmt::format("{}-{}{}", f.stem().string(), n, f.extension().string());
}

}  // namespace

// Tries up to 100 places in order and returns the first that either holds a copy with the shipped
// manifest or is still free, in which case it is filled. Say "SocialMedia.zorva" exists with a
// different manifest and "SocialMedia-2.zorva" does not exist: the sample is copied to the second,
// and the next call passes over the first and reuses the second. Existing folders are never
// written to.
Result<fs::path, std::string> sample_path_in(const std::optional<fs::path>& shipped,
                                             const std::optional<fs::path>& data_dir, std::string_view folder) {
  if (!shipped) return fail(std::string("this build has no sample dataset"));
  if (!data_dir) return fail(std::string("no folder for app data"));
  const auto shipped_manifest = manifest_of(*shipped);
  for (int n = 1; n <= 100; ++n) {
    const fs::path target = place(*data_dir, folder, n);
    std::error_code ec;
    if (!fs::exists(target, ec)) {
      // Copied beside and renamed into place, so that a folder at the target is never a
      // half-made copy of ours.
      const fs::path staging = data_dir->string() + fmt::format("/.{}.partial-{}", folder, ::getpid());
      // The process id in the name keeps two running programs out of each other's staging folder.
      // A leftover under the same name is removed first, or its files would end up mixed into the
      // new copy.
      fs::remove_all(staging, ec);
      if (auto e = copy_dir(*shipped, staging)) {
        fs::remove_all(staging, ec);
        return fail(fmt::format("copy sample dataset: {}", e.message()));
      }
      // Should a non-empty folder have appeared at the target since the check above, the rename
      // fails instead of replacing it, and the staging copy is removed.
      fs::rename(staging, target, ec);
      if (ec) {
        fs::remove_all(staging, ec);
        return fail(fmt::format("copy sample dataset: {}", ec.message()));
      }
      return target;
    }
    const auto copy_manifest = manifest_of(target);
    // Two absent manifests count as equal; one present and one absent do not, and the search goes
    // on with the next n.
    if (copy_manifest.has_value() == shipped_manifest.has_value() && copy_manifest == shipped_manifest) return target;
    // Another program version's sample, or the user's work: kept as it is.
  }
  return fail(std::string("copy sample dataset: too many earlier copies"));
}

Result<fs::path, std::string> sample_path(std::string_view folder) {
  return sample_path_in(support::resource_path(folder), paths::data_dir(), folder);
}

// Called while drawing, so the disk is touched only until the first outcome is known. A file that
// is not found, cannot be read or does not decode is entered in `missing`, and later calls return
// at the first line.
std::optional<ImTextureID> shipped_still(ui::WelcomeMemory& memory, const std::string& file) {
  if (memory.missing.contains(file)) return std::nullopt;
  // The empty bytes make this a pure lookup; a picture already turned into a texture returns here
  // without a file read.
  if (auto id = still_texture(memory, file, {})) return id;
  const auto path = support::resource_path(file);
  const auto bytes = path ? fs_read(*path) : std::nullopt;
  auto id = bytes ? still_texture(memory, file, *bytes) : std::nullopt;
  if (!id) memory.missing.emplace(file, true);
  return id;
}

namespace {

constexpr kit::Rgba kTitle = kit::ink::bright;
constexpr kit::Rgba kDescription = kit::ink::dim;
constexpr kit::Rgba kCountInk = kit::ink::caption;
constexpr double kMarkFrame = 1.0 / 30.0;  // the moving mark draws 30 frames a second at most

void heading_row(std::string_view heading, std::string_view hint) {
  kit::label(kit::sized_text(heading, 13));
  ImGui::SameLine(0.0f, 10.0f);
  kit::caption(hint);
}

// The copy is made inside this call, so the first click on a sample returns only when its whole
// folder is in place. On failure the error becomes a notice and nothing is opened.
void open_sample(workbench::state::WindowState& state, const Sample& sample) {
  workbench::window::PanelsArea& panels = workbench::state::panels_area(state);
  auto path = sample_path(sample.folder);
  if (!path) {
    workbench::state::notify(panels, path.error(), true);
    return;
  }
  // Assigned for every sample before opening, so a false also clears a true left by an earlier
  // choice.
  panels.render_when_ready = sample.opens_in_render;
  workbench::state::open_dataset(state, {*path, 0});
}

// The cards of the available samples in one row; the clicked one, if any.
std::optional<std::size_t> sample_cards(ui::WelcomeMemory& memory, const std::array<bool, 3>& available,
                                        float content_width) {
  auto& counts = memory.counts;  // read once per sample
  int shown = 0;
  for (bool a : available) shown += a ? 1 : 0;
  const CardGrid grid = card_grid(content_width, shown);
  // The tallest description sets the height of the whole row, which lines up the count lines of
  // all cards. It is measured with the family, size and wrap width used for painting below; if
  // these differ, text runs into the count line.
  float tallest = 0;
  for (std::size_t i = 0; i < kSamples.size(); ++i)
    if (available[i])
      tallest = std::max(tallest, kit::text_size(kit::Family::Proportional, 11, kSamples[i].description, grid.wrap_width).y);
  const float height = grid.picture_height + 12 + 22 + tallest + 10 + 14 + 12;
  std::optional<std::size_t> clicked;
  bool first = true;
  for (std::size_t i = 0; i < kSamples.size(); ++i) {
    if (!available[i]) continue;
    const Sample& s = kSamples[i];
    if (!first) ImGui::SameLine(0.0f, 12.0f);
    first = false;
    const auto r = kit::detail::allocate(ImVec2(grid.card_width, height), kit::detail::Sense::Click,
                                         kit::pair_id("sample-card", s.folder));
    ImDrawList& dl = kit::painter();
    const kit::Rect& box = r.rect;
    kit::detail::fill(dl, box, 4.0f, kit::veil(r.hovered ? 12 : 7));
    const float line_y = box.min_y + grid.picture_height;
    // Without a picture the area above the line shows just the card's fill, and the layout stays
    // the same. The picture is tinted to 214 of 255 until the card is hovered.
    if (const auto still = shipped_still(memory, still_name(s.folder)))
      dl.AddImageRounded(*still, kit::top_left(box), ImVec2(box.max_x, line_y), ImVec2(0, 0), ImVec2(1, 1),
                         kit::color(r.hovered ? kit::Rgba{255, 255, 255, 255} : kit::Rgba{214, 214, 214, 255}), 4.0f,
                         ImDrawFlags_RoundCornersTop);
    dl.AddLine(ImVec2(box.min_x, line_y), ImVec2(box.max_x, line_y), kit::color(kit::veil(13)));
    kit::detail::outline_inside(dl, box, 4.0f, kit::veil(r.hovered ? 46 : 22));
    const float x = box.min_x + 12;
    float y = line_y + 12;
    kit::paint_text(dl, kit::Family::Medium, 13, ImVec2(x, y), kTitle, s.title);
    y += 22;
    kit::paint_text(dl, kit::Family::Proportional, 11, ImVec2(x, y), kDescription, s.description, grid.wrap_width);
    y += tallest + 10;
    const std::string key(s.folder);
    // Tests for the key and not for a line, so a manifest that yields no line is stored as none
    // and not read again in each frame. The counts come from the shipped bundle, not from the
    // user's copy.
    if (!counts.contains(key)) {
      const auto shipped = support::resource_path(s.folder);
      counts[key] = shipped ? counts_line(*shipped) : std::nullopt;
    }
    if (const auto& line = counts[key]) kit::paint_text(dl, kit::Family::Proportional, 11, ImVec2(x, y), kCountInk, *line);
    if (r.hovered) {
      kit::paint_icon(dl, kit::Rect{box.max_x - 28, box.min_y + 8, box.max_x - 8, box.min_y + 28},
                      kit::IconKind::ChevronRight, kit::ink::dim);
      r.hover_text(fmt::format("Open the {} sample", s.title));
    }
    // Only remembered here; the caller opens the sample after the whole row is drawn.
    if (r.clicked) clicked = i;
  }
  return clicked;
}

// A recent bundle as a two-line row: the folder icon, then the bundle's folder name (the
// whole path when it has none) over the folder that holds it, cut to the row's width.
kit::Response recent_row(const fs::path& bundle) {
  // A path ending in a slash has an empty filename, which is one way to get the whole path as
  // title.
  const std::string title = bundle.filename().empty() ? bundle.string() : bundle.filename().string();
  const std::string parent = bundle.parent_path().string();
  return kit::list_row(false, [&](const kit::Rect& inner) {
    ImDrawList& dl = kit::painter();
    const float cy = inner.center()[1];
    kit::paint_icon(dl, {inner.min_x, cy - 6.5f, inner.min_x + 13.0f, cy + 6.5f}, kit::IconKind::Table, kCountInk);
    const float x = inner.min_x + 13.0f + 4.0f;
    const ImVec2 title_size = kit::text_size(kit::Family::Proportional, 12, title);
    // Clamped at zero because a row narrower than the icon and its gap would give a negative
    // width.
    const kit::Fitted below = kit::fit_line(kit::Family::Proportional, 11, parent, std::max(inner.max_x - x, 0.0f));
    const float below_h = kit::text_size(kit::Family::Proportional, 11, below.text).y;
    // Both lines and the 2 points between them are centred as one block: heights of 15 and 13 make
    // 30, so the title starts 15 above the centre.
    const float top = cy - (title_size.y + 2.0f + below_h) / 2.0f;
    kit::paint_text(dl, kit::Family::Proportional, 12, ImVec2(x, top), kTitle, title);
    const float below_top = top + title_size.y + 2.0f;
    kit::paint_text(dl, kit::Family::Proportional, 11, ImVec2(x, below_top), kCountInk, below.text);
    kit::current().note(title, {x, top, x + title_size.x, top + title_size.y});
    kit::current().note(below.text, {x, below_top, x + below.width, below_top + below_h});
  }, kit::RowLines::Two);
}

// One line of text centred in the card's width.
void centred_line(kit::Family family, float px, kit::Rgba ink, std::string_view text, float width) {
  const ImVec2 size = kit::text_size(family, px, text);
  // Read before allocate, which takes up the line and moves the cursor on. Text wider than `width`
  // gets a negative offset and sticks out equally on both sides.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  kit::detail::allocate(ImVec2(width, size.y), kit::detail::Sense::Hover);
  kit::paint_text(kit::painter(), family, px, ImVec2(at.x + (width - size.x) / 2.0f, at.y), ink, text);
}

// A button of the header's fixed size, its label centred.
bool header_button(const char* id, std::string label, kit::ButtonKind kind) {
  bool clicked = false;
  // The child sets the fixed size and fill_width stretches the button to it. If the child reports
  // itself not visible the button is skipped and counts as not clicked, but EndChild is still due.
  if (ImGui::BeginChild(id, ImVec2(124.0f, 24.0f), false, ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar))
    clicked = kit::button({.label = std::move(label), .size = kit::ButtonSize::Regular, .fill_width = true,
                           .kind = kind, .icon = std::nullopt})
                  .clicked;
  ImGui::EndChild();
  return clicked;
}

// The top of the card, centred: the brand mark (it moves while the pointer rests on it),
// the greeting, the line under it, the two buttons and the hint about dropping files.
void header(workbench::state::WindowState& state, float width, const Actions& actions) {
  // With no vertical item spacing, the Dummy heights below are the exact gaps between the lines.
  // The matching pop is at the end of the function, so an early return would leak the style.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0.0f));
  const ImVec2 top = ImGui::GetCursorScreenPos();
  kit::detail::allocate(ImVec2(width, 44.0f), kit::detail::Sense::Hover);
  const geometry::Rect mark{top.x + width / 2.0f - 22.0f, top.y, top.x + width / 2.0f + 22.0f, top.y + 44.0f};
  ImDrawList& dl = kit::painter();
  kit::current().note("brand mark", mark);
  // Only the 44-point square counts as the mark, not the full-width strip allocated for it. Frames
  // are requested just while the pointer is inside; the resting glyph asks for none.
  if (ImGui::IsMouseHoveringRect(kit::top_left(mark), kit::bottom_right(mark))) {
    brand::paint_mark(dl, mark, kTitle, ImGui::GetTime());
    kit::current().request_frame_in(kMarkFrame);  // the mark moves
  } else {
    brand::paint_glyph(dl, mark, kit::veil(130), ImGui::GetIO().DisplayFramebufferScale.x);
  }
  ImGui::Dummy(ImVec2(0, 18));
  centred_line(kit::Family::Light, 26, kTitle, "Welcome to Zorva", width);
  ImGui::Dummy(ImVec2(0, 8));
  centred_line(kit::Family::Proportional, 13, kDescription, "Explore, question and render large directed graphs.", width);
  ImGui::Dummy(ImVec2(0, 22));
  // Two buttons of 124 with 8 between them make 256, so the first starts 128 left of the centre:
  // at 204 in a width of 664.
  ImGui::SetCursorScreenPos(ImVec2(top.x + width / 2.0f - 124.0f - 4.0f, ImGui::GetCursorScreenPos().y));
  // The button call stands first in the condition so that it is drawn even when no action is set;
  // a click then does nothing.
  if (header_button("open-bundle", "Open bundle\u2026", kit::ButtonKind::Primary) && actions.open_bundle)
    actions.open_bundle(state);
  ImGui::SameLine(0.0f, 8.0f);
  if (header_button("import-data", "Import data\u2026", kit::ButtonKind::Secondary) && actions.import_data)
    actions.import_data(state);
  // Returns x to the card's left edge, from which centred_line measures its width.
  ImGui::SetCursorScreenPos(ImVec2(top.x, ImGui::GetCursorScreenPos().y));
  ImGui::Dummy(ImVec2(0, 10));
  centred_line(kit::Family::Proportional, 11, kCountInk, "or drop a bundle, a graph file or tables on the window", width);
  ImGui::PopStyleVar();
}

// Each section brings its own gap above it, so one that is left out leaves no hole.
void sheet(workbench::state::WindowState& state, ui::WelcomeMemory& memory, float width, const Actions& actions) {
  const workbench::window::PanelsArea& panels = workbench::state::panels_area(state);
  header(state, width, actions);

  if (panels.sample_available[0]) {
    ImGui::Dummy(ImVec2(0, 36));
    if (tour_card(panels.prefs.tour_done) && actions.start_tour) actions.start_tour(state);
  }

  const auto& available = panels.sample_available;
  if (std::any_of(available.begin(), available.end(), [](bool a) { return a; })) {
    ImGui::Dummy(ImVec2(0, 32));
    heading_row("Explore sample data", "Ready to explore: analysed, laid out and styled");
    ImGui::Dummy(ImVec2(0, 10));
    if (auto i = sample_cards(memory, available, width)) open_sample(state, kSamples[*i]);
  }

  // Rebuilt on each call, so a bundle folder that was deleted drops out the next time the sheet is
  // drawn.
  const auto rows = recent_rows(panels.prefs.recent, paths::data_dir());
  if (!rows.empty()) {
    ImGui::Dummy(ImVec2(0, 32));
    heading_row("Recent", "");
    ImGui::Dummy(ImVec2(0, 6));
    for (const fs::path& p : rows) {
      const auto r = recent_row(p);
      r.hover_text(p.string());
      if (r.clicked) workbench::state::open_dataset(state, {p, 0});
    }
  }
}

}  // namespace

namespace {
// A paragraph of the offer: 13 points in `ink`, wrapped at `width`.
void offer_label(std::string_view text, kit::Rgba ink, float width) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Measured with the same wrap width as it is painted with; otherwise the reserved height would
  // not match and the next item would overlap the text or leave a gap.
  const ImVec2 size = kit::text_size(kit::Family::Proportional, 13, text, width);
  kit::detail::allocate(ImVec2(width, size.y), kit::detail::Sense::Hover);
  kit::paint_text(kit::painter(), kit::Family::Proportional, 13, at, ink, text, width);
}
}  // namespace

// Returns the answer for the current frame only: None unless one of the two buttons was clicked in
// it.
OfferAnswer tour_offer(float width) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0.0f));
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float title_h = kit::text_size(kit::Family::Light, 26, "Welcome to Zorva").y;
  // The row takes the taller of the 30-point mark and the title, and each is centred in it.
  const float row_h = std::max(30.0f, title_h);
  kit::detail::allocate(ImVec2(width, row_h), kit::detail::Sense::Hover);
  ImDrawList& dl = kit::painter();
  const float mark_top = at.y + (row_h - 30.0f) / 2.0f;
  // The mark moves at a bounded rate, and only while the window is seen and used.
  kit::Kit& kit = kit::current();
  if (kit.live) {
    brand::paint_mark(dl, {at.x, mark_top, at.x + 30.0f, mark_top + 30.0f}, kTitle, ImGui::GetTime());
    kit.request_frame_in(kMarkFrame);
  } else {
    // A fixed time of 0 holds the mark still, and no further frame is requested.
    brand::paint_mark(dl, {at.x, mark_top, at.x + 30.0f, mark_top + 30.0f}, kTitle, 0.0);
  }
  kit::paint_text(dl, kit::Family::Light, 26, ImVec2(at.x + 42.0f, at.y + (row_h - title_h) / 2.0f), kTitle,
                  "Welcome to Zorva");
  ImGui::Dummy(ImVec2(0, 14));
  offer_label("Zorva turns large directed graphs into maps you can explore, question and render, from a few hundred "
              "nodes to tens of millions.",
              kTitle, width);
  ImGui::Dummy(ImVec2(0, 10));
  offer_label("Take a five-minute tour on a sample: six months of social media in a fictional country. You'll learn "
              "the window and its essential controls, then follow a rumour and find a network of coordinated "
              "accounts.",
              kDescription, width);
  ImGui::Dummy(ImVec2(0, 22));
  OfferAnswer answer = OfferAnswer::None;
  if (kit::button({.label = "Take the tour", .size = kit::ButtonSize::Regular, .fill_width = false,
          .kind = kit::ButtonKind::Primary, .icon = std::nullopt}).clicked) answer = OfferAnswer::TakeTour;
  ImGui::SameLine(0.0f, 8.0f);
  if (kit::button({.label = "Explore on my own", .size = kit::ButtonSize::Regular, .fill_width = false,
          .kind = kit::ButtonKind::Secondary, .icon = std::nullopt}).clicked) answer = OfferAnswer::OnMyOwn;
  ImGui::Dummy(ImVec2(0, 14));
  kit::caption("The tour stays on the welcome screen and in Help \u25b8 Product tour.");
  ImGui::PopStyleVar();
  return answer;
}

OfferAnswer sheet_window(ui::WelcomeMemory& memory, float width, std::array<std::uint8_t, 4> card) {
  OfferAnswer answer = OfferAnswer::None;
  const auto picture = shipped_still(memory, "hero.png");
  // The offer is 56 narrower than the panel, matching the margin of 28 that welcome_hero keeps on
  // both sides. The lambda runs inside that call, so `answer` is settled before it is returned. A
  // null picture keeps its space but is not painted.
  views::welcome_hero(width, card, picture.value_or(nullptr), [&] { answer = tour_offer(width - 56.0f); });
  return answer;
}

// True when either the card or the button on it is clicked. `done` changes the wording, not the
// behaviour.
bool tour_card(bool done) {
  const float width = kit::detail::available_width();
  const kit::Response r =
      kit::detail::allocate(ImVec2(width, 76.0f), kit::detail::Sense::Click, kit::pair_id("welcome", "tour-card"));
  const kit::Rect& box = r.rect;
  ImDrawList& dl = kit::painter();
  kit::detail::fill(dl, box, 4.0f, kit::veil(r.hovered ? 14 : 8));
  kit::detail::outline_inside(dl, box, 4.0f, kit::veil(r.hovered ? 40 : 22));
  // Centred 36 in with a radius of 20, the disc covers 16 to 56, which leaves 16 before the text
  // at 72.
  const ImVec2 dot(box.min_x + 36.0f, box.center()[1]);
  dl.AddCircleFilled(dot, 20.0f, kit::color(kit::veil(16)));
  brand::paint_glyph(dl, {dot.x - 11.0f, dot.y - 11.0f, dot.x + 11.0f, dot.y + 11.0f}, kTitle,
                     ImGui::GetIO().DisplayFramebufferScale.x);
  const std::string label = done ? "Start again" : "Start";
  const float button_w =
      kit::button_width(kit::ButtonSize::Regular, kit::text_size(kit::Family::Proportional, 12, label).x, false);
  // The button is measured before it is drawn because the text has to wrap short of it. For a
  // width of 664 and a button of 60 the text gets 500 and ends at 572; the button starts at 588,
  // 16 further on.
  const float wrap = width - 72.0f - button_w - 32.0f;
  const std::string_view title = done ? "Take the product tour again" : "Take the product tour";
  constexpr std::string_view line =
      "The window and its essential controls, then a rumour and a bot network to find in a sample of social media. "
      "About five minutes.";
  const float title_h = kit::text_size(kit::Family::Medium, 13, title).y;
  const float line_h = kit::text_size(kit::Family::Proportional, 12, line, wrap).y;
  const float y = box.center()[1] - (title_h + 4.0f + line_h) / 2.0f;
  kit::paint_text(dl, kit::Family::Medium, 13, ImVec2(box.min_x + 72.0f, y), kTitle, title);
  kit::paint_text(dl, kit::Family::Proportional, 12, ImVec2(box.min_x + 72.0f, y + title_h + 4.0f), kDescription, line,
                  wrap);
  // The button is placed by hand on top of the card, so the cursor is saved and put back; content
  // after the card would otherwise continue from the button.
  const ImVec2 after = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(box.max_x - 16.0f - button_w, box.center()[1] - 12.0f));
  const bool pressed = kit::button({.label = label, .size = kit::ButtonSize::Regular, .fill_width = false,
          .kind = kit::ButtonKind::Primary, .icon = std::nullopt}).clicked;
  ImGui::SetCursorScreenPos(after);
  return r.clicked || pressed;
}

void panel(workbench::state::WindowState& state, ui::WelcomeMemory& memory, float left, float top, float width,
           float height, const Actions& actions) {
  kit::Kit& k = kit::current();
  const ImGuiID height_key = kit::pair_id("welcome", "height");
  // The height is known only after drawing, so the card is placed with the one measured last, or
  // 600 at first. In an area 900 high the first frame starts at 150; if the sheet then measures
  // 700, the next starts at 100.
  const float remembered = k.memory.GetFloat(height_key, 600.0f);
  const Placement p = place_card(left, top, width, height, remembered);
  ImGui::SetCursorScreenPos(ImVec2(p.left, p.top));
  // The child reaches down to the end of the area so that long content has the room there is. The
  // minimum of 1 matters because ImGui reads a zero or negative size as relative to the space
  // left.
  if (ImGui::BeginChild("welcome", ImVec2(p.width, std::max(1.0f, top + height - p.top)), false,
                        ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar)) {
    const float y0 = ImGui::GetCursorPosY();
    sheet(state, memory, p.width, actions);
    // Stored only when the content was really drawn, so a skipped child does not replace the
    // height with a wrong one.
    k.memory.SetFloat(height_key, ImGui::GetCursorPosY() - y0);
  }
  ImGui::EndChild();
}

}  // namespace zorva::app::welcome
