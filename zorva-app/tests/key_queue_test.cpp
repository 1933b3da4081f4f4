// Keys typed faster than the window draws: everything that arrives between two slow frames
// goes through the queue to a small model of how the toolkit reads the keyboard (key states
// once a frame, a frame's characters before its keys, no characters while Ctrl is down), and
// the text must come out as typed. The cases also show what handing the toolkit the whole
// batch in one frame would lose or reorder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/key_queue.h"

namespace key_queue_test {

using zorva::app::platform::InputEvent;
using zorva::app::platform::KeyQueue;

namespace {

constexpr int kRelease = 0, kPress = 1, kRepeat = 2;
constexpr int kCtrl = 341, kShift = 340, kEnter = 257, kBackspace = 259;

// One multi-line field: Enter breaks the line, Ctrl+Enter applies it.
struct Field {
  std::vector<bool> down = std::vector<bool>(400, false);
  std::string text, applied;
  void frame(const std::vector<InputEvent>& events) {
    std::vector<bool> before = down;
    std::u32string chars;
    for (const InputEvent& e : events) {
      if (e.kind == InputEvent::Kind::Char) chars.push_back(e.codepoint);
      if (e.kind == InputEvent::Kind::Key && e.action != kRepeat) down[e.key] = e.action == kPress;
    }
    const bool ctrl = down[kCtrl];
    if (!ctrl)
      for (char32_t c : chars) text.push_back(static_cast<char>(c));
    auto pressed = [&](int key) { return down[key] && !before[key]; };
    if (pressed(kBackspace) && !text.empty()) text.pop_back();
    if (pressed(kEnter)) {
      if (ctrl) applied = text;
      else text.push_back('\n');
    }
  }
};

InputEvent key(int code, int action) {
  const bool modifier = code == kCtrl || code == kShift;
  return {.kind = InputEvent::Kind::Key, .key = code, .action = action, .modifier = modifier,
          .editing = code >= 256 && !modifier};
}

// A key as typed: its press, its character and its release.
void tap(std::vector<InputEvent>& out, char c) {
  const int code = c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
  out.push_back(key(code, kPress));
  out.push_back({.kind = InputEvent::Kind::Char, .codepoint = static_cast<std::uint32_t>(c)});
  out.push_back(key(code, kRelease));
}
void tap(std::vector<InputEvent>& out, const std::string& s) {
  for (char c : s) tap(out, c);
}
void tap_key(std::vector<InputEvent>& out, int code) {
  out.push_back(key(code, kPress));
  out.push_back(key(code, kRelease));
}
void ctrl_enter(std::vector<InputEvent>& out) {
  out.push_back(key(kCtrl, kPress));
  out.push_back(key(kEnter, kPress));
  out.push_back(key(kEnter, kRepeat));
  out.push_back(key(kEnter, kRelease));
  out.push_back(key(kCtrl, kRelease));
}

struct Case {
  const char* name;
  std::vector<InputEvent> events;
  std::string text, applied;
  bool one_frame_fails = true;  // whether the whole batch in one frame comes out wrong
};

std::vector<Case> cases() {
  std::vector<Case> out;
  {
    Case c{"letters then Ctrl+Enter", {}, "at 4s look 0.8", "at 4s look 0.8"};
    tap(c.events, "at 4s look 0.8");
    ctrl_enter(c.events);
    out.push_back(std::move(c));
  }
  {
    Case c{"a quick Return between two lines", {}, "ab\ncd", ""};
    tap(c.events, "ab");
    tap_key(c.events, kEnter);
    tap(c.events, "cd");
    out.push_back(std::move(c));
  }
  {
    Case c{"Backspace before the next letter", {}, "0.9", ""};
    tap(c.events, "0.8");
    tap_key(c.events, kBackspace);
    tap(c.events, "9");
    out.push_back(std::move(c));
  }
  {
    Case c{"Shift held over a capital", {}, "aBc", "", false};
    tap(c.events, "a");
    c.events.push_back(key(kShift, kPress));
    tap(c.events, 'B');
    c.events.push_back(key(kShift, kRelease));
    tap(c.events, "c");
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

TEST(KeyQueue, EverythingTypedBetweenSlowFramesReachesTheFieldAsTyped) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    KeyQueue queue(kPress, kRelease);
    for (const InputEvent& e : c.events) queue.push(e);
    Field field;
    int frames = 0;
    while (queue.pending()) {
      const std::vector<InputEvent> batch = queue.take_frame();
      ASSERT_FALSE(batch.empty()) << "a frame took nothing";
      field.frame(batch);
      ASSERT_LT(++frames, 1000);
    }
    field.frame({});
    EXPECT_EQ(field.text, c.text);
    EXPECT_EQ(field.applied, c.applied);

    Field whole;
    whole.frame(c.events);
    whole.frame({});
    EXPECT_EQ(whole.text != c.text || whole.applied != c.applied, c.one_frame_fails);
  }
}

TEST(KeyQueue, KeepsTheOrderAndTakesRepeatsAndFocusWithoutWaiting) {
  KeyQueue queue(kPress, kRelease);
  queue.push(key(kEnter, kPress));
  queue.push(key(kEnter, kRepeat));
  queue.push(key(kEnter, kRepeat));
  queue.push({.kind = InputEvent::Kind::Focus, .focused = false});
  queue.push(key(kEnter, kRelease));
  const std::vector<InputEvent> first = queue.take_frame();
  ASSERT_EQ(first.size(), 4u);
  EXPECT_EQ(first[2].action, kRepeat);
  EXPECT_EQ(first[3].kind, InputEvent::Kind::Focus);
  const std::vector<InputEvent> second = queue.take_frame();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].action, kRelease);
  EXPECT_FALSE(queue.pending());
  EXPECT_TRUE(queue.take_frame().empty());
}

}  // namespace key_queue_test
