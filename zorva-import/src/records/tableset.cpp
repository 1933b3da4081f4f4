#include "zorva/import/tableset.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/text.h"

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
  if (manifest.empty() || !manifest.has_relative_path()) return ".";
  return manifest.parent_path();
}

namespace {

// The whole file, refusing one larger than a manifest can sensibly be.
DatasetResult<std::string> read_manifest_bytes(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return zorva::fail(DatasetError::io(path, IoError::last()));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return zorva::fail(DatasetError::io(path, IoError::last()));
  if (S_ISDIR(st.st_mode)) return zorva::fail(DatasetError::io(path, IoError::from_errno(EISDIR)));
  std::string bytes;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return zorva::fail(DatasetError::io(path, IoError::last()));
    }
    if (n == 0) break;
    if (bytes.size() + static_cast<std::size_t>(n) > kMaxManifestBytes) {
      return zorva::fail(DatasetError::limit(path.string() + ": a table-set manifest larger than " +
                                             std::to_string(kMaxManifestBytes / 1'048'576) + " MB"));
    }
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  return bytes;
}

}  // namespace

DatasetResult<LoadedTableSet> load_table_set(const std::filesystem::path& manifest) {
  auto bytes = read_manifest_bytes(manifest);
  if (!bytes) return zorva::fail(std::move(bytes.error()));
  if (!text::is_utf8(*bytes)) {
    return zorva::fail(DatasetError::io(manifest, IoError::other("stream did not contain valid UTF-8", EILSEQ)));
  }
  auto set = TableSet::from_json(*bytes);
  if (!set) return zorva::fail(DatasetError::validation(manifest.string() + ": " + set.error().text()));
  if (auto ok = check_table_set(*set, true); !ok) return zorva::fail(std::move(ok.error()));
  return LoadedTableSet{std::move(*set), manifest_dir(manifest)};
}

}  // namespace zorva::import::decl
