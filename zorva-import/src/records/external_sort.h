#pragma once
// External sort for endpoint resolution when the node index does not fit in memory:
// (key bytes, value, tag) records are gathered in memory up to a byte budget, spilled as
// sorted run files, and merged back in (key, value, run number) order.
//
// Run file: records back to back, each a little-endian u32 key length L, L key bytes,
// a u64 value and a u64 tag (20 + L bytes). Files are named "{label}-{:04}.run".
//
// The merge never holds more runs open than a fan-in derived from the memory budget and
// the descriptor limit; more runs are first merged in groups into intermediate runs.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/core/budget.h"
#include "zorva/core/error.h"

namespace zorva::import::resolve {

inline constexpr std::size_t kRunBufferBytes = 1'048'576;
// Longest key a run may hold; a longer length field marks a corrupt run.
inline constexpr std::uint32_t kMaxRunKeyBytes = 16'777'216;
// Bytes one in-memory entry costs besides its key.
inline constexpr std::uint64_t kEntryBytes = 24;

struct RunRecord {
  std::string key;
  std::uint64_t value = 0;
  std::uint64_t tag = 0;
  friend bool operator==(const RunRecord&, const RunRecord&) = default;
};

// The first 8 bytes of a key as a big-endian number, zero-padded: a shorter key that
// is a prefix of a longer one never compares above it.
inline std::uint64_t key_head(std::string_view k) {
  unsigned char b[8] = {};
  if (!k.empty()) std::memcpy(b, k.data(), k.size() < 8 ? k.size() : 8);
  std::uint64_t v = 0;
  for (unsigned char c : b) v = (v << 8) | c;
  return v;
}

// Record order: key bytes (unsigned, a prefix first), then value; the tag takes no part.
// Most keys differ in their first 8 bytes, which compare as one number.
inline bool record_less(std::string_view ka, std::uint64_t va, std::string_view kb, std::uint64_t vb) {
  const std::uint64_t ha = key_head(ka), hb = key_head(kb);
  int c;
  if (ha != hb) {
    c = ha < hb ? -1 : 1;
  } else if (ka.size() <= 8 && kb.size() <= 8) {
    c = ka.size() < kb.size() ? -1 : (ka.size() > kb.size() ? 1 : 0);
  } else {
    c = ka.compare(kb);
  }
  return c < 0 || (c == 0 && va < vb);
}

// "{label}-{:04}.run" inside `folder`.
std::filesystem::path run_path(const std::filesystem::path& folder, std::string_view label, std::size_t n);

struct SorterOptions {
  std::filesystem::path folder;
  std::string label;
  // Bytes of the in-memory run: key bytes plus 24 per entry. Reaching it spills.
  std::uint64_t budget = 0;
  // Off for pushes that already arrive in order; the run is then written as pushed.
  bool sort = true;
  // When set, the in-memory run and the write buffer are reserved here for the
  // sorter's lifetime.
  budget::SharedBudget memory;
  // Largest arena offset; lowered only by tests.
  std::uint64_t max_arena = 4'294'967'295ull;
};

class ExternalSorter {
 public:
  static DatasetResult<ExternalSorter> create(SorterOptions options);

  ExternalSorter(ExternalSorter&&) noexcept = default;
  ExternalSorter& operator=(ExternalSorter&&) noexcept = default;

  DatasetResult<void> push(std::string_view key, std::uint64_t value, std::uint64_t tag);
  // Writes the in-memory run as the next run file (nothing when it is empty).
  DatasetResult<void> spill();
  // Spills the rest and hands over the run files in order.
  DatasetResult<std::vector<std::filesystem::path>> finish();

  const std::vector<std::filesystem::path>& runs() const { return runs_; }
  std::uint64_t spilled_bytes() const { return spilled_; }
  std::size_t pending() const { return entries_.size(); }
  std::uint64_t arena_bytes() const { return arena_.size(); }

 private:
  struct Entry {
    std::uint64_t value;
    std::uint32_t offset;
    std::uint32_t length;
    std::uint64_t tag;
  };
  static_assert(sizeof(Entry) == kEntryBytes);
  explicit ExternalSorter(SorterOptions o) : opt_(std::move(o)) {}
  void grow_for(std::size_t key_bytes);

  SorterOptions opt_;
  budget::Reservation reservation_;
  std::string arena_;
  std::vector<Entry> entries_;
  std::vector<std::filesystem::path> runs_;
  std::uint64_t spilled_ = 0;
};

// Streams records into one run file through a 1 MiB buffer.
class RunWriter {
 public:
  static DatasetResult<RunWriter> create(std::filesystem::path path);
  RunWriter(RunWriter&&) noexcept;
  RunWriter& operator=(RunWriter&&) noexcept;
  ~RunWriter();

  DatasetResult<void> write(std::string_view key, std::uint64_t value, std::uint64_t tag);
  // Flushes and closes; returns the file's size.
  DatasetResult<std::uint64_t> close();
  const std::filesystem::path& path() const { return path_; }

 private:
  RunWriter(std::filesystem::path p, int fd);
  DatasetResult<void> flush();
  std::filesystem::path path_;
  int fd_ = -1;
  std::string buf_;
  std::uint64_t written_ = 0;
};

// Reads one run file through a 1 MiB buffer.
class RunReader {
 public:
  static DatasetResult<RunReader> open(std::filesystem::path path);
  RunReader(RunReader&&) noexcept;
  RunReader& operator=(RunReader&&) noexcept;
  ~RunReader();

  // The next record into `out`; false at the end of the run. A file that ends within a
  // length field has ended; one that ends within a key or the value and tag is an I/O
  // error; a length above 16 MiB is the format error "{}: corrupt run record".
  DatasetResult<bool> next(RunRecord& out);
  const std::filesystem::path& path() const { return path_; }

 private:
  RunReader(std::filesystem::path p, int fd);
  // Up to n bytes into out; returns how many (fewer only at the end of the file).
  DatasetResult<std::size_t> read(char* out, std::size_t n);
  std::filesystem::path path_;
  int fd_ = -1;
  std::unique_ptr<char[]> buf_;
  std::size_t pos_ = 0, len_ = 0;
};

struct MergeOptions {
  // The readers' (and an intermediate writer's) buffers are reserved here; their count
  // bounds the fan-in. Without a budget only max_fan_in and the descriptor limit do.
  budget::SharedBudget memory;
  std::size_t max_fan_in = 64;
  // Where intermediate runs go and how they are named ("{label}-m{pass}-{:04}.run").
  std::filesystem::path folder;
  std::string label = "merge";
  // Checked every 1,048,576 records of an intermediate pass.
  const std::atomic<bool>* cancel = nullptr;
};

// The k-way merge of runs: ascending by (key, value); equal records come from the
// earlier run first.
class RunMerger {
 public:
  static DatasetResult<RunMerger> open(std::vector<std::filesystem::path> runs, MergeOptions options);

  RunMerger(RunMerger&&) noexcept = default;
  RunMerger& operator=(RunMerger&&) noexcept = default;

  DatasetResult<bool> next(RunRecord& out);

  std::size_t fan_in() const { return fan_in_; }
  // Intermediate passes run before the final merge.
  std::size_t passes() const { return passes_; }

 private:
  RunMerger() = default;
  DatasetResult<void> start(std::vector<std::filesystem::path> runs);
  bool before(std::size_t a, std::size_t b) const;

  std::size_t fan_in_ = 2;
  std::size_t passes_ = 0;
  budget::Reservation reservation_;
  std::vector<RunReader> readers_;
  std::vector<RunRecord> heads_;
  std::vector<std::size_t> heap_;
};

}  // namespace zorva::import::resolve
