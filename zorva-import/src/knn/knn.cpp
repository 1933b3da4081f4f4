// The k-nearest-neighbour table set: read the vectors, index them (HNSW), search every
// row, merge both directions of each link, write nodes, edges and the manifest.
#include <fmt/core.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>

#include "zorva/analysis/embedding/hnsw.h"
#include "zorva/base/format.h"
#include "zorva/base/fs.h"
#include "zorva/base/json.h"
#include "zorva/base/utf8.h"
#include "zorva/import/csv_rows.h"
#include "zorva/import/knn.h"
#include "zorva/store/dataset.h"
#include "zorva/store/output.h"
#include "zorva/store/props.h"

namespace zorva::import::knn {

namespace {

// The method a knn table set's provenance names, around its k and metric.
constexpr std::string_view kMethodHead = "HNSW ";
constexpr std::string_view kMethodTail = " distance, symmetric union";
// The files of a table set, each named once for what writes and what checks them.
constexpr const char* kManifestFile = "manifest.json";
constexpr const char* kNodesFile = "nodes.csv";
constexpr const char* kEdgesFile = "edges.csv";
constexpr std::string_view kTableFiles[] = {kManifestFile, kNodesFile, kEdgesFile};

namespace arrow = store::arrow;
namespace hnsw = analysis::hnsw;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kLinks = 24;
constexpr std::uint64_t kConstructionBreadth = 200;
constexpr std::string_view kIdColumn = "id";

// The types of the node properties a table set declares.
constexpr std::string_view kPropertyTypes[] = {"bool", "int64", "uint64", "float64", "utf8", "categorical"};

// The property type a column's values are written as, or none when it has none.
std::optional<std::string_view> property_type(const arrow::DataType& t) {
  using arrow::TypeId;
  switch (t.id) {
    case TypeId::Boolean: return "bool";
    case TypeId::Int8:
    case TypeId::Int16:
    case TypeId::Int32:
    case TypeId::Int64: return "int64";
    case TypeId::UInt8:
    case TypeId::UInt16:
    case TypeId::UInt32:
    case TypeId::UInt64: return "uint64";
    case TypeId::Float16:
    case TypeId::Float32:
    case TypeId::Float64: return "float64";
    case TypeId::Utf8:
    case TypeId::LargeUtf8: return "utf8";
    case TypeId::Dictionary: return "categorical";
    default: return std::nullopt;
  }
}

std::optional<int> find_column(const arrow::Schema& s, const std::string& name) {
  for (std::size_t i = 0; i < s.fields.size(); ++i) {
    if (s.fields[i].name == name) return static_cast<int>(i);
  }
  return std::nullopt;
}

bool float_list(const arrow::DataType& t) {
  if (t.id != arrow::TypeId::List && t.id != arrow::TypeId::FixedSizeList) return false;
  return t.child && (t.child->id == arrow::TypeId::Float32 || t.child->id == arrow::TypeId::Float64);
}

// Text output through an 8 KiB buffer into a file renamed into place when complete.
class CsvOut {
 public:
  static DatasetResult<CsvOut> create(const fs::Place& at) {
    auto f = fs::AtomicFile::create(at);
    if (!f) return fail(DatasetError::io(at.path(), std::move(f.error())));
    return CsvOut(std::move(*f));
  }
  DatasetResult<void> write(std::string_view s) {
    if (buf_.size() + s.size() > kSize) {
      if (auto ok = flush(); !ok) return ok;
    }
    if (s.size() >= kSize) return put(s);
    buf_.append(s);
    return {};
  }
  DatasetResult<void> commit() {
    if (auto ok = flush(); !ok) return ok;
    auto done = file_.commit();
    if (!done) return fail(DatasetError::io(file_.target(), std::move(done.error())));
    return {};
  }

 private:
  static constexpr std::size_t kSize = 8192;
  explicit CsvOut(fs::AtomicFile f) : file_(std::move(f)) { buf_.reserve(kSize); }
  DatasetResult<void> flush() {
    auto ok = put(buf_);
    buf_.clear();
    return ok;
  }
  DatasetResult<void> put(std::string_view s) {
    auto ok = fs::write_all(file_.fd(), std::as_bytes(std::span(s.data(), s.size())));
    if (!ok) return fail(DatasetError::io(file_.target(), std::move(ok.error())));
    return {};
  }
  fs::AtomicFile file_;
  std::string buf_;
};

DatasetError changed_while_read(const std::filesystem::path& input, std::string_view why) {
  return DatasetError::format(
      fmt::format("{}: changed on disk since it was opened ({}); nothing was made from it", input.string(), why));
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Cosine distance does not depend on a vector's length, but its single-precision products
// overflow above about 1e19 and vanish below 1e-19. Scaling by the power of two that brings
// the largest magnitude into [0.5, 1) keeps them in range and, being exact, changes no
// distance between vectors that were already in range.
void scale_to_unit_magnitude(std::span<float> v) {
  float largest = 0.0f;
  for (float x : v) largest = std::max(largest, std::fabs(x));
  if (!(largest > 0.0f)) return;
  int exponent = 0;
  std::frexp(static_cast<double>(largest), &exponent);
  for (float& x : v) x = static_cast<float>(std::ldexp(static_cast<double>(x), -exponent));
}

struct Edge {
  std::uint32_t a, b;
  float s;
};

// The columns a build reads: the vector, the ID when one is named, and the properties.
struct Columns {
  int vec = 0;
  std::optional<int> id;
  std::vector<int> props;  // schema order
  // What each batch is read with: the vector, the ID, then the properties.
  std::vector<int> projection() const {
    std::vector<int> p = {vec};
    if (id) p.push_back(*id);
    p.insert(p.end(), props.begin(), props.end());
    return p;
  }
  std::size_t first_prop() const { return id ? 2 : 1; }
};

DatasetResult<Columns> choose_columns(const VectorTable& table, const std::string& vector_column,
                                      const std::optional<std::string>& id_column) {
  if (table.num_batches() == 0) return fail(DatasetError::validation("the table is empty"));
  const arrow::Schema& schema = table.schema();
  Columns c;
  const auto vi = find_column(schema, vector_column);
  if (!vi) return fail(DatasetError::validation(fmt::format("no column `{}`", vector_column)));
  if (!table.column_supported(*vi) || !float_list(schema.fields[std::size_t(*vi)].type)) {
    return fail(DatasetError::validation(fmt::format("`{}` is not a list of floats", vector_column)));
  }
  c.vec = *vi;
  if (id_column) {
    c.id = find_column(schema, *id_column);
    if (!c.id) return fail(DatasetError::validation(fmt::format("no column `{}`", *id_column)));
  }
  for (int col = 0; col < int(schema.fields.size()); ++col) {
    if (col == c.vec || (c.id && col == *c.id) || !table.column_supported(col)) continue;
    if (!property_type(schema.fields[std::size_t(col)].type)) continue;
    // The node table's first column is the ID, named "id": a property of that name would
    // be a second one.
    if (schema.fields[std::size_t(col)].name == kIdColumn)
      return fail(DatasetError::validation(
          fmt::format("column `{}` would collide with the node ID column of the node table; give --id {} to "
                      "take the IDs from it, or rename it",
                      kIdColumn, kIdColumn)));
    c.props.push_back(col);
  }
  return c;
}

// The bytes of an array's buffers, its list offsets and children included.
std::uint64_t array_bytes(const arrow::Array& a) {
  std::uint64_t bytes = a.validity_bytes().size() + a.value_bytes().size() + a.offset_bytes().size() +
                        a.data_bytes().size();
  if (a.type().id == arrow::TypeId::List) bytes += (static_cast<std::uint64_t>(a.length()) + 1) * sizeof(std::int32_t);
  if (const arrow::Array* child = a.child()) bytes += array_bytes(*child);
  return bytes;
}
std::uint64_t batch_bytes(const arrow::RecordBatch& b) {
  std::uint64_t bytes = 0;
  for (const arrow::Array& c : b.columns) bytes += array_bytes(c);
  return bytes;
}

// What a build holds of the table it reads, admitted as it grows under one label.
struct HeldMemory {
  budget::Reservation held;
  std::string what;
  DatasetResult<void> grow_to(std::uint64_t bytes) {
    if (auto r = held.grow_to(bytes, what); !r)
      return fail(DatasetError::admission(r.error().message() +
                                          "; link fewer rows, or fewer neighbours with a lower --k, or run it where "
                                          "more memory is free"));
    return {};
  }
};

// Batches are read one after another, each admitted as it is decoded (where the format
// decodes into memory) and then as what it holds.
DatasetResult<std::vector<arrow::RecordBatch>> read_batches(const VectorTable& table,
                                                            const std::vector<int>& projection, HeldMemory& memory) {
  std::vector<arrow::RecordBatch> batches;
  batches.reserve(table.num_batches());
  std::uint64_t held = 0;
  for (std::size_t b = 0; b < table.num_batches(); ++b) {
    auto batch = table.read_batch(b, projection, memory.held.budget());
    if (!batch) return fail(std::move(batch.error()));
    held += batch_bytes(*batch);
    batches.push_back(std::move(*batch));
    if (auto ok = memory.grow_to(held); !ok) return fail(std::move(ok.error()));
  }
  return batches;
}

// The vectors as 32-bit floats, back to back; null rows, and all-zero rows under the
// cosine, stay out of the index and so are never linked.
struct Vectors {
  std::uint64_t rows = 0;  // of the table, linked or not
  std::size_t dims = 0;
  std::vector<float> values;
  std::vector<std::uint64_t> ids;  // the table row of each vector
  RowSample null_rows, zero_rows;
};

DatasetResult<Vectors> read_vectors(const std::vector<arrow::RecordBatch>& batches, const std::string& vector_column,
                                    KnnMetric metric) {
  const auto uneven = [&] {
    return DatasetError::validation(
        fmt::format("`{}` needs at least two rows of equal, nonzero length", vector_column));
  };
  Vectors v;
  for (const auto& b : batches) v.rows += std::uint64_t(b.num_rows);
  if (v.rows < 2) return fail(uneven());
  if (v.rows > std::numeric_limits<std::uint32_t>::max()) {
    return fail(DatasetError::limit(fmt::format("{} rows exceed the {} a k-nearest-neighbour graph holds", v.rows,
                                                std::numeric_limits<std::uint32_t>::max())));
  }
  std::uint64_t row = 0;
  for (const auto& b : batches) {
    const arrow::Array& col = b.columns[0];
    const arrow::Array& elems = *col.child();
    const bool wide = elems.type().id == arrow::TypeId::Float64;
    for (std::int64_t i = 0; i < b.num_rows; ++i, ++row) {
      if (col.is_null(i)) {
        v.null_rows.add(row);
        continue;
      }
      const auto [first, end] = col.list_range(i);
      const auto len = static_cast<std::size_t>(end - first);
      if (v.dims == 0) {
        if (len == 0) return fail(uneven());
        v.dims = len;
        v.values.reserve(std::size_t(v.rows) * v.dims);
        v.ids.reserve(std::size_t(v.rows));
      }
      if (len != v.dims) return fail(uneven());
      const std::size_t at = v.values.size();
      bool zero = true;
      for (std::int64_t e = first; e < end; ++e) {
        const float x = wide ? static_cast<float>(elems.values<double>()[e]) : elems.values<float>()[e];
        if (!std::isfinite(x)) {
          return fail(DatasetError::validation(
              fmt::format("`{}` row {} has a component that is not a finite number", vector_column, row)));
        }
        zero = zero && x == 0.0f;
        v.values.push_back(x);
      }
      if (zero && metric == KnnMetric::Cosine) {
        v.values.resize(at);
        v.zero_rows.add(row);
        continue;
      }
      if (metric == KnnMetric::Cosine) scale_to_unit_magnitude(std::span<float>(v.values).subspan(at));
      v.ids.push_back(row);
    }
  }
  if (v.dims == 0) return fail(uneven());
  return v;
}

// The node IDs, checked here so that a bad one is named by its row before the long work:
// the ID column's texts (the batches' second column), or the row numbers.
DatasetResult<std::vector<std::string>> read_node_ids(const std::vector<arrow::RecordBatch>& batches,
                                                      std::uint64_t rows,
                                                      const std::optional<std::string>& id_column) {
  std::vector<std::string> node_ids;
  node_ids.reserve(std::size_t(rows));
  for (const auto& b : batches) {
    for (std::int64_t i = 0; i < b.num_rows; ++i) {
      const std::uint64_t r = node_ids.size();
      if (!id_column) {
        node_ids.push_back(std::to_string(r));
        continue;
      }
      auto text = store::props::cell_text(b.columns[1], i);
      if (!text || text->empty())
        return fail(DatasetError::validation(fmt::format("row {}: the ID column `{}` holds no ID", r, *id_column)));
      // The tables are read back as UTF-8: a bad byte is named here by its input row.
      if (!utf8::valid(*text))
        return fail(DatasetError::validation(fmt::format("row {}: the ID column `{}` holds text that is not UTF-8", r, *id_column)));
      node_ids.push_back(std::move(*text));
    }
  }
  if (!id_column) return node_ids;
  // Views into node_ids, which no longer grows.
  std::unordered_map<std::string_view, std::uint64_t> first_row;
  first_row.reserve(std::size_t(rows));
  for (std::uint64_t r = 0; r < node_ids.size(); ++r) {
    const auto [at, fresh] = first_row.try_emplace(node_ids[r], r);
    if (!fresh)
      return fail(DatasetError::validation(
          fmt::format("row {}: the ID `{}` is already the ID of row {}", r, node_ids[r], at->second)));
  }
  return node_ids;
}

// What the rest of a build holds besides the batches, at most, admitted before the
// vectors are copied out of them: the vectors and the index made of them (hnsw), the row
// of each vector, the node IDs and the map that finds a repeated one, the neighbour lists
// with the order they are searched in, and the edges they make.
DatasetResult<std::uint64_t> build_bytes(const std::vector<arrow::RecordBatch>& batches, std::uint64_t k,
                                         bool ids_named) {
  std::uint64_t rows = 0, components = 0, id_text = 0;
  for (const auto& b : batches) {
    rows += static_cast<std::uint64_t>(b.num_rows);
    if (const arrow::Array* elems = b.columns[0].child()) components += static_cast<std::uint64_t>(elems->length());
    if (ids_named) id_text += array_bytes(b.columns[1]);
  }
  const std::uint64_t dims = rows == 0 ? 0 : (components + rows - 1) / rows;
  const std::uint64_t want = std::min<std::uint64_t>(k, rows);
  auto lists = budget::checked_bytes(rows * want, 2 * sizeof(std::uint32_t) + sizeof(float) + sizeof(Edge),
                                     "kNN neighbour lists");
  if (!lists) return fail(std::move(lists.error()));
  // Named IDs: each text's heap block (its bytes, rounded, with a header) and its entry in
  // the map that finds a repeated one. Row numbers fit the short-string room.
  const std::uint64_t node_ids = rows * sizeof(std::string) + (ids_named ? rows * (32 + 64) + id_text : 0);
  return hnsw::Index::build_bytes(rows, static_cast<std::size_t>(dims), kLinks) + rows * sizeof(std::uint64_t) +
         node_ids + *lists + rows * (sizeof(std::uint32_t) + 1);
}

// Up to `want` nearest others of each indexed vector, nearest first: vector p's are
// ids[p * want], sims[p * want], ... (counts[p] of them).
struct Neighbours {
  std::size_t want = 0;
  std::vector<std::uint32_t> ids;
  std::vector<float> sims;
  std::vector<std::uint32_t> counts;
};

Neighbours search_neighbours(const hnsw::Index& index, const std::vector<std::uint64_t>& ids, std::size_t want,
                             hnsw::Metric m) {
  const std::size_t linked = ids.size();
  Neighbours nb{want, std::vector<std::uint32_t>(linked * want), std::vector<float>(linked * want),
                std::vector<std::uint32_t>(linked, 0)};
  if (want == 0) return nb;
  const std::size_t breadth = std::max<std::size_t>(64, 4 * (want + 1));
  // Rows in the graph's breadth-first order: one worker's consecutive searches read much
  // the same points. Each row's answer does not depend on the order.
  const std::vector<std::uint32_t> order = index.near_order();
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, linked, 256), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t at = r.begin(); at != r.end(); ++at) {
      const std::size_t p = order[at];
      const auto hits = index.search(index.vector_at(p), want + 1, breadth);
      std::uint32_t n = 0;
      for (const hnsw::Hit& h : hits) {
        if (h.id == ids[p] || n == want) continue;
        const float d = h.distance;
        nb.ids[p * want + n] = static_cast<std::uint32_t>(h.id);
        nb.sims[p * want + n] = m == hnsw::Metric::Cosine ? 1.0f - std::max(d, 0.0f) : 1.0f / (1.0f + d);
        ++n;
      }
      nb.counts[p] = n;
    }
  });
  return nb;
}

// The symmetric union: one edge per pair of rows, keeping the greater similarity, sorted
// by the pair. The neighbour lists are released before the sort.
std::vector<Edge> symmetric_union(Neighbours nb, const std::vector<std::uint64_t>& ids) {
  const std::size_t want = nb.want;
  std::vector<Edge> edges;
  edges.reserve(ids.size() * want);
  for (std::size_t p = 0; p < ids.size(); ++p) {
    const auto i = static_cast<std::uint32_t>(ids[p]);
    for (std::uint32_t q = 0; q < nb.counts[p]; ++q) {
      const std::uint32_t j = nb.ids[p * want + q];
      edges.push_back({std::min(i, j), std::max(i, j), nb.sims[p * want + q]});
    }
  }
  nb = {};
  tbb::parallel_sort(edges.begin(), edges.end(), [](const Edge& x, const Edge& y) {
    return x.a != y.a ? x.a < y.a : x.b < y.b;
  });
  std::size_t kept = 0;
  for (std::size_t e = 0; e < edges.size(); ++e) {
    if (kept > 0 && edges[kept - 1].a == edges[e].a && edges[kept - 1].b == edges[e].b) {
      float& s = edges[kept - 1].s;
      // A NaN never replaces a similarity, and any number replaces a NaN.
      if (!std::isnan(edges[e].s) && (std::isnan(s) || edges[e].s > s)) s = edges[e].s;
      continue;
    }
    edges[kept++] = edges[e];
  }
  edges.resize(kept);
  return edges;
}

// nodes.csv: the ID, then each property's text (\N for null); committed by the caller.
DatasetResult<CsvOut> write_nodes(const fs::Place& path, const arrow::Schema& schema, const Columns& columns,
                                const std::vector<arrow::RecordBatch>& batches,
                                const std::vector<std::string>& node_ids) {
  auto out = CsvOut::create(path);
  if (!out) return fail(std::move(out.error()));
  std::vector<std::optional<std::string_view>> cells{kIdColumn};
  for (int c : columns.props) cells.emplace_back(schema.fields[std::size_t(c)].name);
  std::string line;
  csv_rows::append_row(line, cells);
  if (auto ok = out->write(line); !ok) return fail(std::move(ok.error()));
  const std::size_t first_prop = columns.first_prop();
  std::vector<std::optional<std::string>> texts;
  std::size_t r = 0;
  for (const auto& b : batches) {
    for (std::int64_t i = 0; i < b.num_rows; ++i, ++r) {
      texts.clear();
      for (std::size_t c = first_prop; c < b.columns.size(); ++c) {
        auto text = store::props::cell_text(b.columns[c], i);
        if (text && !utf8::valid(*text))
          return fail(DatasetError::validation(fmt::format("row {}: column `{}` holds text that is not UTF-8", r,
                                                           schema.fields[std::size_t(columns.props[c - first_prop])].name)));
        // A property that reads \N is written bare, so that it reads back as null.
        if (text && *text == csv_rows::kNull) text.reset();
        texts.push_back(std::move(text));
      }
      cells.assign(1, node_ids[r]);
      for (const auto& text : texts) cells.emplace_back(text ? std::optional<std::string_view>(*text) : std::nullopt);
      line.clear();
      csv_rows::append_row(line, cells);
      if (auto ok = out->write(line); !ok) return fail(std::move(ok.error()));
    }
  }
  return std::move(*out);
}

// edges.csv: both IDs and the similarity of each edge, in the edges' order; committed by
// the caller.
DatasetResult<CsvOut> write_edges(const fs::Place& path, const std::vector<Edge>& edges,
                                const std::vector<std::string>& node_ids) {
  auto out = CsvOut::create(path);
  if (!out) return fail(std::move(out.error()));
  if (auto ok = out->write("source,target,similarity\n"); !ok) return fail(std::move(ok.error()));
  std::string line, similarity;
  for (const Edge& e : edges) {
    similarity.clear();
    format::append_float(similarity, e.s, format::FloatStyle::data());
    const std::optional<std::string_view> cells[] = {node_ids[e.a], node_ids[e.b], similarity};
    line.clear();
    csv_rows::append_row(line, cells);
    if (auto ok = out->write(line); !ok) return fail(std::move(ok.error()));
  }
  return std::move(*out);
}

// The node properties a table set declares: each column's name and the type it is written as.
using PropertyTypes = std::vector<std::pair<std::string, std::string>>;

// The metric's word in the provenance's method.
std::string_view metric_word(KnnMetric metric) { return metric == KnnMetric::Euclidean ? "Euclidean" : "cosine"; }

// The table set's manifest (object keys come out sorted): what knn writes, whole, from what
// varies between its runs.
json::Value manifest_of(const PropertyTypes& props, const std::string& derived_from, std::uint64_t k,
                        KnnMetric metric) {
  json::Value doc = json::Value::object();
  {
    json::Value edges_table = json::Value::object();
    edges_table.insert("format", "csv");
    edges_table.insert("path", kEdgesFile);
    json::Value sim = json::Value::object();
    sim.insert("type", "float64");
    json::Value eprops = json::Value::object();
    eprops.insert("similarity", std::move(sim));
    edges_table.insert("properties", std::move(eprops));
    json::Value weight = json::Value::object();
    weight.insert("field", "similarity");
    weight.insert("kind", "similarity");
    json::Value roles = json::Value::object();
    roles.insert("weight", std::move(weight));
    edges_table.insert("roles", std::move(roles));
    edges_table.insert("source", "source");
    edges_table.insert("target", "target");
    doc.insert("edges", std::move(edges_table));
  }
  {
    json::Value nodes = json::Value::object();
    nodes.insert("format", "csv");
    json::Value id = json::Value::object();
    id.insert("field", "id");
    id.insert("type", "utf8");
    nodes.insert("id", std::move(id));
    json::Value::Array tokens;
    tokens.emplace_back(std::string(csv_rows::kNull));
    nodes.insert("null_tokens", json::Value::array(std::move(tokens)));
    nodes.insert("path", kNodesFile);
    // Sorted once: inserted one by one, a table of tens of thousands of columns would move
    // the members before each new one into place.
    json::Value::Object nprops;
    nprops.reserve(props.size());
    for (const auto& [name, type] : props) {
      json::Value t = json::Value::object();
      t.insert("type", type);
      nprops.emplace_back(name, std::move(t));
    }
    nodes.insert("properties", json::Value::object(std::move(nprops)));
    doc.insert("nodes", std::move(nodes));
  }
  std::string stem = std::filesystem::path(derived_from).stem().string();
  if (stem.empty()) stem = "vectors";
  doc.insert("directed", false);
  doc.insert("duplicate_id_policy", "reject");
  doc.insert("format", "property-graph-table-set");
  doc.insert("format_version", 1);
  doc.insert("id_normalization", "none");
  doc.insert("invalid_record_policy", "reject");
  doc.insert("missing_endpoint_policy", "reject");
  doc.insert("name", fmt::format("{} kNN (k = {})", stem, k));
  json::Value provenance = json::Value::object();
  provenance.insert("derived_from", derived_from);
  provenance.insert("method",
                    fmt::format("{}{}-nearest neighbours, {}{}", kMethodHead, k, metric_word(metric), kMethodTail));
  doc.insert("provenance", std::move(provenance));
  return doc;
}

// The k and the metric a method text of knn's names, as it writes them; none for any other text.
std::optional<std::pair<std::uint64_t, KnnMetric>> method_of(std::string_view m) {
  if (!m.starts_with(kMethodHead)) return std::nullopt;
  m.remove_prefix(kMethodHead.size());
  std::uint64_t k = 0;
  const auto [end, ec] = std::from_chars(m.data(), m.data() + m.size(), k);
  if (ec != std::errc() || end == m.data() || (m.front() == '0' && end - m.data() > 1)) return std::nullopt;
  m.remove_prefix(static_cast<std::size_t>(end - m.data()));
  for (const KnnMetric metric : {KnnMetric::Euclidean, KnnMetric::Cosine}) {
    if (m == fmt::format("-nearest neighbours, {}{}", metric_word(metric), kMethodTail)) return std::pair{k, metric};
  }
  return std::nullopt;
}

// Whether `doc` is a manifest knn wrote: everything in it as knn writes it, from the input,
// k, metric and node properties it names.
bool knn_manifest(const json::Value& doc) {
  const json::Value* provenance = doc.find("provenance");
  const json::Value* from = provenance ? provenance->find("derived_from") : nullptr;
  const json::Value* method = provenance ? provenance->find("method") : nullptr;
  if (!from || !from->is_string() || !method || !method->is_string()) return false;
  const auto named = method_of(method->as_string());
  if (!named) return false;
  const json::Value* nodes = doc.find("nodes");
  const json::Value* props = nodes ? nodes->find("properties") : nullptr;
  if (!props || !props->is_object()) return false;
  PropertyTypes types;
  for (const auto& [name, value] : props->as_object()) {
    const json::Value* type = value.find("type");
    if (!type || !type->is_string() || std::find(std::begin(kPropertyTypes), std::end(kPropertyTypes),
                                                 type->as_string()) == std::end(kPropertyTypes))
      return false;
    types.emplace_back(name, type->as_string());
  }
  return manifest_of(types, from->as_string(), named->first, named->second) == doc;
}

}  // namespace

DatasetResult<KnnTables> build_knn_bundle(const std::filesystem::path& input, const std::string& vector_column,
                                          const std::optional<std::string>& id_column, std::uint64_t k,
                                          KnnMetric metric, const fs::Place& tables_dir,
                                          const StageTimer& on_stage, const budget::SharedBudget& budget) {
  const auto t = Clock::now();
  auto opened = open_vector_table(input);
  if (!opened) return fail(std::move(opened.error()));
  if (on_stage) on_stage("open", seconds_since(t));
  auto built = build_knn_tables(**opened, input, vector_column, id_column, k, metric, tables_dir, on_stage, budget);
  // What a read of an input changed meanwhile failed on (zeros for vectors, rows past the
  // file) is that change.
  if (!built)
    if (auto why = (*opened)->change()) return fail(changed_while_read(input, *why));
  return built;
}

DatasetResult<KnnTables> build_knn_tables(const VectorTable& table, const std::filesystem::path& input,
                                          const std::string& vector_column,
                                          const std::optional<std::string>& id_column, std::uint64_t k,
                                          KnnMetric metric, const fs::Place& tables_dir,
                                          const StageTimer& on_stage, const budget::SharedBudget& budget) {
  auto stage = [&](std::string_view name, Clock::time_point since) {
    if (on_stage) on_stage(name, seconds_since(since));
  };
  Clock::time_point t = Clock::now();

  // Read: the columns and the batches, then what the rest of the build holds admitted
  // before the vectors and the node IDs are taken out of them.
  auto columns = choose_columns(table, vector_column, id_column);
  if (!columns) return fail(std::move(columns.error()));
  HeldMemory memory;
  if (auto r = budget::MemoryBudget::admit(budget, 0, "")) memory.held = std::move(*r);
  memory.what = fmt::format("the k-nearest-neighbour graph of {}", input.string());
  auto batches = read_batches(table, columns->projection(), memory);
  if (!batches) return fail(std::move(batches.error()));
  {
    auto rest = build_bytes(*batches, k, columns->id.has_value());
    if (!rest) return fail(std::move(rest.error()));
    if (auto ok = memory.grow_to(memory.held.bytes() + *rest); !ok) return fail(std::move(ok.error()));
  }
  auto vectors = read_vectors(*batches, vector_column, metric);
  if (!vectors) return fail(std::move(vectors.error()));
  const std::uint64_t rows = vectors->rows;
  const std::size_t dims = vectors->dims;
  const std::vector<std::uint64_t> ids = std::move(vectors->ids);
  auto node_ids = read_node_ids(*batches, rows, id_column);
  if (!node_ids) return fail(std::move(node_ids.error()));
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(k, ids.size()));
  stage("read", t);
  store::dataset::note_read(input);

  // The index over the rows that can be linked.
  t = Clock::now();
  const hnsw::Metric m = metric == KnnMetric::Euclidean ? hnsw::Metric::Euclidean : hnsw::Metric::Cosine;
  const hnsw::Index index = hnsw::Index::build(std::move(vectors->values), ids, dims, kLinks, kConstructionBreadth, 1, m);
  stage("index", t);

  // Each row's k nearest others, gathered in row order, and the edges they make.
  t = Clock::now();
  const std::vector<Edge> edges = symmetric_union(search_neighbours(index, ids, want, m), ids);
  stage("search", t);

  // The table set, in the folder that holds its name (its parents made when it is named by path).
  t = Clock::now();
  if (!tables_dir.dir.held() && !tables_dir.dir.path().empty()) {
    std::error_code ec;
    std::filesystem::create_directories(tables_dir.dir.path(), ec);
    if (ec) return fail(DatasetError::io(tables_dir.dir.path(), IoError::from_errno(ec.value())));
  }
  const bool made = !tables_dir.dir.sub(tables_dir.name);
  auto tables = tables_dir.dir.sub(tables_dir.name, true);
  if (!tables) return fail(DatasetError::io(tables_dir.path(), std::move(tables.error())));
  auto written = [&]() -> DatasetResult<void> {
    auto nodes_out = write_nodes(fs::Place(*tables, kNodesFile), table.schema(), *columns, *batches, *node_ids);
    if (!nodes_out) return fail(std::move(nodes_out.error()));
    batches->clear();
    auto edges_out = write_edges(fs::Place(*tables, kEdgesFile), edges, *node_ids);
    if (!edges_out) return fail(std::move(edges_out.error()));
    // The properties were read from the input where it lies, after the index was built: an
    // input changed meanwhile gave other values, and no table of them is put in place.
    if (auto why = table.change()) return fail(changed_while_read(input, *why));
    if (auto ok = nodes_out->commit(); !ok) return fail(std::move(ok.error()));
    if (auto ok = edges_out->commit(); !ok) return fail(std::move(ok.error()));
    const fs::Place manifest(*tables, kManifestFile);
    PropertyTypes types;
    for (int c : columns->props) {
      const arrow::Field& f = table.schema().fields[std::size_t(c)];
      types.emplace_back(f.name, std::string(*property_type(f.type)));
    }
    const json::Value doc = manifest_of(types, input.string(), k, metric);
    if (auto ok = fs::write_atomic(manifest, json::to_text(doc, json::WriteOptions::pretty_print())); !ok)
      return fail(DatasetError::io(manifest.path(), std::move(ok.error())));
    return {};
  }();
  if (!written) {
    // A folder made for these tables goes with them while nothing else was put there.
    std::error_code ignored;
    if (made) std::filesystem::remove(tables_dir.path(), ignored);
    return fail(std::move(written.error()));
  }
  stage("write", t);

  return KnnTables{fs::Place(*tables, kManifestFile).path(), *tables, rows, std::uint64_t(dims), std::uint64_t(edges.size()), vectors->null_rows,
                   vectors->zero_rows};
}

bool knn_wrote(const fs::Dir& folder) {
  auto text = fs::read_entry(fs::Place(folder, kManifestFile));
  if (!text) return false;
  auto doc = json::parse(*text);
  return doc && doc->is_object() && knn_manifest(*doc);
}

std::optional<std::filesystem::path> foreign_table_file(const fs::Place& tables_dir) {
  auto folder = tables_dir.dir.sub(tables_dir.name);
  // A folder that is missing holds nothing; one that cannot be opened is the writer's to refuse.
  if (!folder) return std::nullopt;
  static const std::vector<std::string> names(std::begin(kTableFiles), std::end(kTableFiles));
  auto foreign = store::output::folder_not_earlier(*folder, names, knn_wrote);
  if (!foreign) return std::nullopt;
  return tables_dir.path() / *foreign;
}

std::vector<std::string> describe_unlinked(const KnnTables& tables, std::string_view vector_column) {
  std::vector<std::string> out;
  const auto line = [&](const RowSample& rows, std::string_view why) {
    if (rows.count == 0) return;
    if (rows.count == 1) {
      out.push_back(fmt::format("row {} is not linked: its `{}` {}", rows.first[0], vector_column, why));
      return;
    }
    std::string named;
    for (std::size_t i = 0; i < rows.first.size(); ++i) {
      if (i > 0) named += i + 1 == rows.first.size() && rows.count == rows.first.size() ? " and " : ", ";
      named += std::to_string(rows.first[i]);
    }
    if (rows.count > rows.first.size()) named += fmt::format(" and {} more", rows.count - rows.first.size());
    out.push_back(fmt::format("{} rows are not linked (rows {}): their `{}` {}", rows.count, named, vector_column, why));
  };
  line(tables.null_vectors, "is null");
  line(tables.zero_vectors, "is all zeros, which has no direction for the cosine");
  return out;
}

}  // namespace zorva::import::knn
