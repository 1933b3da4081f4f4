#include "zorva/import/import.h"

#include <fmt/format.h>

#include <system_error>

#include "edgelist/edgelist.h"
#include "zorva/base/json.h"

namespace zorva::import {
namespace {

// Only the format name of a manifest; every other member is skipped.
struct ManifestFormat {
  std::string format;
};
constexpr auto describe(json::Tag<ManifestFormat>) {
  return json::record<ManifestFormat>("ManifestFormat",
                                      json::field("format", &ManifestFormat::format, "bundle format name"));
}

constexpr std::uint64_t kMaxManifestBytes = 64ull << 20;

bool is_bundle(const std::filesystem::path& dir) {
  std::error_code ec;
  auto manifest = dir / "manifest.json";
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(manifest, ec))) return false;
  auto size = std::filesystem::file_size(manifest, ec);
  if (ec || size > kMaxManifestBytes) return false;
  auto text = sources::read_head(manifest, static_cast<std::size_t>(size));
  if (!text) return false;
  auto parsed = json::from_text<ManifestFormat>(*text);
  return parsed && parsed->format == "zorva-dataset";
}

}  // namespace

namespace pipeline {

DatasetResult<void> check_destination(const std::filesystem::path& destination, bool overwrite) {
  std::error_code ec;
  auto st = std::filesystem::status(destination, ec);
  if (ec || !std::filesystem::exists(st)) return {};
  bool taken = true;
  if (std::filesystem::is_directory(st)) {
    std::filesystem::directory_iterator it(destination, ec);
    taken = ec || it != std::filesystem::directory_iterator();
  }
  if (!taken) return {};
  if (!overwrite) {
    return fail(DatasetError::validation(fmt::format(
        "{} already exists. Choose another destination, or allow replacing it (--force); replacing discards its "
        "analyses and layouts",
        destination.string())));
  }
  // Replacing is for bundles only: a file or a folder of something else is never deleted.
  if (!std::filesystem::is_directory(st) || !is_bundle(destination)) {
    return fail(DatasetError::validation(fmt::format(
        "{} is not a Zorva dataset bundle, so --force does not replace it; it was left untouched (choose another "
        "destination or move it away)",
        destination.string())));
  }
  return {};
}

namespace {

ReportResult run_file(const FileSource& src, const std::filesystem::path& destination, const ImportOptions& options,
                      const Readers& readers) {
  std::error_code ec;
  auto st = std::filesystem::status(src.path, ec);
  if (ec || !std::filesystem::exists(st)) return fail(DatasetError::validation(fmt::format("input file {} does not exist", src.path.string())));
  sources::InputKind kind;
  if (src.kind) {
    kind = *src.kind;
  } else {
    auto detected = sources::detect_input_kind(src.path);
    if (!detected) return fail(std::move(detected.error()));
    kind = *detected;
  }
  switch (kind) {
    case sources::InputKind::TableSetManifest:
      return run(TableSetManifestSource{src.path}, destination, options, readers);
    case sources::InputKind::NodeLinkJson: return run(NodeLinkSource{src.path}, destination, options, readers);
    case sources::InputKind::EdgeList:
      return edgelist::read(src.path, destination, options, dialect::DialectChoices{src.header, src.delimiter});
    case sources::InputKind::GraphMl:
    case sources::InputKind::Gexf:
    case sources::InputKind::Gml:
    case sources::InputKind::Pajek:
      if (!readers.graph_file) {
        return fail(DatasetError::unsupported(
            fmt::format("{}: importing {} files is not available", src.path.string(), sources::input_kind_name(kind))));
      }
      return readers.graph_file(src.path, kind, destination, options);
  }
  return fail(DatasetError::other("unknown input kind"));
}

}  // namespace

ReportResult run(const ImportSource& source, const std::filesystem::path& destination, const ImportOptions& options,
                 const Readers& readers) {
  if (auto ok = check_destination(destination, options.overwrite); !ok) return fail(std::move(ok.error()));
  if (const auto* file = std::get_if<FileSource>(&source)) return run_file(*file, destination, options, readers);
  if (!readers.records) {
    const char* what = std::holds_alternative<NodeLinkSource>(source) ? "node-link JSON" : "table set";
    return fail(DatasetError::unsupported(fmt::format("importing a {} is not available", what)));
  }
  return readers.records(source, destination, options);
}

}  // namespace pipeline

namespace sources {

DatasetResult<InputKind> detect_input_kind(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(std::filesystem::symlink_status(path, ec))) {
    return fail(DatasetError::validation(
        fmt::format("{} is a folder; import takes a file ({})", path.string(), kSupportedFormats)));
  }
  auto head = read_head(path, 65'536);
  if (!head) return fail(std::move(head.error()));
  if (auto k = sniff_format(*head)) return *k;
  auto ext = extension_lower(path);
  if (!ext) return InputKind::EdgeList;
  if (*ext == "graphml") return InputKind::GraphMl;
  if (*ext == "gexf") return InputKind::Gexf;
  if (*ext == "gml") return InputKind::Gml;
  if (*ext == "net" || *ext == "paj" || *ext == "pajek") return InputKind::Pajek;
  if (*ext == "json" || *ext == "jsonl" || *ext == "ndjson") {
    return fail(DatasetError::validation(fmt::format(
        "{}: not a JSON object with `nodes` and `links`/`edges` arrays, nor a table-set manifest (a JSONL table is "
        "imported through a manifest that points to it). Supported: {}",
        path.string(), kSupportedFormats)));
  }
  return InputKind::EdgeList;
}

}  // namespace sources
}  // namespace zorva::import
