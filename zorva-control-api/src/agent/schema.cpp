/*
 * Defines one schema function per agent record by macro, each building its document from the
 * record's type on every call. Argument records are described as they are, response records inside
 * their Envelope.
 */
#include "agent/schema.h"

#include "zorva/base/json/schema.h"
#include "zorva/control-api/agent/envelope.h"
#include "zorva/control-api/agent/request.h"

namespace zorva::agent::schema {

namespace {
template <class T>
json::Value document() {
  return json::schema::Generator::document<T>();
}
}  // namespace

// The record's name is pasted into the function's name: QueryArgs gives schema_for_QueryArgs(). A
// new record needs a line below and a declaration in the header, which the tool table refers to.
#define ZORVA_AGENT_INPUT(T) \
  json::Value schema_for_##T() { return document<T>(); }
// Wraps the type, so the schema describes the whole response and not just its data.
#define ZORVA_AGENT_OUTPUT(T) \
  json::Value schema_for_##T() { return document<Envelope<T>>(); }

ZORVA_AGENT_INPUT(CapabilitiesArgs)
ZORVA_AGENT_INPUT(SessionsArgs)
ZORVA_AGENT_INPUT(InspectArgs)
ZORVA_AGENT_INPUT(ScopeCreateArgs)
ZORVA_AGENT_INPUT(QueryArgs)
ZORVA_AGENT_INPUT(AnalysisRunArgs)
ZORVA_AGENT_INPUT(JobsArgs)
ZORVA_AGENT_INPUT(JobCancelArgs)
ZORVA_AGENT_INPUT(ViewApplyArgs)
ZORVA_AGENT_INPUT(ViewFrameArgs)
ZORVA_AGENT_INPUT(ViewPreviewArgs)
ZORVA_AGENT_INPUT(ViewSaveArgs)
ZORVA_AGENT_INPUT(ViewUndoArgs)
ZORVA_AGENT_INPUT(ArtifactReadArgs)

ZORVA_AGENT_OUTPUT(CapabilitiesData)
ZORVA_AGENT_OUTPUT(SessionsData)
ZORVA_AGENT_OUTPUT(InspectData)
ZORVA_AGENT_OUTPUT(ScopeData)
ZORVA_AGENT_OUTPUT(QueryData)
ZORVA_AGENT_OUTPUT(JobStarted)
ZORVA_AGENT_OUTPUT(JobsData)
ZORVA_AGENT_OUTPUT(JobCancelData)
ZORVA_AGENT_OUTPUT(ViewEditData)
ZORVA_AGENT_OUTPUT(PreviewData)
ZORVA_AGENT_OUTPUT(ViewSaveData)
ZORVA_AGENT_OUTPUT(ArtifactData)

#undef ZORVA_AGENT_INPUT
#undef ZORVA_AGENT_OUTPUT

}  // namespace zorva::agent::schema
