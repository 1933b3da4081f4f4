#include "zorva/compose/job.h"

#include <algorithm>
#include <system_error>

#include <fmt/core.h>

#include "zorva/base/fs.h"
#include "zorva/base/json/held.h"
#include "zorva/base/os_error.h"
#include "zorva/base/utf8.h"
#include "zorva/core/budget.h"
#include "zorva/render/style/view.h"
#include "zorva/store/bundle.h"
#include "zorva/store/dataset.h"

namespace zorva::compose {

ComposeError ComposeError::io(const std::filesystem::path& path, const IoError& e) {
  return {Kind::Io, fmt::format("{}: {}", failed_path_text(path, e), text_with_code(e))};
}

namespace job {

std::filesystem::path renders_dir(const Dataset& ds) { return ds.path / "renders"; }

std::filesystem::path composition_path(const Dataset& ds, std::string_view name) {
  return renders_dir(ds) / (std::string(name) + ".json");
}

ComposeResult<void> validate_name(std::string_view name) {
  bool ok = !utf8::trim_white_space(name).empty() && name.front() != '.' && name.size() <= 120 &&
            utf8::valid(name) &&
            std::none_of(name.begin(), name.end(), [](char c) {
              auto u = static_cast<unsigned char>(c);
              return c == '/' || c == '\\' || c == ':' || u < 0x20 || u == 0x7f;
            });
  if (!ok) return fail(ComposeError::format(fmt::format("`{}` is not a valid name", name)));
  return {};
}

std::vector<std::string> list_compositions(const Dataset& ds) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(renders_dir(ds), ec);
  if (ec) return names;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string file = it->path().filename().string();
    std::size_t dot = file.rfind('.');
    if (dot == std::string::npos || dot == 0 || file.compare(dot, std::string::npos, ".json") != 0) continue;
    names.push_back(utf8::lossy(std::string_view(file).substr(0, dot)));
  }
  std::sort(names.begin(), names.end());
  return names;
}

ComposeResult<Composition> read_composition(const std::filesystem::path& file) {
  // The text, its tree of values and the composition made of it (a style's marks can list
  // millions of nodes) are admitted against the memory free before they are held.
  const auto refused = [](const DatasetError& e) {
    return ComposeError::zorva(DatasetError::admission(e.message() + "; run it where more memory is free"));
  };
  auto held = budget::FileAdmission::before_read(budget::MemoryBudget::make_available(), file,
                                                 fmt::format("the composition {}", utf8::lossy(file.string())));
  if (!held) return fail(refused(held.error()));
  auto bytes = fs::read_user_file(file);
  if (!bytes) return fail(ComposeError::io(file, bytes.error()));
  if (auto grown = held->before_parse(bytes->size(), json::held_bound(*bytes, json::kTreeCosts) +
                                                         json::held_bound(*bytes, render::style::kReadCosts));
      !grown)
    return fail(refused(grown.error()));
  auto doc = json::parse(*bytes);
  // The reader's texts say where in the file, not which file.
  if (!doc) return fail(ComposeError::format(fmt::format("{}: {}", file.string(), doc.error().text())));
  if (const json::Value* schema = doc->is_object() ? doc->find("schema") : nullptr) {
    if (schema->is_u64() && static_cast<std::uint32_t>(schema->as_u64()) > kSchema) {
      return fail(ComposeError::format(fmt::format("{} was saved by a newer Zorva (schema {})", file.string(),
                                                   static_cast<std::uint32_t>(schema->as_u64()))));
    }
  }
  // Read from the text itself, not the tree: a repeated key is refused, and an error says
  // its line and column in the file.
  auto c = read_text(*bytes);
  if (!c) return fail(ComposeError::format(fmt::format("{}: {}", file.string(), c.error())));
  return std::move(*c);
}

ComposeResult<Composition> load_composition(const Dataset& ds, std::string_view name) {
  auto c = read_composition(composition_path(ds, name));
  if (!c) return c;
  if (c->dataset_id != ds.manifest.dataset_id) {
    return fail(ComposeError::format(fmt::format("composition `{}` belongs to another dataset", name)));
  }
  // A copied file still carries the name it was made under; it is saved back where it was
  // found, never over the composition it was copied from.
  c->name = std::string(name);
  return c;
}

ComposeResult<std::filesystem::path> save_composition(const Dataset& ds, const Composition& c) {
  if (auto ok = validate_name(c.name); !ok) return fail(std::move(ok.error()));
  std::string text;
  if (auto ok = write_pretty(c, text); !ok) return fail(std::move(ok.error()));
  if (auto dir = store::bundle::writable_folder(ds.path, "renders"); !dir) return fail(ComposeError::zorva(dir.error()));
  std::filesystem::path target = composition_path(ds, c.name);
  if (auto ok = fs::write_atomic(target, text); !ok) return fail(ComposeError::io(target, ok.error()));
  return target;
}

ComposeResult<void> delete_composition(const Dataset& ds, std::string_view name) {
  std::filesystem::path file = composition_path(ds, name);
  // Never removed through a linked folder: the file there is not the bundle's.
  if (auto dir = store::bundle::writable_folder(ds.path, "renders", store::bundle::Missing::Keep); !dir)
    return fail(ComposeError::zorva(dir.error()));
  std::error_code ec;
  if (!std::filesystem::remove(file, ec)) {
    if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return fail(ComposeError::io(file, IoError(ec)));
  }
  return {};
}

std::string unique_name(const Dataset& ds, std::string_view base) {
  std::vector<std::string> names = list_compositions(ds);
  auto taken = [&](const std::string& n) { return std::binary_search(names.begin(), names.end(), n); };
  std::string candidate(base);
  for (std::uint32_t n = 2; taken(candidate) && n != 0; ++n) candidate = fmt::format("{} {}", base, n);
  return candidate;
}

}  // namespace job
}  // namespace zorva::compose
