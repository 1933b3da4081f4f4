// Frames and the readers of a window's replies: the limits, the ends of a stream, and the
// exact acceptance rules and messages of the hello reply, response and error readers.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "bridge/frames.h"
#include "zorva/base/json/codec.h"

namespace zorva::mcp::bridge {
namespace {

using agent::wire::HelloReply;

// Both ends of one connected Unix stream socket, held in one process. The frame tests write raw
// bytes on `theirs` and read from `ours`, so they control every byte, wrong lengths and cut-off
// bodies included.
struct Pair {
  socket::Connection ours, theirs;
  Pair() {
    int fds[2];
    // EXPECT_ and not ASSERT_, because a fatal googletest assertion contains a return that a
    // constructor cannot have.
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ours = socket::Connection(fds[0]);
    theirs = socket::Connection(fds[1]);
  }
  // Nothing reads while this writes, so the bytes must fit in the socket's buffer; the largest
  // send is 4 + 65536 bytes. A failed write ends this method alone, and the calling test goes on.
  void send(const std::string& bytes) { ASSERT_TRUE(socket::write_all(theirs, bytes)); }
  // Bytes already sent stay readable; the reader meets the end of the stream after them.
  void hang_up() { theirs.reset(); }
};

// The length that opens a frame, most significant byte first: 65537 is 0x00010001 and gives 00 01
// 00 01. The braces build the string from four chars, so zero bytes are kept.
std::string be32(std::uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>((n >> 16) & 0xff), static_cast<char>((n >> 8) & 0xff),
          static_cast<char>(n & 0xff)};
}

TEST(Frames, LengthLimitAndStreamEnds) {
  {
    Pair p;  // exactly at the limit: read
    p.send(be32(65536) + std::string(65536, 'x'));
    auto f = read_frame(p.ours, 65536);
    // The result has two layers: the outer one is false on an error, the inner one is empty when
    // the stream ended before a frame. Both must hold before the body can be looked at.
    ASSERT_TRUE(f && *f);
    EXPECT_EQ((*f)->size(), 65536u);
  }
  {
    Pair p;  // one over: refused before any body byte is consumed
    p.send(be32(65537) + "{}");
    auto f = read_frame(p.ours, 65536);
    ASSERT_FALSE(f);
    EXPECT_EQ(socket::error_text(f.error()), "frame of 65537 bytes exceeds the 65536-byte limit");
    char rest[2];
    // The refusal took the four length bytes and left the body queued. Had one body byte been
    // read, this would return 1; had both been, it would wait, since `theirs` is still open.
    ASSERT_EQ(::recv(p.ours.get(), rest, 2, 0), 2);
    EXPECT_EQ(std::string(rest, 2), "{}");
  }
  {
    Pair p;  // a zero length is an empty body
    p.send(be32(0));
    auto f = read_frame(p.ours, 10);
    // An empty body still counts as a frame: the optional is set and holds "", which keeps it
    // apart from the end of the stream.
    ASSERT_TRUE(f && *f);
    EXPECT_EQ(**f, "");
  }
  // 0 closes the stream between frames, 2 closes it halfway through the four length bytes; the
  // reader treats both alike.
  for (int sent : {0, 2}) {
    Pair p;  // the stream ends within the length: no frame, not an error
    p.send(std::string(static_cast<std::size_t>(sent), '\0'));
    p.hang_up();
    auto f = read_frame(p.ours, 10);
    ASSERT_TRUE(f) << socket::error_text(f.error());
    EXPECT_FALSE(*f);
  }
  {
    Pair p;  // ... within the body: an error
    // Ten bytes are announced and five arrive. Once the length has been read whole, an early end
    // can no longer pass for a quiet close.
    p.send(be32(10) + "12345");
    p.hang_up();
    auto f = read_frame(p.ours, 10);
    ASSERT_FALSE(f);
    EXPECT_EQ(socket::error_text(f.error()), "failed to fill whole buffer");
  }
}

TEST(Frames, HelloAndRequestBodies) {
  Pair p;
  agent::wire::Hello hello;
  hello.profile = "desktop";
  hello.credential = "k";
  // A quote and a backslash, to show that the writer escapes text it puts in the body.
  hello.client = "a \"b\"\\";
  ASSERT_TRUE(write_hello_frame(p.ours, hello));
  auto f = read_frame(p.theirs, 1000);
  ASSERT_TRUE(f && *f);
  // The two version members are not set above, yet they are part of the body. The member order is
  // fixed by the writer and is not alphabetical, unlike that of the request's args below.
  EXPECT_EQ(**f, R"({"ipc_version":1,"api_major":1,"profile":"desktop","credential":"k","client":"a \"b\"\\"})");

  agent::wire::WireRequest req{1, "zorva_query", *json::parse(R"({"z":"q\"\\\n\u0001","a":1.0,"m":[1,-2]})")};
  ASSERT_TRUE(write_request_frame(p.ours, req));
  // The first read took exactly the hello frame, so this one starts at the next length on the same
  // stream.
  f = read_frame(p.theirs, 1000);
  ASSERT_TRUE(f && *f);
  EXPECT_EQ(**f, R"({"id":1,"tool":"zorva_query","args":{"a":1.0,"m":[1,-2],"z":"q\"\\\n\u0001"}})");
}

// One body, and what reading it as a hello reply gives: "" for success, else the message.
struct ReplyCase {
  const char* body;
  const char* outcome;
};

TEST(ReplyReaders, HelloReplyAcceptanceTable) {
  // The members after `ok`, without an opening or closing brace. `ok` adds the front and also
  // stays open, so that cases can append members before closing it.
  const std::string base = R"("instance_id":"ab","process_start_unix":5,"build_version":"1.4.0","api_version":"1.0","ipc_version":1)";
  const std::string ok = "{\"ok\":true," + base;
  // Columns count the bytes read up to the fault: in `{"ok":true,"ok":true}` the second key ends
  // at byte 15. In the array form six values suffice, as the seventh is the optional error, while
  // five lack a required one. 4294967296 is 2^32, one more than a u32 holds.
  const ReplyCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"5", "invalid type: integer `5`, expected struct HelloReply at line 1 column 1"},
      {"x", "expected value at line 1 column 1"},
      {"[true,\"ab\",5,\"1.4.0\",\"1.0\",1]", ""},
      {"[true,\"ab\",5,\"1.4.0\",\"1.0\",1,null]", ""},
      {"[true,\"ab\",5,\"1.4.0\",\"1.0\"]", "invalid length 5, expected struct HelloReply with 7 elements at line 1 column 27"},
      {"[true,\"ab\",5,\"1.4.0\",\"1.0\",1,null,8]", "trailing characters at line 1 column 35"},
      {"[true,\"ab\",5,\"1.4.0\",\"1.0\",1,]", "trailing comma at line 1 column 30"},
      {R"({"ok":false,"process_start_unix":5,"build_version":"b","api_version":"a","ipc_version":1,"error":{"code":"ACCESS_DENIED","message":"m","retryable":false}})",
       "missing field `instance_id` at line 1 column 154"},
      {R"({"instance_id":"a","process_start_unix":5,"api_version":"a","ipc_version":1})",
       "missing field `ok` at line 1 column 76"},
      {R"({"ok":true,"ok":true})", "duplicate field `ok` at line 1 column 15"},
      {R"({"ok":true,"error":null,"error":null})", "duplicate field `error` at line 1 column 31"},
      {R"({"ok":true,"ipc_version":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 35"},
      {R"({"ok":true,"ipc_version":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 27"},
      {R"({"ok":true,"ipc_version":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 28"},
      {R"({"ok":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 11"},
      {R"({"ok":true,"process_start_unix":-3})", "invalid value: integer `-3`, expected u64 at line 1 column 34"},
      {R"({"ok":true,"error":5})", "invalid type: integer `5`, expected struct ControlError at line 1 column 20"},
  };
  for (const ReplyCase& c : cases) {
    auto r = agent::wire::parse_hello_reply(c.body);
    // text() includes the line and column; message(), used further down, is the same fault without
    // them.
    EXPECT_EQ(r ? std::string() : r.error().text(), c.outcome) << c.body;
  }
  // Unknown members are skipped whatever they hold; whitespace may follow; a malformed
  // unknown member is a syntax fault.
  auto r = agent::wire::parse_hello_reply(ok + R"(,"extra":{"deep":[[{"x":null}]]}} )" "\n\t\r");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_FALSE(r->error);
  EXPECT_EQ(r->instance_id, "ab");
  EXPECT_FALSE(agent::wire::parse_hello_reply(ok + R"(,"extra":[1,}})"));
  EXPECT_EQ(agent::wire::parse_hello_reply(ok + "} x").error().message(), "trailing characters");
  // ok true with an error: read; the bridge ignores it.
  r = agent::wire::parse_hello_reply(ok + R"(,"error":["INTERNAL","m",false]})");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->ok && r->error);
}

TEST(ReplyReaders, ControlErrorsFromTextAndFromValues) {
  // Puts an error's text into a reply that is otherwise complete, so a failure can come from the
  // error alone.
  auto read = [](std::string_view error) {
    return agent::wire::parse_hello_reply(
        std::string(R"({"ok":false,"instance_id":"a","process_start_unix":1,"build_version":"b","api_version":"c","ipc_version":1,"error":)") +
        std::string(error) + "}");
  };
  auto e = read(R"(["INTERNAL","m",false])");
  ASSERT_TRUE(e) << e.error().text();
  EXPECT_EQ(e->error->code, agent::ErrorCode::Internal);
  // Three values are enough in the array form: the five after `retryable` are optional and stay
  // unset. Two values leave out `retryable`, hence the length error below.
  EXPECT_FALSE(e->error->field_path || e->error->recovery || e->error->details);
  EXPECT_EQ(read(R"(["INTERNAL","m"])").error().message(), "invalid length 2, expected struct ControlError with 8 elements");
  // Codes match by exact case, and the message lists the accepted names in order, so a code added
  // to the enumeration changes this text.
  EXPECT_EQ(read(R"({"code":"no_session","message":"m","retryable":false})").error().message(),
            "unknown variant `no_session`, expected one of `NO_SESSION`, `APP_NOT_RUNNING`, `ACCESS_DENIED`, "
            "`INVALID_ARGUMENT`, `UNKNOWN_FIELD`, `UNSUPPORTED_CAPABILITY`, `STALE_REVISION`, `STALE_INPUT`, "
            "`SCOPE_MISMATCH`, `AMBIGUOUS_NODE`, `MISSING_DEPENDENCY`, `RESOURCE_LIMIT`, `WRITER_BUSY`, `NOT_READY`, "
            "`CANCELLED`, `JOB_INTERRUPTED`, `HANDLE_EXPIRED`, `OUTPUT_EXISTS`, `IDEMPOTENCY_CONFLICT`, "
            "`GPU_UNAVAILABLE`, `INTERNAL`");
  // A code may also be a map with one key whose value is null. The unknown `hint` is skipped, and
  // a null `recovery` reads as an absent one.
  e = read(R"({"code":{ "NO_SESSION" : null },"message":"m","retryable":false,"hint":"x","recovery":null})");
  ASSERT_TRUE(e) << e.error().text();
  EXPECT_EQ(e->error->code, agent::ErrorCode::NoSession);
  EXPECT_FALSE(e->error->recovery);
  EXPECT_EQ(read(R"({"code":"INTERNAL","message":"m"})").error().message(), "missing field `retryable`");
  EXPECT_EQ(read(R"({"code":{"INTERNAL":1},"message":"m","retryable":false})").error().message(),
            "invalid type: integer `1`, expected unit");

  // From a value tree: no positions, the array and enumeration rules of parsed values.
  auto from_value = [](std::string_view text) {
    auto r = json::from_value<agent::ControlError>(*json::parse(text));
    return r ? std::string() : r.error().text();
  };
  // Too many elements give a length error here, where the text reader reports trailing characters.
  EXPECT_EQ(from_value(R"(["INTERNAL","m",false,null,null,null,null,null,9])"),
            "invalid length 9, expected fewer elements in array");
  EXPECT_EQ(from_value(R"({"code":5,"message":"m","retryable":false})"), "invalid type: integer `5`, expected string or map");
  EXPECT_EQ(from_value(R"({"code":{"A":null,"B":null},"message":"m","retryable":false})"),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(from_value(R"("INTERNAL")"), "invalid type: string \"INTERNAL\", expected struct ControlError");
  EXPECT_EQ(from_value(R"({"code":"NOT_READY","message":"m","retryable":true,"details":{"k":[1]}})"), "");
}

TEST(ReplyReaders, ResponsesKeepTheEnvelopeWholeWithinTheNestingLimit) {
  auto r = agent::wire::parse_response(R"({"envelope":null,"id":3})");
  ASSERT_TRUE(r);
  // A null envelope is a value like others and does not count as missing.
  EXPECT_TRUE(r->envelope.is_null());
  EXPECT_EQ(agent::wire::parse_response(R"({"envelope":{}})").error().message(), "missing field `id`");
  r = agent::wire::parse_response(R"([2,{"z":1,"a":{"y":2,"b":3}}])");
  ASSERT_TRUE(r);
  EXPECT_EQ(json::to_compact(r->envelope), R"({"a":{"b":3,"y":2},"z":1})");
  // The outer object is a level too: 126 arrays make 127 levels, which are read, and 127 arrays
  // make 128, which are refused.
  auto nested = [](int levels) {
    return "{\"id\":1,\"envelope\":" + std::string(static_cast<std::size_t>(levels), '[') +
           std::string(static_cast<std::size_t>(levels), ']') + "}";
  };
  EXPECT_TRUE(agent::wire::parse_response(nested(126)));
  EXPECT_EQ(agent::wire::parse_response(nested(127)).error().message(), "recursion limit exceeded");
}

}  // namespace
}  // namespace zorva::mcp::bridge
