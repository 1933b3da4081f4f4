// Frames and records of the connection protocol, read from memory: limits, end of stream,
// the hello's strict reading, the request's lenient one, and the exact bytes written.
#include <gtest/gtest.h>

#include <cstring>

#include "zorva/control-api/agent/envelope.h"
#include "zorva/control-api/agent/wire.h"

namespace zorva::agent::wire {
namespace {

// Reads from a byte string as a socket would deliver it.
struct Bytes {
  std::string data;
  std::size_t pos = 0;
  // The returned callable keeps a pointer to this object, so the Bytes must stay in place while it
  // is used. The position lives in the struct, so successive reads continue where the last one
  // stopped.
  ReadExact reader() {
    return [this](std::byte* out, std::size_t n, bool allow_eof) -> Result<ReadEnd, IoError> {
      // pos never passes data.size(), so the subtraction can't wrap. A short read consumes what is
      // left and copies nothing; allow_eof then decides whether that counts as a normal end or an
      // error.
      if (data.size() - pos < n) {
        pos = data.size();
        if (allow_eof) return ReadEnd::EndOfStream;
        return fail(IoError::other("failed to fill whole buffer"));
      }
      std::memcpy(out, data.data() + pos, n);
      pos += n;
      return ReadEnd::Complete;
    };
  }
};

// Puts the length in front as four bytes, highest first: 65537 becomes 00 01 00 01. `n` is not
// checked against the body, which lets the cases below build truncated and oversized frames.
std::string with_length(std::uint32_t n, std::string body) {
  std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                  static_cast<char>(n)};
  return out + body;
}

TEST(Frames, LimitsEndOfStreamAndTruncation) {
  {
    Bytes b{with_length(3, "abc") + with_length(0, "")};
    auto r = b.reader();
    // The outer dereference is the Result, the inner one the optional frame. An empty frame is
    // still a frame, so the second read gives "" and not the end of the stream.
    EXPECT_EQ(**read_frame(r, 10), "abc");
    EXPECT_EQ(**read_frame(r, 10), "");
    auto end = read_frame(r, 10);
    // A clean end is a successful Result holding no frame, so the two levels are checked apart.
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
  }
  {
    // The end of the stream inside the length is an end; inside the body an error.
    Bytes partial_length{std::string("\0\0", 2)};
    auto r = partial_length.reader();
    auto end = read_frame(r, 10);
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
    Bytes partial_body{with_length(5, "ab")};
    auto r2 = partial_body.reader();
    EXPECT_FALSE(read_frame(r2, 10));
  }
  {
    // The limit is inclusive: a body of exactly 65536 bytes passes. Spaces will do, since
    // read_frame does not parse the body.
    Bytes at_limit{with_length(kHelloLimit, std::string(kHelloLimit, ' '))};
    auto r = at_limit.reader();
    EXPECT_TRUE(read_frame(r, kHelloLimit));
    // Over the limit: refused before the body is read.
    Bytes over{with_length(kHelloLimit + 1, "")};
    auto r2 = over.reader();
    // No body follows the length, so trying to read one would give the reader's "failed to fill
    // whole buffer" instead of the message expected below.
    auto e = read_frame(r2, kHelloLimit);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().text(), "frame of 65537 bytes exceeds the 65536-byte limit");
    // The largest length the four bytes can express has to fail under the request limit too.
    Bytes huge{with_length(0xFFFFFFFF, "")};
    auto r3 = huge.reader();
    EXPECT_FALSE(read_frame(r3, kRequestLimit));
  }
}

TEST(Hello, ReadStrictly) {
  const std::string good =
      R"({"ipc_version":1,"api_major":1,"profile":"desktop","credential":"k","client":"mcp client"})";
  auto h = parse_hello(good);
  ASSERT_TRUE(h) << h.error().text();
  EXPECT_EQ(h->profile, "desktop");
  EXPECT_EQ(h->client, "mcp client");
  // A hello may also be an array of its values in field order, with white space around it.
  EXPECT_TRUE(parse_hello(R"( [1,1,"desktop","k","c"] )"));
  // Each pair is an input and a fragment its error must contain, so the rest of the message may
  // change without breaking the test.
  const std::pair<std::string, std::string> bad[] = {
      {R"({"ipc_version":1,"api_major":1,"profile":"p","credential":"k","client":"c","x":1})", "unknown field `x`"},
      {R"({"ipc_version":1,"api_major":1,"profile":"p","credential":"k"})", "missing field `client`"},
      {R"({"ipc_version":1,"ipc_version":1,"api_major":1,"profile":"p","credential":"k","client":"c"})",
       "duplicate field `ipc_version`"},
      {R"([1,1,"p","k"])", "struct Hello with 5 elements"},
      {R"({"ipc_version":-1,"api_major":1,"profile":"p","credential":"k","client":"c"})", "u32"},
      {R"("hello")", "struct Hello"},
      {"", "EOF"},
  };
  for (const auto& [text, part] : bad) {
    auto r = parse_hello(text);
    ASSERT_FALSE(r) << text;
    EXPECT_NE(r.error().text().find(part), std::string::npos) << r.error().text();
  }
}

TEST(WireRequest, ReadLeniently) {
  // Keys may come in any order, and the unknown `extra` is dropped where a hello would be refused
  // for it.
  auto r = parse_wire_request(R"({"tool":"zorva_query","id":7,"extra":{"a":[1]},"args":{"k":1}})");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->id, 7u);
  EXPECT_EQ(r->tool, "zorva_query");
  EXPECT_EQ(r->args, json::Value::object({{"k", 1}}));
  auto no_args = parse_wire_request(R"({"id":1,"tool":"t"})");
  ASSERT_TRUE(no_args);
  // Absent args read as null, not as an empty object.
  EXPECT_TRUE(no_args->args.is_null());
  // In the array form args may be left out as well, but a fourth element is refused, as the table
  // below shows.
  EXPECT_TRUE(parse_wire_request(R"([1,"t"])"));
  EXPECT_TRUE(parse_wire_request(R"([1,"t",{"x":1}])"));
  const std::pair<std::string, std::string> bad[] = {
      {"{}", "missing field `id`"},
      {R"({"id":1,"id":2,"tool":"t"})", "duplicate field `id`"},
      {R"([1,"t",null,4])", "trailing characters"},
      {"", "EOF"},
      {R"({"id":1,"tool":"t"} x)", "trailing characters"},
  };
  for (const auto& [text, part] : bad) {
    auto e = parse_wire_request(text);
    ASSERT_FALSE(e) << text;
    EXPECT_NE(e.error().text().find(part), std::string::npos) << e.error().text();
  }
  // Nesting is bounded while reading: a deep frame fails fast instead of exhausting the
  // stack; one within the bound reads.
  const std::string deep = R"({"id":1,"tool":"t","args":)" + std::string(1 << 20, '[') + "]}";
  // The 1,048,576 opening brackets are never matched, yet the expected error is the depth one:
  // reading has to stop on the way down, before the missing closers matter.
  auto d = parse_wire_request(deep);
  ASSERT_FALSE(d);
  EXPECT_NE(d.error().text().find("recursion limit exceeded"), std::string::npos);
  const std::string ok = R"({"id":1,"tool":"t","args":)" + std::string(40, '[') + std::string(40, ']') + "}";
  EXPECT_TRUE(parse_wire_request(ok));
  // An unknown key's value is skipped without holding it to the bound.
  const std::string skipped =
      R"({"id":1,"tool":"t","junk":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_TRUE(parse_wire_request(skipped));
}

TEST(Replies, WrittenInDeclaredOrder) {
  // api_version and ipc_version are not set here; the "1.0" and 1 expected below come from the
  // struct's defaults.
  HelloReply ok;
  ok.ok = true;
  ok.instance_id = "00ff00ff00ff00ff";
  ok.process_start_unix = 1700000000;
  ok.build_version = "1.4.0";
  EXPECT_EQ(hello_reply_body(ok), R"({"ok":true,"instance_id":"00ff00ff00ff00ff","process_start_unix":1700000000,)"
                                  R"("build_version":"1.4.0","api_version":"1.0","ipc_version":1,"error":null})");
  // Only ok and error change from the accepted reply. An unset error is written as null, while a
  // field path the error doesn't have is left out altogether.
  HelloReply refused = ok;
  refused.ok = false;
  refused.error = ControlError::make(ErrorCode::AccessDenied, "no").with_recovery("r");
  EXPECT_EQ(hello_reply_body(refused),
            R"({"ok":false,"instance_id":"00ff00ff00ff00ff","process_start_unix":1700000000,)"
            R"("build_version":"1.4.0","api_version":"1.0","ipc_version":1,)"
            R"("error":{"code":"ACCESS_DENIED","message":"no","retryable":false,"recovery":"r"}})");
  // The client reads both back with the same descriptions.
  EXPECT_EQ(json::from_text<HelloReply>(hello_reply_body(refused)).value(), refused);
  // The envelope becomes a generic JSON value first, so its keys come out in alphabetical order
  // (error before ok), unlike the hello reply's declared order. The empty field path given here is
  // still written, as "".
  const json::Value env =
      encode(Envelope<json::Value>::build("req_1", {}, ControlError::invalid_argument("", "bad")));
  EXPECT_EQ(response_body(3, env),
            R"({"id":3,"envelope":{"api_version":"1.0","error":{"code":"INVALID_ARGUMENT","field_path":"",)"
            R"("message":"bad","retryable":false},"ok":false,"request_id":"req_1"}})");
  EXPECT_EQ(json::from_text<IpcResponse>(response_body(3, env)).value(), (IpcResponse{3, env}));
  // A whole-numbered double keeps its ".0", so it stays distinct from the integer 3 in the text.
  EXPECT_EQ(compact_text(json::Value(3.0)), "3.0");
  auto f = frame("abc");
  ASSERT_TRUE(f);
  // with_length builds the expected bytes independently of frame, so the writer is held to the
  // same layout the reading cases use.
  EXPECT_EQ(*f, with_length(3, "abc"));
}

}  // namespace
}  // namespace zorva::agent::wire
