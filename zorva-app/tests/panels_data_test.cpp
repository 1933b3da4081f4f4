// The Data tab's sections: the bundle's facts, the layout on screen and the jobs.
#include <gtest/gtest.h>

#include "panels/data.h"
#include "panels_fixture.h"
#include "window/controls_host.h"
#include "zorva/analysis/progress.h"
#include "zorva/core/progress.h"
#include "zorva/layout/slots/meta.h"

namespace panels_data_test {

using namespace zorva;
using DataPanel = app::testing::PanelTest;

TEST(DataTexts, JobTimes) {
  EXPECT_EQ(app::panels::job_time_text("running", 4.25), "running · 4.2 s");
  EXPECT_EQ(app::panels::job_time_text("done", 59.94), "done · 59.9 s");
  EXPECT_EQ(app::panels::job_time_text("failed", 65.0), "failed · 1:05 min");
  EXPECT_EQ(app::panels::job_time_text("done", 3725.5), "done · 62:05 min");
}

TEST_F(DataPanel, DatasetLayoutAndJobs) {
  open_graph(true);
  const auto tab = [&] { app::ui::data_tab(*state_); };
  ui_.frame(tab);
  EXPECT_TRUE(ui_.has("Dataset ID"));
  EXPECT_TRUE(ui_.has("Node properties"));
  EXPECT_TRUE(ui_.has("Components"));  // the stored layout is on screen
  EXPECT_FALSE(ui_.has("Import repairs"));

  // An active job offers its cancel button; a click asks it to stop.
  std::vector<analysis::progress::JobHandle> jobs{analysis::progress::JobHandle::make("layout: test"),
                                                  analysis::progress::JobHandle::make("open dataset")};
  jobs[0].state->set_phase(progress::JobPhase::Running);
  jobs[0].state->set_stage("epochs", 200, "");
  jobs[0].state->set_done(50);
  jobs[1].state->set_phase(progress::JobPhase::Failed);
  jobs[1].state->set_detail("open dataset: no such bundle");
  const auto body = [&] { app::panels::jobs_body(jobs); };
  ui_.frame(body);
  const float right = 18.0f + 304.0f;
  // Newest first: the failed job's block is on top, the running one below it.
  ui_.frame(body);
  bool cancelled = false;
  for (float y = 18.0f; y < 200.0f && !cancelled; y += 6.0f) {
    ui_.click({right - 11.0f, y}, body);
    cancelled = jobs[0].cancelled();
  }
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(jobs[0].state->snapshot().phase, progress::JobPhase::Cancelling);
}

}  // namespace panels_data_test
