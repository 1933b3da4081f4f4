#pragma once
// DatasetError: the one error type of the store and the engines. Its text is the kind's
// prefix and the failing component's own message. A folder held through /proc/self/fd is
// named in it as its holder named it (fs::shown_in), while it is still held.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zorva/base/io_error.h"
#include "zorva/base/result.h"

namespace zorva {

class DatasetError {
 public:
  enum class Kind : std::uint8_t {
    Io,
    IoBare,
    Format,
    Validation,
    Limit,
    Admission,
    Cancelled,
    WriterBusy,
    Unsupported,
    Other,
  };

  static DatasetError io(std::filesystem::path path, IoError source);
  static DatasetError io_bare(IoError source);
  static DatasetError format(std::string message);
  static DatasetError validation(std::string message);
  static DatasetError limit(std::string message);
  static DatasetError admission(std::string message);
  static DatasetError cancelled();
  static DatasetError writer_busy(std::string message);
  static DatasetError unsupported(std::string message);
  static DatasetError other(std::string message);
  // The error for the exception being handled, as "{context}: {what went wrong}" in the
  // system's own words, never the exception's text (written for programmers). Call it
  // only inside a catch handler.
  static DatasetError from_exception(std::string_view context);

  Kind kind() const { return kind_; }
  // The payload text (empty for Io, IoBare and Cancelled).
  const std::string& message() const { return message_; }
  // The path of an Io error.
  const std::filesystem::path& path() const { return path_; }
  // The wrapped operating-system error of Io and IoBare.
  const IoError& io_error() const { return io_; }

  // The full text, as shown to the user: "format error: ...", "cancelled", ...
  std::string text() const;
  // The cause: the operating-system text for Io and IoBare, none otherwise.
  std::optional<std::string> source() const;

 private:
  DatasetError(Kind kind, std::string message);
  Kind kind_;
  std::string message_;
  std::filesystem::path path_;
  IoError io_;
};

template <class T>
using DatasetResult = Result<T, DatasetError>;

}  // namespace zorva
