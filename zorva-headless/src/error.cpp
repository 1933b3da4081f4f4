/*
 * Gives the headless code one error value and reads text files under it. An error holds a context
 * and a wrapped cause; text() shows the context when there is one, so under() first moves the old
 * context into the cause. The detail functions charge a file to the memory budget twice on one
 * admission: its bytes before reading, its parsed form before parsing.
 */
#include "zorva/headless/error.h"

#include <cerrno>
#include <type_traits>

#include <fmt/core.h>

#include "zorva/base/fs.h"
#include "zorva/base/utf8.h"

namespace zorva::headless {

std::string Error::text() const {
  if (!context_.empty()) return context_;
  return cause();
}

std::string Error::cause() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, std::monostate>)
          return {};
        else if constexpr (std::is_same_v<E, Said>)
          return e.text;
        else
          return e.text();
      },
      wrapped_);
}

Error Error::in_file(const std::filesystem::path& path, Error inner) {
  return under(utf8::lossy(path.string()), std::move(inner));
}

// Context "a" over cause "b", named "n", becomes context "n" with cause "a: b". An empty cause is
// replaced by the old context alone, so no stray ": " appears. An error without a context keeps
// its wrapped type.
Error Error::under(std::string named, Error inner) {
  if (std::holds_alternative<std::monostate>(inner.wrapped_)) return Error(Said{std::move(inner.context_)}, std::move(named));
  if (!inner.context_.empty()) return Error(Said{inner.context_ + ": " + inner.cause()}, std::move(named));
  return Error(std::move(inner.wrapped_), std::move(named));
}

HeadlessResult<std::string> read_text_file(const std::filesystem::path& path) {
  auto bytes = fs::read_user_file(path);
  if (!bytes) return fail(Error::io(std::move(bytes.error()), path));
  if (!utf8::valid(*bytes))
    return fail(Error::io(IoError::other("stream did not contain valid UTF-8", EILSEQ), path));
  return std::move(*bytes);
}

namespace detail {
namespace {

Error refused(const DatasetError& e) {
  return Error::dataset(DatasetError::admission(e.message() + "; run it where more memory is free"));
}

}  // namespace

HeadlessResult<budget::FileAdmission> admit_file_text(const std::filesystem::path& path, const FileKind& kind,
                                                      const budget::SharedBudget& memory) {
  auto admitted =
      budget::FileAdmission::before_read(memory, path, fmt::format("the {} {}", kind.what, utf8::lossy(path.string())));
  if (!admitted) return fail(refused(admitted.error()));
  return std::move(*admitted);
}

// Needs the admission that admit_file_text returned, and grows it before the parser allocates
// anything.
HeadlessResult<> admit_file_parse(budget::FileAdmission& held, const FileKind& kind, std::string_view text) {
  if (auto grown = held.before_parse(text.size(), kind.parse_holds(text)); !grown) return fail(refused(grown.error()));
  return {};
}

}  // namespace detail

}  // namespace zorva::headless
