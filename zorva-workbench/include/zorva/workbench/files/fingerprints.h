#pragma once
// Input fingerprints: a short text per stored input (a layout slot's positions, an
// analysis result's column arrays) that changes when its content changes. Only the 64-byte
// headers of the typed array files are read: the payload checksum the array writer stored
// is the array's identity. Keys "layout:{slot}" and "analysis:{name}", kept in ascending
// byte order; values 16 lower-case hexadecimal digits. Nothing here fails: an input that
// cannot be read is left out.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zorva::store::dataset {
struct Dataset;
}

namespace zorva::workbench::files {

using Fingerprints = std::map<std::string, std::string>;

// The slot's entry and one entry per distinct result name.
Fingerprints input_fingerprints(const store::dataset::Dataset& dataset, std::optional<std::string_view> layout,
                                std::span<const std::string> results);
// The slot's entry alone.
Fingerprints layout_fingerprint(const store::dataset::Dataset& dataset, std::optional<std::string_view> layout);
// The single-result form: at most one slot and one result.
Fingerprints all_input_fingerprints(const store::dataset::Dataset& dataset, std::optional<std::string_view> layout,
                                    std::optional<std::string_view> result);

// The digest of an analysis result's array checksums, in the order of its sorted files,
// written as its hash::hex16.
std::uint64_t fingerprint_digest(std::span<const std::uint64_t> checksums);

}  // namespace zorva::workbench::files
