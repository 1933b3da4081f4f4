#pragma once
// A streaming XML writer for the graph exports: elements go straight to a byte sink,
// each on its own line indented by one space per nesting level; nothing is kept in
// memory but the open element names. Errors are texts for the caller to wrap.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/base/fs.h"
#include "zorva/base/result.h"
#include "zorva/base/xml.h"

namespace zorva::import::xml_writer {

using WriteResult = Result<void, std::string>;

// Where the document goes: anything with write and flush.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual WriteResult write(std::string_view bytes) = 0;
  virtual WriteResult flush() = 0;
};

// Collects the document in memory.
class StringSink final : public ByteSink {
 public:
  WriteResult write(std::string_view bytes) override {
    data_.append(bytes);
    return {};
  }
  WriteResult flush() override { return {}; }
  const std::string& data() const { return data_; }

 private:
  std::string data_;
};

// A file written under a temporary sibling of its target (zorva::fs::AtomicFile)
// through an 8 KiB buffer (larger pieces go straight to the file); flush writes the
// buffer and forces the file to disk; commit puts it at the target. Dropped
// uncommitted, it leaves the target as it was and no temporary. Error texts name the
// target.
class FileSink final : public ByteSink {
 public:
  static Result<std::unique_ptr<FileSink>, std::string> create(const zorva::fs::Place& target);
  ~FileSink() override;
  WriteResult write(std::string_view bytes) override;
  WriteResult flush() override;
  // Writes what is buffered and renames the file over the target (see AtomicFile).
  Result<void, IoError> commit(fs::AtomicFile::Replace replace = fs::AtomicFile::Replace::Always);
  // The system error of the first failed write or flush, if any.
  const std::optional<IoError>& failure() const { return failure_; }

 private:
  explicit FileSink(fs::AtomicFile file) : file_(std::move(file)) {}
  WriteResult drain();
  WriteResult put(const char* data, std::size_t size);
  WriteResult failed(int err);
  fs::AtomicFile file_;
  std::string buffer_;
  std::optional<IoError> failure_;
};

struct Attr {
  std::string_view name;
  std::string_view value;
};

using xml::append_escaped_attr;
using xml::append_escaped_text;

class Writer {
 public:
  explicit Writer(ByteSink& out) : out_(out) {}

  // <?xml version="1.0" encoding="UTF-8"?>
  WriteResult declaration();
  // An element left open for children; its end tag comes on a line of its own.
  WriteResult start(std::string_view name, std::span<const Attr> attrs = {});
  // <name a="v"/>
  WriteResult empty(std::string_view name, std::span<const Attr> attrs = {});
  // <name a="v">text</name> on one line.
  WriteResult text_element(std::string_view name, std::span<const Attr> attrs, std::string_view text);
  // Closes the innermost open element, which must be `name`.
  WriteResult end(std::string_view name);
  // Elements formatted elsewhere (see Fragment), balanced, at the current depth.
  WriteResult fragment(std::string_view lines);
  // Writes what is buffered and flushes the sink.
  WriteResult flush();

  std::size_t depth() const { return open_.size(); }

 private:
  void line_start();
  void open_tag(std::string_view name, std::span<const Attr> attrs);
  WriteResult emit();

  ByteSink& out_;
  std::string buf_;
  std::vector<std::string> open_;
  bool started_ = false;
};

// Formats elements into a caller's string exactly as Writer would at the given depth,
// for documents whose parts are built apart (in parallel) and handed to Writer::fragment
// in order. Every element starts with a line break; nothing is checked.
class Fragment {
 public:
  Fragment(std::string& out, std::size_t depth) : out_(out), depth_(depth) {}

  // "\n", the indent and "<name"; attributes follow, then close_start or close_empty.
  void open(std::string_view name) {
    line();
    out_ += '<';
    out_ += name;
  }
  // ` name="value"` with the value escaped.
  void attr(std::string_view name, std::string_view value) {
    attr_name(name);
    append_escaped_attr(out_, value);
    out_ += '"';
  }
  // ` name="` ...: the caller appends the value (escaped) to out() and calls attr_end.
  void attr_name(std::string_view name) {
    out_ += ' ';
    out_ += name;
    out_.append("=\"", 2);
  }
  void attr_end() { out_ += '"'; }
  // ">": the element stays open for children.
  void close_start() {
    out_ += '>';
    ++depth_;
  }
  // "/>".
  void close_empty() { out_.append("/>", 2); }
  // ">" text "</name>" on the same line.
  void close_text(std::string_view name, std::string_view text) {
    out_ += '>';
    append_escaped_text(out_, text);
    out_.append("</", 2);
    out_ += name;
    out_ += '>';
  }
  void end(std::string_view name) {
    --depth_;
    line();
    out_.append("</", 2);
    out_ += name;
    out_ += '>';
  }
  std::string& out() { return out_; }
  std::size_t depth() const { return depth_; }

 private:
  void line() {
    out_ += '\n';
    out_.append(depth_, ' ');
  }
  std::string& out_;
  std::size_t depth_;
};

}  // namespace zorva::import::xml_writer
