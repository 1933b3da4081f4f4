/*
 * Builds DatasetError values and turns them into the text a user reads. The named factories fix a
 * kind and keep either a message or an IoError with an optional path. text() and source() later
 * choose by that kind which of these parts to use. from_exception() is the bridge from C++
 * exceptions: called inside a catch block, it maps whatever is in flight to an error of kind
 * Other.
 */
#include "zorva/core/error.h"

#include <fmt/core.h>

#include "zorva/base/format.h"
#include "zorva/base/fs.h"

#include <new>
#include <stdexcept>
#include <system_error>

namespace zorva {

DatasetError::DatasetError(Kind kind, std::string message) : kind_(kind), message_(fs::shown_in(message)) {}

DatasetError DatasetError::io(std::filesystem::path path, IoError source) {
  DatasetError e(Kind::Io, {});
  // message_ stays empty for both I/O kinds, as text() builds their words from io_ and, here,
  // path_: ENOENT on /x/y.u32 reads "I/O error at /x/y.u32: No such file or directory".
  e.path_ = fs::shown(path);
  e.io_ = std::move(source);
  return e;
}
DatasetError DatasetError::io_bare(IoError source) {
  DatasetError e(Kind::IoBare, {});
  e.io_ = std::move(source);
  return e;
}
DatasetError DatasetError::format(std::string m) { return {Kind::Format, std::move(m)}; }
DatasetError DatasetError::validation(std::string m) { return {Kind::Validation, std::move(m)}; }
DatasetError DatasetError::limit(std::string m) { return {Kind::Limit, std::move(m)}; }
DatasetError DatasetError::admission(std::string m) { return {Kind::Admission, std::move(m)}; }
DatasetError DatasetError::cancelled() { return {Kind::Cancelled, {}}; }
DatasetError DatasetError::writer_busy(std::string m) { return {Kind::WriterBusy, std::move(m)}; }
DatasetError DatasetError::unsupported(std::string m) { return {Kind::Unsupported, std::move(m)}; }
DatasetError DatasetError::other(std::string m) { return {Kind::Other, std::move(m)}; }

DatasetError DatasetError::from_exception(std::string_view context) {
  try {
    // Rethrows the exception being handled so that its type can pick a handler. With no exception
    // in flight this ends the program through std::terminate, so call it only while one is being
    // handled.
    throw;
  } catch (const std::bad_alloc&) {
    return other(fmt::format("{}: not enough memory", context));
  } catch (const std::length_error&) {
    // A size past what a container can address is the same shortage to the user.
    return other(fmt::format("{}: not enough memory", context));
  } catch (const std::system_error& e) {
    // Uses the message of the error code rather than what(), which may carry internal names.
    // std::filesystem::filesystem_error derives from system_error and lands here too.
    return other(fmt::format("{}: {}", context, e.code().message()));
  } catch (...) {
    return other(fmt::format("{}: an internal error stopped the work", context));
  }
}

std::string DatasetError::text() const {
  switch (kind_) {
    case Kind::Io: return fmt::format("I/O error at {}: {}", format::shown(path_.native()), io_.text());
    case Kind::IoBare: return fmt::format("I/O error: {}", io_.text());
    case Kind::Format: return "format error: " + message_;
    case Kind::Validation: return "validation error: " + message_;
    case Kind::Limit: return "limit exceeded: " + message_;
    case Kind::Admission: return "admission refused: " + message_;
    case Kind::Cancelled: return "cancelled";
    case Kind::WriterBusy: return "writer busy: " + message_;
    case Kind::Unsupported: return "unsupported: " + message_;
    case Kind::Other: return message_;
  }
  // Reached only if kind_ holds a value outside the cases above.
  return message_;
}

std::optional<std::string> DatasetError::source() const {
  if (kind_ == Kind::Io || kind_ == Kind::IoBare) return io_.text();
  return std::nullopt;
}

}  // namespace zorva
