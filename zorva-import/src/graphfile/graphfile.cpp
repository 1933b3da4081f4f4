/*
 * Holds the rules the graph formats share: which kinds count as graph files, which function reads
 * each, how a reader's error names its file, and how the stated direction is weighed against the
 * edges' own marks. The functions keep no state, so they can be called in any order.
 */
#include "graphfile/graphfile.h"

#include <cstdlib>
#include <string>

#include "graphfile/gml.h"
#include "graphfile/pajek.h"
#include "graphfile/xml.h"

namespace zorva::import::graphfile {

using sources::InputKind;

bool is_graph_file_kind(InputKind kind) {
  return kind == InputKind::GraphMl || kind == InputKind::Gexf || kind == InputKind::Gml ||
         kind == InputKind::Pajek;
}

// Keep the cases in step with is_graph_file_kind: the import calls the returned pointer without a
// null test, relying on that check having passed.
Reader reader_for(InputKind kind) {
  switch (kind) {
    case InputKind::GraphMl: return &xml::read_graphml;
    case InputKind::Gexf: return &xml::read_gexf;
    case InputKind::Gml: return &gml::parse;
    case InputKind::Pajek: return &pajek::read;
    default: return nullptr;
  }
}

DatasetError read_error(const std::filesystem::path& path, InputKind kind, DatasetError error) {
  auto wrap = [&] {
    std::string m = path.string();
    m += " (read as ";
    m += sources::input_kind_name(kind);
    m += "): ";
    m += error.message();
    return m;
  };
  switch (error.kind()) {
    case DatasetError::Kind::Format: return DatasetError::format(wrap());
    case DatasetError::Kind::Validation: return DatasetError::validation(wrap());
    default: return error;
  }
}

std::optional<std::pair<bool, std::string>> direction_from_marks(
    const std::optional<std::pair<bool, std::string>>& declared, std::uint64_t directed_marks,
    std::uint64_t undirected_marks, std::uint64_t edges) {
  if (!declared) {
    if (directed_marks > 0 && undirected_marks == 0)
      return std::pair<bool, std::string>{true, "the edges are marked directed"};
    if (undirected_marks > 0 && directed_marks == 0)
      return std::pair<bool, std::string>{false, "the edges are marked undirected"};
    return std::nullopt;
  }
  // A file's statement gives way only when every edge contradicts it. Declared directed with 5
  // edges, 5 undirected marks turn the result to undirected, while 4 leave the declaration
  // standing.
  if (declared->first) {
    if (edges > 0 && undirected_marks == edges && directed_marks == 0)
      return std::pair<bool, std::string>{false, "every edge is marked undirected"};
  } else {
    if (edges > 0 && directed_marks == edges && undirected_marks == 0)
      return std::pair<bool, std::string>{true, "every edge is marked directed"};
  }
  return declared;
}

}  // namespace zorva::import::graphfile
