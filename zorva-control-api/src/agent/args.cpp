/*
 * Turns filter field text into a kind plus a name, and back. Parsing tries the reserved words,
 * then the prefixes, and takes anything left as a property name; printing feeds a property name
 * through the parser to see whether it needs a prefix.
 */
#include "zorva/control-api/agent/args.h"

namespace zorva::agent {

namespace {
constexpr std::string_view kPropPrefix = "prop:";
constexpr std::string_view kAnalysisPrefix = "analysis:";
}  // namespace

FilterField parse_filter_field(std::string_view text) {
  using K = FilterField::Kind;
  if (text == "indeg" || text == "in-degree") return {K::InDegree, {}};
  if (text == "outdeg" || text == "out-degree") return {K::OutDegree, {}};
  if (text.starts_with(kAnalysisPrefix)) return {K::Analysis, std::string(text.substr(kAnalysisPrefix.size()))};
  if (text.starts_with(kPropPrefix)) return {K::Property, std::string(text.substr(kPropPrefix.size()))};
  return {K::Property, std::string(text)};
}

std::string filter_field_text(const FilterField& field) {
  using K = FilterField::Kind;
  switch (field.kind) {
    case K::InDegree: return "indeg";
    case K::OutDegree: return "outdeg";
    case K::Analysis: return std::string(kAnalysisPrefix) + field.name;
    case K::Property: break;
  }
  // The prefix exactly where the bare name would read as something else.
  const std::string& n = field.name;
  // A property called "indeg" would be read as the degree, so it prints as "prop:indeg"; "prop:x"
  // loses its prefix when parsed and prints as "prop:prop:x"; "weight" stays bare.
  FilterField bare = parse_filter_field(n);
  bool quoted = bare.kind != K::Property || bare.name != n;
  return quoted ? std::string(kPropPrefix) + n : n;
}

std::string_view query_kind(const Query& q) { return json::Codec<Query>::desc.cases[q.index()].text; }

}  // namespace zorva::agent
