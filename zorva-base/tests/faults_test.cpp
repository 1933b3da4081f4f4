// The process's one handler of faulting accesses: the menders first, then the last resort,
// and without one what the process had before, whatever order they were set up in.
#include "zorva/base/faults.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <functional>

namespace zorva {
namespace {

// Two pages no access may touch: the first is what the mender knows and makes readable.
char* g_pages = nullptr;
std::size_t g_page = 0;

void make_pages() {
  g_page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  g_pages = static_cast<char*>(::mmap(nullptr, 2 * g_page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
}

bool mend_first_page(int sig, const siginfo_t* info) {
  const char* at = static_cast<const char*>(info->si_addr);
  if (sig != SIGSEGV || at < g_pages || at >= g_pages + g_page) return false;
  return ::mprotect(g_pages, g_page, PROT_READ) == 0;
}

bool decline(int, const siginfo_t*) { return false; }

void say_and_exit(const char* text, int status) {
  std::size_t n = 0;
  while (text[n] != '\0') ++n;
  [[maybe_unused]] const ssize_t w = ::write(STDERR_FILENO, text, n);
  ::_exit(status);
}

void last_resort(int, siginfo_t*, void*) { say_and_exit("last resort\n", 41); }
void from_before(int, siginfo_t*, void*) { say_and_exit("handler from before\n", 42); }

void set_before(void (*handler)(int, siginfo_t*, void*)) {
  struct sigaction sa {};
  ::sigemptyset(&sa.sa_mask);
  if (handler != nullptr) {
    sa.sa_sigaction = handler;
    sa.sa_flags = SA_SIGINFO;
  } else {
    sa.sa_handler = SIG_DFL;
  }
  ::sigaction(SIGSEGV, &sa, nullptr);
}

char read_at(const char* p) { return *static_cast<const volatile char*>(p); }

struct Case {
  const char* what;
  void (*set_up)();
  std::function<bool(int)> ends;
  const char* says;
};

// Each case in a process of its own (the handler is set up for the life of a process): the
// first page read (mended where a mender knows it), then the second, which nobody mends.
TEST(Faults, EachFaultMeetsTheMendersThenTheLastResortThenWhatWasThere) {
  const Case cases[] = {
      {"a mender, then the last resort",
       [] {
         faults::add_mender(SIGSEGV, mend_first_page);
         faults::set_last_resort(SIGSEGV, last_resort);
       },
       testing::ExitedWithCode(41), "last resort"},
      {"the last resort, then a mender",
       [] {
         faults::set_last_resort(SIGSEGV, last_resort);
         faults::add_mender(SIGSEGV, decline);
         faults::add_mender(SIGSEGV, mend_first_page);
       },
       testing::ExitedWithCode(41), "last resort"},
      {"a mender over a handler from before",
       [] {
         set_before(from_before);
         faults::add_mender(SIGSEGV, mend_first_page);
       },
       testing::ExitedWithCode(42), "handler from before"},
      {"a mender over the default action",
       [] {
         set_before(nullptr);
         faults::add_mender(SIGSEGV, mend_first_page);
       },
       testing::KilledBySignal(SIGSEGV), ""},
      {"the last resort over a handler from before",
       [] {
         set_before(from_before);
         faults::set_last_resort(SIGSEGV, last_resort);
         faults::add_mender(SIGSEGV, mend_first_page);
       },
       testing::ExitedWithCode(41), "last resort"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          make_pages();
          c.set_up();
          if (read_at(g_pages) != 0) say_and_exit("the mended page reads wrong\n", 2);
          (void)read_at(g_pages + g_page);
          say_and_exit("the second fault went unanswered\n", 3);
        },
        c.ends, c.says)
        << c.what;
  }
}

// A signal another process sends is no fault: no mender is asked, and with the default
// action it ends the process as it would have without the handler.
TEST(Faults, ASignalSentIsNoFault) {
  EXPECT_EXIT(
      {
        set_before(nullptr);
        faults::add_mender(SIGSEGV, [](int, const siginfo_t* info) {
          if (info->si_code <= 0) say_and_exit("a mender was asked\n", 4);
          return false;
        });
        ::kill(::getpid(), SIGSEGV);
        say_and_exit("the signal went unanswered\n", 3);
      },
      testing::KilledBySignal(SIGSEGV), "");
}

}  // namespace
}  // namespace zorva
