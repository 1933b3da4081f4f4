#pragma once
// A toolkit context without a window for the kit's and the panels' tests: the kit's
// fonts in a built atlas, one fixed panel window per frame, and a pointer that the test moves
// and presses between frames.
#include <imgui.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/kit.h"

namespace zorva::app::testing {

class Headless {
 public:
  explicit Headless(ImVec2 panel_size = {320.0f, 560.0f});
  ~Headless();
  Headless(const Headless&) = delete;
  Headless& operator=(const Headless&) = delete;

  // One frame with `body` drawn inside the panel window (top-left at (10, 10)).
  void frame(const std::function<void()>& body);
  // Moves the pointer, then runs the frames of a click there (hover, press, release);
  // `body` runs in each. The response of the release frame is what reports clicked.
  void click(ImVec2 at, const std::function<void()>& body);
  // Presses at `from`, moves to `to` holding, releases there.
  void drag(ImVec2 from, ImVec2 to, const std::function<void()>& body);
  // One frame of `body`, returning the text of every label it drew or painted, one run of
  // white space between pieces. Text drawn after a popup window ends (in the same body) is
  // not caught: the toolkit stops the log there.
  std::string shown_text(const std::function<void()>& body);
  // `text` as shown_text gives it: every run of white space, line breaks too, one space. A
  // text the kit wraps is compared as kit::wrap_text wraps it at the width it was drawn in.
  static std::string as_shown(std::string_view text);
  void move(ImVec2 at) { ImGui::GetIO().MousePos = at; }
  // Makes this context and its kit the current ones, as a window's frame does.
  void enter();
  void advance(float seconds) { pending_dt_ = seconds; }
  kit::Kit& kit() { return *kit_; }
  // The rectangle of the `nth` widget labelled `label` in the last frame (fails the test
  // and gives an empty rectangle when there is none).
  kit::Rect find(std::string_view label, int nth = 0) const;
  bool has(std::string_view label) const;
  int count(std::string_view label) const;
  ImVec2 centre_of(std::string_view label, int nth = 0) const { return kit::middle(find(label, nth)); }
  ImDrawList* last_draw_list() const { return draw_list_; }

 private:
  ImGuiContext* ctx_ = nullptr;
  std::unique_ptr<kit::Kit> kit_;
  ImVec2 size_;
  float pending_dt_ = 1.0f / 60.0f;
  ImDrawList* draw_list_ = nullptr;
  std::vector<std::pair<std::string, kit::Rect>> probe_;
};

}  // namespace zorva::app::testing
