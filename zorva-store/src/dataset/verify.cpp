// The audit of an opened bundle. Opening checked the structure that later reads trust;
// this re-hashes every file and cross-checks the arrays with each other and the manifest.
#include <atomic>
#include <set>

#include <fmt/core.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include "csr/parallel_scan.h"
#include "zorva/base/utf8.h"
#include "zorva/core/budget.h"
#include "zorva/store/builder.h"
#include "zorva/store/bundle.h"
#include "zorva/store/dataset.h"

namespace zorva::store::dataset {

namespace {

// Grain handed to the parallel scans. In the TBB reduction below, a range of at most this many
// elements is not split further.
constexpr std::size_t kGrain = 65'536;
using csr::detail::first_bad;

// Shorthand for a format error. A repeated edge and a wrong shard row count are reported as
// validation errors instead.
DatasetError bad(std::string text) { return DatasetError::format(std::move(text)); }

// True if `test` flags some index below `count`. The position is dropped, so checks that must name
// the offending row call first_bad directly. The test may run on several threads at once, so it
// should only read shared data or use atomics.
template <class F>
bool any(std::size_t count, const F& test) {
  return first_bad(count, kGrain, test).has_value();
}

// ---- inventory ---------------------------------------------------------------------------

// The folders whose every file belongs to the bundle's inventory.
constexpr std::string_view kDataFolders[] = {"topology", "ids", "props"};

// Every file the open dataset reads, relative to the bundle.
std::vector<std::string> files_read(const Dataset& ds) {
  std::vector<std::string> out;
  // Absent arrays are skipped, so callers can pass each array a structure might hold. The path is
  // made relative to the bundle with forward slashes because it is looked up as a key of the
  // manifest's files.
  auto add = [&](const auto& a) {
    if (a.present()) out.push_back(a.path().lexically_relative(ds.folder.path()).generic_string());
  };
  add(ds.src);
  add(ds.dst);
  for (const csr::Csr* c : {&ds.out_index, &ds.in_index}) {
    add(c->offsets);
    add(c->neighbours);
    add(c->edge_indices);
  }
  const csr::SymProjection& sym = ds.sym_projection;
  add(sym.offsets);
  add(sym.neighbours);
  add(sym.multiplicity);
  add(sym.weights);
  if (ds.etype) add(*ds.etype);
  if (ds.weight) add(*ds.weight);
  if (ds.t0) add(*ds.t0);
  if (ds.t1) add(*ds.t1);
  // An ID column fills only the arrays of its own type, offsets and data for text or one integer
  // array, and the present() test in `add` drops the rest.
  auto add_ids = [&](const ids::IdColumn& c) {
    add(c.offsets);
    add(c.data);
    add(c.i64s);
    add(c.u64s);
  };
  add_ids(ds.node_id_column);
  add(ds.node_sorted);
  if (ds.edge_id_column) add_ids(*ds.edge_id_column);
  // Shard paths are taken as stored, since they are already relative to the bundle. A categorical
  // field also depends on a dictionary file, which no shard entry names, so its path is derived
  // from the entity and field name.
  for (const auto& [table, entity] : {std::pair{&ds.node_props, "props/nodes"}, std::pair{&ds.edge_props, "props/edges"}}) {
    for (const auto& s : table->shards) out.push_back(s.path);
    for (const auto& f : table->fields)
      if (f.type.kind() == schema::PropType::Kind::Categorical) out.push_back(props::dictionary_path(entity, f.name));
  }
  return out;
}

DatasetError unlisted(std::string_view rel) {
  return bad(fmt::format("{}: not listed in the manifest's files", rel));
}

// The inventory must list whatever the bundle reads: a file outside it is never checked.
DatasetResult<void> check_read_files_listed(const Dataset& ds) {
  // Being an ordered set, it makes the error name the alphabetically first missing file, whatever
  // order the files were gathered in.
  std::set<std::string> missing;
  for (std::string& rel : files_read(ds))
    if (!ds.manifest.files.contains(rel)) missing.insert(std::move(rel));
  if (!missing.empty()) return fail(unlisted(*missing.begin()));
  return {};
}

// Nor may the data folders hold a file the inventory does not list.
DatasetResult<void> check_held_files_listed(const Dataset& ds) {
  std::set<std::string> missing;
  for (std::string_view dir : kDataFolders) {
    // The listing also returns links and other entries that are not folders, so those must be in
    // the manifest too. A data folder that does not exist yields an empty list and passes.
    auto held = ds.folder.entries_below(dir);
    if (!held) return fail(std::move(held.error()));
    for (std::string& rel : *held)
      if (!ds.manifest.files.contains(rel)) missing.insert(std::move(rel));
  }
  if (!missing.empty()) return fail(unlisted(*missing.begin()));
  return {};
}

// ---- topology ----------------------------------------------------------------------------

DatasetResult<void> check_csr(const csr::Csr& c, std::uint64_t n) {
  // Checksums are compared before any content, so altered bytes are reported as such and not as a
  // structural error.
  if (auto r = c.offsets.verify_checksum(); !r) return r;
  if (auto r = c.neighbours.verify_checksum(); !r) return r;
  if (auto r = c.edge_indices.verify_checksum(); !r) return r;
  const auto off = c.offsets.values();
  // The size test comes first because size() - 1 would wrap to a huge count for an empty array.
  // Equal neighbours are allowed: they describe a node without edges.
  if (off.size() > 1 && any(off.size() - 1, [&](std::size_t i) { return off[i] > off[i + 1]; }))
    return fail(bad("CSR offsets not monotone"));
  const auto nbr = c.neighbours.values();
  if (any(nbr.size(), [&](std::size_t i) { return nbr[i] >= n; })) return fail(bad("CSR neighbor out of range"));
  return {};
}

// Row u of the index lists, at each position, an edge whose `first` end is u and whose
// `second` end is the neighbour there; and no edge twice.
DatasetResult<void> check_agreement(const csr::Csr& c, std::uint64_t n, std::span<const std::uint32_t> first,
                                    std::span<const std::uint32_t> second, std::string_view name) {
  const auto off = c.offsets.values();
  const auto nbr = c.neighbours.values();
  const auto eid = c.edge_indices.values();
  // Edge numbers run from 0 to m - 1, so an index entry of m or more names no edge.
  const std::uint64_t m = first.size();
  // The length test short-circuits the scan, which reads off[u + 1] for each node: 3 nodes need 4
  // offsets. If edge 5 runs from node 2 to node 7, the out index must hold neighbour 7 with edge 5
  // in row 2, and the in index must hold neighbour 2 with edge 5 in row 7.
  const bool disagree = off.size() < n + 1 || any(n, [&](std::size_t u) {
    // The row's bounds are read once: the file may be rewritten while it is audited.
    const std::uint64_t row_first = off[u], row_last = off[u + 1];
    // Both arrays are indexed by the same positions, so the row has to end inside each of them
    // before the loop reads either.
    if (row_last > nbr.size() || row_last > eid.size()) return true;
    for (std::uint64_t i = row_first; i < row_last; ++i) {
      const std::uint32_t e = eid[i];
      // The range test on e must stay first, because first[e] and second[e] would otherwise read
      // past the endpoint arrays.
      if (e >= m || first[e] != u || second[e] != nbr[i]) return true;
    }
    return false;
  });
  if (disagree) return fail(bad("CSR entries disagree with original endpoints"));
  // m entries, none repeated, is every edge once.
  std::vector<std::atomic<std::uint64_t>> seen((m + 63) / 64);
  // One bit per edge: edge 130 is bit 2 of word 2. fetch_or returns the word as it was before, so
  // when two threads meet the same edge exactly one of them finds the bit already set. Relaxed
  // order is enough because no other data is published through the bits.
  auto twice = first_bad(eid.size(), kGrain, [&](std::size_t i) {
    const std::uint64_t bit = std::uint64_t{1} << (eid[i] % 64);
    return (seen[eid[i] / 64].fetch_or(bit, std::memory_order_relaxed) & bit) != 0;
  });
  if (twice) return fail(DatasetError::validation(fmt::format("{} index lists edge {} twice", name, eid[*twice])));
  return {};
}

// The order matters: endpoints and both indexes are checked on their own first, since
// check_agreement does not repeat the test for ascending offsets and takes the endpoint arrays as
// its reference.
DatasetResult<void> check_topology(const Dataset& ds) {
  const std::uint64_t n = ds.node_count();
  if (auto r = ds.src.verify_checksum(); !r) return r;
  if (auto r = ds.dst.verify_checksum(); !r) return r;
  const auto src = ds.src.values(), dst = ds.dst.values();
  if (any(src.size(), [&](std::size_t e) { return src[e] >= n; }) ||
      any(dst.size(), [&](std::size_t e) { return dst[e] >= n; }))
    return fail(bad("endpoint out of range"));
  if (auto r = check_csr(ds.out_index, n); !r) return r;
  if (auto r = check_csr(ds.in_index, n); !r) return r;
  if (auto r = check_agreement(ds.out_index, n, src, dst, "out"); !r) return r;
  // The in index groups edges by destination, so the endpoint arrays swap roles.
  return check_agreement(ds.in_index, n, dst, src, "in");
}

// ---- symmetric projection and roles ------------------------------------------------------

std::string signed_text(unsigned __int128 magnitude, bool negative) {
  std::string digits;
  // Digits come out lowest first and are inserted at the front. The loop body runs before the test
  // so that zero gives \"0\" and not an empty string.
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  return negative ? "-" + digits : digits;
}

// Checks the projection in which each row lists a node's distinct neighbours in both directions,
// then the optional edge role arrays. Row shape is tested before the multiplicities are summed
// against the edge count.
DatasetResult<void> check_symmetric(const Dataset& ds) {
  const std::uint64_t n = ds.node_count(), m = ds.edge_count();
  const csr::SymProjection& sym = ds.sym_projection;
  if (auto r = sym.offsets.verify_checksum(); !r) return r;
  if (auto r = sym.neighbours.verify_checksum(); !r) return r;
  if (auto r = sym.multiplicity.verify_checksum(); !r) return r;
  if (sym.weights.present()) {
    if (auto r = sym.weights.verify_checksum(); !r) return r;
  }
  const auto off = sym.offsets.values();
  const auto nbr = sym.neighbours.values();
  const auto mult = sym.multiplicity.values();
  // Neighbours must strictly ascend, which rules out repeats: parallel edges belong in one entry
  // with a higher multiplicity. For node 4, a row of 1, 4 fails as a loop and a row of 3, 3 fails
  // as a repeat. A multiplicity of zero would be an entry that stands for no edge, so it fails as
  // well.
  const bool bad_rows = off.size() < n + 1 || any(n, [&](std::size_t u) {
    const std::uint64_t first = off[u], last = off[u + 1];
    if (first > last || last > nbr.size()) return true;
    for (std::uint64_t i = first; i < last; ++i) {
      if (nbr[i] >= n || nbr[i] == u || (i > first && nbr[i - 1] >= nbr[i])) return true;
    }
    return false;
  }) || any(mult.size(), [&](std::size_t i) { return mult[i] == 0; });
  if (bad_rows) return fail(bad("symmetric projection rows are not sorted, loop-free and in range"));

  // Every edge that is not a loop is counted once in the row of each of its two ends, and loops
  // are left out. With 10 edges of which 2 are loops, the multiplicities must add up to 16.
  const std::uint64_t ends = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, mult.size(), kGrain), std::uint64_t{0},
      [&](const tbb::blocked_range<std::size_t>& r, std::uint64_t acc) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) acc += mult[i];
        return acc;
      },
      std::plus<>());
  // A manifest may claim more loops than edges; the expected count is then negative.
  const std::uint64_t loops = ds.manifest.stats.self_loops;
  // The comparison of loops with m goes first because m - loops is unsigned and would wrap.
  if (loops > m || ends != 2 * (m - loops)) {
    // The doubling is done in 128 bits so it cannot overflow, and the sign is passed apart from
    // the magnitude. With 3 edges and 5 claimed loops the text is -4.
    const std::string expected = loops > m ? signed_text(2 * static_cast<unsigned __int128>(loops - m), true)
                                           : signed_text(2 * static_cast<unsigned __int128>(m - loops), false);
    return fail(bad(fmt::format("symmetric projection covers {} edge ends, expected {}", ends, expected)));
  }

  if (ds.etype) {
    if (auto r = ds.etype->verify_checksum(); !r) return r;
  }
  if (ds.weight) {
    if (auto r = ds.weight->verify_checksum(); !r) return r;
  }
  if (ds.t0) {
    if (auto r = ds.t0->verify_checksum(); !r) return r;
  }
  if (ds.t1) {
    if (auto r = ds.t1->verify_checksum(); !r) return r;
  }
  if (ds.etype && ds.manifest.edge_semantics.type) {
    const std::size_t names = ds.manifest.edge_semantics.type->names.size();
    const auto codes = ds.etype->values();
    // kNoType marks an edge without a type and is accepted. Any other code indexes the manifest's
    // type names, so with 3 names only 0, 1 and 2 pass.
    if (any(codes.size(), [&](std::size_t e) { return codes[e] != builder::kNoType && codes[e] >= names; }))
      return fail(bad("edge type code out of range"));
  }
  return {};
}

// ---- IDs ---------------------------------------------------------------------------------

DatasetResult<void> check_id_column(const ids::IdColumn& c) {
  // Any bit pattern is a legal integer ID, so the checksum is all there is to test for these
  // types. Text columns go on to the offset and encoding checks.
  switch (c.type) {
    case ids::IdType::I64: return c.i64s.verify_checksum();
    case ids::IdType::U64: return c.u64s.verify_checksum();
    case ids::IdType::Utf8: break;
  }
  if (auto r = c.offsets.verify_checksum(); !r) return r;
  if (auto r = c.data.verify_checksum(); !r) return r;
  const auto off = c.offsets.values();
  for (std::size_t i = 1; i < off.size(); ++i)
    if (off[i - 1] > off[i]) return fail(bad("ID offsets are not monotone"));
  // One offset or none means the column holds no IDs, and size() - 1 below must not wrap.
  if (off.size() < 2) return {};
  const auto data = c.data.values();
  const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
  // Each ID is validated on its own, because a wrong offset can cut a multi-byte character in two
  // while the data as a whole is still valid UTF-8. The bounds are tested before substr, which
  // throws when the start lies past the end.
  auto row = first_bad(off.size() - 1, kGrain, [&](std::size_t r) {
    const std::uint64_t first = off[r], last = off[r + 1];
    return first > last || last > bytes.size() || !utf8::valid(bytes.substr(first, last - first));
  });
  if (row) return fail(bad(fmt::format("ID at row {} is not valid UTF-8", *row)));
  return {};
}

DatasetResult<void> check_ids(const Dataset& ds) {
  const std::uint64_t n = ds.node_count();
  // The column is checked before the index, since the order test below compares the IDs it holds.
  if (auto r = check_id_column(ds.node_id_column); !r) return r;
  if (auto r = ds.node_sorted.verify_checksum(); !r) return r;
  const auto sorted = ds.node_sorted.values();
  const auto& col = ds.node_id_column;
  // Strict order proves uniqueness: equal IDs would stand side by side and compare as 0, which
  // fails. It also means that no row can appear twice in the index.
  const bool unsorted = any(sorted.size(), [&](std::size_t i) {
    if (sorted[i] >= n || sorted[i] >= col.size()) return true;
    // The previous entry is bounds-checked again here because the test for i - 1 may not have run
    // yet. If it is out of range, its own test reports it.
    return i > 0 && sorted[i - 1] < col.size() &&
           ids::compare(ids::id_at(col, sorted[i - 1]), ids::id_at(col, sorted[i])) >= 0;
  });
  if (unsorted) return fail(bad("node ID index is not strictly sorted (duplicate or corrupt)"));
  // Edge IDs get the column checks only; nothing here establishes that they are unique.
  if (ds.edge_id_column) return check_id_column(*ds.edge_id_column);
  return {};
}

// ---- property shards ---------------------------------------------------------------------

// `key` is the schema's member of the manifest ("nodes", "edges").
DatasetResult<void> check_table(const props::PropTable& t, const schema::EntitySchema& declared, std::string_view key,
                                std::string_view entity, std::string_view what, std::uint64_t expected_rows,
                                const budget::SharedBudget& memory) {
  const auto& fields = t.fields;
  // Each name is compared with all earlier ones, and the error gives the repeated name.
  for (std::size_t i = 0; i < fields.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (fields[i].name == fields[j].name)
        return fail(bad(fmt::format("{}: field `{}` is declared twice", entity, fields[i].name)));
  // Readers find the label by name; one that names no field labels nothing.
  if (declared.label_field && !schema::field_index(declared, *declared.label_field))
    return fail(bad(fmt::format("{}: `{}.label_field` is `{}`, which names none of the {} fields; import the data "
                                "again to rebuild the bundle",
                                manifest::kFileName, key, *declared.label_field, what)));
  // Expected column types are worked out once and indexed by field position, the same position the
  // shard columns use.
  std::vector<arrow::DataType> types;
  for (const auto& f : fields) types.push_back(props::arrow_type(f.type));
  for (std::size_t k = 0; k < t.shards.size(); ++k) {
    const schema::ShardEntry& s = t.shards[k];
    // The rows checked against the manifest; a foreign form's copies are held one shard at a time.
    auto batches = props::open_table_shard(t, k, {}, {memory, fmt::format("the audit of {}", s.path)});
    if (!batches) return fail(std::move(batches.error()));
    for (const auto& b : *batches) {
      // The width is settled first, because the loop below indexes the batch's columns by field
      // number.
      if (b.columns.size() != fields.size()) return fail(bad(fmt::format("{}: schema width mismatch", s.path)));
      for (std::size_t j = 0; j < fields.size(); ++j) {
        const arrow::DataType& held = b.columns[j].type();
        if (!(held == types[j]))
          return fail(bad(fmt::format("{}: field `{}` is declared {} but holds {}", s.path, fields[j].name,
                                      schema::kind_text(fields[j].type.kind()), held.name())));
        // Columns are matched by position. Names are compared only when the batch carries a schema
        // that reaches column j, so a batch without one is judged by its types alone.
        if (b.schema && j < b.schema->fields.size() && b.schema->fields[j].name != fields[j].name)
          return fail(bad(fmt::format("{}: column {} is `{}`, the manifest says `{}`", s.path, j,
                                      b.schema->fields[j].name, fields[j].name)));
      }
    }
  }
  // A table without fields has no values to hold, so its row count is not compared with the number
  // of nodes or edges.
  if (!fields.empty() && t.row_count() != expected_rows)
    return fail(DatasetError::validation(
        fmt::format("{} property shards hold {} rows for {} {}s", what, t.row_count(), expected_rows, what)));
  return {};
}

}  // namespace

// Hashes every file in the manifest and returns how many there were, stopping at the first
// failure. Files the dataset reads are first required to be listed, as the loop covers only listed
// ones.
DatasetResult<std::uint64_t> verify_files(const Dataset& ds) {
  if (auto r = check_read_files_listed(ds); !r) return fail(std::move(r.error()));
  for (const auto& [rel, entry] : ds.manifest.files) {
    auto is_array = bundle::is_array_file(ds.folder, rel);
    if (!is_array) return fail(std::move(is_array.error()));
    // Array files and plain files are hashed by different routines, but either result must equal
    // the checksum recorded in the manifest.
    auto sum = *is_array ? array::verify_file(ds.folder, rel) : bundle::hash_file(ds.folder, rel);
    if (!sum) return fail(std::move(sum.error()));
    if (*sum != entry.checksum) return fail(bad(fmt::format("{}: checksum mismatch", rel)));
  }
  return ds.manifest.files.size();
}

// Runs the checks in turn and returns one report line per finished stage. The first failure ends
// the audit, and the caller then gets only that error, not the lines gathered so far.
DatasetResult<std::vector<std::string>> verify(const Dataset& ds, const budget::SharedBudget& memory) {
  std::vector<std::string> lines;
  if (auto r = check_held_files_listed(ds); !r) return fail(std::move(r.error()));
  auto files = verify_files(ds);
  if (!files) return fail(std::move(files.error()));
  lines.push_back(fmt::format("{} inventoried files present", *files));
  if (auto r = check_topology(ds); !r) return fail(std::move(r.error()));
  lines.emplace_back("topology checksums, ranges and CSR/endpoint agreement OK");
  if (auto r = check_symmetric(ds); !r) return fail(std::move(r.error()));
  lines.emplace_back("symmetric projection and edge role arrays OK");
  if (auto r = check_ids(ds); !r) return fail(std::move(r.error()));
  lines.emplace_back("ID columns and exact-ID index OK");
  // Node and edge tables share one check; the node or edge count is the number of rows their
  // shards must hold in total.
  if (auto r = check_table(ds.node_props, ds.manifest.nodes, "nodes", "props/nodes", "node", ds.node_count(), memory); !r)
    return fail(std::move(r.error()));
  if (auto r = check_table(ds.edge_props, ds.manifest.edges, "edges", "props/edges", "edge", ds.edge_count(), memory); !r)
    return fail(std::move(r.error()));
  lines.emplace_back("property shards OK");
  return lines;
}

}  // namespace zorva::store::dataset
