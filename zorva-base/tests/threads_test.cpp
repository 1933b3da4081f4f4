#include <gtest/gtest.h>
#include <pthread.h>

#include <future>
#include <stdexcept>
#include <string>

#include "zorva/base/threads.h"

namespace zorva::threads {
namespace {

std::string own_name() {
  char buf[16] = {};
  ::pthread_getname_np(::pthread_self(), buf, sizeof buf);
  return buf;
}

// The body runs under the shortened name; what it throws reaches the handler on that
// thread, with the exception still current, instead of ending the process.
TEST(Threads, NamedBodyAndEscapedErrors) {
  std::promise<std::string> seen;
  std::promise<std::string> escaped;
  auto t = start(
      "agent-ipc-accept-loop", [&] {
        seen.set_value(own_name());
        throw std::runtime_error("boom");
      },
      [&](std::string_view name) {
        try {
          throw;
        } catch (const std::runtime_error& e) {
          escaped.set_value(std::string(name) + ": " + e.what());
        }
      });
  ASSERT_TRUE(t);
  t->join();
  EXPECT_EQ(seen.get_future().get(), "agent-i~pt-loop");
  EXPECT_EQ(escaped.get_future().get(), "agent-ipc-accept-loop: boom");

  std::promise<std::string> quiet;
  ASSERT_TRUE(start_detached("short", [&] { quiet.set_value(own_name()); }, [](std::string_view) {}));
  EXPECT_EQ(quiet.get_future().get(), "short");
}

}  // namespace
}  // namespace zorva::threads
