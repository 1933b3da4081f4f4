/*
 * Remembers the answers of finished operations per profile, one JSON receipt per line, so that a
 * repeated operation id gets its stored answer instead of a second run. Opening reads the file
 * once, sorts out expired and unreadable lines and fills the maps; lookups then use memory alone.
 * A new receipt goes to disk first and then into memory. Nothing here takes a lock, so callers
 * must not use one Journal from several threads unguarded.
 */
#include "zorva/control/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zorva/base/fs.h"
#include "zorva/base/json.h"
#include "zorva/base/log.h"
#include "zorva/base/time.h"
#include "zorva/base/utf8.h"
#include "zorva/control-api/credentials.h"
#include "zorva/core/paths.h"

namespace zorva::control::journal {

namespace {

constexpr std::string_view kLog = "zorva_control::journal";

// Receipts carry whole answers and are kept for a week, so a busy profile's journal may
// outgrow the bound of other per-user files; this one still fits in memory.
constexpr std::size_t kJournalBytes = std::size_t{1} << 30;

Result<void, IoError> append_line(const std::filesystem::path& path, std::string_view line) {
  // Non-blocking so that a pipe put in the journal's place cannot hold the open.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) return fail(IoError::last());
  struct stat st {};
  // The check is made on the open descriptor, not the path, so it holds for the very file that is
  // written.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(IoError::other("not a regular file", EINVAL));
  }
  auto r = fs::write_all(fd, std::as_bytes(std::span(line.data(), line.size())));
  // Success is reported after the sync, not after the write alone. A failed write skips the sync,
  // and its error is the one returned.
  if (r) r = fs::fsync_fd(fd);
  ::close(fd);
  return r;
}

}  // namespace

// A receipt must stay on a single line, because open splits the file at line feeds.
std::string line_of(const Receipt& receipt) {
  json::WriteOptions opts;
  opts.floats = format::FloatStyle::json();
  return json::to_text(receipt, opts);
}

std::optional<Receipt> parse_line(std::string_view line) {
  auto r = json::from_text<Receipt>(line);
  if (!r) return std::nullopt;
  return std::move(*r);
}

Journal open(std::string_view profile) { return open(profile, time::unix_seconds()); }

// Without an agent directory or a valid name the journal has no path and works in memory alone.
// With no time given the cutoff is 0, so nothing expires.
Journal open(std::string_view profile, std::optional<std::uint64_t> now_unix) {
  Journal j;
  auto agent = paths::agent_dir();
  if (!agent || !credentials::valid_profile_name(profile)) return j;
  const std::filesystem::path dir = *agent / "journal";
  (void)paths::require_private_directory(dir);
  j.path = dir / (std::string(profile) + ".jsonl");
  auto text = fs::read_user_file(*j.path, kJournalBytes);
  if (!text) {
    // A missing file is the normal first start and isn't logged. In either case the journal comes
    // back empty but with its path set, so later receipts are still written.
    if (text.error().code().value() != ENOENT) log::warn(kLog, "agent journal {}: {}", j.path->string(), text.error().text());
    return j;
  }
  if (!utf8::valid(*text)) return j;
  const std::uint64_t now = now_unix.value_or(0);
  // The comparison prevents unsigned wraparound when the clock reads less than the retention time.
  const std::uint64_t cutoff = now > kRetentionSeconds ? now - kRetentionSeconds : 0;

  std::string kept;
  std::size_t lines = 0;
  std::size_t kept_lines = 0;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    // A carriage return is removed just from lines that ended in a line feed; kept lines are
    // written back with a plain line feed.
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    ++lines;
    auto receipt = parse_line(line);
    if (!receipt) continue;
    if (receipt->t < cutoff) {
      // Expired ids are held apart from receipts so that lookup can refuse them. A receipt exactly
      // at the cutoff is still kept.
      j.expired.insert(receipt->operation_id);
      continue;
    }
    kept.append(line);
    kept.push_back('\n');
    ++kept_lines;
    std::string id = receipt->operation_id;
    // When an id occurs twice, the later line wins.
    j.receipts.insert_or_assign(std::move(id), std::move(*receipt));
  }
  // The file is rewritten just when a line was dropped. A failure can be ignored: memory is
  // already right, and the next open filters again.
  if (kept_lines < lines) (void)fs::write_atomic(*j.path, kept, 0600);
  return j;
}

// Has three outcomes: the stored response, an empty optional for an id not seen before, or an
// error.
Result<std::optional<json::Value>, agent::ControlError> lookup(const Journal& journal, std::string_view operation_id,
                                                               std::string_view args_hash) {
  if (operation_id.empty() || operation_id.size() > 128) {
    return fail(
        agent::ControlError::invalid_argument("operation_id", "operation_id must be 1–128 characters (a UUID)"));
  }
  const std::string id(operation_id);
  if (auto it = journal.receipts.find(id); it != journal.receipts.end()) {
    if (it->second.args_hash == args_hash) return std::optional<json::Value>(it->second.response);
    return fail(agent::ControlError::make(agent::ErrorCode::IdempotencyConflict,
                                          "this operation_id was already used with different arguments")
                    .with_field_path("operation_id")
                    .with_recovery("Generate a new operation_id for a new operation."));
  }
  // An expired id has no stored answer left, so it is refused even when the arguments are the
  // same.
  if (journal.expired.contains(id)) {
    return fail(agent::ControlError::make(agent::ErrorCode::IdempotencyConflict,
                                          "this operation_id was used before its receipt expired")
                    .with_field_path("operation_id"));
  }
  return std::optional<json::Value>();
}

void append_receipt(Journal& journal, Receipt receipt) {
  if (journal.path) {
    std::string line = line_of(receipt);
    line.push_back('\n');
    // A failed write is logged and no more; the receipt still enters memory, so repeats in this
    // process are answered.
    if (auto r = append_line(*journal.path, line); !r) log::warn(kLog, "agent journal: {}", r.error().text());
  }
  std::string id = receipt.operation_id;
  journal.receipts.insert_or_assign(std::move(id), std::move(receipt));
}

}  // namespace zorva::control::journal
