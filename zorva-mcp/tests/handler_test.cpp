// The request handler without a process: protocol-version rules, the JSON-RPC errors it
// answers with, and the fixed lists, prompts and texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <thread>

#include "fake_window.h"
#include "server/catalog.h"
#include "server/envelopes.h"
#include "server/handler.h"
#include "server/rpc.h"
#include "zorva/base/json/codec.h"

namespace zorva::mcp::server {
namespace {

// Dereferences the parse result unchecked, so it is for text known to be valid JSON.
json::Value j(std::string_view text) { return *json::parse(text); }
std::string text(const json::Value& v) { return compact_text(v); }

// A handler and the peer it talks to, kept together so that what initialize settles holds for the
// requests after it. A new Fixture is a client that has not initialized. It stays an aggregate,
// which lets a test put in a handler with its own relays.
struct Fixture {
  Handler handler{std::make_shared<const bridge::BridgeSettings>()};
  Peer peer;
  // The handler either answers at once in `now` or leaves `now` empty and hands back `later`,
  // which does the relaying when called. This hides the difference by running `later` on the spot;
  // tests that care which one happened call handle() themselves.
  Answer ask_value(std::string_view method, const json::Value& params) {
    Handled h = handler.handle(method, params, peer);
    if (h.now) return *h.now;
    return h.later();
  }
  Answer ask(std::string_view method, std::string_view params = "{}") { return ask_value(method, j(params)); }
  // The version goes into the JSON as it stands, so it must hold nothing that needs escaping. A
  // failed assertion leaves this method but not the test that called it.
  void initialize(const char* version) {
    ASSERT_TRUE(ask("initialize", std::string(R"({"capabilities":{},"protocolVersion":")") + version + "\"}"));
  }
};

// Members without the enclosing braces, so they can stand alone between braces or follow others
// such as `"uri":"...",`. A request carrying them states its protocol version itself and needs no
// initialize before it.
const char* kCurrentMeta =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}})";

// Initialize echoes 2025-06-18 and 2025-11-25 and answers 2025-11-25 to the rest. That includes
// 2026-07-28, which is supported but chosen per request through `_meta` and not by this handshake.
TEST(ProtocolVersions, InitializeNegotiation) {
  struct Case {
    const char* asked;
    const char* answered;
  };
  for (const Case& c : {Case{"2025-06-18", "2025-06-18"}, Case{"2025-11-25", "2025-11-25"}, Case{"2026-07-28", "2025-11-25"},
                        Case{"2024-11-05", "2025-11-25"}, Case{"2027-01-01", "2025-11-25"}, Case{"junk", "2025-11-25"}}) {
    // A new fixture for each case, so no version agreed earlier can affect the answer.
    Fixture f;
    auto r = f.ask("initialize", std::string(R"({"protocolVersion":")") + c.asked + "\"}");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->find("protocolVersion")->as_string(), c.answered) << c.asked;
    EXPECT_EQ(text(*r->find("capabilities")), R"({"prompts":{},"resources":{},"tools":{}})");
    EXPECT_EQ(text(*r->find("serverInfo")), R"({"name":"zorva","version":"1.4.0"})");
    // The server's identity is in the result itself here; server/discover puts it under `_meta`
    // instead.
    EXPECT_FALSE(r->find("_meta"));
  }
  // Sizes in bytes of the two fixed texts. A change to either text, even of one character, has to
  // be matched here.
  EXPECT_EQ(instructions().size(), 626u);
  EXPECT_EQ(quickstart().size(), 2526u);
}

// One request in one situation, and the answer: "ok" or the error's code and message.
struct RuleCase {
  const char* initialized_with;  // "" for no initialize
  const char* method;
  const char* params;
  const char* outcome;
};

// Joins code and message with a space, as in "-32601 ping". The error's data is left out, so it is
// compared separately where it matters.
std::string outcome_of(const Answer& a) {
  if (a) return "ok";
  return std::to_string(a.error().code) + " " + a.error().message;
}

// Three things decide the outcome: the version agreed by initialize, the version the request names
// in `_meta`, and the method. A version in `_meta` wins over the agreed one: ping works after
// initialize, but is an unknown method once the request names 2026-07-28.
TEST(ProtocolVersions, PerRequestRulesAndTheirErrors) {
  // These strings are named because the table keeps pointers into them through c_str(); they must
  // live as long as the table does.
  const std::string meta = kCurrentMeta;
  const std::string current = "{" + meta + "}";
  const std::string upper_uri = R"({"uri":"ZORVA://docs/quickstart",)" + meta + "}";
  // With neither initialize nor `_meta`, ping is refused with both missing fields named, while
  // server/discover is answered, so a client can ask what is supported first. A malformed field is
  // named alone. An unknown resource is -32002 under the older versions and -32602 under the
  // current one. Names and URIs match exactly: a capital letter or a final slash is enough to
  // miss.
  const RuleCase cases[] = {
      {"2025-06-18", "ping", "{}", "ok"},
      {"2025-06-18", "ping", current.c_str(), "-32601 ping"},
      {"", "ping", current.c_str(), "-32601 ping"},
      {"", "ping", "{}",
       "-32602 request _meta is missing or has malformed required fields: io.modelcontextprotocol/protocolVersion, "
       "io.modelcontextprotocol/clientCapabilities"},
      {"", "tools/list", R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":[]}})",
       "-32602 request _meta is missing or has malformed required fields: io.modelcontextprotocol/clientCapabilities"},
      {"", "server/discover", "{}", "ok"},
      {"2025-06-18", "tools/list", R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2027-01-01"}})",
       "-32022 Unsupported protocol version"},
      {"2025-06-18", "tools/list", R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2025-11-25"}})", "ok"},
      {"2025-06-18", "subscriptions/listen", "{}", "-32601 subscriptions/listen"},
      {"", "subscriptions/listen", current.c_str(), "-32601 subscriptions/listen"},
      {"2025-06-18", "resources/subscribe", R"({"uri":"zorva://docs/quickstart"})", "-32601 resources/subscribe"},
      {"", "resources/unsubscribe", current.c_str(), "-32601 resources/unsubscribe"},
      {"2025-06-18", "completion/complete", "{}", "-32601 completion/complete"},
      {"2025-06-18", "logging/setLevel", R"({"level":"debug"})", "-32601 logging/setLevel"},
      {"2025-06-18", "tasks/get", R"({"taskId":"t"})", "-32601 tasks/get"},
      {"2025-06-18", "tasks/cancel", "{}", "-32601 tasks/cancel"},
      {"2025-06-18", "tasks/update", "{}", "-32601 tasks/update"},
      {"2025-06-18", "skills/list", "{}", "-32601 skills/list"},
      {"2025-06-18", "skills/get", R"({"uri":"x"})", "-32601 skills/get"},
      {"2025-06-18", "resources/directory/read", "{}", "-32601 resources/directory/read"},
      {"2025-06-18", "tools/lst", "{}", "-32601 tools/lst"},
      {"2025-06-18", "tools/call", R"({"name":"Zorva_sessions"})", "-32602 unknown tool `Zorva_sessions`"},
      {"2025-06-18", "tools/call", R"({"arguments":{}})", "-32602 tools/call needs a `name` text"},
      {"2025-06-18", "prompts/get", R"({"name":"EXPLORE_GRAPH"})", "-32602 no prompt `EXPLORE_GRAPH`"},
      {"2025-06-18", "resources/read", R"({"uri":"zorva://docs/quickstart/"})", "-32002 no resource `zorva://docs/quickstart/`"},
      {"", "resources/read", upper_uri.c_str(), "-32602 no resource `ZORVA://docs/quickstart`"},
  };
  for (const RuleCase& c : cases) {
    Fixture f;
    // Tests the first character, so "" skips the handshake.
    if (*c.initialized_with) f.initialize(c.initialized_with);
    Answer a = f.ask(c.method, c.params);
    EXPECT_EQ(outcome_of(a), c.outcome) << c.method << " " << c.params;
  }
  Fixture f;
  f.initialize("2025-06-18");
  Answer a = f.ask("tools/list", R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2099-01-01"}})");
  ASSERT_FALSE(a);
  // The data repeats the version asked for and lists the supported ones newest first, so the
  // client can choose one and try again.
  EXPECT_EQ(text(*a.error().data), R"({"requested":"2099-01-01","supported":["2026-07-28","2025-11-25","2025-06-18"]})");
}

TEST(ProtocolVersions, CurrentProtocolResultsCarryTheirShape) {
  Fixture f;
  const std::string current = std::string("{") + kCurrentMeta + "}";
  // No initialize comes first: the `_meta` in the request is enough to select the current
  // protocol.
  auto list = f.ask("prompts/list", current);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->find("resultType")->as_string(), "complete");
  // A time to live of 0 and a private scope go with lists and with discover. A prompt's result has
  // `resultType` but no `ttlMs`, as checked below.
  EXPECT_EQ(list->find("ttlMs")->as_u64(), 0u);
  EXPECT_EQ(list->find("cacheScope")->as_string(), "private");
  auto prompt = f.ask("prompts/get", std::string(R"({"name":"explore_graph",)") + kCurrentMeta + "}");
  ASSERT_TRUE(prompt);
  EXPECT_EQ(prompt->find("resultType")->as_string(), "complete");
  EXPECT_FALSE(prompt->find("ttlMs"));
  auto discover = f.ask("server/discover", "{}");
  // Discover has the current protocol's shape even though its params are empty. The instructions
  // pass through json::Value so that their quotes and line ends are escaped as they are in the
  // answer.
  EXPECT_EQ(text(*discover),
            std::string(R"({"_meta":{"io.modelcontextprotocol/serverInfo":{"name":"zorva","version":"1.4.0"}},)"
                        R"("cacheScope":"private","capabilities":{"prompts":{},"resources":{},"tools":{}},"instructions":)") +
                text(json::Value(instructions())) +
                R"(,"resultType":"complete","supportedVersions":["2026-07-28","2025-11-25","2025-06-18"],"ttlMs":0})");
  // Older protocol: no such members.
  Fixture old;
  old.initialize("2025-06-18");
  auto plain = old.ask("prompts/list");
  EXPECT_FALSE(plain->find("resultType") || plain->find("ttlMs"));
  EXPECT_EQ(text(*old.ask("ping")), "{}");
}

TEST(Lists, ToolsResourcesAndPrompts) {
  Fixture f;
  f.initialize("2025-11-25");
  // Plain `auto` copies the array. The answer it comes from is a temporary that is gone after this
  // statement, so a reference into it would dangle.
  auto tools = f.ask("tools/list")->find("tools")->as_array();
  ASSERT_EQ(tools.size(), 14u);
  EXPECT_EQ(tools.front().find("name")->as_string(), "zorva_capabilities");
  EXPECT_EQ(tools.back().find("name")->as_string(), "zorva_artifact_read");
  for (const json::Value& t : tools) {
    const std::string& name = t.find("name")->as_string();
    const json::Value& a = *t.find("annotations");
    // Eight of the fourteen tools are read-only. A new tool that only reads must be added to this
    // list, or the comparison below fails for it.
    const bool read_only = name == "zorva_capabilities" || name == "zorva_sessions" || name == "zorva_inspect" ||
                           name == "zorva_query" || name == "zorva_jobs" || name == "zorva_artifact_read" ||
                           name == "zorva_scope_create" || name == "zorva_view_preview";
    // Scope creation and view preview are the two exceptions: they count as read-only, yet
    // repeating the call is not declared to be without further effect.
    const bool idempotent = name != "zorva_scope_create" && name != "zorva_view_preview";
    EXPECT_EQ(a.find("readOnlyHint")->as_bool(), read_only) << name;
    EXPECT_EQ(a.find("idempotentHint")->as_bool(), idempotent) << name;
    EXPECT_FALSE(a.find("destructiveHint")->as_bool());
    EXPECT_FALSE(a.find("openWorldHint")->as_bool());
    // The title is given twice, on the tool and in its annotations, and the two have to agree.
    EXPECT_EQ(a.find("title")->as_string(), t.find("title")->as_string());
    EXPECT_EQ(t.find("outputSchema")->find("title")->as_string(), "Envelope");
    EXPECT_EQ(t.find("inputSchema")->find("type")->as_string(), "object");
    // The total catches a member that is added or dropped without being named in the checks above.
    EXPECT_EQ(t.as_object().size(), 6u) << name;
  }
  EXPECT_EQ(text(*f.ask("resources/list")),
            R"({"resources":[{"description":"Interaction sequence, scope and completion rules","mimeType":"text/markdown",)"
            R"("name":"quickstart","title":"Zorva agent quickstart","uri":"zorva://docs/quickstart"}]})");
  auto templates = f.ask("resources/templates/list")->find("resourceTemplates")->as_array();
  ASSERT_EQ(templates.size(), 2u);
  EXPECT_EQ(templates[0].find("uriTemplate")->as_string(), "zorva://sessions/{session_id}/state");
  EXPECT_EQ(templates[1].find("uriTemplate")->as_string(), "zorva://artifacts/{session_id}/{artifact_id}");
  // The raw strings use the delimiter j because the text itself contains `)"`, after "(optional)",
  // which would end a plain raw string there.
  EXPECT_EQ(text(*f.ask("prompts/list")),
            R"j({"prompts":[{"arguments":[{"description":"What the user wants to learn (optional)","name":"goal","required":false}],)j"
            R"j("description":"Orient in an open Zorva dataset: structure, notable nodes, a readable view.","name":"explore_graph"},)j"
            R"j({"arguments":[{"description":"The question about the selected node, e.g. 'what feeds it?'","name":"question",)j"
            R"j("required":false}],"description":"Explain the selected node's neighbourhood with evidence and a saved view.",)j"
            R"j("name":"explain_selection"}]})j");
}

// The first line of a prompt changes with its argument, and the rest has a fixed number of lines.
// An argument that is missing, blank after trimming or not text leaves the plain first line.
TEST(Prompts, ArgumentsAreTrimmedAndInserted) {
  struct Case {
    const char* name;
    const char* args;  // "-" for none
    const char* first_line;
  };
  // Trimming works at the ends alone: the double spaces inside "hubs  and  bridges" stay, while
  // the ideographic space U+3000 at its end goes. A `goal` given to explain_selection is ignored,
  // as that prompt takes `question`. The sentence's own full stop follows the argument, so a
  // question ends in "?.".
  for (const Case& c : {Case{"explore_graph", "-", "Help me explore the graph open in Zorva."},
                        Case{"explore_graph", R"({"goal":" \t "})", "Help me explore the graph open in Zorva."},
                        Case{"explore_graph", R"({"goal":"  hubs  and  bridges\u3000"})",
                             "Help me explore the graph open in Zorva — goal: hubs  and  bridges."},
                        Case{"explore_graph", R"({"goal":42})", "Help me explore the graph open in Zorva."},
                        Case{"explain_selection", R"({"goal":"x"})", "Explain the node I have selected in Zorva."},
                        Case{"explain_selection", R"({"question":"what feeds it?"})",
                             "Explain the node I have selected in Zorva — question: what feeds it?."}}) {
    Fixture f;
    f.initialize("2025-11-25");
    std::string params = std::string(R"({"name":")") + c.name + "\"" +
                         (std::string_view(c.args) == "-" ? std::string() : std::string(",\"arguments\":") + c.args) + "}";
    auto r = f.ask("prompts/get", params);
    ASSERT_TRUE(r) << params;
    const auto& messages = r->find("messages")->as_array();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].find("role")->as_string(), "user");
    const std::string& body = messages[0].find("content")->find("text")->as_string();
    EXPECT_EQ(body.substr(0, body.find('\n')), c.first_line) << params;
    EXPECT_FALSE(body.ends_with("\n"));
    // Line ends, not lines: with no final one, 6 stands for seven lines and 8 for nine.
    EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), std::string_view(c.name) == "explore_graph" ? 6 : 8);
    EXPECT_FALSE(r->find("description"));
  }
}

TEST(Resources, QuickstartAndRelayedReads) {
  test::AgentEnv env;  // no window
  Fixture f;
  f.initialize("2025-11-25");
  // The guide is a fixed text, so it can be read without a window.
  auto guide = f.ask("resources/read", R"({"uri":"zorva://docs/quickstart"})");
  ASSERT_TRUE(guide);
  const json::Value& item = guide->find("contents")->as_array().at(0);
  EXPECT_EQ(item.find("mimeType")->as_string(), "text/markdown");
  EXPECT_EQ(item.find("text")->as_string(), quickstart());

  struct Case {
    const char* uri;
    const char* outcome;  // "relayed" or the error
  };
  for (const Case& c : {Case{"zorva://sessions/ses_ab_1/state", "relayed"}, Case{"zorva://sessions/ses_ab_1/state/", "-32002"},
                        Case{"zorva://sessions/ses_ab_1/view", "-32002"}, Case{"zorva://artifacts/ses_ab_1/art_1", "relayed"},
                        Case{"zorva://artifacts//", "relayed"}, Case{"zorva://artifacts/a/b/c", "-32002"},
                        Case{"http://sessions/a/state", "-32002"}}) {
    Handled h = f.handler.handle("resources/read", json::Value::object({{"uri", c.uri}}), f.peer);
    // An empty `now` is what marks a read as relayed.
    const bool relayed = !h.now;
    EXPECT_EQ(relayed ? "relayed" : std::to_string(h.now->error().code), std::string(c.outcome)) << c.uri;
    // A URI refused at once has no relay to run.
    if (!relayed) continue;
    Answer a = h.later();
    ASSERT_TRUE(a);
    // The content keeps the URI as it was asked for, whatever the relay came back with.
    const json::Value& content = a->find("contents")->as_array().at(0);
    EXPECT_EQ(content.find("uri")->as_string(), c.uri);
    EXPECT_EQ(content.find("mimeType")->as_string(), "application/json");
    // No window: a successful read of an error envelope, pretty, keys in order, no final LF.
    const std::string& body = content.find("text")->as_string();
    // Keys are sorted and indented by two spaces, so `api_version` comes before `error`, and
    // `code` opens the error.
    EXPECT_TRUE(body.starts_with("{\n  \"api_version\": \"1.0\",\n  \"error\": {\n    \"code\": ")) << body;
    EXPECT_FALSE(body.ends_with("\n"));
    // Reading the pretty text, writing it compact and reading that again gives an equal value, so
    // neither layout loses anything.
    EXPECT_EQ(*json::parse(body), *json::parse(text(*json::parse(body))));
  }
}

// A relay that throws ends without an outcome: -32603, a tool call's failure after
// "adapter task failed: ", a resource read's alone.
TEST(ToolCalls, ARelayThatFailsIsAnInternalError) {
  // The first function serves tool calls, the second resource reads. Their return types are
  // spelled out because a lambda that does nothing but throw would be deduced to return void.
  const Relays failing{
      [](Relays::Settings, std::string, json::Value) -> ToolReply { throw std::runtime_error("relay broke"); },
      [](Relays::Settings, std::string, json::Value) -> json::Value { throw std::runtime_error("relay broke"); }};
  // Replaces the fixture's default handler with one that uses the failing relays.
  Fixture f{Handler{std::make_shared<const bridge::BridgeSettings>(), failing}, Peer{}};
  f.initialize("2025-11-25");
  struct Case {
    const char* method;
    const char* params;
    const char* message;
  };
  for (const Case& c : {Case{"tools/call", R"({"name":"zorva_sessions","arguments":{}})",
                             "adapter task failed: task panicked: relay broke"},
                        Case{"resources/read", R"({"uri":"zorva://sessions/ses_ab_1/state"})",
                             "task panicked: relay broke"}}) {
    // handle() itself does not throw here: the relay's exception turns into an error answer when
    // `later` runs.
    Handled h = f.handler.handle(c.method, j(c.params), f.peer);
    ASSERT_FALSE(h.now) << c.method;  // relayed, not answered at once
    Answer a = h.later();
    ASSERT_FALSE(a) << c.method;
    // The extra parentheses keep the commas inside the braces from being taken as separators of
    // macro arguments. The nullopt says that the error carries no data.
    EXPECT_EQ(a.error(), (RpcError{kInternalError, c.message, std::nullopt})) << c.method;
  }
}

// What escapes a relay without being an exception the handler knows still gets an answer,
// from the serving loop.
TEST(ToolCalls, ARelayThatEndsWithoutAnAnswerIsAnInternalError) {
  // An int is not a std::exception, so a handler that catches by that type cannot turn it into a
  // message. The test therefore has to go through serve() and not call `later` directly.
  const Relays escaping{[](Relays::Settings, std::string, json::Value) -> ToolReply { throw 42; },
                        [](Relays::Settings, std::string, json::Value) -> json::Value { throw 42; }};
  const Handler handler(std::make_shared<const bridge::BridgeSettings>(), escaping);
  // `in` carries requests to the server and `out` its answers; index 0 is the reading end and 1
  // the writing end.
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  // serve() blocks until its input ends, so it needs a thread of its own. The thread closes the
  // writing end of `out` afterwards, so a read below meets the end of the stream and does not wait
  // forever if the server stops early.
  std::thread server([&] {
    (void)serve(handler, in[0], out[1]);
    ::close(out[1]);
  });
  // The tool call has no `_meta`, so the initialize before it is what makes it acceptable.
  const std::string lines =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"zorva_sessions","arguments":{}}})"
      "\n";
  ASSERT_EQ(::write(in[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  std::string got;
  char buf[4096];
  // Waits for two complete lines, one per request, while the input is still open, so the end of
  // the input cannot come before the second answer. A read may return part of a line or more than
  // one, hence the count of line ends.
  while (std::count(got.begin(), got.end(), '\n') < 2) {
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(in[1]);
  // The writing end of `in` must be closed before this: the end of the input is what lets serve()
  // return, and joining first would wait forever.
  server.join();
  ::close(in[0]);
  ::close(out[0]);
  ASSERT_EQ(std::count(got.begin(), got.end(), '\n'), 2) << got;
  // Takes what follows the first line end, which is the tool call's answer. Its own line end stays
  // on and is read as white space.
  const json::Value answer = j(got.substr(got.find('\n') + 1));
  EXPECT_EQ(answer.find("id")->as_u64(), 2u);
  EXPECT_EQ(text(*answer.find("error")),
            R"({"code":-32603,"message":"adapter task failed: the task ended without an answer"})");
}

TEST(ToolCalls, ArgumentsThatDoNotFitAreRefusedWithoutAWindow) {
  test::AgentEnv env;
  env.make_credential();
  test::FakeWindow w(env, "ab01");
  Fixture f;
  f.initialize("2025-11-25");
  // `scope_id` is a number where the tool takes text, so the call is answered in `now` and nothing
  // is relayed, although a window is there to take it.
  Handled h = f.handler.handle(
      "tools/call", j(R"({"name":"zorva_query","arguments":{"session_id":"ses_ab01_1","scope_id":5,"query":{}}})"), f.peer);
  ASSERT_TRUE(h.now);
  // Two dereferences, one for the optional and one for the answer. Bad arguments give a successful
  // JSON-RPC result whose `isError` is true, so the fault reaches the caller as a tool's reply and
  // not as a protocol error.
  const json::Value& r = **h.now;
  EXPECT_TRUE(r.find("isError")->as_bool());
  const json::Value& env_v = *r.find("structuredContent");
  // The envelope was made without the window, and "adapter" stands where a request's id would be.
  EXPECT_EQ(env_v.find("request_id")->as_string(), "adapter");
  EXPECT_EQ(env_v.find("error")->find("code")->as_string(), "INVALID_ARGUMENT");
  EXPECT_TRUE(w.tools_called().empty());
  // Without arguments: relayed with an empty object.
  Handled relayed = f.handler.handle("tools/call", j(R"({"name":"zorva_capabilities"})"), f.peer);
  ASSERT_FALSE(relayed.now);
  Answer a = relayed.later();
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->find("isError")->as_bool());
  // The window has seen one call in all, so this also confirms that the refused one did not reach
  // it.
  EXPECT_EQ(w.tools_called(), std::vector<std::string>{"zorva_capabilities"});
  // Missing arguments become an empty object on the way; the window does not get null.
  EXPECT_EQ(w.connections().at(0).args.at(0), json::Value::object());
}

}  // namespace
}  // namespace zorva::mcp::server

namespace zorva::mcp::server {
namespace {

// Each line as the serving loop reads it: its kind, the JSON-RPC error it is answered with
// (0 for none) and the id that answer carries.
TEST(Messages, WhatCannotBeTakenAndTheIdItsErrorCarries) {
  using K = Message::Kind;
  struct Case {
    // An owned string and not a pointer, because one case is built at run time from repeated
    // brackets.
    std::string line;
    K kind;
    int code;
    const char* id;  // compact text
  };
  // Text that cannot be read as JSON is -32700 with a null id, and 65 nested arrays already count
  // as such. JSON that is no valid message is -32600 and keeps its id if that is a string or an
  // integer; 1.5 and {} are neither, so the answer's id is null.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", K::Request, 0, "1"},
      {R"({"jsonrpc":"2.0","id":"a","method":"ping","params":null})", K::Request, 0, "\"a\""},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", K::Notification, 0, "null"},
      {R"({"jsonrpc":"2.0","id":4,"result":{}})", K::Response, 0, "4"},
      {"{not json", K::Invalid, -32700, "null"},
      {"", K::Invalid, -32700, "null"},
      {std::string(65, '[') + std::string(65, ']'), K::Invalid, -32700, "null"},
      {"[1]", K::Invalid, -32600, "null"},
      {R"({"jsonrpc":"1.0","id":9,"method":"ping"})", K::Invalid, -32600, "9"},
      {R"({"id":9,"method":"ping"})", K::Invalid, -32600, "9"},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", K::Invalid, -32600, "null"},
      {R"({"jsonrpc":"2.0","id":{},"method":"ping"})", K::Invalid, -32600, "null"},
      {R"({"jsonrpc":"2.0","id":"b"})", K::Invalid, -32600, "\"b\""},
      {R"({"jsonrpc":"2.0","id":3,"method":5})", K::Invalid, -32600, "3"},
      {R"({"jsonrpc":"2.0","id":3,"method":"ping","params":[1]})", K::Invalid, -32600, "3"},
      // Without an id nothing is answered, whatever else is wrong.
      {R"({"jsonrpc":"1.0","method":"notifications/initialized"})", K::Notification, 0, "null"},
      {R"({"method":"notifications/initialized"})", K::Notification, 0, "null"},
      {R"({"jsonrpc":"2.0","method":5})", K::Notification, 0, "null"},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":[1]})", K::Notification, 0, "null"},
      {R"({"jsonrpc":"2.0"})", K::Notification, 0, "null"},
  };
  for (const Case& c : cases) {
    Message m = parse_message(c.line);
    EXPECT_EQ(m.kind, c.kind) << c.line;
    EXPECT_EQ(m.error_code, c.code) << c.line;
    EXPECT_EQ(text(m.id), c.id) << c.line;
  }
  // Answers name the request they answer, or null.
  EXPECT_EQ(text(error_message(json::Value(), -32700, "Parse error: x")),
            R"({"error":{"code":-32700,"message":"Parse error: x"},"id":null,"jsonrpc":"2.0"})");
  // `data` appears when it is passed and is left out otherwise, as above. The id is a JSON value,
  // so a string id keeps its quotes.
  EXPECT_EQ(text(error_message(j("\"q\""), -32022, "Unsupported protocol version", j(R"({"requested":"x"})"))),
            R"({"error":{"code":-32022,"data":{"requested":"x"},"message":"Unsupported protocol version"},"id":"q","jsonrpc":"2.0"})");
}

// A message that cannot be read whole (a string holding a lone surrogate, nesting past the
// reader's limit, a line past the size limit) is still answered as the request it is when
// it is JSON text whose top-level id can be read: a tool call whose fault lies in its
// arguments is refused as its tool refuses arguments, naming the field; anything else gets
// the JSON-RPC error with its id. Text that is not JSON in form keeps the null id; an
// object without an id is a notification, never answered.
TEST(Messages, AnUnreadableRequestIsAnsweredWithItsId) {
  using K = Message::Kind;
  // Seventy levels, more than the message reader accepts.
  const std::string deep = std::string(70, '[') + std::string(70, ']');
  // Writes the id last, after the arguments, so that the fault comes before it and the reader has
  // to go on past the fault to find the id. `args` and `id` are inserted as raw JSON text.
  auto call = [](std::string args, std::string id = "7") {
    return R"({"method":"tools/call","params":{"name":"zorva_query","arguments":)" + args +
           R"(},"jsonrpc":"2.0","id":)" + id + "}";
  };
  struct Case {
    const char* name;
    std::string line;
    K kind;
    int code;
    std::string id;
    std::string refusal;  // "CODE message @field_path" of a refused call
  };
  // A refused call has code 0, since it is answered with a tool's reply and not a JSON-RPC error.
  // The path after @ joins keys and zero-based indexes with dots: `query.fields.1` is the second
  // field. For nesting the path is empty, which means the arguments as a whole. The object cut at
  // 90 bytes stops inside the key "jsonrpc", before any id.
  const Case cases[] = {
      {"a surrogate in an argument", call(R"({"session_id":"\ud800x"})"), K::Refused, 0, "7",
       "INVALID_ARGUMENT lone leading surrogate in hex escape @session_id"},
      {"a surrogate deep in the arguments",
       call(R"({"session_id":"s","query":{"kind":"search","fields":["a","b\ud800"],"text":"x"}})"), K::Refused, 0, "7",
       "INVALID_ARGUMENT lone leading surrogate in hex escape @query.fields.1"},
      {"a surrogate, the id a string", call(R"({"session_id":"\ud800x"})", R"("q")"), K::Refused, 0, R"("q")",
       "INVALID_ARGUMENT lone leading surrogate in hex escape @session_id"},
      {"the arguments nested past the limit", call(R"({"query":)" + deep + "}"), K::Refused, 0, "7",
       "INVALID_ARGUMENT arguments nest too deeply @"},
      {"the id first",
       R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"arguments":{"a":"\ud800x"},"name":"zorva_jobs"}})",
       K::Refused, 0, "3", "INVALID_ARGUMENT lone leading surrogate in hex escape @a"},
      {"a surrogate outside the arguments",
       R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"zorva_query","arguments":{},"_meta":{"x":"\ud800x"}}})",
       K::Invalid, -32700, "8", ""},
      {"nested past the limit outside the arguments",
       R"({"jsonrpc":"2.0","id":9,"method":"ping","params":{"_meta":)" + deep + "}}", K::Invalid, -32700, "9", ""},
      {"a surrogate in a method", R"({"jsonrpc":"2.0","id":10,"method":"x\ud800"})", K::Invalid, -32700, "10", ""},
      {"a trailing surrogate in an argument", call(R"({"session_id":"\udc00"})"), K::Refused, 0, "7",
       "INVALID_ARGUMENT lone trailing surrogate in hex escape @session_id"},
      {"no id", R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"zorva_query","arguments":{"a":"\ud800"}}})",
       K::Notification, 0, "null", ""},
      {"a notification nested past the limit",
       R"({"jsonrpc":"2.0","method":"notifications/x","params":{"deep":)" + std::string(200, '[') +
           std::string(200, ']') + "}}",
       K::Notification, 0, "null", ""},
      {"a notification holding a lone surrogate", R"({"jsonrpc":"2.0","method":"notifications/x","params":{"a":"\udc00"}})",
       K::Notification, 0, "null", ""},
      {"an id that is no id", call(R"({"a":"\ud800"})", "1.5"), K::Invalid, -32700, "null", ""},
      {"text after the object", call(R"({"a":"\ud800"})") + "x", K::Invalid, -32700, "null", ""},
      {"an object cut short", call(R"({"a":"\ud800"})").substr(0, 90), K::Invalid, -32700, "null", ""},
      {"a bare word inside", call(R"({"a":"\ud800","b":nope})"), K::Invalid, -32700, "null", ""},
  };
  for (const Case& c : cases) {
    // Names the case in each failure message, as the lines themselves are long and alike.
    SCOPED_TRACE(c.name);
    Message m = parse_message(c.line);
    EXPECT_EQ(m.kind, c.kind);
    EXPECT_EQ(m.error_code, c.code);
    EXPECT_EQ(text(m.id), c.id);
    // The other kinds carry no refusal to compare.
    if (c.kind != K::Refused) continue;
    ASSERT_TRUE(m.refusal);
    // The string_view makes this compare characters; two `const char*` would be compared by
    // address.
    EXPECT_EQ(m.tool, c.name == std::string_view("the id first") ? "zorva_jobs" : "zorva_query");
    // to_value() gives the code as a JSON string, quotes included, so the expected text gets
    // quotes around its first word. "(none)" keeps an unset path apart from an empty one, which
    // would otherwise both print as nothing after the @.
    EXPECT_EQ(text(json::to_value(m.refusal->code)) + " " + m.refusal->message + " @" +
                  m.refusal->field_path.value_or("(none)"),
              "\"" + c.refusal.substr(0, c.refusal.find(' ')) + "\"" + c.refusal.substr(c.refusal.find(' ')));
    EXPECT_FALSE(m.refusal->retryable);
  }
}

// A line past the size limit is skimmed as it comes, in pieces, and never kept: a tool call
// among such lines is refused as too large with its id, other requests get the JSON-RPC
// error with theirs, a notification nothing, and the lines around them are read as they are.
TEST(Messages, ALineTooLongIsAnsweredWithItsId) {
  // A limit of 64 bytes: the ping lines are 40 bytes long and pass, while the 200 letters of `big`
  // push any line holding them over it.
  LineReader reader(64);
  std::vector<std::string> lines;
  std::vector<Message> oversize;
  const std::string big(200, 'a');
  // The long lines put their id in different places: after the long text in the tool call, before
  // it in the ping, nowhere in the other two. The last line has no line end.
  const std::string stream = R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                             "\n"
                             R"({"method":"tools/call","params":{"name":"zorva_query","arguments":{"text":")" + big +
                             R"("}},"jsonrpc":"2.0","id":2})"
                             "\n"
                             R"({"jsonrpc":"2.0","id":"p","method":"ping","params":{"_meta":{"text":")" + big +
                             R"("}}})"
                             "\n" +
                             big + "\n" +
                             R"({"jsonrpc":"2.0","method":"notifications/x","params":{"text":")" + big + R"("}})"
                             "\n" +
                             R"({"jsonrpc":"2.0","id":3,"method":"ping"})";
  auto on_line = [&](std::string_view l) { lines.emplace_back(l); };
  auto on_oversize = [&](const MessageSkim::Found& f) { oversize.push_back(oversize_message(f)); };
  // Pieces of seven bytes split keys, ids and string values across calls, so the reader has to
  // keep its place from one feed to the next. substr() shortens the last piece by itself.
  for (std::size_t i = 0; i < stream.size(); i += 7) reader.feed(std::string_view(stream).substr(i, 7), on_line, on_oversize);
  // Delivers the last line, which no line end has closed; without this call it would be missing
  // from `lines`.
  reader.finish(on_line, on_oversize);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(parse_message(lines[0]).id.as_u64(), 1u);
  EXPECT_EQ(parse_message(lines[1]).id.as_u64(), 3u);
  // Four of the six lines are too long, and they arrive in the order of the stream.
  ASSERT_EQ(oversize.size(), 4u);
  EXPECT_EQ(oversize[0].kind, Message::Kind::Refused);
  EXPECT_EQ(text(oversize[0].id), "2");
  ASSERT_TRUE(oversize[0].refusal);
  EXPECT_EQ(oversize[0].refusal->code, agent::ErrorCode::ResourceLimit);
  // The number is 8 × 1024 × 1024 and part of the message itself; it does not follow the reader's
  // limit, which is 64 here.
  EXPECT_EQ(oversize[0].refusal->message,
            "the arguments make the request larger than the 8388608 bytes a message may hold");
  // An empty path again: the arguments as a whole are too large, and no single field is named.
  EXPECT_EQ(oversize[0].refusal->field_path, "");
  EXPECT_FALSE(oversize[0].refusal->retryable);
  EXPECT_EQ(oversize[1].kind, Message::Kind::Invalid);
  // -32600, where a line that fits but cannot be read gets -32700.
  EXPECT_EQ(oversize[1].error_code, -32600);
  EXPECT_EQ(text(oversize[1].id), R"("p")");
  EXPECT_EQ(oversize[2].kind, Message::Kind::Invalid);
  // A run of letters is not JSON, so there is no id to find.
  EXPECT_EQ(text(oversize[2].id), "null");
  EXPECT_EQ(oversize[3].kind, Message::Kind::Notification) << "never answered";
  EXPECT_EQ(oversize[3].method, "notifications/x");
}

}  // namespace
}  // namespace zorva::mcp::server
