/*
 * Builds handles for datasets, layouts and results out of checksums of their content, and turns
 * layout and result handles back into stored names. Nothing records which handles were issued:
 * resolving one takes the name out of it, computes the current digest for that name and compares
 * the two. A malformed handle is thus InvalidArgument, a name with nothing stored
 * MissingDependency, and a differing digest StaleInput. The handle layouts built here and the
 * parsing in the resolve functions must change together.
 */
#include "zorva/control/handles.h"

#include <algorithm>
#include <fmt/format.h>

#include "zorva/base/fs.h"
#include "zorva/base/hash.h"
#include "zorva/base/json/writer.h"
#include "zorva/base/time.h"
#include "zorva/control-api/agent/ids.h"
#include "zorva/store/array.h"
#include "zorva/store/dataset.h"

namespace zorva::control::handles {

namespace stdfs = std::filesystem;

namespace {

// Bytes are laid out lowest first by shifting, not copied from memory, so the digest is the same
// on any host: 0x0102 is fed as 02 01 and six zeros.
void feed_u64(hash::Xxh3Stream& h, std::uint64_t v) {
  std::uint8_t le[8];
  for (int i = 0; i < 8; ++i) le[i] = static_cast<std::uint8_t>(v >> (8 * i));
  h.update(le, 8);
}

// A name used as one folder under the bundle: no separator, no drive colon, not "..".
bool usable_folder_name(std::string_view name) {
  return name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
         name.find(':') == std::string_view::npos && name != ".." && name.find('\0') == std::string_view::npos;
}

bool json_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  // A leading dot starts a hidden file's name, not an extension, so ".json" is refused while
  // "meta.json" passes. The match is case-sensitive.
  return dot != std::string::npos && dot != 0 && name.compare(dot + 1, std::string::npos, "json") == 0;
}

}  // namespace

// Works from the loaded manifest alone and opens no data file. Entries are fed in the order the
// manifest's collection yields them, so that order has to be stable for one dataset to keep one
// id.
std::string fingerprint_id(const Dataset& ds) {
  hash::Xxh3Stream h;
  h.update(ds.manifest.dataset_id.data(), ds.manifest.dataset_id.size());
  for (const auto& [key, entry] : ds.manifest.files) {
    h.update(key.data(), key.size());
    feed_u64(h, entry.checksum);
    feed_u64(h, entry.bytes);
  }
  return "fp_" + hash::hex16(h.digest());
}

// The slot is joined to the path as given; resolve_layout checks it first, and other callers with
// outside text need to do the same.
std::optional<std::string> layout_id(const Dataset& ds, std::string_view slot) {
  auto header = store::array::read_header(ds.path / "derived" / "layout" / std::string(slot) / "positions.f32");
  if (!header) return std::nullopt;
  return fmt::format("lay_{}_{}", hash::hex16(header->checksum), slot);
}

std::optional<std::string> result_hash(const Dataset& ds, std::string_view name) {
  const stdfs::path dir = ds.path / "derived" / "analysis" / std::string(name);
  std::error_code ec;
  stdfs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  std::vector<stdfs::path> entries;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  // Directory order is unspecified, and the hash depends on the order it is fed in; without the
  // sort the same files could give different digests.
  std::sort(entries.begin(), entries.end());
  hash::Xxh3Stream h;
  bool any = false;
  for (const auto& p : entries) {
    // An array file contributes the checksum from its header, so large arrays are not read
    // through. Failing that, a .json file contributes its full text, and other files are passed
    // over.
    if (auto header = store::array::read_header(p)) {
      feed_u64(h, header->checksum);
      any = true;
    } else if (json_extension(p.filename().string())) {
      if (auto text = fs::read_user_file(p)) {
        h.update(text->data(), text->size());
        any = true;
      }
    }
  }
  // Hashing no input still gives a digest, so the flag is what tells a folder with nothing usable
  // in it from a stored result.
  if (!any) return std::nullopt;
  return hash::hex16(h.digest());
}

std::optional<std::string> result_id(const Dataset& ds, std::string_view name) {
  auto digest = result_hash(ds, name);
  if (!digest) return std::nullopt;
  // The name goes last because it may contain underscores itself; the digest has none, so the
  // first underscore after the prefix is the boundary.
  return fmt::format("res_{}_{}", *digest, name);
}

Result<std::string, agent::ControlError> resolve_layout(const Dataset& ds, std::string_view handle,
                                                        std::string_view field_path) {
  auto invalid = [&] {
    return fail(
        agent::ControlError::invalid_argument(std::string(field_path), fmt::format("`{}` is not a layout_id", handle)));
  };
  if (handle.size() < 4 || !handle.starts_with("lay_")) return invalid();
  const std::string_view rest = handle.substr(4);
  // Splits at the first underscore, so a slot may hold more of them: after "lay_", the rest
  // "<digest>_my_slot" gives "my_slot".
  const auto sep = rest.find('_');
  if (sep == std::string_view::npos) return invalid();
  const std::string slot(rest.substr(sep + 1));
  if (!usable_folder_name(slot)) return invalid();
  auto current = layout_id(ds, slot);
  if (!current) {
    return fail(
        agent::ControlError::make(agent::ErrorCode::MissingDependency, fmt::format("layout `{}` is not stored", slot))
            .with_field_path(std::string(field_path)));
  }
  // Compares the whole handle, so the digest part needs no format check of its own: a made-up
  // digest for a stored layout is reported as stale, not as invalid.
  if (*current != handle) {
    return fail(agent::ControlError::make(agent::ErrorCode::StaleInput,
                                          fmt::format("layout `{}` was recomputed since this handle was issued", slot))
                    .with_field_path(std::string(field_path)));
  }
  return slot;
}

Result<std::string, agent::ControlError> resolve_result(const Dataset& ds, std::string_view handle,
                                                        std::string_view field_path) {
  auto invalid = [&] {
    return fail(
        agent::ControlError::invalid_argument(std::string(field_path), fmt::format("`{}` is not a result_id", handle))
            .with_recovery("Use a result_id from zorva_inspect (section results) or a finished job."));
  };
  if (handle.size() < 4 || !handle.starts_with("res_")) return invalid();
  const std::string_view rest = handle.substr(4);
  const auto sep = rest.find('_');
  // The digest must be exactly 16 characters with a name after it. In
  // "res_0123456789abcdef_my_run" the separator is at 16 and the name is "my_run". An empty name
  // would otherwise point at the analysis folder itself.
  if (sep == std::string_view::npos || sep != 16 || sep + 1 == rest.size()) return invalid();
  const std::string_view stated = rest.substr(0, 16);
  const std::string name(rest.substr(sep + 1));
  if (!usable_folder_name(name)) return invalid();
  // Computed from the folder on each call, so the answer holds for what is on disk at that moment.
  auto digest = result_hash(ds, name);
  if (!digest) {
    return fail(agent::ControlError::make(agent::ErrorCode::MissingDependency,
                                          fmt::format("result `{}` is not stored in this dataset", name))
                    .with_field_path(std::string(field_path)));
  }
  if (*digest != stated) {
    return fail(agent::ControlError::make(agent::ErrorCode::StaleInput,
                                          fmt::format("result `{}` was recomputed since this handle was issued", name))
                    .with_field_path(std::string(field_path))
                    .with_recovery("Read the current result_id from zorva_inspect and check the new values."));
  }
  return name;
}

std::optional<std::string> file_fingerprint(const stdfs::path& file) {
  auto text = fs::read_user_file(file);
  if (!text) return std::nullopt;
  // Hashes the file's full content, unlike result_hash, which takes array checksums from headers,
  // so the cost grows with the file.
  return hash::hex16(hash::xxh3_64(*text));
}

Result<std::string, IoError> new_id(std::string_view prefix) { return agent::ids::handle(prefix); }

std::string unix_time_text(std::int64_t seconds) { return time::seconds_text(seconds, time::TextStyle::agent()); }

// Returns a 16-digit hash of the JSON text, not the text itself. The label is written into the
// same array as the value, so equal values under different labels hash differently.
std::string canonical_text(std::string_view label, const json::Value& value) {
  std::string text;
  json::WriteOptions opts;
  // The float style is part of the hashed text; changing it would change the hash of values that
  // contain floats.
  opts.floats = format::FloatStyle::json();
  json::Writer w(text, opts);
  w.begin_array();
  w.string(label);
  w.value(value);
  w.end_array();
  return hash::hex16(hash::xxh3_64(text));
}

}  // namespace zorva::control::handles

namespace zorva::control::names {

Result<void, agent::ControlError> check_result_name(std::string_view name, std::string_view field_path) {
  // The empty check has to come before front(), which is undefined on an empty view. Length is
  // counted in bytes.
  bool ok = !name.empty() && name.size() <= 64 && name.front() != '-';
  for (char c : name) {
    // Plain ASCII ranges, so the locale has no say and every byte of a non-ASCII letter is
    // refused: "run_2" passes, "é" does not. Dots and separators are refused too, so an accepted
    // name also passes usable_folder_name.
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_');
  }
  if (!ok) {
    return fail(agent::ControlError::invalid_argument(
        std::string(field_path), "a name is 1–64 letters, digits, `-` or `_`, not starting with `-`"));
  }
  return {};
}

}  // namespace zorva::control::names
