// The control server over real Unix-domain sockets with a fake window: discovery records
// and the stale sweep, hello and credential (wrong credential and wrong user refused),
// requests and replies, concurrent connections, the in-flight limit, hostile frames and
// shutdown.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "server/connection.h"
#include "server_fixture.h"
#include "zorva/base/fs.h"
#include "zorva/core/paths.h"
#include "zorva/control-api/discovery.h"

namespace zorva::control {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using testing::Client;
using testing::FakeWindow;

constexpr std::string_view kInstance = "0123456789abcdef";

// Waits until `cond` holds, at most two minutes (a loaded machine can be slow).
template <class F>
bool eventually(F cond) {
  for (int i = 0; i < 12000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return cond();
}

using testing::mode_of;

class Server : public ::testing::Test {
 protected:
  void SetUp() override {
    table_ = std::make_shared<profiles::ProfileTable>();
    profiles::Profile p = profiles::default_profile("desktop");
    p.enabled = true;
    table_->put(std::make_shared<const profiles::Profile>(p));
    profiles::Profile off = profiles::default_profile("off");
    table_->put(std::make_shared<const profiles::Profile>(off));
    auto key = credentials::create("desktop");
    ASSERT_TRUE(key) << key.error().text();
    key_ = *key;
    ASSERT_TRUE(credentials::create("off"));
  }

  void start(server::Timing timing = {}, std::function<void(server::ServerState&)> adjust = {}) {
    auto state = window_.state(table_, std::string(kInstance));
    state.timing = timing;
    if (adjust) adjust(state);
    auto h = server::run_listener(std::move(state));
    ASSERT_TRUE(h) << h.error().text();
    handle_ = std::move(*h);
  }

  // A client past an accepted hello.
  std::unique_ptr<Client> connect() {
    auto c = std::make_unique<Client>(handle_->socket_path());
    auto reply = c->hello("desktop", key_);
    EXPECT_TRUE(reply && reply->find("ok")->as_bool());
    return c;
  }

  testing::AgentFolders folders_;
  FakeWindow window_;
  std::shared_ptr<profiles::ProfileTable> table_;
  std::string key_;
  std::unique_ptr<server::ServerHandle> handle_;
};

TEST_F(Server, PublishesRecordAndPrivateFiles) {
  start();
  const stdfs::path socket = folders_.runtime() / "0123456789ab.sock";
  EXPECT_EQ(handle_->socket_path(), socket);
  auto recs = paths::scan_instances(folders_.runtime());
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].instance_id, kInstance);
  EXPECT_EQ(recs[0].endpoint, socket.string());
  EXPECT_EQ(recs[0].pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(recs[0].process_start_unix, 1700000000u);
  EXPECT_EQ(recs[0].host, "desktop");
  EXPECT_EQ(recs[0].api_version, "1.0");
  EXPECT_EQ(recs[0].ipc_version, 1u);
  std::sort(recs[0].profiles.begin(), recs[0].profiles.end());
  EXPECT_EQ(recs[0].profiles, (std::vector<std::string>{"desktop", "off"}));
  EXPECT_EQ(mode_of(folders_.runtime()), 0700u);
  EXPECT_EQ(mode_of(folders_.runtime() / "instances"), 0700u);
  EXPECT_EQ(mode_of(handle_->record_path()), 0600u);
  EXPECT_EQ(mode_of(socket), 0600u);
  EXPECT_EQ(mode_of(folders_.agent() / "credentials"), 0700u);
  EXPECT_EQ(mode_of(folders_.agent() / "credentials" / "desktop.key"), 0600u);
}

TEST_F(Server, SweepsRecordsOfWindowsThatAreGone) {
  const stdfs::path run = folders_.runtime();
  ASSERT_TRUE(paths::runtime_dir());
  ASSERT_TRUE(paths::require_private_directory(run / "instances"));
  auto record = [&](std::string id, std::string endpoint, std::string file) {
    paths::DiscoveryRecord r{id, 1, 1, endpoint, "desktop", "1.4.0", "1.0", 1, {}};
    ASSERT_TRUE(fs::write_atomic(run / "instances" / file, paths::discovery_record_text(r)));
  };
  // A live window: another server in the same folder.
  FakeWindow other;
  auto live = server::run_listener(other.state(table_, "aaaaaaaaaaaaaaaa"));
  ASSERT_TRUE(live);
  // Stale ones: a missing socket; a plain file posing as a socket; a name with a separator
  // (its record stays); an endpoint outside the runtime folder (left alone).
  record("bbbbbbbbbbbbbbbb", (run / "bbbbbbbbbbbb.sock").string(), "bbbbbbbbbbbbbbbb.json");
  std::ofstream(run / "cccccccccccc.sock") << "not a socket";
  record("cccccccccccccccc", (run / "cccccccccccc.sock").string(), "cccccccccccccccc.json");
  record("../evil", (run / "x.sock").string(), "evil.json");
  const stdfs::path outside = folders_.dir() / "outside.sock";
  std::ofstream(outside) << "keep";
  record("dddddddddddddddd", outside.string(), "dddddddddddddddd.json");
  std::ofstream(run / "instances" / "junk.json") << "{";
  std::ofstream(run / "instances" / "note.txt") << "hello";

  start();
  EXPECT_TRUE(stdfs::exists(run / "instances" / "aaaaaaaaaaaaaaaa.json"));
  EXPECT_TRUE(stdfs::exists((*live)->socket_path()));
  EXPECT_FALSE(stdfs::exists(run / "instances" / "bbbbbbbbbbbbbbbb.json"));
  EXPECT_FALSE(stdfs::exists(run / "instances" / "cccccccccccccccc.json"));
  EXPECT_FALSE(stdfs::exists(run / "cccccccccccc.sock"));
  EXPECT_TRUE(stdfs::exists(run / "instances" / "evil.json"));
  EXPECT_FALSE(stdfs::exists(run / "instances" / "dddddddddddddddd.json"));
  EXPECT_TRUE(stdfs::exists(outside));
  EXPECT_TRUE(stdfs::exists(run / "instances" / "junk.json"));
  EXPECT_TRUE(stdfs::exists(run / "instances" / "note.txt"));
  // The live window's probe was a client that went away: it still serves.
  Client c((*live)->socket_path());
  auto reply = c.hello("desktop", key_);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->find("ok")->as_bool());
}

TEST_F(Server, SocketPathOfOneHundredBytesAtMost) {
  // The runtime folder's path is padded so that the socket path has 100 and 101 bytes.
  for (std::size_t want : {100u, 101u}) {
    const std::string base = (folders_.dir() / "r").string();
    const std::size_t pad = want - base.size() - 1 - 17;
    const stdfs::path runtime = base + std::string(pad, 'p');
    ::setenv("ZORVA_AGENT_RUNTIME_DIR", runtime.c_str(), 1);
    auto h = server::run_listener(window_.state(table_, std::string(kInstance)));
    const stdfs::path socket = runtime / "0123456789ab.sock";
    ASSERT_EQ(socket.native().size(), want);
    if (want == 100) {
      ASSERT_TRUE(h) << h.error().text();
      EXPECT_TRUE(stdfs::exists(socket));
    } else {
      ASSERT_FALSE(h);
      EXPECT_EQ(h.error().text(),
                "socket path " + socket.string() + " is too long for a Unix socket; set ZORVA_AGENT_RUNTIME_DIR");
      EXPECT_FALSE(stdfs::exists(socket));
      EXPECT_TRUE(paths::scan_instances(runtime).empty());
    }
  }
}

TEST_F(Server, HelloAcceptsOnlyAnEnabledProfileWithItsCredential) {
  // The key file may carry a line break; the credential still matches.
  ASSERT_TRUE(fs::write_atomic(*credentials::key_path("desktop"), key_ + "\n", 0600));
  auto off_key = credentials::read("off");
  ASSERT_TRUE(off_key);
  start();
  const std::string head = R"({"instance_id":"0123456789abcdef","process_start_unix":1700000000,)"
                           R"("build_version":"1.4.0","api_version":"1.0","ipc_version":1,)";
  {
    Client good(handle_->socket_path());
    good.send_hello("desktop", key_);
    EXPECT_EQ(good.read_body(), R"({"ok":true,)" + head.substr(1) + R"("error":null})");
    // After the hello the connection may stay idle and then serve.
    std::this_thread::sleep_for(50ms);
    good.request(1, "echo", json::Value::object({{"a", 1}}));
    auto r = good.response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first, 1u);
  }
  const std::string denied_desktop =
      R"("error":{"code":"ACCESS_DENIED","message":"profile `desktop` is not enabled or its credential does not )"
      R"(match","retryable":false,"recovery":"Enable this profile in Zorva (File ▸ Agent Access) and reconnect."}})";
  struct Case {
    std::string profile, credential;
    std::uint32_t ipc, api;
    std::string error;
  };
  const Case cases[] = {
      {"desktop", "wrong", 1, 1, denied_desktop},
      {"desktop", key_.substr(0, 63), 1, 1, denied_desktop},
      {"desktop", key_ + "0", 1, 1, denied_desktop},
      {"desktop", "", 1, 1, denied_desktop},
      {"off", *off_key, 1, 1,
       R"("error":{"code":"ACCESS_DENIED","message":"profile `off` is not enabled or its credential does not )"
       R"(match","retryable":false,"recovery":"Enable this profile in Zorva (File ▸ Agent Access) and reconnect."}})"},
      {"nobody", key_, 1, 1,
       R"("error":{"code":"ACCESS_DENIED","message":"profile `nobody` is not enabled or its credential does not )"
       R"(match","retryable":false,"recovery":"Enable this profile in Zorva (File ▸ Agent Access) and reconnect."}})"},
      {"desktop", key_, 2, 1,
       R"j("error":{"code":"UNSUPPORTED_CAPABILITY","message":"incompatible adapter (ipc 2 api 1; this Zorva speaks )j"
       R"j(ipc 1 api 1.0)","retryable":false,"recovery":"Use the zorva-mcp shipped with this Zorva build (see )j"
       R"j(zorva-mcp doctor)."}})j"},
  };
  for (const auto& c : cases) {
    Client client(handle_->socket_path());
    client.send_hello(c.profile, c.credential, c.ipc, c.api);
    EXPECT_EQ(client.read_body(), R"({"ok":false,)" + head.substr(1) + c.error) << c.profile;
    // The refused connection closes without reading more.
    client.request(1, "echo");
    EXPECT_FALSE(client.read_body());
  }
  // A key file that holds nothing but a line break lets in nobody, not even an empty credential.
  ASSERT_TRUE(fs::write_atomic(*credentials::key_path("desktop"), "\n", 0600));
  {
    Client client(handle_->socket_path());
    client.send_hello("desktop", "");
    EXPECT_EQ(client.read_body(), R"({"ok":false,)" + head.substr(1) + denied_desktop);
  }
  EXPECT_EQ(window_.seen(), 1u);
}

TEST_F(Server, HostileHellosGetNoReply) {
  start(server::Timing{300ms, 60000ms});
  const std::string good =
      R"({"ipc_version":1,"api_major":1,"profile":"desktop","credential":")" + key_ + R"(","client":")";
  std::string at_limit = good + std::string(agent::wire::kHelloLimit - good.size() - 2, 'c') + "\"}";
  ASSERT_EQ(at_limit.size(), agent::wire::kHelloLimit);
  {
    Client c(handle_->socket_path());
    c.send_frame(at_limit);
    auto reply = c.read_json();
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->find("ok")->as_bool());
  }
  const std::string bodies[] = {
      good + "c\",\"extra\":1}",
      R"({"ipc_version":1,"api_major":1,"profile":"desktop","credential":"k"})",
      R"({"ipc_version":1,"ipc_version":1,"api_major":1,"profile":"desktop","credential":"k","client":"c"})",
      "not json at all",
      std::string(100000, '['),
      "",
  };
  for (const auto& body : bodies) {
    Client c(handle_->socket_path());
    c.send_frame(body);
    EXPECT_FALSE(c.read_body()) << body.substr(0, 40);
  }
  {
    // 65537 bytes: refused from the length alone.
    Client c(handle_->socket_path());
    c.send_frame(at_limit + " ");
    EXPECT_FALSE(c.read_body());
  }
  {
    // Nothing at all: disconnected once the hello time-out passes.
    Client c(handle_->socket_path());
    EXPECT_FALSE(c.read_body());
  }
  {
    // A truncated hello: the length promises more than ever comes.
    Client c(handle_->socket_path());
    c.send_raw(std::string("\0\0\0\x50{\"ipc", 9));
    EXPECT_FALSE(c.read_body());
  }
  EXPECT_TRUE(eventually([&] { return handle_->connection_count() == 0; }));
  EXPECT_EQ(window_.seen(), 0u);
}

// A suite of its own: run as another user than root it is skipped, and only it shows so.
class ServerAsRoot : public Server {};

TEST_F(ServerAsRoot, RefusesAPeerOfAnotherUser) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "a connection from another user takes a process of another uid, which only root can start "
                    "(setuid); run the suite as root to cover it";
  // A socket the other user can reach, served by the connection protocol itself.
  testkit::TempDir dir("zorva-control-peer", testkit::kForOtherUsers | testkit::kForSockets);
  const stdfs::path path = dir / "peer.sock";
  auto listener = server::socket::listen_at(path, 4);
  ASSERT_TRUE(listener);
  ::chmod(path.c_str(), 0666);
  const std::string hello = *agent::wire::frame(R"({"ipc_version":1,"api_major":1,"profile":"desktop","credential":")" +
                                           key_ + R"(","client":"c"})");
  // Forked beside the server's threads, the child makes only system calls.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.native().size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
    for (std::size_t sent = 0; sent < hello.size();) {
      const ssize_t n = ::send(fd, hello.data() + sent, hello.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    char byte;
    // No reply: the server closes (or resets, the hello unread) without answering.
    ::_exit(::recv(fd, &byte, 1, 0) <= 0 ? 0 : 4);
  }
  std::optional<server::socket::Fd> accepted;
  for (int i = 0; i < 1200 && !accepted; ++i) {
    auto a = server::socket::accept_one(*listener, 100);
    ASSERT_TRUE(a);
    if (*a) accepted = std::move(**a);
  }
  ASSERT_TRUE(accepted);
  (void)server::socket::set_blocking(*accepted, true);
  auto registry = std::make_shared<server::ConnectionRegistry>();
  registry->await_hello(1);
  auto state = std::make_shared<const server::ServerState>(window_.state(table_, std::string(kInstance)));
  std::atomic<bool> stop{false};
  auto r = server::serve_connection(std::move(*accepted), state, stop,
                                    server::HelloSlot(registry, 1, std::chrono::steady_clock::now() + 10s));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("the peer runs as another user (uid 65534)"), std::string::npos);
  EXPECT_EQ(registry->awaiting_hello(), 0u);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(window_.seen(), 0u);
}

TEST_F(Server, RequestsAndReplies) {
  start();
  auto c = connect();
  c->request(5, "who");
  auto r = c->response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first, 5u);
  EXPECT_EQ(agent::wire::compact_text(r->second),
            R"({"api_version":"1.0","data":{"client":"test client","profile":"desktop","request_id":"req_01234567_1"},)"
            R"("ok":true,"request_id":"req_01234567_1"})");
  // A malformed frame uses up a number and is answered with id 0.
  c->send_frame("{\"tool\":3}");
  auto bad = c->response();
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->first, 0u);
  const json::Value& err = *bad->second.find("error");
  EXPECT_EQ(err.find("code")->as_string(), "INVALID_ARGUMENT");
  EXPECT_EQ(err.find("field_path")->as_string(), "");
  EXPECT_EQ(err.find("message")->as_string().rfind("malformed request: ", 0), 0u);
  EXPECT_EQ(bad->second.find("request_id")->as_string(), "req_01234567_2");
  // A zero-length frame, the same; the connection stays open.
  c->send_frame("");
  auto empty = c->response();
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->first, 0u);
  // Extra keys are served; a request without args reaches the window with null.
  c->send_frame(R"({"id":9,"tool":"echo","extra":[1,2]})");
  auto echoed = c->response();
  ASSERT_TRUE(echoed);
  EXPECT_EQ(echoed->first, 9u);
  EXPECT_TRUE(echoed->second.find("data")->is_null());
  EXPECT_EQ(echoed->second.find("request_id")->as_string(), "req_01234567_4");
  // A window that drops a request unanswered: NOT_READY at once.
  c->request(10, "drop");
  auto dropped = c->response();
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->first, 10u);
  EXPECT_EQ(dropped->second.find("error")->find("code")->as_string(), "NOT_READY");
  EXPECT_TRUE(dropped->second.find("error")->find("retryable")->as_bool());
  // A new connection counts from 1 again.
  auto c2 = connect();
  c2->request(1, "who");
  auto again = c2->response();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->second.find("request_id")->as_string(), "req_01234567_1");
}

TEST_F(Server, AnswersOutOfOrderEachWithItsId) {
  start(server::Timing{10000ms, 500ms});
  auto c = connect();
  c->request(1, "hold");
  c->request(2, "echo");
  auto first = c->response();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->first, 2u);
  // The held one times out: NOT_READY with its own request identifier.
  auto late = c->response();
  ASSERT_TRUE(late);
  EXPECT_EQ(late->first, 1u);
  const json::Value& err = *late->second.find("error");
  EXPECT_EQ(err.find("code")->as_string(), "NOT_READY");
  EXPECT_EQ(err.find("message")->as_string(), "Zorva did not answer in time (busy or closing)");
  EXPECT_EQ(err.find("recovery")->as_string(), "Retry with the same operation_id; it will not repeat work.");
  EXPECT_EQ(late->second.find("request_id")->as_string(), "req_01234567_1");
  // Answering after the time-out changes nothing for the client.
  window_.release();
  c->request(3, "echo");
  auto next = c->response();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->first, 3u);
}

TEST_F(Server, SixteenRequestsInFlightAtMost) {
  start();
  auto c = connect();
  for (std::uint64_t id = 1; id <= 16; ++id) c->request(id, "hold");
  ASSERT_TRUE(eventually([&] { return window_.held() == 16; }));
  c->request(17, "hold");
  auto refused = c->response();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->first, 17u);
  const json::Value& err = *refused->second.find("error");
  EXPECT_EQ(err.find("code")->as_string(), "RESOURCE_LIMIT");
  EXPECT_EQ(err.find("message")->as_string(), "too many requests in flight");
  EXPECT_EQ(err.find("recovery")->as_string(), "Wait for earlier calls to return.");
  EXPECT_TRUE(err.find("retryable")->as_bool());
  EXPECT_EQ(window_.held(), 16u);
  // Once one answer is written a new request is taken.
  window_.release();
  auto answered = c->response();
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->first, 1u);
  c->request(18, "echo");
  auto accepted = c->response();
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->first, 18u);
  while (window_.held() > 0) window_.release();
}

// A reply thread that cannot start: the request is answered at once and its in-flight slot
// freed, so a connection does not fill up with requests nobody will answer.
TEST_F(Server, AReplyThreadThatCannotStartAnswersAndFreesItsSlot) {
  auto refuse = std::make_shared<std::atomic<bool>>(true);
  start({}, [refuse](server::ServerState& s) {
    s.start_reply_thread = [refuse](std::function<void()> body) -> Result<void, IoError> {
      if (refuse->load()) return fail(IoError::from_errno(EAGAIN));
      std::thread(std::move(body)).detach();
      return {};
    };
  });
  auto c = connect();
  // More than the in-flight limit: every one is answered, none with RESOURCE_LIMIT.
  for (std::uint64_t id = 1; id <= 17; ++id) {
    c->request(id, "hold");
    auto r = c->response();
    ASSERT_TRUE(r) << id;
    EXPECT_EQ(r->first, id);
    const json::Value& err = *r->second.find("error");
    EXPECT_EQ(err.find("code")->as_string(), "NOT_READY") << id;
    EXPECT_EQ(err.find("message")->as_string(),
              "Zorva could not wait for this answer: " + IoError::from_errno(EAGAIN).text());
    EXPECT_TRUE(err.find("retryable")->as_bool());
  }
  refuse->store(false);
  c->request(18, "echo");
  auto answered = c->response();
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->first, 18u);
  EXPECT_TRUE(answered->second.find("ok")->as_bool());
}

TEST_F(Server, ConcurrentConnections) {
  start();
  constexpr int kClients = 8;
  constexpr int kRequests = 25;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kClients; ++t) {
    threads.emplace_back([&, t] {
      Client c(handle_->socket_path());
      auto reply = c.hello("desktop", key_);
      if (!reply || !reply->find("ok")->as_bool()) return;
      for (int i = 1; i <= kRequests; ++i) {
        c.request(static_cast<std::uint64_t>(i), "echo", json::Value::object({{"t", t}, {"i", i}}));
        auto r = c.response();
        if (!r || r->first != static_cast<std::uint64_t>(i)) return;
        const json::Value& data = *r->second.find("data");
        if (data.find("t")->as_u64() != static_cast<std::uint64_t>(t) ||
            data.find("i")->as_u64() != static_cast<std::uint64_t>(i))
          return;
        ++good;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), kClients * kRequests);
  EXPECT_TRUE(eventually([&] { return handle_->connection_count() == 0; }));
}

TEST_F(Server, HostileRequestFramesEndOnlyTheirConnection) {
  start();
  {
    // A frame of exactly 4 MiB is read and answered.
    auto c = connect();
    const std::string head = R"({"id":1,"tool":"echo","args":")";
    std::string body = head + std::string(agent::wire::kRequestLimit - head.size() - 2, 'a') + "\"}";
    ASSERT_EQ(body.size(), agent::wire::kRequestLimit);
    c->send_frame(body);
    auto r = c->response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first, 1u);
  }
  {
    // One byte more ends the connection with nothing sent for it; the answer to an
    // earlier request is still delivered.
    auto c = connect();
    c->request(1, "hold");
    ASSERT_TRUE(eventually([&] { return window_.held() == 1; }));
    std::string len = {'\x00', '\x40', '\x00', '\x01'};
    c->send_raw(len);
    window_.release();
    auto r = c->response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first, 1u);
    EXPECT_FALSE(c->read_body());
  }
  {
    // Deep nesting is a malformed request, answered at once; the connection lives on.
    auto c = connect();
    c->send_frame(R"({"id":2,"tool":"echo","args":)" + std::string(4000000, '['));
    auto r = c->response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first, 0u);
    EXPECT_NE(r->second.find("error")->find("message")->as_string().find("recursion limit exceeded"),
              std::string::npos);
    c->request(3, "echo");
    auto next = c->response();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->first, 3u);
  }
  {
    // A truncated frame: the stream ends inside the body.
    auto c = connect();
    c->send_raw(std::string("\0\0\1\0{\"id\":", 10));
    c->close();
  }
  // The server keeps serving others.
  auto c = connect();
  c->request(4, "echo");
  auto r = c->response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first, 4u);
}

TEST_F(Server, ResponsesOverSixteenMiBAreReplaced) {
  start();
  auto c = connect();
  // The envelope and frame around the data take a few hundred bytes.
  c->request(1, "big", json::Value::object({{"bytes", std::uint64_t{agent::wire::kResponseLimit}}}));
  auto r = c->response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first, 1u);
  EXPECT_EQ(agent::wire::compact_text(r->second),
            R"({"api_version":"1.0","error":{"code":"RESOURCE_LIMIT","message":"response exceeds the IPC frame )"
            R"(limit","retryable":false},"ok":false,"request_id":""})");
  c->request(2, "big", json::Value::object({{"bytes", std::uint64_t{agent::wire::kResponseLimit - 200}}}));
  auto fits = c->response();
  ASSERT_TRUE(fits);
  EXPECT_TRUE(fits->second.find("ok")->as_bool());
}

// Idle and trickling connections (a byte now and then) hold the places of those waiting
// for a hello; a real client that comes after them is still let in, and the one that
// waited longest is told the window is busy.
TEST_F(Server, IdleAndTricklingConnectionsCannotLockClientsOut) {
  // A deadline far off: none of them is let go for being slow while the test runs.
  start(server::Timing{120000ms, 60000ms});
  std::vector<std::unique_ptr<Client>> idle;
  for (std::size_t i = 0; i < 40; ++i) {
    idle.push_back(std::make_unique<Client>(handle_->socket_path()));
    // Every other one trickles the first bytes of a hello.
    if (i % 2) idle.back()->send_raw(std::string("\0\0", 2));
  }
  ASSERT_TRUE(eventually([&] { return handle_->connection_count() == server::kMaxAwaitingHello; }));
  // The first eight lost their places to the last eight: each was told why.
  for (std::size_t i = 0; i < 8; ++i) {
    auto reply = idle[i]->read_json();
    ASSERT_TRUE(reply) << i;
    EXPECT_FALSE(reply->find("ok")->as_bool());
    const json::Value* error = reply->find("error");
    EXPECT_EQ(error->find("code")->as_string(), "RESOURCE_LIMIT");
    EXPECT_TRUE(error->find("retryable")->as_bool());
    EXPECT_EQ(error->find("message")->as_string(), "Zorva is busy: too many connections are waiting to be let in");
    EXPECT_FALSE(idle[i]->read_body());
  }
  for (int round = 0; round < 3; ++round) {
    for (std::size_t i = 8; i < idle.size(); i += 2) idle[i + 1]->send_raw(std::string("\0", 1));
    auto c = connect();
    c->request(1, "echo");
    auto answer = c->response();
    ASSERT_TRUE(answer) << round;
    EXPECT_TRUE(answer->second.find("ok")->as_bool());
  }
  idle.clear();
  ASSERT_TRUE(eventually([&] { return handle_->connection_count() == 0; }));
}

// The hello has one deadline from accept: bytes that keep trickling in do not extend it.
TEST_F(Server, AHelloMustBeCompleteWithinOneDeadline) {
  start(server::Timing{800ms, 60000ms});
  const std::string hello = *agent::wire::frame(
      R"({"ipc_version":1,"api_major":1,"profile":"desktop","credential":")" + key_ + R"(","client":"slow"})");
  Client slow(handle_->socket_path());
  // One byte every 50 ms would finish the hello after several seconds; each gap is far
  // below the deadline. The server must close before the last byte is sent.
  bool closed = false;
  for (std::size_t i = 0; i + 1 < hello.size() && !closed; ++i) {
    if (::send(slow.fd().get(), hello.data() + i, 1, MSG_NOSIGNAL) != 1) closed = true;
    pollfd p{slow.fd().get(), POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) closed = true;  // the server's end: it sends nothing else
  }
  EXPECT_TRUE(closed) << "the trickled hello was never cut off";
  EXPECT_FALSE(slow.read_body());
  EXPECT_EQ(window_.seen(), 0u);
}

TEST_F(Server, ShutdownClosesConnectionsAndRemovesFiles) {
  start();
  const stdfs::path socket = handle_->socket_path();
  const stdfs::path record = handle_->record_path();
  Client waiting(socket);  // before its hello
  auto idle = connect();
  auto busy = connect();
  busy->request(1, "hold");
  ASSERT_TRUE(eventually([&] { return window_.held() == 1; }));
  ASSERT_TRUE(eventually([&] { return handle_->connection_count() == 3; }));
  server::shutdown(*handle_);
  EXPECT_FALSE(stdfs::exists(socket));
  EXPECT_FALSE(stdfs::exists(record));
  EXPECT_FALSE(waiting.read_body());
  EXPECT_FALSE(idle->read_body());
  EXPECT_TRUE(eventually([&] { return handle_->connection_count() == 0; }));
  EXPECT_FALSE(server::socket::connect_to(socket));
  // A second stop changes nothing; the late answer goes nowhere.
  server::shutdown(*handle_);
  window_.release();
  handle_.reset();
}

TEST_F(Server, QueueClosedEndsReading) {
  start();
  auto c = connect();
  window_.close_queue();
  c->request(1, "echo");
  EXPECT_FALSE(c->read_body());
}

TEST(Credential, MatchesOnlyTheSameBytes) {
  const Result<std::string, IoError> stored = std::string("abc123");
  const Result<std::string, IoError> unreadable = fail(IoError::other("gone"));
  EXPECT_TRUE(server::credential_matches(stored, "abc123"));
  for (std::string_view given : {"abc12", "abc1234", "abc124", "", "ABC123"})
    EXPECT_FALSE(server::credential_matches(stored, given)) << given;
  EXPECT_FALSE(server::credential_matches(unreadable, ""));
  const Result<std::string, IoError> empty = std::string();
  EXPECT_FALSE(server::credential_matches(empty, ""));
  EXPECT_EQ(server::socket_file_name("0123456789abcdef"), "0123456789ab.sock");
  EXPECT_EQ(server::socket_file_name("abc"), "abc.sock");
}

}  // namespace
}  // namespace zorva::control
