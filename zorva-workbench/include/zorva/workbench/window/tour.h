#pragma once
// The guided tour's state in a window: where the tour stands, which steps' tasks were done,
// its clocks and the card's last size and spotlight. Nothing of it is saved; every field is
// zero, false or empty until the tour starts.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "zorva/base/geometry.h"

namespace zorva::workbench::window {

struct TourState {
  bool active = false;
  std::string dataset_id;  // of the sample the tour runs on; empty when unreadable
  std::uint32_t step = 0;  // 0 to 16
  std::uint64_t done = 0;  // bit n: step n's task was done
  double started_at = 0;       // the interface clock when the sample was first ready
  double step_started_at = 0;  // when the current step was entered
  double zoom_at_step = 0;     // the canvas zoom when the current step was entered
  std::array<float, 2> card_size{0, 0};
  std::optional<geometry::Rect> spotlight;           // in points, as last drawn
  std::optional<geometry::Rect> previous_spotlight;  // as it was when the step changed
  bool sample_seen = false;     // the sample was open and ready once since the start
  bool step_entered = false;    // the current step's preparation ran
  bool offer_answered = false;  // the offer was answered, or the tour started, in this run
};

}  // namespace zorva::workbench::window
