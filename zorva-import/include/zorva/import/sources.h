#pragma once
// Input files: buffered reading with on-the-fly gzip decompression and a byte counter
// for progress, the head of a file for recognition, read errors that name the file, the
// names derived from a path, kind recognition from content and provenance entries.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/base/io_error.h"
#include "zorva/base/json.h"
#include "zorva/core/error.h"
#include "zorva/store/manifest.h"

namespace zorva::import {

// One input of a dataset, for the bundle's provenance.
using SourceFile = store::manifest::SourceFile;

}  // namespace zorva::import

namespace zorva::import::sources {

enum class InputKind : std::uint8_t {
  TableSetManifest = 0,
  NodeLinkJson = 1,
  EdgeList = 2,
  GraphMl = 3,
  Gexf = 4,
  Gml = 5,
  Pajek = 6,
};
// JSON words "table-set", "node-link", "edge-list", ...; names in messages "table-set
// manifest", "node-link JSON", "edge list", ...
constexpr auto describe(json::Tag<InputKind>) {
  return json::enumeration<InputKind>(
      "InputKind", json::variant(InputKind::TableSetManifest, "table-set", "TableSetManifest", "table-set manifest"),
      json::variant(InputKind::NodeLinkJson, "node-link", "NodeLinkJson", "node-link JSON"),
      json::variant(InputKind::EdgeList, "edge-list", "EdgeList", "edge list"),
      json::variant(InputKind::GraphMl, "graph-ml", "GraphMl", "GraphML"),
      json::variant(InputKind::Gexf, "gexf", "Gexf", "GEXF"), json::variant(InputKind::Gml, "gml", "Gml", "GML"),
      json::variant(InputKind::Pajek, "pajek", "Pajek", "Pajek"));
}
inline std::string_view input_kind_name(InputKind kind) { return json::doc_of(kind); }

// Bytes taken from the file so far (compressed bytes for gzip). Only ever added to by
// the reader; any thread may read it.
using ByteCounter = std::shared_ptr<std::atomic<std::uint64_t>>;
inline ByteCounter make_counter() { return std::make_shared<std::atomic<std::uint64_t>>(0); }

// A buffered stream over a file's content, decompressed when the file is gzip
// (concatenated members are read one after the other), without a leading UTF-8
// byte-order mark. Used by one thread at a time.
class InputReader {
 public:
  InputReader(InputReader&&) noexcept;
  InputReader& operator=(InputReader&&) noexcept;
  ~InputReader();

  // Up to out.size() content bytes; 0 only at the end of the content. Interrupted system
  // reads are retried. A damaged or truncated gzip stream is an error.
  Result<std::size_t, IoError> read(std::span<char> out);
  bool gzip() const;
  const std::filesystem::path& path() const;

  struct Impl;
  explicit InputReader(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

inline constexpr std::size_t kPlainBuffer = 4'194'304;
inline constexpr std::size_t kGzipFileBuffer = 1'048'576;

// A file to import, opened for reading: only a regular file (links followed) is taken,
// and a named pipe without a writer is refused at once instead of holding the open. A
// folder, device, pipe or socket is the validation error "{} is {}, not a file to
// import". The caller owns the descriptor. Every reader of an input opens it here.
DatasetResult<int> open_input(const std::filesystem::path& path);
DatasetResult<InputReader> open_reader(const std::filesystem::path& path, ByteCounter counter);
// At most `limit` content bytes from the start; a truncated gzip file is an error, not a
// short head.
DatasetResult<std::string> read_head(const std::filesystem::path& path, std::size_t limit);
// A read failure as the import reports it: "{}: gzip stream: {}" for gzip inputs, an I/O
// error at the path otherwise.
DatasetError read_error(const std::filesystem::path& path, const IoError& error);
// The first two bytes are 1F 8B; false when the file cannot be read.
bool is_gzip(const std::filesystem::path& path);

std::string strip_gz(const std::filesystem::path& path);
std::optional<std::string> extension_lower(const std::filesystem::path& path);
std::string file_stem(const std::filesystem::path& path);

// The kind of an input from its first bytes, or none when the content does not say.
std::optional<InputKind> sniff_format(std::string_view head);
// Whether a head the sniffer takes for node-link JSON holds JSON lines instead: its first
// object closes on its first line and another object starts on a later one.
bool holds_json_lines(std::string_view head);

std::vector<SourceFile> source_entries(std::span<const std::filesystem::path> paths);

// The formats import takes, as messages list them.
inline constexpr std::string_view kSupportedFormats =
    "edge list (.txt .csv .tsv .edges .el, whitespace / tab / comma / semicolon separated, optional header and # "
    "or % comments), GraphML (.graphml), GEXF (.gexf), GML (.gml), Pajek (.net), node-link JSON (.json) and "
    "table-set manifests (graph.json); any of them may be gzip-compressed (.gz)";

}  // namespace zorva::import::sources
