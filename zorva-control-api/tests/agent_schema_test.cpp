// The 26 JSON Schema documents of the agent tools: golden files byte for byte
// (tests/data/schemas; ZORVA_UPDATE_GOLDEN=1 rewrites them), the definitions and required
// lists each document must hold, and the agreement of every record description with its
// schema.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zorva/base/json/debug.h"
#include "zorva/base/json/schema.h"
#include "zorva/control-api/agent/envelope.h"
#include "zorva/control-api/agent/request.h"
#include "agent/schema.h"

namespace zorva::agent {
namespace {

// The closing newline belongs to the golden text: the comparison and the rewrite both go through
// here, so a golden file saved without it no longer matches.
std::string pretty(const json::Value& v) { return json::to_text(v, json::WriteOptions::pretty_print()) + "\n"; }

// Tool `zorva_jobs` with side `input` gives `schemas/zorva_jobs.input.json` below ZORVA_TEST_DATA,
// so renaming a tool means renaming its two files.
std::string golden_path(std::string_view tool, std::string_view side) {
  return std::string(ZORVA_TEST_DATA) + "/schemas/" + std::string(tool) + "." + std::string(side) + ".json";
}

// Anything but an object gives an empty list, which lets a missing `$defs` be compared like an
// empty one. The keys keep the object's own order, and the expected lists below are written in
// that sorted order.
std::vector<std::string> keys(const json::Value& obj) {
  std::vector<std::string> out;
  if (obj.is_object())
    for (const auto& [k, v] : obj.as_object()) out.push_back(k);
  return out;
}

// Takes the pointer that `find` returns, so an absent array reads as an empty list. Where a test
// must tell absent from empty, it compares `find` with nullptr instead. The order of the array is
// kept.
std::vector<std::string> strings(const json::Value* arr) {
  std::vector<std::string> out;
  if (arr && arr->is_array())
    for (const auto& v : arr->as_array()) out.push_back(v.as_string());
  return out;
}

using Names = std::vector<std::string>;

TEST(AgentSchema, GoldenDocuments) {
  // Mere presence counts: the variable set to `0` or to nothing also turns on rewriting.
  const bool update = std::getenv("ZORVA_UPDATE_GOLDEN") != nullptr;
  for (const ToolDescriptor& t : tools()) {
    // The schemas are held in the tool table as functions, so both sides of a tool run through the
    // same checks, with the side's name going into the trace and the file name.
    for (auto [side, build] : {std::pair{"input", t.input_schema}, std::pair{"output", t.output_schema}}) {
      SCOPED_TRACE(std::string(t.name) + " " + side);
      ASSERT_NE(build, nullptr);
      const std::string text = pretty(build());
      // Two builds in one process must give the same text; state carried over from the first
      // build, or an unstable order, would show here before a golden file is blamed.
      EXPECT_EQ(pretty(build()), text) << "a second build differs";
      const std::string path = golden_path(t.name, side);
      if (update) {
        // In update mode the comparison below is skipped, so such a run proves nothing about the
        // old files. The stream does not create folders; `schemas` has to exist already.
        std::ofstream(path, std::ios::binary) << text;
        continue;
      }
      std::ifstream f(path, std::ios::binary);
      // Stops the whole test at the first missing file, so the documents after it are not compared
      // until that file exists.
      ASSERT_TRUE(f.good()) << path;
      std::stringstream ss;
      ss << f.rdbuf();
      EXPECT_EQ(text, ss.str()) << path;
    }
  }
}

TEST(AgentSchema, DefinitionsOfEachDocument) {
  // One tool and the definition names its two documents must hold, written in the order `keys`
  // returns them, because the vectors are compared element by element.
  struct Row {
    std::string_view tool;
    Names input_defs, output_defs;
  };
  const Names base = {"ControlError", "ErrorCode"};
  // The loop walks these rows and not `tools()`, so a new tool is covered here once it has a row.
  // An empty first list means an input document without definitions.
  const Row rows[] = {
      {"zorva_capabilities", {"CapabilitySection"},
       {"AnalysisDescriptor", "CapabilitiesData", "ControlError", "ErrorCode", "Features", "Limits", "ParameterDescriptor", "PreviewFeatures"}},
      {"zorva_sessions", {}, {"ControlError", "ErrorCode", "SessionInfo", "SessionsData"}},
      {"zorva_inspect", {"InspectSection"},
       {"CameraState", "ColumnRef", "ControlError", "DegreeDirection", "DisplayState", "EdgeRolesInfo", "ErrorCode", "FieldInfo",
        "FilterPredicate", "FocusState", "HistoryEntry", "InspectData", "LayoutInfo", "LayoutRef", "MappingState", "Page",
        "Readiness", "ResultColumnInfo", "ResultInfo", "SchemaInfo", "SelectionState", "StyleState", "TimeInfo", "ViewState"}},
      {"zorva_scope_create", {"EdgeChoice", "ScopeSource"}, {"ControlError", "ErrorCode", "ScopeData", "ScopeDefinition"}},
      {"zorva_query", {"ColumnRef", "DegreeDirection", "Direction", "OrderBy", "Query"},
       {"Cell", "ControlError", "ErrorCode", "NodeCandidate", "QueryData"}},
      {"zorva_analysis_run", {"RunLimits"}, {"ControlError", "ErrorCode", "JobStarted", "JobStateName", "NextCall"}},
      {"zorva_jobs", {}, {"ControlError", "ErrorCode", "JobInfo", "JobProgress", "JobStateName", "JobsData"}},
      {"zorva_job_cancel", {}, {"ControlError", "ErrorCode", "JobCancelData", "JobStateName"}},
      {"zorva_view_apply",
       {"ColorPatch", "ColumnRef", "DegreeDirection", "Direction", "EdgePatch", "FilterPredicate", "FocusPatch", "LabelPatch",
        "SelectionPatch", "SizePatch", "ViewPatch"},
       {"CameraState", "ControlError", "ErrorCode", "FrameReport", "Readiness", "ViewEditData"}},
      {"zorva_view_frame", {"FrameTarget"}, {"CameraState", "ControlError", "ErrorCode", "FrameReport", "Readiness", "ViewEditData"}},
      {"zorva_view_preview", {}, {"ArtifactInfo", "ControlError", "ErrorCode", "JobStateName", "PreviewData"}},
      {"zorva_view_save", {}, {"ControlError", "ErrorCode", "ViewSaveData"}},
      {"zorva_view_undo", {}, {"CameraState", "ControlError", "ErrorCode", "FrameReport", "Readiness", "ViewEditData"}},
      {"zorva_artifact_read", {"ArtifactRepresentation"}, {"ArtifactData", "ArtifactInfo", "ControlError", "ErrorCode"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.tool);
    // The result is used without a null check, so a row's tool name must be spelled exactly as in
    // the table.
    const ToolDescriptor* t = find_tool(r.tool);
    json::Value in = t->input_schema(), out = t->output_schema();
    // A missing `$defs` is replaced by a default Value, whose key list is empty and so equals the
    // `{}` of tools such as `zorva_jobs`.
    EXPECT_EQ(keys(in.find("$defs") ? *in.find("$defs") : json::Value()), r.input_defs);
    // An output document cannot do without definitions, as its `error` property refers to
    // ControlError. The assertion also guards the dereference that follows.
    ASSERT_TRUE(out.find("$defs"));
    EXPECT_EQ(keys(*out.find("$defs")), r.output_defs);
    // This is the full set of top-level keys. `additionalProperties` is not in it, whereas an
    // input document such as JobCancelArgs carries it with the value false.
    EXPECT_EQ(keys(out), (Names{"$defs", "$schema", "description", "properties", "required", "title", "type"}));
    EXPECT_EQ(out.find("title")->as_string(), "Envelope");
    EXPECT_EQ(out.find("$schema")->as_string(), "https://json-schema.org/draft/2020-12/schema");
    // `data` and `error` stay out of the required list, so an envelope may leave out either one.
    EXPECT_EQ(strings(out.find("required")), (Names{"api_version", "ok", "request_id"}));
    EXPECT_EQ(out.find("description")->as_string(), "The common result object (plan §5.2). `data` has a tool-specific schema.");
    EXPECT_EQ(json::to_text(*out.find("properties")->find("error")),
              R"({"anyOf":[{"$ref":"#/$defs/ControlError"},{"type":"null"}]})");
  }
  // The builder for a data type returns the whole envelope document, not the bare record. That is
  // why later tests reach the record itself through `def`.
  EXPECT_EQ(schema::schema_for_ViewEditData(), find_tool("zorva_view_undo")->output_schema());
}

TEST(AgentSchema, InputTitlesAndTheWorkedExample) {
  // Titles stand in the order of the tool table and are matched by index. The loop runs to
  // `tools().size()`, so a tool added or moved there needs the same change here.
  const char* titles[] = {"CapabilitiesArgs", "SessionsArgs",  "InspectArgs",   "ScopeCreateArgs", "QueryArgs",
                          "AnalysisRunArgs",  "JobsArgs",      "JobCancelArgs", "ViewApplyArgs",   "ViewFrameArgs",
                          "ViewPreviewArgs",  "ViewSaveArgs",  "ViewUndoArgs",  "ArtifactReadArgs"};
  for (std::size_t i = 0; i < tools().size(); ++i) EXPECT_EQ(tools()[i].input_schema().find("title")->as_string(), titles[i]);
  // Shows two orders side by side: object keys come out sorted (`job_id`, `operation_id`,
  // `session_id`), while the required list keeps the order of declaration, starting with
  // `session_id`.
  EXPECT_EQ(json::to_text(schema::schema_for_JobCancelArgs()),
            R"({"$schema":"https://json-schema.org/draft/2020-12/schema","additionalProperties":false,)"
            R"("properties":{"job_id":{"type":"string"},"operation_id":{"type":"string"},"session_id":{"type":"string"}},)"
            R"("required":["session_id","job_id","operation_id"],"title":"JobCancelArgs","type":"object"})");
}

// The document must hold the named definition, since neither lookup is checked. The result refers
// into `doc`; when a temporary document is passed, it may be used only within the same full
// expression.
const json::Value& def(const json::Value& doc, std::string_view name) { return *doc.find("$defs")->find(name); }

TEST(AgentSchema, RequiredListsAndShapes) {
  auto inspect = schema::schema_for_InspectData();
  EXPECT_EQ(strings(def(inspect, "ViewState").find("required")), (Names{"view_revision", "style", "display", "readiness"}));
  // A record with nothing to require has no `required` key at all, rather than an empty array,
  // hence the comparison with nullptr.
  EXPECT_EQ(def(inspect, "EdgeRolesInfo").find("required"), nullptr);
  EXPECT_EQ(def(inspect, "InspectData").find("required"), nullptr);
  EXPECT_EQ(strings(def(inspect, "SchemaInfo").find("required")),
            (Names{"dataset_name", "dataset_id", "directed", "nodes", "edges", "node_id_type", "node_fields", "edge_fields", "edge_roles"}));
  // A nullable record is an `anyOf` of its reference and null. The C++ type here is a template,
  // `Page<ResultInfo>`, yet its definition is named plainly `Page`.
  EXPECT_EQ(json::to_text(*def(inspect, "InspectData").find("properties")->find("results")),
            R"({"anyOf":[{"$ref":"#/$defs/Page"},{"type":"null"}]})");
  // A nullable array takes the other form: no `anyOf`, but null added to its `type` list.
  EXPECT_EQ(json::to_text(*def(inspect, "InspectData").find("properties")->find("layouts")),
            R"({"items":{"$ref":"#/$defs/LayoutInfo"},"type":["array","null"]})");
  // A pair of fixed length is an array whose minimum and maximum are both 2; being nullable
  // changes its `type` and nothing else, as `canvas_px` below shows.
  EXPECT_EQ(json::to_text(*def(inspect, "DisplayState").find("properties")->find("time_window")),
            R"({"items":{"type":"string"},"maxItems":2,"minItems":2,"type":["array","null"]})");
  EXPECT_EQ(json::to_text(*def(inspect, "CameraState").find("properties")->find("canvas_px")),
            R"({"items":{"format":"float","type":"number"},"maxItems":2,"minItems":2,"type":"array"})");
  // Pins just the length of the text, 49 bytes; the wording itself is held by the golden file of
  // `zorva_inspect`.
  EXPECT_EQ(def(inspect, "Readiness").find("description")->as_string().size(), 49u);
  // Rows nest two arrays, the inner one holding cells. The temporary document lives until the end
  // of this statement, long enough for the reference `def` returns.
  EXPECT_EQ(json::to_text(*def(schema::schema_for_QueryData(), "QueryData").find("properties")->find("rows")),
            R"({"items":{"items":{"$ref":"#/$defs/Cell"},"type":"array"},"type":"array"})");
  auto jobs = schema::schema_for_JobsData();
  EXPECT_EQ(strings(def(jobs, "JobInfo").find("required")), (Names{"job_id", "kind", "label", "state", "elapsed_seconds"}));
  // Compares the first 40 characters, enough to fix the shape and the leading codes; the rest of
  // the long list is left to the golden files.
  EXPECT_EQ(json::to_text(def(jobs, "ErrorCode")).substr(0, 40), R"({"oneOf":[{"enum":["NO_SESSION","APP_NOT)");
  auto run = schema::schema_for_AnalysisRunArgs();
  EXPECT_EQ(strings(run.find("required")), (Names{"session_id", "operation_id", "analysis", "scope_id"}));
  // `analysis` is first because properties are sorted, although `session_id` leads the required
  // list above.
  EXPECT_EQ(keys(*run.find("properties")).front(), "analysis");
  // `parameters` is an open object that accepts any property. Since it has a default, it is
  // missing from the required list checked above.
  EXPECT_EQ(json::to_text(*run.find("properties")->find("parameters")).substr(0, 65),
            R"({"additionalProperties":true,"default":{},"description":"Typed pa)");
  EXPECT_EQ(def(run, "RunLimits").find("required"), nullptr);
  auto scope = schema::schema_for_ScopeCreateArgs();
  EXPECT_EQ(strings(scope.find("required")), (Names{"session_id", "source", "edges"}));
  // The description calls the field required for some sources, but that depends on the value of
  // `source`. The schema therefore keeps it nullable with a null default, and the required list
  // above leaves it out.
  EXPECT_EQ(json::to_text(*scope.find("properties")->find("expected_view_revision")),
            R"({"default":null,"description":"Required for sources captured from the live view (`display`, `selection`).",)"
            R"("format":"uint64","minimum":0,"type":["integer","null"]})");
  // A variant becomes a `oneOf` with one closed object per case. The case is told by `kind`, a
  // required constant, here `all`.
  EXPECT_EQ(json::to_text(def(scope, "ScopeSource").find("oneOf")->as_array()[0]),
            R"({"additionalProperties":false,"description":"The whole dataset.","properties":{"kind":{"const":"all","type":"string"}},)"
            R"("required":["kind"],"type":"object"})");
  auto apply = schema::schema_for_ViewApplyArgs();
  // Index 0 relies on the cases keeping the order of the variant's description. The tag `kind`
  // comes before the case's own fields.
  EXPECT_EQ(strings(def(apply, "FocusPatch").find("oneOf")->as_array()[0].find("required")), (Names{"kind", "id", "direction", "hops"}));
  // A value without a description goes into an `enum`, while a described one gets a `const` entry
  // to carry its text.
  EXPECT_EQ(json::to_text(def(apply, "Direction")),
            R"({"oneOf":[{"enum":["both"],"type":"string"},{"const":"out","description":"Along edges (successors).","type":"string"},)"
            R"({"const":"in","description":"Against edges (predecessors).","type":"string"}]})");
  EXPECT_EQ(strings(schema::schema_for_ArtifactReadArgs().find("required")), (Names{"session_id", "artifact_id"}));
  auto artifact = schema::schema_for_ArtifactData();
  EXPECT_EQ(strings(def(artifact, "ArtifactInfo").find("required")),
            (Names{"artifact_id", "kind", "media_type", "bytes", "created", "provenance"}));
  // No `type` is given, so by JSON Schema rules any value is valid here.
  EXPECT_EQ(json::to_text(*def(artifact, "ArtifactInfo").find("properties")->find("provenance")),
            R"({"description":"What the artifact shows: revision, renderer, camera, style, counts and omissions."})");
  EXPECT_EQ(strings(def(schema::schema_for_PreviewData(), "PreviewData").find("required")), (Names{"job_id", "state"}));
  auto caps = schema::schema_for_CapabilitiesData();
  EXPECT_EQ(strings(def(caps, "ParameterDescriptor").find("required")), (Names{"name", "kind", "default", "help"}));
  // `analyses` and `error_codes` are not required, which agrees with a capability summary that
  // leaves both out when they are empty.
  EXPECT_EQ(strings(def(caps, "CapabilitiesData").find("required")),
            (Names{"api_version", "build_version", "tools", "features", "limits", "host_connected"}));
  // Both tools can be called with an empty argument object.
  EXPECT_EQ(schema::schema_for_CapabilitiesArgs().find("required"), nullptr);
  EXPECT_EQ(schema::schema_for_SessionsArgs().find("required"), nullptr);
}

// Every described record's schema names exactly its fields, and requires exactly those
// that are neither optional nor defaulted: a field added to a description and left out of
// its schema, or the other way round, fails here (and in the golden files).
template <class T>
void fields_match(const json::Value& schema, const char* what) {
  SCOPED_TRACE(what);
  constexpr auto& desc = json::Codec<T>::desc;
  // `names` receives every field; `required` receives a field just when it is neither optional nor
  // defaulted.
  Names names, required;
  // The fold visits the fields in the order of the description. That order matters for `required`,
  // which is compared unsorted at the end. Both branches of the conditional are cast to void so
  // that their types agree.
  desc.fields.apply([&](const auto&... f) {
    ((names.emplace_back(f.name), (!std::decay_t<decltype(f)>::is_optional && !f.defaulted) ? (void)required.emplace_back(f.name) : (void)0), ...);
  });
  Names props = keys(*schema.find("properties"));
  // Property keys come out of the schema sorted, so the field names are sorted to match.
  std::sort(names.begin(), names.end());
  // `kind` is dropped from both sides: for a variant case it is in the schema but not among the
  // fields, while a record such as JobInfo has it as a field of its own.
  std::erase(props, "kind");  // the tag of a variant case
  std::erase(names, "kind");
  EXPECT_EQ(props, names);
  // With no `required` key this is an empty list, which is what a record with only optional or
  // defaulted fields must give.
  Names req = strings(schema.find("required"));
  std::erase(req, "kind");
  std::erase(required, "kind");
  EXPECT_EQ(req, required);
}

// Builds a document with T at its root and compares it with T's description: a record directly, a
// variant case by case. Other kinds of description get no comparison here. At the end T is also
// entered into the shared generator `g`, whose state the calling test checks once all types are
// in.
template <class T>
void check_type(json::schema::Generator& g, const char* what) {
  constexpr auto& desc = json::Codec<T>::desc;
  using D = std::decay_t<decltype(desc)>;
  json::Value doc = json::schema::Generator::document<T>();
  if constexpr (json::detail::is_record_desc<D>::value) {
    fields_match<T>(doc, what);
  } else if constexpr (json::detail::is_variant_desc<D>::value) {
    const auto& alts = doc.find("oneOf")->as_array();
    // Has to stop on a mismatch, because the expansion below indexes `alts` with every case
    // number.
    ASSERT_EQ(alts.size(), D::size);
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (
          [&] {
            using A = typename D::template alternative<I>;
            // A case whose type has no description of its own has no fields to compare; its tag is
            // still checked on the next line.
            if constexpr (json::Described<A>) fields_match<A>(alts[I], what);
            EXPECT_EQ(alts[I].find("properties")->find("kind")->find("const")->as_string(), desc.cases[I].text);
          }(),
          ...);
    }(std::make_index_sequence<D::size>{});
  }
  (void)g.schema_of<T>();
}

// Expects a Generator named `g` in scope and uses the type's spelling as the trace text. A type
// containing a comma would be split into two macro arguments.
#define CHECK_TYPE(T) check_type<T>(g, #T)

TEST(AgentSchema, EveryDescriptionMatchesItsSchema) {
  // One generator takes in all the types, so a reference from one to another is resolved across
  // the whole list.
  json::schema::Generator g;
  // The list is kept by hand: a newly described type is checked once it is named here. The order
  // of the entries does not matter to the comparisons.
  CHECK_TYPE(CapabilitiesArgs); CHECK_TYPE(SessionsArgs); CHECK_TYPE(InspectArgs); CHECK_TYPE(ScopeCreateArgs);
  CHECK_TYPE(QueryArgs); CHECK_TYPE(AnalysisRunArgs); CHECK_TYPE(JobsArgs); CHECK_TYPE(JobCancelArgs);
  CHECK_TYPE(ViewApplyArgs); CHECK_TYPE(ViewFrameArgs); CHECK_TYPE(ViewPreviewArgs); CHECK_TYPE(ViewSaveArgs);
  CHECK_TYPE(ViewUndoArgs); CHECK_TYPE(ArtifactReadArgs); CHECK_TYPE(RunLimits); CHECK_TYPE(OrderBy);
  CHECK_TYPE(ViewPatch); CHECK_TYPE(ColorPatch); CHECK_TYPE(SizePatch); CHECK_TYPE(LabelPatch); CHECK_TYPE(EdgePatch);
  CHECK_TYPE(FilterPredicate); CHECK_TYPE(ColumnRef); CHECK_TYPE(ScopeSource); CHECK_TYPE(EdgeChoice); CHECK_TYPE(Query);
  CHECK_TYPE(SelectionPatch); CHECK_TYPE(FocusPatch); CHECK_TYPE(FrameTarget);
  CHECK_TYPE(CapabilitiesData); CHECK_TYPE(Features); CHECK_TYPE(PreviewFeatures); CHECK_TYPE(Limits);
  CHECK_TYPE(AnalysisDescriptor); CHECK_TYPE(ParameterDescriptor); CHECK_TYPE(SessionsData); CHECK_TYPE(SessionInfo);
  CHECK_TYPE(InspectData); CHECK_TYPE(SchemaInfo); CHECK_TYPE(FieldInfo); CHECK_TYPE(EdgeRolesInfo); CHECK_TYPE(TimeInfo);
  CHECK_TYPE(Page<ResultInfo>); CHECK_TYPE(ResultInfo); CHECK_TYPE(ResultColumnInfo); CHECK_TYPE(LayoutInfo);
  CHECK_TYPE(HistoryEntry); CHECK_TYPE(ViewState); CHECK_TYPE(LayoutRef); CHECK_TYPE(CameraState); CHECK_TYPE(StyleState);
  CHECK_TYPE(MappingState); CHECK_TYPE(DisplayState); CHECK_TYPE(SelectionState); CHECK_TYPE(FocusState);
  CHECK_TYPE(Readiness); CHECK_TYPE(ViewEditData); CHECK_TYPE(FrameReport); CHECK_TYPE(ViewSaveData);
  CHECK_TYPE(PreviewData); CHECK_TYPE(ArtifactData); CHECK_TYPE(ArtifactInfo); CHECK_TYPE(JobStarted); CHECK_TYPE(NextCall);
  CHECK_TYPE(JobsData); CHECK_TYPE(JobInfo); CHECK_TYPE(JobProgress); CHECK_TYPE(JobCancelData); CHECK_TYPE(ScopeData);
  CHECK_TYPE(ScopeDefinition); CHECK_TYPE(QueryData); CHECK_TYPE(NodeCandidate); CHECK_TYPE(ControlError);
  CHECK_TYPE(Envelope<QueryData>);
  // All these types in one document: none defined twice, no name numbered, nothing left pending.
  EXPECT_EQ(g.pending_count(), 0u);
}

}  // namespace
}  // namespace zorva::agent
