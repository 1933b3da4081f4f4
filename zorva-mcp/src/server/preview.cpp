#include "server/preview.h"

#include <algorithm>
#include <thread>

#include <fmt/core.h>

#include "server/routing.h"

namespace zorva::mcp::server {

namespace {

using Clock = std::chrono::steady_clock;

const json::Value* member(const json::Value& v, std::string_view key) { return v.is_object() ? v.find(key) : nullptr; }

std::string text_member(const json::Value* v, std::string_view key) {
  const json::Value* m = v ? member(*v, key) : nullptr;
  return m && m->is_string() ? m->as_string() : std::string();
}

json::Value copy_or_null(const json::Value* v) { return v ? *v : json::Value(); }

}  // namespace

std::uint64_t wait_budget_ms(const json::Value& args) {
  const json::Value* w = member(args, "wait_ms");
  if (!w || !w->is_u64()) return kDefaultWaitMs;
  return std::min(w->as_u64(), kMaxWaitMs);
}

ToolReply preview_and_wait_with(const WindowCall& call, const json::Value& args,
                                std::chrono::milliseconds min_poll_interval) {
  json::Value preview = call("zorva_view_preview", args);
  if (!envelope_ok(preview)) return {std::move(preview), std::nullopt};

  const std::uint64_t budget = wait_budget_ms(args);
  const std::string job_id = text_member(member(preview, "data"), "job_id");
  const json::Value session = copy_or_null(member(args, "session_id"));
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(budget);
  json::Value last_jobs = preview;

  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    json::Value poll_args = json::Value::object({{"session_id", session},
                                                 {"job_ids", json::Value::array({json::Value(job_id)})},
                                                 {"wait_ms", std::min<std::uint64_t>(static_cast<std::uint64_t>(left), kMaxPollMs)}});
    json::Value jobs = call("zorva_jobs", poll_args);
    if (!envelope_ok(jobs)) return {std::move(jobs), std::nullopt};

    const json::Value* data = member(jobs, "data");
    const json::Value* list = data ? member(*data, "jobs") : nullptr;
    const json::Value* job = list && list->is_array() && !list->as_array().empty() ? &list->as_array().front() : nullptr;
    const std::string state = job ? text_member(job, "state") : std::string();

    if (state == "completed") {
      const json::Value* artifacts = member(*job, "artifacts");
      std::string artifact_id;
      if (artifacts && artifacts->is_array() && !artifacts->as_array().empty() &&
          artifacts->as_array().front().is_string()) {
        artifact_id = artifacts->as_array().front().as_string();
      }
      json::Value read = call("zorva_artifact_read", json::Value::object({{"session_id", session},
                                                                          {"artifact_id", artifact_id},
                                                                          {"representation", "image"}}));
      if (!envelope_ok(read)) return {std::move(read), std::nullopt};
      const json::Value* read_data = member(read, "data");
      std::optional<InlineImage> image;
      if (const json::Value* b64 = read_data ? member(*read_data, "image_base64") : nullptr; b64 && b64->is_string()) {
        image = InlineImage{b64->as_string()};
      }
      json::Value out_data = json::Value::object({{"artifact", copy_or_null(read_data ? member(*read_data, "artifact") : nullptr)},
                                                  {"job_id", job_id},
                                                  {"state", "completed"}});
      read.insert("data", std::move(out_data));
      return {std::move(read), std::move(image)};
    }
    if (state == "failed" || state == "cancelled" || state == "interrupted") {
      json::Value failed = std::move(jobs);
      failed.insert("ok", false);
      failed.insert("error", copy_or_null(member(*job, "error")));
      failed.insert("data", json::Value());
      return {std::move(failed), std::nullopt};
    }
    last_jobs = std::move(jobs);
    // A poll that came back early without a final state: pause before the next one.
    const Clock::time_point next = std::min(now + min_poll_interval, deadline);
    if (Clock::now() < next) std::this_thread::sleep_until(next);
  }

  json::Value out = std::move(preview);
  out.insert("warnings",
             json::Value::array({json::Value(fmt::format("the preview is not ready after {} ms; follow job {} with "
                                                         "zorva_jobs, then read its artifact with zorva_artifact_read",
                                                         budget, job_id))}));
  out.insert("view_revision", copy_or_null(member(last_jobs, "view_revision")));
  return {std::move(out), std::nullopt};
}

ToolReply preview_and_wait(const bridge::BridgeSettings& settings, const json::Value& args) {
  SessionCalls calls(settings);
  return preview_and_wait_with([&](std::string_view tool, const json::Value& a) { return calls.call(tool, a); }, args);
}

}  // namespace zorva::mcp::server
