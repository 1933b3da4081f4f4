#pragma once
// The memory an import holds, admitted against its budget as it grows. What the process
// holds is measured (what the budget says it spent), so every reader's buffers, every
// sink's arrays and whatever the allocator keeps count as they are, not as a figure per
// reader foresees them. What is not held yet is added: an eighth for the rows until the
// next look and a floor for the buffers and threads every import starts; then, whichever
// is more, what the reader's batches in flight may still add (as the reader weighs each
// batch it forms) or the topology that finish builds for the counts so far. A look comes
// each time the counts grow by an eighth (at least 65,536 rows), the input is read by an
// eighth of what is held (at least 4 MiB), the text IDs grow by 4 MiB or the reader
// weighs a batch, so that an input far larger than its file looks (a gzip file that
// expands a thousandfold) is refused while it is read, and its staging folder removed,
// instead of the system ending the process.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorva/core/budget.h"
#include "zorva/core/error.h"
#include "zorva/import/sources.h"

namespace zorva::import {

class WorkingMemory {
 public:
  // What a reading takes once it is over for the counts it gives, and how a refusal says
  // those counts and what to lower. An import's counts are its nodes and edges, and its end
  // is the topology finish builds; another reading counts and ends as it says.
  struct Counting {
    std::function<std::uint64_t(std::uint64_t first, std::uint64_t second)> end;
    std::function<std::string(std::uint64_t first, std::uint64_t second)> counts;  // "{} nodes and {} edges"
    std::string advice;
    std::string what = "import";  // the reading's name in a refusal: "the import of {file}"
  };
  static Counting import_counting();
  // A scan that ends the reading (a preview): it builds nothing after it.
  static Counting scan_counting();

  // Nothing admitted yet; `source` names the input in a refusal.
  WorkingMemory(const budget::SharedBudget& budget, std::string source, Counting counting = import_counting());

  // The input read from now on (one table of a set, say): refusals name it, and `read`,
  // its bytes read so far out of `length` (0: unknown), paces the looks. With `project`
  // a refusal before its end also says what the whole input needs at the rate seen so far.
  // Admits at once what is held.
  DatasetResult<void> reading(std::string source, sources::ByteCounter read, std::uint64_t length, bool project);

  // Admits what the process holds and what it takes up to the next look and at the end,
  // for `nodes` nodes, `edges` edges and `key_bytes` bytes of text IDs taken so far;
  // refused with what to lower when the budget cannot hold it.
  DatasetResult<void> cover(std::uint64_t nodes, std::uint64_t edges, std::uint64_t key_bytes = 0) {
    taken_nodes_.store(nodes, std::memory_order_relaxed);
    taken_edges_.store(edges, std::memory_order_relaxed);
    if (nodes <= nodes_.load(std::memory_order_relaxed) && edges <= edges_.load(std::memory_order_relaxed) &&
        key_bytes <= key_bytes_.load(std::memory_order_relaxed) && !read_on())
      return {};
    return look(nodes, edges, key_bytes, Look::Stepped);
  }
  // What the reader's batches in flight may still add to what is held before it next
  // calls this, as far as the batches it has formed tell: admitted beside what is held,
  // measured at each call. Any thread may call it while the sink takes rows on another.
  DatasetResult<void> ahead(std::uint64_t bytes);
  // The same at once for counts known in advance (a graph file's scan), with the arrays
  // a sink keeps for them: its endpoints and its node index.
  DatasetResult<void> expect(std::uint64_t nodes, std::uint64_t edges);
  // The same once the reading is over, for the counts taken: nothing is in flight, and
  // nothing more comes than what the end takes.
  DatasetResult<void> settle(std::uint64_t nodes, std::uint64_t edges);

  // Admits the import's plan, the `bytes` it foresees for its index and endpoints, as
  // part of what it holds: the reservation becomes at least that, or is refused as the
  // admission "import" is.
  DatasetResult<void> plan(std::uint64_t bytes);

  std::uint64_t held() const { return held_.bytes(); }

 private:
  enum class Look : std::uint8_t { Stepped, Ahead, Expected, Settled };
  bool read_on() const {
    return read_ && read_->load(std::memory_order_relaxed) >= next_read_.load(std::memory_order_relaxed);
  }
  DatasetResult<void> look(std::uint64_t nodes, std::uint64_t edges, std::uint64_t key_bytes, Look how);
  DatasetResult<void> look_locked(std::uint64_t nodes, std::uint64_t edges, std::uint64_t key_bytes, Look how);
  // What the end takes for these counts.
  std::uint64_t end_need(std::uint64_t nodes, std::uint64_t edges) const { return counting_.end(nodes, edges); }
  // The refusal's words up to what the whole input needs.
  std::string refusal(std::uint64_t want, std::uint64_t holds, std::uint64_t nodes, std::uint64_t edges) const;
  // What the whole input needs as what is held grew ("" where that cannot be said).
  std::string whole_input(std::uint64_t holds, std::uint64_t nodes, std::uint64_t edges, std::uint64_t want) const;

  // Looks come from the sink's thread and the reader's; the fast path of cover reads the
  // atomics alone.
  std::mutex mutex_;
  budget::Reservation held_;
  const Counting counting_;
  std::string source_;
  // The reader's last word, and what the last look counted of it.
  std::uint64_t in_flight_ = 0, counted_flight_ = 0;
  // The counts the reservation covers up to the next look, and the bytes read at which
  // the next look comes.
  std::atomic<std::uint64_t> nodes_{0}, edges_{0}, key_bytes_{0}, next_read_{0};
  // The counts the sink last gave, as refusals between its looks say them.
  std::atomic<std::uint64_t> taken_nodes_{0}, taken_edges_{0};
  // Set between readings only, while no reader runs.
  sources::ByteCounter read_;
  std::uint64_t length_ = 0;
  // What was held when this input's reading began: only what came since grows with it.
  std::uint64_t reading_base_ = 0;
  // The bytes read and what was held beside the batches in flight at each look of this
  // reading, by which the rest of the input is foreseen.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> growth_;
  bool project_ = false;
  bool reading_over_ = false;
};

}  // namespace zorva::import
