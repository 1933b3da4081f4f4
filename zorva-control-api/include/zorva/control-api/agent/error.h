#pragma once
// The error an agent receives: a machine code (ErrorCode), a sentence, whether repeating the
// call unchanged can succeed, and optional context (the argument at fault as a dotted path,
// the current revisions, a recovery hint, structured details).
//
// JSON: ErrorCode is its upper-case name ("STALE_REVISION"). A ControlError leaves absent
// members out (never null); a present `details` is written even when it is null.
//   agent::encode(err)        members in byte order of the key (inside envelopes)
//   agent::encode_text(err)   compact text, members in declaration order (hello replies)
// Reading back needs `code`, `message` and `retryable` and ignores unknown members; in the
// array form the optional members may be left off the end (3 to 8 elements).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zorva/base/json/describe.h"

namespace zorva::agent {

enum class ErrorCode : std::uint8_t {
  NoSession,
  AppNotRunning,
  AccessDenied,
  InvalidArgument,
  UnknownField,
  UnsupportedCapability,
  StaleRevision,
  StaleInput,
  ScopeMismatch,
  AmbiguousNode,
  MissingDependency,
  ResourceLimit,
  WriterBusy,
  NotReady,
  Cancelled,
  JobInterrupted,
  HandleExpired,
  OutputExists,
  IdempotencyConflict,
  GpuUnavailable,
  Internal,
};

constexpr auto describe(json::Tag<ErrorCode>) {
  using E = ErrorCode;
  return json::enumeration<E>(
      "ErrorCode", json::variant(E::NoSession, "NO_SESSION"), json::variant(E::AppNotRunning, "APP_NOT_RUNNING"),
      json::variant(E::AccessDenied, "ACCESS_DENIED"), json::variant(E::InvalidArgument, "INVALID_ARGUMENT"),
      json::variant(E::UnknownField, "UNKNOWN_FIELD"),
      json::variant(E::UnsupportedCapability, "UNSUPPORTED_CAPABILITY"),
      json::variant(E::StaleRevision, "STALE_REVISION"), json::variant(E::StaleInput, "STALE_INPUT"),
      json::variant(E::ScopeMismatch, "SCOPE_MISMATCH"), json::variant(E::AmbiguousNode, "AMBIGUOUS_NODE"),
      json::variant(E::MissingDependency, "MISSING_DEPENDENCY"), json::variant(E::ResourceLimit, "RESOURCE_LIMIT"),
      json::variant(E::WriterBusy, "WRITER_BUSY"), json::variant(E::NotReady, "NOT_READY"),
      json::variant(E::Cancelled, "CANCELLED"), json::variant(E::JobInterrupted, "JOB_INTERRUPTED"),
      json::variant(E::HandleExpired, "HANDLE_EXPIRED"), json::variant(E::OutputExists, "OUTPUT_EXISTS"),
      json::variant(E::IdempotencyConflict, "IDEMPOTENCY_CONFLICT"),
      json::variant(E::GpuUnavailable, "GPU_UNAVAILABLE"),
      json::variant(E::Internal, "INTERNAL", {}, "A failure inside Zorva that is not the caller's doing."));
}

struct ControlError {
  ErrorCode code = ErrorCode::Internal;
  std::string message;
  bool retryable = false;
  std::optional<std::string> field_path;
  std::optional<std::uint64_t> current_view_revision;
  std::optional<std::uint64_t> current_catalog_revision;
  std::optional<std::string> recovery;
  std::optional<json::Value> details;

  // An error of this code with the retry flag this system sends it with (APP_NOT_RUNNING,
  // RESOURCE_LIMIT, WRITER_BUSY and NOT_READY are retryable, the others not).
  static ControlError make(ErrorCode code, std::string message);
  // INVALID_ARGUMENT naming the argument at fault ("" names the argument object as a whole).
  static ControlError invalid_argument(std::string field_path, std::string message);
  // RESOURCE_LIMIT for what lies past a fixed limit: not retryable, since the same call
  // meets the same limit again (a limit that others' use may free is retryable: make).
  static ControlError limit_exceeded(std::string message);
  // STALE_REVISION: "The view changed after revision {expected}.", the current revision and
  // the recovery hint.
  static ControlError stale_revision(std::string field_path, std::uint64_t expected, std::uint64_t current);

  ControlError&& with_field_path(std::string path) &&;
  ControlError&& with_recovery(std::string text) &&;
  ControlError&& with_details(json::Value details) &&;

  friend bool operator==(const ControlError&, const ControlError&) = default;
};

constexpr auto describe(json::Tag<ControlError>) {
  using R = ControlError;
  return json::record<R>(
             "ControlError", json::field("code", &R::code), json::field("message", &R::message),
             json::field("retryable", &R::retryable),
             json::field("field_path", &R::field_path, "The argument at fault, as a dotted path (`patch.color.source`).")
                 .with_default()
                 .skip_if_none(),
             json::field("current_view_revision", &R::current_view_revision).with_default().skip_if_none(),
             json::field("current_catalog_revision", &R::current_catalog_revision).with_default().skip_if_none(),
             json::field("recovery", &R::recovery, "A short, bounded hint about what to do next.")
                 .with_default()
                 .skip_if_none(),
             json::field("details", &R::details,
                         "Candidates for an ambiguous reference, history references for a conflict, …")
                 .with_default()
                 .skip_if_none())
      .documented("A domain error with enough context for the agent to recover deliberately.");
}

// Whether this system sends errors of the code as retryable.
bool retryable_code(ErrorCode code);

}  // namespace zorva::agent
