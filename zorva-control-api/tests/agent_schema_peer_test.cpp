// A real validator agrees with the schemas: Ajv (draft 2020-12 build) under Node.js
// compiles all 26 documents, accepts every request the decoder accepts in object form and
// every answer the writer produces (random records of each response type, error
// envelopes with each code), and rejects the documented bad ones. The peer is installed by
// scripts/setup.sh --test-peers (npm ci in tests/schema-peer); without it the test fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "agent_cases.h"
#include "agent_random.h"
#include "zorva/control-api/agent/envelope.h"
#include "zorva/control-api/agent/request.h"
#include "zorva/testkit/process.h"
#include "zorva/testkit/temp_dir.h"

namespace zorva::agent {
namespace {

// Built from the source directory fixed at compile time, so the test does not depend on the
// directory it is started from. Both the installed packages and validate.mjs are found below it.
const std::filesystem::path kPeer = std::filesystem::path(ZORVA_SOURCE_DIR) / "zorva-control-api" / "tests" / "schema-peer";

// Gathers everything for a single run of the validator: the schemas under their names and a flat
// list of instances to check against them.
struct Cases {
  json::Value documents = json::Value::object();
  json::Value::Array cases;
  // The document must be one of the names put into documents, such as "zorva_jobs.output". valid
  // is the verdict expected from the validator, and not a result.
  void add(std::string document, json::Value instance, bool valid, std::string label) {
    json::Value c = json::Value::object();
    c.insert("document", std::move(document));
    c.insert("instance", std::move(instance));
    c.insert("valid", valid);
    c.insert("label", std::move(label));
    cases.push_back(std::move(c));
  }
};

// Adds 40 random envelopes with data type D, all expected to pass. The generator comes in by
// reference, so its sequence runs on from one type to the next. The twelve calls below give 480
// cases.
template <class D>
void random_answers(Cases& out, const std::string& document, test::Gen& g) {
  for (int i = 0; i < 40; ++i) {
    Envelope<D> e;
    test::fill(g, e);
    out.add(document, encode(e), true, "random answer " + std::to_string(i));
  }
}

// The text must parse, because the result is dereferenced unchecked. Bad answers are therefore
// valid JSON that only breaks the schema.
json::Value j(std::string_view text) { return *json::parse(text); }

TEST(AgentSchemaPeer, AjvAgreesWithTheSchemas) {
  // Checked first, so that a missing package ends the test with the install hint before any cases
  // are built.
  ASSERT_TRUE(std::filesystem::exists(kPeer / "node_modules" / "ajv" / "package.json"))
      << "the ajv peer is not installed: run `npm ci` in " << kPeer.string() << " (scripts/setup.sh --test-peers does it)";
  Cases c;
  // Each tool adds an input and an output document, so 14 tools give the 28 that the check on the
  // validator's output looks for.
  for (const ToolDescriptor& t : tools()) {
    c.documents.insert(std::string(t.name) + ".input", t.input_schema());
    c.documents.insert(std::string(t.name) + ".output", t.output_schema());
  }
  // Requests: what the case table says the input schema makes of each.
  for (const auto& rc : test::request_cases()) {
    // A dash in the schema column means the table gives no verdict for the schema, so the request
    // is passed over.
    if (rc.schema == "-") continue;
    // A dash for the arguments means none were sent. Both that and a JSON null are turned into {},
    // since the schemas are checked against the object form.
    json::Value args = rc.args == "-" ? json::Value::object() : *read_request_json(rc.args);
    if (args.is_null()) args = json::Value::object();
    // Any entry other than "valid" counts as a rejection. The label carries the line in the case
    // table, so a disagreement can be traced to its row.
    c.add(rc.tool + ".input", std::move(args), rc.schema == "valid", "line " + std::to_string(rc.line));
  }
  // Answers: random records of every response type, as the writer puts them on the wire.
  test::Gen g;
  random_answers<CapabilitiesData>(c, "zorva_capabilities.output", g);
  random_answers<SessionsData>(c, "zorva_sessions.output", g);
  random_answers<InspectData>(c, "zorva_inspect.output", g);
  random_answers<ScopeData>(c, "zorva_scope_create.output", g);
  random_answers<QueryData>(c, "zorva_query.output", g);
  random_answers<JobStarted>(c, "zorva_analysis_run.output", g);
  random_answers<JobsData>(c, "zorva_jobs.output", g);
  random_answers<JobCancelData>(c, "zorva_job_cancel.output", g);
  random_answers<ViewEditData>(c, "zorva_view_apply.output", g);
  random_answers<PreviewData>(c, "zorva_view_preview.output", g);
  random_answers<ViewSaveData>(c, "zorva_view_save.output", g);
  random_answers<ArtifactData>(c, "zorva_artifact_read.output", g);
  // Every error code in an error envelope; a bare success; the documented bad answers.
  for (const auto& item : json::Codec<ErrorCode>::desc.items) {
    auto e = Envelope<json::Value>::build("req_1", {}, ControlError::make(item.value, "m"));
    c.add("zorva_view_save.output", encode(e), true, std::string(item.text));
  }
  // An answer may leave data out entirely, but the "empty data" case below shows that data which
  // is present must be complete.
  c.add("zorva_view_save.output", j(R"({"api_version":"1.0","ok":true,"request_id":"r"})"), true, "no data");
  c.add("zorva_view_save.output", j(R"({"api_version":"1.0","ok":true})"), false, "no request_id");
  c.add("zorva_jobs.output", j(R"({"api_version":"1.0","ok":false,"request_id":"r","error":{"code":"internal","message":"m","retryable":false}})"),
        false, "lower-case code");
  c.add("zorva_jobs.output", j(R"({"api_version":"1.0","ok":false,"request_id":"r","error":{"code":"TIMEOUT","message":"m","retryable":false}})"),
        false, "unknown code");
  c.add("zorva_jobs.output", j(R"({"api_version":"1.0","ok":false,"request_id":"r","error":{"code":"INTERNAL","message":"m"}})"),
        false, "no retryable");
  // A reader may meet null in optional members, so the schema accepts it, even though the encoder
  // leaves unset members of an error out.
  c.add("zorva_jobs.output", j(R"({"api_version":"1.0","ok":false,"request_id":"r","error":{"code":"INTERNAL","message":"m","retryable":false,"details":null,"field_path":null}})"),
        true, "null optional members");
  c.add("zorva_job_cancel.output", j(R"({"api_version":"1.0","ok":true,"request_id":"r","data":{"job_id":"j","state":"done"}})"),
        false, "unknown job state");
  c.add("zorva_view_save.output", j(R"({"api_version":"1.0","ok":true,"request_id":"r","data":{}})"), false, "empty data");
  c.add("zorva_view_frame.output",
        j(R"({"api_version":"1.0","ok":true,"request_id":"r","data":{"transaction_id":"t","previous_view_revision":1,"view_revision":2,)"
          R"("diff":[],"undoable":false,"extra":1,"readiness":{"state_committed":true,"scene_ready":true,"mapping_ready":true,"mask_ready":true,)"
          R"("packet_ready":true,"preview_ready":true,"window_presented":false}}})"),
        true, "answers accept extra members");
  c.add("zorva_view_apply.input", j(R"({"session_id":"s","operation_id":"o","expected_view_revision":1,"patch":{},"dry_run":true})"),
        false, "requests refuse extra members");

  // Has to live until the process has finished, because the validator reads the case file from it.
  testkit::TempDir dir;
  const auto file = dir.path() / "cases.json";
  json::Value root = json::Value::object();
  root.insert("cases", json::Value(std::move(c.cases)));
  root.insert("documents", std::move(c.documents));
  // The stream is a temporary and is closed at the end of this statement. That flushes the file
  // before node opens it; a named stream would still be open during the run.
  std::ofstream(file) << encode_text(root);
  testkit::ProcessRun run = testkit::run_process({"node", (kPeer / "validate.mjs").string(), file.string()});
  // The exit status alone is not enough: the two searches also make sure that all documents were
  // compiled and that the cases agreed. The leading comma and space in ", 0 disagreements" keep a
  // count such as 10 from matching.
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("28 documents compiled"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(", 0 disagreements"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace zorva::agent
