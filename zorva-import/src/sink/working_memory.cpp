#include "sink/working_memory.h"

#include <fmt/core.h>

#include <algorithm>
#include <limits>

namespace zorva::import {
namespace {

constexpr std::uint64_t kRowStep = 65'536;
constexpr std::uint64_t kKeyStep = std::uint64_t{4} << 20;

std::uint64_t add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}
std::uint64_t mul(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > std::numeric_limits<std::uint64_t>::max() / b ? std::numeric_limits<std::uint64_t>::max()
                                                                      : a * b;
}
std::uint64_t next_step(std::uint64_t count, std::uint64_t least) { return add(count, std::max(count / 8, least)); }

}  // namespace

WorkingMemory::WorkingMemory(const budget::SharedBudget& budget, std::string source, std::uint64_t node_columns,
                             std::uint64_t edge_columns, Reading reading, budget::Reservation held)
    : held_(std::move(held)),
      source_(std::move(source)),
      node_columns_(node_columns),
      edge_columns_(edge_columns),
      reading_(reading) {
  // Admitting nothing never fails; it ties the reservation to the budget.
  if (!held_.budget()) {
    if (auto r = budget::MemoryBudget::admit(budget, 0, "import")) held_ = std::move(*r);
  }
}

std::uint64_t WorkingMemory::bytes(std::uint64_t nodes, std::uint64_t edges, std::uint64_t key_bytes) const {
  // Text IDs are held twice: in the node index and in the ID column.
  const std::uint64_t held = add(add(mul(nodes, add(kNodeBytes, mul(kCellBytes, node_columns_))),
                                     mul(edges, add(kEdgeBytes, mul(kCellBytes, edge_columns_)))),
                                 mul(2, key_bytes));
  return add(held, std::min(reading_.most, mul(reading_.row_bytes, add(nodes, edges))));
}

std::string WorkingMemory::whole_input(std::uint64_t nodes, std::uint64_t edges, std::uint64_t key_bytes,
                                       std::uint64_t want) const {
  const std::uint64_t read = input_read_ ? input_read_->load(std::memory_order_relaxed) : 0;
  // The reader runs a few blocks ahead of the rows counted, so this errs low.
  if (read == 0 || read >= input_length_) return {};
  const double times = static_cast<double>(input_length_) / static_cast<double>(read);
  const auto scaled = [&](std::uint64_t count) {
    const double whole = static_cast<double>(count) * times;
    return whole >= 0x1p64 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(whole);
  };
  const std::uint64_t total = bytes(scaled(nodes), scaled(edges), scaled(key_bytes));
  return fmt::format("; the whole input needs about {} GiB", budget::gib_text(std::max(total, want)));
}

DatasetResult<void> WorkingMemory::grow(std::uint64_t nodes, std::uint64_t edges, std::uint64_t key_bytes,
                                        bool stepped) {
  auto ahead = [&](std::uint64_t count, std::uint64_t least) { return stepped ? next_step(count, least) : count; };
  const std::uint64_t n = nodes > nodes_ ? ahead(nodes, kRowStep) : nodes_;
  const std::uint64_t e = edges > edges_ ? ahead(edges, kRowStep) : edges_;
  const std::uint64_t k = key_bytes > key_bytes_ ? ahead(key_bytes, kKeyStep) : key_bytes_;
  const std::uint64_t want = std::max(bytes(n, e, k), held_.bytes());
  const std::string label = fmt::format("the import of {} ({} edges and {} nodes so far)", source_, edges, nodes);
  if (auto r = held_.grow_to(want, label); !r) {
    return fail(DatasetError::admission(
        r.error().message() + whole_input(nodes, edges, key_bytes, want) +
        "; import a part of the input, with fewer edges, nodes or columns, or run it where more memory is free"));
  }
  nodes_ = n;
  edges_ = e;
  key_bytes_ = k;
  return {};
}

}  // namespace zorva::import
