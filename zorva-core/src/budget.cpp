#include "zorva/core/budget.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "zorva/base/format.h"
#include "zorva/base/fs.h"

namespace zorva::budget {

namespace {

DatasetError refusal(std::string_view label, std::uint64_t bytes, std::uint64_t reserved, std::uint64_t limit) {
  return DatasetError::admission(fmt::format("{} needs {} GiB; {} of {} GiB already reserved", label, gib_text(bytes),
                                             gib_text(reserved), gib_text(limit)));
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t total = 0;
  return __builtin_add_overflow(a, b, &total) ? std::numeric_limits<std::uint64_t>::max() : total;
}

}  // namespace

std::string gib_text(std::uint64_t bytes) { return format::fixed(static_cast<double>(bytes) * 0x1p-30, 2); }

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

DatasetResult<void> Reservation::grow_to(std::uint64_t total, std::string_view label) {
  if (!budget_) return {};
  return budget_->resize(*this, total, label);
}

MemoryBudget::MemoryBudget(std::uint64_t limit, std::function<std::uint64_t()> spent)
    : limit_(limit), baseline_(spent ? 0 : anonymous_memory()), spent_(std::move(spent)) {}

SharedBudget MemoryBudget::make(std::uint64_t limit) { return std::make_shared<MemoryBudget>(limit); }

SharedBudget MemoryBudget::make(std::uint64_t limit, std::function<std::uint64_t()> spent) {
  return std::make_shared<MemoryBudget>(limit, std::move(spent));
}

std::uint64_t MemoryBudget::spent() const {
  if (spent_) return spent_();
  const std::uint64_t now = anonymous_memory();
  return now > baseline_ ? now - baseline_ : 0;
}

SharedBudget MemoryBudget::make_default() { return make(kDefaultLimit); }

SharedBudget MemoryBudget::make_available() { return make(available_memory().value_or(kDefaultLimit)); }

DatasetResult<FileAdmission> FileAdmission::before_read(const SharedBudget& memory, const std::filesystem::path& path,
                                                        std::string label) {
  auto held = MemoryBudget::admit(memory, fs::size_if_known(path).value_or(0), label);
  if (!held) return fail(std::move(held.error()));
  return FileAdmission(std::move(*held), std::move(label));
}

SharedBudget MemoryBudget::given_or_available(const SharedBudget& given) {
  return given ? given : make_available();
}

DatasetResult<void> FileAdmission::before_parse(std::uint64_t text_bytes, std::uint64_t parse_bytes) {
  return held_.grow_to(text_bytes + parse_bytes, label_);
}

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
  std::optional<std::uint64_t> free;
  if (auto text = fs::read_whole("/proc/meminfo")) free = parse_mem_available(*text);
  const auto left = cgroup_headroom();
  if (free && left) return std::min(*free, *left);
  return free ? free : left;
}

namespace {

// A number file of a cgroup ("max" and other words give none).
std::optional<std::uint64_t> number_file(const std::filesystem::path& path) {
  auto text = fs::read_whole(path, 64);
  if (!text) return std::nullopt;
  std::uint64_t v = 0;
  std::string_view t = *text;
  while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.remove_suffix(1);
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

// The value of a "key value" line of memory.stat.
std::optional<std::uint64_t> stat_value(std::string_view stat, std::string_view key) {
  for (std::size_t at = 0; at < stat.size();) {
    std::size_t end = stat.find('\n', at);
    if (end == std::string_view::npos) end = stat.size();
    std::string_view line = stat.substr(at, end - at);
    at = end + 1;
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ' ') continue;
    line.remove_prefix(key.size() + 1);
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(line.data(), line.data() + line.size(), v);
    if (ec == std::errc() && p == line.data() + line.size()) return v;
    return std::nullopt;
  }
  return std::nullopt;
}

std::vector<std::string_view> split(std::string_view text, char by) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0;;) {
    std::size_t end = text.find(by, at);
    out.push_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) return out;
    at = end + 1;
  }
}

// A mountinfo path, whose blanks and backslashes are written as octal escapes.
std::string unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto octal = [&](std::size_t k) { return s[k] >= '0' && s[k] <= '7'; };
    if (s[i] == '\\' && i + 3 < s.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

struct Hierarchy {
  bool v2 = false;
  std::string path;  // the process's cgroup in it
};

// Limit minus usage over the cgroup folder `dir` and its parents up to `top`.
std::optional<std::uint64_t> headroom_upwards(std::filesystem::path dir, const std::filesystem::path& top, bool v2) {
  std::optional<std::uint64_t> least;
  for (;;) {
    auto limit = number_file(dir / (v2 ? "memory.max" : "memory.limit_in_bytes"));
    // cgroup v1 writes "no limit" as the largest page-aligned count below 2^63.
    if (limit && (v2 || *limit < (std::uint64_t{1} << 62))) {
      std::uint64_t used = number_file(dir / (v2 ? "memory.current" : "memory.usage_in_bytes")).value_or(0);
      if (auto stat = fs::read_whole(dir / "memory.stat", 1 << 16)) {
        auto droppable = stat_value(*stat, v2 ? "inactive_file" : "total_inactive_file");
        if (!droppable && !v2) droppable = stat_value(*stat, "inactive_file");
        used -= std::min(used, droppable.value_or(0));
      }
      const std::uint64_t left = *limit > used ? *limit - used : 0;
      least = least ? std::min(*least, left) : left;
    }
    if (dir == top || !dir.has_relative_path()) return least;
    std::filesystem::path up = dir.parent_path();
    if (up == dir) return least;
    dir = std::move(up);
  }
}

}  // namespace

std::optional<std::uint64_t> cgroup_headroom(const std::filesystem::path& root) {
  auto groups = fs::read_whole(root / "proc/self/cgroup", 1 << 16);
  auto mounts = fs::read_whole(root / "proc/self/mountinfo", 1 << 20);
  if (!groups || !mounts) return std::nullopt;
  std::vector<Hierarchy> hierarchies;
  for (std::string_view line : split(*groups, '\n')) {
    auto f = split(line, ':');
    if (f.size() < 3) continue;
    // The path may itself hold colons.
    std::string_view path = line.substr(f[0].size() + f[1].size() + 2);
    if (f[0] == "0" && f[1].empty()) hierarchies.push_back({true, std::string(path)});
    for (std::string_view c : split(f[1], ',')) {
      if (c == "memory") hierarchies.push_back({false, std::string(path)});
    }
  }
  std::optional<std::uint64_t> least;
  for (std::string_view line : split(*mounts, '\n')) {
    auto f = split(line, ' ');
    // ID, parent, device, root, mount point, options, optional fields, "-", type, source,
    // super options.
    auto dash = std::find(f.begin(), f.end(), "-");
    if (f.size() < 5 || dash == f.end() || f.end() - dash < 4) continue;
    const std::string_view type = dash[1];
    bool memory_v1 = false;
    if (type == "cgroup") {
      for (std::string_view o : split(dash[3], ',')) memory_v1 |= o == "memory";
    } else if (type != "cgroup2") {
      continue;
    }
    const std::string mount_root = unescape(f[3]);
    const std::filesystem::path mount_point = root / std::filesystem::path(unescape(f[4])).relative_path();
    for (const Hierarchy& h : hierarchies) {
      if (h.v2 != (type == "cgroup2") || (!h.v2 && !memory_v1)) continue;
      // The process's cgroup as seen under this mount.
      std::string_view rel = h.path;
      if (mount_root != "/") {
        if (!rel.starts_with(mount_root) || (rel.size() > mount_root.size() && rel[mount_root.size()] != '/')) continue;
        rel.remove_prefix(mount_root.size());
      }
      const std::filesystem::path inside = std::filesystem::path(rel).relative_path();
      const std::filesystem::path top = mount_point.lexically_normal();
      const std::filesystem::path dir = inside.empty() ? top : (mount_point / inside).lexically_normal();
      if (auto left = headroom_upwards(dir, top, h.v2)) {
        least = least ? std::min(*least, *left) : *left;
      }
    }
  }
  return least;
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

std::optional<std::uint64_t> parse_statm_anonymous(std::string_view statm, std::uint64_t page_bytes) {
  // size resident shared text lib data dt, in pages
  std::uint64_t fields[3] = {};
  const char* at = statm.data();
  const char* end = statm.data() + statm.size();
  for (std::uint64_t& f : fields) {
    while (at < end && *at == ' ') ++at;
    auto [p, ec] = std::from_chars(at, end, f);
    if (ec != std::errc() || p == at) return std::nullopt;
    at = p;
  }
  const std::uint64_t pages = fields[1] > fields[2] ? fields[1] - fields[2] : 0;
  if (page_bytes != 0 && pages > std::numeric_limits<std::uint64_t>::max() / page_bytes) return std::nullopt;
  return pages * page_bytes;
}

std::uint64_t anonymous_memory() {
  static const std::uint64_t page = [] {
    const long p = ::sysconf(_SC_PAGESIZE);
    return p > 0 ? static_cast<std::uint64_t>(p) : std::uint64_t{4096};
  }();
  auto text = fs::read_whole("/proc/self/statm", 256);
  if (!text) return 0;
  return parse_statm_anonymous(*text, page).value_or(0);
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
    const std::uint64_t total = saturating_add(budget->reserved_, bytes);
    if (total <= budget->limit_) {
      budget->reserved_ = total;
      if (total > budget->peak_) budget->peak_ = total;
      return Reservation(budget, bytes);
    }
    before = budget->reserved_;
  }
  // Formatting happens outside the lock.
  return fail(refusal(label, bytes, before, budget->limit_));
}

DatasetResult<void> MemoryBudget::resize(Reservation& r, std::uint64_t total, std::string_view label) {
  std::uint64_t others = 0;
  {
    std::lock_guard lock(mutex_);
    others = r.bytes_ > reserved_ ? 0 : reserved_ - r.bytes_;
    const std::uint64_t after = saturating_add(others, total);
    if (after <= limit_) {
      reserved_ = after;
      if (after > peak_) peak_ = after;
      r.bytes_ = total;
      return {};
    }
  }
  return fail(refusal(label, total, others, limit_));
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
