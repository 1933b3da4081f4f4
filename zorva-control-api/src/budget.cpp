#include "zorva/control-api/budget.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>

#include <cstdio>
#include <limits>
#include <string>

#include <fmt/core.h>

#include "zorva/base/format.h"
#include "zorva/base/fs.h"

namespace zorva::budget {

namespace {

// Bytes in GiB with two decimals, exact ties to the even digit.
std::string gib_text(std::uint64_t bytes) {
  return format::fixed(static_cast<double>(bytes) * 0x1p-30, 2);
}

}  // namespace

DatasetError overflow_error(std::string_view label, std::uint64_t count, std::uint64_t elem_size) {
  return DatasetError::limit(fmt::format("{}: {} x {} overflows u64", label, count, elem_size));
}

DatasetResult<std::uint64_t> checked_bytes(std::uint64_t count, std::uint64_t elem_size,
                                           std::string_view label) {
  std::uint64_t out = 0;
  if (__builtin_mul_overflow(count, elem_size, &out)) {
    return fail(overflow_error(label, count, elem_size));
  }
  return out;
}

Reservation::Reservation(Reservation&& other) noexcept
    : budget_(std::move(other.budget_)), bytes_(other.bytes_) {
  other.bytes_ = 0;
}

Reservation& Reservation::operator=(Reservation&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = std::move(other.budget_);
    bytes_ = other.bytes_;
    other.bytes_ = 0;
  }
  return *this;
}

Reservation::~Reservation() { release(); }

void Reservation::release() {
  if (budget_) budget_->give_back(bytes_);
  budget_.reset();
  bytes_ = 0;
}

SharedBudget MemoryBudget::make(std::uint64_t limit) { return std::make_shared<MemoryBudget>(limit); }

SharedBudget MemoryBudget::make_default() { return make(kDefaultLimit); }

SharedBudget MemoryBudget::make_available() { return make(available_memory().value_or(kDefaultLimit)); }

std::optional<std::uint64_t> parse_kib_line(std::string_view text, std::string_view key) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (line.substr(0, key.size()) != key) continue;
    line.remove_prefix(key.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    std::uint64_t kib = 0;
    std::size_t digits = 0;
    for (; digits < line.size() && line[digits] >= '0' && line[digits] <= '9'; ++digits) {
      if (kib > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) return std::nullopt;
      kib = kib * 10 + static_cast<std::uint64_t>(line[digits] - '0');
    }
    if (digits == 0 || line.substr(digits) != " kB") return std::nullopt;
    if (kib > std::numeric_limits<std::uint64_t>::max() / 1024) return std::nullopt;
    return kib * 1024;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> parse_mem_available(std::string_view meminfo) {
  return parse_kib_line(meminfo, "MemAvailable:");
}

std::optional<std::uint64_t> available_memory() {
  auto text = fs::read_whole("/proc/meminfo");
  if (!text) return std::nullopt;
  return parse_mem_available(*text);
}

std::uint64_t total_memory() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return 0;
  return static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
}

ProcessMemory process_memory() {
  auto text = fs::read_whole("/proc/self/status");
  if (!text) return {};
  return {parse_kib_line(*text, "VmRSS:").value_or(0), parse_kib_line(*text, "VmHWM:").value_or(0)};
}

std::uint64_t MemoryBudget::limit() const {
  std::lock_guard lock(mutex_);
  return limit_;
}

std::uint64_t MemoryBudget::reserved() const {
  std::lock_guard lock(mutex_);
  return reserved_;
}

std::uint64_t MemoryBudget::peak() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

DatasetResult<Reservation> MemoryBudget::admit(const SharedBudget& budget, std::uint64_t bytes,
                                               std::string_view label) {
  if (!budget) return Reservation();
  std::uint64_t before = 0;
  {
    std::lock_guard lock(budget->mutex_);
    std::uint64_t total = 0;
    if (__builtin_add_overflow(budget->reserved_, bytes, &total)) {
      total = std::numeric_limits<std::uint64_t>::max();
    }
    if (total <= budget->limit_) {
      budget->reserved_ = total;
      if (total > budget->peak_) budget->peak_ = total;
      return Reservation(budget, bytes);
    }
    before = budget->reserved_;
  }
  // Formatting happens outside the lock.
  return fail(DatasetError::admission(fmt::format("{} needs {} GiB; {} of {} GiB already reserved",
                                                  label, gib_text(bytes), gib_text(before),
                                                  gib_text(budget->limit_))));
}

void MemoryBudget::give_back(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  reserved_ = bytes > reserved_ ? 0 : reserved_ - bytes;
}

std::optional<std::uint64_t> free_disk_bytes(const std::filesystem::path& path) {
  std::filesystem::path p = path;
  struct stat st {};
  while (::stat(p.c_str(), &st) != 0) {
    if (!p.has_relative_path() && p.has_root_path()) return std::nullopt;
    std::filesystem::path parent = p.parent_path();
    if (parent.empty() || parent == p) return std::nullopt;
    p = std::move(parent);
  }
  struct statvfs vfs {};
  if (::statvfs(p.c_str(), &vfs) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

}  // namespace zorva::budget
