/*
 * Evaluates predicates on node properties, analysis columns and degrees into a node selection, and
 * pairs it with edge masks for a time window and a baseline. Text is parsed into fields, operators
 * and typed operands, and the check functions can reject a predicate before its values are
 * compared. Evaluation starts with a byte per node set to 1; each predicate only clears bytes, so
 * predicates combine as a logical and. The bytes are packed into 64-bit words at the end. A
 * separate part counts how many edges are active in each bin of a time range.
 */
#include "zorva/render/filter/filter.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "zorva/analysis/column.h"
#include "zorva/analysis/result.h"
#include "zorva/analysis/selector.h"
#include "zorva/base/number.h"
#include "zorva/store/dataset.h"

namespace zorva::render::filter {

namespace {

using store::schema::PropType;
using Kind = PropType::Kind;

std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  const auto a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  const auto b = s.find_last_not_of(ws);
  return s.substr(a, b - a + 1);
}

// The null tests ignore the predicate's value, so whatever text it holds is accepted with them.
bool takes_value(Op op) { return op != Op::IsNull && op != Op::NotNull; }

// Contains and the null tests yield false here, so callers handle them beforehand. For doubles, Ne
// is true when either side is NaN, so callers exclude NaN rows as well.
template <class T>
bool ordered(const T& a, Op op, const T& b) {
  switch (op) {
    case Op::Eq: return a == b;
    case Op::Ne: return a != b;
    case Op::Lt: return a < b;
    case Op::Le: return a <= b;
    case Op::Gt: return a > b;
    case Op::Ge: return a >= b;
    default: return false;
  }
}

// from_chars does not accept a leading plus, so one is stripped first. The whole text must be
// consumed: "+12" gives 12, while "12x", "++12", an empty text and a value outside the int64 range
// give nullopt.
std::optional<std::int64_t> parse_i64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  std::int64_t v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Same rules as parse_i64, with a minus sign refused as well, so "-0" is not accepted.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  std::uint64_t v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Only check_operator asks for a sign, and only for the four ordering operators or Contains, so
// the default is right for it.
const char* op_sign(Op op) {
  switch (op) {
    case Op::Lt: return "<";
    case Op::Le: return "≤";
    case Op::Gt: return ">";
    case Op::Ge: return "≥";
    default: return "contains";
  }
}

// The operand of a property predicate, or the reading error of its value.
DatasetResult<Operand> read_operand(const Predicate& p, Kind kind, const store::props::Dictionary& dict) {
  if (!takes_value(p.op)) return Operand{};
  const std::string_view t = trim(p.value);
  switch (kind) {
    // Just these two lowercase words are accepted, with blanks around them ignored.
    case Kind::Bool:
      if (t == "true") return Operand{true};
      if (t == "false") return Operand{false};
      return fail(invalid_operand(p.value, "boolean"));
    // Timestamps are entered and compared as plain int64 values.
    case Kind::I64:
    case Kind::Timestamp:
      if (auto v = parse_i64(t)) return Operand{*v};
      return fail(invalid_operand(p.value, "int64"));
    case Kind::U64:
      if (auto v = parse_u64(t)) return Operand{*v};
      return fail(invalid_operand(p.value, "uint64"));
    case Kind::F32:
    case Kind::F64:
      if (auto v = parse_number(p.value)) return Operand{*v};
      return fail(invalid_operand(p.value, "number"));
    // Text is used untrimmed, so leading and trailing blanks take part in the comparison. The
    // categorical lookup below also uses the raw value.
    case Kind::Utf8: return Operand{p.value};
    // The operand becomes the value's position in the dictionary: with entries red and blue,
    // "blue" gives code 1. A value that is absent is not an error; c then keeps its default.
    case Kind::Categorical: {
      Category c;
      if (dict) {
        const auto it = std::find(dict->begin(), dict->end(), p.value);
        if (it != dict->end()) c = {true, static_cast<std::uint32_t>(it - dict->begin())};
      }
      return Operand{c};
    }
  }
  return Operand{};
}

// Boolean and categorical columns support only equality and the null tests, because their stored
// values carry no useful order. Contains is left to text columns. The operand is not looked at
// here.
DatasetResult<void> check_operator(Op op, Kind kind) {
  const bool ordering = op == Op::Lt || op == Op::Le || op == Op::Gt || op == Op::Ge;
  if ((kind == Kind::Bool || kind == Kind::Categorical) && (ordering || op == Op::Contains))
    return fail(DatasetError::validation(std::string("operator ") + op_sign(op) +
                                                   " is not defined for this property type"));
  if (kind != Kind::Utf8 && kind != Kind::Bool && kind != Kind::Categorical && op == Op::Contains)
    return fail(DatasetError::validation("`contains` applies to text properties"));
  return {};
}

// Whether a present row value passes; the operand's alternative fixes how it is read.
struct RowTest {
  Op op;
  // Held by reference, so the operand must outlive the test object.
  const Operand& operand;

  // The row must not be null; apply_to_property deals with nulls before calling this. The visit
  // picks the overload for the operand's type, and read_operand has already matched that type to
  // the column's kind.
  bool operator()(const store::arrow::Array& a, std::int64_t i) const {
    return std::visit([&](const auto& o) { return test(a, i, o); }, operand);
  }
  bool test(const store::arrow::Array&, std::int64_t, std::monostate) const { return false; }
  bool test(const store::arrow::Array& a, std::int64_t i, std::int64_t o) const {
    return op != Op::Contains && ordered(a.values<std::int64_t>()[static_cast<std::size_t>(i)], op, o);
  }
  bool test(const store::arrow::Array& a, std::int64_t i, std::uint64_t o) const {
    return op != Op::Contains && ordered(a.values<std::uint64_t>()[static_cast<std::size_t>(i)], op, o);
  }
  // A float widens to double without loss, so one comparison serves both column widths. NaN rows
  // fail under each operator, including Ne.
  bool test(const store::arrow::Array& a, std::int64_t i, double o) const {
    double v = 0;
    using store::arrow::TypeId;
    if (a.type().id == TypeId::Float32)
      v = a.values<float>()[static_cast<std::size_t>(i)];
    else
      v = a.values<double>()[static_cast<std::size_t>(i)];
    return op != Op::Contains && !std::isnan(v) && ordered(v, op, o);
  }
  bool test(const store::arrow::Array& a, std::int64_t i, bool o) const {
    return (op == Op::Eq || op == Op::Ne) && ordered(a.bool_value(i), op, o);
  }
  bool test(const store::arrow::Array& a, std::int64_t i, const std::string& o) const {
    const std::string_view row = a.text(i);
    // Plain byte search, sensitive to case.
    if (op == Op::Contains) return row.find(o) != std::string_view::npos;
    return compare_text(row, op, o);
  }
  bool test(const store::arrow::Array& a, std::int64_t i, Category o) const {
    const std::uint32_t code = a.values<std::uint32_t>()[static_cast<std::size_t>(i)];
    // Compares codes, not strings. If the value was not found in the dictionary, Eq matches no row
    // and Ne matches each row that is present.
    if (op == Op::Eq) return o.found && code == o.code;
    if (op == Op::Ne) return !o.found || code != o.code;
    return false;
  }
};

// Node i goes to bit i % 64 of word i / 64, so node 70 is bit 6 of word 1. Work is divided by
// whole words, so no two tasks write the same one. Unused bits in the last word stay 0.
std::vector<std::uint64_t> pack_words(std::span<const std::uint8_t> mask) {
  const std::size_t n = mask.size();
  std::vector<std::uint64_t> words((n + 63) / 64, 0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, words.size()), [&](const auto& r) {
    for (std::size_t w = r.begin(); w != r.end(); ++w) {
      std::uint64_t word = 0;
      const std::size_t end = std::min(n, w * 64 + 64);
      for (std::size_t i = w * 64; i < end; ++i)
        if (mask[i]) word |= std::uint64_t{1} << (i - w * 64);
      words[w] = word;
    }
  });
  return words;
}

// The edges of `view`'s types within `window` (none: at any time).
analysis::view::EdgeSelector edge_selector(const EdgeView& view, const std::optional<style::TimeWindow>& window) {
  analysis::view::EdgeSelector out;
  if (window) out.window = std::array<std::int64_t, 2>{window->first, window->second};
  out.types = view.types;
  return out;
}

// With no predicates all nodes stay selected. The first failing predicate ends the evaluation, and
// the partly cleared mask is discarded with it. One byte per node, not one bit, lets parallel
// comparisons clear neighbouring nodes without touching shared memory.
DatasetResult<std::vector<std::uint8_t>> evaluate(const store::dataset::Dataset& ds,
                                                  std::span<const Predicate> predicates,
                                                  const store::arrow::ipc::CopyBudget& memory = {}) {
  std::vector<std::uint8_t> mask(ds.node_count(), 1);
  for (const Predicate& p : predicates)
    if (auto r = compile_predicate(ds, p, mask, memory); !r) return fail(std::move(r.error()));
  return mask;
}

}  // namespace

// Takes cumulative offsets, one more than there are nodes, in nondecreasing order: 0, 3, 3, 5
// gives the degrees 3, 0 and 2. Fewer than two offsets mean no nodes.
std::vector<double> degree_values(std::span<const std::uint64_t> offsets) {
  if (offsets.size() < 2) return {};
  std::vector<double> out(offsets.size() - 1);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, out.size(), 1 << 14), [&](const auto& r) {
    for (std::size_t v = r.begin(); v != r.end(); ++v) out[v] = static_cast<double>(offsets[v + 1] - offsets[v]);
  });
  return out;
}

std::vector<double> degree_values(const store::dataset::Dataset& ds, store::dataset::DegreeKind kind) {
  std::vector<double> out(ds.node_count());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, out.size(), 1 << 14), [&](const auto& r) {
    for (std::size_t v = r.begin(); v != r.end(); ++v)
      out[v] = static_cast<double>(store::dataset::degree(ds, kind, static_cast<std::uint32_t>(v)));
  });
  return out;
}

DatasetError invalid_operand(std::string_view operand, std::string_view kind) {
  std::string s = "`";
  s.append(operand).append("` is not a valid ").append(kind).append(" for this comparison");
  return DatasetError::validation(std::move(s));
}

// Words are tried only after the literal form fails. check_predicate and compare_numbers both read
// operands through this function, so text that passes the check also parses when the predicate
// runs.
std::optional<double> parse_number(std::string_view text) {
  const std::string_view t = trim(text);
  if (auto v = number::parse_literal(t)) return v;
  return number::parse_word(t);
}

// Serves columns held as doubles, where NaN stands for a missing value: IsNull keeps exactly the
// NaN rows, and the other operators except NotNull drop them. Contains keeps no row. The operand
// is parsed before the mask is touched, so a bad value leaves the mask unchanged.
DatasetResult<void> compare_numbers(const Predicate& predicate, std::span<const double> values,
                                    std::span<std::uint8_t> mask) {
  const Op op = predicate.op;
  double operand = 0;
  if (takes_value(op)) {
    auto v = parse_number(predicate.value);
    if (!v) return fail(invalid_operand(predicate.value, "number"));
    operand = *v;
  }
  // Nodes beyond the shorter of the two spans keep their current mask value.
  const std::size_t rows = std::min(values.size(), mask.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows, 1 << 14), [&](const auto& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      const double x = values[i];
      bool keep;
      if (op == Op::IsNull)
        keep = std::isnan(x);
      else if (op == Op::NotNull)
        keep = !std::isnan(x);
      else
        keep = op != Op::Contains && !std::isnan(x) && ordered(x, op, operand);
      if (!keep) mask[i] = 0;
    }
  });
  return {};
}

bool compare_text(std::string_view row, Op op, std::string_view value) {
  // string_view compares by unsigned bytes (char_traits<char>::lt), a proper prefix first.
  return ordered(row, op, value);
}

// Text for display. The analysis form has a blank after the colon, which parse_field_name would
// take as part of the reference, so labels should not be fed back to it.
std::string field_label(const FilterField& field) {
  if (const auto* p = std::get_if<style::PropName>(&field)) return p->name;
  if (const auto* a = std::get_if<style::AnalysisRef>(&field)) return "analysis: " + a->reference;
  return std::holds_alternative<style::InDegree>(field) ? "in-degree" : "out-degree";
}

// Does not fail: a word that matches none of the reserved forms is taken as a property name, and
// whether that property exists is decided later in property_test. The reserved words take
// precedence over properties of the same name.
FilterField parse_field_name(std::string_view word) {
  if (word == "indeg" || word == "in-degree") return style::InDegree{};
  if (word == "outdeg" || word == "out-degree") return style::OutDegree{};
  constexpr std::string_view prefix = "analysis:";
  if (word.substr(0, prefix.size()) == prefix) return style::AnalysisRef{std::string(word.substr(prefix.size()))};
  return style::PropName{std::string(word)};
}

// Words must match exactly, with no trimming and no change of case, so "IS NULL" yields nullopt
// while "is null" is accepted.
std::optional<Op> parse_operator(std::string_view word) {
  struct Word {
    std::string_view text;
    Op op;
  };
  static constexpr Word kWords[] = {
      {"=", Op::Eq},          {"!=", Op::Ne},         {"≠", Op::Ne},      {"<", Op::Lt},
      {"<=", Op::Le},         {"≤", Op::Le},          {">", Op::Gt},      {">=", Op::Ge},
      {"≥", Op::Ge},          {"contains", Op::Contains}, {"is-null", Op::IsNull}, {"is null", Op::IsNull},
      {"not-null", Op::NotNull}, {"is not null", Op::NotNull},
  };
  for (const Word& w : kWords)
    if (w.text == word) return w.op;
  return std::nullopt;
}

// Reads the column shard by shard and clears the mask for rows that fail. An error in a later
// shard leaves the mask partly updated, so the caller must then discard it, as evaluate does.
DatasetResult<void> apply_to_property(const store::props::PropTable& table, std::size_t column,
                                      std::span<std::uint8_t> mask, Op op, const Operand& operand,
                                      const store::arrow::ipc::CopyBudget& memory) {
  const RowTest test{op, operand};
  for (std::size_t s = 0; s < table.shards.size(); ++s) {
    // Only the tested column is requested, which is why it is column 0 in the batches.
    auto batches = store::props::open_table_shard(table, s, std::vector<int>{static_cast<int>(column)}, memory);
    if (!batches) return fail(std::move(batches.error()));
    // The node number runs on across the batches of a shard: with row_start 1000 and a first batch
    // of 400 rows, the second batch begins at node 1400.
    std::uint64_t node = table.shards[s].row_start;
    for (const auto& batch : *batches) {
      const store::arrow::Array& a = batch.columns.at(0);
      for (std::int64_t i = 0; i < batch.num_rows; ++i, ++node) {
        // Rows past the end of the mask are ignored.
        if (node >= mask.size()) break;
        const bool null = a.is_null(i);
        bool keep;
        if (op == Op::IsNull)
          keep = null;
        else if (op == Op::NotNull)
          keep = !null;
        else
          keep = !null && test(a, i);
        if (!keep) mask[node] = 0;
      }
    }
  }
  return {};
}

namespace {

DatasetError not_a_node_column(const style::AnalysisRef& ref) {
  return DatasetError::validation("`" + ref.reference + "` is not a node column");
}

// A property predicate's column and its operand read for the column's type.
struct PropertyTest {
  std::size_t column = 0;
  Operand operand;
};

// Resolves the property by name and reads the operand for the column's type. check_predicate and
// compile_predicate both go through here, so they refuse the same property predicates. The operand
// is read before the operator is checked, so when both are wrong the operand's error is reported.
DatasetResult<PropertyTest> property_test(const store::dataset::Dataset& ds, const Predicate& predicate,
                                          const style::PropName& prop) {
  const auto& fields = ds.node_props.fields;
  const auto it = std::find_if(fields.begin(), fields.end(), [&](const auto& d) { return d.name == prop.name; });
  if (it == fields.end()) return fail(DatasetError::validation("no node property `" + prop.name + "`"));
  const std::size_t column = static_cast<std::size_t>(it - fields.begin());
  const Kind kind = it->type.kind();
  // Stands in for columns beyond the end of the dictionary list. It is static so that the
  // reference bound below stays valid.
  static const store::props::Dictionary kNoDict;
  const auto& dict = column < ds.node_props.dictionaries.size() ? ds.node_props.dictionaries[column] : kNoDict;
  auto operand = read_operand(predicate, kind, dict);
  if (!operand) return fail(std::move(operand.error()));
  if (auto r = check_operator(predicate.op, kind); !r) return fail(std::move(r.error()));
  return PropertyTest{column, std::move(*operand)};
}

}  // namespace

// Reads no column values. For degrees and analysis columns only the operand is tested here;
// check_evaluable adds the test that an analysis column exists and belongs to nodes.
DatasetResult<void> check_predicate(const store::dataset::Dataset& ds, const Predicate& predicate) {
  if (const auto* prop = std::get_if<style::PropName>(&predicate.field)) {
    auto test = property_test(ds, predicate, *prop);
    if (!test) return fail(std::move(test.error()));
    return {};
  }
  if (takes_value(predicate.op) && !parse_number(predicate.value))
    return fail(invalid_operand(predicate.value, "number"));
  return {};
}

// The column is mapped to inspect its metadata, and its values are not compared. An unusable
// reference is reported before an invalid operand.
DatasetResult<void> check_evaluable(const store::dataset::Dataset& ds, const Predicate& predicate) {
  if (const auto* ref = std::get_if<style::AnalysisRef>(&predicate.field)) {
    const auto [name, col] = analysis::result::split_column_ref(ref->reference);
    auto mapped = analysis::result::map_column(ds, name, col);
    if (!mapped) return fail(std::move(mapped.error()));
    if (mapped->meta.entity != analysis::result::EntityKind::Node) return fail(not_a_node_column(*ref));
  }
  return check_predicate(ds, predicate);
}

// Stops at the first problem, in the order predicates, window, baseline. The baseline is examined
// only if the view has one.
DatasetResult<void> check_window(const store::dataset::Dataset& ds, std::span<const Predicate> predicates,
                                 const EdgeView& view) {
  for (const Predicate& p : predicates)
    if (auto ok = check_evaluable(ds, p); !ok) return ok;
  if (auto ok = analysis::view::check_roles(edge_selector(view, view.window), ds); !ok) return ok;
  if (!view.baseline) return {};
  return analysis::view::check_roles(edge_selector(view, view.baseline), ds);
}

// Evaluates the predicate at once and clears the mask entries of nodes that fail; nothing is kept
// for later. Properties are compared in their stored type, while analysis columns and degrees are
// converted to doubles and go through compare_numbers.
DatasetResult<void> compile_predicate(const store::dataset::Dataset& ds, const Predicate& predicate,
                                      std::span<std::uint8_t> mask, const store::arrow::ipc::CopyBudget& memory) {
  const FilterField& f = predicate.field;
  if (const auto* prop = std::get_if<style::PropName>(&f)) {
    auto test = property_test(ds, predicate, *prop);
    if (!test) return fail(std::move(test.error()));
    return apply_to_property(ds.node_props, test->column, mask, predicate.op, test->operand, memory);
  }
  if (const auto* ref = std::get_if<style::AnalysisRef>(&f)) {
    const auto [name, col] = analysis::result::split_column_ref(ref->reference);
    auto opened = analysis::result::open_column(ds, name, col);
    if (!opened) return fail(std::move(opened.error()));
    // An edge column would be compared node by node against edge values.
    if (opened->column.entity != analysis::result::EntityKind::Node) return fail(not_a_node_column(*ref));
    const std::vector<double> values = analysis::column::to_f64_vec(opened->data);
    return compare_numbers(predicate, values, mask);
  }
  // The other two alternatives have returned by now, so the field is one of the two degree fields.
  const std::vector<double> values = degree_values(ds, degree_kind(std::holds_alternative<style::InDegree>(f)));
  return compare_numbers(predicate, values, mask);
}

DatasetResult<BitSet> select_nodes(const store::dataset::Dataset& ds, std::span<const Predicate> predicates,
                                   const store::arrow::ipc::CopyBudget& memory) {
  auto mask = evaluate(ds, predicates, memory);
  if (!mask) return fail(std::move(mask.error()));
  BitSet set;
  set.words = pack_words(*mask);
  // The words are rounded up to multiples of 64 bits, so the node count has to be kept separately.
  set.len = mask->size();
  return set;
}

// Builds the node words, the count of selected nodes and the edge masks for one view. An error in
// any step returns no partial selection. The generation is passed through unchanged, so the caller
// can match the result to its request.
DatasetResult<WindowSelection> apply_window(const store::dataset::Dataset& ds,
                                            std::span<const Predicate> predicates, const EdgeView& view,
                                            std::shared_ptr<const BitSet> baseline_cache, std::uint64_t generation,
                                            const store::arrow::ipc::CopyBudget& memory) {
  auto mask = evaluate(ds, predicates, memory);
  if (!mask) return fail(std::move(mask.error()));
  WindowSelection out;
  out.generation = generation;
  out.nodes = std::make_shared<const std::vector<std::uint64_t>>(pack_words(*mask));
  const std::span<const std::uint8_t> m = *mask;
  // Counted from the bytes; partial sums are integers, so the total does not depend on how the
  // range was split.
  out.selected = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, m.size(), 1 << 16), std::uint64_t{0},
      [&](const auto& r, std::uint64_t acc) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) acc += m[i] != 0;
        return acc;
      },
      [](std::uint64_t a, std::uint64_t b) { return a + b; });

  auto edges = analysis::view::edge_mask(edge_selector(view, view.window), ds);
  if (!edges) return fail(std::move(edges.error()));
  // An empty inner optional means that no mask was made, and out.edges is then left unset.
  if (*edges) out.edges = std::make_shared<const BitSet>(std::move(**edges));

  // A cached baseline is used as given, without comparing it with view.baseline, so the caller
  // must pass one that fits the view.
  if (baseline_cache) {
    out.baseline = std::move(baseline_cache);
  } else if (view.baseline) {
    auto b = analysis::view::edge_mask(edge_selector(view, view.baseline), ds);
    if (!b) return fail(std::move(b.error()));
    if (*b) out.baseline = std::make_shared<const BitSet>(std::move(**b));
  }
  return out;
}

// Estimates the memory that apply_window needs. Each node is charged 10 bytes, which covers a
// double, its mask byte and its packed bit; each edge is charged 2 bits, enough for a window and a
// baseline mask. For 1000 nodes and 8000 edges without analysis columns this gives 10000 + 2000 =
// 12000 bytes.
std::uint64_t window_bytes(const store::dataset::Dataset& ds, std::span<const Predicate> predicates,
                           std::uint64_t nodes, std::uint64_t edges) {
  std::uint64_t copied = 0;
  for (const Predicate& p : predicates)
    if (const auto* ref = std::get_if<style::AnalysisRef>(&p.field)) {
      const auto [name, col] = analysis::result::split_column_ref(ref->reference);
      // A result that cannot be read is refused when the predicate is compiled.
      if (auto meta = analysis::result::open_meta(ds, name))
        if (const auto* c = analysis::result::find_column(*meta, col))
          copied = std::max(copied, analysis::result::opened_bytes(*c));
    }
  return nodes * (sizeof(double) + 2) + edges / 4 + copied;
}

// ---- time histogram ----------------------------------------------------------------------

namespace {

using I128 = __int128;

struct Partial {
  // Holds changes in the active count, not counts: +1 where an edge starts and -1 just after the
  // bin where it ends. It has bins + 1 entries to leave room for an edge that ends in the last
  // bin.
  std::vector<std::int64_t> diff;
  std::uint64_t untimed = 0;
};

}  // namespace

// An edge counts in each bin from its start to its end, so the counts can add up to more than the
// number of edges. Each edge costs two updates however long it lasts, and a running sum turns
// these into counts. Without both bounds, or with zero bins, there is no histogram.
std::optional<ActiveEdgeHistogram> active_edge_histogram(std::span<const std::int64_t> start,
                                                         std::optional<std::span<const std::int64_t>> end,
                                                         std::optional<std::int64_t> min_us,
                                                         std::optional<std::int64_t> max_us, std::uint64_t bins) {
  if (!min_us || !max_us || bins == 0) return std::nullopt;
  ActiveEdgeHistogram out;
  out.start_us = *min_us;
  // A reversed range or an end array that cannot cover every start has no sound bins:
  // report zero counts (width 1, so readers never divide by zero) instead of reading past.
  if (*min_us > *max_us || (end && end->size() < start.size())) {
    out.width_us = 1;
    out.edge_counts.assign(bins, 0);
    return out;
  }
  // The difference of two int64 values can exceed int64, so the arithmetic is done in 128 bits.
  const I128 span = static_cast<I128>(*max_us) - static_cast<I128>(*min_us);
  // The added 1 keeps the largest time inside the last bin. A range of 0 to 100 in 10 bins gives
  // width 11, and time 100 falls in bin 9; width 10 would put it in bin 10.
  const I128 w128 = span / static_cast<I128>(bins) + 1;
  const I128 kMax = std::numeric_limits<std::int64_t>::max();
  // Needed when one bin covers nearly the whole int64 range, since the width would not fit the
  // result field.
  const std::int64_t w = static_cast<std::int64_t>(std::min(w128, kMax));
  out.width_us = w;
  const I128 t0 = *min_us;
  const I128 last = static_cast<I128>(bins - 1);
  // Times outside the range are counted in the first or last bin, not dropped.
  auto bin = [&](std::int64_t t) -> std::size_t {
    I128 b = (static_cast<I128>(t) - t0) / w;
    if (b < 0) b = 0;
    if (b > last) b = last;
    return static_cast<std::size_t>(b);
  };
  // The smallest int64 marks an edge without a start time. Such edges are counted as untimed and
  // enter no bin.
  constexpr std::int64_t kNull = std::numeric_limits<std::int64_t>::min();
  auto fresh = [&] { return Partial{std::vector<std::int64_t>(bins + 1, 0), 0}; };
  const Partial merged = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, start.size(), 65536), fresh(),
      [&](const tbb::blocked_range<std::size_t>& r, Partial acc) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
          const std::int64_t s = start[i];
          if (s == kNull) {
            ++acc.untimed;
            continue;
          }
          // An end before the start, including the null marker, is raised to the start, so the
          // edge occupies a single bin. The same happens when there are no end times.
          const std::int64_t e = end ? std::max(s, (*end)[i]) : s;
          // With 4 bins, an edge from bin 1 to bin 2 adds 1 at index 1 and subtracts 1 at index 3,
          // and the running sum gives 0, 1, 1, 0.
          ++acc.diff[bin(s)];
          --acc.diff[bin(e) + 1];
        }
        return acc;
      },
      [](Partial a, const Partial& b) {
        // Adding the arrays entry by entry is exact for integers, so the split into tasks does not
        // affect the result.
        for (std::size_t k = 0; k < a.diff.size(); ++k) a.diff[k] += b.diff[k];
        a.untimed += b.untimed;
        return a;
      });
  out.untimed = merged.untimed;
  out.edge_counts.resize(bins);
  std::int64_t run = 0;
  // The extra last entry is not read, because it only takes decrements that fall after the final
  // bin.
  for (std::uint64_t k = 0; k < bins; ++k) {
    run += merged.diff[k];
    out.edge_counts[k] = run < 0 ? 0 : static_cast<std::uint64_t>(run);
  }
  return out;
}

// Takes the time range from the manifest instead of scanning the edges. It returns nullopt without
// start times or time semantics; without end times each edge is treated as a single instant.
std::optional<ActiveEdgeHistogram> active_edge_histogram(const store::dataset::Dataset& ds, std::uint64_t bins) {
  if (!ds.t0) return std::nullopt;
  const auto& time = ds.manifest.edge_semantics.time;
  if (!time) return std::nullopt;
  std::optional<std::span<const std::int64_t>> end;
  if (ds.t1) end = ds.t1->values();
  return active_edge_histogram(ds.t0->values(), end, time->min_us, time->max_us, bins);
}

}  // namespace zorva::render::filter
