// The bridge against fake windows: discovery, session resolution, and every way a call to a
// window can end, with the error the agent sees.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "bridge/bridge.h"
#include "zorva/control-api/agent/wire.h"
#include "fake_window.h"
#include "zorva/base/json/codec.h"
#include "zorva/testkit/temp_dir.h"

namespace zorva::mcp::bridge {
namespace {

using agent::ErrorCode;
using test::FakeWindow;
using test::HelloMode;
using test::RequestMode;

namespace stdfs = std::filesystem;

// The second field is the client name a window receives in the hello;
// `ReachesTheWindowWithTheHello` checks for it as "test client".
BridgeSettings settings(std::string profile = "desktop") { return BridgeSettings{std::move(profile), "test client"}; }

// Five records end up in the folder and two may come back. The windows are built bb01 first, so a
// result that starts with aa01 was sorted and does not just follow creation order. The third
// window lists "Desktop" with a capital, which must not match the profile "desktop".
TEST(Discovery, KeepsTheProfilesWindowsOfThisUserInInstanceOrder) {
  test::AgentEnv env;
  FakeWindow b(env, "bb01"), a(env, "aa01"), other(env, "cc01", {"Desktop", "ro"});
  // A record that others may write is not believed, nor one of another user.
  const stdfs::path instances = env.runtime() / "instances";
  // Copied from a live window's record, so apart from the id the two extra records differ from an
  // acceptable one only in their file's mode or owner.
  auto rec = b.record();
  rec.instance_id = "dd01";
  // The stream is a temporary and closes at the end of this statement, so the file is complete
  // before its mode changes. The explicit chmod is needed because the umask may strip write bits
  // at creation.
  std::ofstream(instances / "dd01.json") << json::to_pretty(rec);
  ::chmod((instances / "dd01.json").c_str(), 0666);
  rec.instance_id = "ee01";
  std::ofstream(instances / "ee01.json") << json::to_pretty(rec);
  ASSERT_EQ(::chown((instances / "ee01.json").c_str(), 65534, 65534), 0);

  auto found = discover_instances(settings());
  ASSERT_TRUE(found);
  // cc01 drops out by profile, dd01 by its mode and ee01 by its owner, which leaves aa01 and bb01.
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0].instance_id, "aa01");
  EXPECT_EQ((*found)[1].instance_id, "bb01");
  // The window left out above is found through its other profile, so it was the profile match that
  // excluded it and not a bad record.
  EXPECT_EQ(discover_instances(settings("ro"))->size(), 1u);
}

// Runs in two phases over one environment: first with no window at all, then with two. `ses__1`
// appears in both and changes from APP_NOT_RUNNING to HANDLE_EXPIRED, because once some window is
// running the id can only belong to one that is gone.
TEST(Discovery, SessionIdentifiersResolveToTheirWindow) {
  test::AgentEnv env;
  // With no window: a malformed identifier is NO_SESSION before any discovery, a
  // well-formed one APP_NOT_RUNNING.
  struct Case {
    const char* id;
    ErrorCode code;
  };
  // `ses_abc` has nothing after a second underscore and `sess_a_1` has another prefix, so both are
  // malformed. `ses__1` has an empty instance part and still counts as well formed.
  for (const Case& c : {Case{"ses_abc", ErrorCode::NoSession}, Case{"sess_a_1", ErrorCode::NoSession},
                        Case{"", ErrorCode::NoSession}, Case{"ses__1", ErrorCode::AppNotRunning},
                        Case{"ses_ab01_1", ErrorCode::AppNotRunning}}) {
    auto r = resolve_session(settings(), c.id);
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error().code, c.code) << c.id;
  }
  // Not retryable, since the same text would fail again; the field path and the recovery tell the
  // agent which argument to replace and where to get a new one.
  auto malformed = resolve_session(settings(), "ses_abc").error();
  EXPECT_EQ(malformed.message, "`ses_abc` is not a session_id");
  EXPECT_EQ(malformed.field_path, "session_id");
  EXPECT_EQ(malformed.recovery, "Call zorva_sessions for current session IDs.");
  EXPECT_FALSE(malformed.retryable);

  // The second window serves only the profile "other", so settings for "desktop" must treat it as
  // absent.
  FakeWindow w(env, "ab01"), hidden(env, "cd01", {"other"});
  // The instance id is the text between the first two underscores, here `ab01`; the rest, `7_x`,
  // does not keep the window from being found.
  auto r = resolve_session(settings(), "ses_ab01_7_x");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->instance_id, "ab01");
  // In turn: an empty instance id, a window that the profile does not cover, and an id that
  // differs only in case. All three give the same answer, so the agent does not learn that cd01
  // exists.
  for (const char* id : {"ses__1", "ses_cd01_1", "ses_AB01_1"}) {
    auto gone = resolve_session(settings(), id);
    ASSERT_FALSE(gone) << id;
    EXPECT_EQ(gone.error().code, ErrorCode::HandleExpired) << id;
    EXPECT_EQ(gone.error().message, "the Zorva window that issued this session is gone");
    EXPECT_EQ(gone.error().field_path, "session_id");
  }
}

TEST(Call, ReachesTheWindowWithTheHello) {
  test::AgentEnv env;
  // Must come before the window is built: its constructor reads the key once, and a window without
  // a key refuses each hello it would otherwise check.
  env.make_credential();
  FakeWindow w(env, "ab01");
  auto args = json::Value::object({{"session_id", w.session_id()}, {"q", "x"}});
  auto r = call_instance(settings(), w.record(), "zorva_inspect", args);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->find("data")->find("tool")->as_string(), "zorva_inspect");
  // No wait is needed here: the window records a call before it answers, so once the call has
  // returned the record is there.
  auto seen = w.connections();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].client, "test client");
  EXPECT_EQ(seen[0].profile, "desktop");
  EXPECT_EQ(seen[0].ids, std::vector<std::uint64_t>{1});
  EXPECT_EQ(seen[0].args.at(0), args);

  // A link carries several calls, numbered.
  auto link = Link::open(settings(), w.record());
  ASSERT_TRUE(link);
  ASSERT_TRUE(link->call("zorva_jobs", args));
  ASSERT_TRUE(link->call("zorva_jobs", args));
  // Entry 0 is the connection of `call_instance` and entry 1 is this link. Its ids start at 1
  // again, so the numbering belongs to the link and not to the process.
  EXPECT_EQ(w.connections().at(1).ids, (std::vector<std::uint64_t>{1, 2}));
}

// A request a window would not read (its frame over the request limit) is refused before it
// is sent, not retryable, naming both sizes; the link stays usable, and a request of exactly
// the limit goes through.
TEST(Call, ARequestOverTheFrameLimitIsRefusedBeforeItIsSent) {
  test::AgentEnv env;
  env.make_credential();
  FakeWindow w(env, "ab01");
  auto link = Link::open(settings(), w.record());
  ASSERT_TRUE(link);
  // The body of a request whose `ids` text is `n` bytes long.
  auto args_of = [&](std::size_t n) {
    // Each 'x' needs no JSON escape, so a longer `ids` text adds exactly one byte per character to
    // the body. The size arithmetic below rests on that.
    return json::Value::object({{"session_id", w.session_id()}, {"ids", std::string(n, 'x')}});
  };
  // The size of everything except the `ids` text. The id is written as 1, and any one-digit id
  // gives the same size, so the figure also holds for the later calls on this link.
  const std::size_t around = agent::wire::request_body({1, "zorva_scope_create", args_of(0)}).size();
  const std::size_t fits = agent::wire::kRequestLimit - around;
  ASSERT_EQ(agent::wire::request_body({1, "zorva_scope_create", args_of(fits)}).size(), agent::wire::kRequestLimit);
  // One character more than fits: a body of 4194305 bytes against the limit of 4194304.
  auto over = link->call("zorva_scope_create", args_of(fits + 1));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, ErrorCode::InvalidArgument);
  EXPECT_FALSE(over.error().retryable);
  EXPECT_EQ(over.error().message, "the request is 4194305 bytes; a Zorva window takes requests of at most 4194304 bytes "
                                  "(max_request_bytes)");
  // The window notes a tool as soon as it has parsed the request, so an empty list shows that no
  // complete request reached it.
  EXPECT_TRUE(w.tools_called().empty());
  auto at_limit = link->call("zorva_scope_create", args_of(fits));
  ASSERT_TRUE(at_limit) << at_limit.error().message;
  EXPECT_TRUE(link->call("zorva_jobs", json::Value::object({{"session_id", w.session_id()}})));
  EXPECT_EQ(w.tools_called(), (std::vector<std::string>{"zorva_scope_create", "zorva_jobs"}));
}

// One fault of a window and what the agent is told.
struct Fault {
  const char* name;
  // Runs after the window has started and before the call, so it can change the key file while the
  // window still holds the original key.
  std::function<void(FakeWindow&, test::AgentEnv&)> arrange;
  ErrorCode code;
  bool retryable;
  const char* message;  // whole message, or its ending when it starts with "..."
};

// Each fault gets a new environment and window, so no damage carries over to the next row. The
// rows follow the stages of a call: reaching the window, reading the key, the hello, then the
// request.
TEST(Call, EveryFailureBecomesAnErrorTheAgentCanActOn) {
  // The stage decides the code. No connection, or a broken hello reply, is APP_NOT_RUNNING and
  // retryable; a key problem or a refusal is ACCESS_DENIED and not; a wrong identity is
  // HANDLE_EXPIRED. Once the request is out, a lost or malformed answer is NOT_READY and
  // retryable.
  const Fault faults[] = {
      {"crashed window", [](FakeWindow& w, test::AgentEnv&) { w.crash(); }, ErrorCode::AppNotRunning, true,
       "Zorva instance ab01 does not answer: No such file or directory (os error 2)"},
      {"crashed window, no credential either",
       [](FakeWindow& w, test::AgentEnv& e) {
         // With the socket and the key both gone, the error must be about the window. The missing
         // key alone gives ACCESS_DENIED, which would send the agent after the wrong problem.
         w.crash();
         stdfs::remove(e.agent() / "credentials" / "desktop.key");
       },
       ErrorCode::AppNotRunning, true, "Zorva instance ab01 does not answer: No such file or directory (os error 2)"},
      {"no key file", [](FakeWindow&, test::AgentEnv& e) { stdfs::remove(e.agent() / "credentials" / "desktop.key"); },
       ErrorCode::AccessDenied, false, "no credential for profile `desktop`: No such file or directory (os error 2)"},
      {"wrong key", [](FakeWindow&, test::AgentEnv& e) { std::ofstream(e.agent() / "credentials" / "desktop.key") << "nope"; },
       ErrorCode::AccessDenied, false, "the credential does not match"},
      // The right key, reached through a link: never read, so never sent.
      {"a link at the key file",
       [](FakeWindow&, test::AgentEnv& e) {
         const auto key = e.agent() / "credentials" / "desktop.key";
         stdfs::copy_file(key, e.agent() / "copy.key");
         stdfs::remove(key);
         stdfs::create_symlink(e.agent() / "copy.key", key);
       },
       ErrorCode::AccessDenied, false, "...desktop.key is a symbolic link; a key is read only from the file Zorva wrote"},
      {"a key others may read",
       [](FakeWindow&, test::AgentEnv& e) { ::chmod((e.agent() / "credentials" / "desktop.key").c_str(), 0644); },
       ErrorCode::AccessDenied, false, "...desktop.key has mode 0644; a key file is private to its user (0600)"},
      {"another user's key",
       [](FakeWindow&, test::AgentEnv& e) { ::chown((e.agent() / "credentials" / "desktop.key").c_str(), 65534, 65534); },
       ErrorCode::AccessDenied, false, "...desktop.key belongs to another user (uid 65534)"},
      {"refused without an error", [](FakeWindow& w, test::AgentEnv&) { w.hello_mode = HelloMode::RefuseWithoutError; },
       ErrorCode::AccessDenied, false, "refused"},
      {"stale record", [](FakeWindow& w, test::AgentEnv&) { w.hello_mode = HelloMode::StaleIdentity; },
       ErrorCode::HandleExpired, false, "a different Zorva instance answers at this endpoint (stale record)"},
      {"closed after the hello", [](FakeWindow& w, test::AgentEnv&) { w.hello_mode = HelloMode::CloseAfterHello; },
       ErrorCode::AppNotRunning, true, "Zorva instance ab01 does not answer: unexpected end of file"},
      {"oversized hello reply", [](FakeWindow& w, test::AgentEnv&) { w.hello_mode = HelloMode::OversizedReply; },
       ErrorCode::AppNotRunning, true,
       "Zorva instance ab01 does not answer: frame of 65537 bytes exceeds the 65536-byte limit"},
      {"hello reply without build_version",
       [](FakeWindow& w, test::AgentEnv&) {
         // Only `build_version` is missing from this reply. Column 100 in the expected message is
         // the closing brace, where the parser knows the field will not come.
         w.hello_mode = HelloMode::RawReply;
         w.raw_hello_reply = R"({"ok":true,"instance_id":"ab01","process_start_unix":1700000000,"api_version":"1.0","ipc_version":1})";
       },
       ErrorCode::AppNotRunning, true, "... does not answer: missing field `build_version` at line 1 column 100"},
      {"closed after the request", [](FakeWindow& w, test::AgentEnv&) { w.request_mode = RequestMode::CloseWithoutReply; },
       ErrorCode::NotReady, true, "IPC: unexpected end of file"},
      {"response that is not one",
       [](FakeWindow& w, test::AgentEnv&) {
         // The hello succeeds in this mode, so the fault lies in the response alone. Column 15 is
         // the last brace of the 15-byte body.
         w.request_mode = RequestMode::RawResponse;
         w.raw_response = R"({"envelope":{}})";
       },
       ErrorCode::NotReady, true, "IPC: missing field `id` at line 1 column 15"},
  };
  for (const Fault& f : faults) {
    if (std::string_view(f.name) == "another user's key" && ::geteuid() != 0) continue;  // only root gives a file away
    test::AgentEnv env;
    // The file starts with mode 0600. The "wrong key" row overwrites its content and leaves that
    // mode, so the key passes the file checks and is refused by the window itself.
    env.make_credential();
    FakeWindow w(env, "ab01");
    f.arrange(w, env);
    auto r = call_instance(settings(), w.record(), "zorva_jobs", json::Value::object());
    ASSERT_FALSE(r) << f.name;
    EXPECT_EQ(r.error().code, f.code) << f.name;
    EXPECT_EQ(r.error().retryable, f.retryable) << f.name;
    std::string want = f.message;
    // Some messages hold the path of the temporary folder, which changes with each run, so just
    // the part after the three dots is compared, as the ending.
    if (want.starts_with("...")) {
      EXPECT_TRUE(r.error().message.ends_with(want.substr(3))) << f.name << ": " << r.error().message;
    } else {
      EXPECT_EQ(r.error().message, want) << f.name;
    }
  }
}

// A time-out on either side of a connection says what timed out, in words, never as the
// system's "Resource temporarily unavailable (os error 11)".
TEST(Call, TimeOutsSayWhatTimedOut) {
  struct Case {
    const char* name;
    bool reading;
    // The expected texts name 75 and 10 seconds although the sockets below time out after 50 ms:
    // the wording does not take its figures from the socket.
    std::string want;
  };
  const Case cases[] = {
      {"no reply", true, "no reply within the receive time-out of 75 seconds"},
      {"nothing taken in", false, "the window took nothing in within the send time-out of 10 seconds"},
  };
  for (const Case& c : cases) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // The second end stays open, though nobody uses it. If it were closed, the read would report
    // the end of the stream and the write a broken pipe, not a time-out.
    socket::Connection ours(pair[0]), window(pair[1]);
    ASSERT_TRUE(socket::set_timeouts(ours, std::chrono::milliseconds(50), std::chrono::milliseconds(50)));
    // Starts out as success, which the write loop's condition needs in order to run at all.
    Result<void, IoError> r;
    if (c.reading) {
      std::byte buf[4];
      r = socket::read_exact(ours, buf, sizeof buf);
    } else {
      // The window reads nothing: the buffers fill and a send waits out its time-out.
      const std::string chunk(1 << 16, 'x');
      // Stops at the first failed write. The bound of 1024 chunks of 64 KiB, 64 MiB in all, ends
      // the test if the writes never stall.
      for (int i = 0; i < 1024 && r; ++i) r = socket::write_all(ours, chunk);
    }
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(socket::error_text(r.error()), c.want) << c.name;
  }
}

// Covers two things the bridge passes on as they are: the window's own error, and an envelope
// whose response carries another id than the request.
TEST(Call, AWindowsOwnRefusalPassesUnchangedAndAResponseIdIsNotCompared) {
  test::AgentEnv env;
  env.make_credential();
  FakeWindow w(env, "ab01");
  // Recovery and details are set as well, so the comparison of the whole error below would notice
  // if the bridge rebuilt it from code and message.
  w.refusal = agent::ControlError::make(ErrorCode::AccessDenied, "profile `desktop` is disabled")
                  .with_recovery("Enable it.")
                  .with_details(json::Value::object({{"k", 1}}));
  auto r = call_instance(settings(), w.record(), "zorva_jobs", json::Value::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), *w.refusal);

  // Without the reset the window would refuse the second hello too, and the raw response would not
  // be reached.
  w.refusal.reset();
  w.request_mode = RequestMode::RawResponse;
  // The response as an array: first the id, then the envelope. The id is 99 while a new connection
  // numbers its first request 1, and the call still succeeds with the second element.
  w.raw_response = R"([99,{"ok":true}])";
  auto ok = call_instance(settings(), w.record(), "zorva_jobs", json::Value::object());
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(json::to_compact(*ok), R"({"ok":true})");
}

// A suite of its own: run as another user than root it is skipped, and only it shows so.
TEST(CallAsRoot, TheCredentialGoesOnlyToAProcessOfThisUser) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "a listener of another user takes a process of another uid, which only root can start "
                    "(setuid); run the suite as root to cover it";
  test::AgentEnv env;
  env.make_credential();
  testkit::TempDir shared("zorva-mcp-foreign", testkit::kForOtherUsers | testkit::kForSockets);
  ::chmod(shared.path().c_str(), 0777);  // the listener makes its socket there
  // The socket needs a folder of its own because the environment's runtime folder is open to its
  // owner alone, and the listener could not create a file there.
  const stdfs::path sock = shared.path() / "w.sock";
  // Returns only once the child is listening, so the connection below cannot come too early.
  const pid_t child = test::start_foreign_listener(sock);
  ASSERT_GT(child, 0);
  // Built by hand and passed straight to the call, so discovery plays no part and the owner check
  // under test must happen on the connection.
  paths::DiscoveryRecord rec{"fe01", 1, 1, sock.string(), "h", "1.4.0", "1.0", 1, {"desktop"}};
  auto r = call_instance(settings(), rec, "zorva_jobs", json::Value::object());
  int status = 0;
  // The child blocks until it has accepted one connection, so this wait ends only because the call
  // above connects before it gives up.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::AccessDenied);
  EXPECT_NE(r.error().message.find("belongs to another user"), std::string::npos) << r.error().message;
  // The exit status has a meaning only if the child ended by itself and not by a signal, so this
  // is asserted first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the foreign listener received bytes";
}

}  // namespace
}  // namespace zorva::mcp::bridge
