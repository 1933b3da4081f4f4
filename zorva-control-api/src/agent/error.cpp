/*
 * Builds the errors that agents receive. The named constructors go through make(), which cleans
 * the message and derives the retry flag from the code, and then adjust single fields. The with_
 * methods add further fields to a temporary error.
 */
#include "zorva/control-api/agent/error.h"

#include "zorva/base/format.h"

namespace zorva::agent {

bool retryable_code(ErrorCode code) {
  return code == ErrorCode::AppNotRunning || code == ErrorCode::ResourceLimit || code == ErrorCode::WriterBusy ||
         code == ErrorCode::NotReady;
}

// Every message and argument path an agent receives is made here: what they quote from
// outside (names, paths, records, the agent's own keys) reaches it as text.
ControlError ControlError::make(ErrorCode code, std::string message) {
  ControlError e;
  e.code = code;
  e.message = format::shown_lines(message);
  e.retryable = retryable_code(code);
  return e;
}

ControlError ControlError::invalid_argument(std::string field_path, std::string message) {
  ControlError e = make(ErrorCode::InvalidArgument, std::move(message));
  e.field_path = format::shown(field_path);
  return e;
}

ControlError ControlError::limit_exceeded(std::string message) {
  ControlError e = make(ErrorCode::ResourceLimit, std::move(message));
  // make() marks ResourceLimit as retryable, so the flag is cleared afterwards: the code stays the
  // same, but the agent is told not to retry.
  e.retryable = false;
  return e;
}

ControlError ControlError::stale_revision(std::string field_path, std::uint64_t expected, std::uint64_t current) {
  ControlError e = make(ErrorCode::StaleRevision, "The view changed after revision " + std::to_string(expected) + ".");
  e.field_path = format::shown(field_path);
  e.current_view_revision = current;
  e.recovery = "Inspect the current state and decide whether the edit still applies.";
  return e;
}

// Callable only on an rvalue, and returns that same object, not a copy; in a chain on a temporary,
// the result must be used up within the same expression.
ControlError&& ControlError::with_field_path(std::string path) && {
  field_path = format::shown(path);
  return std::move(*this);
}

ControlError&& ControlError::with_recovery(std::string text) && {
  recovery = std::move(text);
  return std::move(*this);
}

ControlError&& ControlError::with_details(json::Value value) && {
  details = std::move(value);
  return std::move(*this);
}

}  // namespace zorva::agent
