#pragma once
// The welcome screen of a window without a dataset: a centred card with the greeting, the
// sample bundles shipped with the program as cards, and the recent bundles; and putting a
// sample in place in the per-user data folder before it is opened.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "zorva/base/result.h"

typedef void* ImTextureID;

namespace zorva::workbench::state {
struct WindowState;
}

namespace zorva::app::ui {
struct WelcomeMemory;
}

namespace zorva::app::welcome {

struct Sample {
  std::string_view folder;
  std::string_view title;
  std::string_view description;
  bool opens_in_render = false;
};
extern const std::array<Sample, 3> kSamples;

// Which samples the program ships (found among its resources), in table order.
std::array<bool, 3> available_samples();

// The card's placement in an available rectangle (logical pixels): width within [320,
// 664] leaving 24 on each side, centred; the top centres the remembered height but stays
// 24 below the available top.
struct Placement {
  float left = 0, top = 0, width = 0;
};
Placement place_card(float avail_left, float avail_top, float avail_width, float avail_height, float content_height);

// The sample cards' grid: at least three columns, 12 between cards, pictures 16:9.
struct CardGrid {
  int columns = 3;
  float card_width = 0, picture_height = 0, wrap_width = 0;
};
CardGrid card_grid(float content_width, int available);

// The recent bundles the card lists: existing folders, not the sample copies in the data
// folder, at most five, newest first.
std::vector<std::filesystem::path> recent_rows(const std::vector<std::string>& recent,
                                               const std::optional<std::filesystem::path>& data_dir);

// "{} nodes  ·  {} edges" from a sample's manifest.json; none when it cannot be read.
std::optional<std::string> counts_line(const std::filesystem::path& bundle);

// The copy of the shipped sample `folder` that is opened: in the per-user data folder,
// copied there when missing. A copy whose manifest differs from the shipped one may hold
// the user's work: it is kept, and the shipped sample goes beside it ("-2", "-3", ...).
// Errors: "this build has no sample dataset", "no folder for app data", "copy sample
// dataset: {}".
Result<std::filesystem::path, std::string> sample_path(std::string_view folder);
Result<std::filesystem::path, std::string> sample_path_in(const std::optional<std::filesystem::path>& shipped,
                                                         const std::optional<std::filesystem::path>& data_dir,
                                                         std::string_view folder);
// Copies the folder tree (links to folders are copied as files); the first error stops it.
std::error_code copy_dir(const std::filesystem::path& from, const std::filesystem::path& to);

// A PNG picture as RGBA rows (RGB gets an opaque alpha); none when it cannot be decoded.
struct Still {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};
std::optional<Still> decode_still(std::span<const std::uint8_t> png);
// The texture of the still `name`, decoded and uploaded once (later calls may pass no
// bytes); none when it cannot be decoded, is not uploaded yet, or there is no uploader.
std::optional<ImTextureID> still_texture(ui::WelcomeMemory& memory, std::string_view name,
                                         std::span<const std::uint8_t> png);
// The shipped still of a sample folder: "NightSky.zorva" has "NightSky.png" beside it.
std::string still_name(std::string_view folder);
// The texture of a still shipped among the resources ("hero.png", "NightSky.png"), read
// and uploaded during the first frame that asks; a missing or unreadable file stays none.
std::optional<ImTextureID> shipped_still(ui::WelcomeMemory& memory, const std::string& file);

// The answer to the tour offer in one frame.
enum class OfferAnswer : std::uint8_t { None, TakeTour, OnMyOwn };
// The offer's heading (animated mark and greeting), its two paragraphs, its buttons and the
// hint, `width` wide at the layout cursor.
OfferAnswer tour_offer(float width);
// The welcome sheet's body: the hero picture fading into a card of colour `card`
// (premultiplied) that carries the offer, `width` wide.
OfferAnswer sheet_window(ui::WelcomeMemory& memory, float width, std::array<std::uint8_t, 4> card);
// The welcome card's invitation to the tour ("... again" once it was done); true when it or
// its button was clicked.
bool tour_card(bool done);

// What the card's buttons ask the window to do.
struct Actions {
  void (*open_bundle)(workbench::state::WindowState&) = nullptr;
  void (*import_data)(workbench::state::WindowState&) = nullptr;
  void (*start_tour)(workbench::state::WindowState&) = nullptr;
};

// Draws the welcome card in the rectangle (the canvas while no dataset is open).
void panel(workbench::state::WindowState& state, ui::WelcomeMemory& memory, float left, float top, float width,
           float height, const Actions& actions);

}  // namespace zorva::app::welcome
