// Update checks: reading and comparing versions, the decision at start, and a check run
// from start to the tick against a stand-in curl found on PATH.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

#include "workbench_fixture.h"
#include "zorva/workbench/jobs/updates.h"
#include "zorva/workbench/state/updates.h"

namespace zorva::workbench::testing {
namespace {

using updates::Version;

// One case per parsing rule: outer spaces and lower-case `v`s in front are dropped, missing parts
// count as 0 and a fourth part is ignored. A capital `V` is not dropped, so it spoils only the
// first number: "V1.2.3" reads as 0.2.3. An empty part or one too large to hold also becomes 0
// without disturbing its neighbours. A `-` suffix clears the release flag, while a `+` suffix
// leaves it set.
TEST(UpdateVersions, ReadAsThreeNumbersAndAReleaseFlag) {
  const struct {
    const char* text;
    Version want;
  } cases[] = {
      {"1.4.0", {{1, 4, 0}, true}},
      {" v1.5 ", {{1, 5, 0}, true}},
      {"vv2.0.1", {{2, 0, 1}, true}},
      {"V1.2.3", {{0, 2, 3}, true}},
      {"1.5.0-beta.2", {{1, 5, 0}, false}},
      {"2", {{2, 0, 0}, true}},
      {"1.4.0.9", {{1, 4, 0}, true}},
      {"letters", {{0, 0, 0}, true}},
      {"1.4.0+7", {{1, 4, 0}, true}},
      {"+1..3", {{1, 0, 3}, true}},
      {"1.99999999999999999999.2", {{1, 0, 2}, true}},
      {"", {{0, 0, 0}, true}},
  };
  for (const auto& c : cases) EXPECT_EQ(updates::parse_version(c.text), c.want) << '"' << c.text << '"';
}

// Parts compare as numbers, so 1.10.0 is newer than 1.4.0 although it sorts lower as text.
// "garbage" reads as 0.0.0, which keeps an unreadable feed version from being announced.
TEST(UpdateVersions, OnlyAStrictlyNewerFeedIsAnnounced) {
  const struct {
    const char* feed;
    bool newer;
  } cases[] = {
      {"1.4.1", true},   {"1.4.1-rc.1", true}, {"2", true},       {"1.10.0", true},
      {"1.4.0", false},  {"1.4.0-rc.1", false}, {"1.3.9", false}, {"garbage", false},
  };
  const Version running = updates::parse_version("1.4.0");
  for (const auto& c : cases) EXPECT_EQ(updates::is_newer(updates::parse_version(c.feed), running), c.newer) << c.feed;
  // A release is newer than its own pre-release.
  EXPECT_TRUE(updates::is_newer(updates::parse_version("1.5.0"), updates::parse_version("1.5.0-rc.1")));
  // With a start position of 0, rfind can match only at the front, so this is a prefix test.
  EXPECT_EQ(updates::feed_address().rfind("https://", 0), 0u);
}

// The window with a stand-in curl first on PATH that serves the feed in $dir/feed.
class UpdateCheck : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    stand_in_curl(bin_.path());
    feed("{\"version\": \"1.5.0\", \"url\": \"https://example.invalid/get\"}");
  }
  void feed(const std::string& json) { testkit::write_text(bin_.path() / "curl.feed", json); }
  // Counts one run per line of the log. If the log does not exist yet, the first getline fails and
  // the count is 0.
  int runs() {
    std::ifstream in(bin_.path() / "curl.runs");
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }
  // Drives the window by hand: the job's messages take effect only through tick, so the flag has
  // to be polled between ticks. The limit of 120000 rounds of at least 1 ms lets a hung check fail
  // after two minutes or more instead of blocking the run. The ASSERT leaves only this helper, and
  // the calling test goes on.
  void wait() {
    for (int i = 0; i < 120000 && (state_->updates.running || jobs::any_running(state_->jobs)); ++i) {
      state::tick(*state_);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(state_->updates.running);
  }
  testkit::TempDir bin_{"zorva-fake-curl"};
};

TEST_F(UpdateCheck, StartUpAsksChecksOrWaitsAsThePreferencesSay) {
  constexpr std::int64_t now = 1'800'000'000;
  const struct {
    const char* name;
    // Three states: no value means the user has not been asked, which is what allows the prompt
    // from the second launch on.
    std::optional<bool> checks;
    std::uint32_t launches;
    // Unsigned, while `now` is signed. The rows with a future check and with a negative clock
    // guard the subtraction: taken as unsigned, either difference could wrap to a huge age and
    // start a check.
    std::uint64_t last;
    std::int64_t now;
    bool prompt, checked;
  } cases[] = {
      {"first launch, undecided", std::nullopt, 1, 0, now, false, false},
      {"second launch, undecided", std::nullopt, 2, 0, now, true, false},
      {"declined", false, 9, 0, now, false, false},
      {"on, a second short of a day", true, 9, now - 86399, now, false, false},
      {"on, a day since", true, 9, now - 86400, now, false, true},
      {"on, last check in the future", true, 9, now + 500, now, false, false},
      {"on, clock before 1970", true, 9, 0, -5, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a new state so that a prompt or release from the row before cannot leak in.
    // The run log is shared by all rows, hence the difference from `before` below.
    state_ = state::make_window_state();
    state_->prefs.update_checks = c.checks;
    state_->prefs.launches = c.launches;
    state_->prefs.last_update_check = c.last;
    const int before = runs();
    // Read before at_start, which makes it a lower bound for the saved time even if the second
    // turns over in between.
    const auto clock = static_cast<std::uint64_t>(::time(nullptr));
    updates::at_start(*state_, c.now);
    EXPECT_EQ(state_->updates.prompt, c.prompt);
    EXPECT_EQ(state_->updates.running, c.checked);
    // The start of a check is saved before the fetch ends.
    if (c.checked) {
      EXPECT_GE(prefs::Prefs::load().last_update_check, clock);
    }
    wait();
    EXPECT_EQ(runs() - before, c.checked ? 1 : 0);
    if (c.checked) {
      EXPECT_EQ(state_->updates.release->version, "1.5.0");
    }
  }
}

TEST_F(UpdateCheck, AManualCheckReportsEveryOutcomeAndRunsOnceAtATime) {
  updates::start_check(*state_, true);
  updates::start_check(*state_, true);  // ignored while the first runs
  wait();
  EXPECT_EQ(runs(), 1);
  ASSERT_TRUE(state_->updates.release);
  EXPECT_EQ(state_->updates.release->url, "https://example.invalid/get");

  // Not newer: the notice names the running version; the earlier release stays.
  feed("{\"version\": \"1.3.0\", \"url\": \"https://example.invalid/old\"}");
  updates::start_check(*state_, true);
  wait();
  ASSERT_FALSE(state_->notices.empty());
  // Pins the running version, so this text and the feed versions around it have to move together
  // when the version does.
  EXPECT_EQ(state_->notices.back().text, "Zorva 1.4.0 is the newest version");
  EXPECT_EQ(state_->updates.release->version, "1.5.0");

  // Valid JSON without a `url` counts as unreadable, and the notice has to name the missing key.
  feed("{\"version\": \"1.6.0\"}");
  updates::start_check(*state_, true);
  wait();
  EXPECT_TRUE(state_->notices.back().is_error);
  EXPECT_EQ(state_->notices.back().text.rfind("could not check for updates: unreadable update feed: ", 0), 0u)
      << state_->notices.back().text;
  EXPECT_NE(state_->notices.back().text.find("url"), std::string::npos);

  // An automatic check that finds nothing new stays silent.
  const auto notices = state_->notices.size();
  // Equal to the running version, so not newer. The same result from a manual check would add a
  // notice.
  feed("{\"version\": \"1.4.0\", \"url\": \"https://example.invalid/get\"}");
  updates::start_check(*state_, false);
  wait();
  EXPECT_EQ(state_->notices.size(), notices);
}

}  // namespace
}  // namespace zorva::workbench::testing
