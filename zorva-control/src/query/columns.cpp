/*
 * Turns a reference to a node property, a stored analysis result or a degree into a source that
 * can be read by node number. resolve_column does the checking once, and the readers below it rely
 * on that. Values are then read as doubles for computing or as cells for display: a missing value
 * is NaN in the first form and a null cell in the second. Whole numbers beyond 2^53 - 1 are shown
 * as text, because a double can't tell all of them apart. Loaded results are shared through a
 * small cache, and a source keeps its result alive.
 */
#include "query/columns.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "zorva/analysis/result.h"
#include "zorva/base/json/debug.h"
#include "zorva/control/handles.h"
#include "zorva/control/profiles.h"
#include "results.h"
#include "zorva/store/dataset.h"

namespace zorva::control::query {

namespace result = analysis::result;

namespace {

agent::ControlError with_path(agent::ControlError e, std::string path) {
  return std::move(e).with_field_path(std::move(path));
}

// A category code cut toward zero: negatives and NaN give 0, huge values the largest.
std::uint64_t code_of(double v) {
  // Written as a negation so that NaN, for which every comparison is false, lands here too.
  if (!(v > 0)) return 0;
  // The bound is 2^64. Casting a double that large to a 64-bit integer is undefined, so it is
  // caught before the cast.
  if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

agent::Cell name_cell(double v, const std::vector<std::string>& names) {
  const std::uint64_t code = code_of(v);
  // A code past the end of the names has no name to show and gives a null cell.
  if (code >= names.size()) return null_cell();
  return agent::Cell(truncate_chars(names[code]));
}

std::string status_text(const result::ResultStatus& status) {
  if (std::holds_alternative<result::Completed>(status.base())) return "completed";
  return results::status_text(status);
}

double degree_of(const Dataset& ds, agent::DegreeDirection dir, std::uint32_t node) {
  using store::dataset::DegreeKind;
  const DegreeKind kind = dir == agent::DegreeDirection::Out  ? DegreeKind::Out
                          : dir == agent::DegreeDirection::In ? DegreeKind::In
                                                              : DegreeKind::Total;
  return static_cast<double>(store::dataset::degree(ds, kind, node));
}

// Loads the property in one of three forms: numbers, dictionary codes, or neither. In the last
// case no values are stored here, and column_cells reads the texts from the store when a page
// needs them.
Result<ResolvedColumn, agent::ControlError> resolve_property(const Dataset& ds, const std::string& name,
                                                             const std::vector<std::string>& hidden,
                                                             std::string_view path,
                                                             const store::arrow::ipc::CopyBudget& memory) {
  // Tested before the schema lookup, so a withheld name gets the same answer whether or not the
  // dataset has it.
  if (profiles::is_hidden_field(hidden, name)) {
    return fail(with_path(agent::ControlError::make(agent::ErrorCode::AccessDenied,
                                                    fmt::format("field `{}` is withheld by this profile", name)),
                          std::string(path)));
  }
  auto match = store::schema::field_index(ds.manifest.nodes, name);
  if (!match) {
    return fail(agent::ControlError::invalid_argument(std::string(path), fmt::format("no node property `{}`", name))
                    .with_recovery("List properties with zorva_inspect section schema."));
  }
  using Kind = store::schema::PropType::Kind;
  PropertySource col;
  col.name = name;
  col.field = match->index;
  // Kept with the source because column_cells may read from the store later, under the same
  // budget.
  col.memory = memory;
  const Kind kind = match->def->type.kind();
  if (kind == Kind::I64 || kind == Kind::U64 || kind == Kind::F32 || kind == Kind::F64 || kind == Kind::Timestamp) {
    auto values = store::props::numeric_values(ds.node_props, col.field, memory);
    if (!values) return fail(internal_error(values.error()));
    col.values = std::move(*values);
    col.numeric = true;
    // Timestamps and floats count as numeric but not as integer. The integer flag sends cell
    // output to the exact read in column_cells.
    col.integer = kind == Kind::I64 || kind == Kind::U64;
  } else if (col.field < ds.node_props.dictionaries.size() && ds.node_props.dictionaries[col.field]) {
    auto codes = store::props::categorical_codes(ds.node_props, col.field, memory);
    if (!codes) return fail(internal_error(codes.error()));
    std::vector<double> values(codes->size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      const std::uint32_t c = (*codes)[i];
      // A double holds any 32-bit code exactly, which leaves NaN free to mark a null.
      values[i] = c == store::props::kNullCode ? std::numeric_limits<double>::quiet_NaN() : static_cast<double>(c);
    }
    col.values = std::move(values);
    col.dictionary = ds.node_props.dictionaries[col.field];
  }
  std::string note = fmt::format("{}: node property ({})", name, json::debug_text(match->def->type));
  return ResolvedColumn{std::move(col), std::move(note)};
}

// What the meta.json of a stored result is, on disk: none when it cannot be read.
std::optional<std::string> result_key(const Dataset& ds, const std::string& name) {
  struct ::stat st {};
  if (::stat((result::result_dir(ds.path, name) / "meta.json").c_str(), &st) != 0) return std::nullopt;
  // Device, inode, size and modification time are part of the key, so replacing meta.json makes
  // older cache entries stop matching.
  return fmt::format("{}\n{}\n{}\n{}:{}:{}:{}.{}", ds.path.string(), ds.manifest.dataset_id, name, st.st_dev,
                     st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

// Finds the stored result by id, loads it through the cache, picks the column and confirms that it
// describes nodes and has data.
Result<ResolvedColumn, agent::ControlError> resolve_result_column(const Dataset& ds, const agent::ResultColumn& ref,
                                                                  std::string_view path, ResultCache& results) {
  auto name = handles::resolve_result(ds, ref.result_id, fmt::format("{}.result_id", path));
  if (!name) return fail(name.error());
  auto loaded = results.load(ds, *name);
  if (!loaded) return fail(internal_error(loaded.error()));
  std::shared_ptr<const result::LoadedResult> shared = std::move(*loaded);
  // The reference points into the shared object, so it stays valid when the pointer itself is
  // moved further down.
  const result::Meta& meta = shared->meta;

  const result::ColumnMeta* chosen = nullptr;
  if (ref.column) {
    for (const auto& c : meta.columns)
      if (c.name == *ref.column) chosen = &c;
  } else if (!meta.columns.empty()) {
    // When no column is named, the first one in the metadata is taken.
    chosen = &meta.columns.front();
  }
  if (!chosen) {
    std::vector<std::string_view> all;
    for (const auto& c : meta.columns) all.push_back(c.name);
    return fail(agent::ControlError::invalid_argument(
        fmt::format("{}.column", path), fmt::format("result `{}` has no node column `{}` (columns: {})", meta.name,
                                                    ref.column.value_or(""), fmt::join(all, ", "))));
  }
  if (chosen->entity != result::EntityKind::Node) {
    return fail(agent::ControlError::invalid_argument(fmt::format("{}.column", path),
                                                      fmt::format("`{}` is not a node column", chosen->name)));
  }
  // Metadata and loaded data are matched by name, not by position. Running off the end means the
  // column is described but has no data.
  std::size_t index = 0;
  while (index < shared->columns.size() && shared->columns[index].meta.name != chosen->name) ++index;
  if (index == shared->columns.size()) {
    return fail(agent::ControlError::make(
        agent::ErrorCode::Internal, fmt::format("result `{}`: column `{}` has no data", meta.name, chosen->name)));
  }
  std::string note = fmt::format("{}/{}: {} — analysis `{}` on {} ({}), status {}", meta.name, chosen->name,
                                 chosen->description, meta.analysis, meta.scope,
                                 analysis::query::describe_edge_selector(meta.edges), status_text(meta.status));
  ResultSource col{fmt::format("{}/{}", meta.name, chosen->name), std::move(shared), index};
  return ResolvedColumn{std::move(col), std::move(note)};
}

// The index was checked in resolve_result_column, so it is used here without another test.
const result::LoadedColumn& loaded(const ResultSource& c) { return c.result->columns[c.column]; }

// A stored element as a number. In unsigned 32-bit columns all bits set means "no value";
// a category code keeps it, and being beyond every name it reads as no category.
template <class T>
double element_value(T x, bool categorical) {
  if constexpr (std::is_same_v<T, std::uint32_t>) {
    // In a numeric column 4294967295 becomes NaN; in a category column it stays 4294967295.0 and
    // fails the later test against the number of names.
    if (x == std::numeric_limits<std::uint32_t>::max() && !categorical) return std::numeric_limits<double>::quiet_NaN();
  }
  return static_cast<double>(x);
}

// Category codes come back unchecked; callers compare them with the names. A node past the end of
// the column gives NaN.
double raw_result_value(const ResultSource& c, std::uint32_t node) {
  const auto& col = loaded(c);
  const bool categorical = std::holds_alternative<result::Categorical>(col.meta.kind.base());
  return std::visit(
      [&](const auto& data) {
        if (node >= data.count()) return std::numeric_limits<double>::quiet_NaN();
        return element_value(data[node], categorical);
      },
      col.data);
}

}  // namespace

// The lock is released while the result is read from disk, so a slow load doesn't hold up other
// callers. Two threads may load the same result at the same time; both get valid data, and the
// cache briefly holds two equal entries.
DatasetResult<std::shared_ptr<const result::LoadedResult>> ResultCache::load(const Dataset& ds, const std::string& name) {
  // Taken before the load: if meta.json is replaced in between, the data sits under a key that
  // later calls no longer compute. Without a key the cache is bypassed.
  const std::optional<std::string> key = result_key(ds, name);
  if (key) {
    std::lock_guard lock(mutex_);
    for (const auto& [k, r] : entries_)
      if (k == *key) return r;
  }
  auto loaded = result::load(ds, name);
  if (!loaded) return fail(std::move(loaded.error()));
  auto shared = std::make_shared<const result::LoadedResult>(std::move(*loaded));
  if (key) {
    std::lock_guard lock(mutex_);
    entries_.emplace_front(*key, shared);
    // Hits don't reorder the list, so the entry loaded longest ago goes first. Sources that still
    // use it keep it alive.
    if (entries_.size() > kKept) entries_.pop_back();
  }
  return shared;
}

agent::ControlError internal_error(const DatasetError& error) {
  // A refused admission is the agent's memory limit, as an analysis run's is.
  const bool refused = error.kind() == DatasetError::Kind::Admission;
  return agent::ControlError::make(refused ? agent::ErrorCode::ResourceLimit : agent::ErrorCode::Internal, error.text());
}

// Picks the resolver by the kind of reference. Degrees need no lookup and can't fail, so they are
// built in place.
Result<ResolvedColumn, agent::ControlError> resolve_column(const Dataset& ds, const agent::ColumnRef& ref,
                                                           const std::vector<std::string>& hidden_fields,
                                                           std::string_view field_path, ResultCache& results,
                                                           const store::arrow::ipc::CopyBudget& memory) {
  return std::visit(
      [&](const auto& r) -> Result<ResolvedColumn, agent::ControlError> {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, agent::PropertyColumn>) {
          return resolve_property(ds, r.name, hidden_fields, field_path, memory);
        } else if constexpr (std::is_same_v<R, agent::ResultColumn>) {
          return resolve_result_column(ds, r, field_path, results);
        } else {
          // An undirected dataset's edges have one degree, whatever side was asked for.
          DegreeSource col{ds.directed() ? r.direction : agent::DegreeDirection::Total};
          std::string note =
              fmt::format("{}: edge count in the whole dataset (not restricted to the scope){}", column_name(col),
                          col.direction == r.direction ? "" : "; on an undirected graph in_degree and out_degree are the degree");
          return ResolvedColumn{col, std::move(note)};
        }
      },
      ref);
}

// Result columns count as numeric just when their kind is Numeric, so masks and categories don't.
// Degrees do.
bool is_numeric(const NodeColumn& column) {
  if (const auto* p = std::get_if<PropertySource>(&column)) return p->numeric;
  if (const auto* r = std::get_if<ResultSource>(&column)) {
    return std::holds_alternative<result::Numeric>(loaded(*r).meta.kind.base());
  }
  return true;
}

std::string column_name(const NodeColumn& column) {
  if (const auto* p = std::get_if<PropertySource>(&column)) return p->name;
  if (const auto* r = std::get_if<ResultSource>(&column)) return r->display;
  switch (std::get<DegreeSource>(column).direction) {
    case agent::DegreeDirection::In: return "in_degree";
    case agent::DegreeDirection::Out: return "out_degree";
    case agent::DegreeDirection::Total: break;
  }
  return "degree";
}

// Reads one node, with NaN for a missing value. Category codes without a name are missing too:
// with three names, code 2 gives 2.0 and code 3 gives NaN.
double column_value(const NodeColumn& column, const Dataset& ds, std::uint32_t node) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  if (const auto* p = std::get_if<PropertySource>(&column)) {
    // Properties stored neither as numbers nor as codes have no values here and read as NaN.
    return p->values && node < p->values->size() ? (*p->values)[node] : kNaN;
  }
  if (const auto* r = std::get_if<ResultSource>(&column)) {
    const double v = raw_result_value(*r, node);
    if (const auto* cat = std::get_if<result::Categorical>(&loaded(*r).meta.kind.base())) {
      const std::uint64_t code = code_of(v);
      return code < cat->names.size() ? static_cast<double>(code) : kNaN;
    }
    return v;
  }
  return degree_of(ds, std::get<DegreeSource>(column).direction, node);
}

// Element i of the output belongs to nodes[i], or to node i when no list is given.
std::vector<double> column_values(const NodeColumn& column, const Dataset& ds,
                                  std::optional<std::span<const std::uint32_t>> nodes) {
  const std::size_t n = nodes ? nodes->size() : static_cast<std::size_t>(ds.node_count());
  auto node_at = [&](std::size_t i) { return nodes ? (*nodes)[i] : static_cast<std::uint32_t>(i); };
  std::vector<double> out(n);
  if (const auto* r = std::get_if<ResultSource>(&column)) {
    const auto& col = loaded(*r);
    const auto* cat = std::get_if<result::Categorical>(&col.meta.kind.base());
    // The element type is settled once outside the loop instead of once per node, as column_value
    // would do.
    std::visit(
        [&](const auto& data) {
          const auto len = static_cast<std::size_t>(data.count());
          // Ranges of up to 65536 nodes aren't split further. An iteration writes just its own
          // out[i], so the tasks need no lock.
          tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 65536), [&](const auto& range) {
            for (std::size_t i = range.begin(); i != range.end(); ++i) {
              const std::uint32_t node = node_at(i);
              double v = node < len ? element_value(data[node], cat != nullptr) : std::numeric_limits<double>::quiet_NaN();
              // This is the category rule of column_value repeated; the two must change together
              // or single and bulk reads will disagree.
              if (cat) {
                const std::uint64_t code = code_of(v);
                v = code < cat->names.size() ? static_cast<double>(code) : std::numeric_limits<double>::quiet_NaN();
              }
              out[i] = v;
            }
          });
        },
        col.data);
    return out;
  }
  for (std::size_t i = 0; i < n; ++i) out[i] = column_value(column, ds, node_at(i));
  return out;
}

// Returns one cell per node, in the order given. Just the last route, for integers, booleans and
// plain texts, goes back to the store and can fail.
Cells column_cells(const NodeColumn& column, const Dataset& ds, std::span<const std::uint32_t> nodes) {
  std::vector<agent::Cell> out;
  out.reserve(nodes.size());
  if (const auto* d = std::get_if<DegreeSource>(&column)) {
    for (auto n : nodes) out.push_back(number_cell(degree_of(ds, d->direction, n)));
    return out;
  }
  if (const auto* r = std::get_if<ResultSource>(&column)) {
    const auto& kind = loaded(*r).meta.kind.base();
    for (auto n : nodes) {
      const double v = raw_result_value(*r, n);
      if (const auto* cat = std::get_if<result::Categorical>(&kind)) {
        out.push_back(name_cell(v, cat->names));
      } else if (std::holds_alternative<result::Mask>(kind)) {
        out.emplace_back(v != 0.0);
      } else {
        out.push_back(number_cell(v));
      }
    }
    return out;
  }
  const auto& p = std::get<PropertySource>(column);
  if (p.dictionary) {
    for (auto n : nodes) {
      const double v = p.values && n < p.values->size() ? (*p.values)[n] : std::numeric_limits<double>::quiet_NaN();
      // The test has to precede name_cell, since code_of turns NaN into 0 and a null would show
      // the first name.
      out.push_back(std::isfinite(v) ? name_cell(v, *p.dictionary) : null_cell());
    }
    return out;
  }
  // Timestamps take this way as well, because they are numeric without the integer flag.
  if (p.numeric && !p.integer) {
    for (auto n : nodes) out.push_back(number_cell(column_value(column, ds, n)));
    return out;
  }
  // Booleans, texts and integers (which a double would round past 2^53): read once for the
  // page's rows, grouped by shard in the reader.
  std::vector<std::uint64_t> rows(nodes.begin(), nodes.end());
  auto values = store::props::read_values(ds.node_props, p.field, rows, kMaxCellBytes, p.memory);
  if (!values) return fail(internal_error(values.error()));
  // Indexed by row so that cells can be put back in page order whatever order the reader used; a
  // node listed twice gets its text both times. Null values are left out, which turns them into
  // null cells below.
  std::unordered_map<std::uint64_t, std::string> text;
  for (auto& [row, value] : *values)
    if (value) text.insert_or_assign(row, std::move(*value));
  for (auto n : nodes) {
    auto it = text.find(n);
    if (it == text.end()) {
      out.push_back(null_cell());
    } else if (p.integer) {
      out.push_back(integer_cell(it->second));
    } else {
      out.push_back(agent::Cell(truncate_chars(it->second)));
    }
  }
  return out;
}

// Reuses values that were already computed, where values[i] must belong to nodes[i]. Integer
// properties are read again from the store, because the doubles may have been rounded.
Cells value_cells(const NodeColumn& column, const Dataset& ds, std::span<const std::uint32_t> nodes,
                  std::span<const double> values) {
  if (const auto* p = std::get_if<PropertySource>(&column); p && p->integer) return column_cells(column, ds, nodes);
  std::vector<agent::Cell> out;
  out.reserve(values.size());
  for (const double v : values) out.push_back(number_cell(v));
  return out;
}

Cells optional_column_cells(const std::optional<NodeColumn>& column, const Dataset& ds,
                            std::span<const std::uint32_t> nodes) {
  // An absent column still yields one null cell per node, so it lines up with the other columns of
  // the page.
  if (!column) return std::vector<agent::Cell>(nodes.size(), null_cell());
  return column_cells(*column, ds, nodes);
}

// Expects a finite whole number. Below 2^63 the cast to a signed integer is exact; larger values
// are expanded digit by digit.
std::string exact_integer_text(double v) {
  if (std::fabs(v) < 9223372036854775808.0) return std::to_string(static_cast<std::int64_t>(v));
  // v = m * 2^e with a 53-bit m and e > 0: double a base-1e9 number e times.
  int e = 0;
  // frexp gives a fraction in [0.5, 1), so scaling by 2^53 makes a whole number without loss. For
  // 2^64 the fraction is 0.5 and e is 65; m becomes 2^52 and e drops to 12, and doubling 12 times
  // gives 2^64 again.
  const double frac = std::frexp(std::fabs(v), &e);
  auto m = static_cast<std::uint64_t>(std::ldexp(frac, 53));
  e -= 53;
  std::vector<std::uint32_t> limbs;  // little-endian, base 1e9
  while (m > 0) {
    limbs.push_back(static_cast<std::uint32_t>(m % 1000000000u));
    m /= 1000000000u;
  }
  for (; e > 0; --e) {
    std::uint32_t carry = 0;
    for (auto& limb : limbs) {
      // A limb is at most 999,999,999, so twice that plus the carry stays below 2,000,000,000 and
      // the new carry is 0 or 1.
      const std::uint64_t x = std::uint64_t{limb} * 2 + carry;
      limb = static_cast<std::uint32_t>(x % 1000000000u);
      carry = static_cast<std::uint32_t>(x / 1000000000u);
    }
    if (carry) limbs.push_back(carry);
  }
  std::string out = v < 0 ? "-" : "";
  out += std::to_string(limbs.back());
  // Lower limbs need their leading zeros: limbs 5 and 1 must print as 1000000005, not 15. The
  // highest limb was printed without padding.
  for (std::size_t i = limbs.size() - 1; i-- > 0;) out += fmt::format("{:09}", limbs[i]);
  return out;
}

// Gives a number while a double is exact and the original digits otherwise: 9007199254740991
// becomes a number, 9007199254740992 stays text.
agent::Cell integer_cell(std::string_view digits) {
  std::int64_t i = 0;
  std::uint64_t u = 0;
  const char* end = digits.data() + digits.size();
  constexpr std::uint64_t kExact = 9007199254740991;  // 2^53 - 1
  // The whole text must be consumed, so digits followed by something else don't pass as a number.
  const auto whole = [&](std::from_chars_result r) { return r.ec == std::errc() && r.ptr == end; };
  if (whole(std::from_chars(digits.data(), end, i))) {
    // Negating in unsigned arithmetic also works for the smallest 64-bit integer, whose positive
    // counterpart doesn't fit the signed type.
    const std::uint64_t magnitude = i >= 0 ? static_cast<std::uint64_t>(i) : 0 - static_cast<std::uint64_t>(i);
    return magnitude <= kExact ? agent::Cell(static_cast<double>(i)) : agent::Cell(std::string(digits));
  }
  if (whole(std::from_chars(digits.data(), end, u)) && u <= kExact) return agent::Cell(static_cast<double>(u));
  return agent::Cell(std::string(digits));
}

// NaN and infinities become null cells. Fractions stay numbers, and whole values beyond 2^53 - 1
// turn into text: 0.5 stays 0.5, while 1e20 becomes 100000000000000000000.
agent::Cell number_cell(double v) {
  if (!std::isfinite(v)) return null_cell();
  if (v != std::trunc(v)) return agent::Cell(v);
  if (std::fabs(v) > 9007199254740991.0) return agent::Cell(exact_integer_text(v));
  return agent::Cell(v);
}

// Counts code points, not bytes. Text of exactly kMaxCellChars comes back unchanged; longer text
// keeps that many and gains an ellipsis.
std::string truncate_chars(std::string_view text) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
    // Continuation bytes were skipped above, so i is at the start of a character and the cut can't
    // split one.
    if (chars == kMaxCellChars) return std::string(text.substr(0, i)) + "\u2026";
    ++chars;
  }
  return std::string(text);
}

}  // namespace zorva::control::query
