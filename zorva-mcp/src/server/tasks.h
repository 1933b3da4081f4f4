#pragma once
// The blocking work of one tool call or resource read (run off the protocol thread), and the
// pool that runs it. A task once started runs to its end even when nobody waits for it any
// more; its outcome is then dropped.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/bridge.h"
#include "zorva/base/io_error.h"
#include "zorva/base/result.h"
#include "server/envelopes.h"

namespace zorva::mcp::server {

// zorva_view_preview waits for its picture; zorva_artifact_read's picture is lifted out of
// the envelope into the reply's image; every other tool is routed and answered as it came.
ToolReply tool_call_task(std::shared_ptr<const bridge::BridgeSettings> settings, std::string tool, json::Value args);
json::Value resource_read_task(std::shared_ptr<const bridge::BridgeSettings> settings, std::string tool,
                               json::Value args);

// Threads for blocking work, started as work arrives (up to `max_threads`; more work waits
// for a free one). Each piece of work is wrapped so that nothing it throws escapes its thread.
class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Fails when the work could not be started (the pool is shutting down or no thread could
  // be made and none is running).
  Result<void, IoError> submit(std::function<void()> work);
  // Lets every queued and running piece of work finish, then joins the threads.
  void shutdown();

 private:
  void run();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;  // threads waiting on cv_, woken or not
  std::size_t max_threads_;
  bool stopping_ = false;
};

}  // namespace zorva::mcp::server
