#include "zorva/cli/report_csv.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "zorva/base/format.h"
#include "zorva/cli/report.h"
#include "zorva/base/utf8.h"

namespace zorva::cli::report::csv {

namespace {

constexpr std::size_t kBufferSize = 8 * 1024;

}  // namespace

Reader::Reader(Source source) : source_(std::move(source)), buf_(kBufferSize) {}

Reader Reader::from_text(std::string text) {
  auto data = std::make_shared<std::string>(std::move(text));
  auto at = std::make_shared<std::size_t>(0);
  return Reader([data, at](std::span<char> out) -> Result<std::size_t, std::string> {
    const std::size_t n = std::min(out.size(), data->size() - *at);
    std::memcpy(out.data(), data->data() + *at, n);
    *at += n;
    return n;
  });
}

Result<Reader, IoError> Reader::open(const std::filesystem::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return fail(IoError::last());
  std::shared_ptr<std::FILE> file(f, [](std::FILE* p) { std::fclose(p); });
  return Reader([file](std::span<char> out) -> Result<std::size_t, std::string> {
    const std::size_t n = std::fread(out.data(), 1, out.size(), file.get());
    if (n == 0 && std::ferror(file.get())) return fail(IoError::from_errno(errno ? errno : EIO).text());
    return n;
  });
}

Result<bool, CsvError> Reader::fill() {
  if (pos_ < len_) return true;
  if (eof_) return false;
  auto n = source_(std::span<char>(buf_.data(), buf_.size()));
  if (!n) return fail(CsvError{n.error()});
  pos_ = 0;
  len_ = *n;
  if (len_ == 0) eof_ = true;
  return len_ > 0;
}

int Reader::peek() { return pos_ < len_ ? static_cast<unsigned char>(buf_[pos_]) : -1; }

void Reader::advance() {
  ++pos_;
  ++byte_;
}

Result<bool, CsvError> Reader::read_record(std::vector<std::string>& fields, Start& start) {
  fields.clear();
  // Skip blank lines before the record.
  for (;;) {
    auto more = fill();
    if (!more) return fail(std::move(more.error()));
    if (!*more) return false;
    const int c = peek();
    if (c == '\n') {
      advance();
      ++line_;
    } else if (c == '\r') {
      advance();
      auto m = fill();
      if (!m) return fail(std::move(m.error()));
      if (*m && peek() == '\n') advance();
      ++line_;
    } else {
      break;
    }
  }
  start = Start{records_, line_, byte_};
  fields.emplace_back();
  bool quoted = false;
  for (;;) {
    auto more = fill();
    if (!more) return fail(std::move(more.error()));
    if (!*more) break;  // end of input ends the record
    const int c = peek();
    advance();
    if (quoted) {
      if (c == '"') {
        auto m = fill();
        if (!m) return fail(std::move(m.error()));
        if (*m && peek() == '"') {
          advance();
          fields.back().push_back('"');
        } else {
          quoted = false;
        }
      } else {
        if (c == '\n') ++line_;
        if (c == '\r') {
          auto m = fill();
          if (!m) return fail(std::move(m.error()));
          if (!(*m && peek() == '\n')) ++line_;
        }
        fields.back().push_back(static_cast<char>(c));
      }
      continue;
    }
    if (c == ',') {
      fields.emplace_back();
    } else if (c == '\n') {
      ++line_;
      break;
    } else if (c == '\r') {
      auto m = fill();
      if (!m) return fail(std::move(m.error()));
      if (*m && peek() == '\n') advance();
      ++line_;
      break;
    } else if (c == '"' && fields.back().empty()) {
      quoted = true;
    } else {
      fields.back().push_back(static_cast<char>(c));
    }
  }
  ++records_;
  return true;
}

Result<const std::vector<std::string>*, CsvError> Reader::headers() {
  if (!have_headers_) {
    Start start;
    auto got = read_record(headers_, start);
    if (!got) return fail(std::move(got.error()));
    have_headers_ = true;
    for (std::size_t i = 0; i < headers_.size(); ++i) {
      if (!utf8::valid(headers_[i])) {
        return fail(CsvError{fmt::format(
            "CSV parse error: record {} (line {}, field: {}, byte: {}): invalid utf-8: invalid UTF-8 in field {} "
            "near byte index {}",
            start.record, start.line, i, start.byte, i, utf8::valid_prefix(headers_[i]))});
      }
    }
  }
  return &headers_;
}

Result<bool, CsvError> Reader::next(std::vector<std::string>& fields) {
  auto h = headers();
  if (!h) return fail(std::move(h.error()));
  Start start;
  auto got = read_record(fields, start);
  if (!got) return fail(std::move(got.error()));
  if (!*got) return false;
  if (fields.size() != headers_.size()) {
    return fail(CsvError{fmt::format(
        "CSV error: record {} (line: {}, byte: {}): found record with {} fields, but the previous record has {} fields",
        start.record, start.line, start.byte, fields.size(), headers_.size())});
  }
  return true;
}

void append_record(std::string& out, std::span<const std::string> fields) {
  if (fields.size() == 1 && fields[0].empty()) {
    out += "\"\"\n";
    return;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out.push_back(',');
    format::append_csv_field(out, fields[i]);
  }
  out.push_back('\n');
}

std::string record_text(std::span<const std::string> fields) {
  std::string s;
  append_record(s, fields);
  return s;
}

}  // namespace zorva::cli::report::csv
