// Fuzz target of agent request decoding: the first line is the tool name, the rest the
// arguments' text. Whatever the bytes, reading is bounded and decoding either refuses with
// a ControlError or gives a request whose written arguments decode to the same request.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zorva/control-api/agent/envelope.h"
#include "zorva/control-api/agent/request.h"

namespace agent = zorva::agent;
namespace json = zorva::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t nl = input.find('\n');
  std::string_view tool = input.substr(0, nl);
  std::string_view args_text = nl == std::string_view::npos ? std::string_view{} : input.substr(nl + 1);
  json::Value args;
  if (!args_text.empty()) {
    auto v = agent::read_request_json(args_text);
    if (!v) {
      (void)v.error().text();
      return 0;
    }
    args = std::move(*v);
  }
  auto r = agent::Request::from_wire(tool, args);
  if (!r) {
    // The error must write as a valid envelope.
    auto env = agent::Envelope<json::Value>::build("req_1", {}, std::move(r.error()));
    if (!json::parse(agent::encode_text(agent::encode(env)))) std::abort();
    return 0;
  }
  auto again = agent::Request::from_wire(r->tool().name, r->args_value());
  if (!again || !(*again == *r)) std::abort();
  return 0;
}
