#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "zorva/base/channel.h"
#include "zorva/testkit/gate.h"

namespace zorva::channel {
namespace {

using namespace std::chrono_literals;

TEST(Channel, ManySendersOneReceiverInOrderPerSender) {
  auto [tx, rx] = make<int>();
  std::vector<std::thread> senders;
  for (int s = 0; s < 4; ++s) {
    senders.emplace_back([tx = tx, s] {
      for (int i = 0; i < 1000; ++i) EXPECT_TRUE(tx.send(s * 1000 + i));
    });
  }
  for (auto& t : senders) t.join();
  tx = Sender<int>();  // the last sender goes: receive ends once the queue is empty
  EXPECT_EQ(rx.sent(), 4000u);
  EXPECT_EQ(rx.taken(), 0u);
  std::vector<int> last = {-1, 999, 1999, 2999};
  int count = 0;
  while (auto v = rx.receive()) {
    EXPECT_EQ(*v, last[*v / 1000] + 1);
    last[*v / 1000] = *v;
    ++count;
    EXPECT_EQ(rx.taken(), static_cast<std::uint64_t>(count));
  }
  EXPECT_EQ(count, 4000);
  EXPECT_EQ(rx.sent(), 4000u);
}

TEST(Channel, DeadlinesAndDisconnection) {
  auto [tx, rx] = make<int>(1);
  auto [status, v] = rx.receive_until(std::chrono::steady_clock::now() + 20ms);
  EXPECT_EQ(status, RecvStatus::Timeout);
  EXPECT_FALSE(rx.try_receive());
  EXPECT_TRUE(tx.send(5));
  auto [s2, v2] = rx.receive_until(std::chrono::steady_clock::now() + 20ms);
  EXPECT_EQ(s2, RecvStatus::Received);
  EXPECT_EQ(v2, 5);
  // A sender dropped without sending is noticed at once: the deadline is one no run reaches,
  // so a receiver that waited for it would hang the test.
  std::thread([t = std::move(tx)] {}).join();
  auto [s3, v3] = rx.receive_until(std::chrono::steady_clock::now() + 24h);
  EXPECT_EQ(s3, RecvStatus::Disconnected);
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = make<std::string>(1);
  EXPECT_TRUE(tx.connected());
  rx.close();
  EXPECT_FALSE(tx.send("late"));
  EXPECT_FALSE(tx.connected());
  Sender<std::string> none;
  EXPECT_FALSE(none.send("x"));
}

// A bounded sender waiting for room is let go, with false, when the receiver gives up;
// what was queued is dropped with it.
TEST(Channel, ClosingWakesABlockedBoundedSender) {
  auto [tx, rx] = make<int>(1);
  ASSERT_TRUE(tx.send(1));
  EXPECT_EQ(rx.pending(), 1u);
  std::promise<bool> sent;
  std::atomic<pid_t> sender{0};
  std::thread blocked([&, t = tx] {
    sender = testkit::this_thread_id();
    sent.set_value(t.send(2));
  });
  auto result = sent.get_future();
  // No room yet: the sender waits, and its send has not returned.
  ASSERT_TRUE(testkit::wait_until([&] { return sender != 0 && testkit::thread_sleeps_in_futex(sender); }));
  EXPECT_EQ(result.wait_for(0s), std::future_status::timeout);
  rx.close();
  EXPECT_FALSE(result.get());
  blocked.join();
  EXPECT_EQ(rx.pending(), 0u);
  EXPECT_FALSE(rx.try_receive());
}

TEST(Channel, EmptyEndsSendAndReceiveNothing) {
  Receiver<int> none;
  EXPECT_FALSE(none.try_receive());
  EXPECT_FALSE(none.receive());
  EXPECT_FALSE(none.receive_for(1s));
  EXPECT_EQ(none.receive_until(std::chrono::steady_clock::now() + 1s).first, RecvStatus::Disconnected);
  EXPECT_EQ(none.pending(), 0u);
  EXPECT_FALSE(Sender<int>());
  auto [tx, rx] = make<int>();
  EXPECT_TRUE(tx);
  EXPECT_TRUE(tx.send(3));
  EXPECT_EQ(rx.receive_for(10s), 3);
}

}  // namespace
}  // namespace zorva::channel
