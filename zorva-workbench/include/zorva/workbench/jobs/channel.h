#pragma once
// The window's job-result channel and the packet builder's request channel: unbounded
// channels of the base kind, so sending never blocks.
//
//   auto [tx, rx] = jobs::make_channel<JobMessage>();
//   tx.send(JobMessage{...});                  // from any thread
//   while (auto m = rx.try_receive()) apply(*m);
#include <utility>

#include "zorva/base/channel.h"

namespace zorva::workbench::jobs {

using channel::Receiver;
using channel::Sender;

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  return channel::make<T>();
}

}  // namespace zorva::workbench::jobs
