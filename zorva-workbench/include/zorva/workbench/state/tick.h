#pragma once
// The tick: takes every message waiting on the job-result channel, without waiting, and
// applies each in arrival order; results that answer a request no longer current (another
// dataset, a newer layout, style, filter or meta-node request, another search) are dropped
// without a word. Then prunes the job list.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "zorva/render/style/style.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/jobs/messages.h"

namespace zorva::workbench::state {

struct WindowState;

// True when at least one message was taken.
bool tick(WindowState& state);

// Applies one message (what the tick does with each).
void apply_message(WindowState& state, jobs::JobMessage message);

// The default style of a newly opened dataset.
render::style::Style default_style(const store::dataset::Dataset& dataset);

// The estimate of GPU memory for drawing n nodes, and the largest buffer: 2 × P(max(25n,
// 16)) + 192 MiB and P(max(8n, 16)), P the next power of two.
std::pair<std::uint64_t, std::uint64_t> drawing_footprint(std::uint64_t nodes);

// "1.234s": a duration in seconds as its debug text.
std::string duration_text(double seconds);

// Whether `version` is newer than this program's ("1.4.0"), comparing numeric parts.
bool newer_version(std::string_view version);

}  // namespace zorva::workbench::state
