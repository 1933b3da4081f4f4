#include "zorva/workbench/window/jobs.h"

#include "zorva/workbench/jobs/bodies.h"

namespace zorva::workbench::window {

JobsArea::JobsArea() : jobs(jobs::JobSender()) {}

JobsArea::~JobsArea() = default;

}  // namespace zorva::workbench::window
