/*
 * Hands out the oldest queued key, character and focus events up to the first that clashes with
 * those already taken; it stays queued for the next call.
 */
#include "platform/key_queue.h"

#include <algorithm>

namespace zorva::app::platform {

std::vector<InputEvent> KeyQueue::take_frame() {
  std::vector<InputEvent> out;
  std::vector<int> changed;  // keys pressed or let go in this frame
  bool typed = false, edited = false;
  for (; !queue_.empty(); queue_.pop_front()) {
    const InputEvent& e = queue_.front();
    if (e.kind == InputEvent::Kind::Key) {
      // A repeat is not a change, so a held key does not end the frame.
      if (e.action == press_ || e.action == release_) {
        if (std::find(changed.begin(), changed.end(), e.key) != changed.end()) break;
        if (e.modifier && typed) break;
        changed.push_back(e.key);
      }
      if (e.editing && e.action == press_) edited = true;
    } else if (e.kind == InputEvent::Kind::Char) {
      if (edited) break;
      typed = true;
    }
    out.push_back(e);
  }
  return out;
}

}  // namespace zorva::app::platform
