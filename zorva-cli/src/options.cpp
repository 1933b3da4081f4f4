/*
 * Gives meaning to option texts that arrive as plain strings, and settles output formats and
 * generator sizes. The readers do not touch shared state: each returns its value or a failure
 * whose message names the option or the bad word. Splitting is kept apart from interpreting, so
 * parse_window builds on split_window and parse_metrics on split_list. Both public format
 * functions go through the one template decide_format, and both generator_settings overloads apply
 * a profile through profile_sizes.
 */
#include "options.h"

#include <array>
#include <vector>

#include <fmt/core.h>

#include "enums.h"
#include "values.h"
#include "zorva/base/utf8.h"
#include "zorva/import/types.h"

namespace zorva::cli {

namespace {

template <class E>
std::string names_joined(std::string_view separator, std::string_view prefix) {
  std::string s;
  for (std::string_view w : enum_possible_values<E>()) {
    if (!s.empty()) s += separator;
    s += prefix;
    s += w;
  }
  return s;
}

// The extension is consulted even when a format is given, so that a file never gets a name that
// says another format. An extension that names no format cannot contradict anything: with a given
// format it is accepted, and without one it is an error that lists the choices.
template <class E>
CommandResult<E> decide_format(std::optional<E> given, const std::filesystem::path& out) {
  const std::string ext = lower_extension(out);
  const std::optional<E> from_ext = from_word<E>(ext);
  if (!given) {
    if (from_ext) return *from_ext;
    return fail(error::format_message(
        "cannot tell the format from {}: give --format ({}) or end it in {}", out.string(),
        names_joined<E>(", ", ""), names_joined<E>(" or ", ".")));
  }
  if (from_ext && *from_ext != *given)
    return fail(error::format_message(
        "--format {} does not match {} (a .{} file is {}): change one of them", word(*given),
        out.string(), ext, word(*from_ext)));
  return *given;
}

// Overwrites the sizes, the topology and the edge id setting, and passes everything else in s
// through. NodeScale means 3 edges per node (30000000 over 10000000), the other branch 100 per
// node (100000000 over 1000000).
GeneratorSettings profile_sizes(GenProfile p, GeneratorSettings s) {
  s.topology = Topology::Mixed;
  if (p == GenProfile::NodeScale) {
    s.nodes = 10000000;
    s.edges = 30000000;
    s.community_size = 1000;
    s.explicit_edge_ids = true;
  } else {
    s.nodes = 1000000;
    s.edges = 100000000;
    s.community_size = 5000;
    s.explicit_edge_ids = false;
  }
  return s;
}

}  // namespace

std::string lower_extension(const std::filesystem::path& out) {
  std::string ext = utf8::ascii_lower(utf8::lossy(out.extension().string()));
  // extension() includes the dot, so it is dropped here: "a.GEXF" gives "gexf". The result is
  // empty for a name without an extension, and erasing from an empty string is avoided by the
  // test.
  if (!ext.empty()) ext.erase(0, 1);
  return ext;
}

CommandResult<Delimiter> parse_delimiter(std::string_view t) {
  // The second form is a backslash followed by the letter t, which is what arrives when the shell
  // does not expand the escape.
  if (t == "\t" || t == "\\t" || t == "tab") return Delimiter::Tab;
  if (t == "," || t == "comma") return Delimiter::Comma;
  if (t == ";" || t == "semicolon") return Delimiter::Semicolon;
  if (t == "|" || t == "pipe") return Delimiter::Pipe;
  if (t == " " || t == "space" || t == "whitespace") return Delimiter::Space;
  return fail(error::format_message(
      "--delimiter `{}`: use tab, comma, semicolon, pipe or space", t));
}

CommandResult<WeightOption> parse_weight(std::string_view text) {
  // Kinds never hold a colon, so the field name may.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos)
    return fail(error::from_static("--weight takes `field:kind`"));
  const std::string_view kind = text.substr(colon + 1);
  const auto k = json::value_of<store::semantics::WeightKind>(kind);
  if (!k) return fail(error::format_message("unknown weight kind `{}`", kind));
  // "a:b:cost" is split into the field "a:b" and the kind "cost".
  return WeightOption{std::string(text.substr(0, colon)), *k};
}

CommandResult<TimeOption> parse_time_option(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const auto colon = text.find(':', start);
    // At the last piece colon is npos, and the count, though huge, is clipped by substr to the end
    // of the text. "a:b:event" gives three parts and "a:event" two; a colon inside a name would
    // shift the parts, as there is no escape for it.
    parts.emplace_back(text.substr(start, colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (parts.size() != 2 && parts.size() != 3)
    return fail(error::from_static("--time takes `start[:end]:semantics`"));
  TimeOption t;
  t.start = parts[0];
  if (parts.size() == 3) t.end = parts[1];
  // The semantics are the last part in both forms, so end stays unset when only two parts were
  // given.
  const auto semantics = json::value_of<store::semantics::TimeSemantics>(parts.back());
  if (!semantics) return fail(error::format_message("unknown time semantics `{}`", parts.back()));
  t.semantics = *semantics;
  return t;
}

CommandResult<std::pair<std::string, std::string>> split_param(std::string_view text) {
  const auto eq = text.find('=');
  if (eq == std::string_view::npos)
    return fail(error::format_message("--param takes name=value, got `{}`", text));
  return std::pair{std::string(text.substr(0, eq)), std::string(text.substr(eq + 1))};
}

CommandResult<std::pair<std::string, std::string>> split_window(std::string_view text) {
  const auto comma = text.find(',');
  if (comma == std::string_view::npos)
    return fail(error::from_static("--window takes `from,to`"));
  return std::pair{std::string(text.substr(0, comma)), std::string(text.substr(comma + 1))};
}

// Yields one piece more than there are commas: "a, b,,c" gives "a", "b", "" and "c". An empty text
// therefore gives one empty piece, not an empty list, and callers that want "none" must test for
// it first.
std::vector<std::string> split_list(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t start = 0;;) {
    const auto comma = text.find(',', start);
    out.emplace_back(utf8::trim_white_space(text.substr(start, comma - start)));
    if (comma == std::string_view::npos) return out;
    start = comma + 1;
  }
}

CommandResult<std::pair<std::int64_t, std::int64_t>> parse_window(std::string_view text) {
  auto halves = split_window(text);
  if (!halves) return fail(std::move(halves.error()));
  // The halves are trimmed here because split_window returns them as written. The first half is
  // read first, so its error is the one reported when both are bad.
  auto from = import::convert::parse_timestamp(utf8::trim_white_space(halves->first), "us");
  if (!from) return fail(error::from_string(std::move(from.error())));
  auto to = import::convert::parse_timestamp(utf8::trim_white_space(halves->second), "us");
  if (!to) return fail(error::from_string(std::move(to.error())));
  return std::pair{*from, *to};
}

CommandResult<MetricChoice> parse_metrics(std::string_view text, bool partition) {
  MetricChoice m;
  // Needed before the split, since split_list would return one empty name, which the loop refuses
  // as unknown.
  if (utf8::trim_white_space(text).empty()) return m;
  for (const std::string& name : split_list(text)) {
    if (name == "np") m.np = true;
    else if (name == "global") m.global = true;
    else if (name == "trust") m.trust = true;
    else if (name == "leaves") m.leaves = true;
    else if (name == "silhouette") {
      // With a partition the word is accepted but sets no field in MetricChoice, because the
      // partition alone decides whether this metric runs.
      if (!partition) return fail(error::from_static("--metrics silhouette needs --partition (the groups to measure)"));
    } else {
      return fail(
          error::format_message("unknown metric `{}` in --metrics (np, global, trust, leaves, silhouette)", name));
    }
  }
  return m;
}

CommandResult<GraphExportFormat> decide_export_format(std::optional<GraphExportFormat> given,
                                                 const std::filesystem::path& out) {
  return decide_format(given, out);
}

CommandResult<RenderFormat> decide_render_format(std::optional<RenderFormat> given,
                                                 const std::filesystem::path& out) {
  return decide_format(given, out);
}

GeneratorSettings generator_settings(const cmd::Generate& c) {
  GeneratorSettings s;
  s.nodes = c.nodes;
  s.edges = c.edges;
  s.community_size = c.community_size;
  s.topology = c.topology;
  s.explicit_edge_ids = c.explicit_edge_ids;
  // Must follow the assignments above: the profile replaces those sizes, the topology and the edge
  // id setting, even where the user gave them. Seed and properties are outside a profile and keep
  // what the command says.
  if (c.profile) s = profile_sizes(*c.profile, s);
  s.seed = c.seed;
  s.properties = !c.no_properties;
  return s;
}

// Topology, seed and properties have no source in this command, so they stay at the defaults of
// GeneratorSettings, except that a profile sets the topology.
GeneratorSettings generator_settings(const cmd::Bench& c) {
  GeneratorSettings s;
  s.nodes = c.nodes;
  s.edges = c.edges;
  s.community_size = 1000;
  s.explicit_edge_ids = false;
  if (c.profile) s = profile_sizes(*c.profile, s);
  return s;
}

// s must be the settings after the profile was applied, or the note would report the replaced
// numbers.
std::string profile_note(GenProfile profile, const GeneratorSettings& s, std::string_view unused) {
  return fmt::format("note: --profile {} generates {} nodes and {} edges (community size {}, topology {}); {} are not "
                     "used\n",
                     json::text_of(profile), s.nodes, s.edges, s.community_size, gen::topology_name(s.topology), unused);
}

}  // namespace zorva::cli
