#pragma once
// A mount namespace for one piece of a test: `work` runs on a thread of its own whose mounts
// (an empty /proc, a volume made read-only) no other thread sees and that go with it. Root
// only; the mounts the thread starts with are made private first, so nothing it does reaches
// the machine's own.
#include <sched.h>
#include <sys/mount.h>

#include <thread>
#include <utility>

namespace zorva::testkit {

// Runs `work` there and waits for it; false, without running it, when no namespace of its
// own can be made here (not root, or a container that forbids it).
template <class Work>
bool in_private_mounts(Work&& work) {
  bool made = false;
  std::thread t([&] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
    made = true;
    std::forward<Work>(work)();
  });
  t.join();
  return made;
}

}  // namespace zorva::testkit
