// Encoding of agent answers, byte for byte: envelopes, errors and every response record,
// with the presence rules (omitted, omitted when empty, null), the float and integer forms
// and the byte order of members.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "zorva/control-api/agent/envelope.h"
#include "zorva/control-api/agent/request.h"
#include "zorva/control-api/agent/responses.h"

namespace zorva::agent {
namespace {

// Encodes in two steps: encode builds a json::Value from the record, and encode_text writes that
// value out. The route through json::Value is what puts members in byte order. Passing the record
// straight to encode_text gives declaration order instead, as the "error in declaration order"
// case shows, so the two calls are not interchangeable here.
template <class T>
std::string wire(const T& v) {
  return encode_text(encode(v));
}

// Dereferences the parse result without a check, so the text must be valid JSON. The order of
// members in the text does not survive: {"b":1,"a":2} is written back as {"a":2,"b":1}.
json::Value j(std::string_view text) { return *json::parse(text); }

// Sets three flags and leaves the other four at false. The expected texts spell out all seven, so
// a flag written under the wrong name shows up.
Readiness some_readiness() {
  Readiness r;
  r.state_committed = r.scene_ready = r.mapping_ready = true;
  return r;
}

CameraState some_camera() {
  CameraState c;
  c.center = {1.5, -2.0};
  c.zoom = 3.0;
  c.zoom_vs_fit = 1.0;
  c.visible = {0.0, 0.0, 1e16, 1.5e-7};
  c.canvas_px = {1280.0f, 720.5f};
  return c;
}

// Describes an image with every optional member set. The metadata case further down resets width,
// height and expires on a copy to get the null forms.
ArtifactInfo some_artifact() {
  ArtifactInfo a;
  a.artifact_id = "art_00ff00ff00ff00ff";
  a.kind = "workbench_preview";
  a.media_type = "image/png";
  a.bytes = 1234;
  a.width = 640;
  a.height = 360;
  a.created = "2024-05-01T12:00:00+00:00";
  a.expires = "2024-05-02T12:00:00+00:00";
  a.provenance = j(R"({"revision":7,"renderer":"cpu"})");
  return a;
}

// Leaves layout, camera, selection and focus unset, so encoding it as it stands shows their null
// forms. The "view state full" case fills them in on a second copy.
ViewState some_view_state() {
  ViewState s;
  s.view_revision = 7;
  s.style.color = MappingState{"in-degree", ColumnRef(DegreeColumn{DegreeDirection::In})};
  // A mapping without a column loses the member altogether: size is written as {"source":"none"},
  // not with "column":null.
  s.style.size = MappingState{"none", std::nullopt};
  s.style.node_color = "#aabbcc";
  s.style.palette = "ember";
  s.style.color_scale = "auto";
  s.style.size_scale = "sqrt";
  // Neither 0.8f here nor 0.1f below is exact in binary. Widened to double they print as
  // 0.800000011920929 and 0.10000000149011612, which is why the expected texts carry those long
  // digits.
  s.style.size_px = {2.0f, 0.8f};
  s.style.node_px = 3.5f;
  s.style.edge_px = 0.1f;
  s.style.edge_alpha = 1.0f;
  s.readiness = some_readiness();
  return s;
}

// Holds text that is already encoded. Comparison waits until the whole list is built.
struct Case {
  std::string name;
  std::string actual;
  std::string expected;
};

TEST(AgentResponse, EveryRecordByteForByte) {
  std::vector<Case> cases;
  // The actual text is computed by the caller at the time of the call. Records such as edit and q
  // can therefore be changed and encoded again later without touching cases already stored.
  auto add = [&](std::string name, std::string actual, std::string expected) {
    cases.push_back({std::move(name), std::move(actual), std::move(expected)});
  };

  // Envelopes: the four members of a bare success, context members when given, no null.
  add("envelope ok", wire(Envelope<json::Value>::build_ok("req_1", {}, j(R"({"b":1,"a":2})"))),
      R"({"api_version":"1.0","data":{"a":2,"b":1},"ok":true,"request_id":"req_1"})");
  // 1 << 63 is 9223372036854775808, one more than the largest signed 64-bit integer. A writer that
  // went through a signed type would print a negative revision here.
  ResponseContext ctx{std::uint64_t{1} << 63, 4, "ses_0123456789abcdef_1", "fp_00000000000000aa"};
  auto with_warnings = Envelope<JobCancelData>::build_ok("req_2", ctx, JobCancelData{"job_0123456789ab", JobStateName::Completed});
  // Warnings are set on the finished envelope, because the build_ok call above is not given any.
  // The bare success case shows that an empty list leaves the member out.
  with_warnings.warnings = {"history shows the last 50 of 120 commands"};
  add("envelope with context", wire(with_warnings),
      R"({"api_version":"1.0","catalog_revision":4,"data":{"job_id":"job_0123456789ab","state":"completed"},)"
      R"("dataset_fingerprint":"fp_00000000000000aa","ok":true,"request_id":"req_2","session_id":"ses_0123456789abcdef_1",)"
      R"("view_revision":9223372036854775808,"warnings":["history shows the last 50 of 120 commands"]})");
  // Given a ControlError, build writes ok as false and an error member in place of data. The empty
  // request id is still written, and retryable is true because of the NotReady code; the call does
  // not pass it.
  add("envelope error",
      wire(Envelope<json::Value>::build("", {}, ControlError::make(ErrorCode::NotReady, "the window did not answer"))),
      R"({"api_version":"1.0","error":{"code":"NOT_READY","message":"the window did not answer","retryable":true},"ok":false,"request_id":""})");

  // Errors: absent members left out, an empty field path kept, details even when null.
  add("stale revision", wire(ControlError::stale_revision("expected_view_revision", 7, 9)),
      R"({"code":"STALE_REVISION","current_view_revision":9,"field_path":"expected_view_revision",)"
      R"("message":"The view changed after revision 7.","recovery":"Inspect the current state and decide whether the edit still applies.","retryable":false})");
  // Encodes the record directly, without the json::Value step in wire. Members then follow the
  // order of the type: code, message, retryable, field_path and so on, where the case above has
  // current_view_revision second.
  add("error in declaration order", encode_text(ControlError::stale_revision("view_revision", 41, 42)),
      R"({"code":"STALE_REVISION","message":"The view changed after revision 41.","retryable":false,)"
      R"("field_path":"view_revision","current_view_revision":42,"recovery":"Inspect the current state and decide whether the edit still applies."})");
  add("empty field path", wire(ControlError::invalid_argument("", "arguments nest too deeply")),
      R"({"code":"INVALID_ARGUMENT","field_path":"","message":"arguments nest too deeply","retryable":false})");
  // A details member that holds a JSON null differs from one that was never set. The envelope
  // error above never sets it and has no such member.
  add("null details", wire(ControlError::make(ErrorCode::AmbiguousNode, "2 nodes match").with_details(json::Value())),
      R"({"code":"AMBIGUOUS_NODE","details":null,"message":"2 nodes match","retryable":false})");
  // What an error quotes from outside (the agent's keys, names, paths) arrives as text: no
  // control character, the message's own line breaks kept.
  add("text from outside", wire(ControlError::invalid_argument("patch.\x1b[2J", "line one\nno node `\x1b[31mred\x07`")),
      R"({"code":"INVALID_ARGUMENT","field_path":"patch.\\u{1b}[2J","message":"line one\nno node `\\u{1b}[31mred\\u{7}`",)"
      R"("retryable":false})");

  // Capabilities: neither list member when empty; the fixed limits.
  CapabilitiesData caps = capabilities_summary(true);
  // Replaces whatever capabilities_summary put into features with a default record: empty lists,
  // false flags and the two preview limits. The expected text then does not depend on the list of
  // real features, while limits, tools and the host flag still come from the summary.
  caps.features = Features{};
  add("capabilities", wire(caps),
      R"({"api_version":"1.0","build_version":"1.4.0","features":{"compositions":false,"exports":false,"frame_targets":[],)"
      R"("layouts_runnable":false,"palettes":[],"preview":{"includes":[],"max_inline_png_bytes":2097152,"max_longest_side_px":1280,"omits":[]},)"
      R"("query_variants":[],"scales":[],"scope_sources":[],"scripts":false,"undo":false,"view_patch_fields":[]},"host_connected":true,)"
      R"("limits":{"default_rows":100,"heavy_jobs_concurrent":1,"max_cell_chars":512,"max_node_list":10000,"max_request_bytes":4194304,)"
      R"("max_rows":1000,"max_text_bytes":65536,"max_wait_ms":5000,"preview_retention_hours":24,"receipt_retention_hours":168},)"
      R"("tools":["zorva_capabilities","zorva_sessions","zorva_inspect","zorva_scope_create","zorva_query","zorva_analysis_run",)"
      R"("zorva_jobs","zorva_job_cancel","zorva_view_apply","zorva_view_frame","zorva_view_preview","zorva_view_save","zorva_view_undo",)"
      R"("zorva_artifact_read"]})");
  // The parameters list starts empty and is filled by the three calls below. The last argument is
  // an empty list too, and it leaves no member in the expected text.
  AnalysisDescriptor degree{"degree", "Degree", "Edge counts per node.", {}, {"in", "out"}, "deterministic",
                            false, "cheap", "only edges of the scope's induced subgraph count", {}};
  degree.parameters.push_back(parameter_descriptor("direction", ParameterKind::Choice, {"in", "out", "total"}, "total", "Which edges."));
  // The choices passed here are dropped, because the parameter is a Float and not a Choice. The
  // bounds 0.0 and 1.0 are not in the call either; parameter_descriptor supplies them.
  degree.parameters.push_back(parameter_descriptor("damping", ParameterKind::Float, {"ignored"}, 0.85, "Teleport."));
  // A null default is written as null, not left out. This parameter gets a lower bound only, so
  // min is written as 1.0 and there is no max member.
  degree.parameters.push_back(parameter_descriptor("hub_cap", ParameterKind::Int, {}, json::Value(), "Cap."));
  add("analysis descriptor", wire(degree),
      R"({"cancellable":false,"cost":"cheap","determinism":"deterministic","id":"degree","label":"Degree","outputs":["in","out"],)"
      R"("parameters":[{"choices":["in","out","total"],"default":"total","help":"Which edges.","kind":"choice","name":"direction"},)"
      R"({"default":0.85,"help":"Teleport.","kind":"float","max":1.0,"min":0.0,"name":"damping"},)"
      R"({"default":null,"help":"Cap.","kind":"int","min":1.0,"name":"hub_cap"}],)"
      R"("scope_semantics":"only edges of the scope's induced subgraph count","summary":"Edge counts per node."})");
  // The fields are filled by position, and the neighbouring numbers differ on purpose of the
  // check: 40 nodes, 80 edges, view revision 3, catalog revision 2. Swapping two of them changes
  // the text.
  SessionInfo session{"ses_0123456789abcdef_1", "desktop", "0123456789abcdef", "village", "fp_0000000000000001",
                      40, 80, true, 3, 2, "loading", "assist", true};
  // An empty unavailable list is left out, while an empty sessions list stays as [] in the next
  // case. The two lists of this record follow different presence rules.
  add("sessions", wire(SessionsData{{session}, {}}),
      R"({"sessions":[{"access":"assist","catalog_revision":2,"dataset_fingerprint":"fp_0000000000000001","dataset_name":"village",)"
      R"("directed":true,"edges":80,"host":"desktop","instance_id":"0123456789abcdef","nodes":40,"readiness":"loading",)"
      R"("session_id":"ses_0123456789abcdef_1","view_revision":3,"writer":true}]})");
  add("sessions unavailable", wire(SessionsData{{}, {"a stale record"}}), R"({"sessions":[],"unavailable":["a stale record"]})");

  // View state: null members present, undescribed left out, 32-bit floats widened.
  add("view state", wire(some_view_state()),
      R"({"camera":null,"display":{"edge_types":null,"filters":[],"node_set":null,"search":null,"shown_edges":null,"shown_nodes":null,)"
      R"("time_window":null,"unapplied_edits":false},"focus":null,"layout":null,"readiness":{"mapping_ready":true,"mask_ready":false,)"
      R"("packet_ready":false,"preview_ready":false,"scene_ready":true,"state_committed":true,"window_presented":false},"selection":null,)"
      R"("style":{"color":{"column":{"direction":"in","kind":"degree"},"source":"in-degree"},"color_domain":null,"color_scale":"auto",)"
      R"("edge_alpha":1.0,"edge_color":null,"edge_px":0.10000000149011612,"edges_shown":false,"label_field":null,"labels":false,)"
      R"("legend":[],"marks":[],"node_color":"#aabbcc","node_px":3.5,"palette":"ember","size":{"source":"none"},)"
      R"("size_px":[2.0,0.800000011920929],"size_scale":"sqrt"},"view_revision":7})");
  // Starts from the same fixture as the case above, so the two expected texts differ only through
  // the members set below.
  ViewState full = some_view_state();
  full.layout = LayoutRef{"lay_0123456789abcdef_main", "main", "multilevel"};
  full.camera = some_camera();
  // Inside a result column an unset name is written as "column":null. One level up, an unset
  // column in a mapping is left out, as size still shows in the same text.
  full.style.color = MappingState{"analysis:pr/score", ColumnRef(ResultColumn{"res_0123456789abcdef_pr", std::nullopt})};
  // JSON has no form for NaN or infinity, so each bound becomes null and the pair keeps its
  // length. [null,null] therefore means a domain that is set, unlike the plain null of the case
  // above.
  full.style.color_domain = std::array<double, 2>{std::nan(""), std::numeric_limits<double>::infinity()};
  full.display.filters = {{"outdeg", ">=", "3"}};
  full.display.time_window = std::array<std::string, 2>{"2024-01-01T00:00:00+00:00", "2024-02-01T00:00:00+00:00"};
  // A list that is set but empty is written as [], where the unset one above is null. Both forms
  // must stay apart on the wire.
  full.display.edge_types = std::vector<std::string>{};
  full.display.shown_nodes = 12;
  // The node has no label, and the member is still written as "label":null.
  full.selection = SelectionState(NodeSelected{"n1", std::nullopt});
  full.focus = FocusState{"2 hops around n1", 5, 4, false};
  // Written only when it has entries; the first view state has no such member.
  full.undescribed = {"charts"};
  add("view state full", wire(full),
      R"({"camera":{"canvas_px":[1280.0,720.5],"center":[1.5,-2.0],"visible":[0.0,0.0,1e16,1.5e-7],"zoom":3.0,"zoom_vs_fit":1.0},)"
      R"("display":{"edge_types":[],"filters":[{"field":"outdeg","op":">=","value":"3"}],"node_set":null,"search":null,"shown_edges":null,)"
      R"("shown_nodes":12,"time_window":["2024-01-01T00:00:00+00:00","2024-02-01T00:00:00+00:00"],"unapplied_edits":false},)"
      R"("focus":{"edges":4,"nodes":5,"title":"2 hops around n1","truncated":false},)"
      R"("layout":{"algorithm":"multilevel","layout_id":"lay_0123456789abcdef_main","slot":"main"},)"
      R"("readiness":{"mapping_ready":true,"mask_ready":false,"packet_ready":false,"preview_ready":false,"scene_ready":true,"state_committed":true,"window_presented":false},)"
      R"("selection":{"id":"n1","kind":"node","label":null},)"
      R"("style":{"color":{"column":{"column":null,"kind":"result","result_id":"res_0123456789abcdef_pr"},"source":"analysis:pr/score"},)"
      R"("color_domain":[null,null],"color_scale":"auto","edge_alpha":1.0,"edge_color":null,"edge_px":0.10000000149011612,"edges_shown":false,)"
      R"("label_field":null,"labels":false,"legend":[],"marks":[],"node_color":"#aabbcc","node_px":3.5,"palette":"ember","size":{"source":"none"},)"
      R"("size_px":[2.0,0.800000011920929],"size_scale":"sqrt"},"undescribed":["charts"],"view_revision":7})");
  // The kind tag sits beside the fields of the selected alternative, with no nested object. The
  // row is text, so it is written as "17" in quotes, while the group's cell in the next case is
  // the number 3.
  add("edge selection", wire(SelectionState(EdgeSelected{"17", "a", "b"})), R"({"kind":"edge","row":"17","source":"a","target":"b"})");
  add("group selection", wire(SelectionState(GroupSelected{3})), R"({"cell":3,"kind":"group"})");

  // Inspection: a section present exactly when requested; requested empty lists as [].
  add("inspect state only", wire(InspectData{std::nullopt, some_view_state(), std::nullopt, std::nullopt, std::nullopt}).substr(0, 10),
      R"({"state":{)");
  // Edge fields, edge roles and the label field are left at their defaults. They come out as [],
  // as an object of three nulls, and as null.
  SchemaInfo schema;
  schema.dataset_name = "village";
  schema.dataset_id = "ds_1";
  schema.nodes = 40;
  schema.edges = 80;
  schema.node_id_type = "utf8";
  schema.node_fields = {{"age", "i64", true, true}};
  // A page can report more than it carries: one item, total 120 and truncated true. The offset is
  // never set and is written as 0.
  Page<ResultInfo> page;
  ResultInfo res;
  res.result_id = "res_0123456789abcdef_pr";
  res.name = "pr";
  res.analysis = "ppr";
  res.scope = "all";
  res.edges = "all edges";
  res.status = "not_converged";
  res.status_detail = "stopped after 100 iterations";
  res.columns = {{"score", "node", "numeric", "The PageRank score."}};
  res.parameters = j(R"({"damping":0.85})");
  res.wall_seconds = 0.25;
  // An empty object is kept as {}, unlike the empty lists that some records drop.
  res.stats = j("{}");
  page.items = {res};
  page.total = 120;
  page.truncated = true;
  // The state is nullopt and leaves no member, while the empty layouts vector is present and gives
  // []. In the history, the second entry has no actor and drops that member; it does not become
  // null.
  add("inspect sections",
      wire(InspectData{schema, std::nullopt, page, std::vector<LayoutInfo>{},
                       std::vector<HistoryEntry>{{12.5, "color in-degree", "agent:txn_0123456789ab"}, {13.0, "labels on", std::nullopt}}}),
      R"({"history":[{"actor":"agent:txn_0123456789ab","command":"color in-degree","seconds":12.5},{"command":"labels on","seconds":13.0}],)"
      R"("layouts":[],"results":{"items":[{"analysis":"ppr","columns":[{"description":"The PageRank score.","entity":"node","kind":"numeric","name":"score"}],)"
      R"("edges":"all edges","name":"pr","parameters":{"damping":0.85},"result_id":"res_0123456789abcdef_pr","scope":"all","stats":{},)"
      R"("status":"not_converged","status_detail":"stopped after 100 iterations","wall_seconds":0.25}],"offset":0,"total":120,"truncated":true},)"
      R"("schema":{"dataset_id":"ds_1","dataset_name":"village","directed":false,"edge_fields":[],"edge_roles":{"edge_types":null,"time":null,"weight":null},)"
      R"("edges":80,"label_field":null,"node_fields":[{"name":"age","nullable":true,"numeric":true,"type":"i64"}],"node_id_type":"utf8","nodes":40}})");
  // All three roles are set here, against the three nulls in the schema of the previous case.
  EdgeRolesInfo roles{std::vector<std::string>{"cites"}, "weight", TimeInfo{"2020-01-01T00:00:00+00:00", "2021-01-01T00:00:00+00:00", "publication"}};
  add("edge roles", wire(roles),
      R"({"edge_types":["cites"],"time":{"first":"2020-01-01T00:00:00+00:00","last":"2021-01-01T00:00:00+00:00","semantics":"publication"},"weight":"weight"})");
  // The two flags, active and shown, are both true. The unset seed is written as null.
  add("layout info", wire(LayoutInfo{"lay_0123456789abcdef_main", "main", "multilevel", true, true, std::nullopt, 1.0}),
      R"({"active":true,"algorithm":"multilevel","layout_id":"lay_0123456789abcdef_main","seed":null,"shown":true,"slot":"main","wall_seconds":1.0})");

  // Jobs.
  add("job started",
      wire(JobStarted::analysis("job_0123456789ab", JobStateName::Queued, "scp_0123456789ab", "degree-agent-0123456789abcdef",
                                j(R"({"direction":"total"})"))),
      R"({"job_id":"job_0123456789ab","kind":"analysis","next":{"job_ids":["job_0123456789ab"],"tool":"zorva_jobs","wait_ms":1000},)"
      R"("parameters":{"direction":"total"},"result_name":"degree-agent-0123456789abcdef","scope_id":"scp_0123456789ab","state":"queued"})");
  // Progress with an unknown total writes "total":null. The unset result and error and the two
  // empty lists leave no member at all, so a running job stays short.
  JobInfo running{"job_0123456789ab", "analysis", "ppr on all", JobStateName::Running, "iterating", JobProgress{10, std::nullopt, "iterations"},
                  1.5, std::nullopt, {}, std::nullopt, {}};
  // The reverse of the running job: result, artifacts, error and warnings are set and appear,
  // while stage and progress are unset and stay as null. An empty result object still counts as
  // set.
  JobInfo failed{"job_ba9876543210", "preview", "preview of revision 7", JobStateName::Failed, std::nullopt, std::nullopt, 0.0,
                 j("{}"), {"art_0000000000000001"}, ControlError::make(ErrorCode::Internal, "render failed"), {"slow"}};
  add("jobs", wire(JobsData{{running, failed}, true}),
      R"({"jobs":[{"elapsed_seconds":1.5,"job_id":"job_0123456789ab","kind":"analysis","label":"ppr on all",)"
      R"("progress":{"processed":10,"total":null,"unit":"iterations"},"stage":"iterating","state":"running"},)"
      R"({"artifacts":["art_0000000000000001"],"elapsed_seconds":0.0,"error":{"code":"INTERNAL","message":"render failed","retryable":false},)"
      R"("job_id":"job_ba9876543210","kind":"preview","label":"preview of revision 7","progress":null,"result":{},"stage":null,"state":"failed","warnings":["slow"]}],)"
      R"("waited_without_change":true})");

  // View edits, saves, previews, artifacts.
  ViewEditData edit{"txn_0123456789ab", 6, 7, {"color in-degree"}, some_readiness(), true, std::nullopt, std::nullopt};
  // The last two arguments, camera and frame, are nullopt and are left out. In a view state the
  // same unset camera is written as null.
  add("view edit", wire(edit),
      R"({"diff":["color in-degree"],"previous_view_revision":6,"readiness":{"mapping_ready":true,"mask_ready":false,"packet_ready":false,)"
      R"("preview_ready":false,"scene_ready":true,"state_committed":true,"window_presented":false},"transaction_id":"txn_0123456789ab",)"
      R"("undoable":true,"view_revision":7})");
  // Changes the record already encoded above, so the two cases differ only by the camera and the
  // frame.
  edit.camera = some_camera();
  // The bounds are integer zeros in the source but floats in the record, hence 0.0 in the text.
  // Without a margin, frame_policy names 10 %; the case with 0.25 gives 25 %.
  edit.frame = FrameReport{10, 10, {0, 0, 0, 0}, frame_policy(std::nullopt)};
  // 165 is the exact length of the expected prefix, which ends right after "bounds":. The number
  // has to change together with the camera or the diff text. The frame itself is compared in full
  // by the next case.
  add("view frame", wire(edit).substr(0, 165),
      R"({"camera":{"canvas_px":[1280.0,720.5],"center":[1.5,-2.0],"visible":[0.0,0.0,1e16,1.5e-7],"zoom":3.0,"zoom_vs_fit":1.0},"diff":["color in-degree"],"frame":{"bounds":)");
  add("frame report", wire(*edit.frame),
      R"({"bounds":[0.0,0.0,0.0,0.0],"policy":"all placed target nodes, 10 % margin; single points get 2 % of the layout extent","target_nodes":10,"unplaced":10})");
  add("frame policy 0.25", frame_policy(0.25), "all placed target nodes, 25 % margin; single points get 2 % of the layout extent");
  add("view save", wire(ViewSaveData{"overview", 7, "views/overview.json", "fp_0000000000000002", j(R"({"layout":"lay_1"})"), {"layout main"}}),
      R"({"dependencies":{"layout":"lay_1"},"fingerprint":"fp_0000000000000002","name":"overview","path":"views/overview.json","replay":["layout main"],"view_revision":7})");
  // With no third value the preview answer has only the job id and its state.
  add("preview", wire(PreviewData{"job_0123456789ab", JobStateName::Queued, std::nullopt}), R"({"job_id":"job_0123456789ab","state":"queued"})");
  // A copy without size and expiry. The three reset members are written as null, not left out.
  ArtifactInfo not_image = some_artifact();
  not_image.width.reset();
  not_image.height.reset();
  not_image.expires.reset();
  // No image data was given, so there is no image_base64 member; the next case passes some and
  // gets it beside the artifact.
  add("artifact metadata", wire(ArtifactData{not_image, std::nullopt}),
      R"({"artifact":{"artifact_id":"art_00ff00ff00ff00ff","bytes":1234,"created":"2024-05-01T12:00:00+00:00","expires":null,"height":null,)"
      R"("kind":"workbench_preview","media_type":"image/png","provenance":{"renderer":"cpu","revision":7},"width":null}})");
  add("artifact image", wire(ArtifactData{some_artifact(), "iVBORw0KGgo="}),
      R"({"artifact":{"artifact_id":"art_00ff00ff00ff00ff","bytes":1234,"created":"2024-05-01T12:00:00+00:00","expires":"2024-05-02T12:00:00+00:00","height":360,)"
      R"("kind":"workbench_preview","media_type":"image/png","provenance":{"renderer":"cpu","revision":7},"width":640},"image_base64":"iVBORw0KGgo="})");

  // Scopes and queries: cells bare, integral numbers with ".0", non-finite as null.
  ScopeData scope{"scp_0123456789ab",
                  ScopeDefinition{"all", "the whole dataset", "fp_0000000000000001", std::nullopt, 40, 80, "all edges",
                                  std::string(kEdgeSemantics), true},
                  scope_expiry(24)};
  // The edge semantics text ends in "to)" and is followed by a quote. That pair would close a
  // plain raw string early, so the last part uses the delimiter x.
  add("scope", wire(scope),
      R"({"definition":{"captured_view_revision":null,"dataset_fingerprint":"fp_0000000000000001","description":"the whole dataset","directed":true,)"
      R"("edge_selection":"all edges","edge_semantics":"node-induced: an edge is in scope when the edge selection keeps it and both endpoints are in scope; )"
      R"x(time windows are half-open [from, to)","edges":80,"nodes":40,"source":"all"},"expires":"end of session, or 24 h unused","scope_id":"scp_0123456789ab"})x");
  // The rows cover text, an empty cell, a number, a boolean and NaN; the empty cell and the NaN
  // both become null. The closing 1 is the nulls member, written as given: the encoder does not
  // count the null cells in the rows.
  QueryData q{"table", "scp_0123456789ab", {"id", "label", "deg"}, {"node ID", "label", "whole-dataset in-degree"},
              {{Cell(std::string("n1")), Cell(), Cell(42.0)}, {Cell(std::string("n2")), Cell(true), Cell(std::nan(""))}},
              2, false, "exact", std::nullopt, {}, 1};
  add("query", wire(q),
      R"({"column_notes":["node ID","label","whole-dataset in-degree"],"columns":["id","label","deg"],"kind":"table","nulls":1,)"
      R"("rows":[["n1",null,42.0],["n2",true,null]],"scope_id":"scp_0123456789ab","semantics":"exact","total":2,"truncated":false})");
  // Reuses the table answer with other contents. The cleared rows stay in the text as [], whereas
  // next_cursor and candidates appear only now that they are set.
  q.kind = "node";
  q.rows.clear();
  q.next_cursor = "cur_2";
  q.candidates = {{"n1", "Ada"}, {"n9", std::nullopt}};
  add("query candidates", wire(q),
      R"({"candidates":[{"id":"n1","label":"Ada"},{"id":"n9","label":null}],"column_notes":["node ID","label","whole-dataset in-degree"],)"
      R"("columns":["id","label","deg"],"kind":"node","next_cursor":"cur_2","nulls":1,"rows":[],"scope_id":"scp_0123456789ab",)"
      R"("semantics":"exact","total":2,"truncated":false})");

  // EXPECT_EQ does not stop the loop, so one run reports every mismatch, each with the name of its
  // case.
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

TEST(AgentResponse, NumbersKeepTheirForm) {
  // 64-bit integers with all their digits, floats with ".0" or an exponent, 32-bit floats widened.
  EXPECT_EQ(wire(FocusState{"t", std::uint64_t{1} << 63, 18446744073709551615ull, true}),
            R"({"edges":18446744073709551615,"nodes":9223372036854775808,"title":"t","truncated":true})");
  EXPECT_EQ(wire(HistoryEntry{3.0, "c", std::nullopt}), R"({"command":"c","seconds":3.0})");
  // Small numbers are not all written with an exponent: 1e-5 comes out as 0.00001, while the
  // camera's 1.5e-7 keeps its exponent.
  EXPECT_EQ(wire(HistoryEntry{1e-5, "c", std::nullopt}), R"({"command":"c","seconds":0.00001})");
  EXPECT_EQ(wire(HistoryEntry{1.234e33, "c", std::nullopt}), R"({"command":"c","seconds":1.234e33})");
  // seconds is a plain number and not optional, yet an infinite value is still written as null.
  EXPECT_EQ(wire(HistoryEntry{-std::numeric_limits<double>::infinity(), "c", std::nullopt}), R"({"command":"c","seconds":null})");
  StyleState s;
  s.node_px = 0.1f;
  s.edge_px = std::numeric_limits<float>::quiet_NaN();
  // Looks up two members of the encoded value, which avoids spelling out the whole style record.
  json::Value v = encode(s);
  // 0.1f is the float nearest to 0.1, and its exact value is kept when widened. Rounding to the
  // shorter 0.1 would fail here.
  EXPECT_EQ(encode_text(*v.find("node_px")), "0.10000000149011612");
  EXPECT_TRUE(v.find("edge_px")->is_null());
}

TEST(AgentResponse, ControlErrorsReadBack) {
  // What the MCP side reads: code, message and retryable required, unknown members ignored.
  auto e = json::from_value<ControlError>(
      j(R"({"code":"HANDLE_EXPIRED","message":"m","retryable":false,"extra":1,"details":[1]})"));
  // Stops the test on failure, since the lines below dereference the result.
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, ErrorCode::HandleExpired);
  EXPECT_EQ(e->details, j("[1]"));
  // Codes are matched with their case: INTERNAL is known, internal is refused.
  auto lower = json::from_value<ControlError>(j(R"({"code":"internal","message":"m","retryable":false})"));
  ASSERT_FALSE(lower);
  // Compares only the first 28 characters, up to the comma and space. What follows in the message
  // is not pinned, so it may change freely.
  EXPECT_EQ(lower.error().message().substr(0, 28), "unknown variant `internal`, ");
  auto missing = json::from_value<ControlError>(j(R"({"code":"INTERNAL","message":"m"})"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "missing field `retryable`");
  // The retry flag each code is sent with.
  std::vector<std::string> retryable;
  // Walks the codec's own table, so a new error code is covered without an edit here. The names
  // are collected in table order, and the list below must keep that order.
  for (const auto& item : json::Codec<ErrorCode>::desc.items)
    if (ControlError::make(item.value, "m").retryable) retryable.emplace_back(item.text);
  EXPECT_EQ(retryable, (std::vector<std::string>{"APP_NOT_RUNNING", "RESOURCE_LIMIT", "WRITER_BUSY", "NOT_READY"}));
  auto names = error_code_names();
  // An ASSERT, because front and back need a non-empty list. The count has to be raised when a
  // code is added, and the first and last names are pinned by the two checks that follow.
  ASSERT_EQ(names.size(), 21u);
  EXPECT_EQ(names.front(), "NO_SESSION");
  EXPECT_EQ(names.back(), "INTERNAL");
}

}  // namespace
}  // namespace zorva::agent
