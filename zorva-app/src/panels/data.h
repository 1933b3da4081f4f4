#pragma once
// The Data tab's sections: the open bundle, the layout on screen, the import's repairs and
// the window's jobs.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

namespace zorva::layout::meta {
struct LayoutMeta;
}
namespace zorva::store::dataset {
struct Dataset;
}
namespace zorva::analysis::progress {
struct JobHandle;
}
namespace zorva::workbench::window {
struct ViewArea;
struct JobsArea;
}

namespace zorva::app::panels {

void dataset_body(const store::dataset::Dataset& dataset);
void layout_status_body(const layout::meta::LayoutMeta* shown, bool first_layout_running);
void repairs_body(const std::map<std::string, std::uint64_t>& repairs);
// One block per job, newest first; active jobs have a cancel button.
void jobs_body(std::span<const analysis::progress::JobHandle> jobs);
// "{state} · {s:.1} s" below a minute, else "{state} · {m}:{ss} min".
std::string job_time_text(std::string_view state, double seconds);

// The tab: "Dataset", "Layout" and "Import repairs" while a dataset is open, "Jobs" while
// the window has jobs.
void data_tab(const workbench::window::ViewArea& view, const workbench::window::JobsArea& jobs);

}  // namespace zorva::app::panels
