// The zorva-mcp program itself: its command line, serving over real pipes (answers out of
// order, cancellation, the end of the input), and the doctor and schemas commands.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <set>

#include "fake_window.h"
#include "server/cli.h"
#include "server/envelopes.h"
#include "zorva/base/json/codec.h"
#include "zorva/testkit/process.h"
#include "zorva/testkit/temp_dir.h"

namespace zorva::mcp {
namespace {

namespace stdfs = std::filesystem;
using testkit::run_process;

// The program's path goes in first because the process helpers take the whole command line, so
// callers list only the arguments.
std::vector<std::string> with_program(std::vector<std::string> args) {
  args.insert(args.begin(), ZORVA_PROGRAM);
  return args;
}

// The text fields are plain pointers, so a string built at run time, such as the usage text, must
// outlive the table that points into it.
struct CliCase {
  std::vector<std::string> args;
  int status;
  const char* out;  // exact, or "*" for anything
  const char* err;
};

TEST(CommandLine, HelpVersionAndProfileErrors) {
  // Help is compared byte for byte, so a new version number or a reworded command line has to be
  // carried over here as well.
  const std::string usage =
      "zorva-mcp 1.4.0: MCP adapter for Zorva\n\nusage:\n"
      "  zorva-mcp [--profile NAME]          serve MCP over stdio\n"
      "  zorva-mcp doctor [--profile NAME]   check setup and running Zorva windows\n"
      "  zorva-mcp schemas DIR               write tool JSON Schemas\n";
  const std::string rule = "Error: a profile name is 1–32 letters, digits, `-` or `_`\n";
  // Help and version win over what follows them: `--version --profile` exits with 0 although
  // `--profile` alone is an error. The name cases sit at the edges of the rule: `--profile=` gives
  // an empty name rather than none, 33 letters is one over the limit, and `a.b` has a character
  // outside the set.
  const CliCase cases[] = {
      {{"-h"}, 0, usage.c_str(), ""},
      {{"--help", "doctor"}, 0, usage.c_str(), ""},
      {{"-V", "x"}, 0, "zorva-mcp 1.4.0 (build 107)\n", ""},
      {{"--version", "--profile"}, 0, "zorva-mcp 1.4.0 (build 107)\n", ""},
      {{"--profile"}, 1, "", "Error: --profile needs a name\n"},
      {{"--profile="}, 1, "", rule.c_str()},
      {{"--profile", std::string(33, 'a')}, 1, "", rule.c_str()},
      {{"doctor", "--profile=a.b"}, 1, "", rule.c_str()},
      {{"schemas"}, 1, "", "Error: give an output directory\n"},
  };
  for (const CliCase& c : cases) {
    auto run = run_process(with_program(c.args));
    EXPECT_EQ(run.status, c.status) << c.args[0];
    EXPECT_EQ(run.out, c.out) << c.args[0];
    EXPECT_EQ(run.err, c.err) << c.args[0];
  }
}

// A running zorva-mcp with its input and output as pipes.
class Server {
 public:
  // The extra variables are `NAME=value` strings, added after those of the test's own environment.
  explicit Server(const test::AgentEnv& env, std::vector<std::string> args = {}, std::vector<std::string> extra_env = {}) {
    auto e = env.child_env();
    e.insert(e.end(), extra_env.begin(), extra_env.end());
    p_ = testkit::start_process(with_program(std::move(args)), e, true);
  }
  // A failed ASSERT leaves a test early. The child is then still ended and collected here, as long
  // as the record holds a process.
  ~Server() {
    if (p_.pid >= 0) finish();
  }
  // One call is one write, and the newline ends the message. A caller may put several messages in
  // `line`, parted by newlines, to have them arrive together. A short write counts as a failure.
  // The ASSERT leaves only this function, so the calling test goes on after it.
  void send(const std::string& line) {
    const std::string l = line + "\n";
    ASSERT_EQ(::write(p_.in_fd, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }
  // The next message, or null when none came within the time-out.
  json::Value next(std::chrono::milliseconds timeout = std::chrono::milliseconds(20000)) {
    // The deadline is set once, so output that trickles in without completing a line does not
    // lengthen the wait.
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // Buffered text comes before any read, since one read may bring several lines. With `A\nB\n`
      // in the buffer, this call returns A and the next returns B without touching the pipe.
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        auto v = json::parse(line);
        // A line that is not JSON fails the test and comes back as null, like a time-out.
        EXPECT_TRUE(v) << line;
        return v ? *v : json::Value();
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return json::Value();
      pollfd pf{p_.out_fd, POLLIN, 0};
      // A time-out and an interrupted poll both go back to the top, where the deadline decides
      // whether to wait again.
      if (::poll(&pf, 1, static_cast<int>(left.count())) <= 0) continue;
      char b[65536];
      const ssize_t n = ::read(p_.out_fd, b, sizeof b);
      // The end of the output, or a read error, gives null at once instead of using up the
      // time-out. Part of a line already read stays in the buffer for finish().
      if (n <= 0) return json::Value();
      buf_.append(b, static_cast<std::size_t>(n));
    }
  }
  // Returns the next message whatever its id, so it fits only where no other answer can come in
  // between. `params` is pasted in as raw JSON: request(5, "ping") sends
  // `"id":5,"method":"ping","params":{}`.
  json::Value request(int id, const std::string& method, const std::string& params = "{}") {
    send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method + R"(","params":)" + params + "}");
    return next();
  }
  // Takes id 0, which the tests leave free for it. The closing notification has no id and so gets
  // no answer, which is why nothing is read after it.
  void initialize() {
    json::Value r = request(0, "initialize", R"({"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}})");
    ASSERT_TRUE(r.find("result"));
    send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  }
  // Closes the input, collects the rest and the exit status.
  testkit::ProcessRun finish() {
    // Text that next() read but did not hand out goes in front, so the result holds all output the
    // test has not yet seen, in order. Tests compare it with "" to show that no stray message was
    // sent.
    testkit::ProcessRun run = testkit::finish_process(p_);
    run.out = buf_ + run.out;
    return run;
  }

 private:
  testkit::StartedProcess p_;
  std::string buf_;
};

// Three moments for the input to end: before the handshake, which is an error with status 1; after
// it, which is a clean exit; and with a call still running.
TEST(Serving, EndOfInputBeforeAndAfterInitialization) {
  test::AgentEnv env;
  {
    Server s(env);
    auto run = s.finish();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Error: connection closed: initialize request\n");
    EXPECT_EQ(run.out, "");
  }
  {
    Server s(env);
    s.initialize();
    auto run = s.finish();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "");
  }
  {
    // A call still with the window when the input ends is answered before the exit.
    env.make_credential();
    test::FakeWindow w(env, "ab01");
    // The delay keeps the call unanswered while the input is closed, so the answer can only come
    // from a server that waits for it.
    w.delay = std::chrono::milliseconds(1500);
    Server s(env);
    s.initialize();
    s.send(R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"zorva_inspect","arguments":{"session_id":")" +
           w.session_id() + R"(","sections":["state"]}}})");
    auto run = s.finish();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    auto answer = json::parse(run.out);
    ASSERT_TRUE(answer) << run.out;
    EXPECT_EQ(answer->find("id")->as_u64(), 7u);
    EXPECT_FALSE(answer->find("result")->find("isError")->as_bool());
  }
}

TEST(Serving, ASlowToolHoldsUpNeitherPingNorOtherCallsAndCancellationDropsItsAnswer) {
  test::AgentEnv env;
  env.make_credential();
  test::FakeWindow w(env, "ab01");
  // The variable is set but empty, which differs from not being set. The check on the connection's
  // client name further down relies on it.
  Server s(env, {}, {"ZORVA_MCP_CLIENT="});
  s.initialize();
  const std::string slow =
      R"({"name":"zorva_inspect","arguments":{"session_id":")" + w.session_id() + R"(","sections":["state"]}})";
  // The window holds the slow tool's answer until the other two are in.
  w.hold();
  s.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":)" + slow + "}");
  s.send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
  s.send(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"zorva_query","arguments":{"bad":1}}})");
  // Ids 2 and 3 must come back while id 1 is held. Id 3 has bad arguments and is answered with a
  // tool error, not a protocol error.
  json::Value first = s.next(), second = s.next();
  // The held call must have reached the window before the release, or the order of the answers
  // would not show that a running call holds up nothing.
  ASSERT_TRUE(w.wait_for_calls(1));
  w.release();
  json::Value third = s.next();
  EXPECT_EQ(first.find("id")->as_u64(), 2u);
  EXPECT_EQ(json::to_compact(*first.find("result")), "{}");
  EXPECT_EQ(second.find("id")->as_u64(), 3u);
  EXPECT_TRUE(second.find("result")->find("isError")->as_bool());
  EXPECT_EQ(third.find("id")->as_u64(), 1u);
  EXPECT_FALSE(third.find("result")->find("isError")->as_bool());
  EXPECT_EQ(w.connections().at(0).client, "");  // an empty ZORVA_MCP_CLIENT is sent as it is

  // A cancelled call still runs in the window, and its answer is dropped: once the server
  // has read it (and closed the call's connection), the next answer the client gets is the
  // next request's.
  w.hold();
  s.send(R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":)" + slow + "}");
  s.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":4,"reason":"user"}})");
  // Id 4 is still held, so the next message can only be this ping's answer. Messages are read in
  // turn, so the cancellation has gone in by then.
  EXPECT_EQ(s.request(5, "ping").find("id")->as_u64(), 5u);
  // The count runs from the window's start: id 1 was the first call and the cancelled id 4 is the
  // second.
  ASSERT_TRUE(w.wait_for_calls(2));
  // The newest connection is the cancelled call's. Its index is taken before the release, while no
  // other call can have added one.
  const std::size_t cancelled = w.connections().size() - 1;
  w.release();
  ASSERT_TRUE(w.wait_until_closed(cancelled));
  // An answer to id 4 passed on by mistake would be read here in place of id 6, or be left over in
  // the output checked at the end.
  EXPECT_EQ(s.request(6, "ping").find("id")->as_u64(), 6u);
  // Two calls, ids 1 and 4: the refused zorva_query is not among them.
  EXPECT_EQ(w.tools_called().size(), 2u);
  auto run = s.finish();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
}

// A job wait that the window holds, sent in one write with a capabilities call: the second is
// answered first. Round k sends k waits, so every thread from earlier rounds is idle again.
TEST(Serving, ACallSentRightAfterSlowOnesIsAnsweredFirst) {
  test::AgentEnv env;
  env.make_credential();
  test::FakeWindow w(env, "ab01");
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  // The handler shares `released` with the test's thread, so both sides touch it only under the
  // mutex.
  w.handler = [&](const std::string& tool, const json::Value&) {
    if (tool == "zorva_jobs") {
      std::unique_lock lock(mu);
      // The limit lets the window finish even if a round fails before the release. It is longer
      // than the 10 seconds the test gives the first answer, so a wait that runs out cannot pass
      // for a quick reply.
      cv.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
    }
    return test::ok_envelope(w.session_id(), json::Value::object());
  };
  Server s(env);
  s.initialize();
  const std::string capabilities = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"zorva_capabilities","arguments":{}}})";
  s.send(capabilities);
  ASSERT_EQ(s.next().find("id")->as_u64(), 1u);
  // The part of a wait request after its id, so the loop can put a fresh number in front of it.
  const std::string wait = R"(,"method":"tools/call","params":{"name":"zorva_jobs","arguments":{"session_id":")" +
                           w.session_id() + R"(","job_ids":[],"wait_ms":5000}}})";
  // Ids start well away from 1, which the capabilities call reuses in each round. The eight rounds
  // use 1 + 2 + … + 8 = 36 of them, 100 to 135.
  int id = 100;
  for (int k = 1; k <= 8; ++k) {
    {
      std::lock_guard lock(mu);
      // Reset before the new waits are sent, or they would be answered at once and the round would
      // show nothing.
      released = false;
    }
    std::string lines;
    for (int i = 0; i < k; ++i) lines += R"({"jsonrpc":"2.0","id":)" + std::to_string(id + i) + wait + "\n";
    // No newline here, as send() adds the last one. The waits and this call thus leave in one
    // write, with this call behind all of them.
    lines += capabilities;
    s.send(lines);
    json::Value first = s.next(std::chrono::seconds(10));
    ASSERT_TRUE(first.is_object()) << "round " << k << ": no answer while the window held the waits";
    EXPECT_EQ(first.find("id")->as_u64(), 1u) << "round " << k;
    {
      std::lock_guard lock(mu);
      released = true;
    }
    cv.notify_all();
    // The waits may finish in any order, so only a lower bound is checked: in round 3 the ids are
    // 103 to 105 and each must be at least 103. All k are read here, so none is left to be taken
    // for the next round's first answer.
    for (int i = 0; i < k; ++i) {
      json::Value a = s.next();
      ASSERT_TRUE(a.is_object()) << "round " << k;
      EXPECT_GE(a.find("id")->as_u64(), static_cast<std::uint64_t>(id));
    }
    id += k;
  }
  EXPECT_EQ(s.finish().status, 0);
}

TEST(Serving, MalformedMessagesAreAnsweredAndServingGoesOn) {
  test::AgentEnv env;
  Server s(env);
  s.initialize();
  // No id can be read from this line, so the error carries a null id. The wrong `jsonrpc` version
  // below still parses, so that error gives its id 9 back.
  s.send("{not json");
  json::Value e = s.next();
  EXPECT_EQ(e.find("error")->find("code")->as_i64(), -32700);
  EXPECT_TRUE(e.find("id")->is_null());
  s.send(R"({"jsonrpc":"1.0","id":9,"method":"ping"})");
  e = s.next();
  EXPECT_EQ(e.find("error")->find("code")->as_i64(), -32600);
  EXPECT_EQ(e.find("id")->as_u64(), 9u);
  // Balanced brackets are valid JSON, but 200 levels are deeper than the server accepts, and it
  // answers with the same code as for text that does not parse.
  s.send(std::string(200, '[') + std::string(200, ']'));
  EXPECT_EQ(s.next().find("error")->find("code")->as_i64(), -32700);
  // With no window running, the failure arrives as text inside an ordinary result, not as a
  // protocol error. It also shows that the three bad messages did not stop the server.
  json::Value r = s.request(10, "resources/read", R"({"uri":"zorva://sessions/ses_ab01_1/state"})");
  const std::string& body = r.find("result")->find("contents")->as_array().at(0).find("text")->as_string();
  EXPECT_NE(body.find("\"APP_NOT_RUNNING\""), std::string::npos);
  EXPECT_EQ(s.finish().status, 0);
}

TEST(Doctor, ReportsTheSetupAndEveryWindow) {
  test::AgentEnv env;
  // The doctor prints the resolved path of its executable, so the expected text needs links and
  // dots resolved too.
  const std::string exe = stdfs::canonical(ZORVA_PROGRAM).string();
  // No window, without a key file, with a link at its name (which the bridge would not
  // read), then with a key file: every line, the windows step in all.
  const stdfs::path key = env.agent() / "credentials" / "desktop.key";
  // The steps run in order and each builds on what the last one left. The second makes a key,
  // moves it aside and links to it; the third removes the link, not its target, and makes a new
  // key.
  const struct {
    std::function<void()> arrange;
    std::string key_line;
  } keys[] = {
      {[] {}, "FAIL credential: profile `desktop` has none yet; enable it in Zorva (File ▸ Agent Access)\n"},
      {[&] {
         env.make_credential();
         stdfs::rename(key, env.agent() / "copy.key");
         stdfs::create_symlink(env.agent() / "copy.key", key);
       },
       "FAIL credential: " + key.string() + " is a symbolic link; a key is read only from the file Zorva wrote\n"},
      {[&] {
         stdfs::remove(key);
         env.make_credential();
       },
       "ok   credential: profile `desktop` at " + key.string() + "\n"},
  };
  for (const auto& [arrange, key_line] : keys) {
    arrange();
    auto run = run_process(with_program({"doctor"}), env.child_env());
    // The status stays 1 even with a good key, since no window is running. The full text also
    // shows that a failed credential step does not stop the later ones.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "ok   adapter: zorva-mcp 1.4.0, control API 1.0\n"
                       "ok   executable: " + exe + "\n" + key_line +
                       "ok   runtime directory: " + env.runtime().string() + "\n"
                       "FAIL zorva: no running Zorva serves this profile (open Zorva and enable agent access)\n"
                       "note: GPU previews are rendered by Zorva itself; zorva_view_preview reports GPU_UNAVAILABLE when it cannot.\n");
    EXPECT_EQ(run.err, "");
  }
  test::FakeWindow a(env, "aa01");
  // The second session has no dataset name and no writer, which the report prints as `?` and
  // `null`.
  a.handler = [&](const std::string&, const json::Value&) {
    return test::ok_envelope(a.session_id(), *json::parse(R"({"sessions":[{"dataset_name":"flights","access":"assist",)"
                                                          R"("writer":true},{"access":"inspect"}],"unavailable":[]})"));
  };
  auto run = run_process(with_program({"doctor", "--profile", "desktop"}), env.child_env());
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("ok   credential: profile `desktop` at " + (env.agent() / "credentials" / "desktop.key").string() + "\n"),
            std::string::npos);
  EXPECT_NE(run.out.find("ok   zorva: instance aa01 (build 1.4.0) authenticated; 2 session(s): flights (assist access, "
                         "writer: true), ? (inspect access, writer: null)\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(a.connections().at(0).client, "zorva-mcp doctor");

  // Another build; a window that refuses; a reply without sessions.
  test::FakeWindow b(env, "bb01"), c(env, "cc01");
  // The window's record is written again with another build number, while the window itself goes
  // on serving.
  stdfs::remove(env.runtime() / "instances" / "bb01.json");
  auto rec = b.record();
  rec.build_version = "1.3.2";
  std::ofstream(env.runtime() / "instances" / "bb01.json") << json::to_pretty(rec);
  // A successful reply without a `sessions` field counts as 0 sessions, not as a refusal.
  b.handler = [&](const std::string&, const json::Value&) { return test::ok_envelope(b.session_id(), json::Value::object()); };
  c.handler = [](const std::string&, const json::Value&) { return *json::parse(R"({"ok":false,"error":{"code":"INTERNAL"}})"); };
  run = run_process(with_program({"doctor"}), env.child_env());
  // Window aa01 is still up and in order, yet one window with a problem is enough for status 1.
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("ok   zorva: instance bb01 (build 1.3.2) authenticated; 0 session(s)\n"
                         "FAIL versions: Zorva build 1.3.2 differs from adapter 1.4.0; use the adapter shipped with it\n"
                         "FAIL zorva: instance cc01: refused\n"),
            std::string::npos)
      << run.out;
}

// The schemas' folder passes the one output check, as every writer's does: where it cannot
// be written, nothing is, and the refusal names what stands in the way.
TEST(Schemas, APathTheOutputCheckRefusesGetsNoSchema) {
  testkit::TempDir dir;
  const stdfs::path file = dir.path() / "a-file";
  std::ofstream(file) << "kept\n";
  const stdfs::path holds = dir.path() / "holds";
  // A folder takes the name of one of the schema files, so the output folder is usable but that
  // file cannot be written.
  stdfs::create_directories(holds / "zorva_query.input.json");
  struct Case {
    stdfs::path out;
    std::string said;
  };
  // Three obstacles: the output path is a file, a parent of it is a file, or a name inside it is
  // taken by a folder. The second message ends with the system's own error text.
  const Case cases[] = {
      {file, "Error: " + file.string() + " exists and is not a folder: give a folder path\n"},
      {file / "below", "Error: " + (file / "below").string() + " (" + file.string() +
                           " is not a folder): Not a directory (os error 20)\n"},
      {holds, "Error: " + (holds / "zorva_query.input.json").string() +
                  " is a folder where the schema set writes a file; move it away or give another folder\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out.string());
    auto run = run_process(with_program({"schemas", c.out.string()}));
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.starts_with(c.said)) << run.err;
    EXPECT_EQ(testkit::slurp(file), "kept\n");
    std::size_t entries = 0;
    // Counted after each case; the one entry is the folder made above, so a schema written before
    // the refusal would make it two.
    for (const auto& e : stdfs::directory_iterator(holds)) entries += e.exists() ? 1 : 0;
    EXPECT_EQ(entries, 1u) << "nothing written beside the folder in the way";
  }
}

TEST(Schemas, WritesTheTwentyEightDocuments) {
  testkit::TempDir dir;
  const stdfs::path out = dir.path() / "a" / "b";
  // Neither `a` nor `b` exists yet, so the command has to make both. The extra argument after the
  // folder has no effect.
  auto run = run_process(with_program({"schemas", out.string(), "ignored"}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "wrote 28 schemas to " + out.string() + "\n");
  std::size_t files = 0;
  for (const auto& e : stdfs::directory_iterator(out)) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 28u);
  // Apply, frame and undo share one output schema, so their files must match to the byte.
  const std::string apply = testkit::slurp(out / "zorva_view_apply.output.json");
  EXPECT_EQ(apply, testkit::slurp(out / "zorva_view_frame.output.json"));
  EXPECT_EQ(apply, testkit::slurp(out / "zorva_view_undo.output.json"));
  EXPECT_TRUE(apply.starts_with("{\n  \"$defs\": {\n")) << apply.substr(0, 40);
  EXPECT_TRUE(apply.ends_with("}\n"));
  const std::string query = testkit::slurp(out / "zorva_query.input.json");
  auto parsed = json::parse(query);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->find("$schema")->as_string(), "https://json-schema.org/draft/2020-12/schema");

  // A second run meets its own files, replaces them without complaint and gives the same text.
  run = run_process(with_program({"schemas", out.string()}));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(testkit::slurp(out / "zorva_query.input.json"), query);

  const auto file = dir.write("plain", "x");
  run = run_process(with_program({"schemas", file.string()}));
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.err.starts_with("Error: ")) << run.err;
  EXPECT_EQ(run.out, "");
}

// A file of the user's at a name a command writes into its folder is refused before any work,
// named and kept, and nothing else is written there. The names are those each command's
// output declares.
TEST(Schemas, NoCommandReplacesAUsersFileInItsFolder) {
  testkit::TempDir dir;
  std::set<std::string> walked;
  // The names come from each command's own declaration, so a file added to a command's output is
  // covered without a change here.
  for (const server::Command& c : server::commands()) {
    if (!c.output) continue;
    const stdfs::path out = dir.path() / ("mine-" + std::string(c.word));
    for (const std::string& name : c.output(out).holds) {
      SCOPED_TRACE(std::string(c.word) + ": " + name);
      walked.insert(std::string(c.word));
      // The folder is made afresh for each name, as it is removed at the end of the pass. The
      // user's file is thus the only thing in it, and the count of 1 after the run shows nothing
      // was added.
      stdfs::create_directories(out);
      std::ofstream(out / name) << "USER DATA, not written by Zorva";
      auto run = run_process(with_program({std::string(c.word), out.string()}));
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, "Error: " + (out / name).string() + " exists and no earlier " + std::string(c.word) +
                             " wrote it; move it away or choose another output\n");
      EXPECT_EQ(testkit::slurp(out / name), "USER DATA, not written by Zorva");
      EXPECT_EQ(std::distance(stdfs::directory_iterator(out), stdfs::directory_iterator()), 1);
      stdfs::remove_all(out);
    }
  }
  // Guards against a loop that checks nothing, and makes a new command with declared output show
  // up here until it is added to the set.
  EXPECT_EQ(walked, (std::set<std::string>{"schemas"}));
}

// A schema file is replaced where an earlier run wrote it, whatever build that was, and
// refused where anything else stands at its name; the refusal names that file, not the
// first of the folder's.
TEST(Schemas, AnEarlierRunsFileIsKnownByWhatTheWriterPutsInIt) {
  testkit::TempDir dir;
  const stdfs::path out = dir.path() / "schemas";
  ASSERT_EQ(run_process(with_program({"schemas", out.string()})).status, 0);
  const std::string query = testkit::slurp(out / "zorva_query.input.json");
  const json::Value schema = *json::parse(query);
  // Changes one key and keeps the writer's layout and final newline, so the new value is the only
  // difference from a real file.
  const auto edited = [&](const char* key, json::Value v) {
    json::Value e = schema;
    e.insert(key, std::move(v));
    return server::pretty_text(e) + "\n";
  };
  struct Case {
    const char* what;
    std::string text;  // at zorva_query.input.json
    bool replaced;
  };
  // The description may differ, as it can between builds. The layout, the `$schema` value and the
  // tool must match: the same schema in compact form is refused, and so is zorva_jobs' own file
  // under zorva_query's name.
  const Case cases[] = {
      {"as written", query, true},
      {"another build's", edited("description", json::Value("Arguments of an older build.")), true},
      {"written otherwise", server::compact_text(schema) + "\n", false},
      {"another tool's", testkit::slurp(out / "zorva_jobs.input.json"), false},
      {"another draft's", edited("$schema", json::Value("http://json-schema.org/draft-07/schema#")), false},
      {"no schema", "[]\n", false},
      {"a person's", "USER DATA, not written by Zorva", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    { std::ofstream(out / "zorva_query.input.json", std::ios::binary | std::ios::trunc) << c.text; }
    // The stream above is a temporary, closed at the end of its statement, so the program finds
    // the whole text on disk. The other schema files are still those of the first run, so only
    // this name can cause a refusal.
    auto run = run_process(with_program({"schemas", out.string()}));
    EXPECT_EQ(run.status, c.replaced ? 0 : 1) << run.err;
    if (!c.replaced) {
      EXPECT_EQ(run.err, "Error: " + (out / "zorva_query.input.json").string() +
                             " exists and no earlier schemas wrote it; move it away or choose another output\n");
    }
    // A replaced file must hold the current schema again, which for the older build's text means
    // it was really rewritten. A refused one must be unchanged.
    EXPECT_EQ(testkit::slurp(out / "zorva_query.input.json"), c.replaced ? query : c.text);
  }
  // A link at the name is no file the writer put there, whatever it leads to.
  stdfs::remove(out / "zorva_query.input.json");
  // The link leads to the very text accepted in the first case, so the refusal can only come from
  // its being a link.
  const stdfs::path kept = dir.write("kept.json", query);
  stdfs::create_symlink(kept, out / "zorva_query.input.json");
  EXPECT_EQ(run_process(with_program({"schemas", out.string()})).status, 1);
  EXPECT_TRUE(stdfs::is_symlink(out / "zorva_query.input.json"));
}

}  // namespace
}  // namespace zorva::mcp
