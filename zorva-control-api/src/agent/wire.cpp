#include "zorva/control-api/agent/wire.h"

#include "zorva/control-api/agent/envelope.h"

namespace zorva::agent::wire {

Result<HelloReply, json::Error> parse_hello_reply(std::string_view body) { return json::from_text<HelloReply>(body); }

Result<IpcResponse, json::Error> parse_response(std::string_view body) { return json::from_text<IpcResponse>(body); }

std::string hello_body(const Hello& hello) { return encode_text(hello); }

std::string request_body(const WireRequest& request) { return encode_text(request); }

}  // namespace zorva::agent::wire
