/*
 * An error pairs a kind to branch on with a finished text to show; the private constructor leaves
 * the named factories as the way to make one from scratch, so kind and text agree.
 */
#pragma once
// The one error of the composition engine.
#include <filesystem>
#include <string>
#include <utility>

#include "zorva/base/io_error.h"
#include "zorva/base/result.h"
#include "zorva/core/error.h"

namespace zorva::compose {

class ComposeError {
 public:
  enum class Kind : std::uint8_t { Io, Format, Dependency, Gpu, Cancelled, Zorva };

  static ComposeError io(const std::filesystem::path& path, const IoError& e);
  static ComposeError format(std::string message) { return {Kind::Format, std::move(message)}; }
  static ComposeError dependency(std::string message) { return {Kind::Dependency, std::move(message)}; }
  static ComposeError gpu(std::string message) { return {Kind::Gpu, std::move(message)}; }
  static ComposeError cancelled() { return {Kind::Cancelled, "cancelled"}; }
  // Only the text of the dataset error is kept, so a caller that needs more of it must look before
  // converting.
  static ComposeError zorva(const DatasetError& e) { return {Kind::Zorva, e.text()}; }

  Kind kind() const { return kind_; }
  // "{path}: {system text}" for Io, "cancelled", else the message alone.
  const std::string& text() const { return text_; }

 private:
  ComposeError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// Functions here return this, with the error type already filled in.
template <class T>
using ComposeResult = Result<T, ComposeError>;

}  // namespace zorva::compose
