#pragma once
// Test support of the job bodies: a body run as a job of a list, with every message it
// sends up to its end, and small bundles with text and categorical properties.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "zorva/base/fs.h"
#include "zorva/core/budget.h"
#include "zorva/core/progress.h"
#include "zorva/testkit/graph_fixture.h"
#include "zorva/workbench/jobs/job_list.h"

namespace zorva::workbench::jobs::testing {

namespace at = testkit;
using namespace std::chrono_literals;

// The whole file, or empty when it cannot be read.
inline std::string read_text(const std::filesystem::path& p) {
  auto text = ::zorva::fs::read_whole(p);
  return text ? std::move(*text) : std::string();
}

// A budget that counts only what its reservations hold, not what the process has spent.
inline budget::SharedBudget reserving_only(std::uint64_t limit) {
  return budget::MemoryBudget::make(limit, [] { return std::uint64_t{0}; });
}

struct JobRun {
  JobHandle handle;
  std::vector<JobMessage> messages;  // up to and with JobEnded

  progress::JobPhase phase() const { return handle.state->snapshot().phase; }
  template <class M>
  const M* find() const {
    for (const auto& m : messages)
      if (const auto* p = std::get_if<M>(&m)) return p;
    return nullptr;
  }
  template <class M>
  std::size_t count() const {
    std::size_t n = 0;
    for (const auto& m : messages) n += std::holds_alternative<M>(m) ? 1 : 0;
    return n;
  }
  // The error notice's text, or "" without one.
  std::string error() const {
    const auto* e = find<msg::Error>();
    return e ? e->text : std::string();
  }
};

// Runs `body` as the job `label` and waits for its end. With `cancel`, the job's cancel
// flag is set before the body starts, so the body meets it at its first check.
inline JobRun run_job(const std::string& label, JobBody body, bool cancel = false) {
  auto [tx, rx] = make_channel<JobMessage>();
  JobList list(tx);
  JobRun run;
  run.handle = spawn(list, label, [body = std::move(body), cancel](const JobHandle& h, const JobSender& s) {
    if (cancel) h.cancel->store(true);
    return body(h, s);
  });
  for (;;) {
    auto m = rx.receive_for(120s);
    if (!m) {
      ADD_FAILURE() << label << ": no message within 120 s";
      break;
    }
    const bool ended = std::holds_alternative<msg::JobEnded>(*m);
    run.messages.push_back(std::move(*m));
    if (ended) break;
  }
  list.shutdown();
  return run;
}

// A graph of n nodes with a categorical "label" ("n{i}") and the given edges.
inline at::TestGraph labelled(std::uint32_t n, std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs,
                              bool directed = true) {
  at::TestGraph g = at::plain(n, directed, std::move(pairs));
  std::vector<std::optional<std::string>> labels;
  for (std::uint32_t i = 0; i < n; ++i) labels.push_back("n" + std::to_string(i));
  g.node_props.push_back(at::label_prop(labels));
  return g;
}

using at::text_prop;

}  // namespace zorva::workbench::jobs::testing
