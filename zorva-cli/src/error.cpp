/*
 * Turns string, dataset, I/O, JSON and renderer failures into one CommandError and lays it out for
 * the user. The factories in `error` store the wrapped error in a variant behind a pointer; text()
 * and causes() choose by the alternative held, and report() joins the two. Factories that know the
 * bundle's path look at the disk first, so a missing bundle replaces the failure it led to. A
 * moved-from CommandError has no Impl, and its text methods must not be called.
 */
#include "error.h"

#include <cerrno>
#include <type_traits>
#include <variant>

#include "zorva/base/os_error.h"
#include "zorva/headless/error.h"
#include "zorva/store/dataset.h"
#include "zorva/store/manifest.h"

namespace zorva::cli {

namespace {

// A bare system error with code 2 reads `No such file or directory (os error 2)` on Linux.
// Comparing the text with the code's own message is what tells the two cases apart.
std::string io_text(const IoError& e) {
  const std::string text = e.text();
  // A system error shows its code; an error with our own sentence shows the sentence alone.
  if (e.code() && text == e.code().message())
    return fmt::format("{} (os error {})", text, e.code().value());
  return text;
}

}  // namespace

struct CommandError::Impl {
  struct Static {
    // Kept as a bare pointer and copied only in text(), so it must outlive the error, as a string
    // literal does.
    const char* text;
  };
  struct Other {
    std::string text;
    std::vector<std::string> causes;
  };
  struct ParseFloat {
    bool empty;
  };
  struct Context {
    std::string text;
    // causes() relies on there being just these two types: what is not an IoError is read as a
    // json::Error, and a third type would make that std::get throw.
    std::variant<IoError, json::Error> inner;
  };
  std::variant<std::string, Static, DatasetError, IoError, json::Error, ParseFloat, Other, Context>
      error;
};

CommandError::CommandError(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defined here, where Impl is complete, because the unique_ptr
// needs the full type to delete it.
CommandError::CommandError(CommandError&&) noexcept = default;
CommandError& CommandError::operator=(CommandError&&) noexcept = default;
CommandError::~CommandError() = default;

std::string CommandError::text() const {
  // A new alternative of the variant needs an overload here. causes() gives no such reminder: an
  // alternative it does not test for simply has no causes.
  struct V {
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(const Impl::Static& s) const { return s.text; }
    std::string operator()(const DatasetError& e) const { return e.text(); }
    std::string operator()(const IoError& e) const { return io_text(e); }
    std::string operator()(const json::Error& e) const { return e.text(); }
    std::string operator()(const Impl::ParseFloat& p) const {
      return p.empty ? "cannot parse float from empty string" : "invalid float literal";
    }
    std::string operator()(const Impl::Other& o) const { return o.text; }
    std::string operator()(const Impl::Context& c) const { return c.text; }
  };
  return std::visit(V{}, impl_->error);
}

std::vector<std::string> CommandError::causes() const {
  if (const auto* d = std::get_if<DatasetError>(&impl_->error)) {
    // Only these two kinds carry an I/O error to show, so io_error() is asked for after the kind
    // is known.
    if (d->kind() == DatasetError::Kind::Io || d->kind() == DatasetError::Kind::IoBare)
      return {io_text(d->io_error())};
    return {};
  }
  if (const auto* o = std::get_if<Impl::Other>(&impl_->error)) return o->causes;
  if (const auto* c = std::get_if<Impl::Context>(&impl_->error)) {
    if (const auto* io = std::get_if<IoError>(&c->inner)) return {io_text(*io)};
    return {std::get<json::Error>(c->inner).text()};
  }
  return {};
}

// Without causes this is text() alone. A single cause stands under "Caused by:" after four spaces;
// several are numbered from 0, as in `    0: first` and `    1: second`.
std::string CommandError::report() const {
  std::string out = text();
  const auto chain = causes();
  if (chain.empty()) return out;
  out += "\n\nCaused by:";
  const bool numbered = chain.size() > 1;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    out += '\n';
    out += numbered ? fmt::format("{:>5}: ", i) : std::string("    ");
    // The number's field is five wide and ": " adds two, hence 7; later lines of a cause then
    // start under its first.
    const std::string indent(numbered ? 7 : 4, ' ');
    std::string_view rest = chain[i];
    for (std::size_t nl; (nl = rest.find('\n')) != std::string_view::npos;) {
      out += rest.substr(0, nl);
      out += '\n';
      out += indent;
      rest.remove_prefix(nl + 1);
    }
    out += rest;
  }
  return out;
}

namespace error {

namespace {
// The type of `value` picks the alternative, so callers pass exactly the type they want stored.
CommandError make(auto value) {
  auto impl = std::make_unique<CommandError::Impl>();
  impl->error = std::move(value);
  return CommandError(std::move(impl));
}
}  // namespace

CommandError from_static(const char* text) { return make(CommandError::Impl::Static{text}); }
CommandError from_string(std::string text) { return make(std::move(text)); }
CommandError from_dataset_error(DatasetError e) { return make(std::move(e)); }
std::optional<CommandError> no_bundle_at(const std::filesystem::path& bundle) {
  namespace fsys = std::filesystem;
  std::error_code ec;
  const fsys::file_status st = fsys::status(bundle, ec);
  // Tested before `ec`, because looking up a missing path can set `ec` too; the other order would
  // give no answer for it.
  if (st.type() == fsys::file_type::not_found)
    return from_string(fmt::format("no dataset bundle at {}: the path does not exist", bundle.string()));
  // A path that cannot be looked at (no permission): the reader's own error says more.
  if (ec) return std::nullopt;
  if (!fsys::is_directory(st))
    return from_string(fmt::format("no dataset bundle at {}: it is not a folder", bundle.string()));
  // symlink_status does not follow links, so a manifest that is a dangling link counts as present
  // and the caller's own error stands. So does any lookup failure other than not found.
  if (fsys::symlink_status(bundle / store::manifest::kFileName, ec).type() == fsys::file_type::not_found)
    return from_dataset_error(store::dataset::not_a_dataset(bundle));
  return std::nullopt;
}
CommandError unless_no_bundle(const std::filesystem::path& bundle, CommandError e) {
  // The disk is looked at when this runs, after the step has failed, so a successful command pays
  // nothing for the check.
  if (auto none = no_bundle_at(bundle)) return std::move(*none);
  return e;
}
CommandError from_open_error(const std::filesystem::path& bundle, DatasetError e) {
  return unless_no_bundle(bundle, from_dataset_error(std::move(e)));
}
CommandError from_io_error(IoError e) { return make(std::move(e)); }
CommandError from_io_error_at(const std::filesystem::path& path, IoError e) {
  // The path text is worked out from `e` in a statement of its own, before `e` is moved from;
  // within one call the order of the arguments would not be fixed.
  std::filesystem::path named = failed_path_text(path, e);
  return from_dataset_error(DatasetError::io(std::move(named), std::move(e)));
}
CommandError from_json_error(json::Error e) { return make(std::move(e)); }
CommandError from_parse_float_error(bool empty) {
  return make(CommandError::Impl::ParseFloat{empty});
}
CommandError from_other_error(std::string text, std::vector<std::string> causes) {
  return make(CommandError::Impl::Other{std::move(text), std::move(causes)});
}
CommandError view_file_error(const std::filesystem::path& view, std::string_view option, headless::Error e) {
  // Only ENOENT gets the hint about the option, and the renderer's context is dropped for it.
  // Every other failure keeps its context.
  if (const auto* io = std::get_if<IoError>(&e.wrapped()); io && io->code().value() == ENOENT)
    return from_string(fmt::format("no view file at {}: {} takes the path of a view file, such as "
                                   "`<bundle>/views/default.json`",
                                   view.string(), option));
  return from_headless_error(std::move(e));
}

CommandError from_headless_error(headless::Error e) {
  // Both parts go into locals so that the visitor can move out of them.
  std::string context = e.context();
  headless::Error::Wrapped wrapped = e.wrapped();
  // An empty context leaves the inner error to stand alone; otherwise the context becomes the
  // first line and the inner error its cause. I/O and JSON errors keep their type under a context,
  // while the other two are reduced to their text.
  return std::visit(
      [&](auto& inner) -> CommandError {
        using T = std::decay_t<decltype(inner)>;
        if constexpr (std::is_same_v<T, std::monostate>)
          return from_string(std::move(context));
        else if constexpr (std::is_same_v<T, headless::Error::Said>)
          return context.empty() ? from_string(std::move(inner.text)) : from_other_error(std::move(context), {inner.text});
        else if constexpr (std::is_same_v<T, DatasetError>)
          return context.empty() ? from_dataset_error(std::move(inner)) : from_other_error(std::move(context), {inner.text()});
        else if constexpr (std::is_same_v<T, IoError>)
          return context.empty() ? from_io_error(std::move(inner)) : with_context(std::move(inner), std::move(context));
        else
          return context.empty() ? from_json_error(std::move(inner)) : with_context(std::move(inner), std::move(context));
      },
      wrapped);
}

CommandError with_context(IoError inner, std::string context) {
  return make(CommandError::Impl::Context{std::move(context), std::move(inner)});
}
CommandError with_context(json::Error inner, std::string context) {
  return make(CommandError::Impl::Context{std::move(context), std::move(inner)});
}

}  // namespace error

CommandError writer_busy_message(const DatasetError& e) {
  if (e.kind() == DatasetError::Kind::WriterBusy)
    return error::format_message("WRITER_BUSY: {}", e.message());
  return error::format_message("writer lock: {}", e.text());
}

// The lock's message is built first and gives way when unless_no_bundle finds no bundle at the
// path.
CommandError writer_lock_error(const std::filesystem::path& bundle, const DatasetError& e) {
  return error::unless_no_bundle(bundle, writer_busy_message(e));
}

}  // namespace zorva::cli
