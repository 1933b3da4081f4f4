#pragma once
// zorva_view_preview as one tool call: start the preview, follow its job with zorva_jobs
// within the agent's wait budget, then read the picture and hand it back inline. All window
// calls of one preview share one connection. The window waits inside each poll (up to
// 5000 ms, answering early on a change); between polls that came back early the wait pauses
// so that a window answering at once is not asked in a tight loop.
#include <chrono>
#include <functional>
#include <string_view>

#include "bridge/bridge.h"
#include "server/envelopes.h"

namespace zorva::mcp::server {

inline constexpr std::uint64_t kDefaultWaitMs = 5000;
inline constexpr std::uint64_t kMaxWaitMs = 10000;
inline constexpr std::uint64_t kMaxPollMs = 5000;
// Polls start at least this far apart.
inline constexpr std::chrono::milliseconds kMinPollInterval{250};

// One window call: tool and arguments to an envelope.
using WindowCall = std::function<json::Value(std::string_view tool, const json::Value& args)>;

ToolReply preview_and_wait(const bridge::BridgeSettings& settings, const json::Value& args);
// The flow over any window call (tests drive it without a window).
ToolReply preview_and_wait_with(const WindowCall& call, const json::Value& args,
                                std::chrono::milliseconds min_poll_interval = kMinPollInterval);

// The wait budget of the call's arguments: `wait_ms` when a non-negative integer (capped),
// else the default.
std::uint64_t wait_budget_ms(const json::Value& args);

}  // namespace zorva::mcp::server
