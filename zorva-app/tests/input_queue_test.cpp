// Input that comes faster than the window draws: everything that arrives between two slow
// frames goes through the queue to a small model of how the toolkit reads it (key and button
// states and the pointer once a frame, a frame's characters before its keys, no characters
// while Ctrl is down, a press taken by what the pointer rested on), and what the model sees
// must be what was done. The cases also show
// what handing the toolkit the whole batch in one frame would lose or misplace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/input_queue.h"

namespace input_queue_test {

using zorva::app::platform::InputEvent;
using zorva::app::platform::InputQueue;

namespace {

constexpr int kRelease = 0, kPress = 1, kRepeat = 2;
constexpr int kCtrl = 341, kShift = 340, kEnter = 257, kBackspace = 259;

// One multi-line field (Enter breaks the line, Ctrl+Enter applies it) and the clicks seen.
struct Toolkit {
  std::vector<bool> down = std::vector<bool>(400, false);
  bool button = false;
  double x = 0, y = 0, last_x = -1, last_y = -1;
  std::string text, applied, clicks;
  void frame(const std::vector<InputEvent>& events) {
    const std::vector<bool> before = down;
    const bool was_down = button;
    std::string chars;
    for (const InputEvent& e : events) {
      if (e.kind == InputEvent::Kind::Char) chars.push_back(static_cast<char>(e.codepoint));
      if (e.kind == InputEvent::Kind::Key && e.action != kRepeat) down[e.key] = e.action == kPress;
      if (e.kind == InputEvent::Kind::Button) button = e.action == kPress;
      if (e.kind == InputEvent::Kind::Move) x = e.x, y = e.y;
    }
    const bool ctrl = down[kCtrl];
    if (!ctrl) text += chars;
    auto pressed = [&](int key) { return down[key] && !before[key]; };
    if (pressed(kBackspace) && !text.empty()) text.pop_back();
    if (pressed(kEnter)) {
      if (ctrl) applied = text;
      else text.push_back('\n');
    }
    // A press reaches what the pointer rested on in the frame before; elsewhere it falls through.
    if (button && !was_down)
      clicks += x != last_x || y != last_y ? std::string("miss ")
                                           : (ctrl ? "ctrl@" : "@") + std::to_string(static_cast<int>(x)) + "," +
                                                 std::to_string(static_cast<int>(y)) + " ";
    last_x = x, last_y = y;
  }
};

InputEvent key(int code, int action) {
  const bool modifier = code == kCtrl || code == kShift;
  return {.kind = InputEvent::Kind::Key, .key = code, .action = action, .editing = code >= 256 && !modifier,
          .modifier = modifier};
}

struct Script {
  std::vector<InputEvent> events;
  // A key as typed: its press, its character and its release.
  Script& type(const std::string& s) {
    for (char c : s) {
      const int code = c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
      events.push_back(key(code, kPress));
      events.push_back({.kind = InputEvent::Kind::Char, .codepoint = static_cast<std::uint32_t>(c)});
      events.push_back(key(code, kRelease));
    }
    return *this;
  }
  Script& tap(int code) { return hold(code).release(code); }
  Script& hold(int code) {
    events.push_back(key(code, kPress));
    return *this;
  }
  Script& repeat(int code) {
    events.push_back(key(code, kRepeat));
    return *this;
  }
  Script& release(int code) {
    events.push_back(key(code, kRelease));
    return *this;
  }
  Script& move(double x, double y) {
    events.push_back({.kind = InputEvent::Kind::Move, .x = x, .y = y});
    return *this;
  }
  Script& press() {
    events.push_back({.kind = InputEvent::Kind::Button, .key = 0, .action = kPress});
    return *this;
  }
  Script& let_go() {
    events.push_back({.kind = InputEvent::Kind::Button, .key = 0, .action = kRelease});
    return *this;
  }
  Script& click() { return press().let_go(); }
};

struct Case {
  const char* name;
  Script script;
  std::string text, applied, clicks;
  bool one_frame_fails = true;  // whether the whole batch in one frame comes out wrong
};

std::vector<Case> cases() {
  return {
      {"letters then Ctrl+Enter",
       Script().type("at 4s look 0.8").hold(kCtrl).hold(kEnter).repeat(kEnter).release(kEnter).release(kCtrl),
       "at 4s look 0.8", "at 4s look 0.8", ""},
      {"a quick Return between two lines", Script().type("ab").tap(kEnter).type("cd"), "ab\ncd", "", ""},
      {"Backspace before the next letter", Script().type("0.8").tap(kBackspace).type("9"), "0.9", "", ""},
      {"Shift held over a capital", Script().type("a").hold(kShift).type("B").release(kShift).type("c"), "aBc", "",
       "", false},
      {"a press, then a drag away", Script().move(10, 20).press().move(300, 400).let_go(), "", "", "@10,20 "},
      {"two clicks in two places", Script().move(10, 20).click().move(30, 40).click(), "", "", "@10,20 @30,40 "},
      {"typing, then a Ctrl+click", Script().type("1").tap(kEnter).move(5, 6).hold(kCtrl).click().release(kCtrl),
       "1\n", "", "ctrl@5,6 "},
  };
}

}  // namespace

TEST(InputQueue, EverythingDoneBetweenSlowFramesReachesTheToolkitAsDone) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    InputQueue queue(kPress, kRelease);
    for (const InputEvent& e : c.script.events) queue.push(e);
    Toolkit seen;
    int frames = 0;
    while (queue.pending()) {
      const std::vector<InputEvent> batch = queue.take_frame();
      ASSERT_FALSE(batch.empty()) << "a frame took nothing";
      seen.frame(batch);
      ASSERT_LT(++frames, 1000);
    }
    seen.frame({});
    EXPECT_EQ(seen.text, c.text);
    EXPECT_EQ(seen.applied, c.applied);
    EXPECT_EQ(seen.clicks, c.clicks);

    Toolkit whole;
    whole.frame(c.script.events);
    whole.frame({});
    EXPECT_EQ(whole.text != c.text || whole.applied != c.applied || whole.clicks != c.clicks, c.one_frame_fails);
  }
}

TEST(InputQueue, AKeyIsReadWithTheModifiersHeldWhenItWasPressed) {
  // The modifier came in one frame; the key, and the modifier's release before the key's
  // (a quick Ctrl+F), come by the next.
  for (const int modifier : {kCtrl, kShift}) {
    SCOPED_TRACE(modifier);
    InputQueue queue(kPress, kRelease);
    queue.push(key(modifier, kPress));
    ASSERT_EQ(queue.take_frame().size(), 1u);
    queue.push(key(kEnter, kPress));
    queue.push(key(modifier, kRelease));
    queue.push(key(kEnter, kRelease));
    const std::vector<InputEvent> with_key = queue.take_frame();
    ASSERT_EQ(with_key.size(), 1u) << "the modifier went up in the frame its key went down";
    EXPECT_EQ(with_key[0].key, kEnter);
    EXPECT_EQ(queue.take_frame().size(), 2u);
  }
}

TEST(InputQueue, KeepsTheOrderAndTakesRepeatsAndFocusWithoutWaiting) {
  InputQueue queue(kPress, kRelease);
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

}  // namespace input_queue_test
