#pragma once
// The JSON Schema (draft 2020-12) documents of the agent tools: one per argument record
// (titled with its name) and one per response record, the Envelope carrying it (titled
// "Envelope"). Each is generated afresh from the records' descriptions, with every named
// type it reaches defined once under "$defs"; the tool table's schema columns hold these.
#include "zorva/base/json/value.h"

namespace zorva::agent::schema {

json::Value schema_for_CapabilitiesArgs();
json::Value schema_for_SessionsArgs();
json::Value schema_for_InspectArgs();
json::Value schema_for_ScopeCreateArgs();
json::Value schema_for_QueryArgs();
json::Value schema_for_AnalysisRunArgs();
json::Value schema_for_JobsArgs();
json::Value schema_for_JobCancelArgs();
json::Value schema_for_ViewApplyArgs();
json::Value schema_for_ViewFrameArgs();
json::Value schema_for_ViewPreviewArgs();
json::Value schema_for_ViewSaveArgs();
json::Value schema_for_ViewUndoArgs();
json::Value schema_for_ArtifactReadArgs();

json::Value schema_for_CapabilitiesData();
json::Value schema_for_SessionsData();
json::Value schema_for_InspectData();
json::Value schema_for_ScopeData();
json::Value schema_for_QueryData();
json::Value schema_for_JobStarted();
json::Value schema_for_JobsData();
json::Value schema_for_JobCancelData();
json::Value schema_for_ViewEditData();
json::Value schema_for_PreviewData();
json::Value schema_for_ViewSaveData();
json::Value schema_for_ArtifactData();

}  // namespace zorva::agent::schema
