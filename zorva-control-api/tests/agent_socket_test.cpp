// The agent sockets on real socket pairs and a real listening socket: how a read ends
// (complete, the peer gone after some bytes, the receive time-out), writes to a peer that
// went away (an error, never SIGPIPE), the connection refusals, and the peer's user.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <string>

#include "zorva/control-api/agent/socket.h"
#include "zorva/testkit/temp_dir.h"

namespace zorva::agent::socket {
namespace {

using namespace std::chrono_literals;

struct Pair {
  Fd ours, theirs;
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    ours = Fd(fds[0]);
    theirs = Fd(fds[1]);
  }
};

TEST(AgentSocket, AReadSaysHowItEnded) {
  std::array<std::byte, 8> buf{};
  {
    Pair p;
    ASSERT_TRUE(write_all(p.theirs.get(), "abcdefgh"));
    auto f = fill(p.ours.get(), buf.data(), 8);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->end, Filled::End::Complete);
    EXPECT_EQ(f->got, 8u);
    EXPECT_EQ(static_cast<char>(buf[7]), 'h');
    // Nothing asked, nothing read.
    auto none = fill(p.ours.get(), buf.data(), 0);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->end, Filled::End::Complete);
  }
  {
    Pair p;
    ASSERT_TRUE(write_all(p.theirs.get(), "abc"));
    p.theirs.reset();
    auto f = fill(p.ours.get(), buf.data(), 8);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->end, Filled::End::Closed);
    EXPECT_EQ(f->got, 3u);
  }
  {
    Pair p;
    ASSERT_TRUE(set_receive_timeout(p.ours, 50ms));
    ASSERT_TRUE(write_all(p.theirs.get(), "ab"));
    auto f = fill(p.ours.get(), buf.data(), 8);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->end, Filled::End::TimedOut);
    EXPECT_EQ(f->got, 2u);
  }
}

TEST(AgentSocket, WritingToAPeerThatWentAwayIsAnErrorNotASignal) {
  // Were SIGPIPE raised, its default action would end this test program.
  struct sigaction old {};
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, &old);
  Pair p;
  p.theirs.reset();
  auto w = write_all(p.ours.get(), std::string(1 << 16, 'x'));
  ::sigaction(SIGPIPE, &old, nullptr);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().code().value(), EPIPE);
}

TEST(AgentSocket, ListensPrivatelyConnectsAndNamesThePeer) {
  testkit::TempDir dir{"zorva-agent-socket", testkit::kForSockets};
  const auto path = dir.path() / "w.sock";
  auto listener = listen_at(path, 4);
  ASSERT_TRUE(listener) << listener.error().text();
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Nobody waiting: none after the poll.
  auto idle = accept_one(*listener, 10);
  ASSERT_TRUE(idle);
  EXPECT_FALSE(*idle);
  auto client = connect_to(path);
  ASSERT_TRUE(client) << client.error().text();
  std::optional<Fd> accepted;
  for (int i = 0; i < 1200 && !accepted; ++i) {
    auto a = accept_one(*listener, 100);
    ASSERT_TRUE(a);
    if (*a) accepted = std::move(**a);
  }
  ASSERT_TRUE(accepted);
  auto uid = peer_uid(*accepted);
  ASSERT_TRUE(uid);
  EXPECT_EQ(*uid, ::geteuid());
  // Refused before any socket call: an empty path, one holding a NUL, one too long for a
  // socket address; and a path where nothing listens.
  for (const std::string& bad : {std::string(), std::string("a\0b", 3), std::string(200, 'x')}) {
    auto c = connect_to(bad);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().code().value(), EINVAL);
  }
  EXPECT_FALSE(connect_to(dir.path() / "nobody.sock"));
}

}  // namespace
}  // namespace zorva::agent::socket
