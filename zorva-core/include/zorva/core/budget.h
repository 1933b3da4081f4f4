#pragma once
// Memory budgets and size arithmetic. Work that would exceed a budget is refused
// with an admission error instead of running the machine out of memory.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "zorva/core/error.h"

namespace zorva::budget {

// Bytes in GiB with two decimals, exact ties to the even digit, as refusals write them.
std::string gib_text(std::uint64_t bytes);

// count * elem_size, or the Limit error "{label}: {count} x {elem_size} overflows u64".
DatasetResult<std::uint64_t> checked_bytes(std::uint64_t count, std::uint64_t elem_size,
                                           std::string_view label);
// The Limit error checked_bytes returns on overflow.
DatasetError overflow_error(std::string_view label, std::uint64_t count, std::uint64_t elem_size);

class MemoryBudget;
using SharedBudget = std::shared_ptr<MemoryBudget>;

// Proof of one admission; destroying it returns its bytes to the budget.
class Reservation {
 public:
  Reservation() = default;
  Reservation(Reservation&& other) noexcept;
  Reservation& operator=(Reservation&& other) noexcept;
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;
  ~Reservation();

  std::uint64_t bytes() const { return bytes_; }
  const SharedBudget& budget() const { return budget_; }

  // Makes the reservation hold `total` bytes instead: more are admitted as admit()
  // admits them, counting what the budget's other reservations hold, fewer are given
  // back. A refusal is the Admission error "{label} needs {total} GiB; {others} of
  // {limit} GiB already reserved" and changes nothing. Without a budget there is nothing
  // to account, and the reservation stays empty.
  DatasetResult<void> grow_to(std::uint64_t total, std::string_view label);

 private:
  friend class MemoryBudget;
  Reservation(SharedBudget budget, std::uint64_t bytes)
      : budget_(std::move(budget)), bytes_(bytes) {}
  void release();

  SharedBudget budget_;
  std::uint64_t bytes_ = 0;
};

// A lock-protected account of reserved bytes against a fixed limit. Always held
// through a SharedBudget.
class MemoryBudget {
 public:
  static constexpr std::uint64_t kDefaultLimit = 25'769'803'776ull;  // 24 GiB

  // A new budget with the given limit and nothing reserved.
  static SharedBudget make(std::uint64_t limit);
  // The same, where what the process spends is `spent`'s figure rather than measured
  // (for tests, whose process holds what other tests left).
  static SharedBudget make(std::uint64_t limit, std::function<std::uint64_t()> spent);
  // A new budget with the 24 GiB limit.
  static SharedBudget make_default();
  // A new budget whose limit is the memory available now (available_memory: what the
  // machine has free, or less when a cgroup limit leaves less), or the 24 GiB limit when
  // the system cannot tell.
  static SharedBudget make_available();
  // `given` when there is one (a caller or test narrowed it), else make_available().
  static SharedBudget given_or_available(const SharedBudget& given);

  std::uint64_t limit() const;
  std::uint64_t reserved() const;
  // The highest reserved total seen so far.
  std::uint64_t peak() const;
  // What the process holds now beyond what it held when the budget was made (its
  // anonymous memory, anonymous_memory): the limit is what was free then, so this is
  // spent from it, whether reserved or not.
  std::uint64_t spent() const;

  // Reserves `bytes` for `label` or fails with the Admission error
  // "{label} needs {x.xx} GiB; {x.xx} of {x.xx} GiB already reserved" and changes nothing.
  // Without a budget (null) there is nothing to account: an empty reservation.
  static DatasetResult<Reservation> admit(const SharedBudget& budget, std::uint64_t bytes,
                                          std::string_view label);

  explicit MemoryBudget(std::uint64_t limit, std::function<std::uint64_t()> spent = {});

 private:
  friend class Reservation;
  void give_back(std::uint64_t bytes);
  DatasetResult<void> resize(Reservation& r, std::uint64_t total, std::string_view label);

  mutable std::mutex mutex_;
  const std::uint64_t limit_;
  const std::uint64_t baseline_;
  const std::function<std::uint64_t()> spent_;
  std::uint64_t reserved_ = 0;
  std::uint64_t peak_ = 0;
};

// A file read whole and then parsed, admitted under `label` ("the view v.json") in two
// steps: its size before it is read, then its text and what its parse holds before it is
// parsed. Refusals are the Admission errors of admit and grow_to, for the caller to add
// what the user can do.
class FileAdmission {
 public:
  static DatasetResult<FileAdmission> before_read(const SharedBudget& memory, const std::filesystem::path& path,
                                                  std::string label);
  DatasetResult<void> before_parse(std::uint64_t text_bytes, std::uint64_t parse_bytes);

 private:
  FileAdmission(Reservation held, std::string label) : held_(std::move(held)), label_(std::move(label)) {}
  Reservation held_;
  std::string label_;
};

// The memory the system could give to new work now without swapping: MemAvailable of
// /proc/meminfo in bytes, or what a memory limit on this process's cgroup leaves when
// that is less (cgroup_headroom); none when neither can be read.
std::optional<std::uint64_t> available_memory();
// What memory limits on this process's cgroups leave for new work: over its memory
// cgroup and every one above it, v2 (memory.max, memory.current) and v1
// (memory.limit_in_bytes, memory.usage_in_bytes) alike, the least limit minus usage,
// where usage leaves out the file pages the kernel can drop (inactive_file of
// memory.stat). None when no limit is set or nothing can be read. Every path read
// (/proc/self/cgroup, /proc/self/mountinfo and the cgroup files) is taken under `root`,
// so tests can give a tree of their own.
std::optional<std::uint64_t> cgroup_headroom(const std::filesystem::path& root = "/");
// The MemAvailable figure of a /proc/meminfo text, in bytes.
std::optional<std::uint64_t> parse_mem_available(std::string_view meminfo);
// The figure of a "Key:  N kB" line (spaces or tabs after the colon) of a /proc text such
// as /proc/meminfo or /proc/self/status, in bytes; `key` includes the colon.
std::optional<std::uint64_t> parse_kib_line(std::string_view text, std::string_view key);

// The machine's physical memory in bytes (sysinfo); 0 when the system does not say.
std::uint64_t total_memory();

// This process's resident set now and its peak so far, in bytes (VmRSS and VmHWM of
// /proc/self/status); each 0 when the system does not say.
struct ProcessMemory {
  std::uint64_t resident = 0;
  std::uint64_t peak = 0;
};
ProcessMemory process_memory();
// This process's anonymous resident memory in bytes: its resident set less the pages of
// files it maps (the resident and shared figures of /proc/self/statm), which is what a
// memory limit holds it to; 0 when the system does not say.
std::uint64_t anonymous_memory();
// The same figure from a /proc/PID/statm text and the page size; none when unreadable.
std::optional<std::uint64_t> parse_statm_anonymous(std::string_view statm, std::uint64_t page_bytes);

// Bytes available to the calling user on the volume holding `path` or, when `path`
// does not exist yet, its nearest existing ancestor; none when nothing can be asked.
std::optional<std::uint64_t> free_disk_bytes(const std::filesystem::path& path);

}  // namespace zorva::budget
