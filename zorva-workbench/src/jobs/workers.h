#pragma once
// What the long-lived workers share: taking the newest of the requests waiting.
#include <optional>
#include <utility>

#include "zorva/workbench/jobs/channel.h"

namespace zorva::workbench::jobs {

// Waits for a request (unless `wait` is clear: none when none is waiting), then takes
// every further one already waiting: the newest is returned and each one it replaces goes
// to `passed_over`, oldest first. None once every sender is gone and nothing is left. A
// request sent while the caller works on the one returned waits for the next call.
template <class T, class PassedOver>
std::optional<T> receive_newest(Receiver<T>& requests, PassedOver&& passed_over, bool wait = true) {
  std::optional<T> newest = wait ? requests.receive() : requests.try_receive();
  if (!newest) return newest;
  while (auto next = requests.try_receive()) {
    passed_over(std::move(*newest));
    newest = std::move(next);
  }
  return newest;
}

}  // namespace zorva::workbench::jobs
