// Frames and hellos from hostile bytes: the input is a connection's byte stream, read as
// a hello frame and then request frames, each parsed as the server parses it. Nothing may
// crash, read out of bounds or allocate more than a frame's limit.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "query/query.h"
#include "zorva/control-api/agent/wire.h"

using namespace zorva;
using namespace zorva::agent::wire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t pos = 0;
  const ReadExact read = [&](std::byte* out, std::size_t n, bool allow_eof) -> Result<ReadEnd, IoError> {
    if (size - pos < n) {
      pos = size;
      if (allow_eof) return ReadEnd::EndOfStream;
      return zorva::fail(IoError::other("failed to fill whole buffer"));
    }
    std::memcpy(out, data + pos, n);
    pos += n;
    return ReadEnd::Complete;
  };
  auto hello = read_hello(read, kHelloLimit);
  if (!hello || !*hello) return 0;
  HelloReply reply;
  reply.instance_id = (*hello)->profile;
  reply.build_version = (*hello)->client;
  (void)hello_reply_body(reply);
  for (int frames = 0; frames < 64; ++frames) {
    auto body = read_frame(read, kRequestLimit);
    if (!body || !*body) break;
    auto request = parse_wire_request(**body);
    if (request) {
      (void)response_body(request->id, request->args);
      if (request->args.is_string()) (void)zorva::control::query::decode_cursor(request->args.as_string());
    }
  }
  return 0;
}
