#pragma once
// The one error of the headless pieces. It keeps what it wraps whole (an I/O error, a JSON
// reader's error, an engine error) under an optional context, such as the path of the file
// that could not be read, so that each program prints it in its own layout: the context
// first, the wrapped error as its cause.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "zorva/base/io_error.h"
#include "zorva/base/json/error.h"
#include "zorva/base/os_error.h"
#include "zorva/base/result.h"
#include "zorva/core/budget.h"
#include "zorva/core/error.h"

namespace zorva::headless {

class Error {
 public:
  // A cause in words of our own, said under a context: a script file's parse error under
  // the file's path.
  struct Said {
    std::string text;
  };
  using Wrapped = std::variant<std::monostate, IoError, json::Error, DatasetError, Said>;

  // A sentence of our own.
  static Error message(std::string text) { return Error(std::monostate{}, std::move(text)); }
  // An I/O failure at a path the caller was given, which is printed above it (with the
  // folder on the way that is missing or is a file, when that is why).
  static Error io(IoError e, const std::filesystem::path& at) {
    std::string named = failed_path_text(at, e);
    return Error(std::move(e), std::move(named));
  }
  static Error json(json::Error e, std::string context = {}) { return Error(std::move(e), std::move(context)); }
  static Error dataset(DatasetError e) { return Error(std::move(e), {}); }
  // What failed in the file at `path` once it was read, under the path (as displayed): the
  // path is the first line, what failed its cause. A context `inner` had comes before its
  // own cause ("`style`: invalid type ...").
  static Error in_file(const std::filesystem::path& path, Error inner);
  // The same under any context: a script's line and command over what failed there.
  static Error under(std::string context, Error inner);

  const Wrapped& wrapped() const { return wrapped_; }
  // The message of a plain error, or the context over a wrapped one (empty: none).
  const std::string& context() const { return context_; }
  // The first line a user reads: the context when there is one, else the wrapped error's text.
  std::string text() const;
  // The text of what is wrapped, below the context; empty for a sentence of our own.
  std::string cause() const;

 private:
  Error(Wrapped w, std::string context) : wrapped_(std::move(w)), context_(std::move(context)) {}
  Wrapped wrapped_;
  std::string context_;
};

template <class T = void>
using HeadlessResult = Result<T, Error>;

// A whole file read as UTF-8 text; a failure (bytes that are not UTF-8 included) is the
// I/O error under the file's path.
HeadlessResult<std::string> read_text_file(const std::filesystem::path& path);

namespace detail {
inline Error as_error(Error e) { return e; }
inline Error as_error(std::string e) { return Error::message(std::move(e)); }
inline Error as_error(json::Error e) { return Error::json(std::move(e)); }
}  // namespace detail

// A kind of file the user names, as its admission says it ("the view v.json") and what its
// parse holds beyond the text it is made from (a bound, json::held_bound for JSON).
struct FileKind {
  std::string_view what;
  std::uint64_t (*parse_holds)(std::string_view text);
};

namespace detail {
// `memory` asked for the file's text (its size, when the file has one), then for the text
// and what `kind`'s parse makes of it: a refusal is the admission's own, naming the file
// and what to do.
HeadlessResult<budget::FileAdmission> admit_file_text(const std::filesystem::path& path, const FileKind& kind,
                                                      const budget::SharedBudget& memory);
HeadlessResult<> admit_file_parse(budget::FileAdmission& held, const FileKind& kind, std::string_view text);
}  // namespace detail

// The one way a file the user named is read: whole, as UTF-8 text, then made sense of by
// `parse` (text in, a Result out whose error is an Error, a message or a JSON reader's
// error). Whatever fails, the read or the parse, names the file: every failure is said
// under its path. What the text and its parse hold is admitted against `memory` (the
// memory free now) before either is made, and given back once the value is made.
template <class Parse>
auto read_named_file(const std::filesystem::path& path, const FileKind& kind, Parse&& parse,
                     const budget::SharedBudget& memory = budget::MemoryBudget::make_available())
    -> HeadlessResult<typename std::invoke_result_t<Parse&, std::string_view>::value_type> {
  auto held = detail::admit_file_text(path, kind, memory);
  if (!held) return fail(std::move(held.error()));
  auto text = read_text_file(path);
  if (!text) return fail(std::move(text.error()));
  if (auto admitted = detail::admit_file_parse(*held, kind, *text); !admitted)
    return fail(std::move(admitted.error()));
  auto r = parse(std::string_view(*text));
  if (!r) return fail(Error::in_file(path, detail::as_error(std::move(r.error()))));
  return std::move(*r);
}

}  // namespace zorva::headless
