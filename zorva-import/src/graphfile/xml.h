#pragma once
// Shared pieces of the XML graph-file readers: a streaming event reader of our own that
// refuses entity declarations (so nothing is ever expanded beyond the predefined
// entities and character references), the error wording, GEXF colour channels, and the
// GraphML and GEXF readers themselves.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "graphfile/graphfile.h"
#include "zorva/core/error.h"
#include "zorva/import/sources.h"

namespace zorva::import::xml {

// "{path}: XML error near byte {offset}: {description}" as a format error; the offset is
// the one noted before the failing event.
DatasetError error_at(const std::filesystem::path& path, std::uint64_t offset,
                      std::string_view description);

struct Attr {
  std::string_view name;
  std::string_view value;  // unescaped
};

// The first attribute named exactly `name`.
std::optional<std::string_view> find_attr(std::span<const Attr> attrs, std::string_view name);
// The part after the first colon, or the whole name.
std::string_view local_name(std::string_view name);

// Receives the events of one document in order. Text covers character data, CDATA
// content and resolved references; comments, processing instructions and the document
// type deliver nothing. Names, attributes and text are views that last for the call
// only. A handler returns false to stop reading, after giving the reason to stop().
class EventHandler {
 public:
  virtual ~EventHandler() = default;
  virtual bool start(std::string_view name, std::span<const Attr> attrs, bool self_closing) = 0;
  virtual bool end(std::string_view name) = 0;
  virtual bool text(std::string_view content) = 0;

  // The reason given to stop(); only after a handler returned false.
  DatasetError take_error() { return std::move(*error_); }

 protected:
  bool stop(DatasetError error) {
    error_ = std::move(error);
    return false;
  }
  bool stop_unless(DatasetResult<void> r) { return r ? true : stop(std::move(r.error())); }

 private:
  std::optional<DatasetError> error_;
};

// Streams the file (plain or gzip) through the handler. XML faults, a malformed attribute
// list, text that is not UTF-8 and any entity declaration end with error_at.
DatasetResult<void> stream(const std::filesystem::path& path, const sources::ByteCounter& counter,
                           EventHandler& handler);

// One GEXF colour channel: the first attribute named exactly `channel`, trimmed of
// Unicode white space, an optional + and ASCII digits with a value of at most 255.
std::optional<std::uint8_t> color_channel(std::span<const Attr> attrs, char channel);

DatasetResult<void> read_graphml(const std::filesystem::path& path,
                                 const sources::ByteCounter& counter,
                                 graphfile::GraphFileSink& sink);
DatasetResult<void> read_gexf(const std::filesystem::path& path,
                              const sources::ByteCounter& counter, graphfile::GraphFileSink& sink);

}  // namespace zorva::import::xml
