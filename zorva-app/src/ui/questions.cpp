/*
 * Maps each question to a fixed string; a value outside the enumeration leaves the switch and
 * yields an empty view.
 */
#include "ui/questions.h"

namespace zorva::app::ui {

std::string_view question_name(Question q) {
  switch (q) {
    case Question::Quit: return "Quit Zorva?";
    case Question::Script: return "Run this script?";
    case Question::RenderPath: return "render path";
    case Question::UpdateConsent: return "Check for updates automatically?";
    case Question::TourOffer: return "welcome-sheet";
  }
  return {};
}

}  // namespace zorva::app::ui
