/*
 * Reads bytes in a loop, cuts them into lines, turns each line into a Message and then drops it,
 * answers it on the reading thread or hands its work to a pool thread. A line that is too long or
 * does not parse goes through a skim, a byte-by-byte state machine that keeps just enough to
 * answer under the right id. Pool threads share the output and the in-flight table with the
 * reader, each behind its own mutex. At the end the reader is flushed, then the pool is shut down,
 * and the output is closed last.
 */
#include "server/rpc.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "server/envelopes.h"
#include "server/handler.h"
#include "server/tasks.h"
#include "zorva/base/hex.h"
#include "zorva/base/json/codec.h"
#include "zorva/base/json/text_reader.h"

namespace zorva::mcp::server {

namespace {

constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
// Relays that may run at once; further calls wait for a free thread.
constexpr std::size_t kMaxRelays = 64;

}  // namespace

// ---- skimming what cannot be read whole ---------------------------------------------------

namespace {

// Levels whose keys the skim keeps for a field path, and the most of a key or a captured
// value it keeps (an id, a method or a tool name is far shorter).
constexpr std::size_t kPathLevels = 96;
constexpr std::size_t kKeptBytes = 4096;

// Looser than JSON on purpose: it gathers a run such as 1x2 whole, and end_word then refuses it.
bool is_word_byte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '+' ||
         c == '.';
}

}  // namespace

// The mark is noted before its byte is taken, so the path describes the state the byte was met in.
// at_ runs on across calls, so a message may come in pieces of any size.
void MessageSkim::feed(std::string_view bytes) {
  for (char c : bytes) {
    if (bad_) return;
    if (at_ == mark_) note_mark();
    byte(c);
    ++at_;
  }
}

// Joins the keys and indexes from the arguments level down to the current one. With the root at
// level 1, `params` at 2 and `arguments` at 3, a mark in the first filter's value finds patch,
// filters, 0 and value in path_[2] to path_[5] and gives "patch.filters.0.value". Closing a level
// leaves its path_ entry behind, hence the bound by depth().
void MessageSkim::note_mark() {
  if (arguments_level_ == 0 || depth() < arguments_level_) return;
  found_.mark_in_arguments = true;
  const std::size_t last = std::min(depth(), std::min(path_.size(), kPathLevels));
  std::string path;
  for (std::size_t level = arguments_level_; level <= last; ++level) {
    if (!path.empty()) path += '.';
    path += path_[level - 1];
  }
  found_.field_path = std::move(path);
}

// A byte belongs to the open string, else to the open word, else to the structure, where the phase
// of the innermost level says what may come. Setting bad_ is final, as feed takes no further
// bytes.
void MessageSkim::byte(char c) {
  if (token_ == Token::String) {
    std::string& kept = token_is_key_ ? key_ : captured_;
    const bool keep = token_is_key_ || capture_ != Capture::None;
    if (escape_) {
      escape_ = false;
      if (c == 'u') {
        // The next four bytes must be hex digits; which character they name is not looked at.
        hex_left_ = 4;
      } else if (std::string_view("\"\\/bfnrt").find(c) == std::string_view::npos) {
        bad_ = true;
      }
    } else if (hex_left_ > 0) {
      if (!hex::is_digit(c)) bad_ = true;
      --hex_left_;
    } else if (c == '\\') {
      escape_ = true;
    } else if (c == '"') {
      token_ = Token::None;
      if (token_is_key_) {
        levels_.back().phase = Phase::Colon;
        // Keys are kept and compared as written, with escapes left undecoded.
        if (depth() <= kPathLevels) path_[depth() - 1] = key_;
        if (depth() == 1) {
          if (key_ == "id") found_.has_id = true;
          pending_ = key_ == "id" ? Capture::Id : key_ == "method" ? Capture::Method : Capture::None;
          params_next_ = key_ == "params";
        } else if (depth() == params_level_) {
          pending_ = key_ == "name" ? Capture::Tool : Capture::None;
          arguments_next_ = key_ == "arguments";
        }
      } else {
        // The captured text keeps both quotes, so that end_value can parse it as a JSON string.
        // The closing quote goes in even when the text was cut at the limit.
        if (keep) kept.push_back(c);
        end_value();
      }
      return;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      bad_ = true;
    }
    if (keep && kept.size() < kKeptBytes) kept.push_back(c);
    return;
  }
  if (token_ == Token::Word) {
    if (is_word_byte(c)) {
      if (word_.size() < kKeptBytes) word_.push_back(c);
      return;
    }
    // The byte that ends a word is not part of it and still has to be handled below: in {"id":7}
    // the brace first ends the 7 and then closes the object.
    token_ = Token::None;
    end_word();
    if (bad_) return;
  }
  if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return;
  if (levels_.empty()) {
    // After the root value only white space may follow, so the second object in {} {} makes the
    // message bad.
    if (root_done_) {
      bad_ = true;
    } else {
      start_value(c);
    }
    return;
  }
  Level& level = levels_.back();
  auto close = [&] {
    // The levels are compared before the pop, while depth() still counts the one being closed.
    if (arguments_level_ == depth()) arguments_level_ = 0;
    if (params_level_ == depth()) params_level_ = 0;
    levels_.pop_back();
  };
  auto open_key = [&] {
    token_ = Token::String;
    token_is_key_ = true;
    key_.clear();
  };
  switch (level.phase) {
    case Phase::KeyOrEnd:
      // An end is accepted here right after the opening brace but not in phase Key, which follows
      // a comma: {} passes and {"a":1,} does not. ValueOrEnd and Value split arrays the same way.
      if (c == '}') return close();
      [[fallthrough]];
    case Phase::Key:
      if (c != '"') bad_ = true;
      return open_key();
    case Phase::Colon:
      if (c != ':') bad_ = true;
      level.phase = Phase::Value;
      return;
    case Phase::ValueOrEnd:
      if (c == ']') return close();
      [[fallthrough]];
    case Phase::Value:
      return start_value(c);
    case Phase::CommaOrEnd:
      if (c == ',') {
        level.phase = level.object ? Phase::Key : Phase::Value;
        if (!level.object && depth() <= kPathLevels) ++index_[depth() - 1];
        return;
      }
      if (c == (level.object ? '}' : ']')) return close();
      bad_ = true;
      return;
  }
}

void MessageSkim::start_value(char c) {
  // The marks left by the key are used up here, so they hold for the one value that follows it.
  capture_ = std::exchange(pending_, Capture::None);
  captured_.clear();
  const bool params = std::exchange(params_next_, false);
  const bool arguments = std::exchange(arguments_next_, false);
  if (levels_.empty()) {
    root_done_ = true;
    root_object_ = c == '{';
  } else {
    Level& parent = levels_.back();
    // Moved on before a child level is pushed: push_back may move the levels and leave this
    // reference dangling, and the parent must be ready for a comma or its end once the child
    // closes.
    parent.phase = Phase::CommaOrEnd;
    if (!parent.object && depth() <= kPathLevels) path_[depth() - 1] = std::to_string(index_[depth() - 1]);
  }
  if (arguments) found_.arguments = true;
  if (c == '{' || c == '[') {
    capture_ = Capture::None;  // an id, a method or a name is never a container
    levels_.push_back({c == '{', c == '{' ? Phase::KeyOrEnd : Phase::ValueOrEnd});
    // Levels past kPathLevels are still tracked for form, but get no path entry.
    if (depth() <= kPathLevels) {
      path_.resize(depth());
      index_.resize(depth());
      path_.back().clear();
      index_.back() = 0;
    }
    // `params` counts only as an object, since a name is looked up in it, while `arguments` may
    // open an object or an array.
    if (params && c == '{') params_level_ = depth();
    if (arguments) arguments_level_ = depth();
    return;
  }
  if (c == '"') {
    token_ = Token::String;
    token_is_key_ = false;
  } else if (c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n') {
    token_ = Token::Word;
    word_.assign(1, c);
    return;
  } else {
    bad_ = true;
    return;
  }
  if (capture_ != Capture::None) captured_.push_back(c);
}

void MessageSkim::end_word() {
  // A literal or a number as JSON writes them; one longer than what is kept is taken as written.
  if (word_.size() < kKeptBytes) {
    // The reader must accept the word and use it up in full, which 1x2 fails.
    json::TextReader r(word_);
    if (!(r.ignore_value() && r.end())) {
      bad_ = true;
      return;
    }
  }
  captured_ = word_;
  end_value();
}

// Text that reached the limit may have been cut, so it is dropped rather than parsed. An id such
// as 1.5 is passed over and leaves the id null. When a key is repeated, the last usable value
// stands.
void MessageSkim::end_value() {
  const Capture what = std::exchange(capture_, Capture::None);
  if (what == Capture::None || captured_.size() >= kKeptBytes) return;
  auto v = json::parse(captured_);
  if (!v) return;
  switch (what) {
    case Capture::Id:
      if (v->is_string() || v->is_u64() || v->is_i64()) found_.id = std::move(*v);
      break;
    case Capture::Method:
      if (v->is_string()) found_.method = v->as_string();
      break;
    case Capture::Tool:
      if (v->is_string()) found_.tool = v->as_string();
      break;
    case Capture::None: break;
  }
}

// A word has no closing byte of its own, so one still open is ended here. An object left unclosed
// keeps its level and is not well formed. The result is moved out, so a skim can be finished once.
MessageSkim::Found MessageSkim::finish() {
  if (!bad_ && token_ == Token::Word) {
    token_ = Token::None;
    end_word();
  }
  found_.well_formed = !bad_ && root_done_ && root_object_ && levels_.empty() && token_ == Token::None;
  return std::move(found_);
}

// One call may complete several lines, or none. The limit is tested before appending: with a limit
// of 10, 6 bytes held and 5 more coming, the 6 are replayed into a skim, the buffer is freed and
// the rest of the line goes straight to the skim.
void LineReader::feed(std::string_view bytes, const OnLine& on_line, const OnOversize& on_oversize) {
  while (!bytes.empty()) {
    const std::size_t nl = bytes.find('\n');
    const std::string_view part = bytes.substr(0, nl);
    if (skim_) {
      skim_->feed(part);
    } else if (buf_.size() + part.size() > max_) {
      skim_.emplace();
      skim_->feed(buf_);
      skim_->feed(part);
      buf_.clear();
      buf_.shrink_to_fit();
    } else {
      buf_.append(part);
    }
    if (nl == std::string_view::npos) return;
    bytes.remove_prefix(nl + 1);
    if (skim_) {
      const MessageSkim::Found found = skim_->finish();
      // Reset before the callback, so that the next line starts in the plain buffer.
      skim_.reset();
      on_oversize(found);
      continue;
    }
    std::string line = std::move(buf_);
    // A moved-from string has no promised content, so it is emptied before reuse.
    buf_.clear();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    on_line(line);
  }
}

void LineReader::finish(const OnLine& on_line, const OnOversize& on_oversize) {
  if (skim_) {
    const MessageSkim::Found found = skim_->finish();
    skim_.reset();
    on_oversize(found);
    return;
  }
  if (buf_.empty()) return;
  std::string rest = std::move(buf_);
  buf_.clear();
  if (!rest.empty() && rest.back() == '\r') rest.pop_back();
  on_line(rest);
}

namespace {

// A message that cannot be read whole: answered with its id when a skim of it finds one (a
// tool call whose fault lies in its arguments as the tool refuses them), else with null.
// `fault` is the reader's error; none for a message past the size limit.
Message unreadable(const MessageSkim::Found& found, const std::optional<json::Error>& fault) {
  Message m;
  // Only a well-formed message proves that it has no id. A broken one might have had one further
  // on, so it is answered with a null id.
  if (found.well_formed && !found.has_id) {
    m.kind = Message::Kind::Notification;
    m.method = found.method.value_or("");
    return m;
  }
  m.error_code = fault ? kParseError : kInvalidRequest;
  m.error_message = fault ? "Parse error: " + fault->text() : std::string("Invalid request: message too large");
  if (!found.well_formed || found.id.is_null()) return m;
  m.id = found.id;
  // A parse fault must lie inside the arguments to be blamed on them; for an oversized message it
  // is enough that arguments are there.
  const bool in_arguments = fault ? found.mark_in_arguments : found.arguments;
  if (found.method != "tools/call" || !found.tool || !in_arguments) return m;
  m.kind = Message::Kind::Refused;
  m.error_code = 0;
  m.error_message.clear();
  m.tool = *found.tool;
  if (!fault) {
    m.refusal = agent::ControlError::limit_exceeded(
                    fmt::format("the arguments make the request larger than the {} bytes a message may hold",
                                kMaxMessageBytes))
                    .with_field_path("");
  } else if (fault->code() == json::ErrorCode::RecursionLimitExceeded) {
    m.refusal = agent::ControlError::invalid_argument("", "arguments nest too deeply");
  } else {
    m.refusal = agent::ControlError::invalid_argument(found.field_path, fault->message());
  }
  return m;
}

}  // namespace

Message oversize_message(const MessageSkim::Found& found) { return unreadable(found, std::nullopt); }

Message parse_message(std::string_view line) {
  Message m;
  json::ReadOptions opts;
  opts.max_depth = kMaxMessageDepth;
  auto v = json::parse(line, opts);
  if (!v) {
    // The byte the reader stopped at: its column counts the bytes up to and including it.
    const json::Error& e = v.error();
    // The column counts from 1 and the mark from 0, so column 18 marks byte 17. Without a usable
    // position the mark is npos, which no byte reaches.
    MessageSkim skim(e.line() == 1 && e.column() > 0 ? e.column() - 1 : std::string_view::npos);
    skim.feed(line);
    return unreadable(skim.finish(), e);
  }
  const json::Value* id = v->is_object() ? v->find("id") : nullptr;
  // The missing id is weighed before the reason, so a faulty object without one is dropped in
  // silence. A message that is no object, such as an array, is answered with a null id.
  auto invalid = [&](std::string why) {
    if (v->is_object() && !id) {
      m.kind = Message::Kind::Notification;
      return m;
    }
    m.kind = Message::Kind::Invalid;
    m.error_code = kInvalidRequest;
    m.error_message = "Invalid request: " + why;
    return m;
  };
  if (!v->is_object()) return invalid("a message is a JSON object");
  // A readable id is echoed even when the rest of the message is refused, so that the
  // client can tell which of its requests failed.
  if (id && !(id->is_string() || id->is_u64() || id->is_i64())) return invalid("`id` must be a string or an integer");
  if (id) m.id = *id;
  const json::Value* version = v->find("jsonrpc");
  if (!version || !version->is_string() || version->as_string() != "2.0") return invalid("`jsonrpc` must be \"2.0\"");
  const json::Value* method = v->find("method");
  if (!method) {
    // Looked at only without a `method`; a message that has one is taken as a request or a
    // notification even if it also holds a `result`.
    if (id && (v->find("result") || v->find("error"))) {
      m.kind = Message::Kind::Response;
      return m;
    }
    return invalid("no `method`");
  }
  if (!method->is_string()) return invalid("`method` must be a string");
  m.method = method->as_string();
  if (const json::Value* params = v->find("params")) {
    // A null `params` passes and reads the same as an absent one.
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
    // Held until the whole line is out, because write may take only part of it, say 60 of 100
    // bytes, and another thread's answer must not land in between. The text is built before
    // locking to keep the wait short.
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
  // The flag is shared by the table and the task, so it outlives the removal of its entry. Keys
  // are JSON text, which keeps the id 7 apart from the id "7".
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
  // Only raises the flag: the work runs on and its answer is withheld. An id that is unknown or
  // already removed has no effect.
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
  // The temporary Handler lives until serve returns, which covers the tasks that run within it.
  return serve(Handler(std::move(settings)), in_fd, out_fd);
}

Result<void, std::string> serve(const Handler& handler, int in_fd, int out_fd) {
  Output out(out_fd);
  InFlight in_flight;
  // Tasks hold out and in_flight by reference, so both are declared before the pool and outlive
  // it.
  BlockingPool pool(kMaxRelays);
  Peer peer;
  bool answered_any = false;

  auto on_message = [&](Message m) {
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
      case Message::Kind::Refused:
      case Message::Kind::Request:
        break;
    }
    // Refused calls count as answered too, but invalid messages and notifications do not: an input
    // made of those alone ends in the error at the bottom.
    answered_any = true;
    auto send_answer = [&out](const json::Value& id, Answer a) {
      if (a) {
        out.send(result_message(id, std::move(*a)));
      } else {
        out.send(error_message(id, a.error().code, std::move(a.error().message), std::move(a.error().data)));
      }
    };
    if (m.kind == Message::Kind::Refused) {
      send_answer(m.id, handler.refused_call(m.tool, std::move(*m.refusal), peer));
      return;
    }
    Handled h = handler.handle(m.method, m.params, peer);
    if (h.now) {
      send_answer(m.id, std::move(*h.now));
      return;
    }
    // Entered before submit, since a quick task could otherwise remove its entry before it was
    // there and leave a stale one behind.
    auto cancelled = in_flight.add(m.id);
    auto started = pool.submit([&in_flight, send_answer, id = m.id, work = std::move(h.later), cancelled] {
      // Starts as a failure, so that work that throws still gets an answer.
      Answer a = fail(RpcError{kInternalError, "adapter task failed: the task ended without an answer", std::nullopt});
      try {
        a = work();
      } catch (...) {
      }
      // Removed before the flag is read: from then on a cancellation finds no entry, so it either
      // came in time and is seen here or has no effect.
      in_flight.remove(id);
      if (!cancelled->load()) send_answer(id, std::move(a));
    });
    if (!started) {
      // The task will not run, so its entry is removed and the request answered here.
      in_flight.remove(m.id);
      send_answer(m.id, fail(RpcError{kInternalError, "adapter task failed: " + started.error().text(), std::nullopt}));
    }
  };
  auto on_line = [&](std::string_view line) {
    // A blank line is skipped rather than answered as a parse error.
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
    on_message(parse_message(line));
  };
  auto on_oversize = [&](const MessageSkim::Found& found) { on_message(oversize_message(found)); };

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
  // Comes before the shutdown, as a last line without a line feed may still start a relay.
  reader.finish(on_line, on_oversize);
  // The input has ended, but a client that closes its input may still read: calls already
  // with a window are answered before serving ends.
  pool.shutdown();
  out.close();
  if (!answered_any) return fail(std::string("connection closed: initialize request"));
  return {};
}

}  // namespace zorva::mcp::server
