/*
 * Splits the queued input into frames. Each call walks from the oldest event, remembers what the
 * frame already holds, and ends at the first event that clashes with it. That event stays in front
 * and opens the next frame.
 */
#include "platform/input_queue.h"

#include <algorithm>

namespace zorva::app::platform {

std::vector<InputEvent> InputQueue::take_frame() {
  std::vector<InputEvent> out;
  std::vector<int> keys, buttons;  // changed in this frame
  bool typed = false, edited = false, moved = false, wheeled = false, pressed = false;
  for (; !queue_.empty(); queue_.pop_front(), ++taken_) {
    const InputEvent& e = queue_.front();
    const bool change = e.action == press_ || e.action == release_;
    bool stop = false;
    switch (e.kind) {
      case InputEvent::Kind::Key:
        // A repeat leaves the switch untested and is passed on.
        if (!change) break;
        // For Ctrl down, F down, Ctrl up, the F sets pressed, so the Ctrl release waits for the
        // next frame.
        stop = std::find(keys.begin(), keys.end(), e.key) != keys.end() || typed || !buttons.empty() ||
               (e.modifier && pressed);
        if (stop) break;
        keys.push_back(e.key);
        pressed = pressed || (!e.modifier && e.action == press_);
        edited = edited || (e.editing && e.action == press_);
        break;
      case InputEvent::Kind::Char:
        stop = edited || !buttons.empty() || moved || wheeled;
        typed = true;
        break;
      case InputEvent::Kind::Button:
        if (!change) break;
        stop = std::find(buttons.begin(), buttons.end(), e.key) != buttons.end() || wheeled || moved;
        buttons.push_back(e.key);
        break;
      case InputEvent::Kind::Move:
        stop = !buttons.empty() || !keys.empty() || typed || wheeled;
        moved = true;
        break;
      case InputEvent::Kind::Wheel:
        stop = moved || !buttons.empty();
        wheeled = true;
        break;
      case InputEvent::Kind::Focus:
        break;
    }
    // An empty frame clashes with nothing, so a pending queue always yields at least one event.
    if (stop) break;
    out.push_back(e);
  }
  return out;
}

}  // namespace zorva::app::platform
