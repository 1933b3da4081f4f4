#pragma once
// JSON-RPC 2.0 over standard input and output, one message per line (UTF-8): the line
// reader, the message parser, and the serving loop. Requests are answered as soon as their
// answer is ready, so answers can go out in another order than the requests came in; a
// relay to a window runs on the blocking pool and never holds up the reader, so ping and
// cancellation are answered while tools run.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/bridge.h"
#include "zorva/control-api/agent/error.h"
#include "zorva/base/json/value.h"
#include "zorva/base/result.h"

namespace zorva::mcp::server {

class Handler;

// Longest message line read; a longer one is answered as an invalid request and skipped.
inline constexpr std::size_t kMaxMessageBytes = 8u << 20;
// Arrays and objects in a message nest at most this deep.
inline constexpr int kMaxMessageDepth = 64;

// What a message that cannot be read whole still says of itself, found in one pass over its
// bytes as they come (a message past the size limit is never held whole): whether it is JSON
// text in form whatever its strings hold and however deep it nests, its top-level `id`,
// `method` and `params.name`, and the field path inside `params.arguments` of one byte
// (where the reader stopped). Nesting is not limited, and only the first levels' keys are
// kept for the path.
class MessageSkim {
 public:
  explicit MessageSkim(std::size_t mark = std::string_view::npos) : mark_(mark) {}
  void feed(std::string_view bytes);

  struct Found {
    bool well_formed = false;  // one JSON object, nothing but white space after it
    json::Value id;            // a string or an integer; null when absent or not one
    bool has_id = false;       // the top level has an `id` member, whatever it holds
    std::optional<std::string> method;
    std::optional<std::string> tool;  // params.name
    // Whether the marked byte lies inside params.arguments, and its path there
    // ("patch.filters.0.value"; empty for the arguments as a whole).
    bool mark_in_arguments = false;
    std::string field_path;
    bool arguments = false;  // params.arguments is there
  };
  Found finish();

 private:
  enum class Phase : std::uint8_t { Key, KeyOrEnd, Colon, Value, ValueOrEnd, CommaOrEnd };
  struct Level {
    bool object = false;
    Phase phase = Phase::Value;
  };
  // A value being read that says something of the message: the top level's `id` and
  // `method`, the `name` in `params`; its text, to be read once it ends.
  enum class Capture : std::uint8_t { None, Id, Method, Tool };

  void byte(char c);
  void start_value(char c);
  void end_value();
  void end_word();
  void note_mark();
  std::size_t depth() const { return levels_.size(); }

  std::size_t mark_;
  std::size_t at_ = 0;
  bool bad_ = false;
  bool root_done_ = false;
  bool root_object_ = false;
  std::vector<Level> levels_;
  // Per level up to kPathLevels: the key or index of the element being read.
  std::vector<std::string> path_;
  std::vector<std::uint64_t> index_;
  // The token being read: a string (key or value) or a bare word (number, literal).
  enum class Token : std::uint8_t { None, String, Word } token_ = Token::None;
  bool token_is_key_ = false;
  bool escape_ = false;
  int hex_left_ = 0;
  std::string key_;   // the key being read
  std::string word_;  // the bare word being read
  Capture capture_ = Capture::None;
  Capture pending_ = Capture::None;  // for the value after the current key
  std::string captured_;
  // The levels `params` and `params.arguments` open while they are open, else 0, and whether
  // the value about to start is one of them.
  std::size_t params_level_ = 0;
  std::size_t arguments_level_ = 0;
  bool params_next_ = false;
  bool arguments_next_ = false;
  Found found_;
};

// Splits a byte stream into lines ending in a line feed (a carriage return before it is
// dropped). A line past the limit is not kept: it is skimmed as it comes and reported once
// it ends, with what the skim found.
class LineReader {
 public:
  using OnLine = std::function<void(std::string_view)>;
  using OnOversize = std::function<void(const MessageSkim::Found&)>;
  explicit LineReader(std::size_t max_line = kMaxMessageBytes) : max_(max_line) {}
  // on_line for each complete line; on_oversize for each line too long.
  void feed(std::string_view bytes, const OnLine& on_line, const OnOversize& on_oversize);
  // The unterminated rest at the end of the stream, if any, as a line or a line too long.
  void finish(const OnLine& on_line, const OnOversize& on_oversize);

 private:
  std::string buf_;
  std::size_t max_;
  std::optional<MessageSkim> skim_;  // while a line too long goes by
};

struct Message {
  // Refused: a tool call whose arguments cannot be read (a broken string, nesting or size
  // past the limits) while its id can; it is answered as the tool would refuse them.
  // Notification: an object without `id`, never answered, also when it cannot be read or
  // taken (no one could match an answer to it, and a client counts one as an error).
  enum class Kind { Request, Notification, Response, Invalid, Refused };
  Kind kind = Kind::Invalid;
  json::Value id;  // requests (and invalid messages whose id could be read)
  std::string method;
  json::Value params;  // null when absent
  int error_code = 0;  // Invalid: -32700 or -32600
  std::string error_message;
  std::string tool;  // Refused: the tool named
  std::optional<agent::ControlError> refusal;  // Refused: why its arguments cannot be read
};

Message parse_message(std::string_view line);
// The message of a line too long to be read, from what its skim found.
Message oversize_message(const MessageSkim::Found& found);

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
