#pragma once
// Composition files in the bundle: renders/<name>.json, one pretty JSON object each.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/compose/composition.h"
#include "zorva/compose/error.h"

namespace zorva::store::dataset {
struct Dataset;
}

namespace zorva::compose::job {

using store::dataset::Dataset;

// The bundle's `renders` folder; nothing is created or checked.
std::filesystem::path renders_dir(const Dataset& ds);
// renders/<name>.json; the name is not checked.
std::filesystem::path composition_path(const Dataset& ds, std::string_view name);

// A name that can be a file name in the renders folder and nothing else: not blank, no
// leading ".", no "/", "\", ":" or control character, valid UTF-8, at most 120 bytes.
ComposeResult<void> validate_name(std::string_view name);

// Saved names, ascending by bytes; a missing or unreadable folder gives none.
std::vector<std::string> list_compositions(const Dataset& ds);
// Parses one composition file: I/O errors name the path, syntax errors carry line and
// column, a newer schema is refused before the record is decoded.
ComposeResult<Composition> read_composition(const std::filesystem::path& file);
// Reads renders/<name>.json and refuses another dataset's composition.
ComposeResult<Composition> load_composition(const Dataset& ds, std::string_view name);
// Writes the pretty form under a temporary sibling and renames it over renders/<name>.json
// (the record's name); a failed save leaves an existing file as it was.
ComposeResult<std::filesystem::path> save_composition(const Dataset& ds, const Composition& c);
ComposeResult<void> delete_composition(const Dataset& ds, std::string_view name);
// The base name when free, else the first free "{base} {n}", n = 2, 3, ...
std::string unique_name(const Dataset& ds, std::string_view base);

}  // namespace zorva::compose::job
