/*
 * Prints a bundle's manifest as aligned lines of text. run_info gets its data from
 * read_info_source, which reads the manifest and, for an undirected bundle, also maps the two
 * offset arrays to find the largest incident degree. info_text then formats both without touching
 * the bundle again. The offsets must pass their checks before max_incident_degree subtracts them,
 * and they are tested for changes on disk after it.
 */
#include <cstdio>

#include <fmt/core.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include "zorva/base/format.h"
#include "zorva/base/fs.h"
#include "zorva/base/time.h"
#include "commands/inspect.h"
#include "reports/report.h"
#include "zorva/store/array.h"
#include "zorva/store/csr.h"
#include "zorva/store/dataset.h"

namespace zorva::cli {

namespace {

using store::manifest::Manifest;
namespace sem = store::semantics;

// The diagnostic form of an optional number: None, or Some(1.0).
std::string optional_number(const std::optional<double>& v) {
  if (!v) return "None";
  return "Some(" + format::debug_float(*v) + ")";
}

// Gives an empty string for no fields, which leaves the label of the line with nothing after it.
std::string joined_names(const std::vector<store::schema::FieldDef>& fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ", ";
    out += fields[i].name;
  }
  return out;
}

// Declared early because read_info_source calls it; the definition is in the second unnamed
// namespace below, which is the same namespace within one source file.
DatasetResult<std::uint64_t> mapped_max_incident(const store::folder::Folder& dir, std::uint64_t n,
                                                 std::uint64_t m);

}  // namespace

// Node v has offsets[v + 1] - offsets[v] entries in each direction. With out offsets 0, 2, 3 and
// in offsets 0, 0, 3, node 0 has 2 + 0 = 2 and node 1 has 1 + 3 = 4, so the result is 4.
std::uint64_t max_incident_degree(std::span<const std::uint64_t> out_offsets,
                                  std::span<const std::uint64_t> in_offsets, std::uint64_t node_count) {
  // n nodes need n + 1 offsets, since the last node reads the entry after its own. Shorter arrays
  // give 0 instead of a read past their end.
  if (node_count == 0 || out_offsets.size() < node_count + 1 || in_offsets.size() < node_count + 1) return 0;
  // Zero is the identity of the maximum, and the order of joining does not matter, so the result
  // is the same however the range is split among threads.
  return tbb::parallel_reduce(
      tbb::blocked_range<std::uint64_t>(0, node_count, 1 << 16), std::uint64_t{0},
      [&](const tbb::blocked_range<std::uint64_t>& r, std::uint64_t best) {
        // `best` arrives with the maximum of ranges this body has already covered, so it must be
        // carried on and not reset.
        for (std::uint64_t v = r.begin(); v != r.end(); ++v) {
          // The subtraction is unsigned: offsets that fall from one entry to the next would wrap
          // to a huge degree, so callers must pass ascending ones.
          const std::uint64_t d = (out_offsets[v + 1] - out_offsets[v]) + (in_offsets[v + 1] - in_offsets[v]);
          if (d > best) best = d;
        }
        return best;
      },
      [](std::uint64_t a, std::uint64_t b) { return a > b ? a : b; });
}

std::string format_timestamp(std::int64_t micros) { return time::micros_text(micros, time::TextStyle::info()); }

std::string info_text(const Manifest& m, std::uint64_t max_incident) {
  std::uint64_t bytes = 0;
  // Adds up the sizes listed in the manifest; no file is measured here.
  for (const auto& [name, entry] : m.files) bytes += entry.bytes;
  const auto& st = m.stats;
  std::string out;
  // Names in the manifest (the dataset's, its fields') are shown as text.
  auto line = [&out](std::string text) {
    format::append_shown(out, text);
    out += '\n';
  };
  line(fmt::format("name        {}", m.name));
  line(fmt::format("dataset id  {}", m.dataset_id));
  line(fmt::format("directed    {}", m.directed));
  line(fmt::format("nodes       {}", m.node_count));
  line(fmt::format("edges       {}", m.edge_count));
  line(fmt::format("self loops  {}", st.self_loops));
  line(fmt::format("isolated    {}", st.isolated_nodes));
  // A directed bundle takes both degrees from the manifest's stats, and max_incident is not used.
  if (m.directed)
    line(fmt::format("max out/in  {} / {}", st.max_out_degree, st.max_in_degree));
  else
    line(fmt::format("max degree  {} (incident edges; a loop counts twice)", max_incident));
  // Arcs are halved to count pairs, so 10 arcs print as 5 neighbour pairs.
  line(fmt::format("symmetric   {} neighbour pairs, max degree {}", st.sym_arcs / 2, st.max_sym_degree));
  const auto& roles = m.edge_semantics;
  if (const auto& t = roles.type)
    line(fmt::format("edge types  `{}`: {} types, {} null", t->field, t->names.size(), t->nulls));
  else
    line("edge types  (not declared)");
  if (const auto& w = roles.weight)
    line(fmt::format("weight      `{}` as {}, distance by {}, range {}..{}, {} null", w->field,
                     json::debug_name_of(w->kind), json::debug_name_of(w->distance), optional_number(w->min),
                     optional_number(w->max), w->nulls));
  else
    line("weight      (not declared)");
  if (const auto& t = roles.time) {
    const std::string end = t->end ? fmt::format(" \u2013 `{}`", *t->end) : std::string();
    // A missing bound prints as nothing, so a time role without either bound shows only the two
    // dots between the blanks.
    const std::string first = t->min_us ? format_timestamp(*t->min_us) : std::string();
    const std::string last = t->max_us ? format_timestamp(*t->max_us) : std::string();
    line(fmt::format("time        `{}`{} as {}, {} .. {}, {} null", t->start, end, json::debug_name_of(t->semantics), first,
                     last, t->nulls));
  } else {
    line("time        (not declared)");
  }
  line(fmt::format("node fields {}", joined_names(m.nodes.fields)));
  line(fmt::format("edge fields {}", joined_names(m.edges.fields)));
  // Megabytes are decimal here: 2,500,000 bytes print as 2.5 MB.
  line(fmt::format("files       {} ({:.1f} MB)", m.files.size(), static_cast<double>(bytes) / 1e6));
  return out;
}

DatasetResult<InfoSource> read_info_source(const std::filesystem::path& bundle) {
  // The manifest and the offsets are read through the same `dir`, inside one callback, so that the
  // degree belongs to the manifest it is returned with.
  return store::folder::read_one_version(bundle, [](const store::folder::Folder& dir) -> DatasetResult<InfoSource> {
    // The same refusals, in the same words, as a full open.
    auto m = store::dataset::read_manifest(dir);
    if (!m) return fail(std::move(m.error()));
    // The degree stays 0 for a directed bundle, whose offset arrays are never opened here.
    InfoSource src{std::move(*m), 0};
    if (!src.manifest.directed) {
      auto max = mapped_max_incident(dir, src.manifest.node_count, src.manifest.edge_count);
      if (!max) return fail(std::move(max.error()));
      src.max_incident = *max;
    }
    return src;
  });
}

namespace {
// The offsets are the only data proportional to the graph that info reads, and only for
// undirected bundles; the neighbour and edge arrays stay untouched.
DatasetResult<std::uint64_t> mapped_max_incident(const store::folder::Folder& dir, std::uint64_t n,
                                                 std::uint64_t m) {
  // Checked as an open checks them, in the same words: a damaged offset array must not
  // turn into a huge degree.
  auto out = store::array::open<std::uint64_t>(dir, "topology/out.off.u64");
  if (!out) return fail(std::move(out.error()));
  // Both arrays are checked against the manifest's node and edge counts before any degree is
  // taken, because max_incident_degree checks only their lengths.
  if (auto ok = store::csr::check_offsets(*out, n, m); !ok) return fail(std::move(ok.error()));
  auto in = store::array::open<std::uint64_t>(dir, "topology/in.off.u64");
  if (!in) return fail(std::move(in.error()));
  if (auto ok = store::csr::check_offsets(*in, n, m); !ok) return fail(std::move(ok.error()));
  const std::uint64_t max = max_incident_degree(out->values(), in->values(), n);
  // Offsets cut or rewritten while they were read give no degree.
  for (const store::array::TypedArray<std::uint64_t>* a : {&*out, &*in})
    if (auto why = a->change()) return fail(store::dataset::changed_on_disk(a->path(), *why));
  return max;
}
}  // namespace

CommandResult<> run_info(const cmd::Info& c) {
  auto src = read_info_source(c.dataset);
  // The error is given the path as the user typed it, and nothing has been printed yet.
  if (!src) return fail(error::from_open_error(c.dataset, std::move(src.error())));
  const std::string text = info_text(src->manifest, src->max_incident);
  report::write_stdout(text);
  return {};
}

}  // namespace zorva::cli
