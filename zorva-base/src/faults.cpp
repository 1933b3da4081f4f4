#include "zorva/base/faults.h"

#include <cerrno>

#include <atomic>
#include <cstddef>
#include <mutex>

namespace zorva::faults {

namespace {

constexpr std::size_t kMenders = 4;

struct Chain {
  std::atomic<Mender> menders[kMenders]{};
  std::atomic<LastResort> last{nullptr};
  struct sigaction before {};  // the handler the process had before ours
  bool installed = false;      // under g_mu
};

Chain g_chains[NSIG];
std::mutex g_mu;

// What the handler from before would have done.
void pass_on(const struct sigaction& before, int sig, siginfo_t* info, void* context) {
  const bool with_info = (before.sa_flags & SA_SIGINFO) != 0;
  const auto handler = before.sa_handler;
  if (handler != SIG_DFL && handler != SIG_IGN) {
    if (with_info) {
      before.sa_sigaction(sig, info, context);
    } else {
      handler(sig);
    }
    return;
  }
  // A signal sent by a process and ignored before stays ignored.
  const bool sent = info == nullptr || info->si_code <= 0;
  if (handler == SIG_IGN && sent) return;
  // The default action: a faulting access runs again under it, a signal sent is raised again.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  if (sent) ::raise(sig);
}

void on_fault(int sig, siginfo_t* info, void* context) {
  const int saved = errno;
  Chain& c = g_chains[sig];
  // A signal a process sent is no fault to mend.
  const bool fault = info != nullptr && info->si_code > 0;
  for (std::size_t i = 0; fault && i < kMenders; ++i) {
    const Mender mend = c.menders[i].load(std::memory_order_acquire);
    if (mend != nullptr && mend(sig, info)) {
      errno = saved;
      return;
    }
  }
  if (const LastResort last = c.last.load(std::memory_order_acquire)) {
    last(sig, info, context);
  } else {
    pass_on(c.before, sig, info, context);
  }
  errno = saved;
}

// Under g_mu.
bool install(int sig) {
  Chain& c = g_chains[sig];
  if (c.installed) return true;
  // What was there is kept before ours takes over, so a fault in between finds it.
  if (::sigaction(sig, nullptr, &c.before) != 0) return false;
  struct sigaction sa {};
  sa.sa_sigaction = on_fault;
  ::sigemptyset(&sa.sa_mask);
  // NODEFER: a fault while answering one meets the handler again, whose last resort has
  // by then put the default action back. ONSTACK: a stack overflow is still answered on a
  // thread with an alternate stack.
  sa.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
  if (::sigaction(sig, &sa, nullptr) != 0) return false;
  c.installed = true;
  return true;
}

}  // namespace

bool add_mender(int sig, Mender mend) {
  if (sig <= 0 || sig >= NSIG || mend == nullptr) return false;
  std::lock_guard lock(g_mu);
  Chain& c = g_chains[sig];
  for (auto& m : c.menders) {
    if (m.load(std::memory_order_relaxed) == mend) return install(sig);
  }
  for (auto& m : c.menders) {
    if (m.load(std::memory_order_relaxed) == nullptr) {
      m.store(mend, std::memory_order_release);
      return install(sig);
    }
  }
  return false;
}

bool set_last_resort(int sig, LastResort last) {
  if (sig <= 0 || sig >= NSIG) return false;
  std::lock_guard lock(g_mu);
  g_chains[sig].last.store(last, std::memory_order_release);
  return install(sig);
}

}  // namespace zorva::faults
