#include "zorva/base/threads.h"

#include <pthread.h>

namespace zorva::threads {

std::string short_name(std::string_view name) {
  constexpr std::size_t kMax = 15, kHead = 7, kTail = 7;
  if (name.size() <= kMax) return std::string(name);
  const auto continuation = [&](std::size_t i) { return (static_cast<unsigned char>(name[i]) & 0xC0) == 0x80; };
  std::size_t head = kHead;
  while (head > 0 && continuation(head)) --head;
  std::size_t tail = name.size() - kTail;
  while (tail < name.size() && continuation(tail)) ++tail;
  return std::string(name.substr(0, head)) + "~" + std::string(name.substr(tail));
}

void name_this_thread(std::string_view name) {
  if (name.empty()) return;
  ::pthread_setname_np(::pthread_self(), short_name(name).c_str());
}

}  // namespace zorva::threads
