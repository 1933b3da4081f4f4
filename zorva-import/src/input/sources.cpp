#include "zorva/import/sources.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/core.h>

#include "values/text.h"

namespace zorva::import::sources {

struct InputReader::Impl {
  std::filesystem::path path;
  int fd = -1;
  ByteCounter counter;
  bool gz = false;
  bool file_eof = false;
  // Plain: the read buffer of content. Gzip: compressed file bytes.
  std::vector<char> buf;
  std::size_t pos = 0, len = 0;
  // Gzip state.
  z_stream zs{};
  bool z_init = false;
  bool member_done = false;  // the last inflate call ended a member
  // Bytes read ahead (to drop a byte-order mark, or to look past a carriage return),
  // handed out before any more content.
  bool head_checked = false;
  char head[3] = {};
  std::size_t head_pos = 0, head_len = 0;
  // The chunk handed out last ended in a carriage return, not yet handed out: what
  // follows decides whether it ends the line itself.
  bool held_cr = false;

  Result<std::size_t, IoError> content(std::span<char> out) { return gz ? read_gzip(out) : read_plain(out); }

  // Content bytes with the byte-order mark dropped.
  Result<std::size_t, IoError> unmarked(std::span<char> out) {
    if (!head_checked) {
      // A UTF-8 byte-order mark is no part of the content: left in, it would join the
      // first ID, field name or token.
      head_checked = true;
      while (head_len < 3) {
        auto r = content(std::span(head + head_len, 3 - head_len));
        if (!r) return r;
        if (*r == 0) break;
        head_len += *r;
      }
      if (std::string_view(head, head_len) == "\xEF\xBB\xBF") head_len = 0;
    }
    if (head_pos < head_len) {
      std::size_t n = std::min(out.size(), head_len - head_pos);
      std::memcpy(out.data(), head + head_pos, n);
      head_pos += n;
      return n;
    }
    return content(out);
  }

  // Gives back one byte just taken, to be handed out again first.
  void unread(char c) {
    if (head_pos == 0) {
      head[0] = c;
      head_pos = 0;
      head_len = 1;
    } else {
      head[--head_pos] = c;
    }
  }

  ~Impl() {
    if (z_init) inflateEnd(&zs);
    if (fd >= 0) ::close(fd);
  }

  // Reads file bytes, counting them; retries interrupted reads.
  Result<std::size_t, IoError> read_file(char* dst, std::size_t n) {
    for (;;) {
      ssize_t r = ::read(fd, dst, n);
      if (r < 0) {
        if (errno == EINTR) continue;
        return fail(IoError::last());
      }
      if (counter) counter->fetch_add(static_cast<std::uint64_t>(r), std::memory_order_relaxed);
      return static_cast<std::size_t>(r);
    }
  }

  Result<std::size_t, IoError> read_plain(std::span<char> out) {
    if (pos == len) {
      if (file_eof) return 0;
      if (out.size() >= buf.size()) {  // large reads skip the copy
        auto r = read_file(out.data(), out.size());
        if (r && *r == 0) file_eof = true;
        return r;
      }
      auto r = read_file(buf.data(), buf.size());
      if (!r) return r;
      if (*r == 0) {
        file_eof = true;
        return 0;
      }
      pos = 0, len = *r;
    }
    std::size_t n = std::min(out.size(), len - pos);
    std::memcpy(out.data(), buf.data() + pos, n);
    pos += n;
    return n;
  }

  Result<bool, IoError> refill() {
    auto r = read_file(buf.data(), buf.size());
    if (!r) return fail(r.error());
    if (*r == 0) {
      file_eof = true;
      return false;
    }
    zs.next_in = reinterpret_cast<Bytef*>(buf.data());
    zs.avail_in = static_cast<uInt>(*r);
    return true;
  }

  Result<std::size_t, IoError> read_gzip(std::span<char> out) {
    if (out.empty()) return 0;
    std::size_t produced = 0;
    while (produced == 0) {
      if (zs.avail_in == 0 && !file_eof) {
        auto r = refill();
        if (!r) return fail(r.error());
      }
      if (member_done) {
        // Another member follows only if bytes remain.
        if (zs.avail_in == 0) {
          if (file_eof) return 0;
          continue;
        }
        inflateReset(&zs);
        member_done = false;
      }
      if (zs.avail_in == 0 && file_eof)
        return fail(IoError::other("unexpected end of file", EIO));
      std::size_t want = std::min<std::size_t>(out.size() - produced, 1u << 30);
      zs.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
      zs.avail_out = static_cast<uInt>(want);
      int rc = inflate(&zs, Z_NO_FLUSH);
      produced += want - zs.avail_out;
      if (rc == Z_STREAM_END) {
        member_done = true;
      } else if (rc == Z_BUF_ERROR) {
        // Needs more input; the loop refills or reports the truncation.
      } else if (rc != Z_OK) {
        std::string msg = zs.msg ? zs.msg : (rc == Z_MEM_ERROR ? "out of memory" : "invalid data");
        return fail(IoError::other(msg, EIO));
      }
    }
    return produced;
  }
};

InputReader::InputReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
InputReader::InputReader(InputReader&&) noexcept = default;
InputReader& InputReader::operator=(InputReader&&) noexcept = default;
InputReader::~InputReader() = default;

// A carriage return not followed by a line feed ends a line as a line feed would (files
// from old Mac software have no other line ends); a CR LF pair stays as it is.
Result<std::size_t, IoError> InputReader::read(std::span<char> out) {
  if (out.empty()) return 0;
  Impl& m = *impl_;
  for (;;) {
    if (m.held_cr && out.size() == 1) {
      char next = 0;
      auto r = m.unmarked(std::span(&next, 1));
      if (!r) return r;
      m.held_cr = false;
      out[0] = *r == 1 && next == '\n' ? '\r' : '\n';
      if (*r == 1) m.unread(next);
      return 1;
    }
    const std::size_t at = m.held_cr ? 1 : 0;
    auto r = m.unmarked(out.subspan(at));
    if (!r) return r;
    std::size_t n = at + *r;
    if (m.held_cr) {
      m.held_cr = false;
      out[0] = *r > 0 && out[1] == '\n' ? '\r' : '\n';
    }
    for (std::size_t i = at; i < n; ++i) {
      if (out[i] != '\r') continue;
      if (i + 1 < n) {
        if (out[i + 1] != '\n') out[i] = '\n';
      } else {
        m.held_cr = true;
        --n;
      }
    }
    if (n == 0 && *r != 0) continue;  // only a carriage return so far
    return n;
  }
}
bool InputReader::gzip() const { return impl_->gz; }
const std::filesystem::path& InputReader::path() const { return impl_->path; }

bool is_gzip(const std::filesystem::path& path) {
  // Asked before a file is read, too: a pipe must not hold the open here either.
  auto fd = open_input(path);
  if (!fd) return false;
  unsigned char b[2];
  std::size_t got = 0;
  while (got < 2) {
    ssize_t r = ::read(*fd, b + got, 2 - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  ::close(*fd);
  return got == 2 && b[0] == 0x1F && b[1] == 0x8B;
}

DatasetResult<int> open_input(const std::filesystem::path& path) {
  // Opened without blocking, so that a pipe with no writer cannot hang the open; only
  // a regular file is read (a device such as /dev/zero would never end).
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(DatasetError::io(path, IoError::last()));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    auto e = IoError::last();
    ::close(fd);
    return fail(DatasetError::io(path, std::move(e)));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(DatasetError::validation(fmt::format(
        "{} is {}, not a file to import", utf8::lossy(path.native()),
        S_ISDIR(st.st_mode) ? "a folder" : "a device, pipe or socket")));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

DatasetResult<InputReader> open_reader(const std::filesystem::path& path, ByteCounter counter) {
  auto opened = open_input(path);
  if (!opened) return fail(std::move(opened.error()));
  const int fd = *opened;
  unsigned char magic[2] = {};
  const bool gz = ::pread(fd, magic, 2, 0) == 2 && magic[0] == 0x1F && magic[1] == 0x8B;
  auto impl = std::make_unique<InputReader::Impl>();
  impl->path = path;
  impl->fd = fd;
  impl->counter = std::move(counter);
  impl->gz = gz;
  if (gz) {
    impl->buf.resize(kGzipFileBuffer);
    if (inflateInit2(&impl->zs, 15 + 16) != Z_OK)
      return fail(DatasetError::io(path, IoError::other("cannot start the gzip decoder", ENOMEM)));
    impl->z_init = true;
  } else {
    impl->buf.resize(kPlainBuffer);
  }
  return InputReader(std::move(impl));
}

DatasetError read_error(const std::filesystem::path& path, const IoError& error) {
  if (is_gzip(path))
    return DatasetError::format(path.string() + ": gzip stream: " + error.text());
  return DatasetError::io(path, error);
}

DatasetResult<std::string> read_head(const std::filesystem::path& path, std::size_t limit) {
  auto reader = open_reader(path, make_counter());
  if (!reader) return fail(std::move(reader.error()));
  std::string out;
  out.reserve(std::min<std::size_t>(limit, 1'048'576));
  constexpr std::size_t step = 65'536;
  while (out.size() < limit) {
    std::size_t want = std::min(step, limit - out.size());
    std::size_t old = out.size();
    out.resize(old + want);
    auto r = reader->read(std::span(out.data() + old, want));
    if (!r) return fail(read_error(path, r.error()));
    out.resize(old + *r);
    if (*r == 0) break;
  }
  return out;
}

std::string strip_gz(const std::filesystem::path& path) {
  std::filesystem::path name = path.filename();
  if (name.empty() || name == "..") return {};
  std::string s = utf8::lossy(name.native());
  if (s.size() >= 3 && (s.ends_with(".gz") || s.ends_with(".GZ"))) s.resize(s.size() - 3);
  return s;
}

std::optional<std::string> extension_lower(const std::filesystem::path& path) {
  std::string s = strip_gz(path);
  std::size_t dot = s.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  return utf8::ascii_lower(std::string_view(s).substr(dot + 1));
}

std::string file_stem(const std::filesystem::path& path) {
  std::string s = strip_gz(path);
  std::size_t dot = s.rfind('.');
  if (dot != std::string::npos && dot > 0) s.resize(dot);
  return s;
}

namespace {

// Splits on Unicode white space.
std::vector<std::string_view> tokens(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t k = utf8::white_space_at(s, i);
    if (k) {
      i += k;
      continue;
    }
    std::size_t j = i;
    while (j < s.size() && utf8::white_space_at(s, j) == 0) ++j;
    out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

std::optional<InputKind> sniff_format(std::string_view head) {
  std::string decoded = utf8::lossy(head);
  std::string_view t = decoded;
  while (t.starts_with("\xEF\xBB\xBF")) t.remove_prefix(3);
  t = utf8::trim_white_space(t);
  if (t.empty()) return std::nullopt;
  if (t.front() == '<') {
    std::string lower = utf8::ascii_lower(t);
    if (lower.find("<graphml") != std::string::npos) return InputKind::GraphMl;
    if (lower.find("<gexf") != std::string::npos) return InputKind::Gexf;
    return std::nullopt;
  }
  if (t.front() == '{') {
    if (t.find("property-graph-table-set") != std::string_view::npos) return InputKind::TableSetManifest;
    return InputKind::NodeLinkJson;
  }
  auto toks = tokens(t);
  std::size_t i = 0;
  while (i < toks.size()) {
    std::string_view tok = toks[i];
    if (tok == "Creator" || tok == "creator" || tok == "Version" || tok == "version") {
      if (++i >= toks.size()) return std::nullopt;
      std::string_view value = toks[i++];
      if (value.front() == '"' && (value.size() == 1 || value.back() != '"')) {
        while (i < toks.size() && toks[i].back() != '"') ++i;
        if (i >= toks.size()) return std::nullopt;
        ++i;
      }
      continue;
    }
    if (tok == "graph[") return InputKind::Gml;
    if (tok == "graph" && i + 1 < toks.size() && toks[i + 1].front() == '[') return InputKind::Gml;
    std::string lower = utf8::ascii_lower(tok);
    if (lower.starts_with("*vertices") || lower.starts_with("*network")) return InputKind::Pajek;
    return std::nullopt;
  }
  return std::nullopt;
}

bool holds_json_lines(std::string_view head) {
  std::string_view t = head;
  while (t.starts_with("\xEF\xBB\xBF")) t.remove_prefix(3);
  std::size_t i = t.find_first_not_of(" \t\r\n");
  if (i == std::string_view::npos || t[i] != '{') return false;
  // Find where the first value closes, minding strings; a line feed before that means
  // one document spread over lines.
  std::size_t depth = 0;
  bool in_string = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '\n') return false;
    if (c == '"') in_string = true;
    else if (c == '{' || c == '[') ++depth;
    else if ((c == '}' || c == ']') && --depth == 0) break;
  }
  if (i >= t.size()) return false;
  std::size_t next = t.find_first_not_of(" \t\r", i + 1);
  if (next == std::string_view::npos || t[next] != '\n') return false;
  next = t.find_first_not_of(" \t\r\n", next);
  return next != std::string_view::npos && t[next] == '{';
}

std::vector<SourceFile> source_entries(std::span<const std::filesystem::path> paths) {
  std::vector<SourceFile> out;
  for (const auto& p : paths) {
    SourceFile f;
    f.path = p.string();
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      f.bytes = static_cast<std::uint64_t>(st.st_size);
      if (st.st_mtim.tv_sec >= 0) f.modified_unix = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
    }
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace zorva::import::sources
