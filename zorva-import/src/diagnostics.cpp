/*
 * Counts import problems by key, keeps a limited share of them as JSON lines and samples, and
 * writes text to a staged file. Counting goes on after both limits are reached.
 */
#include "zorva/import/diagnostics.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "zorva/base/io_error.h"

namespace zorva::import {

void ImportDiagnostics::record_diagnostic(std::string_view entity, std::string_view kind, std::uint64_t location,
                                          std::string_view message) {
  std::string key;
  key.reserve(entity.size() + 1 + kind.size());
  key.append(entity).append(".").append(kind);
  ++counts_[key];
  // Tested before the append, so the last line may carry the text past the cap. Text and samples
  // fill up independently.
  const bool line = text_.size() < diagnostics::kTextCap;
  const bool sample = samples_.size() < diagnostics::kMaxSamples;
  if (!line && !sample) return;
  ImportDiagnostic d{std::string(entity), std::string(kind), location, std::string(message)};
  if (line) {
    text_ += json::to_compact(d);
    text_ += '\n';
  }
  if (sample) samples_.push_back(std::move(d));
}

void ImportDiagnostics::note_undeclared_field(std::string_view entity, std::string_view field, std::uint64_t count) {
  std::string key(entity);
  // Three ignored "age" fields of "user" add 3 to "user.undeclared_field_ignored:age"; no text or
  // sample is kept.
  key.append(".undeclared_field_ignored:").append(field);
  counts_[key] += count;
}

namespace diagnostics {

DatasetResult<void> write_file(store::bundle::StagedDir& staged, std::string_view text) {
  // Empty text succeeds without creating a file.
  if (text.empty()) return {};
  auto path = staged.file_path(kFileName);
  if (!path) return fail(std::move(path.error()));
  int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(DatasetError::io(*path, IoError::from_errno(errno)));
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, since close may overwrite errno.
      int err = errno;
      ::close(fd);
      return fail(DatasetError::io(*path, IoError::from_errno(err)));
    }
    // A write may take only part of the text; the loop goes on from there.
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // Close can report a late write error, so success waits for it.
  if (::close(fd) != 0) return fail(DatasetError::io(*path, IoError::from_errno(errno)));
  return {};
}

}  // namespace diagnostics
}  // namespace zorva::import
