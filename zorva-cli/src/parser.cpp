/*
 * Turns the argument list into Matches, or into a ParseError that carries the complete text to
 * print. Help and version screens travel as errors too, so a successful result means that a
 * subcommand was parsed in full. parse reads the first token and settles the root options and
 * `help` itself; parse_sub walks the remaining tokens and sends each value through convert, which
 * also applies the sanity bounds. Checks between arguments follow the walk, and defaults are
 * filled in last, because until then contains has to mean that the user typed the argument.
 */
#include "parser.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <fmt/core.h>

#include "help_text.h"
#include "values.h"
#include "zorva/base/format.h"
#include "zorva/base/utf8.h"

namespace zorva::cli {

namespace {

// Ends with its own newline, so the messages that finish with it add none.
constexpr std::string_view kClosing = "For more information, try '--help'.\n";

// "error: ..." lines, optional tips, then the usage and the closing line.
std::string with_usage(std::string_view first, const std::vector<std::string>& tips,
                       std::string_view usage) {
  std::string s = fmt::format("error: {}\n", first);
  for (const std::string& t : tips) s += fmt::format("\n  tip: {}\n", t);
  s += fmt::format("\nUsage: {}\n\n{}", usage, kClosing);
  return s;
}

ParseError err(ErrorKind kind, std::string text) { return ParseError{kind, std::move(text)}; }


// Prints no usage line, unlike with_usage: the argument was recognised and only its value is
// wrong. convert passes InvalidValue for a text that cannot be read and ValueValidation for a
// readable value that breaks its bound.
ParseError invalid_value(ErrorKind kind, std::string_view text, const Arg& a,
                         std::string_view reason) {
  return err(kind, fmt::format("error: invalid value '{}' for '{}': {}\n\n{}", format::shown(text),
                               display(a), reason, kClosing));
}

// Raised by parse_sub when an option is last or is followed by another option, and by
// parse_enum_option for an empty text. For an enum option, `--x` at the end and `--x=` therefore
// give the same message.
ParseError no_value(const Arg& a) {
  std::string s = fmt::format("error: a value is required for '{}' but none was supplied\n",
                              display(a));
  if (a.kind == ValueKind::Enum)
    s += fmt::format("  [possible values: {}]\n", joined_words(a.words));
  s += "\n";
  s += kClosing;
  return err(ErrorKind::NoValue, std::move(s));
}

// The candidate most similar to `given` above 0.7; later candidates win ties.
std::optional<std::string> similar(std::string_view given,
                                   const std::vector<std::string>& candidates) {
  std::optional<std::string> best;
  double best_score = 0.7;
  for (const std::string& c : candidates) {
    const double score = jaro_similarity(given, c);
    // The tie rule applies only once there is a best, so a first candidate at exactly 0.7 is not
    // suggested.
    if (score > best_score || (best && score == best_score)) {
      best_score = score;
      best = c;
    }
  }
  return best;
}

std::string format_bound_number(double v) {
  // The message for a value that is not finite can pass NaN, which gets a fixed spelling here
  // before shortest is reached.
  if (std::isnan(v)) return "NaN";
  return shortest(v);
}

// The reason a converted value breaks its sanity bound, if it does.
std::optional<std::string> check_bound(const Arg& a, const ArgValue& v) {
  // A U32 is widened to 64 bits so that one comparison serves both types. Both ends are allowed:
  // with lo 1 and hi 10, the values 1 and 10 pass while 0 and 11 are refused. A value of any other
  // type passes unchecked.
  if (const auto* b = std::get_if<IntBound>(&a.bound)) {
    std::uint64_t x = 0;
    if (const auto* p = std::get_if<std::uint64_t>(&v)) x = *p;
    else if (const auto* q = std::get_if<std::uint32_t>(&v)) x = *q;
    else return std::nullopt;
    if (x < b->lo || x > b->hi) return fmt::format("{} is not in {}..={}", x, b->lo, b->hi);
    return std::nullopt;
  }
  if (const auto* b = std::get_if<FloatBound>(&a.bound)) {
    double x = 0;
    if (const auto* p = std::get_if<double>(&v)) x = *p;
    else if (const auto* q = std::get_if<float>(&v)) x = *q;
    else return std::nullopt;
    // Has to come before the comparisons: NaN compares false with every number, so it would pass
    // as neither below nor above the range.
    if (!std::isfinite(x)) return fmt::format("{} is not a finite number", format_bound_number(x));
    // With lo 0 and hi 1, the value 0 passes when lo is inclusive and is refused when it is
    // exclusive; 1 passes either way.
    const bool below = b->lo_exclusive ? x <= b->lo : x < b->lo;
    if (below || x > b->hi) {
      if (b->lo_exclusive)
        return fmt::format("{} must be above {} and at most {}", format_bound_number(x),
                           format_bound_number(b->lo), format_bound_number(b->hi));
      return fmt::format("{} is not in {}..={}", format_bound_number(x),
                         format_bound_number(b->lo), format_bound_number(b->hi));
    }
  }
  return std::nullopt;
}

// Typed values and default texts both come through here, so a default has to meet the same bounds.
// A path is taken without a UTF-8 check, since file names may hold other bytes, and an enum leaves
// bad bytes to parse_enum_option, which reports them as an invalid value. usage serves only the
// UTF-8 error.
Result<ArgValue, ParseError> convert(const Arg& a, const std::string& text,
                                     std::string_view usage) {
  auto utf8_error = [&] {
    return err(ErrorKind::InvalidUtf8,
               with_usage("invalid UTF-8 was detected in one or more arguments", {}, usage));
  };
  ArgValue out;
  switch (a.kind) {
    case ValueKind::Flag:
      out = true;
      break;
    case ValueKind::Path:
      out = std::filesystem::path(text);
      break;
    case ValueKind::Text:
      if (!utf8::valid(text)) return fail(utf8_error());
      out = text;
      break;
    case ValueKind::Enum: {
      auto v = parse_enum_option(&a, text);
      if (!v) return fail(std::move(v.error()));
      out = *v;
      break;
    }
    default: {
      if (!utf8::valid(text)) return fail(utf8_error());
      // Starts as a failure, so a kind without a case in the inner switch is refused instead of
      // passing as a value.
      Result<ArgValue, std::string> r = fail(std::string());
      switch (a.kind) {
        case ValueKind::U64: r = parse_u64(text).map([](auto x) { return ArgValue(x); }); break;
        case ValueKind::U32: r = parse_u32(text).map([](auto x) { return ArgValue(x); }); break;
        case ValueKind::F32: r = parse_f32(text).map([](auto x) { return ArgValue(x); }); break;
        case ValueKind::F64: r = parse_f64(text).map([](auto x) { return ArgValue(x); }); break;
        case ValueKind::Center:
          r = parse_center(text).map([](auto x) { return ArgValue(x); });
          break;
        default: break;
      }
      if (!r) return fail(invalid_value(ErrorKind::InvalidValue, text, a, r.error()));
      out = std::move(*r);
    }
  }
  if (auto reason = check_bound(a, out))
    return fail(invalid_value(ErrorKind::ValueValidation, text, a, *reason));
  return out;
}

// tokens starts after the subcommand's name. The walk stops at the first problem, so of several
// bad tokens the leftmost is reported. Help reached before any problem wins over whatever follows
// it, and over missing required arguments.
Result<Matches, ParseError> parse_sub(const Command& root, const Command& sub,
                                      std::span<const std::string> tokens) {
  const std::string usage = usage_line(root, &sub);
  Matches m;
  m.subcommand = sub.name;
  std::vector<const Arg*> positionals;
  for (const Arg& a : sub.args)
    if (a.positional()) positionals.push_back(&a);
  std::map<std::string, std::size_t, std::less<>> first_seen;  // id -> order of first use
  std::size_t next_positional = 0;
  std::size_t order = 0;
  bool only_positionals = false;

  // Repeated arguments append their values in typed order, while emplace keeps the position of the
  // first use. With a repeatable --p, `--p x --f --p y` stores x and y, and leaves --p at position
  // 0 and --f at 1.
  auto store = [&](const Arg& a, const std::string& text) -> std::optional<ParseError> {
    auto v = convert(a, text, usage);
    if (!v) return std::move(v.error());
    m.values[a.id].push_back(std::move(*v));
    first_seen.emplace(a.id, order++);
    return std::nullopt;
  };

  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string& t = tokens[i];
    if (!only_positionals && t == "--") {
      only_positionals = true;
      continue;
    }
    // An empty token and a lone `-` are too short to be options and count as positionals. After
    // `--` everything does, including `-h` and a second `--`.
    if (only_positionals || t.size() < 2 || t[0] != '-') {
      if (next_positional >= positionals.size())
        return fail(err(ErrorKind::UnknownArgument,
                        with_usage(fmt::format("unexpected argument '{}' found", format::shown(t)),
                                   {}, usage)));
      // Each positional takes one token, in declared order, so with two declared a third token is
      // refused above.
      if (auto e = store(*positionals[next_positional++], t)) return fail(std::move(*e));
      continue;
    }
    // `-h` is the only short option, so a negative number such as `-5` in a positional's place
    // ends here too, and the tip shows how to pass it.
    if (t[1] != '-') {
      if (t == "-h") return fail(err(ErrorKind::DisplayHelp, render_help(root, &sub)));
      const std::string shown = format::shown(t);
      return fail(err(ErrorKind::UnknownArgument,
                      with_usage(fmt::format("unexpected argument '{}' found", shown),
                                 {fmt::format("to pass '{}' as a value, use '-- {}'", shown, shown)},
                                 usage)));
    }
    const std::string_view body = std::string_view(t).substr(2);
    const auto eq = body.find('=');
    // Splits at the first equals sign, so `--x=a=b` has the name x and the value "a=b". Without
    // one, eq is npos and substr takes the whole body. `--x=` gives a value that is present but
    // empty, which is not the same as none: the next token is left alone.
    const std::string name(body.substr(0, eq));
    std::optional<std::string> value;
    if (eq != std::string_view::npos) value = std::string(body.substr(eq + 1));

    // Answered before find_long, so commands need not declare `--help` among their arguments.
    if (name == "help") {
      if (value)
        return fail(err(ErrorKind::UnexpectedValue,
                        with_usage(fmt::format("unexpected value '{}' for '--help' found; no "
                                               "more were expected",
                                               format::shown(*value)),
                                   {}, usage)));
      return fail(err(ErrorKind::DisplayHelp, render_help(root, &sub)));
    }
    const Arg* a = sub.find_long(name);
    if (!a) {
      // Hidden options are kept out of the suggestions. `help` is added by hand because it is not
      // declared, and being last it wins a tie.
      std::vector<std::string> names;
      for (const Arg& x : sub.args)
        if (!x.positional() && !x.hidden) names.push_back(x.long_name);
      names.emplace_back("help");
      std::vector<std::string> tips;
      if (auto s = similar(name, names))
        tips.push_back(fmt::format("a similar argument exists: '--{}'", *s));
      return fail(err(ErrorKind::UnknownArgument,
                      with_usage(fmt::format("unexpected argument '--{}' found", format::shown(name)),
                                 tips, usage)));
    }
    // Tested before the value is looked at, so a second use is reported as a repeat even if its
    // value is missing or bad. Flags are covered too.
    if (m.contains(a->id) && !a->multiple)
      return fail(err(ErrorKind::UsedMultipleTimes,
                      with_usage(fmt::format("the argument '{}' cannot be used multiple times",
                                             display(*a)),
                                 {}, usage)));
    if (!a->takes_value()) {
      if (value)
        return fail(err(ErrorKind::UnexpectedValue,
                        with_usage(fmt::format("unexpected value '{}' for '{}' found; no more "
                                               "were expected",
                                               format::shown(*value), display(*a)),
                                   {}, usage)));
      m.values[a->id].push_back(true);
      first_seen.emplace(a->id, order++);
      continue;
    }
    if (!value) {
      // With `--x --y`, the second token is not swallowed and --x is reported as lacking a value.
      // A lone `-` or an empty token is accepted. allow_hyphen_values lets `-5` through, but
      // equally any other token with a leading hyphen, `--y` included. `--x=-5` never reaches this
      // test.
      const bool next_is_option =
          i + 1 < tokens.size() && tokens[i + 1].size() > 1 && tokens[i + 1][0] == '-';
      if (i + 1 >= tokens.size() || (next_is_option && !a->allow_hyphen_values))
        return fail(no_value(*a));
      value = tokens[++i];
    }
    if (auto e = store(*a, *value)) return fail(std::move(*e));
  }

  // Exclusive pairs, reported in the order the two were given.
  for (const Arg& a : sub.args) {
    // It is enough that one side of a pair declares the conflict. Both ids have an entry in
    // first_seen here, since both were typed: with --b at position 0 and --a at 1, the message
    // names --b first.
    if (a.conflicts_with.empty() || !m.contains(a.id) || !m.contains(a.conflicts_with)) continue;
    const Arg* other = sub.find_arg(a.conflicts_with);
    const Arg* first = first_seen[a.id] < first_seen[other->id] ? &a : other;
    const Arg* second = first == &a ? other : &a;
    return fail(err(ErrorKind::ArgumentConflict,
                    with_usage(fmt::format("the argument '{}' cannot be used with '{}'",
                                           display(*first), display(*second)),
                               {}, usage)));
  }

  // Told from what was typed, before the defaults fill the values in.
  for (const Arg& a : sub.args) {
    // A useless option does not fail the parse; the note travels in m.notes and is lost with m if
    // a later check fails.
    if (a.used_with.empty() || !m.contains(a.id) || m.contains(a.used_with)) continue;
    m.notes.push_back(fmt::format("note: --{} is not used without --{}\n", a.long_name,
                                  sub.find_arg(a.used_with)->long_name));
  }

  // Gathers all missing arguments first, so one message lists them together.
  std::string missing;
  for (const Arg& a : sub.args)
    if (a.required && !m.contains(a.id)) missing += fmt::format("  {}\n", display(a));
  if (!missing.empty())
    return fail(err(ErrorKind::MissingRequiredArgument,
                    fmt::format("error: the following required arguments were not provided:\n{}"
                                "\nUsage: {}\n\n{}",
                                missing, usage, kClosing)));

  // From here on contains no longer tells a typed argument from a defaulted one, so checks on what
  // was typed belong above. A flag that was not given gets false, while another argument without a
  // default stays absent.
  for (const Arg& a : sub.args) {
    if (m.contains(a.id)) continue;
    if (a.kind == ValueKind::Flag) {
      m.values[a.id].push_back(false);
    } else if (a.default_text) {
      auto v = convert(a, *a.default_text, usage);
      if (!v) {
        // A default that does not convert is an error in the command's declaration, not in what
        // the user typed, so the process stops instead of returning a ParseError.
        std::fprintf(stderr, "zorva-graph: the default of `%s` does not parse\n", a.id.c_str());
        std::abort();
      }
      m.values[a.id].push_back(std::move(*v));
    }
  }

  return m;
}

}  // namespace

// The result is the position of the matching word in arg->words, so reordering the words changes
// what an index means. Matching is exact, including case. A null arg has no words: every text
// fails, and the message calls the argument '...'.
Result<EnumIndex, ParseError> parse_enum_option(const Arg* arg, std::string_view text) {
  const std::string shown_arg = arg ? display(*arg) : std::string("...");
  const std::span<const std::string_view> words = arg ? arg->words : std::span<const std::string_view>{};
  if (text.empty()) {
    if (arg) return fail(no_value(*arg));
    return fail(err(ErrorKind::NoValue,
                    fmt::format("error: a value is required for '...' but none was supplied\n\n{}",
                                kClosing)));
  }
  // Bytes that are not valid UTF-8 skip the match and fall through to the error below, where both
  // the message and the search for a tip use the form from format::shown.
  if (utf8::valid(text)) {
    for (std::size_t i = 0; i < words.size(); ++i)
      if (words[i] == text) return EnumIndex{i};
  }
  const std::string shown = format::shown(text);
  std::string s = fmt::format("error: invalid value '{}' for '{}'\n", shown, shown_arg);
  s += fmt::format("  [possible values: {}]\n", joined_words(words));
  std::vector<std::string> candidates(words.begin(), words.end());
  if (auto tip = similar(shown, candidates))
    s += fmt::format("\n  tip: a similar value exists: '{}'\n", *tip);
  s += "\n";
  s += kClosing;
  return fail(err(ErrorKind::InvalidValue, std::move(s)));
}

// Shows the root's usage, so it suits errors that are not tied to one subcommand.
ParseError usage_error(const Command& root, ErrorKind kind, std::string_view message) {
  return err(kind, with_usage(message, {}, usage_line(root, nullptr)));
}

// Only the first argument can be a root option, and `-h` or `-V` there ends the parse without a
// look at the rest. Everything after a subcommand's name belongs to that subcommand.
Result<Matches, ParseError> parse(const Command& root, std::span<const std::string> args) {
  const std::string root_usage = usage_line(root, nullptr);
  if (args.empty()) {
    if (root.help_on_empty)
      return fail(err(ErrorKind::DisplayHelpOnMissingArgumentOrSubcommand,
                      render_help(root, nullptr)));
    return fail(usage_error(root, ErrorKind::MissingSubcommand,
                            "a subcommand is required but one was not provided"));
  }
  const std::string& t = args[0];
  if (t == "-h" || t == "--help") return fail(err(ErrorKind::DisplayHelp, render_help(root, nullptr)));
  if (t == "-V" || t == "--version")
    return fail(err(ErrorKind::DisplayVersion, fmt::format("{} {}\n", root.name, root.version)));
  // A lone `-` is let through and ends up as an unrecognized subcommand.
  if (t.size() > 1 && t[0] == '-') {
    return fail(err(ErrorKind::UnknownArgument,
                    with_usage(fmt::format("unexpected argument '{}' found", format::shown(t)), {},
                               root_usage)));
  }
  if (!utf8::valid(t))
    return fail(err(ErrorKind::InvalidUtf8,
                    with_usage("invalid UTF-8 was detected in one or more arguments", {},
                               root_usage)));

  // Serves both a bad first word and a bad name after `help`, with the root's usage in either
  // case. `help` joins the candidates by hand, as it is handled apart from root.subcommands.
  auto unrecognized = [&](const std::string& name) {
    std::vector<std::string> names;
    for (const Command& c : root.subcommands) names.push_back(c.name);
    names.emplace_back("help");
    std::vector<std::string> tips;
    if (auto s = similar(name, names))
      tips.push_back(fmt::format("a similar subcommand exists: '{}'", *s));
    return err(ErrorKind::InvalidSubcommand,
               with_usage(fmt::format("unrecognized subcommand '{}'", format::shown(name)), tips, root_usage));
  };

  // Comes before find_subcommand, which makes `help` a reserved name. In `help a b` the extra b is
  // refused before a is looked up, and `help help`, `help -h` and `help --help` show the screen of
  // `help` itself.
  if (t == "help") {
    const auto rest = args.subspan(1);
    if (rest.empty()) return fail(err(ErrorKind::DisplayHelp, render_help(root, nullptr)));
    const std::string& name = rest[0];
    const std::string help_usage = fmt::format("{} help [COMMAND]", root.name);
    if (rest.size() > 1)
      return fail(err(ErrorKind::UnknownArgument,
                      with_usage(fmt::format("unexpected argument '{}' found", format::shown(rest[1])),
                                 {}, help_usage)));
    if (name == "help" || name == "-h" || name == "--help")
      return fail(err(ErrorKind::DisplayHelp, help_command_help(root)));
    if (!utf8::valid(name))
      return fail(err(ErrorKind::InvalidUtf8,
                      with_usage("invalid UTF-8 was detected in one or more arguments", {},
                                 help_usage)));
    const Command* sub = root.find_subcommand(name);
    if (!sub) return fail(unrecognized(name));
    return fail(err(ErrorKind::DisplayHelp, render_help(root, sub)));
  }

  const Command* sub = root.find_subcommand(t);
  if (!sub) return fail(unrecognized(t));
  return parse_sub(root, *sub, args.subspan(1));
}

}  // namespace zorva::cli
