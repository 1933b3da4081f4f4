// Decoding of agent tool calls: every row of tests/data/agent_requests.tsv (each tool's
// arguments, every refusal with its code and exact text), nesting limits, and the bounded
// reading of request text.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "agent_cases.h"
#include "zorva/control-api/agent/envelope.h"
#include "zorva/control-api/agent/request.h"

namespace zorva::agent {
namespace {

std::string decode(const std::string& tool, const std::string& args_text) {
  json::Value args;
  if (args_text != "-") {
    auto v = read_request_json(args_text);
    if (!v) return "PARSE " + v.error().text();
    args = std::move(*v);
  }
  auto r = Request::from_wire(tool, args);
  if (!r) {
    const ControlError& e = r.error();
    EXPECT_FALSE(e.retryable);
    EXPECT_FALSE(e.field_path || e.current_view_revision || e.current_catalog_revision || e.recovery || e.details);
    return "ERR " + std::string(json::text_of(e.code)) + " " + e.message;
  }
  EXPECT_EQ(r->tool().name, tool);
  return "OK " + std::visit([](const auto& a) { return encode_text(a); }, static_cast<const Request::variant&>(*r));
}

TEST(AgentRequest, EveryCaseOfTheTable) {
  auto cases = test::request_cases();
  ASSERT_GT(cases.size(), 250u);
  for (const auto& c : cases) EXPECT_EQ(decode(c.tool, c.args), c.expected) << "line " << c.line << ": " << c.args;
}

TEST(AgentRequest, EveryToolDecodesItsOwnRecord) {
  // The variant follows the tool table: each row decodes into the alternative of its index.
  auto cases = test::request_cases();
  std::size_t seen = 0;
  for (const ToolDescriptor& t : tools()) {
    for (const auto& c : cases) {
      if (c.tool != t.name || c.expected.rfind("OK", 0) != 0) continue;
      auto args = c.args == "-" ? json::Value() : *read_request_json(c.args);
      auto r = Request::from_wire(t.name, args);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->index(), static_cast<std::size_t>(&t - tools().data()));
      ++seen;
      break;
    }
  }
  EXPECT_EQ(seen, 14u);
}

// Every text argument, wherever it sits, answers to the announced max_text_bytes: at the
// limit it is decoded, one byte more is refused naming where it is.
TEST(AgentRequest, TextArgumentsAreBoundByTheAnnouncedLimit) {
  const std::size_t limit = Limits{}.max_text_bytes;
  ASSERT_EQ(limit, 65536u);
  struct Case {
    const char* tool;
    std::string args;  // {T} stands for the text
    const char* path;
  };
  const Case cases[] = {
      {"zorva_view_apply", R"({"session_id":"s","operation_id":"o","expected_view_revision":1,"patch":{},"label":"{T}"})",
       "label"},
      {"zorva_view_apply", R"({"session_id":"s","operation_id":"{T}","expected_view_revision":1,"patch":{}})",
       "operation_id"},
      {"zorva_scope_create", R"({"session_id":"s","source":{"kind":"nodes","ids":["a","{T}"]},"edges":{"kind":"all"}})",
       "source.ids[1]"},
      {"zorva_view_save", R"({"session_id":"s","operation_id":"o","view_revision":4,"name":"{T}"})", "name"},
      {"zorva_sessions", R"({"session_id":"{T}"})", "session_id"},
  };
  for (const Case& c : cases) {
    for (std::size_t size : {limit, limit + 1}) {
      std::string text = c.args;
      text.replace(text.find("{T}"), 3, std::string(size, 'x'));
      auto args = read_request_json(text);
      ASSERT_TRUE(args);
      auto r = Request::from_wire(c.tool, *args);
      const bool over = size > limit;
      const bool refused_for_length = !r && r.error().message.find("max_text_bytes") != std::string::npos;
      EXPECT_EQ(refused_for_length, over) << c.tool << " " << c.path << " " << size;
      if (!over || r) continue;
      EXPECT_EQ(r.error().code, ErrorCode::InvalidArgument);
      EXPECT_EQ(r.error().field_path, std::optional<std::string>(c.path));
      EXPECT_EQ(r.error().message, fmt::format("`{}` is 65537 bytes long; a text argument may be at most 65536 bytes "
                                               "(max_text_bytes)",
                                               c.path));
    }
  }
}

json::Value nested_arrays(std::size_t depth) {
  json::Value v;  // depth 0
  for (std::size_t i = 0; i < depth; ++i) v = json::Value::array({std::move(v)});
  return v;
}

TEST(AgentRequest, NestingIsCheckedFirst) {
  for (const char* tool : {"zorva_sessions", "no_such_tool"}) {
    SCOPED_TRACE(tool);
    json::Value deep = json::Value::object();
    deep.insert("session_id", nested_arrays(32));  // the object adds one level: 33
    auto r = Request::from_wire(tool, deep);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::InvalidArgument);
    EXPECT_EQ(r.error().message, "arguments nest too deeply");
    EXPECT_EQ(r.error().field_path, std::optional<std::string>(""));
    EXPECT_EQ(encode_text(encode(r.error())),
              R"({"code":"INVALID_ARGUMENT","field_path":"","message":"arguments nest too deeply","retryable":false})");
  }
  // Depth 32 passes the check and reaches the record.
  json::Value ok = json::Value::object();
  ok.insert("session_id", nested_arrays(31));
  auto r = Request::from_wire("zorva_sessions", ok);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid type: sequence, expected a string");
  // An object of numbers has depth 1; one holding an empty object depth 2.
  EXPECT_EQ(json::nesting_depth(*read_request_json(R"({"a":1,"b":2})")), 1u);
  EXPECT_EQ(json::nesting_depth(*read_request_json(R"({"a":{}})")), 2u);
}

TEST(AgentRequest, RequestTextIsBoundedWhileReading) {
  // 4 MiB of opening brackets stops at the nesting limit, not at the end of the text.
  std::string deep(kMaxRequestBytes, '[');
  auto r = read_request_json(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "recursion limit exceeded at line 1 column 65");
  // One byte over the size limit is refused before parsing.
  std::string big = "\"" + std::string(kMaxRequestBytes - 2, 'a') + "\"";
  EXPECT_TRUE(read_request_json(big));
  big.insert(1, "a");
  auto too_big = read_request_json(big);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().text(), "request of 4194305 bytes exceeds the limit of 4194304 bytes");
  // A frame around arguments nested 33 deep parses; decoding then refuses the arguments.
  std::string frame = R"({"tool":"zorva_sessions","args":)" + std::string(33, '[') + std::string(33, ']') + "}";
  auto v = read_request_json(frame);
  ASSERT_TRUE(v);
  auto req = Request::from_wire(v->find("tool")->as_string(), *v->find("args"));
  ASSERT_FALSE(req);
  EXPECT_EQ(req.error().message, "arguments nest too deeply");
}

TEST(AgentRequest, RecordsReadFromTextCarryPositions) {
  // Read from text (not from a parsed value) a repeated key is refused and every message
  // ends with the position; decoding a request never shows one.
  auto dup = json::from_text<SessionsArgs>(R"({"session_id":"a","session_id":"b"})");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().text(), "duplicate field `session_id` at line 1 column 30");
  auto bad = json::from_text<QueryArgs>("{\n  \"session_id\": 5}");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "invalid type: integer `5`, expected a string at line 2 column 17");
}

TEST(AgentRequest, KeyOrderOfTheTextDoesNotMatter) {
  auto a = read_request_json(R"({"session_id":"s","scope_id":"c","query":{"kind":"top_k","k":5,"column":{"name":"w","kind":"property"}}})");
  auto b = read_request_json(R"({"query":{"column":{"kind":"property","name":"w"},"k":5,"kind":"top_k"},"scope_id":"c","session_id":"s"})");
  auto ra = Request::from_wire("zorva_query", *a);
  auto rb = Request::from_wire("zorva_query", *b);
  ASSERT_TRUE(ra && rb);
  EXPECT_TRUE(*ra == *rb);
}

TEST(AgentRequest, ArgumentsWriteBackInByteOrder) {
  // The written form of a table query that the query engine binds its cursors to.
  auto v = read_request_json(R"({"session_id":"s","scope_id":"c","query":{"kind":"table","columns":[]}})");
  auto r = Request::from_wire("zorva_query", *v);
  ASSERT_TRUE(r);
  const auto& q = std::get<QueryArgs>(*r).query;
  EXPECT_EQ(encode_text(encode(q)), R"({"columns":[],"cursor":null,"kind":"table","limit":null,"order_by":null})");
  EXPECT_EQ(query_kind(q), "table");
  // Reading the written form gives the same query back.
  auto back = json::from_value<Query>(encode(q), json::ValueMode::Content);
  ASSERT_TRUE(back);
  EXPECT_TRUE(*back == q);
  // A 40-filter patch decodes: the bound of 32 is the service's.
  std::string filters;
  for (int i = 0; i < 40; ++i) filters += std::string(i ? "," : "") + R"({"field":"a","op":"=","value":"1"})";
  auto p = read_request_json(R"({"session_id":"s","operation_id":"o","expected_view_revision":1,"patch":{"filters":[)" +
                             filters + "]}}");
  auto apply = Request::from_wire("zorva_view_apply", *p);
  ASSERT_TRUE(apply);
  EXPECT_EQ(std::get<ViewApplyArgs>(*apply).patch.filters->size(), 40u);
  EXPECT_EQ(encode_text(apply->args_value()).substr(0, 57), R"({"allow_context_result":false,"expected_view_revision":1,)");
}

}  // namespace
}  // namespace zorva::agent
