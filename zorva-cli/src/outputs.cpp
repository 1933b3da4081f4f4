#include "outputs.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "zorva/base/fs.h"
#include "zorva/store/bundle.h"

namespace zorva::cli {

namespace {

namespace sfs = std::filesystem;

std::string flag(const Arg& a) { return "--" + a.long_name; }

// The bundle at or above `from` (a resolved path), nearest first.
std::optional<sfs::path> enclosing_bundle(sfs::path from) {
  for (;;) {
    if (store::bundle::is_bundle_folder(from)) return from;
    if (from == from.root_path() || from.empty()) return std::nullopt;
    from = from.parent_path();
  }
}

bool leads_to(const sfs::path& p, const sfs::path& resolved) {
  auto r = fs::resolve_location(p, fs::Last::Follow);
  return r && *r == resolved;
}

// The bundle as the command line names it: as a path the command reads, else as the
// shortest beginning of the output's path that leads there, else resolved.
sfs::path named_bundle(const sfs::path& bundle, const sfs::path& out, std::span<const sfs::path> inputs) {
  for (const sfs::path& in : inputs)
    if (leads_to(in, bundle)) return in;
  sfs::path prefix;
  for (const sfs::path& part : out) {
    prefix /= part;
    if (leads_to(prefix, bundle)) return prefix;
  }
  return bundle;
}

CommandResult<> check_output(const Output& o, std::span<const sfs::path> inputs) {
  const Arg& arg = *o.arg;
  // Files are written through a link to a folder; a file or a bundle replaces a link at
  // its own name.
  auto at = fs::resolve_location(o.path, o.writes == Writes::Folder ? fs::Last::Follow : fs::Last::Keep);
  if (!at) return fail(error::from_io_error_at(o.path, std::move(at.error())));
  // A new bundle may replace one at its own name (--force decides), never sit inside one.
  const auto bundle = enclosing_bundle(o.writes == Writes::Bundle ? at->parent_path() : *at);
  if (bundle) {
    const bool read =
        std::any_of(inputs.begin(), inputs.end(), [&](const sfs::path& in) { return leads_to(in, *bundle); });
    if (!read && *bundle == *at)
      return fail(error::format_message("{} is a dataset bundle; write the {} outside it", o.path.string(),
                                        arg.output));
    return fail(error::format_message("{} lies inside the bundle {}; write the {} outside it", o.path.string(),
                                      named_bundle(*bundle, o.path, inputs).string(), arg.output));
  }
  struct stat st {};
  const bool here = (o.writes == Writes::Folder ? ::stat(at->c_str(), &st) : ::lstat(at->c_str(), &st)) == 0;
  if (!here) return {};
  if (o.writes == Writes::File && S_ISDIR(st.st_mode))
    return fail(error::format_message("{} is a folder: give {} a file path", o.path.string(), flag(arg)));
  if (o.writes == Writes::Folder && !S_ISDIR(st.st_mode))
    return fail(error::format_message("{} exists and is not a folder: give {} a folder path", o.path.string(),
                                      flag(arg)));
  return {};
}

}  // namespace

CommandResult<> check_outputs(std::span<const Output> outputs, std::span<const sfs::path> inputs) {
  for (const Output& o : outputs)
    if (auto ok = check_output(o, inputs); !ok) return ok;
  return {};
}

}  // namespace zorva::cli
