#pragma once
// CommandError: the one error of zorva-graph's subcommands. It keeps the error it wraps whole,
// so the text the user reads and the chain of causes under it stay available, and prints
// them in one layout ("Caused by:" with the causes nearest first).
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/core.h>

#include "zorva/base/io_error.h"
#include "zorva/base/json/error.h"
#include "zorva/base/result.h"
#include "zorva/core/error.h"

namespace zorva::headless {
class Error;
}

namespace zorva::cli {

class CommandError {
 public:
  struct Impl;
  explicit CommandError(std::unique_ptr<Impl> impl);
  CommandError(CommandError&&) noexcept;
  CommandError& operator=(CommandError&&) noexcept;
  ~CommandError();

  // The first printed line.
  std::string text() const;
  // The errors below it, nearest first.
  std::vector<std::string> causes() const;
  // The printed form that follows "Error: ".
  std::string report() const;

 private:
  std::unique_ptr<Impl> impl_;  // keeps the error side of every result one pointer wide
};
// Every command result carries one; a wider error would widen them all.
static_assert(sizeof(CommandError) == sizeof(void*));

template <class T = void>
using CommandResult = Result<T, CommandError>;

namespace error {

CommandError from_static(const char* text);
CommandError from_string(std::string text);
CommandError from_dataset_error(DatasetError e);
// What a command that reads `bundle` says when nothing there is a bundle: "no dataset bundle
// at {}: the path does not exist" (or ": it is not a folder"), or the store's "{} is not a
// Zorva dataset" for a folder without a manifest; none when a manifest is there.
std::optional<CommandError> no_bundle_at(const std::filesystem::path& bundle);
// `e`, the failure of a step that read `bundle`, unless no bundle is there: then that.
CommandError unless_no_bundle(const std::filesystem::path& bundle, CommandError e);
// A bundle that did not open, as unless_no_bundle says it.
CommandError from_open_error(const std::filesystem::path& bundle, DatasetError e);
CommandError from_io_error(IoError e);
// A file or folder the user named that could not be made, opened or written: the path as
// given (with the folder on the way that is missing or is a file, when that is why) and
// the system's error under it.
CommandError from_io_error_at(const std::filesystem::path& path, IoError e);
// A JSON reader or writer error: "{message} at line {L} column {C}" when it has a position.
CommandError from_json_error(json::Error e);
// An error of the headless renderers, printed the way this module prints what it wraps.
CommandError from_headless_error(headless::Error e);
// A view file named by `option` (--view, --from-view) that could not be read: a name where
// no file is says that the option takes a view file's path; any other failure as it is.
CommandError view_file_error(const std::filesystem::path& view, std::string_view option, headless::Error e);
// A decimal number that did not read: `empty` tells the empty text apart.
CommandError from_parse_float_error(bool empty);
// Another library's error, given by its text and its causes (nearest first).
CommandError from_other_error(std::string text, std::vector<std::string> causes = {});
// A context text over an I/O or JSON error, such as the path of a file that could not be read
// or parsed; the error becomes its first cause.
CommandError with_context(IoError inner, std::string context);
CommandError with_context(json::Error inner, std::string context);

// The same over a failed result; a success passes through unchanged.
template <class T, class E>
CommandResult<T> with_context(Result<T, E> result, std::string context) {
  if (!result) return fail(with_context(std::move(result.error()), std::move(context)));
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*result);
}

template <class... A>
CommandError format_message(fmt::format_string<A...> f, A&&... args) {
  if constexpr (sizeof...(A) == 0)
    return from_string(std::string(f.get().data(), f.get().size()));
  else
    return from_string(fmt::format(f, std::forward<A>(args)...));
}

}  // namespace error

// A failure to take a bundle's writer lock: "WRITER_BUSY: {holder}" when another process
// holds it, else "writer lock: {the dataset error's sentence}".
CommandError writer_busy_message(const DatasetError& e);
// The same for the lock of `bundle`, which a command then opens: a path that holds no
// bundle is said to (no_bundle_at) rather than as the lock's error.
CommandError writer_lock_error(const std::filesystem::path& bundle, const DatasetError& e);

}  // namespace zorva::cli
