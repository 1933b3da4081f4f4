#include "zorva/headless/share.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <tuple>

#include <fmt/core.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

#include "zorva/analysis/run.h"
#include "zorva/base/base64.h"
#include "zorva/base/fs.h"
#include "zorva/base/interrupt.h"
#include "zorva/base/json/writer.h"
#include "zorva/headless/legend.h"
#include "zorva/headless/prepare.h"
#include "zorva/render/scene/camera.h"
#include "zorva/render/spatial/query.h"
#include "zorva/render/style/color.h"
#include "zorva/store/bundle.h"
#include "zorva/store/dataset.h"
#include "zorva/store/output.h"
#include "zorva/store/props.h"
#include "zorva/store/csr.h"

namespace zorva::headless::share {

namespace carried {
extern const std::uint8_t k_index_html[];
extern const std::size_t k_index_htmlSize;
extern const std::uint8_t k_viewer_js[];
extern const std::size_t k_viewer_jsSize;
}  // namespace carried

namespace {

namespace fsys = std::filesystem;
using geometry::Rect;

constexpr std::uint32_t kNoBundleIndex = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kLegendCategories = 24;
constexpr std::size_t kLabelPiece = 65536;  // nodes labelled by one task
constexpr std::string_view kPrefix = "window.ZORVA_DATA = ";
// The files of a share, the page first.
constexpr std::string_view kFiles[] = {"index.html", "viewer.js", "data.js"};
// What marks a page as one a share wrote, whatever version wrote it: its title, then the
// data loaded before the viewer, in a file no longer than a page.
constexpr std::string_view kPageMarks[] = {"<title>Zorva view</title>", "<script src=\"data.js\"></script>",
                                           "<script src=\"viewer.js\"></script>"};
constexpr std::size_t kPageBytes = std::size_t{1} << 20;
constexpr std::string_view kSuffix = ";\n";

std::uint64_t stride_for(std::uint64_t count, std::uint64_t max) { return std::max<std::uint64_t>(1, (count + max - 1) / max); }

// The visible rectangle of the prepared camera, its corners rounded to 32-bit floats.
HeadlessResult<Rect> view_rect(const PreparedRender& p, std::uint32_t width, std::uint32_t height) {
  const Rect r = render::camera::world_rect({p.center, p.zoom}, {static_cast<double>(width), static_cast<double>(height)});
  if (!std::isfinite(r.min_x) || !std::isfinite(r.min_y) || !std::isfinite(r.max_x) || !std::isfinite(r.max_y) ||
      !(r.min_x < r.max_x) || !(r.min_y < r.max_y))
    return fail(Error::message(
        fmt::format("the view's camera shows no area (centre {}, {}, zoom {}): the scope `view` holds nothing to share",
                    p.center[0], p.center[1], p.zoom)));
  return r;
}

bool in_mask(const std::vector<std::uint64_t>& words, std::uint32_t i) {
  const std::size_t w = i >> 6;
  return w < words.size() && ((words[w] >> (i & 63)) & 1u);
}

// The label field of the node table, if the manifest names one it has.
std::optional<std::size_t> label_field(const store::dataset::Dataset& ds) {
  const auto& table = ds.node_props;
  if (const auto& name = ds.manifest.nodes.label_field)
    for (std::size_t f = 0; f < table.fields.size(); ++f)
      if (table.fields[f].name == *name) return f;
  return std::nullopt;
}

// The pieces the hover labels are made in, as [begin, end) of the chosen nodes: within one
// shard each when there is a label field (`in_shard`), else fixed pieces of IDs alone.
struct LabelRanges {
  std::optional<std::size_t> field;
  std::vector<std::pair<std::size_t, std::size_t>> all;
  std::vector<char> in_shard;
};

LabelRanges label_ranges(const store::dataset::Dataset& ds, const std::vector<std::uint32_t>& nodes) {
  LabelRanges out;
  out.field = label_field(ds);
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  if (out.field) {
    for (const auto& shard : ds.node_props.shards) {
      const auto first = std::lower_bound(nodes.begin(), nodes.end(), shard.row_start);
      const auto last = std::lower_bound(first, nodes.end(), shard.row_start + shard.rows);
      // Pieces of a shard are read apart too: more tasks than shards keep the pool busy.
      const auto b0 = static_cast<std::size_t>(first - nodes.begin()), e0 = static_cast<std::size_t>(last - nodes.begin());
      for (std::size_t b = b0; b < e0; b += kLabelPiece) ranges.emplace_back(b, std::min(e0, b + kLabelPiece));
    }
  }
  // Nodes outside every shard (or without a label field) carry their IDs alone.
  std::size_t at = 0;
  for (const auto& [b, e] : ranges) {
    for (std::size_t i = at; i < b; i += kLabelPiece) out.all.emplace_back(i, std::min(b, i + kLabelPiece));
    out.all.emplace_back(b, e);
    at = e;
  }
  for (std::size_t i = at; i < nodes.size(); i += kLabelPiece)
    out.all.emplace_back(i, std::min(nodes.size(), i + kLabelPiece));
  std::sort(out.all.begin(), out.all.end());
  out.in_shard.resize(out.all.size());
  for (std::size_t k = 0; k < out.all.size(); ++k)
    out.in_shard[k] = std::binary_search(ranges.begin(), ranges.end(), out.all[k]);
  return out;
}

// `each(label)` for the nodes of piece `k` in order: "{value} ({id})" where the label field
// has a value that is not empty, else the ID. The values are seen where the table holds
// them, not copied; what reading a shard copies (a compressed column) is admitted in `memory`.
DatasetResult<void> each_label(const store::dataset::Dataset& ds, const std::vector<std::uint32_t>& nodes,
                               const LabelRanges& r, std::size_t k, const store::arrow::ipc::CopyBudget& memory,
                               const std::function<void(const std::string&)>& each) {
  const std::size_t begin = r.all[k].first, end = r.all[k].second;
  std::size_t i = begin;
  std::string label;
  const auto id_alone = [&](std::size_t upto) {
    for (; i < upto; ++i) {
      label = store::ids::node_id_text(ds, nodes[i]);
      each(label);
    }
  };
  if (r.in_shard[k]) {
    const std::vector<std::uint64_t> rows(nodes.begin() + static_cast<std::ptrdiff_t>(begin),
                                          nodes.begin() + static_cast<std::ptrdiff_t>(end));
    auto visited = store::props::visit_values(
        ds.node_props, *r.field, rows, [&](std::uint64_t row, std::optional<std::string_view> value) {
          id_alone(static_cast<std::size_t>(std::lower_bound(nodes.begin() + static_cast<std::ptrdiff_t>(i),
                                                             nodes.begin() + static_cast<std::ptrdiff_t>(end), row) -
                                            nodes.begin()));
          if (i == end || nodes[i] != row) return;
          if (value && !value->empty()) {
            label.assign(*value);
            label += " (";
            label += store::ids::node_id_text(ds, nodes[i]);
            label += ')';
          } else {
            label = store::ids::node_id_text(ds, nodes[i]);
          }
          each(label);
          ++i;
        },
        memory);
    if (!visited) return fail(std::move(visited.error()));
  }
  id_alone(end);
  return {};
}

// The hover labels as pieces of a JSON array (each "l,l,...", in node order), the shards
// read in parallel. What the pieces hold is measured from the values first and grown into
// `held` before any is made; the decoded label columns the table's cache keeps are counted
// with them. No label is kept as a string of its own: at a million nodes every copy counts.
HeadlessResult<std::vector<std::string>> label_pieces(const store::dataset::Dataset& ds,
                                                      const std::vector<std::uint32_t>& nodes,
                                                      budget::Reservation& held) {
  const LabelRanges r = label_ranges(ds, nodes);
  const std::size_t count = r.all.size();
  const store::arrow::ipc::CopyBudget memory{held.budget(), "the share's data"};
  std::vector<std::optional<DatasetError>> errors(count);
  const auto failed = [&]() -> HeadlessResult<> {
    for (auto& e : errors)
      if (e) return fail(Error::dataset(std::move(*e)));
    return {};
  };

  // Each piece's exact size, and the longest label a task makes on the way.
  const std::uint64_t cached = ds.node_props.cache->field_bytes();
  std::vector<std::uint64_t> bytes(count), longest(count);
  tbb::parallel_for(std::size_t{0}, count, [&](std::size_t k) {
    std::uint64_t n = 0;
    auto measured = each_label(ds, nodes, r, k, memory, [&](const std::string& label) {
      n += json::json_string_size(label) + 1;
      longest[k] = std::max<std::uint64_t>(longest[k], label.capacity() + 1);
    });
    if (!measured) errors[k] = std::move(measured.error());
    bytes[k] = n;
  });
  if (auto ok = failed(); !ok) return fail(std::move(ok.error()));
  std::uint64_t total = count * sizeof(std::string), most = 0;
  for (std::size_t k = 0; k < count; ++k) {
    total += bytes[k];
    most = std::max(most, longest[k]);
  }
  const std::uint64_t tasks = std::min<std::uint64_t>(count, static_cast<std::uint64_t>(tbb::this_task_arena::max_concurrency()));
  // Each task's rows, its label and the ID it is made with.
  total += tasks * (2 * most + kLabelPiece * sizeof(std::uint64_t));
  const std::uint64_t after = ds.node_props.cache->field_bytes();
  total += after > cached ? after - cached : 0;
  if (auto grown = held.grow_to(held.bytes() + total, "the share's data"); !grown)
    return fail(Error::dataset(std::move(grown.error())));

  std::vector<std::string> pieces(count);
  tbb::parallel_for(std::size_t{0}, count, [&](std::size_t k) {
    std::string& piece = pieces[k];
    piece.reserve(static_cast<std::size_t>(bytes[k]));
    auto made = each_label(ds, nodes, r, k, memory, [&](const std::string& label) {
      if (!piece.empty()) piece += ',';
      json::append_json_string(piece, label);
    });
    if (!made) errors[k] = std::move(made.error());
  });
  if (auto ok = failed(); !ok) return fail(std::move(ok.error()));
  return pieces;
}

// The Base64 text of the values' bytes as a JSON string (the alphabet needs no escapes).
template <class T>
std::string base64_string(const std::vector<T>& values) {
  const std::string b64 = base64::encode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(values.data()), values.size() * sizeof(T)));
  std::string quoted;
  quoted.reserve(b64.size() + 2);
  quoted += '"';
  quoted += b64;
  quoted += '"';
  return quoted;
}

// The endpoints of the kept edges as bundle indices, at most `max`, lowest edge first.
std::vector<std::uint32_t> bundle_edges(const PreparedRender& p, const std::vector<std::uint32_t>& nodes,
                                        std::uint64_t max) {
  std::vector<std::uint32_t> pairs;
  if (!p.view.style.show_edges) return pairs;
  const auto& ds = *p.dataset;
  const std::uint64_t n = ds.node_count();
  std::vector<std::uint32_t> bundle_index(n, kNoBundleIndex);
  for (std::size_t i = 0; i < nodes.size(); ++i) bundle_index[nodes[i]] = static_cast<std::uint32_t>(i);
  const auto* mask = p.selection && p.selection->edges ? p.selection->edges.get() : nullptr;
  std::vector<std::uint32_t> kept;
  for (const std::uint32_t v : nodes) {
    const store::csr::CsrRow row = ds.out_index.row(v);
    for (std::size_t k = 0; k < row.size(); ++k) {
      const std::uint32_t e = row.edges[k];
      if (bundle_index[row.nodes[k]] != kNoBundleIndex && (!mask || mask->test(e))) kept.push_back(e);
    }
  }
  tbb::parallel_sort(kept.begin(), kept.end());
  if (kept.size() > max) kept.resize(static_cast<std::size_t>(max));
  pairs.resize(kept.size() * 2);
  const auto src = ds.src.values(), dst = ds.dst.values();
  for (std::size_t i = 0; i < kept.size(); ++i) {
    pairs[i * 2] = bundle_index[store::csr::index_below(src[kept[i]], n)];
    pairs[i * 2 + 1] = bundle_index[store::csr::index_below(dst[kept[i]], n)];
  }
  return pairs;
}

// The most share_data holds for `chosen` nodes of `ds` and at most `max` edges: each node's
// position, size and colour with their Base64 texts (quoted apart), the bundle index of
// every node, and the edges found (their ids, then at most `max` pairs with their texts).
// The labels are measured apart (label_pieces).
std::uint64_t data_bytes(const store::dataset::Dataset& ds, std::uint64_t chosen, std::uint64_t max) {
  const std::uint64_t n = ds.node_count(), m = ds.edge_count(), kept = std::min(m, max);
  const std::uint64_t per_node = 16 + 2 * 16 * 4 / 3 + 4;
  return chosen * per_node + n * 4 + m * 2 * 4 + kept * (8 + 2 * 8 * 4 / 3) + 4096;
}

struct NamedText {
  std::string_view name;
  std::vector<std::string_view> parts;  // written one after the other
};

// Each file under a temporary name in `dir`, all renamed into place once all are written.
// Errors name the file in `shown`, the folder the user asked for, even while `dir` is the
// folder it is built in.
HeadlessResult<> write_files(const fs::Dir& dir, const fsys::path& shown, std::span<const NamedText> files) {
  std::vector<fs::AtomicFile> pending;
  for (const auto& f : files) {
    auto file = fs::AtomicFile::create(fs::Place(dir, std::string(f.name)), 0644);
    if (!file) return fail(Error::io(std::move(file.error()), shown / f.name));
    for (const std::string_view text : f.parts)
      if (auto w = fs::write_all(file->fd(), std::as_bytes(std::span(text.data(), text.size()))); !w)
        return fail(Error::io(std::move(w.error()), shown / f.name));
    pending.push_back(std::move(*file));
  }
  for (auto& file : pending)
    if (auto c = file.commit(); !c) return fail(Error::io(std::move(c.error()), shown / file.target().filename()));
  return {};
}

}  // namespace

std::string ShareData::text() const {
  std::size_t bytes = 0;
  for (const auto& p : parts) bytes += p.size();
  std::string out;
  out.reserve(bytes);
  for (const auto& p : parts) out += p;
  return out;
}

std::string_view page_text() {
  return {reinterpret_cast<const char*>(carried::k_index_html), carried::k_index_htmlSize};
}
std::string_view viewer_text() {
  return {reinterpret_cast<const char*>(carried::k_viewer_js), carried::k_viewer_jsSize};
}

HeadlessResult<> check_max(std::uint64_t max) {
  if (max == 0) return fail(Error::message("--max must be at least 1: it bounds the nodes and edges written"));
  return {};
}

HeadlessResult<NodeChoice> choose_nodes(const PreparedRender& p, std::string_view scope, std::uint32_t width,
                                        std::uint32_t height, std::uint64_t max) {
  if (auto ok = check_max(max); !ok) return fail(std::move(ok.error()));
  const auto& ds = *p.dataset;
  const std::uint64_t n = ds.node_count();
  NodeChoice choice;
  std::vector<std::uint32_t>& out = choice.nodes;
  if (scope == "all") {
    const std::uint64_t k = stride_for(n, max);
    out.reserve(static_cast<std::size_t>((n + k - 1) / k));
    for (std::uint64_t i = 0; i < n; i += k) out.push_back(static_cast<std::uint32_t>(i));
    choice.sampled = n > out.size();
  } else if (scope == "view") {
    auto rect = view_rect(p, width, height);
    if (!rect) return fail(std::move(rect.error()));
    const auto& index = *p.spatial->spatial;
    const auto& positions = *p.spatial->positions;
    const std::uint64_t c = render::spatial::count_in_rect(index, *rect, positions);
    render::spatial::sample_nodes_in_rect(index, *rect, positions, stride_for(c, max), out);
    choice.sampled = c > out.size();
  } else {
    auto set = analysis::registry::parse_scope(ds, scope);
    if (!set) return fail(Error::dataset(std::move(set.error())));
    const std::uint64_t k = stride_for(set->count(), max);
    std::uint64_t position = 0;
    for (std::uint64_t i = 0; i < set->len; ++i)
      if (set->test(i) && position++ % k == 0) out.push_back(static_cast<std::uint32_t>(i));
  }
  if (p.selection && p.selection->nodes) {
    const auto& words = *p.selection->nodes;
    std::erase_if(out, [&](std::uint32_t v) { return !in_mask(words, v); });
  }
  std::sort(out.begin(), out.end());
  if (out.size() > max) out.resize(static_cast<std::size_t>(max));
  if (out.empty()) return fail(Error::message("the scope holds no nodes"));
  return choice;
}

HeadlessResult<ShareData> share_data(const PreparedRender& p, std::string_view scope, std::uint32_t width,
                                     std::uint32_t height, std::uint64_t max) {
  auto choice = choose_nodes(p, scope, width, height, max);
  if (!choice) return fail(std::move(choice.error()));
  const std::vector<std::uint32_t>& nodes = choice->nodes;
  const auto& ds = *p.dataset;
  const auto& style = p.view.style;
  // What the page's data holds, admitted in the prepared view's budget before it is made.
  auto held = budget::MemoryBudget::admit(p.memory.budget(), data_bytes(ds, nodes.size(), max), "the share's data");
  if (!held) return fail(Error::dataset(std::move(held.error())));

  auto labels = label_pieces(ds, nodes, *held);
  if (!labels) return fail(std::move(labels.error()));
  const std::vector<std::uint32_t> edges = bundle_edges(p, nodes, max);

  std::vector<geometry::Position> positions(nodes.size());
  std::vector<float> sizes(nodes.size());
  std::vector<std::uint32_t> colors(nodes.size());
  const auto& pos = *p.spatial->positions;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const std::uint32_t v = nodes[i];
    positions[i] = pos[v];
    colors[i] = render::style::pack_rgba(render::scene::node_color(p.scene, v));
    sizes[i] = render::scene::node_size(p.scene, v, style.base_node_px, style.size.min_px, style.size.max_px);
  }

  ShareData data;
  data.summary = {nodes.size(), edges.size() / 2, choice->sampled};
  const std::string subtitle =
      fmt::format("{} of {} nodes, {} edges{} \u00b7 scope: {} \u00b7 dataset {}", data.summary.nodes, ds.node_count(),
                  data.summary.edges, data.summary.sampled ? " (uniform sample)" : "", scope,
                  std::string_view(ds.manifest.dataset_id).substr(0, 12));

  // Small JSON goes through the writer into `head`; the large texts (Base64, label pieces)
  // become parts of their own, so the file is written from them without one more copy.
  std::string head(kPrefix);
  json::WriteOptions opts;
  opts.floats = format::FloatStyle::json();
  opts.widen_f32 = true;
  json::Writer w(head, opts);
  auto part = [&](std::string text) {
    w.raw("");  // the separator before the value, and the writer knows a value came
    data.parts.push_back(std::move(head));
    head.clear();
    data.parts.push_back(std::move(text));
  };
  w.begin_object();
  w.key("colors");
  part(base64_string(colors));
  w.key("edges");
  part(base64_string(edges));
  w.key("labels");
  w.begin_array();
  for (auto& piece : *labels) part(std::move(piece));  // each "l,l,..."; the writer puts commas between
  w.end_array();
  w.key("legend");
  w.begin_object();
  w.key("categories");
  w.begin_array();
  std::vector<std::string> notes;
  for (const auto& row : legend::legend_rows(p.scene.legend, {}, kLegendCategories)) {
    if (const auto* s = std::get_if<legend::Swatch>(&row)) {
      w.begin_array();
      w.string(s->label);
      w.string(render::style::color_hex({s->color[0], s->color[1], s->color[2]}));
      w.end_array();
    } else if (const auto* note = std::get_if<legend::Note>(&row)) {
      notes.push_back(note->text);
    }
  }
  w.end_array();
  w.key("notes");
  w.begin_array();
  for (const auto& note : notes) w.string(note);
  w.end_array();
  w.key("title");
  w.string(p.scene.legend.title);
  w.end_object();
  w.key("meta");
  w.begin_object();
  w.key("bounds");
  w.begin_array();
  for (float b : geometry::bounds(positions).corners()) w.number(b);
  w.end_array();
  w.key("camera");
  if (scope == "view") {
    auto r = view_rect(p, width, height);  // checked by choose_nodes
    w.begin_object();
    w.key("cx");
    w.number((r->min_x + r->max_x) * 0.5f);
    w.key("cy");
    w.number((r->min_y + r->max_y) * 0.5f);
    w.key("span");
    w.number(r->max_x - r->min_x);
    w.end_object();
  } else {
    w.null();
  }
  w.key("edgeAlpha");
  w.number(std::clamp(style.edge_alpha, 0.03f, 1.0f));
  w.key("subtitle");
  w.string(subtitle);
  w.key("title");
  w.string(ds.manifest.name);
  w.end_object();
  w.key("positions");
  part(base64_string(positions));
  w.key("sizes");
  part(base64_string(sizes));
  w.end_object();
  head += kSuffix;
  data.parts.push_back(std::move(head));
  return data;
}

bool written_by_share(const fs::Dir& dir) {
  auto text = fs::read_entry(fs::Place(dir, std::string(kFiles[0])), kPageBytes);
  if (!text) return false;
  for (const std::string_view mark : kPageMarks)
    if (text->find(mark) == std::string::npos) return false;
  return text->find(kPageMarks[1]) < text->find(kPageMarks[2]);
}

std::span<const std::string_view> share_files() { return kFiles; }

store::output::Request share_request(const fsys::path& out) {
  store::output::Request r{out, store::output::Writes::Folder};
  for (const std::string_view name : kFiles) r.holds.emplace_back(name);
  return r;
}

HeadlessResult<> check_out(const store::output::Output& out, bool force) {
  if (!out.folder_exists()) return {};
  auto dir = out.folder();
  if (!dir) return fail(Error::io(std::move(dir.error()), out.path()));
  if (force) return {};
  static const std::vector<std::string> files(std::begin(kFiles), std::end(kFiles));
  const auto foreign = store::output::folder_not_earlier(*dir, files, written_by_share);
  if (!foreign) return {};
  return fail(Error::message(
      store::output::Refusal::not_earlier(out.path(), (out.path() / *foreign).string(), "share", "--force").text("share")));
}

HeadlessResult<ShareSummary> write_share_bundle(const PreparedRender& p, std::string_view scope, std::uint32_t width,
                                                std::uint32_t height, std::uint64_t max, const fsys::path& given,
                                                bool force) {
  const fsys::path bundle = p.dataset->path;
  auto out = store::output::check(share_request(given), std::span(&bundle, 1));
  if (!out) return fail(Error::message(out.error().text("share")));
  return write_share_bundle(p, scope, width, height, max, *out, force);
}

HeadlessResult<ShareSummary> write_share_bundle(const PreparedRender& p, std::string_view scope, std::uint32_t width,
                                                std::uint32_t height, std::uint64_t max,
                                                const store::output::Output& out, bool force) {
  auto data = share_data(p, scope, width, height, max);
  if (!data) return fail(std::move(data.error()));
  const NamedText files[] = {{kFiles[0], {page_text()}},
                             {kFiles[1], {viewer_text()}},
                             {kFiles[2], {data->parts.begin(), data->parts.end()}}};
  const fsys::path& shown = out.path();
  if (auto ok = check_read(*p.dataset); !ok) return fail(std::move(ok.error()));

  // Judged again now that the data is ready: the folder may have changed meanwhile.
  if (auto ok = check_out(out, force); !ok) return fail(std::move(ok.error()));
  if (out.folder_exists()) {
    auto dir = out.folder();
    if (!dir) return fail(Error::io(std::move(dir.error()), shown));
    if (auto w = write_files(*dir, shown, files); !w) return fail(std::move(w.error()));
    return data->summary;
  }

  // A new folder: built beside its place (the folders missing on the way made first) and
  // put there whole.
  auto entry = out.entry();
  if (!entry) return fail(Error::io(std::move(entry.error()), shown));
  fs::Place staged_at;
  interrupt::Cleanup staged;
  {
    auto hold = interrupt::hold();
    // What a killed share of this name left beside it goes first.
    auto made = fs::make_temp_folder(*entry);
    if (!made) return fail(Error::io(std::move(made.error()), shown));
    staged_at = std::move(*made);
    staged = interrupt::Cleanup(staged_at.dir.reach(staged_at.name), interrupt::Remove::Tree);
  }
  auto written = [&]() -> HeadlessResult<> {
    auto dir = staged_at.dir.sub(staged_at.name);
    if (!dir) return fail(Error::io(std::move(dir.error()), shown));
    return write_files(*dir, shown, files);
  }();
  if (written) {
    auto hold = interrupt::hold();
    written = [&]() -> HeadlessResult<> {
      if (auto r = fs::rename_noreplace(staged_at, *entry); !r) return fail(Error::io(std::move(r.error()), shown));
      return {};
    }();
    if (written) {
      staged.release();
      (void)entry->dir.sync();
      return data->summary;
    }
  }
  (void)fs::remove_tree(staged_at);
  return fail(std::move(written.error()));
}

}  // namespace zorva::headless::share
