/*
 * Converts a Source to and from its text form and gives access to the name or reference it holds.
 * to_text adds a prefix where parse would otherwise read a property's bare name as another kind.
 */
#include "zorva/render/style/source.h"

namespace zorva::render::style {

namespace {
constexpr std::string_view kAnalysisPrefix = "analysis:";
constexpr std::string_view kPropPrefix = "prop:";
}  // namespace

// The pointer refers into this Source and is null for the other kinds.
const std::string* Source::property_name() const {
  const auto* p = std::get_if<PropName>(this);
  return p ? &p->name : nullptr;
}

const std::string* Source::analysis_reference() const {
  const auto* a = std::get_if<AnalysisRef>(this);
  return a ? &a->reference : nullptr;
}

// Fixed words are tested first, then the prefixes; other text is a property name. One prefix is
// removed, so "prop:none" is a property called "none".
Source Source::parse(std::string_view text) {
  if (text.empty() || text == "none") return none();
  if (text == "in-degree") return in_degree();
  if (text == "out-degree") return out_degree();
  if (text.starts_with(kAnalysisPrefix)) return analysis(std::string(text.substr(kAnalysisPrefix.size())));
  if (text.starts_with(kPropPrefix)) return property(std::string(text.substr(kPropPrefix.size())));
  return property(std::string(text));
}

std::string Source::to_text() const {
  if (std::holds_alternative<NoSource>(*this)) return "none";
  if (std::holds_alternative<InDegree>(*this)) return "in-degree";
  if (std::holds_alternative<OutDegree>(*this)) return "out-degree";
  if (const auto* a = analysis_reference()) return std::string(kAnalysisPrefix) + *a;
  // The other four kinds have returned by now, so the pointer is not null; a new kind needs its
  // own branch above.
  const std::string& name = *property_name();
  // The prefix exactly where parse would read the bare name as something else.
  bool ambiguous = name.empty() || name == "none" || name == "in-degree" || name == "out-degree" ||
                   name.starts_with(kAnalysisPrefix) || name.starts_with(kPropPrefix);
  return ambiguous ? std::string(kPropPrefix) + name : name;
}

}  // namespace zorva::render::style
