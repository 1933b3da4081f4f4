#pragma once
// One declaration per argument. Each argument of a subcommand is declared once, bound to the
// field of the subcommand's record (command.h) that receives it, and both the tree that the
// parser matches and the help shows and the reading of the parser's matches back into the
// record are made from that declaration, so the two cannot disagree.
//
// The field's type gives the value kind (and an enumeration's words), whether the argument
// repeats, and whether it may be left out: an optional field arrives absent, a flag false and
// a list empty, so an argument is required exactly when its field always holds a value and it
// has no default. The declaration adds the rest: position, default, help text and rules.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "command.h"
#include "enums.h"
#include "outputs.h"
#include "parser.h"
#include "tree.h"

// The argument bound to `Record::field`; its id is the field's name.
#define ZORVA_ARG(Record, field) ::zorva::cli::decl::Bind<&Record::field>(#field)

namespace zorva::cli::decl {

namespace detail {

template <class T>
inline constexpr bool kOptional = false;
template <class T>
inline constexpr bool kOptional<std::optional<T>> = true;
template <class T>
inline constexpr bool kList = false;
template <class T>
inline constexpr bool kList<std::vector<T>> = true;

// The type of one value: an optional's or a list's element, else the field's own type.
template <class T>
struct ValueOf {
  using type = T;
};
template <class T>
struct ValueOf<std::optional<T>> {
  using type = T;
};
template <class T>
struct ValueOf<std::vector<T>> {
  using type = T;
};

template <class V>
constexpr ValueKind kind_of() {
  if constexpr (std::is_same_v<V, bool>) return ValueKind::Flag;
  else if constexpr (std::is_same_v<V, std::string>) return ValueKind::Text;
  else if constexpr (std::is_same_v<V, std::filesystem::path>) return ValueKind::Path;
  else if constexpr (std::is_same_v<V, std::uint64_t>) return ValueKind::U64;
  else if constexpr (std::is_same_v<V, std::uint32_t>) return ValueKind::U32;
  else if constexpr (std::is_same_v<V, float>) return ValueKind::F32;
  else if constexpr (std::is_same_v<V, double>) return ValueKind::F64;
  else if constexpr (std::is_same_v<V, Center>) return ValueKind::Center;
  else {
    static_assert(std::is_enum_v<V>, "no value kind reads a field of this type");
    return ValueKind::Enum;
  }
}

template <class M>
struct Member;
template <class R, class T>
struct Member<T R::*> {
  using record = R;
  using type = T;
};

inline std::string kebab(std::string_view id) {
  std::string s(id);
  for (char& c : s)
    if (c == '_') c = '-';
  return s;
}
inline std::string upper(std::string_view id) {
  std::string s(id);
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace detail

// Takes each field's value out of the matches; remembers the first field that had none.
class Reading {
 public:
  explicit Reading(Matches& m) : m_(m) {}

  template <class T>
  T field(const Arg& a) {
    if constexpr (detail::kList<T>) {
      return m_.take_all<typename T::value_type>(a.id);
    } else if constexpr (detail::kOptional<T>) {
      return value<typename T::value_type>(a);
    } else {
      if (auto v = value<T>(a)) return std::move(*v);
      if (!missing_) missing_ = a.id;
      return T{};
    }
  }

  // The refusal of the first field that had no value, if any had none.
  std::optional<ReadError> refusal() const {
    if (!missing_) return std::nullopt;
    return ReadError{ErrorKind::MissingRequiredArgument,
                     fmt::format("the following required argument was not provided: {}", *missing_)};
  }

 private:
  template <class V>
  std::optional<V> value(const Arg& a) {
    if constexpr (std::is_enum_v<V>) {
      const std::optional<EnumIndex> i = m_.take<EnumIndex>(a.id);
      if (!i) return std::nullopt;
      return from_word<V>(a.words[i->value]);
    } else {
      return m_.take<V>(a.id);
    }
  }

  Matches& m_;
  std::optional<std::string> missing_;
};

// How the field of one declared argument is read, and, for a path, what is written there.
template <class R>
struct Binding {
  void (*read)(R& record, Reading& in, const Arg& arg) = nullptr;
  // The path the field holds (none when absent); null for a field that holds no path.
  std::optional<std::filesystem::path> (*path)(const R& record) = nullptr;
  // What an output is, or the record's choice of it (a format option's, say), with the
  // extensions of what goes beside it and the names of the files a folder gets.
  Writes writes = Writes::File;
  Writes (*choose)(const R& record) = nullptr;
  std::span<const std::string_view> beside;
  std::span<const std::string_view> holds;
  std::vector<std::string> (*holds_of)(const R& record) = nullptr;
  // How the writer knows what an earlier run of it wrote beside the output or as the folder
  // it writes into (store::output::Request), which it replaces; anything else there only
  // when the record's `force` is set.
  bool (*earlier)(const zorva::fs::Place&) = nullptr;
  bool (*earlier_folder)(const zorva::fs::Dir&) = nullptr;
  std::string_view by;
  bool R::*force = nullptr;
  // Whether this run adds to the bundle at the path; null: every run that names it does.
  bool (*adds_when)(const R& record) = nullptr;
};

// One declared argument of a subcommand whose record is R, and how its field is read.
template <class R>
struct Field {
  Arg arg;
  Binding<R> binding;
};

template <auto M>
void read_into(typename detail::Member<decltype(M)>::record& record, Reading& in, const Arg& a) {
  record.*M = in.field<typename detail::Member<decltype(M)>::type>(a);
}

template <auto M>
std::optional<std::filesystem::path> path_of(const typename detail::Member<decltype(M)>::record& record) {
  return record.*M;
}

// A number's shortest text that reads back to the same value ("100000", "0.8", "1" for 1.0).
template <class N>
std::string number_text(N v) {
  char buf[64];
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// The declaration of one argument of a subcommand whose record is R: what the field gave it
// (see Bind), and the position, help text and rules that the declaration adds.
template <class R>
class Decl {
 public:
  Decl&& positional() && {
    a_.long_name.clear();
    return std::move(*this);
  }
  Decl&& help(std::string_view text) && {
    a_.help = std::string(text);
    return std::move(*this);
  }
  Decl&& hidden() && {
    a_.hidden = true;
    return std::move(*this);
  }
  Decl&& hyphen_values() && {
    a_.allow_hyphen_values = true;
    return std::move(*this);
  }
  Decl&& conflicts(std::string_view other_id) && {
    a_.conflicts_with = std::string(other_id);
    return std::move(*this);
  }
  Decl&& used_with(std::string_view other_id) && {
    a_.used_with = std::string(other_id);
    return std::move(*this);
  }
  // In place of the id's kebab and upper case.
  Decl&& names(std::string_view long_name, std::string_view value_name) && {
    a_.long_name = std::string(long_name);
    a_.value_name = std::string(value_name);
    return std::move(*this);
  }
  Decl&& bound(Bound b) && {
    a_.bound = b;
    return std::move(*this);
  }
  // An output: the command writes a `what` of this kind at the path, which every run
  // checks before any work (outputs.h). Only a path names one.
  Decl&& writes(std::string_view what, Writes kind = Writes::File) && {
    a_.output = std::string(what);
    binding_.writes = kind;
    return std::move(*this);
  }
  Decl&& writes(std::string_view what, Writes (*choose)(const R&)) && {
    a_.output = std::string(what);
    binding_.choose = choose;
    return std::move(*this);
  }
  // A file of a kind the command reads whole and parses (`what`, as its admission names it).
  Decl&& reads(std::string_view what) && {
    a_.reads = std::string(what);
    return std::move(*this);
  }
  // What the output's writer puts beside it, by the extension that replaces the output's
  // own ("meta.json"), and the files it puts into a folder output: the check judges them
  // too before any work.
  Decl&& beside(std::span<const std::string_view> extensions) && {
    binding_.beside = extensions;
    return std::move(*this);
  }
  Decl&& holds(std::span<const std::string_view> names) && {
    binding_.holds = names;
    return std::move(*this);
  }
  Decl&& holds(std::vector<std::string> (*choose)(const R&)) && {
    binding_.holds_of = choose;
    return std::move(*this);
  }
  // What the writer `by` replaces beside the output and in its folder: files an earlier run
  // of it wrote (either test may be none), anything else only with `force`. The check
  // refuses the rest before any work.
  Decl&& replaces(std::string_view by, bool (*earlier)(const zorva::fs::Place&),
                  bool (*earlier_folder)(const zorva::fs::Dir&), bool R::*force) && {
    binding_.by = by;
    binding_.earlier = earlier;
    binding_.earlier_folder = earlier_folder;
    binding_.force = force;
    return std::move(*this);
  }
  // The bundle the command adds to, on every run or on those `when` picks: links among its
  // own folders are refused before any work (outputs.h), whatever the work would measure.
  Decl&& adds_to_bundle(bool (*when)(const R&) = nullptr) && {
    a_.adds_to_bundle = true;
    binding_.adds_when = when;
    return std::move(*this);
  }

  operator Field<R>() && {
    a_.required = always_holds_ && !a_.default_text;
    if ((!a_.output.empty() || a_.adds_to_bundle) && !binding_.path) {
      std::fprintf(stderr, "zorva-graph: `%s` is declared written but holds no path\n", a_.id.c_str());
      std::abort();
    }
    return Field<R>{std::move(a_), binding_};
  }

 protected:
  Decl(std::string_view id, ValueKind kind, std::span<const std::string_view> words, bool list,
       bool always_holds, Binding<R> binding)
      : always_holds_(always_holds), binding_(binding) {
    a_.id = std::string(id);
    a_.long_name = detail::kebab(id);
    a_.value_name = detail::upper(id);
    a_.kind = kind;
    a_.words = words;
    a_.multiple = list;
  }
  Decl&& set_default(std::string text) && {
    a_.default_text = std::move(text);
    return std::move(*this);
  }

 private:
  Arg a_;
  bool always_holds_ = false;
  Binding<R> binding_;
};

// Declares the argument bound to the field `M` (see ZORVA_ARG): an option named after its id
// unless made positional. A default, where the field takes one, comes first.
template <auto M>
class Bind : public Decl<typename detail::Member<decltype(M)>::record> {
  using Record = typename detail::Member<decltype(M)>::record;
  using Type = typename detail::Member<decltype(M)>::type;
  using Value = typename detail::ValueOf<Type>::type;
  // A field that always holds a value: its argument must be given, or have a default.
  static constexpr bool kAlwaysHolds =
      !detail::kOptional<Type> && !detail::kList<Type> && !std::is_same_v<Type, bool>;
  static constexpr bool kTextual =
      std::is_same_v<Value, std::string> || std::is_same_v<Value, std::filesystem::path>;

  static constexpr std::span<const std::string_view> words() {
    if constexpr (std::is_enum_v<Value>) return enum_possible_values<Value>();
    else return {};
  }
  static Binding<Record> binding() {
    Binding<Record> b;
    b.read = &read_into<M>;
    if constexpr (std::is_same_v<Value, std::filesystem::path> && !detail::kList<Type>) b.path = &path_of<M>;
    return b;
  }

 public:
  explicit Bind(std::string_view id)
      : Decl<Record>(id, detail::kind_of<Value>(), words(), detail::kList<Type>, kAlwaysHolds, binding()) {}

  // The default as a user would type it.
  Decl<Record>&& def(std::string_view text) &&
    requires(kAlwaysHolds && kTextual)
  {
    return std::move(*this).set_default(std::string(text));
  }
  // A number's default as its shortest text ("100000", "0.8", "1" for 1.0), an
  // enumeration's as its word.
  Decl<Record>&& def(Value v) &&
    requires(kAlwaysHolds && !kTextual)
  {
    if constexpr (std::is_enum_v<Value>)
      return std::move(*this).set_default(std::string(word(v)));
    else
      return std::move(*this).set_default(number_text(v));
  }
};

// A subcommand declared once: its name, the variant of CliCommand that receives it (which
// also names its argument group), its about text and its arguments in declaration order.
// Trees made of it view its arguments, so a declaration outlives every tree made of it.
template <class R>
class Subcommand {
 public:
  Subcommand(std::string_view name, std::string_view variant, std::string_view about,
             std::initializer_list<Field<R>> fields)
      : name_(name), variant_(variant), about_(about) {
    for (const Field<R>& f : fields) {
      args_.push_back(f.arg);
      bindings_.push_back(f.binding);
    }
  }
  Subcommand(const Subcommand&) = delete;
  Subcommand& operator=(const Subcommand&) = delete;

  std::string_view name() const { return name_; }

  Command command() const {
    Command c;
    c.name = std::string(name_);
    c.about = std::string(about_);
    c.args = args_;
    if (!args_.empty()) {
      ArgGroup g{std::string(variant_), {}};
      for (const Arg& a : args_) g.ids.push_back(a.id);
      c.groups.push_back(std::move(g));
    }
    return c;
  }

  // Reads the matches, which it uses up, into the record, field by field in declaration order.
  Result<R, ReadError> read(Matches& m) const {
    Reading in(m);
    R record{};
    for (std::size_t i = 0; i < args_.size(); ++i) bindings_[i].read(record, in, args_[i]);
    if (std::optional<ReadError> refused = in.refusal()) return fail(std::move(*refused));
    return record;
  }

  // The outputs the record names, in declaration order, each with what is written there.
  std::vector<Output> outputs(const R& record) const {
    std::vector<Output> out;
    for (std::size_t i = 0; i < args_.size(); ++i) {
      const Binding<R>& b = bindings_[i];
      if (args_[i].output.empty()) continue;
      if (std::optional<std::filesystem::path> p = b.path(record)) {
        store::output::Request r{std::move(*p), b.choose ? b.choose(record) : b.writes};
        r.beside.assign(b.beside.begin(), b.beside.end());
        if (r.writes == Writes::Folder) r.holds.assign(b.holds.begin(), b.holds.end());
        if (r.writes == Writes::Folder && b.holds_of) r.holds = b.holds_of(record);
        if (!b.by.empty() && !(b.force && record.*b.force)) {
          r.earlier = b.earlier;
          r.earlier_folder = b.earlier_folder;
          r.by = b.by;
          r.force = "--force";
        }
        out.push_back(Output{&args_[i], std::move(r)});
      }
    }
    return out;
  }
  // The bundles the record's run adds to, in declaration order.
  std::vector<std::filesystem::path> bundles_added_to(const R& record) const {
    std::vector<std::filesystem::path> out;
    for (std::size_t i = 0; i < args_.size(); ++i) {
      const Binding<R>& b = bindings_[i];
      if (!args_[i].adds_to_bundle || (b.adds_when && !b.adds_when(record))) continue;
      if (std::optional<std::filesystem::path> p = b.path(record)) out.push_back(std::move(*p));
    }
    return out;
  }
  // The paths of the positional arguments, the bundles and files the command reads.
  std::vector<std::filesystem::path> inputs(const R& record) const {
    std::vector<std::filesystem::path> in;
    for (std::size_t i = 0; i < args_.size(); ++i) {
      if (!args_[i].positional() || !bindings_[i].path || !args_[i].output.empty()) continue;
      if (std::optional<std::filesystem::path> p = bindings_[i].path(record)) in.push_back(std::move(*p));
    }
    return in;
  }

 private:
  std::string_view name_;
  std::string_view variant_;
  std::string_view about_;
  std::vector<Arg> args_;
  std::vector<Binding<R>> bindings_;
};

}  // namespace zorva::cli::decl
