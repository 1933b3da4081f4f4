#pragma once
// Input held back until the toolkit can see it in order.
//
// The toolkit reads the keyboard and the pointer once a frame: a key or button pressed and
// let go between two frames is never seen, a click is read where the pointer is when the
// frame starts, the characters of a frame are taken before its keys, and characters are
// ignored while Ctrl is down. A slow frame (a loaded machine, a big graph) would then lose a
// quick Return, a Backspace typed before a letter, the last letters typed before Ctrl+Enter,
// or the Ctrl of a Ctrl+click, and a press that comes with the move to its place, or before
// a move away, would miss its place. The window queues its input as it comes and hands the toolkit, each frame, the
// longest run it can take without changing its meaning; the rest waits for the next frame.
#include <cstdint>
#include <deque>
#include <vector>

namespace zorva::app::platform {

struct InputEvent {
  enum class Kind : std::uint8_t { Key, Char, Focus, Button, Move, Wheel };
  Kind kind = Kind::Key;
  int key = 0;  // the window system's key or button code
  int scancode = 0;
  int action = 0;  // press, release or repeat, in the window system's codes
  int mods = 0;
  bool editing = false;   // a key that edits text or moves in it (no character of its own)
  bool modifier = false;  // Ctrl, Shift, Alt or Super
  std::uint32_t codepoint = 0;
  bool focused = false;
  double x = 0, y = 0;  // the pointer's position, or the wheel's steps
};

class InputQueue {
 public:
  // The window system's codes of a press and a release (a repeat changes no key).
  InputQueue(int press_action, int release_action) : press_(press_action), release_(release_action) {}

  void push(const InputEvent& e) {
    queue_.push_back(e);
    ++arrived_;
  }
  bool pending() const { return !queue_.empty(); }
  void clear() {
    taken_ += queue_.size();
    queue_.clear();
  }
  // How many events have come, and how many of them frames have taken (or were dropped):
  // all that came before a moment has been taken once taken() reaches arrived() of then.
  std::uint64_t arrived() const { return arrived_; }
  std::uint64_t taken() const { return taken_; }

  // The events for this frame, oldest first. It stops before an event the toolkit would
  // misread beside those already taken:
// - a button change after a move (a window is hovered only in a frame after the pointer
//   reached it, so the press would fall through);
  // - a second change of one key or one button (the first would be lost);
  // - a key change after a character or a button change;
  // - a modifier change after another key's press (the key is read with the modifiers as
  //   they stood when it was pressed: a quick Ctrl+F can let the Ctrl go first);
  // - a character after a press of an editing key (the toolkit takes characters first), or
  //   after a button change, a move or the wheel;
  // - a move after a button change, a key change, a character or the wheel (the click, the
  //   key or the text belongs where the pointer was);
  // - the wheel after a move or a button change, and a button change after the wheel.
  std::vector<InputEvent> take_frame();

 private:
  int press_, release_;
  std::deque<InputEvent> queue_;
  std::uint64_t arrived_ = 0, taken_ = 0;
};

}  // namespace zorva::app::platform
