#pragma once
// Keyboard input held back until the toolkit can see it in order.
//
// The toolkit reads the keyboard once a frame: a key pressed and let go between two frames
// is never seen, the characters of a frame are taken before its keys, and characters are
// ignored while Ctrl is down. A slow frame (a loaded machine, a big graph) would then lose
// a quick Return, a Backspace typed before a letter, or the last letters typed before a
// Ctrl+Enter. The window queues key, character and focus events as they come and hands the
// toolkit, each frame, the longest run it can take without changing their meaning; the
// rest waits for the next frame.
#include <cstdint>
#include <deque>
#include <vector>

namespace zorva::app::platform {

struct InputEvent {
  enum class Kind : std::uint8_t { Key, Char, Focus };
  Kind kind = Kind::Key;
  int key = 0;        // the window system's key code
  int scancode = 0;
  int action = 0;     // press, release or repeat, in the window system's codes
  int mods = 0;
  bool modifier = false;  // Ctrl, Shift, Alt or Super
  bool editing = false;   // a key that edits text or moves in it (no character of its own)
  std::uint32_t codepoint = 0;
  bool focused = false;
};

class KeyQueue {
 public:
  // The window system's codes of a press and a release (a repeat changes no key).
  KeyQueue(int press_action, int release_action) : press_(press_action), release_(release_action) {}

  void push(const InputEvent& e) { queue_.push_back(e); }
  bool pending() const { return !queue_.empty(); }
  void clear() { queue_.clear(); }

  // The events for this frame, oldest first. It stops before an event the toolkit would
  // misread beside those already taken:
  // - a second change of one key (its press would be lost);
  // - a modifier change after a character (the character would be read under it);
  // - a character after a press of an editing key (the toolkit takes characters first).
  std::vector<InputEvent> take_frame();

 private:
  int press_, release_;
  std::deque<InputEvent> queue_;
};

}  // namespace zorva::app::platform
