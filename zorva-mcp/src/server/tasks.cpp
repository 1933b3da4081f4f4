#include "server/tasks.h"

#include "zorva/base/threads.h"

#include "server/preview.h"
#include "server/routing.h"

namespace zorva::mcp::server {

ToolReply tool_call_task(std::shared_ptr<const bridge::BridgeSettings> settings, std::string tool, json::Value args) {
  if (tool == "zorva_view_preview") return preview_and_wait(*settings, args);
  json::Value envelope = route_tool_call(*settings, tool, args);
  if (tool != "zorva_artifact_read") return {std::move(envelope), std::nullopt};

  std::optional<InlineImage> image;
  if (envelope.is_object()) {
    json::Value* data = envelope.find("data");
    if (!data) {
      envelope.insert("data", json::Value());
    } else if (data->is_object()) {
      if (const json::Value* b64 = data->find("image_base64"); b64 && b64->is_string()) image = InlineImage{b64->as_string()};
      auto& members = data->as_object();
      std::erase_if(members, [](const json::Value::Member& m) { return m.first == "image_base64"; });
    }
  }
  return {std::move(envelope), std::move(image)};
}

json::Value resource_read_task(std::shared_ptr<const bridge::BridgeSettings> settings, std::string tool,
                               json::Value args) {
  return route_tool_call(*settings, tool, args);
}

BlockingPool::BlockingPool(std::size_t max_threads) : max_threads_(max_threads == 0 ? 1 : max_threads) {}

BlockingPool::~BlockingPool() { shutdown(); }

Result<void, IoError> BlockingPool::submit(std::function<void()> work) {
  std::unique_lock lock(mu_);
  if (stopping_) return fail(IoError::other("the server is shutting down"));
  queue_.push_back(std::move(work));
  // Each queued piece needs a thread of its own: a waiting thread counts until it wakes, so
  // pieces queued before this one have claimed waiting threads that have not woken yet.
  if (queue_.size() > idle_ && threads_.size() < max_threads_) {
    auto t = threads::start("mcp-task", [this] { run(); }, [](std::string_view) {});
    if (t) {
      threads_.push_back(std::move(*t));
    } else if (threads_.empty()) {
      // With a thread running, the work waits for it instead.
      queue_.pop_back();
      return fail(t.error());
    }
  }
  lock.unlock();
  cv_.notify_one();
  return {};
}

void BlockingPool::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;
    std::function<void()> work = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      work();
    } catch (...) {
      // The work reports its own failures; whatever escapes it must not end the thread.
    }
    lock.lock();
  }
}

void BlockingPool::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    threads.swap(threads_);
  }
  cv_.notify_all();
  for (auto& t : threads) t.join();
}

}  // namespace zorva::mcp::server
