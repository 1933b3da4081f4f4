// Property: random valid records of every argument and response type, written and read
// back (from the wire text and from the parsed value), come back unchanged. The records are
// filled from their descriptions, so a field added to a type is covered at once.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "agent_random.h"
#include "zorva/base/json/debug.h"
#include "zorva/control-api/agent/envelope.h"
#include "zorva/control-api/agent/request.h"
#include "zorva/control-api/agent/responses.h"

namespace zorva::agent {
namespace {

using test::fill;
using test::Gen;

template <class T>
void round_trips(const char* name) {
  SCOPED_TRACE(name);
  Gen g;
  for (int i = 0; i < 300; ++i) {
    T v{};
    fill(g, v);
    const std::string text = encode_text(v);
    auto from_text = json::from_text<T>(text);
    ASSERT_TRUE(from_text) << from_text.error().text() << "\n" << text;
    EXPECT_TRUE(*from_text == v) << text << "\n" << json::debug_text(v);
    const json::Value wire = encode(v);
    auto from_value = json::from_value<T>(wire, json::ValueMode::Content);
    ASSERT_TRUE(from_value) << from_value.error().text() << "\n" << text;
    EXPECT_TRUE(*from_value == v) << text;
    // The wire text reads back to the same value, and lists members in byte order.
    auto reparsed = json::parse(encode_text(wire));
    ASSERT_TRUE(reparsed);
    EXPECT_TRUE(*reparsed == wire);
  }
}

#define ROUND_TRIP(T) round_trips<T>(#T)

TEST(AgentRoundTrip, ArgumentRecords) {
  ROUND_TRIP(CapabilitiesArgs);
  ROUND_TRIP(SessionsArgs);
  ROUND_TRIP(InspectArgs);
  ROUND_TRIP(ScopeCreateArgs);
  ROUND_TRIP(QueryArgs);
  ROUND_TRIP(AnalysisRunArgs);
  ROUND_TRIP(JobsArgs);
  ROUND_TRIP(JobCancelArgs);
  ROUND_TRIP(ViewApplyArgs);
  ROUND_TRIP(ViewFrameArgs);
  ROUND_TRIP(ViewPreviewArgs);
  ROUND_TRIP(ViewSaveArgs);
  ROUND_TRIP(ViewUndoArgs);
  ROUND_TRIP(ArtifactReadArgs);
}

TEST(AgentRoundTrip, ResponseRecords) {
  ROUND_TRIP(CapabilitiesData);
  ROUND_TRIP(SessionsData);
  ROUND_TRIP(InspectData);
  ROUND_TRIP(ScopeData);
  ROUND_TRIP(QueryData);
  ROUND_TRIP(JobStarted);
  ROUND_TRIP(JobsData);
  ROUND_TRIP(JobCancelData);
  ROUND_TRIP(ViewEditData);
  ROUND_TRIP(PreviewData);
  ROUND_TRIP(ViewSaveData);
  ROUND_TRIP(ArtifactData);
  ROUND_TRIP(ControlError);
  ROUND_TRIP(Envelope<QueryData>);
  ROUND_TRIP(Envelope<JobsData>);
  ROUND_TRIP(Envelope<json::Value>);
}

TEST(AgentRoundTrip, DecodedRequestsWriteBackToThemselves) {
  // A decoded request's written arguments decode to the same request.
  Gen g;
  for (int i = 0; i < 200; ++i) {
    Request r;
    const std::size_t pick = g.below(tools().size());
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((pick == I ? (fill(g, r.emplace<I>()), true) : false) || ...);
    }(std::make_index_sequence<std::variant_size_v<Request::variant>>{});
    auto back = Request::from_wire(r.tool().name, r.args_value());
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_TRUE(*back == r);
  }
}

}  // namespace
}  // namespace zorva::agent
