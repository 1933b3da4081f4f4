// The update check's consent question and new-version notice, answered with a pointer in a
// toolkit context of their own; the answers land in the preferences and the window state.
#include <gtest/gtest.h>

#include "kit_headless.h"
#include "updates/updates_ui.h"
#include "zorva/testkit/env_guard.h"
#include "zorva/testkit/temp_dir.h"
#include "zorva/workbench/prefs/prefs.h"
#include "zorva/workbench/jobs/job_list.h"
#include "zorva/workbench/state/window.h"

namespace updates_ui_test {

using namespace zorva;

namespace {

// Checks the consent wording and the address filter directly, then drives the menu and the prompt
// through frames drawn without a display. Each window test starts from a fresh state and its own
// data directory, sets the update fields by hand, draws until a label can be found, clicks it, and
// reads the answer from that same state.
TEST(UpdatesUi, TextsAndWhatDownloadMayOpen) {
  EXPECT_NE(app::updates::consent_text("example.org").find("downloading a small file from example.org. The request"),
            std::string::npos);
  const struct {
    const char* url;
    bool ok;
  } cases[] = {{"https://example.org/get", true}, {"HTTPS://example.org/", true}, {"http://example.org/", false},
               {"file:///etc/passwd", false},      {"https://", false},             {"https://a b", false},
               {"--help", false}};
  for (const auto& c : cases) EXPECT_EQ(app::updates::openable(c.url), c.ok) << c.url;
}

class UpdatesWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("XDG_DATA_HOME", (home_.path() / "data").string());
    state_ = workbench::state::make_window_state();
  }
  void draw() { app::updates::prompt(*state_); }
  // Members go in reverse order: the toolkit context first, then the window state, the directory,
  // and the environment guard last.
  testkit::EnvGuard env_;
  testkit::TempDir home_{"zorva-updates-ui"};
  std::unique_ptr<workbench::state::WindowState> state_;
  app::testing::Headless ui_{{300.0f, 200.0f}};
};

// The Help menu's "Check automatically" is a check box whether ticked or not, and each
// change is saved.
TEST_F(UpdatesWindows, CheckAutomaticallyIsACheckBoxEitherWay) {
  const auto body = [&] { app::updates::menu(*state_); };
  // The order matters: the first click ticks an unticked box, and the second undoes that same
  // tick.
  for (const bool want : {true, false}) {
    ui_.frame(body);
    ASSERT_TRUE(ui_.has("Check automatically")) << "drawn as a plain entry while " << (want ? "unticked" : "ticked");
    ui_.click(ui_.centre_of("Check automatically"), body);
    EXPECT_EQ(state_->prefs.update_checks, std::optional<bool>(want));
    // Loaded anew, so a click that changed only the state in memory would fail here.
    EXPECT_EQ(workbench::prefs::Prefs::load().update_checks, std::optional<bool>(want));
  }
  EXPECT_FALSE(state_->updates.running) << "ticking starts no check";
}

TEST_F(UpdatesWindows, DecliningIsRememberedAndStartsNothing) {
  state_->updates.prompt = true;
  ui_.frame([&] { draw(); });
  ui_.frame([&] { draw(); });
  ASSERT_TRUE(ui_.has("Don't check"));
  ui_.click(ui_.centre_of("Don't check"), [&] { draw(); });
  EXPECT_FALSE(state_->updates.prompt);
  // This is a stored false, not an empty optional, so a refusal differs from a question not yet
  // answered.
  EXPECT_EQ(state_->prefs.update_checks, std::optional<bool>(false));
  EXPECT_EQ(workbench::prefs::Prefs::load().update_checks, std::optional<bool>(false));
  EXPECT_FALSE(state_->updates.running);
  ui_.frame([&] { draw(); });
  EXPECT_FALSE(ui_.has("Don't check"));
}

TEST_F(UpdatesWindows, TheNoticeGoesWithLaterAndARefusedAddressIsNotOpened) {
  state_->updates.release = workbench::files::Release{"1.5.0", "https://example.org/get", ""};
  ui_.frame([&] { draw(); });
  ui_.frame([&] { draw(); });
  ASSERT_TRUE(ui_.has("Later"));
  ui_.click(ui_.centre_of("Later"), [&] { draw(); });
  EXPECT_FALSE(state_->updates.release);

  state_->updates.release = workbench::files::Release{"1.5.0", "file:///etc/passwd", "What changed."};
  ui_.frame([&] { draw(); });
  ui_.frame([&] { draw(); });
  ui_.click(ui_.centre_of("Download"), [&] { draw(); });
  // Download closes the notice even when the address is refused; the refusal shows up as an error
  // notice instead.
  EXPECT_FALSE(state_->updates.release);
  ASSERT_FALSE(state_->notices.empty());
  EXPECT_TRUE(state_->notices.back().is_error);
  EXPECT_NE(state_->notices.back().text.find("not an https address"), std::string::npos);
}

}  // namespace

}  // namespace updates_ui_test
