#pragma once
// An operating-system I/O failure: its error code and the text shown for it. Most carry
// the system's own text; a few routines give their own sentence with a matching code.
#include <cerrno>
#include <string>
#include <system_error>

namespace zorva {

class IoError {
 public:
  IoError() = default;
  explicit IoError(std::error_code code) : code_(code) {}
  IoError(std::error_code code, std::string message) : code_(code), message_(std::move(message)) {}

  // The current errno as an I/O error.
  static IoError last() { return IoError(std::error_code(errno, std::generic_category())); }
  static IoError from_errno(int e) { return IoError(std::error_code(e, std::generic_category())); }
  // An error of kind "other" (or the given errno) with our own text.
  static IoError other(std::string message, int e = EIO) {
    return IoError(std::error_code(e, std::generic_category()), std::move(message));
  }

  const std::error_code& code() const { return code_; }
  std::string text() const { return message_.empty() ? code_.message() : message_; }

 private:
  std::error_code code_;
  std::string message_;
};

}  // namespace zorva
