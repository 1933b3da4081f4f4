#pragma once
// Analysis results: the stored record of a result (Meta with its columns, statistics and
// status), its tables, the in-memory result an analysis builds, and the result store under
// derived/analysis/<name>/ of a bundle: meta.json, tables.json (only with tables) and one
// typed array file "<column>.<dtype>" per column.
//
// Floats of statistics, null-model summaries, the residual and the wall time are written by
// the float rules (NaN as null, the infinities as "inf" and "-inf"), so every result whose
// write succeeded reads back.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zorva/analysis/column.h"
#include "zorva/analysis/selector.h"
#include "zorva/base/json.h"
#include "zorva/base/version.h"
#include "zorva/core/error.h"

namespace zorva::store::dataset {
struct Dataset;
}

namespace zorva::analysis::result {

using column::ColumnData;
using column::MappedColumn;
using view::EdgeSelector;

inline constexpr std::uint32_t kLayoutVersion = 2;
inline constexpr std::string_view kFullGraph = "full graph";

// ---- the float rules -----------------------------------------------------------------

// NaN as null, +inf as "inf", -inf as "-inf", any other value as a number.
json::Value serialize_f64(double v);
// null as NaN; a number as its value; "inf" and "-inf" exactly as the infinities, any other
// text as NaN; anything else "data did not match any variant of untagged enum V".
Result<double, json::Error> deserialize_f64(const json::Value& v);

struct FloatRuleCodec {
  template <class De>
  static bool read(De& de, double& out) {
    json::Value v;
    if (!de.read_content(v)) return false;
    auto r = deserialize_f64(v);
    if (!r) return de.fail(std::move(r.error()));
    out = *r;
    return true;
  }
  static void write(json::Writer& w, double v) { w.value(serialize_f64(v)); }
};

// A table cell or any other plain JSON number: a non-finite value becomes null.
json::Value number_cell(double v);

// ---- records --------------------------------------------------------------------------

enum class EntityKind : std::uint8_t { Node, Edge, Other };
constexpr auto describe(json::Tag<EntityKind>) {
  return json::enumeration<EntityKind>("EntityKind", json::variant(EntityKind::Node, "node", "Node", "one value per node"),
                                       json::variant(EntityKind::Edge, "edge", "Edge", "one value per edge"),
                                       json::variant(EntityKind::Other, "other", "Other", "values of neither"));
}

struct Numeric {
  friend bool operator==(const Numeric&, const Numeric&) = default;
};
struct Categorical {
  std::vector<std::string> names;
  friend bool operator==(const Categorical&, const Categorical&) = default;
};
constexpr auto describe(json::Tag<Categorical>) {
  return json::record<Categorical>("Categorical",
                                   json::field("names", &Categorical::names, "category names by code"));
}
struct Partition {
  std::uint64_t groups = 0;
  std::uint32_t level = 0;
  friend bool operator==(const Partition&, const Partition&) = default;
};
constexpr auto describe(json::Tag<Partition>) {
  return json::record<Partition>("Partition", json::field("groups", &Partition::groups, "number of groups"),
                                 json::field("level", &Partition::level, "which of the analysis's partitions"));
}
struct Mask {
  friend bool operator==(const Mask&, const Mask&) = default;
};

// How a column's values are read; tagged by "kind" inside the column's own object.
struct ColumnKind : std::variant<Numeric, Categorical, Partition, Mask> {
  using std::variant<Numeric, Categorical, Partition, Mask>::variant;
  ColumnKind() : std::variant<Numeric, Categorical, Partition, Mask>(Numeric{}) {}
  const std::variant<Numeric, Categorical, Partition, Mask>& base() const { return *this; }
  friend bool operator==(const ColumnKind& a, const ColumnKind& b) { return a.base() == b.base(); }
};
constexpr auto describe(json::Tag<ColumnKind>) {
  return json::tagged<ColumnKind>("ColumnKind", "kind", json::unit_case("numeric", "Numeric"),
                                  json::struct_case("categorical", "Categorical"),
                                  json::struct_case("partition", "Partition"), json::unit_case("mask", "Mask"));
}

struct ColumnMeta {
  std::string name;
  EntityKind entity = EntityKind::Node;
  ColumnKind kind;
  std::string dtype;
  std::uint64_t len = 0;
  std::string description;
  friend bool operator==(const ColumnMeta&, const ColumnMeta&) = default;
};
// The kind is written inline between entity and dtype, and read from the entries that are
// not the column's own keys, wherever they stand in the object.
struct ColumnMetaCodec {
  template <class De>
  static bool read(De& de, ColumnMeta& out);
  static void write(json::Writer& w, const ColumnMeta& v);
};

}  // namespace zorva::analysis::result

namespace zorva::json {
template <>
struct Codec<analysis::result::ColumnMeta> : analysis::result::ColumnMetaCodec {};
}  // namespace zorva::json

namespace zorva::analysis::result {

namespace detail {
inline constexpr std::string_view kColumnOwnKeys[5] = {"name", "entity", "dtype", "len", "description"};
struct ColumnMetaVisitor {
    static constexpr const std::string_view* kOwn = kColumnOwnKeys;
    ColumnMeta& out;
    template <class Map>
    bool visit_map(Map& map) {
      bool seen[5] = {};
      json::Value::Object rest;
      std::string_view key;
      for (;;) {
        json::Next n = map.next_key(key);
        if (n == json::Next::End) break;
        if (n == json::Next::Fail) return false;
        int idx = -1;
        for (int i = 0; i < 5; ++i)
          if (kOwn[i] == key) idx = i;
        if (idx < 0) {
          rest.emplace_back(std::string(key), json::Value());
          if (!map.next_value([&](auto& d) { return d.read_content(rest.back().second); })) return false;
          continue;
        }
        if (seen[idx]) return map.fail(json::Error::duplicate_field(kOwn[idx]));
        const bool ok = map.next_value([&](auto& d) {
          switch (idx) {
            case 0: return json::Codec<std::string>::read(d, out.name);
            case 1: return json::Codec<EntityKind>::read(d, out.entity);
            case 2: return json::Codec<std::string>::read(d, out.dtype);
            case 3: return json::Codec<std::uint64_t>::read(d, out.len);
            default: return json::Codec<std::string>::read(d, out.description);
          }
        });
        if (!ok) return false;
        seen[idx] = true;
      }
      for (int i = 0; i < 4; ++i)
        if (!seen[i]) return map.fail(json::Error::missing_field(kOwn[i]));
      if (!seen[4]) out.description.clear();
      const json::Value kind = json::Value::raw_object(std::move(rest));
      json::Error err;
      json::ValueReader cd(kind, json::ValueMode::Content, &err);
      if (!json::Codec<ColumnKind>::read(cd, out.kind)) return map.fail(std::move(err));
      return true;
    }
    template <class Seq>
    bool visit_seq(Seq& seq) {
      return seq.fail(json::Error::invalid_type(json::Unexpected::seq(), "struct ColumnMeta"));
    }
};
}  // namespace detail

template <class De>
bool ColumnMetaCodec::read(De& de, ColumnMeta& out) {
  detail::ColumnMetaVisitor v{out};
  return de.read_struct("struct ColumnMeta", v);
}

struct Completed {
  friend bool operator==(const Completed&, const Completed&) = default;
};
struct NotConverged {
  double residual = 0.0;
  std::uint32_t iterations = 0;
  friend bool operator==(const NotConverged&, const NotConverged&) = default;
};
constexpr auto describe(json::Tag<NotConverged>) {
  using R = NotConverged;
  return json::record<R>("NotConverged",
                         json::field<FloatRuleCodec>("residual", &R::residual, "the last change measured"),
                         json::field("iterations", &R::iterations, "iterations run"));
}
struct Partial {
  std::string reason;
  friend bool operator==(const Partial&, const Partial&) = default;
};
constexpr auto describe(json::Tag<Partial>) {
  return json::record<Partial>("Partial", json::field("reason", &Partial::reason, "why the run ended early"));
}
struct ResultStatus : std::variant<Completed, NotConverged, Partial> {
  using std::variant<Completed, NotConverged, Partial>::variant;
  ResultStatus() : std::variant<Completed, NotConverged, Partial>(Completed{}) {}
  const std::variant<Completed, NotConverged, Partial>& base() const { return *this; }
  friend bool operator==(const ResultStatus& a, const ResultStatus& b) { return a.base() == b.base(); }
};
constexpr auto describe(json::Tag<ResultStatus>) {
  return json::tagged<ResultStatus>("ResultStatus", "state", json::unit_case("completed", "Completed"),
                                    json::struct_case("not-converged", "NotConverged"),
                                    json::struct_case("partial", "Partial"));
}

struct NullSummary {
  std::string model;
  std::uint32_t replicas = 0;
  double mean = 0.0;
  double sd = 0.0;
  double z = 0.0;
  friend bool operator==(const NullSummary&, const NullSummary&) = default;
};
constexpr auto describe(json::Tag<NullSummary>) {
  using R = NullSummary;
  return json::record<R>("NullSummary", json::field("model", &R::model, "the randomisation model"),
                         json::field("replicas", &R::replicas, "replicas measured"),
                         json::field<FloatRuleCodec>("mean", &R::mean, "mean over the replicas"),
                         json::field<FloatRuleCodec>("sd", &R::sd, "standard deviation over the replicas"),
                         json::field<FloatRuleCodec>("z", &R::z, "z-score of the observed value"));
}

struct Stat {
  double value = 0.0;
  std::optional<NullSummary> null;
  friend bool operator==(const Stat&, const Stat&) = default;
};
constexpr auto describe(json::Tag<Stat>) {
  using R = Stat;
  return json::record<R>("Stat", json::field<FloatRuleCodec>("value", &R::value, "the statistic"),
                         json::field("null", &R::null, "comparison with randomised replicas")
                             .with_default()
                             .skip_if_none());
}

struct Table {
  std::string name;
  std::vector<std::string> columns;
  std::vector<std::vector<json::Value>> rows;
  friend bool operator==(const Table&, const Table&) = default;
};
constexpr auto describe(json::Tag<Table>) {
  using R = Table;
  return json::record<R>("Table", json::field("name", &R::name, "the table's name"),
                         json::field("columns", &R::columns, "column headings"),
                         json::field("rows", &R::rows, "rows of cells"));
}

struct Meta {
  std::string name;
  std::string analysis;
  std::string algorithm;
  std::uint32_t version = kLayoutVersion;
  std::string zorva_version{version::number()};
  std::string dataset_id;
  std::string scope{kFullGraph};
  EdgeSelector edges;
  std::string direction;
  json::Value parameters;
  std::optional<std::uint64_t> seed;
  double wall_seconds = 0.0;
  ResultStatus status;
  std::vector<ColumnMeta> columns;
  std::vector<std::string> tables;
  std::map<std::string, Stat> stats;
  json::Value summary;
  friend bool operator==(const Meta&, const Meta&) = default;
};
constexpr auto describe(json::Tag<Meta>) {
  using R = Meta;
  return json::record<R>(
      "Meta", json::field("name", &R::name, "the result's name, also its folder's"),
      json::field("analysis", &R::analysis, "the analysis that produced it"),
      json::field("algorithm", &R::algorithm, "the algorithm run"),
      json::field("version", &R::version, "result layout version (2)"),
      json::field("zorva_version", &R::zorva_version, "version of the program that wrote it"),
      json::field("dataset_id", &R::dataset_id, "the dataset revision it was computed on"),
      json::field("scope", &R::scope, "the part of the graph analysed"),
      json::field("edges", &R::edges, "the edge selection used").with_default(),
      json::field("direction", &R::direction, "how edge direction was treated"),
      json::field("parameters", &R::parameters, "the run's parameter values"),
      json::field("seed", &R::seed, "the random seed, if any"),
      json::field<FloatRuleCodec>("wall_seconds", &R::wall_seconds, "wall-clock duration in seconds"),
      json::field("status", &R::status, "how the run ended"),
      json::field("columns", &R::columns, "the result's columns"),
      json::field("tables", &R::tables, "names of the result's tables").with_default(),
      json::field("stats", &R::stats, "named summary statistics").with_default(),
      json::field("summary", &R::summary, "free-form summary").with_default());
}

// What tables hold in memory, and the most their text in tables.json takes, made whole to
// be written.
struct TablesBytes {
  std::uint64_t held = 0, text = 0;
};
TablesBytes tables_bytes(const std::vector<Table>& tables);
// The most one cell's text takes in tables.json, its line and indent included.
std::uint64_t cell_text_bound(const json::Value& cell);

// ---- in-memory results --------------------------------------------------------------

struct AnalysisResult {
  Meta meta;
  std::vector<ColumnData> data;  // one per meta.columns entry
  std::vector<Table> tables;     // one per meta.tables entry
  // Files an analysis keeps beside its result (a stored embedding), each under the name
  // the result is stored as, so a result stored under another name owns its own: written
  // by the framework once the run commits, after the cancel check and before the result
  // folder, so a cancelled or failed run leaves the earlier ones as they were.
  std::vector<std::function<DatasetResult<void>(std::string_view name)>> on_commit;

  // A new result: name and analysis `analysis`, the given algorithm and direction texts.
  static AnalysisResult make(std::string_view analysis, std::string_view algorithm, std::string_view direction);

  void add_column(std::string name, EntityKind entity, ColumnKind kind, std::string description, ColumnData values);
  void add_table(Table table);
  AnalysisResult with_column(std::string name, EntityKind entity, ColumnKind kind, std::string description,
                               ColumnData values) &&;
  AnalysisResult with_table(Table table) &&;
  // Stores (or replaces) a statistic without a null-model summary.
  AnalysisResult with_stat(std::string name, double value) &&;
  void set_stat(std::string name, double value);
  // Stores (or replaces) a statistic with its comparison against randomised replicas.
  void set_null_stat(std::string name, double value, std::optional<NullSummary> null);
};

// ---- the store -------------------------------------------------------------------------

// Non-empty, not beginning with ".", only ASCII letters, digits, "_", "-" and ".".
DatasetResult<void> check_name(std::string_view name);
// check_name, and no longer than a staged folder's name may be (store::bundle::kMaxStagedName):
// a result's name becomes its folder.
DatasetResult<void> check_result_name(std::string_view name);
// <bundle>/derived/analysis/<name> (the name unchecked).
std::filesystem::path result_dir(const std::filesystem::path& bundle, std::string_view name);

// Stores the result whole through a staging folder beside its destination, replacing an
// earlier result of the same name. Checks names, the dataset revision and the column
// lengths before anything is created.
DatasetResult<void> write(const store::dataset::Dataset& dataset, const AnalysisResult& result);

// The checked Meta of a stored result. A result that is not stored at all is the validation
// error of missing_result.
DatasetResult<Meta> open_meta(const store::dataset::Dataset& dataset, std::string_view name);
// Whether a result folder of that (valid) name exists, readable or not.
bool stored(const std::filesystem::path& bundle, std::string_view name);
// "no stored result `{}` in {}; `zorva-graph analyze …` makes it".
DatasetError missing_result(const std::filesystem::path& bundle, std::string_view name);
// The names of the result folders of a bundle (hidden staging folders left out), sorted.
std::vector<std::string> stored_names(const std::filesystem::path& bundle);
// The stored results that cannot be read, each with the reason; those list() leaves out
// because they belong to another dataset revision are not among them.
std::vector<std::pair<std::string, DatasetError>> unreadable(const store::dataset::Dataset& dataset);
// The full check of every stored result of a bundle, for `verify`: what every reader
// checks (a name readers accept, meta.json readable, of this layout version and this
// dataset revision), tables.json readable, every column file whole (header, dtype,
// length, checksum) and as long as its entity and its record ask, and no other file in a
// result's folder. The number of results checked, or the first fault, naming its file.
DatasetResult<std::uint64_t> verify_stored(const store::dataset::Dataset& dataset);
DatasetResult<std::vector<Table>> load_tables(const store::dataset::Dataset& dataset, std::string_view name);
// Every readable result (layout version 2, of `dataset_id` when given), sorted by name.
std::vector<Meta> list(const std::filesystem::path& bundle, const std::optional<std::string>& dataset_id);

struct OpenedColumn {
  Meta meta;
  ColumnMeta column;
  ColumnData data;
};
// The column `column` names, else the first: the one open_column opens; none without it.
const ColumnMeta* find_column(const Meta& meta, std::optional<std::string_view> column);
// What open_column holds for `column`: its values copied out, at the width of its dtype.
std::uint64_t opened_bytes(const ColumnMeta& column);
// What one copy of `names` holds: the strings and the texts past their inline room.
std::uint64_t names_bytes(std::span<const std::string> names);
// One column (the first without a name), its checksum verified, copied out.
DatasetResult<OpenedColumn> open_column(const store::dataset::Dataset& dataset, std::string_view name,
                                        std::optional<std::string_view> column);
// The same for a column a caller can do without: none when the result is not stored or
// belongs to another dataset revision; a damaged result is still an error.
DatasetResult<std::optional<OpenedColumn>> open_column_if_stored(const store::dataset::Dataset& dataset,
                                                                 std::string_view name,
                                                                 std::optional<std::string_view> column);

struct LoadedColumn {
  ColumnMeta meta;
  MappedColumn data;
};
// The column open_column opens, with the same checks and errors, mapped rather than copied.
DatasetResult<LoadedColumn> map_column(const store::dataset::Dataset& dataset, std::string_view name,
                                       std::optional<std::string_view> column);
// open_column_if_stored, mapped rather than copied.
DatasetResult<std::optional<LoadedColumn>> map_column_if_stored(const store::dataset::Dataset& dataset,
                                                                std::string_view name,
                                                                std::optional<std::string_view> column);
struct LoadedResult {
  Meta meta;
  std::vector<LoadedColumn> columns;  // node and edge columns, mapped
};
// Every node and edge column mapped, each checked whole (checksum included) first.
DatasetResult<LoadedResult> load(const store::dataset::Dataset& dataset, std::string_view name);

// "a/b/c" -> ("a", "b/c"); "a/" -> ("a", ""); "a" -> ("a", none).
std::pair<std::string_view, std::optional<std::string_view>> split_column_ref(std::string_view ref);

struct NodeColumnRef {
  std::string reference;
  ColumnMeta column;
};
std::vector<NodeColumnRef> node_column_refs(const std::vector<Meta>& metas);

// The display text of one number: "NaN", "inf", whole numbers below 1e15 as integers,
// six significant digits in fixed form from 1e-4 up to 1e7, else in exponent form.
std::string format_number(double x);

}  // namespace zorva::analysis::result
