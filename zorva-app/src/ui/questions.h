#pragma once
// The questions the window asks, one at a time: when several wait (a second start with a
// script asks about the script and about update checks at once), only one is drawn, and the
// next once it is answered, so that a click meant for one never lands on another drawn over
// it. The one shown stays until answered; then the first waiting in this order comes.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace zorva::app::ui {

enum class Question : std::uint8_t {
  Quit,           // "Quit Zorva?": the user is closing the window
  Script,         // "Run this script?": a script from outside writes files
  RenderPath,     // the Render tab's path, where no file chooser exists
  UpdateConsent,  // "Check for updates automatically?"
  TourOffer,      // the welcome sheet offering the tour
};

// Every question, in the order asked.
inline constexpr std::array kAskOrder{Question::Quit, Question::Script, Question::RenderPath,
                                       Question::UpdateConsent, Question::TourOffer};
std::string_view question_name(Question q);

// The question asked this frame: the one asked before while it waits, else the first in
// kAskOrder whose `waits` is true.
template <class Waits>
std::optional<Question> question_asked(Waits&& waits, std::optional<Question> before) {
  if (before && waits(*before)) return before;
  for (const Question q : kAskOrder)
    if (waits(q)) return q;
  return std::nullopt;
}

}  // namespace zorva::app::ui
