/*
 * Sorts more records than memory holds: the sorter packs keys into one arena with a table of
 * fixed-size entries, writes each full load as a run file, and the merger reads the runs back as
 * one ordered stream. Push, spill and finish come first; the paths from finish then go to the
 * merger, whose open cuts their number by intermediate passes before start loads one head record
 * per run. Writer and reader share the record layout and the key limit. Positions in the path
 * list, not file names, carry the run order, so the list must keep its order from spill to merge.
 */
#include "records/external_sort.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/core.h>
#include <tbb/parallel_sort.h>

namespace zorva::import::resolve {

namespace {

// The default argument is evaluated at each call, so errno must still be that of the failed system
// call: call this directly after it.
DatasetError io_at(const std::filesystem::path& p, int e = errno) { return DatasetError::io(p, IoError::from_errno(e)); }

// Lowest byte first whatever the host's byte order: 0x0102 is written as 02 01 00 00.
void put_u32(char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put_u64(char* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
std::uint32_t get_u32(const char* p) {
  std::uint32_t v = 0;
  // Starts from the highest byte, the reverse of put_u32. The cast to unsigned char matters: a
  // plain signed char of 0xFF would be widened with ones and overwrite the bytes already gathered.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}
std::uint64_t get_u64(const char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

}  // namespace

// The number is padded to at least four digits: label "nodes" with 7 gives nodes-0007.run, and
// 12345 keeps its five digits.
std::filesystem::path run_path(const std::filesystem::path& folder, std::string_view label, std::size_t n) {
  return folder / fmt::format("{}-{:04}.run", label, n);
}

// ---- sorter ----------------------------------------------------------------------------

DatasetResult<ExternalSorter> ExternalSorter::create(SorterOptions options) {
  ExternalSorter s(std::move(options));
  if (s.opt_.memory) {
    // The extra buffer on top of the budget is the one RunWriter holds during a spill. Without a
    // memory budget nothing is reserved and only the sorter's own byte budget applies.
    auto r = budget::MemoryBudget::admit(s.opt_.memory, s.opt_.budget + kRunBufferBytes, s.opt_.label + " sort run");
    if (!r) return zorva::fail(std::move(r.error()));
    s.reservation_ = std::move(*r);
  }
  return s;
}

// Grows the arena and the entries by doubling, but never past the run's budget, so the
// run stays within what was reserved for it.
void ExternalSorter::grow_for(std::size_t key_bytes) {
  // Called before the append so that string and vector do not grow by their own policy. With a
  // budget of 100, an arena of capacity 64 holding 60 bytes and a 10-byte key, doubling asks for
  // 128 and the cap cuts it to 100.
  const std::uint64_t cap = std::max<std::uint64_t>(opt_.budget, 64);
  if (arena_.size() + key_bytes > arena_.capacity()) {
    std::uint64_t want = std::max<std::uint64_t>(arena_.capacity() * 2, arena_.size() + key_bytes);
    // The inner max lets one key that is longer than the whole cap still fit.
    want = std::min<std::uint64_t>(want, std::max<std::uint64_t>(cap, arena_.size() + key_bytes));
    arena_.reserve(static_cast<std::size_t>(want));
  }
  if (entries_.size() == entries_.capacity()) {
    std::uint64_t want = std::max<std::uint64_t>(entries_.capacity() * 2, 16);
    // A budget of 2400 allows 100 entries of 24 bytes, the very count at which push spills.
    want = std::min<std::uint64_t>(want, std::max<std::uint64_t>(cap / kEntryBytes, entries_.size() + 1));
    entries_.reserve(static_cast<std::size_t>(want));
  }
}

DatasetResult<void> ExternalSorter::push(std::string_view key, std::uint64_t value, std::uint64_t tag) {
  // A longer key would make a run that reads back as corrupt.
  if (key.size() > kMaxRunKeyBytes) {
    return zorva::fail(DatasetError::limit(
        fmt::format("{}: a key of {} bytes exceeds {} bytes", opt_.label, key.size(), kMaxRunKeyBytes)));
  }
  // Entry offsets are 32 bits wide, so the arena is emptied before a key would reach past the
  // limit. With a limit of 10, 8 bytes held and a 3-byte key, the run is spilled first and the key
  // starts at offset 0.
  if (arena_.size() + key.size() > opt_.max_arena) {
    if (auto r = spill(); !r) return r;
  }
  grow_for(key.size());
  // The entry must be made before the append, as its offset is the arena size before the key goes
  // in.
  entries_.push_back(Entry{value, static_cast<std::uint32_t>(arena_.size()), static_cast<std::uint32_t>(key.size()), tag});
  arena_.append(key);
  // Tested after the record is in, so a run may pass its budget by part of one record. With a
  // budget of 100 and 10-byte keys each record costs 34 bytes, and the third one (102) spills. An
  // error returned here therefore comes from writing the run, not from this record.
  if (arena_.size() + kEntryBytes * entries_.size() >= opt_.budget) return spill();
  return {};
}

DatasetResult<void> ExternalSorter::spill() {
  // No empty run files: finish on a sorter that got no records returns an empty list.
  if (entries_.empty()) return {};
  if (opt_.sort) {
    const char* base = arena_.data();
    // Only the entries move; the key bytes stay in the arena. The sort is not stable and the tag
    // is not compared, so records equal in key and value may leave a run in any order.
    tbb::parallel_sort(entries_.begin(), entries_.end(), [base](const Entry& a, const Entry& b) {
      return record_less(std::string_view(base + a.offset, a.length), a.value, std::string_view(base + b.offset, b.length),
                         b.value);
    });
  }
  // The count of finished runs is the new run's number and also its place in the list, by which
  // the merge settles ties.
  auto w = RunWriter::create(run_path(opt_.folder, opt_.label, runs_.size()));
  if (!w) return zorva::fail(std::move(w.error()));
  for (const Entry& e : entries_) {
    if (auto r = w->write(std::string_view(arena_.data() + e.offset, e.length), e.value, e.tag); !r) return r;
  }
  auto size = w->close();
  if (!size) return zorva::fail(std::move(size.error()));
  spilled_ += *size;
  // The path enters the list only after a successful close, so a run whose writing failed is not
  // handed to the merge. The clears that follow empty the run for the next load.
  runs_.push_back(w->path());
  entries_.clear();
  arena_.clear();
  return {};
}

DatasetResult<std::vector<std::filesystem::path>> ExternalSorter::finish() {
  // Must come before the list is moved out, or the last records would be missing from it. The
  // total of spilled bytes is kept, so it can still be read after finish.
  if (auto r = spill(); !r) return zorva::fail(std::move(r.error()));
  std::vector<std::filesystem::path> out = std::move(runs_);
  runs_.clear();
  entries_ = {};
  arena_ = {};
  reservation_ = {};
  return out;
}

// ---- writer ----------------------------------------------------------------------------

RunWriter::RunWriter(std::filesystem::path p, int fd) : path_(std::move(p)), fd_(fd) { buf_.reserve(kRunBufferBytes); }
RunWriter::RunWriter(RunWriter&& o) noexcept
    : path_(std::move(o.path_)), fd_(std::exchange(o.fd_, -1)), buf_(std::move(o.buf_)), written_(o.written_) {}
RunWriter& RunWriter::operator=(RunWriter&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(o.path_);
    fd_ = std::exchange(o.fd_, -1);
    buf_ = std::move(o.buf_);
    written_ = o.written_;
  }
  return *this;
}
// Releases the descriptor without writing what is still buffered; a run is complete only after
// close() has succeeded.
RunWriter::~RunWriter() {
  if (fd_ >= 0) ::close(fd_);
}

DatasetResult<RunWriter> RunWriter::create(std::filesystem::path path) {
  // O_TRUNC replaces an older file of the same name, so the byte count in written_, which starts
  // at 0, matches the file. Mode 0600 limits access to the owner, and O_CLOEXEC keeps the
  // descriptor out of programs started by exec.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return zorva::fail(io_at(path));
  return RunWriter(std::move(path), fd);
}

DatasetResult<void> RunWriter::flush() {
  std::size_t off = 0;
  // write() may take fewer bytes than offered or be interrupted by a signal, so the loop goes on
  // from the offset reached.
  while (off < buf_.size()) {
    ssize_t n = ::write(fd_, buf_.data() + off, buf_.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return zorva::fail(io_at(path_));
    }
    off += static_cast<std::size_t>(n);
  }
  written_ += buf_.size();
  buf_.clear();
  return {};
}

DatasetResult<void> RunWriter::write(std::string_view key, std::uint64_t value, std::uint64_t tag) {
  char head[4], tail[16];
  put_u32(head, static_cast<std::uint32_t>(key.size()));
  put_u64(tail, value);
  put_u64(tail + 8, tag);
  // The 20 bytes are the 4 of the length and the 16 of value and tag. With 1,048,570 bytes
  // buffered and a 10-byte key the sum is 1,048,600, so the buffer is flushed first and then holds
  // 30 bytes. A record larger than the buffer is appended whole to an empty one and flushed at
  // once by the check at the end.
  if (buf_.size() + 20 + key.size() > kRunBufferBytes && !buf_.empty()) {
    if (auto r = flush(); !r) return r;
  }
  buf_.append(head, 4);
  buf_.append(key);
  buf_.append(tail, 16);
  if (buf_.size() >= kRunBufferBytes) return flush();
  return {};
}

DatasetResult<std::uint64_t> RunWriter::close() {
  if (auto r = flush(); !r) return zorva::fail(std::move(r.error()));
  // Cleared before the call so that the destructor cannot close the same number again, even when
  // close fails. On Linux an interrupted close has already released the descriptor, hence EINTR is
  // no error and is not retried.
  int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && errno != EINTR) return zorva::fail(io_at(path_));
  return written_;
}

// ---- reader ----------------------------------------------------------------------------

RunReader::RunReader(std::filesystem::path p, int fd)
    : path_(std::move(p)), fd_(fd), buf_(new char[kRunBufferBytes]) {}
RunReader::RunReader(RunReader&& o) noexcept
    : path_(std::move(o.path_)), fd_(std::exchange(o.fd_, -1)), buf_(std::move(o.buf_)), pos_(o.pos_), len_(o.len_) {}
RunReader& RunReader::operator=(RunReader&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(o.path_);
    fd_ = std::exchange(o.fd_, -1);
    buf_ = std::move(o.buf_);
    pos_ = o.pos_;
    len_ = o.len_;
  }
  return *this;
}
RunReader::~RunReader() {
  if (fd_ >= 0) ::close(fd_);
}

DatasetResult<RunReader> RunReader::open(std::filesystem::path path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return zorva::fail(io_at(path));
  return RunReader(std::move(path), fd);
}

// Serves a request across refills: with 6 bytes left in the buffer and 16 wanted, it copies 6,
// reads the next block and copies 10. Both positions start at 0, so the first call fills the
// buffer.
DatasetResult<std::size_t> RunReader::read(char* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    if (pos_ == len_) {
      ssize_t r = ::read(fd_, buf_.get(), kRunBufferBytes);
      if (r < 0) {
        if (errno == EINTR) continue;
        return zorva::fail(io_at(path_));
      }
      if (r == 0) break;
      pos_ = 0;
      len_ = static_cast<std::size_t>(r);
    }
    std::size_t take = std::min(n - got, len_ - pos_);
    std::memcpy(out + got, buf_.get() + pos_, take);
    pos_ += take;
    got += take;
  }
  return got;
}

DatasetResult<bool> RunReader::next(RunRecord& out) {
  char head[4];
  auto got = read(head, 4);
  if (!got) return zorva::fail(std::move(got.error()));
  if (*got < 4) return false;
  std::uint32_t len = get_u32(head);
  // Checked before the resize, so a corrupt length cannot ask for up to 4 GiB of memory.
  if (len > kMaxRunKeyBytes) return zorva::fail(DatasetError::format(path_.string() + ": corrupt run record"));
  out.key.resize(len);
  auto k = read(out.key.data(), len);
  if (!k) return zorva::fail(std::move(k.error()));
  char tail[16];
  std::size_t t = 0;
  // The tail is read only behind a complete key; otherwise t stays 0 and the check below reports
  // the cut record. The tail bytes are decoded only once all 16 have arrived.
  if (*k == len) {
    auto r = read(tail, 16);
    if (!r) return zorva::fail(std::move(r.error()));
    t = *r;
  }
  if (*k < len || t < 16) {
    return zorva::fail(DatasetError::io(path_, IoError::other("failed to fill whole buffer", EIO)));
  }
  out.value = get_u64(tail);
  out.tag = get_u64(tail + 8);
  return true;
}

// ---- merge -----------------------------------------------------------------------------

namespace {

std::size_t descriptor_fan_in() {
  rlimit rl{};
  // With no limit, or one that cannot be read, the caller's max_fan_in decides alone. A limit of
  // 1024 gives 512; a limit of 3 is raised to 2, the smallest useful fan-in.
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  // Leave half of the descriptors to the rest of the process.
  return std::max<std::size_t>(2, static_cast<std::size_t>(rl.rlim_cur / 2));
}

}  // namespace

// Must agree with record_less, by which the runs were sorted: bytes compare as unsigned, a prefix
// comes first. The run index breaks the last tie, so two different runs never compare as equal.
bool RunMerger::before(std::size_t a, std::size_t b) const {
  const RunRecord& x = heads_[a];
  const RunRecord& y = heads_[b];
  int c = x.key.compare(y.key);
  if (c != 0) return c < 0;
  if (x.value != y.value) return x.value < y.value;
  return a < b;
}

DatasetResult<RunMerger> RunMerger::open(std::vector<std::filesystem::path> runs, MergeOptions options) {
  RunMerger m;
  // At least 2, because groups of one run would never lower the number of runs and the loop below
  // would not end.
  std::size_t f = std::max<std::size_t>(2, std::min(options.max_fan_in, descriptor_fan_in()));
  const bool one_pass = runs.size() <= f;
  if (options.memory && !runs.empty()) {
    const auto& b = *options.memory;
    // Guards the unsigned subtraction, which would wrap round when more is reserved than the
    // limit.
    std::uint64_t free = b.limit() > b.reserved() ? b.limit() - b.reserved() : 0;
    std::uint64_t buffers = free / kRunBufferBytes;
    std::uint64_t want;
    if (runs.size() <= std::min<std::uint64_t>(f, buffers)) {
      want = runs.size();
      f = std::max<std::size_t>(2, runs.size());
    } else {
      // Intermediate passes: f readers and one writer.
      f = static_cast<std::size_t>(std::max<std::uint64_t>(2, std::min<std::uint64_t>(f, buffers > 0 ? buffers - 1 : 0)));
      want = f + 1;
    }
    auto r = budget::MemoryBudget::admit(options.memory, want * kRunBufferBytes, options.label + " run merge");
    if (!r) return zorva::fail(std::move(r.error()));
    m.reservation_ = std::move(*r);
  } else if (one_pass) {
    f = std::max<std::size_t>(2, runs.size());
  }
  m.fan_in_ = f;

  // Merge consecutive groups until one pass can take every run; group order keeps the
  // earlier-run-first order of equal records.
  std::vector<std::filesystem::path> created;
  while (runs.size() > m.fan_in_) {
    ++m.passes_;
    std::vector<std::filesystem::path> next_runs;
    // The pass number in the label keeps the files of one pass from overwriting those of the pass
    // before, which are still being read.
    std::string label = fmt::format("{}-m{}", options.label, m.passes_);
    for (std::size_t start = 0; start < runs.size(); start += m.fan_in_) {
      std::size_t end = std::min(runs.size(), start + m.fan_in_);
      // A last group of one run is passed on without copying and keeps its place at the end.
      if (end - start == 1) {
        next_runs.push_back(runs[start]);
        continue;
      }
      std::vector<std::filesystem::path> group(runs.begin() + static_cast<std::ptrdiff_t>(start),
                                               runs.begin() + static_cast<std::ptrdiff_t>(end));
      MergeOptions inner;
      // The group is no larger than the fan-in, so the inner open merges it in one pass without
      // passes of its own.
      inner.max_fan_in = group.size();  // memory already reserved above
      auto sub = RunMerger::open(group, inner);
      if (!sub) return zorva::fail(std::move(sub.error()));
      auto w = RunWriter::create(run_path(options.folder, label, next_runs.size()));
      if (!w) return zorva::fail(std::move(w.error()));
      RunRecord rec;
      std::uint64_t count = 0;
      for (;;) {
        if (options.cancel && (++count & 0xFFFFF) == 0 && options.cancel->load(std::memory_order_relaxed)) {
          return zorva::fail(DatasetError::cancelled());
        }
        auto more = sub->next(rec);
        if (!more) return zorva::fail(std::move(more.error()));
        if (!*more) break;
        if (auto r = w->write(rec.key, rec.value, rec.tag); !r) return zorva::fail(std::move(r.error()));
      }
      auto size = w->close();
      if (!size) return zorva::fail(std::move(size.error()));
      next_runs.push_back(w->path());
      // Intermediate runs are ours; drop them once merged on.
      for (const auto& p : group) {
        // Runs given by the caller are not in this list and stay on disk. The readers in sub still
        // have the group open, which POSIX allows while a file is removed.
        if (std::find(created.begin(), created.end(), p) != created.end()) {
          std::error_code ec;
          std::filesystem::remove(p, ec);
        }
      }
      created.push_back(w->path());
    }
    runs = std::move(next_runs);
  }
  if (auto r = m.start(std::move(runs)); !r) return zorva::fail(std::move(r.error()));
  return m;
}

// Reader, head and heap number share one index, the run's place in the list. An empty run keeps
// its reader and head so that the indexes stay aligned, but does not enter the heap.
DatasetResult<void> RunMerger::start(std::vector<std::filesystem::path> runs) {
  readers_.reserve(runs.size());
  heads_.resize(runs.size());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    auto r = RunReader::open(runs[i]);
    if (!r) return zorva::fail(std::move(r.error()));
    readers_.push_back(std::move(*r));
    auto more = readers_.back().next(heads_[i]);
    if (!more) return zorva::fail(std::move(more.error()));
    if (*more) heap_.push_back(i);
  }
  // The standard heap functions keep the largest element in front; swapping the arguments puts the
  // smallest record there.
  auto greater = [this](std::size_t a, std::size_t b) { return before(b, a); };
  std::make_heap(heap_.begin(), heap_.end(), greater);
  return {};
}

DatasetResult<bool> RunMerger::next(RunRecord& out) {
  if (heap_.empty()) return false;
  // Built anew in each call because it captures this, and a merger may have been moved since the
  // last one.
  auto greater = [this](std::size_t a, std::size_t b) { return before(b, a); };
  // Puts the smallest run's index at the back, outside the heap, so its head can be replaced
  // without upsetting the order of the others. For runs (a, c) and (b): a comes out and c is
  // loaded, then b comes out and its run leaves the heap, then c.
  std::pop_heap(heap_.begin(), heap_.end(), greater);
  std::size_t i = heap_.back();
  // The swap avoids a copy and gives the string in `out` back for the next read, so a caller must
  // copy whatever it keeps from the previous record.
  std::swap(out, heads_[i]);
  auto more = readers_[i].next(heads_[i]);
  if (!more) return zorva::fail(std::move(more.error()));
  if (*more) {
    std::push_heap(heap_.begin(), heap_.end(), greater);
  } else {
    heap_.pop_back();
  }
  return true;
}

}  // namespace zorva::import::resolve
