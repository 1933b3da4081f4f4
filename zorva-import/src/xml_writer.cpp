/*
 * Writes indented XML through two buffers. The writer builds escaped markup in `buf_` and passes
 * it to its sink once 64 KiB have gathered; the file sink gathers bytes again and writes them to
 * its descriptor from 8 KiB on. The stack of open elements sets the indentation and is what end
 * tags are checked against. Text can wait in either buffer until `Writer::flush`, which empties
 * the first and then flushes the sink, so a caller needs it to learn whether the output was
 * written.
 */
#include "zorva/import/xml_writer.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

Result<std::unique_ptr<FileSink>, std::string> FileSink::create(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(errno_text(path, errno));
  return std::unique_ptr<FileSink>(new FileSink(path, fd));
}

// A failed write goes unreported here and nothing is synced, so `flush` has to come first when the
// outcome matters.
FileSink::~FileSink() {
  if (fd_ >= 0) {
    (void)drain();
    ::close(fd_);
  }
}

// `write` may take fewer bytes than asked, so the loop goes on from `done`. On an error the rest
// is dropped, so a later drain does not send it again.
WriteResult FileSink::drain() {
  std::size_t done = 0;
  while (done < buffer_.size()) {
    ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      buffer_.clear();
      return fail(errno_text(path_, err));
    }
    done += static_cast<std::size_t>(n);
  }
  buffer_.clear();
  return {};
}

WriteResult FileSink::write(std::string_view bytes) {
  buffer_.append(bytes);
  if (buffer_.size() >= kFileBuffer) return drain();
  return {};
}

WriteResult FileSink::flush() {
  if (auto r = drain(); !r) return r;
  if (::fsync(fd_) != 0) return fail(errno_text(path_, errno));
  return {};
}

// ---- escaping -----------------------------------------------------------------------

void append_escaped_attr(std::string& out, std::string_view value) {
  for (char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      // Parsers turn raw tabs and line breaks in an attribute value into spaces; as character
      // references they survive.
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
}

void append_escaped_text(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      // Parsers read a raw carriage return as a line feed, so it is written as a reference; tabs
      // and line feeds survive in text as they are.
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
}

// ---- writer -------------------------------------------------------------------------

void Writer::line_start() {
  // The first line gets no break before it, since an XML declaration must stand at the very start
  // of the file.
  if (started_) {
    buf_ += '\n';
    buf_.append(open_.size(), ' ');
  }
  started_ = true;
}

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
  // The text stays on the tag's line, since a break or indent would become part of the content.
  buf_ += '>';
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
  // Popped before `line_start`, just as `start` pushes after it, so both tags get the same
  // indentation.
  open_.pop_back();
  line_start();
  buf_ += "</";
  buf_ += name;
  buf_ += '>';
  return emit();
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
