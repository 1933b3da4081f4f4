#pragma once
// The answer to every agent tool call: an Envelope saying whether the call succeeded,
// which request it answers, against which session and revisions it ran, and carrying
// either the tool's response record (`data`) or a ControlError (`error`).
//
//   auto env = agent::Envelope<agent::QueryData>::build_ok(request_id, context, std::move(data));
//   json::Value v = agent::encode(env);       // what goes into the response frame
//
// Members are written in byte order of the key at every level (agent::encode), absent
// optional members and an empty `warnings` are left out, 64-bit floats keep ".0" and use
// an exponent below 1e-5 and from 1e16 ("1e16"), 32-bit floats are written as the 64-bit
// value they widen to (0.8f as 0.800000011920929), NaN and infinities as null.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zorva/base/json/describe.h"
#include "zorva/control-api/agent/error.h"

namespace zorva::agent {

inline constexpr std::string_view kApiVersion = "1.0";

// The write options of every agent record.
json::WriteOptions write_options();

// A record's JSON value, its objects' members in byte order of the key (what goes on the
// wire). Works for every described type of the agent vocabulary.
template <class T>
json::Value encode(const T& record) {
  return json::to_value(record, write_options());
}
// Compact text: a record's members in declaration order; a json::Value's as it holds them
// (byte order). encode_text(encode(x)) is the wire text of x.
template <class T>
std::string encode_text(const T& record) {
  return json::to_text(record, write_options());
}

// What a caller knows of the session besides the request identifier: all four when a
// dataset is attached, none otherwise.
struct ResponseContext {
  std::optional<std::uint64_t> view_revision;
  std::optional<std::uint64_t> catalog_revision;
  std::optional<std::string> session_id;
  std::optional<std::string> dataset_fingerprint;
};

template <class D>
struct Envelope {
  std::string api_version = std::string(kApiVersion);
  bool ok = false;
  std::string request_id;
  std::optional<std::string> session_id;
  std::optional<std::string> dataset_fingerprint;
  std::optional<std::uint64_t> view_revision;
  std::optional<std::uint64_t> catalog_revision;
  std::optional<D> data;
  std::vector<std::string> warnings;
  std::optional<json::Value> provenance;
  std::optional<ControlError> error;

  // `ok` true with the data; `ok` false with the error. These are the only two shapes.
  static Envelope build_ok(std::string request_id, const ResponseContext& ctx, D data) {
    Envelope e = with_context(std::move(request_id), ctx);
    e.ok = true;
    e.data = std::move(data);
    return e;
  }
  static Envelope build(std::string request_id, const ResponseContext& ctx, ControlError error) {
    Envelope e = with_context(std::move(request_id), ctx);
    e.error = std::move(error);
    return e;
  }

  friend bool operator==(const Envelope&, const Envelope&) = default;

 private:
  static Envelope with_context(std::string request_id, const ResponseContext& ctx) {
    Envelope e;
    e.request_id = std::move(request_id);
    e.session_id = ctx.session_id;
    e.dataset_fingerprint = ctx.dataset_fingerprint;
    e.view_revision = ctx.view_revision;
    e.catalog_revision = ctx.catalog_revision;
    return e;
  }
};

template <class D>
constexpr auto describe(json::Tag<Envelope<D>>) {
  using R = Envelope<D>;
  return json::record<R>("Envelope", json::field("api_version", &R::api_version), json::field("ok", &R::ok),
                         json::field("request_id", &R::request_id),
                         json::field("session_id", &R::session_id).skip_if_none(),
                         json::field("dataset_fingerprint", &R::dataset_fingerprint).skip_if_none(),
                         json::field("view_revision", &R::view_revision).skip_if_none(),
                         json::field("catalog_revision", &R::catalog_revision).skip_if_none(),
                         json::field("data", &R::data).skip_if_none(),
                         json::field("warnings", &R::warnings).with_default().skip_if_empty(),
                         json::field("provenance", &R::provenance).skip_if_none(),
                         json::field("error", &R::error).skip_if_none())
      .documented("The common result object (plan §5.2). `data` has a tool-specific schema.");
}

}  // namespace zorva::agent
