// The tool table, access levels, capability lists, random identifiers and the quoting of
// filter fields.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "zorva/control-api/agent/envelope.h"
#include "zorva/control-api/agent/ids.h"
#include "zorva/control-api/agent/request.h"

namespace zorva::agent {
namespace {

TEST(AgentTools, LookupIsExact) {
  // Must hold before `front` and `back` are used, which are undefined on an empty table.
  ASSERT_EQ(tools().size(), 14u);
  EXPECT_EQ(tools().front().name, "zorva_capabilities");
  EXPECT_EQ(tools().back().name, "zorva_artifact_read");
  EXPECT_EQ(find_tool("zorva_view_save")->title, "Save view");
  EXPECT_EQ(find_tool("zorva_view_undo")->title, "Undo agent edit");
  // Near misses of one real name: a letter short, a letter over, another case, no prefix, a
  // leading space, and nothing at all. None may be matched loosely.
  for (const char* name : {"zorva_view_sav", "zorva_view_saves", "Zorva_view_save", "view_save", " zorva_view_save", ""})
    EXPECT_EQ(find_tool(name), nullptr) << name;
  // The six assist tools are exactly those whose arguments carry an operation_id.
  for (const ToolDescriptor& t : tools()) {
    // Worked out from the names listed here, not from the argument records, so a new assist tool
    // has to be added to this list too.
    bool has_operation = false;
    for (const auto& c : {"zorva_analysis_run", "zorva_job_cancel", "zorva_view_apply", "zorva_view_frame",
                          "zorva_view_save", "zorva_view_undo"})
      has_operation = has_operation || t.name == c;
    // Compared as an equality, this fails both for a listed tool without assist access and for an
    // assist tool that is not listed.
    EXPECT_EQ(t.access == Access::Assist, has_operation) << t.name;
    EXPECT_EQ(t.read_only, t.access == Access::Inspect) << t.name;
    EXPECT_FALSE(t.destructive);
  }
}

TEST(AgentTools, AccessLevels) {
  int inspect_allowed = 0;
  for (const ToolDescriptor& t : tools()) {
    // An empty result means access is granted; a value is the error to send back.
    auto e = check_access(t, "observer", Access::Inspect);
    if (!e) {
      ++inspect_allowed;
      continue;
    }
    EXPECT_EQ(e->code, ErrorCode::AccessDenied);
    EXPECT_FALSE(e->retryable);
    EXPECT_FALSE(e->field_path);
    EXPECT_EQ(e->message, "`" + std::string(t.name) + "` needs assist access; profile `observer` grants inspect");
    EXPECT_EQ(e->recovery, "The user can raise the access level in Zorva (File ▸ Agent Access).");
    // The tools refused to an observer pass at both higher levels, so the levels are ordered:
    // export includes what assist allows.
    EXPECT_FALSE(check_access(t, "helper", Access::Assist));
    EXPECT_FALSE(check_access(t, "owner", Access::Export));
  }
  // 14 tools less the 6 that need assist leaves 8.
  EXPECT_EQ(inspect_allowed, 8);
  // Creating a scope and rendering a preview count as inspection, despite names that suggest a
  // change.
  EXPECT_FALSE(check_access(*find_tool("zorva_scope_create"), "p", Access::Inspect));
  EXPECT_FALSE(check_access(*find_tool("zorva_view_preview"), "p", Access::Inspect));
}

TEST(AgentTools, CapabilityLists) {
  Features f = capability_features();
  EXPECT_EQ(f.scope_sources, (std::vector<std::string>{"all", "display", "selection", "nodes"}));
  EXPECT_EQ(f.query_variants, (std::vector<std::string>{"node", "neighbors", "table", "top_k"}));
  EXPECT_EQ(f.view_patch_fields, (std::vector<std::string>{"color", "size", "labels", "edges", "node_px", "selection",
                                                           "focus", "filters", "layout_id"}));
  EXPECT_EQ(f.frame_targets, (std::vector<std::string>{"all", "node", "nodes", "scope"}));
  EXPECT_EQ(f.palettes.size(), 9u);
  EXPECT_EQ(f.scales, (std::vector<std::string>{"auto", "lin", "log", "sqrt", "quantile"}));
  EXPECT_EQ(f.preview.includes.front(), "nodes and edges as the canvas draws them (style, mapping, filters, marks)");
  EXPECT_EQ(f.preview.omits.back(), "panels, lens, charts and community overlays");
  EXPECT_TRUE(f.undo);
  EXPECT_FALSE(f.layouts_runnable || f.compositions || f.exports || f.scripts);
  // The argument comes back as `host_connected`, checked at the end. The summary form leaves the
  // analyses and error codes empty.
  CapabilitiesData c = capabilities_summary(false);
  EXPECT_EQ(c.tools.size(), 14u);
  EXPECT_TRUE(c.analyses.empty() && c.error_codes.empty());
  EXPECT_EQ(c.limits, Limits{});
  json::Value v = encode(c);
  // Empty lists are left out of the encoded object instead of being written as `[]`.
  EXPECT_EQ(v.find("analyses"), nullptr);
  EXPECT_EQ(v.find("error_codes"), nullptr);
  EXPECT_FALSE(v.find("host_connected")->as_bool());
}

TEST(AgentTools, RandomIdentifiers) {
  // The result is hex text, two characters a byte: 0 bytes give an empty string, 2 bytes give 4
  // characters.
  EXPECT_EQ(*ids::random_bytes(0), "");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string two = *ids::random_bytes(2);
    ASSERT_EQ(two.size(), 4u);
    EXPECT_EQ(two.find_first_not_of("0123456789abcdef"), std::string::npos);
    // `degree-agent-` is 13 characters and the random part 16 hex digits, 29 in all; 16 digits of
    // 4 bits make the 64 random bits named below.
    std::string name = *ids::default_result_name("degree");
    ASSERT_EQ(name.size(), std::string("degree-agent-").size() + 16);
    EXPECT_EQ(name.rfind("degree-agent-", 0), 0u);
    // `insert` reports false for a name already seen. Among 200 names of 64 random bits a chance
    // repeat is about 1 in 10^15, so a failure points at the generator.
    EXPECT_TRUE(seen.insert(name).second) << "64 random bits repeated: " << name;
  }
  std::string job = *ids::handle("job");
  EXPECT_EQ(job.size(), 16u);
  EXPECT_EQ(job.substr(0, 4), "job_");
}

TEST(AgentTools, FilterFieldsRoundTrip) {
  using K = FilterField::Kind;
  struct Row {
    std::string text;
    FilterField field;
    std::string canonical;
  };
  // The `prop:` prefix is kept where the bare name would mean something else (`prop:indeg`) and
  // dropped where it would not (`prop:age` becomes `age`). Just one prefix is taken off, so
  // `prop:prop:a` names the property `prop:a`. Matching is case-sensitive: `Indeg` is a property.
  const Row rows[] = {
      {"indeg", {K::InDegree, ""}, "indeg"},
      {"in-degree", {K::InDegree, ""}, "indeg"},
      {"outdeg", {K::OutDegree, ""}, "outdeg"},
      {"out-degree", {K::OutDegree, ""}, "outdeg"},
      {"analysis:pr/score", {K::Analysis, "pr/score"}, "analysis:pr/score"},
      {"age", {K::Property, "age"}, "age"},
      {"", {K::Property, ""}, ""},
      {"prop:indeg", {K::Property, "indeg"}, "prop:indeg"},
      {"prop:out-degree", {K::Property, "out-degree"}, "prop:out-degree"},
      {"prop:analysis:x", {K::Property, "analysis:x"}, "prop:analysis:x"},
      {"prop:prop:a", {K::Property, "prop:a"}, "prop:prop:a"},
      {"prop:age", {K::Property, "age"}, "age"},
      {"Indeg", {K::Property, "Indeg"}, "Indeg"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(parse_filter_field(r.text), r.field);
    EXPECT_EQ(filter_field_text(r.field), r.canonical);
    // Holds even where the text changes: `in-degree` is written back as `indeg`, which parses to
    // the same field.
    EXPECT_EQ(parse_filter_field(filter_field_text(r.field)), r.field);
  }
}

TEST(AgentTools, ParameterBoundsByName) {
  EXPECT_EQ(parameter_descriptor("hub_cap", ParameterKind::Int, {}, 5, "h").min, 1.0);
  EXPECT_FALSE(parameter_descriptor("hub_cap", ParameterKind::Int, {}, 5, "h").max);
  // Bounds go by the exact parameter name; these similar names get neither a minimum nor a
  // maximum.
  for (const char* name : {"Damping", "damping2", "eps", "hub"}) {
    auto d = parameter_descriptor(name, ParameterKind::Float, {}, 0.5, "h");
    EXPECT_FALSE(d.min || d.max) << name;
  }
  // The choice `x` is passed in on purpose: for a nodes parameter it is dropped, and the encoding
  // below has no `choices`, `min` or `max` key.
  auto nodes = parameter_descriptor("seeds", ParameterKind::Nodes, {"x"}, json::Value::array(), "h");
  EXPECT_EQ(nodes.kind, "nodes");
  EXPECT_TRUE(nodes.choices.empty());
  EXPECT_EQ(encode_text(encode(nodes)), R"({"default":[],"help":"h","kind":"nodes","name":"seeds"})");
}

TEST(AgentTools, FinalJobStates) {
  std::vector<std::string> finals;
  // Walks the states in the order of their description, so a state added later as final shows up
  // in this list.
  for (const auto& item : json::Codec<JobStateName>::desc.items)
    if (is_final(item.value)) finals.emplace_back(item.text);
  EXPECT_EQ(finals, (std::vector<std::string>{"completed", "cancelled", "failed", "interrupted"}));
}

}  // namespace
}  // namespace zorva::agent
