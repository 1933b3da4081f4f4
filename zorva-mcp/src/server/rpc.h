#pragma once
// JSON-RPC 2.0 over standard input and output, one message per line (UTF-8): the line
// reader, the message parser, and the serving loop. Requests are answered as soon as their
// answer is ready, so answers can go out in another order than the requests came in; a
// relay to a window runs on the blocking pool and never holds up the reader, so ping and
// cancellation are answered while tools run.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/bridge.h"
#include "zorva/base/json/value.h"
#include "zorva/base/result.h"

namespace zorva::mcp::server {

class Handler;

// Longest message line read; a longer one is answered as an invalid request and skipped.
inline constexpr std::size_t kMaxMessageBytes = 8u << 20;
// Arrays and objects in a message nest at most this deep.
inline constexpr int kMaxMessageDepth = 64;

// Splits a byte stream into lines ending in a line feed (a carriage return before it is
// dropped). Lines past the limit are reported once, without their bytes, and skipped.
class LineReader {
 public:
  explicit LineReader(std::size_t max_line = kMaxMessageBytes) : max_(max_line) {}
  // on_line(std::string_view) for each complete line; on_oversize() for each line too long.
  void feed(std::string_view bytes, const std::function<void(std::string_view)>& on_line,
            const std::function<void()>& on_oversize);
  // The unterminated rest at the end of the stream, if any.
  std::optional<std::string> finish();

 private:
  std::string buf_;
  std::size_t max_;
  bool skipping_ = false;
};

struct Message {
  enum class Kind { Request, Notification, Response, Invalid };
  Kind kind = Kind::Invalid;
  json::Value id;  // requests (and invalid messages whose id could be read)
  std::string method;
  json::Value params;  // null when absent
  int error_code = 0;  // Invalid: -32700 or -32600
  std::string error_message;
};

Message parse_message(std::string_view line);

// The response or error object of one answer (`id` as the request gave it).
json::Value result_message(const json::Value& id, json::Value result);
json::Value error_message(const json::Value& id, int code, std::string message, std::optional<json::Value> data = {});

// Serves one client on the descriptors until its input ends. An input that ends before any
// request was answered is an error ("connection closed: initialize request"); any other end
// is success. Waits for relays still running and sends their answers before it returns.
Result<void, std::string> serve_stdio(std::shared_ptr<const bridge::BridgeSettings> settings, int in_fd, int out_fd);
// The same with a given handler.
Result<void, std::string> serve(const Handler& handler, int in_fd, int out_fd);

}  // namespace zorva::mcp::server
