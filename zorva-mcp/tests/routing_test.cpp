// Tool routing across fake windows, the tool-call tasks (images lifted out of artifact
// reads), the preview's wait, and how envelopes become tool results.
#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "fake_window.h"
#include "server/envelopes.h"
#include "server/preview.h"
#include "server/routing.h"
#include "server/tasks.h"
#include "zorva/base/json/codec.h"

namespace zorva::mcp::server {
namespace {

using agent::ErrorCode;
using test::FakeWindow;

// Parses a JSON literal and dereferences the result without a check, so pass it valid JSON only.
json::Value j(std::string_view text) { return *json::parse(text); }
// Gives the compact text that the expected literals are compared with. Object members come out
// sorted by key: an envelope written as z, ok, a prints as a, ok, z. An expected string must
// therefore list its members alphabetically, in whatever order the value was built.
std::string text(const json::Value& v) { return compact_text(v); }
const bridge::BridgeSettings kSettings{"desktop", "test"};

// Builds the `data` of a window's zorva_sessions answer. The entries differ in dataset_name only,
// and an empty list gives `"sessions":[]`, which stands for a running window with nothing open.
json::Value sessions_of(std::initializer_list<const char*> names) {
  json::Value::Array list;
  for (const char* n : names) {
    list.push_back(json::Value::object({{"dataset_name", n}, {"access", "assist"}, {"writer", true}}));
  }
  return json::Value::object({{"sessions", json::Value(std::move(list))}, {"unavailable", json::Value::array()}});
}

TEST(Routing, SessionsAreMergedOverEveryWindow) {
  test::AgentEnv env;
  {
    // With no window at all the call still returns a complete envelope: empty lists in `data`
    // beside a retryable error, so a caller can read `data` either way.
    auto none = route_tool_call(kSettings, "zorva_sessions", json::Value::object());
    EXPECT_EQ(text(none),
              R"({"api_version":"1.0","data":{"sessions":[],"unavailable":[]},"error":{"code":"APP_NOT_RUNNING",)"
              R"("message":"No Zorva window with agent access is running.","recovery":"Ask the user to open Zorva, open a )"
              R"(dataset and enable File ▸ Agent Access for this profile; then call zorva_sessions again.",)"
              R"("retryable":true},"ok":false,"request_id":"adapter"})");
  }
  // The credential is made before the first FakeWindow, as in every test here that uses one.
  env.make_credential();
  FakeWindow a(env, "aa01"), b(env, "bb01");
  a.handler = [&](const std::string&, const json::Value&) { return test::ok_envelope(a.session_id(), sessions_of({"x", "y"})); };
  // The crashed window still counts as an instance to ask, but connecting to it fails. It
  // therefore turns up under `unavailable` with the system's error text instead of vanishing from
  // the answer.
  b.crash();
  // The session_id of the arguments plays no part: every window is asked.
  auto merged = route_tool_call(kSettings, "zorva_sessions", j(R"({"session_id":"ses_zz_1"})"));
  // One window that lists sessions is enough for success; the failure of bb01 only adds an entry
  // to `unavailable`.
  EXPECT_TRUE(envelope_ok(merged));
  EXPECT_EQ(merged.find("request_id")->as_string(), "adapter");
  // A merged answer belongs to no single window, so it carries no session_id, and its request_id
  // is the adapter's own.
  EXPECT_FALSE(merged.find("session_id"));
  EXPECT_EQ(merged.find("data")->find("sessions")->as_array().size(), 2u);
  EXPECT_EQ(text(*merged.find("data")->find("unavailable")),
            R"j(["bb01: Zorva instance bb01 does not answer: No such file or directory (os error 2)"])j");

  // No session anywhere: the last window's error decides (here the crashed one's), and
  // `data` lists every window that failed.
  a.refusal = agent::ControlError::make(ErrorCode::AccessDenied, "profile `desktop` is disabled");
  // The handler of `a` is still set, but a refusal wins over it. aa01 gives ACCESS_DENIED and
  // bb01, asked after it, fails to connect, so APP_NOT_RUNNING is the error reported.
  auto refused = route_tool_call(kSettings, "zorva_sessions", json::Value::object());
  EXPECT_EQ(refused.find("error")->find("code")->as_string(), "APP_NOT_RUNNING");
  EXPECT_EQ(text(*refused.find("data")),
            R"({"sessions":[],"unavailable":["aa01: profile `desktop` is disabled",)"
            R"j("bb01: Zorva instance bb01 does not answer: No such file or directory (os error 2)"]})j");
}

TEST(Routing, SessionsOfWindowsThatAnswerWithoutDatasetsOrWithErrors) {
  test::AgentEnv env;
  env.make_credential();
  FakeWindow a(env, "aa01");
  // The window answers successfully but lists no sessions. That must be told apart from no window
  // running: the code is NO_SESSION and `unavailable` stays empty.
  a.handler = [&](const std::string&, const json::Value&) { return test::ok_envelope(a.session_id(), sessions_of({})); };
  auto empty = route_tool_call(kSettings, "zorva_sessions", json::Value::object());
  EXPECT_EQ(empty.find("error")->find("code")->as_string(), "NO_SESSION");
  EXPECT_EQ(empty.find("error")->find("message")->as_string(), "Zorva is running but has no dataset open for this profile");
  EXPECT_EQ(text(*empty.find("data")), R"({"sessions":[],"unavailable":[]})");

  // A window refusing the profile: its ACCESS_DENIED as it sent it.
  a.refusal = agent::ControlError::make(ErrorCode::AccessDenied, "profile `desktop` is disabled");
  auto refused = route_tool_call(kSettings, "zorva_sessions", json::Value::object());
  EXPECT_EQ(text(*refused.find("error")),
            R"({"code":"ACCESS_DENIED","message":"profile `desktop` is disabled","retryable":false})");
  EXPECT_EQ(text(*refused.find("data")), R"({"sessions":[],"unavailable":["aa01: profile `desktop` is disabled"]})");

  // A running window too busy to let the call in says so; it is not "no window".
  a.refusal = agent::ControlError::make(ErrorCode::ResourceLimit, "Zorva is busy: too many connections are waiting to be let in")
                  .with_recovery("Retry in a moment.");
  auto busy = route_tool_call(kSettings, "zorva_sessions", json::Value::object());
  // The window's whole error record is kept, recovery text and retryable flag included, so the
  // caller learns that trying again may help.
  EXPECT_EQ(text(*busy.find("error")),
            R"({"code":"RESOURCE_LIMIT","message":"Zorva is busy: too many connections are waiting to be let in",)"
            R"("recovery":"Retry in a moment.","retryable":true})");
  // Without this reset the busy refusal would go on answering and the handler set next would never
  // be reached.
  a.refusal.reset();

  // An error envelope without a message string: "refused"; no error record to keep.
  a.handler = [](const std::string&, const json::Value&) { return j(R"({"ok":false,"error":{"code":7}})"); };
  // The window did answer, but its error has a number as code and no message. Nothing in it can be
  // passed on, so the code falls back to APP_NOT_RUNNING and the window is listed as "refused".
  auto odd = route_tool_call(kSettings, "zorva_sessions", json::Value::object());
  EXPECT_EQ(odd.find("error")->find("code")->as_string(), "APP_NOT_RUNNING");
  EXPECT_EQ(text(*odd.find("data")->find("unavailable")), R"(["aa01: refused"])");
}

TEST(Routing, CapabilitiesWithAndWithoutAWindow) {
  test::AgentEnv env;
  // Unlike zorva_sessions, this tool succeeds with no window: the adapter answers from what it
  // knows itself, adds a warning and leaves `analyses` out.
  auto local = route_tool_call(kSettings, "zorva_capabilities", json::Value::object());
  EXPECT_TRUE(envelope_ok(local));
  EXPECT_EQ(text(*local.find("warnings")), R"(["no Zorva window is reachable; analysis catalogs need a running Zorva"])");
  const json::Value& data = *local.find("data");
  EXPECT_FALSE(data.find("host_connected")->as_bool());
  EXPECT_FALSE(data.find("analyses"));
  // The counts, the version and the limits are pinned exactly, so adding an error code or a tool,
  // or changing a limit, means changing these lines too.
  EXPECT_EQ(data.find("error_codes")->as_array().size(), 21u);
  EXPECT_EQ(data.find("tools")->as_array().size(), 14u);
  EXPECT_EQ(data.find("build_version")->as_string(), "1.4.0");
  EXPECT_EQ(text(*data.find("limits")),
            R"({"default_rows":100,"heavy_jobs_concurrent":1,"max_cell_chars":512,"max_node_list":10000,)"
            R"("max_request_bytes":4194304,"max_rows":1000,"max_text_bytes":65536,"max_wait_ms":5000,)"
            R"("preview_retention_hours":24,"receipt_retention_hours":168})");
  EXPECT_EQ(local.find("request_id")->as_string(), "adapter");

  env.make_credential();
  FakeWindow a(env, "aa01"), b(env, "bb01"), c(env, "cc01");
  a.refusal = agent::ControlError::make(ErrorCode::AccessDenied, "no");
  // A refusal and an error envelope are treated differently. aa01 refuses, so the next window is
  // tried; bb01 answers, if only with an error, and that answer is final. cc01 must not be called.
  b.handler = [&](const std::string&, const json::Value&) {
    return test::error_envelope(b.session_id(), agent::ControlError::make(ErrorCode::Internal, "b says no"));
  };
  auto answered = route_tool_call(kSettings, "zorva_capabilities", json::Value::object());
  EXPECT_EQ(answered.find("error")->find("message")->as_string(), "b says no");
  EXPECT_TRUE(c.tools_called().empty());

  // With a session it goes to that session's window only.
  auto bound = route_tool_call(kSettings, "zorva_capabilities", json::Value::object({{"session_id", c.session_id()}}));
  EXPECT_TRUE(envelope_ok(bound));
  // cc01 had no calls before this, so the single entry is the bound call, which passed over aa01
  // and bb01 although they come first.
  EXPECT_EQ(c.tools_called(), std::vector<std::string>{"zorva_capabilities"});
}

TEST(Routing, SessionBoundToolsNeedATextSessionId) {
  test::AgentEnv env;
  env.make_credential();
  FakeWindow w(env, "aa01");
  // A session_id of the wrong type, a missing one and arguments that are no object at all give the
  // same error. The adapter makes it itself, before any window is called.
  for (const char* args : {R"({"session_id":42})", R"({})", R"([1])"}) {
    auto e = route_tool_call(kSettings, "zorva_query", j(args));
    EXPECT_EQ(text(e),
              R"({"api_version":"1.0","error":{"code":"INVALID_ARGUMENT","field_path":"session_id",)"
              R"("message":"session_id is required","retryable":false},"ok":false,"request_id":"adapter"})")
        << args;
  }
  EXPECT_TRUE(w.tools_called().empty());
  // Arguments travel unchanged, the window's envelope comes back as it came.
  auto args = j(R"({"session_id":"ses_aa01_1","scope_id":"scp_1","query":{"kind":"node","id":"n\"1"}})");
  w.handler = [&](const std::string&, const json::Value& got) {
    // The escaped quote in the id shows that the arguments survive being encoded and parsed again.
    // STALE_REVISION below proves that this handler, and so this check, really ran.
    EXPECT_EQ(got, args);
    return test::error_envelope(w.session_id(), agent::ControlError::make(ErrorCode::StaleRevision, "moved"));
  };
  auto e = route_tool_call(kSettings, "zorva_query", args);
  // This id comes from the window; an envelope made by the adapter would say "adapter".
  EXPECT_EQ(e.find("request_id")->as_string(), "req_abcd1234_1");
  EXPECT_EQ(e.find("error")->find("code")->as_string(), "STALE_REVISION");
}

TEST(ToolResults, ShapeAndErrorFlag) {
  struct Case {
    const char* envelope;
    bool is_error;
  };
  // Only a boolean `true` in `ok` counts as success. A missing `ok`, the string "true", null and
  // an array are all flagged as errors.
  for (const Case& c : {Case{R"({"ok":true,"data":{"a":1}})", false}, Case{R"({"ok":false})", true}, Case{R"({})", true},
                        Case{R"({"ok":"true"})", true}, Case{"null", true}, Case{"[true]", true}}) {
    json::Value r = envelope_to_tool_result(j(c.envelope), std::nullopt);
    EXPECT_EQ(r.find("isError")->as_bool(), c.is_error) << c.envelope;
    EXPECT_EQ(r.find("content")->as_array().size(), 1u);
    EXPECT_EQ(r.find("content")->as_array()[0].find("text")->as_string(), text(j(c.envelope)));
    // The text item holds the whole envelope in every case, but structuredContent is given only
    // when the envelope is an object.
    const json::Value* sc = r.find("structuredContent");
    EXPECT_EQ(sc != nullptr, j(c.envelope).is_object()) << c.envelope;
  }
  // A picture becomes a second content item after the text. The number 2.0 must stay 2.0 and not
  // turn into 2.
  json::Value r = envelope_to_tool_result(j(R"({"z":1,"ok":true,"a":2.0})"), InlineImage{"iVBOR"});
  EXPECT_EQ(text(r), R"({"content":[{"text":"{\"a\":2.0,\"ok\":true,\"z\":1}","type":"text"},)"
                     R"({"data":"iVBOR","mimeType":"image/png","type":"image"}],"isError":false,)"
                     R"("structuredContent":{"a":2.0,"ok":true,"z":1}})");
}

TEST(ToolResults, ArtifactReadsGiveTheirPictureAsAnImageOnly) {
  test::AgentEnv env;
  env.make_credential();
  FakeWindow w(env, "aa01");
  auto settings = std::make_shared<const bridge::BridgeSettings>(kSettings);
  const json::Value args = json::Value::object({{"session_id", w.session_id()}, {"artifact_id", "art_1"}});
  struct Case {
    const char* data;  // the window's data, or "-" for an error envelope
    const char* image;
    const char* shown;
  };
  // The image_base64 member is taken out of `data` even when it is null, and then no image
  // results. An error envelope has no `data`, so an artifact read gives it `"data":null`.
  for (const Case& c : {Case{R"({"artifact":{"artifact_id":"art_1"},"image_base64":"QUJD"})", "QUJD", R"({"artifact":{"artifact_id":"art_1"}})"},
                        Case{R"({"artifact":{},"image_base64":null})", "", R"({"artifact":{}})"},
                        Case{R"({"artifact":{}})", "", R"({"artifact":{}})"}, Case{"-", "", "null"}}) {
    w.handler = [&](const std::string&, const json::Value&) {
      if (std::string_view(c.data) == "-") {
        return test::error_envelope(w.session_id(), agent::ControlError::make(ErrorCode::HandleExpired, "gone"));
      }
      return test::ok_envelope(w.session_id(), j(c.data));
    };
    ToolReply reply = tool_call_task(settings, "zorva_artifact_read", args);
    EXPECT_EQ(reply.image ? reply.image->data : "", c.image) << c.data;
    EXPECT_EQ(text(*reply.envelope.find("data")), c.shown) << c.data;
    // The picture must not travel a second time as base64 inside the envelope's text.
    EXPECT_EQ(text(reply.envelope).find("QUJD"), std::string::npos);
  }
  // Other tools' envelopes are left alone: a failed call shows no data member.
  ToolReply other = tool_call_task(settings, "zorva_inspect", json::Value::object({{"session_id", "ses_gone_1"}}));
  EXPECT_FALSE(other.envelope.find("data"));
  EXPECT_FALSE(other.image);
}

// A scripted window for the preview: answers in order, recording each call.
struct Script {
  std::deque<json::Value> answers;
  std::vector<std::pair<std::string, json::Value>> calls;
  // The returned function points back to this Script, which must outlive it. Once the scripted
  // answers are used up, each further call reports a job still running at revision 9, so a test
  // can poll until its budget ends.
  WindowCall call() {
    return [this](std::string_view tool, const json::Value& args) {
      calls.emplace_back(std::string(tool), args);
      if (answers.empty()) return ok_jobs("running", 9);
      json::Value a = std::move(answers.front());
      answers.pop_front();
      return a;
    };
  }
  // `extra` is raw JSON put straight after the state, so it must start with a comma, as in
  // `,"artifacts":["art_9"]`.
  static json::Value ok_jobs(const char* state, std::uint64_t revision, const char* extra = "") {
    return j(std::string(R"({"ok":true,"view_revision":)") + std::to_string(revision) +
             R"(,"data":{"jobs":[{"job_id":"job_1","state":")" + state + "\"" + extra + "}]}}");
  }
};

// Revision 4 and the warning "w" are markers: they show whether a result kept the preview's own
// values or replaced them.
const json::Value kPreview = j(R"({"ok":true,"view_revision":4,"warnings":["w"],"data":{"job_id":"job_1","state":"queued"}})");

TEST(Preview, WaitBudgetsFromTheArguments) {
  struct Case {
    const char* args;
    std::uint64_t budget;
  };
  // Whole numbers from 0 up are kept but capped, so 25000 becomes 10000. Negative, fractional,
  // text or missing values, and arguments that are no object, give the default of 5000. Zero is a
  // real budget, not a missing one.
  for (const Case& c : {Case{R"({"wait_ms":25000})", 10000}, Case{R"({"wait_ms":-1})", 5000}, Case{R"({"wait_ms":2.5})", 5000},
                        Case{R"({"wait_ms":"9"})", 5000}, Case{R"({})", 5000}, Case{"[]", 5000}, Case{R"({"wait_ms":0})", 0},
                        Case{R"({"wait_ms":7000})", 7000}}) {
    EXPECT_EQ(wait_budget_ms(j(c.args)), c.budget) << c.args;
  }
}

TEST(Preview, CompletedJobGivesTheArtifactAndItsPicture) {
  Script s;
  // The answers in order: the preview, a poll that finds the job unfinished, a poll that finds it
  // completed with art_9, and the artifact read.
  s.answers = {kPreview, Script::ok_jobs("publishing", 5), Script::ok_jobs("completed", 6, R"(,"artifacts":["art_9"])"),
               j(R"({"ok":true,"request_id":"r3","data":{"artifact":{"artifact_id":"art_9"},"image_base64":"UE5H"}})")};
  ToolReply r = preview_and_wait_with(s.call(), j(R"({"session_id":"ses_a_1","wait_ms":7000})"), std::chrono::milliseconds(0));
  ASSERT_TRUE(r.image);
  EXPECT_EQ(r.image->data, "UE5H");
  EXPECT_EQ(r.image->mime_type, "image/png");
  // The result is the artifact read's envelope, hence request_id r3, with job_id and the final
  // state added to its `data`. The preview's revision and warning are gone.
  EXPECT_EQ(text(r.envelope),
            R"({"data":{"artifact":{"artifact_id":"art_9"},"job_id":"job_1","state":"completed"},"ok":true,"request_id":"r3"})");
  ASSERT_EQ(s.calls.size(), 4u);
  // The first poll asks the window for 5000 ms, a later one for no more than what is left.
  EXPECT_EQ(text(s.calls[1].second), R"({"job_ids":["job_1"],"session_id":"ses_a_1","wait_ms":5000})");
  EXPECT_LE(s.calls[2].second.find("wait_ms")->as_u64(), 7000u);
  EXPECT_EQ(text(s.calls[3].second), R"({"artifact_id":"art_9","representation":"image","session_id":"ses_a_1"})");
}

TEST(Preview, RefusalsFailuresAndTheTimeout) {
  {
    Script s;  // the preview refused: its envelope, nothing more
    s.answers = {j(R"({"ok":false,"error":{"code":"STALE_REVISION"}})")};
    ToolReply r = preview_and_wait_with(s.call(), j("{}"), std::chrono::milliseconds(0));
    EXPECT_EQ(s.calls.size(), 1u);
    EXPECT_FALSE(envelope_ok(r.envelope));
  }
  {
    Script s;  // the job failed: the jobs answer with the job's error, no data
    // The jobs call itself succeeds; only the job inside it failed. Its error is lifted to the top
    // and `ok` turns false, so the caller doesn't have to look into the job list.
    s.answers = {kPreview, j(R"({"ok":true,"request_id":"r2","data":{"jobs":[{"state":"failed","error":{"code":"GPU_UNAVAILABLE"}}]}})")};
    ToolReply r = preview_and_wait_with(s.call(), j(R"({"session_id":"s"})"), std::chrono::milliseconds(0));
    EXPECT_EQ(text(r.envelope), R"({"data":null,"error":{"code":"GPU_UNAVAILABLE"},"ok":false,"request_id":"r2"})");
  }
  {
    Script s;  // wait_ms 0: no poll; the warning names the budget and the job
    s.answers = {kPreview};
    ToolReply r = preview_and_wait_with(s.call(), j(R"({"wait_ms":0})"), std::chrono::milliseconds(0));
    EXPECT_EQ(s.calls.size(), 1u);
    // With no poll made, revision 4 of the preview stays, while its warning "w" gives way to the
    // one about waiting.
    EXPECT_EQ(text(r.envelope),
              R"({"data":{"job_id":"job_1","state":"queued"},"ok":true,"view_revision":4,"warnings":["the preview is )"
              R"(not ready after 0 ms; follow job job_1 with zorva_jobs, then read its artifact with zorva_artifact_read"]})");
  }
  {
    Script s;  // the budget runs out: the latest jobs answer's revision; a window answering at
               // once is not asked in a tight loop
    s.answers = {kPreview};
    // A 300 ms budget with polls 100 ms apart leaves room for polls at about 0, 100, 200 and
    // perhaps 300 ms. With the preview that makes at most 5 calls; the lower bound of 2 allows for
    // a slow machine.
    ToolReply r = preview_and_wait_with(s.call(), j(R"({"wait_ms":300})"), std::chrono::milliseconds(100));
    EXPECT_FALSE(r.image);
    // Revision 9 comes from the scripted polls; 4 would mean that the preview's older revision was
    // kept.
    EXPECT_EQ(r.envelope.find("view_revision")->as_u64(), 9u);
    EXPECT_GE(s.calls.size(), 2u);
    EXPECT_LE(s.calls.size(), 5u) << "polls that came back at once must be spaced out";
  }
}

TEST(Preview, AllCallsOfOnePreviewShareOneConnection) {
  test::AgentEnv env;
  env.make_credential();
  FakeWindow w(env, "aa01");
  // One handler plays all three steps, chosen by tool name. The job is complete at the first poll,
  // so the exchange is exactly one call of each tool.
  w.handler = [&](const std::string& tool, const json::Value&) {
    if (tool == "zorva_view_preview") return test::ok_envelope(w.session_id(), j(R"({"job_id":"job_1","state":"queued"})"));
    if (tool == "zorva_jobs") return test::ok_envelope(w.session_id(), j(R"({"jobs":[{"state":"completed","artifacts":["a"]}]})"));
    return test::ok_envelope(w.session_id(), j(R"({"artifact":{"artifact_id":"a"},"image_base64":"QQ=="})"));
  };
  ToolReply r = preview_and_wait(kSettings, json::Value::object({{"session_id", w.session_id()}}));
  ASSERT_TRUE(r.image);
  auto seen = w.connections();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].tools, (std::vector<std::string>{"zorva_view_preview", "zorva_jobs", "zorva_artifact_read"}));
  // Request ids count up from 1 within the connection; a new connection per call would also fail
  // the size check above.
  EXPECT_EQ(seen[0].ids, (std::vector<std::uint64_t>{1, 2, 3}));
}

}  // namespace
}  // namespace zorva::mcp::server
