#include "server/rpc.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>

#include "server/envelopes.h"
#include "server/handler.h"
#include "server/tasks.h"
#include "zorva/base/json/codec.h"

namespace zorva::mcp::server {

namespace {

constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
// Relays that may run at once; further calls wait for a free thread.
constexpr std::size_t kMaxRelays = 64;

}  // namespace

void LineReader::feed(std::string_view bytes, const std::function<void(std::string_view)>& on_line,
                      const std::function<void()>& on_oversize) {
  while (!bytes.empty()) {
    const std::size_t nl = bytes.find('\n');
    const std::string_view part = bytes.substr(0, nl);
    if (!skipping_) {
      if (buf_.size() + part.size() > max_) {
        buf_.clear();
        skipping_ = true;
        on_oversize();
      } else {
        buf_.append(part);
      }
    }
    if (nl == std::string_view::npos) return;
    bytes.remove_prefix(nl + 1);
    if (skipping_) {
      skipping_ = false;
      continue;
    }
    std::string line = std::move(buf_);
    buf_.clear();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    on_line(line);
  }
}

std::optional<std::string> LineReader::finish() {
  if (skipping_ || buf_.empty()) return std::nullopt;
  std::string rest = std::move(buf_);
  buf_.clear();
  if (!rest.empty() && rest.back() == '\r') rest.pop_back();
  return rest;
}

Message parse_message(std::string_view line) {
  Message m;
  json::ReadOptions opts;
  opts.max_depth = kMaxMessageDepth;
  auto v = json::parse(line, opts);
  if (!v) {
    m.error_code = kParseError;
    m.error_message = "Parse error: " + v.error().text();
    return m;
  }
  auto invalid = [&](std::string why) {
    m.kind = Message::Kind::Invalid;
    m.error_code = kInvalidRequest;
    m.error_message = "Invalid request: " + why;
    return m;
  };
  if (!v->is_object()) return invalid("a message is a JSON object");
  // A readable id is echoed even when the rest of the message is refused, so that the
  // client can tell which of its requests failed.
  const json::Value* id = v->find("id");
  if (id && !(id->is_string() || id->is_u64() || id->is_i64())) return invalid("`id` must be a string or an integer");
  if (id) m.id = *id;
  const json::Value* version = v->find("jsonrpc");
  if (!version || !version->is_string() || version->as_string() != "2.0") return invalid("`jsonrpc` must be \"2.0\"");
  const json::Value* method = v->find("method");
  if (!method) {
    if (id && (v->find("result") || v->find("error"))) {
      m.kind = Message::Kind::Response;
      return m;
    }
    return invalid("no `method`");
  }
  if (!method->is_string()) return invalid("`method` must be a string");
  m.method = method->as_string();
  if (const json::Value* params = v->find("params")) {
    if (!params->is_object() && !params->is_null()) return invalid("`params` must be an object");
    m.params = *params;
  }
  m.kind = id ? Message::Kind::Request : Message::Kind::Notification;
  return m;
}

json::Value result_message(const json::Value& id, json::Value result) {
  return json::Value::object({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

json::Value error_message(const json::Value& id, int code, std::string message, std::optional<json::Value> data) {
  json::Value error = json::Value::object({{"code", code}, {"message", std::move(message)}});
  if (data) error.insert("data", std::move(*data));
  return json::Value::object({{"jsonrpc", "2.0"}, {"id", id}, {"error", std::move(error)}});
}

namespace {

// Messages to the client, one line each, one at a time; closed once serving ends.
class Output {
 public:
  explicit Output(int fd) : fd_(fd) {}
  void send(const json::Value& message) {
    std::string line = compact_text(message);
    line += '\n';
    std::lock_guard lock(mu_);
    if (closed_) return;
    std::string_view rest = line;
    while (!rest.empty()) {
      const ssize_t n = ::write(fd_, rest.data(), rest.size());
      if (n > 0) {
        rest.remove_prefix(static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        closed_ = true;  // the client has gone; later answers have nobody to go to
        return;
      }
    }
  }
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
  }

 private:
  std::mutex mu_;
  int fd_;
  bool closed_ = false;
};

// Requests whose answer is still being worked out, by the compact text of their id.
class InFlight {
 public:
  std::shared_ptr<std::atomic<bool>> add(const json::Value& id) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mu_);
    map_[compact_text(id)] = flag;
    return flag;
  }
  void remove(const json::Value& id) {
    std::lock_guard lock(mu_);
    map_.erase(compact_text(id));
  }
  void cancel(const json::Value& id) {
    std::lock_guard lock(mu_);
    if (auto it = map_.find(compact_text(id)); it != map_.end()) it->second->store(true);
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> map_;
};

}  // namespace

Result<void, std::string> serve_stdio(std::shared_ptr<const bridge::BridgeSettings> settings, int in_fd, int out_fd) {
  return serve(Handler(std::move(settings)), in_fd, out_fd);
}

Result<void, std::string> serve(const Handler& handler, int in_fd, int out_fd) {
  Output out(out_fd);
  InFlight in_flight;
  BlockingPool pool(kMaxRelays);
  Peer peer;
  bool answered_any = false;

  auto on_line = [&](std::string_view line) {
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
    Message m = parse_message(line);
    switch (m.kind) {
      case Message::Kind::Invalid:
        out.send(error_message(m.id, m.error_code, m.error_message));
        return;
      case Message::Kind::Response:
        return;  // the server sends no requests
      case Message::Kind::Notification:
        if (m.method == "notifications/cancelled") {
          if (const json::Value* id = m.params.is_object() ? m.params.find("requestId") : nullptr) in_flight.cancel(*id);
        }
        return;
      case Message::Kind::Request:
        break;
    }
    answered_any = true;
    Handled h = handler.handle(m.method, m.params, peer);
    auto send_answer = [&out](const json::Value& id, Answer a) {
      if (a) {
        out.send(result_message(id, std::move(*a)));
      } else {
        out.send(error_message(id, a.error().code, std::move(a.error().message), std::move(a.error().data)));
      }
    };
    if (h.now) {
      send_answer(m.id, std::move(*h.now));
      return;
    }
    auto cancelled = in_flight.add(m.id);
    auto started = pool.submit([&in_flight, send_answer, id = m.id, work = std::move(h.later), cancelled] {
      Answer a = fail(RpcError{kInternalError, "adapter task failed: the task ended without an answer", std::nullopt});
      try {
        a = work();
      } catch (...) {
      }
      in_flight.remove(id);
      if (!cancelled->load()) send_answer(id, std::move(a));
    });
    if (!started) {
      in_flight.remove(m.id);
      send_answer(m.id, fail(RpcError{kInternalError, "adapter task failed: " + started.error().text(), std::nullopt}));
    }
  };
  auto on_oversize = [&] { out.send(error_message(json::Value(), kInvalidRequest, "Invalid request: message too large")); };

  LineReader reader;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(in_fd, buf, sizeof buf);
    if (n > 0) {
      reader.feed(std::string_view(buf, static_cast<std::size_t>(n)), on_line, on_oversize);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  if (auto rest = reader.finish()) on_line(*rest);
  // The input has ended, but a client that closes its input may still read: calls already
  // with a window are answered before serving ends.
  pool.shutdown();
  out.close();
  if (!answered_any) return fail(std::string("connection closed: initialize request"));
  return {};
}

}  // namespace zorva::mcp::server
