/*
 * Reads a table-set manifest from disk and turns it into a checked TableSet paired with the folder
 * its table paths are read against. load_table_set drives the steps in order: bounded read, UTF-8
 * check, JSON parse, then check_table_set with the path rule on. The first step to fail ends the
 * load with its error. validate reaches the same checks for a set built elsewhere, and may leave
 * out the path rule.
 */
#include "zorva/import/tableset.h"

#include <unistd.h>

#include <cerrno>

#include "values/text.h"
#include "zorva/import/sources.h"

namespace zorva::import::decl {

Result<TableSet, json::Error> TableSet::from_json(std::string_view text) { return json::from_text<TableSet>(text); }

Result<TableSet, json::Error> TableSet::from_value(const json::Value& value) {
  return json::from_value<TableSet>(value);
}

DatasetResult<void> TableSet::validate(bool skip_path_rule) const { return check_table_set(*this, !skip_path_rule); }

bool is_contained_table_path(std::string_view p) {
  if (p.empty()) return true;
  if (p.front() == '/' || p.front() == '\\') return false;  // absolute, or a network share
  if (p.size() >= 2 && p[1] == ':' &&
      ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) {
    return false;  // a drive prefix
  }
  // Two dots are refused wherever they stand, so `a/../b.csv` fails and so does `a..b.csv`. The
  // test is on the text alone and follows no links.
  return p.find("..") == std::string_view::npos;
}

DatasetResult<void> check_table_set(const TableSet& set, bool check_paths) {
  if (set.format != kTableSetFormat || set.format_version != kTableSetVersion) {
    return zorva::fail(DatasetError::unsupported("table-set format " + set.format + " v" +
                                                 std::to_string(set.format_version)));
  }
  if (set.id_normalization != "none") {
    return zorva::fail(DatasetError::unsupported("id_normalization `" + set.id_normalization + "`"));
  }
  // Compared just when both sides are declared; without a nodes table the endpoint type stands on
  // its own.
  if (set.nodes && set.edges.endpoint_id_type && *set.edges.endpoint_id_type != set.nodes->id.type) {
    return zorva::fail(DatasetError::validation("endpoint_id_type must equal the node ID type"));
  }
  if (!check_paths) return {};
  auto check = [](const std::string& path) -> DatasetResult<void> {
    if (is_contained_table_path(path)) return {};
    return zorva::fail(
        DatasetError::validation("table path `" + path + "` must be relative to the manifest directory"));
  };
  if (set.nodes) {
    if (auto r = check(set.nodes->path); !r) return r;
  }
  return check(set.edges.path);
}

std::filesystem::path manifest_dir(const std::filesystem::path& manifest) {
  // `/` has no relative part and gives `.`. A bare `set.json` gives an empty path, so callers must
  // take an empty result as the current folder.
  if (manifest.empty() || !manifest.has_relative_path()) return ".";
  return manifest.parent_path();
}

namespace {

// The whole file as stored, refusing one larger than a manifest can sensibly be. Opened
// as every input is, so that a named pipe is refused instead of waited on.
DatasetResult<std::string> read_manifest_bytes(const std::filesystem::path& path) {
  auto fd = sources::open_input(path);
  if (!fd) return zorva::fail(std::move(fd.error()));
  std::string bytes;
  char chunk[65536];
  // The bound is tested between reads, so the bytes can overshoot it by at most one chunk before
  // the loop stops. A file of exactly the limit gets one more read, which finds the end.
  while (bytes.size() <= kMaxManifestBytes) {
    const ssize_t n = ::read(*fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The error is taken before close, which may overwrite errno.
      const IoError e = IoError::last();
      ::close(*fd);
      return zorva::fail(DatasetError::io(path, e));
    }
    if (n == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(*fd);
  if (bytes.size() > kMaxManifestBytes) {
    return zorva::fail(DatasetError::limit(path.string() + ": a table-set manifest larger than " +
                                           std::to_string(kMaxManifestBytes / 1'048'576) + " MB"));
  }
  return bytes;
}

}  // namespace

DatasetResult<LoadedTableSet> load_table_set(const std::filesystem::path& manifest) {
  auto bytes = read_manifest_bytes(manifest);
  if (!bytes) return zorva::fail(std::move(bytes.error()));
  if (!utf8::valid(*bytes)) {
    return zorva::fail(DatasetError::io(manifest, IoError::other("stream did not contain valid UTF-8", EILSEQ)));
  }
  std::string_view text = *bytes;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a byte-order mark is no part of the JSON
  auto set = TableSet::from_json(text);
  if (!set) return zorva::fail(DatasetError::validation(manifest.string() + ": " + set.error().text()));
  if (auto ok = check_table_set(*set, true); !ok) return zorva::fail(std::move(ok.error()));
  return LoadedTableSet{std::move(*set), manifest_dir(manifest)};
}

}  // namespace zorva::import::decl
