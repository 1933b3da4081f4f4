/*
 * Takes the calls a graph-file reader makes during one pass and turns them into counts, type
 * tallies and notes, keeping no node or edge itself. scan() picks the reader for the kind and runs
 * it into a ScanSink, which writes straight into the GraphFileScan that is returned. Attributes go
 * into one AttrSet for nodes and one for edges, where declarations and observed values meet under
 * the same key. Columns exist only after AttrSet::resolve, which needs the finished tallies and so
 * has to follow the pass.
 */
#include "graphfile/scan.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>

#include <fmt/core.h>

#include "zorva/base/hash.h"
#include "sink/node_index.h"

namespace zorva::import::graphfile {

void AttrSet::declare(std::string_view key, std::string_view name,
                      const std::optional<PropType>& type,
                      const std::optional<std::string_view>& default_text) {
  // A key met before, by declaration or by value, keeps its position and name. Only the parts this
  // call supplies replace earlier ones, so a declaration without a type does not erase a known
  // type.
  if (auto at = find(key)) {
    AttrDecl& a = attrs_[*at];
    if (type) a.declared_type = type;
    if (default_text) a.default_text = std::string(*default_text);
    return;
  }
  AttrDecl a;
  a.name = std::string(name);
  a.declared_type = type;
  if (default_text) a.default_text = std::string(*default_text);
  a.declared = key.empty() || key.front() != '@';
  // keys_ and attrs_ grow together here and in observe, because the position found in keys_ is
  // used as the index into attrs_.
  keys_.insert(key);
  attrs_.push_back(std::move(a));
}

void AttrSet::observe(std::span<const AttrValue> values) {
  for (const AttrValue& v : values) {
    std::size_t pos;
    if (auto at = find(v.key)) {
      pos = *at;
    } else {
      // Taken before the push, so it is the index the new entry will have. Such an entry keeps
      // declared false and uses its key as its name.
      pos = attrs_.size();
      AttrDecl a;
      a.name = v.key;
      keys_.insert(v.key);
      attrs_.push_back(std::move(a));
    }
    convert::convert_cell(attrs_[pos].guess, v.kind, v.value);
  }
}

std::optional<std::size_t> AttrSet::find(std::string_view key) const {
  return keys_.find(key);
}

// Appends to columns_ and defaults_ without clearing them, so it is meant to run once per set.
// Skipped attributes keep an empty column.
void AttrSet::resolve(std::span<const std::size_t> excluded, std::vector<std::string>& notes,
                      std::string_view entity_word) {
  std::unordered_set<std::string> used;
  // Per repeated name, the suffix to try next: names only get taken, so the search for
  // a free one goes on where the last one stopped instead of starting again at 2.
  std::unordered_map<std::string, std::uint64_t> next_suffix;
  for (std::size_t i = 0; i < attrs_.size(); ++i) {
    AttrDecl& a = attrs_[i];
    if (std::find(excluded.begin(), excluded.end(), i) != excluded.end()) continue;
    if (a.guess.count() == 0 && !a.declared) continue;
    convert::TypeDecision d = convert::decide_type(a.guess, a.declared_type);
    if (d.demoted && a.declared_type) {
      std::string m(entity_word);
      m += " attribute `" + a.name + "` is declared ";
      m += type_name(*a.declared_type);
      m += " but holds other values, so it is ";
      m += type_name(d.type);
      notes.push_back(std::move(m));
    }
    std::string col = a.name;
    if (used.count(col)) {
      // With attributes named a, a, a_2 and a in that order, the columns become a, a_2, a_2_2 and
      // a_3. The counter is held by reference, so the last a resumes at 2, finds a_2 taken and
      // moves on to 3.
      for (std::uint64_t& n = next_suffix.try_emplace(a.name, 2).first->second;; ++n) {
        std::string c = a.name + "_" + std::to_string(n);
        if (!used.count(c)) {
          col = std::move(c);
          break;
        }
      }
    }
    used.insert(col);
    std::optional<PropValue> def;
    if (a.default_text) {
      // Converted to the decided type, not the declared one, since a demoted column holds the
      // former. Text that does not convert leaves the column without a default.
      if (auto v = convert::to_declared(*a.default_text, d.type)) def = std::move(*v);
    }
    a.resolved = d.type;
    // The index is read before the push; columns_ and defaults_ get one entry each, so the same
    // index serves both.
    a.column = columns_.size();
    columns_.push_back(Column{std::move(col), d.type, true});
    defaults_.push_back(std::move(def));
  }
}

std::string describe_columns(std::span<const Column> columns) {
  std::string out;
  for (const Column& c : columns) {
    if (!out.empty()) out += ", ";
    out += c.name;
    out += " (";
    out += type_name(c.type);
    out += ")";
  }
  return out;
}

namespace {
constexpr std::uint64_t kCancelEvery = 65'536;
bool cancelled(const std::atomic<bool>* flag) {
  return flag && flag->load(std::memory_order_relaxed);
}
}  // namespace

void ScanSink::attribute(Entity entity, std::string_view key, std::string_view name,
                         const std::optional<PropType>& declared,
                         const std::optional<std::string_view>& default_text) {
  (entity == Entity::Node ? scan_.node_attrs : scan_.edge_attrs)
      .declare(key, name, declared, default_text);
}

void ScanSink::file_direction(bool directed, std::string_view text) {
  // The first statement in the file wins; later ones are ignored.
  if (!scan_.file_direction) scan_.file_direction.emplace(directed, std::string(text));
}

void ScanSink::note(std::string_view text) {
  if (scan_.reader_notes.insert(text).second) scan_.notes.emplace_back(text);
}

DatasetResult<void> ScanSink::expect_nodes(std::uint64_t count, std::string_view where) {
  auto r = budget::MemoryBudget::admit(scan_.budget, resolve::node_memory(count),
                                       fmt::format("{} declares {} nodes, which", where, count));
  if (!r) return fail(std::move(r.error()));
  scan_.admitted.push_back(std::move(*r));
  return {};
}

DatasetResult<void> ScanSink::node(std::string_view id, std::span<const AttrValue> values,
                                   const std::optional<geometry::Position64>& position) {
  // Counted before the checks, so refusals number nodes from 1 and the flag is looked at on nodes
  // 65,536, 131,072 and so on.
  std::uint64_t n = ++scan_.nodes;
  if (n % kCancelEvery == 0 && cancelled(scan_.cancel)) return fail(DatasetError::cancelled());
  if (id.empty()) return fail(DatasetError::validation("node " + std::to_string(n) + " has no ID"));
  if (scan_.memory) {
    // Asked before the tallies take this node, so a refusal ends the pass first.
    if (auto r = scan_.memory->cover(n, scan_.edges); !r) return r;
  }
  convert::convert_cell(scan_.node_ids, ValueKind::Text, id);
  scan_.node_attrs.observe(values);
  if (position) ++scan_.positioned_nodes;
  return {};
}

DatasetResult<void> ScanSink::edge(std::string_view source, std::string_view target,
                                   const std::optional<std::string_view>& id,
                                   std::span<const AttrValue> values, EdgeDirection direction) {
  std::uint64_t m = ++scan_.edges;
  if (m % kCancelEvery == 0 && cancelled(scan_.cancel)) return fail(DatasetError::cancelled());
  if (source.empty() || target.empty())
    return fail(
        DatasetError::validation("edge " + std::to_string(m) + " lacks a source or target"));
  if (scan_.memory) {
    if (auto r = scan_.memory->cover(scan_.nodes, m); !r) return r;
  }
  convert::convert_cell(scan_.node_ids, ValueKind::Text, source);
  convert::convert_cell(scan_.node_ids, ValueKind::Text, target);
  scan_.edge_attrs.observe(values);
  if (id && !id->empty()) {
    ++scan_.edges_with_id;
    if (!scan_.edge_ids_repeat) {
      if (!scan_.edge_id_hashes.insert(hash::xxh3_64(*id)).second) {
        scan_.edge_ids_repeat = true;
        // Swapping with an empty set gives the memory back, which clear() need not do. One repeat
        // settles the question, so no further hashes are gathered.
        std::unordered_set<std::uint64_t>().swap(scan_.edge_id_hashes);
      }
    }
  }
  // An edge with unspecified direction raises neither count, so the two may add up to less than
  // the edge total.
  if (direction == EdgeDirection::Undirected) ++scan_.undirected_edges;
  else if (direction == EdgeDirection::Directed) ++scan_.directed_edges;
  return {};
}

DatasetResult<GraphFileScan> scan(const std::filesystem::path& path, sources::InputKind kind,
                                  const std::atomic<bool>* cancel,
                                  const sources::ByteCounter& counter, budget::SharedBudget budget,
                                  WorkingMemory* memory) {
  Reader reader = reader_for(kind);
  if (!reader) {
    // A programming error: callers only pass graph-file kinds.
    std::fputs("internal error: entered unreachable code: not a graph-file kind\n", stderr);
    std::abort();
  }
  GraphFileScan s;
  s.kind = kind;
  s.cancel = cancel;
  s.budget = std::move(budget);
  s.source = path.string();
  s.memory = memory;
  // The sink holds a reference to s, so s must outlive the reader's run.
  ScanSink sink(s);
  if (auto r = reader(path, counter, sink); !r) return fail(read_error(path, kind, r.error()));
  return s;
}

std::optional<std::pair<bool, std::string>> stated_direction(const GraphFileScan& scan) {
  return direction_from_marks(scan.file_direction, scan.directed_edges, scan.undirected_edges,
                              scan.edges);
}

}  // namespace zorva::import::graphfile
