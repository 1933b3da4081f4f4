#include "sink/working_memory.h"

#include <fmt/core.h>

#include <algorithm>
#include <limits>

#include "sink/node_index.h"
#include "zorva/store/builder.h"

namespace zorva::import {
namespace {

constexpr std::uint64_t kRowStep = 65'536;
constexpr std::uint64_t kKeyStep = std::uint64_t{4} << 20;
constexpr std::uint64_t kReadStep = std::uint64_t{4} << 20;
// The reading and writing buffers and the threads every import starts, whatever its
// input: what it takes before anything is measured.
constexpr std::uint64_t kFloor = std::uint64_t{32} << 20;
// Two 32-bit endpoints an edge, as every sink keeps them until finish.
constexpr std::uint64_t kEndpointBytes = 2 * sizeof(std::uint32_t);

std::uint64_t add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}
std::uint64_t mul(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > std::numeric_limits<std::uint64_t>::max() / b ? std::numeric_limits<std::uint64_t>::max()
                                                                      : a * b;
}
std::uint64_t next_step(std::uint64_t count, std::uint64_t least) { return add(count, std::max(count / 8, least)); }

}  // namespace

WorkingMemory::Counting WorkingMemory::import_counting() {
  return {
      // Edge IDs are the reader's to know; their sort is the smallest part of the end.
      [](std::uint64_t nodes, std::uint64_t edges) { return store::builder::finish_memory(nodes, edges, true); },
      [](std::uint64_t nodes, std::uint64_t edges) { return fmt::format("{} nodes and {} edges", nodes, edges); },
      "import a part of the input, with fewer edges, nodes or columns, or run it where more memory is free"};
}

WorkingMemory::Counting WorkingMemory::scan_counting() {
  return {[](std::uint64_t, std::uint64_t) { return std::uint64_t{0}; }, import_counting().counts,
          "preview a part of the input, or run it where more memory is free", "preview"};
}

WorkingMemory::WorkingMemory(const budget::SharedBudget& budget, std::string source, Counting counting)
    : counting_(std::move(counting)), source_(std::move(source)) {
  // Admitting nothing never fails; it ties the reservation to the budget.
  if (auto r = budget::MemoryBudget::admit(budget, 0, "import")) held_ = std::move(*r);
}

DatasetResult<void> WorkingMemory::reading(std::string source, sources::ByteCounter read, std::uint64_t length,
                                           bool project) {
  std::lock_guard lock(mutex_);
  source_ = std::move(source);
  read_ = std::move(read);
  length_ = length;
  project_ = project;
  // The batches of what was read before are gone.
  in_flight_ = 0;
  counted_flight_ = 0;
  reading_over_ = false;
  reading_base_ = held_.budget() ? held_.budget()->spent() : 0;
  growth_.clear();
  return look_locked(taken_nodes_, taken_edges_, key_bytes_, Look::Ahead);
}

DatasetResult<void> WorkingMemory::ahead(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  in_flight_ = bytes;
  // Every batch weighed is looked at: what the process took since the last look is only
  // known by measuring it, and a compressed input or a few long lines give no other look.
  return look_locked(taken_nodes_, taken_edges_, key_bytes_, Look::Ahead);
}

DatasetResult<void> WorkingMemory::plan(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  if (bytes <= held_.bytes()) return {};
  return held_.grow_to(bytes, "import");
}

DatasetResult<void> WorkingMemory::expect(std::uint64_t nodes, std::uint64_t edges) {
  std::lock_guard lock(mutex_);
  return look_locked(nodes, edges, key_bytes_, Look::Expected);
}

DatasetResult<void> WorkingMemory::settle(std::uint64_t nodes, std::uint64_t edges) {
  std::lock_guard lock(mutex_);
  reading_over_ = true;
  return look_locked(nodes, edges, key_bytes_, Look::Settled);
}

DatasetResult<void> WorkingMemory::look(std::uint64_t nodes, std::uint64_t edges, std::uint64_t key_bytes, Look how) {
  std::lock_guard lock(mutex_);
  return look_locked(nodes, edges, key_bytes, how);
}

DatasetResult<void> WorkingMemory::look_locked(std::uint64_t nodes, std::uint64_t edges, std::uint64_t key_bytes,
                                               Look how) {
  const std::uint64_t holds = held_.budget() ? held_.budget()->spent() : 0;
  const bool stepped = how == Look::Stepped;
  // A look between the sink's own counts what the last step covers.
  auto step = [&](std::uint64_t count, std::uint64_t covered, std::uint64_t least) {
    if (how == Look::Ahead) return std::max(count, covered);
    if (!stepped) return count;
    return count > covered ? next_step(count, least) : covered;
  };
  const std::uint64_t n = step(nodes, nodes_, kRowStep);
  const std::uint64_t e = step(edges, edges_, kRowStep);
  const std::uint64_t k = step(key_bytes, key_bytes_, kKeyStep);
  // Until the next look: an eighth for the rows and what the allocator keeps of them; then
  // what the reader may still take in while it reads, or what the end takes once it has
  // read, whichever is more.
  std::uint64_t want = add(add(holds, holds / 8), kFloor);
  counted_flight_ = reading_over_ ? 0 : in_flight_;
  if (how == Look::Expected) want = add(want, add(mul(kEndpointBytes, edges), resolve::node_memory(nodes)));
  want = add(want, std::max(counted_flight_, end_need(n, e)));
  // Never less while reading, so that what the batches held comes back to them; once
  // the reading is over what it needs is known.
  if (how != Look::Settled) want = std::max(want, held_.bytes());
  if (auto r = held_.grow_to(want, "import"); !r) {
    return fail(DatasetError::admission(refusal(want, holds, nodes, edges) + whole_input(holds, nodes, edges, want) +
                                        "; " + counting_.advice));
  }
  if (stepped) {
    nodes_.store(n, std::memory_order_relaxed);
    edges_.store(e, std::memory_order_relaxed);
    key_bytes_.store(k, std::memory_order_relaxed);
  }
  if (read_) {
    const std::uint64_t read = read_->load(std::memory_order_relaxed);
    next_read_.store(add(read, std::max(kReadStep, holds / 8)));
    if (!reading_over_) growth_.emplace_back(read, holds - std::min(holds, in_flight_));
  }
  return {};
}

std::string WorkingMemory::refusal(std::uint64_t want, std::uint64_t holds, std::uint64_t nodes,
                                   std::uint64_t edges) const {
  const budget::SharedBudget& b = held_.budget();
  const std::uint64_t limit = b ? b->limit() : 0;
  const std::uint64_t reserved = b ? b->reserved() : 0;
  const std::uint64_t others = reserved > held_.bytes() ? reserved - held_.bytes() : 0;
  const std::uint64_t free = limit > others ? limit - others : 0;
  const std::string where = others == 0 ? fmt::format("{} GiB is free", budget::gib_text(limit))
                                        : fmt::format("{} of {} GiB is free", budget::gib_text(free),
                                                      budget::gib_text(limit));
  return fmt::format("the {} of {} needs {} GiB where {} (it holds {} GiB after {})", counting_.what, source_,
                     budget::gib_text(want), where, budget::gib_text(holds), counting_.counts(nodes, edges));
}

std::string WorkingMemory::whole_input(std::uint64_t holds, std::uint64_t nodes, std::uint64_t edges,
                                       std::uint64_t want) const {
  const std::uint64_t read = project_ && read_ ? read_->load(std::memory_order_relaxed) : 0;
  if (read == 0 || read >= length_) return {};
  const double times = static_cast<double>(length_) / static_cast<double>(read);
  const auto scaled = [&](std::uint64_t count) {
    const double whole = static_cast<double>(count) * times;
    return whole >= 0x1p64 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(whole);
  };
  // What the batches in flight hold does not grow with the input, nor what was held
  // before it was read; what the buffers of the reading's start take, neither. What is
  // held grows on as it did over the latter half of what was read, or else as it did
  // from the start.
  const std::uint64_t flight = std::min(holds, in_flight_);
  const std::uint64_t now = holds - flight;
  std::uint64_t kept = 0;
  const auto half = std::find_if(growth_.begin(), growth_.end(), [&](const auto& g) { return 2 * g.first >= read; });
  if (half != growth_.end() && half->first < read) {
    const double per_byte = now > half->second ? static_cast<double>(now - half->second) /
                                                     static_cast<double>(read - half->first)
                                               : 0.0;
    const double rest = per_byte * static_cast<double>(length_ - read);
    kept = add(now, rest >= 0x1p64 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(rest));
  } else {
    const std::uint64_t before = std::min(now, reading_base_);
    kept = add(before, scaled(now - before));
  }
  const std::uint64_t total =
      add(add(add(kept, kept / 8), kFloor), std::max(flight, end_need(scaled(nodes), scaled(edges))));
  return fmt::format("; the whole input needs about {} GiB", budget::gib_text(std::max(total, want)));
}

}  // namespace zorva::import
