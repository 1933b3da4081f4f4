#pragma once
// A streaming XML writer for the graph exports: elements go straight to a byte sink,
// each on its own line indented by one space per nesting level; nothing is kept in
// memory but the open element names. Errors are texts for the caller to wrap.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/base/result.h"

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

// A file created (or truncated) at a path, written through an 8 KiB buffer; flush
// writes the buffer and forces the file to disk.
class FileSink final : public ByteSink {
 public:
  static Result<std::unique_ptr<FileSink>, std::string> create(const std::filesystem::path& path);
  ~FileSink() override;
  WriteResult write(std::string_view bytes) override;
  WriteResult flush() override;

 private:
  FileSink(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  WriteResult drain();
  std::filesystem::path path_;
  int fd_ = -1;
  std::string buffer_;
};

struct Attr {
  std::string_view name;
  std::string_view value;
};

// Markup characters as entities; in attribute values also tab, line feed and carriage
// return as character references, which readers would otherwise turn into spaces.
void append_escaped_attr(std::string& out, std::string_view value);
// Markup characters as entities, and carriage return as a character reference (readers
// turn a bare one into a line feed).
void append_escaped_text(std::string& out, std::string_view text);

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

}  // namespace zorva::import::xml_writer
