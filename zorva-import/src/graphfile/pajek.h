#pragma once
// Pajek networks (.net): *Vertices with labels and positions, *Arcs and *Edges with
// weights, and the list forms *Arcslist and *Edgeslist.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "graphfile/graphfile.h"
#include "zorva/base/result.h"
#include "zorva/core/error.h"
#include "zorva/import/sources.h"

namespace zorva::import::pajek {

// Lines longer than this end the read; a file without line feeds is one line.
inline constexpr std::size_t kMaxLineBytes = 64u << 20;
// A dataset holds at most this many nodes, so a larger *Vertices count is refused before
// its per-vertex flags are allocated.
inline constexpr std::uint64_t kMaxVertices = 4'294'967'295ull;

// Fields of a trimmed data line: white space separates, double quotes group and vanish.
std::vector<std::string> split_fields(std::string_view line);

// A vertex number between 1 and n as its canonical decimal text ("+007" gives "7"), or the
// message "vertex `{}` is not a number between 1 and {}".
Result<std::string, std::string> vertex_ref(std::string_view field, std::uint64_t n);

// Reports every vertex whose flag is clear as a plain node, in number order, and sets
// its flag. Entry 0 stands for no vertex.
DatasetResult<void> add_unlisted(std::vector<bool>& listed, graphfile::GraphFileSink& sink);

// The Pajek entry of the graph-file reader table.
DatasetResult<void> read(const std::filesystem::path& path, const sources::ByteCounter& counter,
                         graphfile::GraphFileSink& sink);

}  // namespace zorva::import::pajek
