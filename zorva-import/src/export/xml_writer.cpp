/*
 * Writes indented XML to a file that takes its final name only on commit. Writer builds tags in
 * its own buffer and passes them to its sink in large pieces; FileSink gathers small writes again
 * before calling the system. Finish with Writer::flush, which empties both buffers and syncs, and
 * then FileSink::commit. The sink remembers its first system error, and commit then refuses to
 * replace the target.
 */
#include "zorva/import/xml_writer.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "zorva/base/os_error.h"

namespace zorva::import::xml_writer {

namespace {

constexpr std::size_t kFileBuffer = 8 * 1024;
// The writer hands its text to the sink in pieces of about this size.
constexpr std::size_t kWriterBuffer = 64 * 1024;

std::string errno_text(const std::filesystem::path& path, int err) {
  return fmt::format("{}: {}", path.string(), std::strerror(err));
}

}  // namespace

// ---- file sink ----------------------------------------------------------------------

Result<std::unique_ptr<FileSink>, std::string> FileSink::create(const fs::Place& target) {
  auto file = fs::AtomicFile::create(target, 0644);
  if (!file)
    return fail(fmt::format("{}: {}", failed_path_text(target.path(), file.error()), text_with_code(file.error())));
  return std::unique_ptr<FileSink>(new FileSink(std::move(*file)));
}

FileSink::~FileSink() = default;

WriteResult FileSink::failed(int err) {
  // Later errors are returned to the caller, but only the first is kept for commit.
  if (!failure_) failure_ = IoError::from_errno(err);
  return fail(errno_text(file_.target(), err));
}

WriteResult FileSink::put(const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    // A write may take fewer bytes than asked, so the loop goes on from `done`; an interrupted
    // call is simply repeated.
    ssize_t n = ::write(file_.fd(), data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

WriteResult FileSink::drain() {
  auto r = put(buffer_.data(), buffer_.size());
  // Cleared even after a failure, as part of it may already be in the file and must not be sent
  // twice.
  buffer_.clear();
  return r;
}

WriteResult FileSink::write(std::string_view bytes) {
  if (buffer_.size() + bytes.size() < kFileBuffer) {
    buffer_.append(bytes);
    return {};
  }
  // With 8000 bytes buffered, 100 more still fit under 8192, but 200 more drain the buffer first
  // and are then buffered. A piece of 8192 bytes or more goes straight to the file, after the
  // drain that keeps the order.
  if (auto r = drain(); !r) return r;
  if (bytes.size() < kFileBuffer) {
    buffer_.append(bytes);
    return {};
  }
  return put(bytes.data(), bytes.size());
}

WriteResult FileSink::flush() {
  if (auto r = drain(); !r) return r;
  if (auto synced = file_.sync(); !synced) return failed(synced.error().code().value());
  return {};
}

Result<void, IoError> FileSink::commit(fs::AtomicFile::Replace replace) {
  if (failure_) return fail(*failure_);
  // A failed drain has gone through failed(), so failure_ is set here.
  if (auto r = drain(); !r) return fail(*failure_);
  return file_.commit(replace);
}

// ---- writer -------------------------------------------------------------------------

void Writer::line_start() {
  if (started_) {
    buf_ += '\n';
    // One space per open element. The first line of the document gets no line break before it.
    buf_.append(open_.size(), ' ');
  }
  started_ = true;
}

// Leaves the tag without its closing bracket, so that the caller can finish it with ">" or "/>".
void Writer::open_tag(std::string_view name, std::span<const Attr> attrs) {
  line_start();
  buf_ += '<';
  buf_ += name;
  for (const auto& a : attrs) {
    buf_ += ' ';
    buf_ += a.name;
    buf_ += "=\"";
    append_escaped_attr(buf_, a.value);
    buf_ += '"';
  }
}

WriteResult Writer::emit() {
  if (buf_.size() < kWriterBuffer) return {};
  auto r = out_.write(buf_);
  buf_.clear();
  return r;
}

WriteResult Writer::declaration() {
  line_start();
  buf_ += R"(<?xml version="1.0" encoding="UTF-8"?>)";
  return emit();
}

WriteResult Writer::start(std::string_view name, std::span<const Attr> attrs) {
  open_tag(name, attrs);
  buf_ += '>';
  open_.emplace_back(name);
  return emit();
}

WriteResult Writer::empty(std::string_view name, std::span<const Attr> attrs) {
  open_tag(name, attrs);
  buf_ += "/>";
  return emit();
}

WriteResult Writer::text_element(std::string_view name, std::span<const Attr> attrs, std::string_view text) {
  open_tag(name, attrs);
  buf_ += '>';
  // Text and end tag stay on the start tag's line, since added white space would become part of
  // the content.
  append_escaped_text(buf_, text);
  buf_ += "</";
  buf_ += name;
  buf_ += '>';
  return emit();
}

WriteResult Writer::end(std::string_view name) {
  if (open_.empty() || open_.back() != name) {
    return fail(fmt::format("end tag `{}` does not match the open element `{}`", name,
                            open_.empty() ? std::string_view("(none)") : std::string_view(open_.back())));
  }
  // Popped before line_start, so the end tag is indented like its start tag.
  open_.pop_back();
  line_start();
  buf_ += "</";
  buf_ += name;
  buf_ += '>';
  return emit();
}

WriteResult Writer::fragment(std::string_view lines) {
  if (lines.empty()) return {};
  // The lines go out as given, so they bring their own breaks, indentation and escaping. Setting
  // this makes the next tag start on a new line even if the fragment came first.
  started_ = true;
  if (lines.size() < kWriterBuffer) {
    buf_.append(lines);
    return emit();
  }
  // Earlier text has to leave before a large fragment that bypasses the buffer, or the two would
  // swap places.
  if (!buf_.empty()) {
    auto r = out_.write(buf_);
    buf_.clear();
    if (!r) return r;
  }
  return out_.write(lines);
}

WriteResult Writer::flush() {
  if (!buf_.empty()) {
    auto r = out_.write(buf_);
    buf_.clear();
    if (!r) return r;
  }
  return out_.flush();
}

}  // namespace zorva::import::xml_writer
