/*
 * Turns generator parameters into a committed bundle. build_claimed sets the order: sizes, disk
 * and memory are checked, the endpoints are computed, the destination is claimed, then node rows
 * and edge rows are pushed and finish receives the endpoint arrays. Rows go through two
 * alternating batches, one being filled while the builder takes the other. The two public
 * overloads differ in how they claim the destination, which they pass in as a callback.
 */
#include "zorva/gen/bundle.h"

#include <algorithm>
#include <functional>
#include <numeric>
#include <system_error>
#include <tuple>

#include <fmt/core.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include "zorva/base/version.h"
#include "zorva/base/time.h"
#include "zorva/core/budget.h"
#include "zorva/core/progress.h"
#include "zorva/store/builder.h"
#include "zorva/store/bundle.h"
#include "attributes.h"
#include "declarations.h"
#include "disk.h"
#include "edges.h"

namespace zorva::gen {

namespace {

namespace stdfs = std::filesystem;
using store::props::PropValue;
using store::ids::IdRef;

// Rows in a full batch, 16,384. Two batches are alive at once, so up to twice as many records are
// held.
constexpr std::size_t kBatch = std::size_t{1} << 14;

// An attribute the generator left out becomes a null cell, not a zero.
PropValue number(const std::optional<double>& v) { return v ? PropValue::f64(*v) : PropValue::null(); }
PropValue text(const std::optional<std::string_view>& v) { return v ? PropValue::str(*v) : PropValue::null(); }

// The cells and IDs of one batch of rows, filled in parallel; the records own the label
// bytes the cells borrow.
struct Batch {
  std::vector<AttrRecord> records;
  // The IDs in `ids` are made from views of these texts, so neither vector may change until the
  // batch has been pushed.
  std::vector<IdText> id_texts;
  std::vector<IdRef> ids;
  std::vector<PropValue> cells;
  std::vector<std::uint32_t> rows;

  // Fits the batch to its row count, which is smaller for the last one. Cells and records left
  // from an earlier round need no clearing, since the fill step assigns them again. Without IDs
  // both ID vectors end up empty, and with a width of 0 there are no cells.
  void resize(std::size_t count, std::size_t width, bool with_ids) {
    records.resize(count);
    id_texts.resize(with_ids ? count : 0);
    ids.resize(with_ids ? count : 0, IdRef::u64(0));
    cells.resize(count * width);
    rows.resize(count);
    // The identity order: row i of the batch reads its cells from i * width on.
    std::iota(rows.begin(), rows.end(), 0u);
  }
  store::props::RowCells row_cells(std::size_t width) const { return {cells, width, rows}; }
};

// Calls fill(i) for all rows below count, several at a time and without a lock, so fill may write
// to nothing but the slots of its own row.
template <class Fill>
void parallel_rows(std::size_t count, Fill&& fill) {
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 1024), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i < r.end(); ++i) fill(i);
  });
}

// Writes six neighbouring cells whose positions must agree with the order of the declared fields.
// Node rows put them after the label, in cells 1 to 6; edge rows start with them, in cells 0 to 5.
void fill_attributes(PropValue* c, const AttrRecord& a) {
  c[0] = number(a.weight);
  c[1] = number(a.score);
  c[2] = number(a.x2);
  c[3] = number(a.x3);
  c[4] = text(a.kind_text());
  c[5] = text(a.region_text());
}

// The state of one build while its rows are pushed. It holds references to the parameters, the
// builder and the progress handle, so it must not outlive them.
struct Build {
  const GeneratorParams& p;
  store::builder::DatasetBuilder& b;
  const progress::SharedProgress& record;
  Batch batches[2];

  void stage(std::string name, std::uint64_t total) { progress::set_stage(record.get(), std::move(name), total, "rows"); }
  void done(std::uint64_t count) {
    if (record) record->set_done(count);
  }

  // Fills batch after batch and pushes each in order; the next batch is filled while the
  // builder takes the current one.
  template <class Fill, class Push>
  DatasetResult<void> pipeline(std::uint64_t total, Fill&& fill, Push&& push) {
    // The last batch takes what is left: a total of 40,000 gives batches starting at 0, 16,384 and
    // 32,768, the last with 7232 rows.
    const auto count_of = [&](std::uint64_t first) {
      return static_cast<std::size_t>(std::min<std::uint64_t>(kBatch, total - first));
    };
    // Returns before the first fill, so an empty table pushes no batch at all.
    if (total == 0) return {};
    fill(batches[0], 0, count_of(0));
    for (std::uint64_t first = 0, i = 0; first < total; first += kBatch, ++i) {
      Batch& current = batches[i % 2];
      const std::uint64_t next = first + kBatch;
      DatasetResult<void> pushed;
      // The two tasks work on different batches, and parallel_invoke returns when both have ended.
      // The next round therefore finds its batch complete and may overwrite the one just pushed.
      // The pushes themselves never overlap, which keeps the rows in index order.
      tbb::parallel_invoke([&] { pushed = push(current); },
                           [&] {
                             if (next < total) fill(batches[(i + 1) % 2], next, count_of(next));
                           });
      // A failed push is seen after the other task has finished filling; that batch is then
      // dropped. The counter moves only for rows the builder has accepted.
      if (!pushed) return pushed;
      done(first + count_of(first));
    }
    return {};
  }

  DatasetResult<void> nodes() {
    const std::size_t width = p.properties ? node_fields().size() : 0;
    stage("nodes", p.nodes);
    const auto fill = [&](Batch& batch, std::uint64_t first, std::size_t count) {
      // Nodes get IDs even when the graph has no properties.
      batch.resize(count, width, true);
      parallel_rows(count, [&](std::size_t i) {
        const std::uint64_t k = first + i;
        batch.id_texts[i] = node_id(k);
        batch.ids[i] = IdRef::str(batch.id_texts[i].view());
        // Without properties the width is 0 and `cells` is empty, so the code below would have no
        // cell to point at.
        if (!p.properties) return;
        // The record is stored in the batch before its label is taken, because label() is a view
        // into the record's own bytes; a view into a local record would dangle by the time of the
        // push.
        AttrRecord& a = batch.records[i];
        a = node_properties(p.seed, kNodeSalt, k, true);
        PropValue* c = &batch.cells[i * width];
        c[0] = PropValue::str(a.label());
        fill_attributes(c + 1, a);
        // The block follows the label and the six attributes; -1 marks a node the mixed topology
        // leaves out of the edges.
        c[7] = PropValue::i64(p.planted_block(k));
      });
    };
    const auto push = [&](const Batch& batch) -> DatasetResult<void> {
      auto pushed = p.properties ? store::builder::push_nodes(b, batch.ids, batch.row_cells(width))
                                 : store::builder::push_empty_nodes(b, batch.ids);
      if (!pushed) return fail(pushed.error());
      return {};
    };
    return pipeline(p.nodes, fill, push);
  }

  DatasetResult<void> edges() {
    const std::size_t width = p.properties ? edge_fields().size() : 0;
    stage("edges", p.edges);
    // With neither properties nor IDs an edge row has no content, so the count is pushed in one
    // call and the batches are skipped. The endpoints are not part of the rows in any case: they
    // reach the builder in finish.
    if (!p.properties && !p.explicit_edge_ids) {
      if (auto ok = store::builder::push_empty_edges(b, p.edges); !ok) return ok;
      done(p.edges);
      return {};
    }
    const auto fill = [&](Batch& batch, std::uint64_t first, std::size_t count) {
      batch.resize(count, width, p.explicit_edge_ids);
      parallel_rows(count, [&](std::size_t i) {
        const std::uint64_t k = first + i;
        if (p.explicit_edge_ids) {
          batch.id_texts[i] = edge_id(k);
          batch.ids[i] = IdRef::str(batch.id_texts[i].view());
        }
        if (!p.properties) return;
        AttrRecord& a = batch.records[i];
        a = node_properties(p.seed, kEdgeSalt, k, false);
        PropValue* c = &batch.cells[i * width];
        fill_attributes(c, a);
        c[6] = PropValue::i64(static_cast<std::int64_t>(edge_time(p.seed, p.topology, k)));
      });
    };
    const auto push = [&](const Batch& batch) -> DatasetResult<void> {
      // Without explicit IDs `batch.ids` is empty here, and without properties the width is 0; at
      // least one of the two is present after the early return above.
      auto pushed = store::builder::push_edges(b, batch.ids, batch.row_cells(width));
      if (!pushed) return fail(pushed.error());
      return {};
    };
    return pipeline(p.edges, fill, push);
  }
};

}  // namespace

DatasetResult<void> check_bundle_sizes(const GeneratorParams& p) {
  if (auto ok = check_sizes(p); !ok) return fail(ok.error());
  for (const auto& [name, count, most] : {std::tuple{"nodes", p.nodes, store::builder::kMaxNodes - 1},
                                          std::tuple{"edges", p.edges, store::builder::kMaxEdges - 1}}) {
    // A count equal to the limit still passes.
    if (count > most)
      return fail(
          DatasetError::limit(fmt::format("{} = {} exceeds what a bundle holds (at most {})", name, count, most)));
  }
  return {};
}

namespace {

using Claim = DatasetResult<store::bundle::DestinationClaim>;

// What the build holds for a node whatever its columns (its ID with the sorted order of
// the IDs, and its offsets in the topology), and for a property cell until the columns are
// written.
constexpr std::uint64_t kNodeBytes = 44;
constexpr std::uint64_t kCellBytes = 8;

// Admits all the build holds at once, before any work: the node arrays, the endpoint
// arrays and the property cells.
DatasetResult<budget::Reservation> admit_build(const GeneratorParams& p, const budget::SharedBudget& budget) {
  const std::uint64_t node_width = p.properties ? node_fields().size() : 0;
  const std::uint64_t edge_width = p.properties ? edge_fields().size() : 0;
  auto edges = edge_array_bytes(p);
  if (!edges) return fail(edges.error());
  // With 8 columns a node is charged 44 + 8 * 8 = 108 bytes, without properties just 44.
  auto nodes = budget::checked_bytes(p.nodes, kNodeBytes + kCellBytes * node_width, "node arrays");
  if (!nodes) return fail(nodes.error());
  auto cells = budget::checked_bytes(p.edges, kCellBytes * edge_width, "edge properties");
  if (!cells) return fail(cells.error());
  const budget::SharedBudget account = budget ? budget : budget::MemoryBudget::make_default();
  auto r = budget::MemoryBudget::admit(account, *edges + *nodes + *cells,
                                       fmt::format("a bundle of {} nodes and {} edges", p.nodes, p.edges));
  if (!r) {
    // Keeps the budget's own message and adds what the user can do; leaving out the properties is
    // suggested only when they are on.
    return fail(DatasetError::admission(
        r.error().message() + (p.properties ? "; generate fewer nodes or edges, or without properties, or run it where more memory is free"
                                            : "; generate fewer nodes or edges, or run it where more memory is free")));
  }
  return std::move(*r);
}

// Builds the bundle `bundle` (as named) once `claim` has claimed its destination.
DatasetResult<stdfs::path> build_claimed(const GeneratorParams& p, const stdfs::path& bundle,
                                         const std::function<Claim(store::bundle::Replace)>& claim_it,
                                         const GenOptions& options) {
  // Refusals that need no generated data come first. The endpoints are also computed before the
  // claim, so a run that fails up to that point has not touched the destination.
  if (auto ok = check_bundle_sizes(p); !ok) return fail(ok.error());
  if (auto ok = check_disk(p, std::nullopt, bundle); !ok) return fail(ok.error());
  auto memory = admit_build(p, options.budget);
  if (!memory) return fail(memory.error());
  progress::set_stage(options.progress.get(), "endpoints", p.edges, "rows");
  // The reservation moves on with the endpoints, although it was sized for the node arrays and
  // property cells as well.
  auto arrays = edge_arrays(p, std::move(*memory));
  if (!arrays) return fail(arrays.error());

  // Checked, locked (also before it exists) and cleared of what killed runs left there,
  // as an import's destination is; held to the end.
  auto claim = claim_it(options.replace ? store::bundle::Replace::Bundle : store::bundle::Replace::Never);
  if (!claim) return fail(claim.error());
  // Gathers the failures of all builder steps in one result, so they can be reworded in one place
  // below. The builder is local to the lambda and so is gone before the claim is released.
  auto result = [&]() -> DatasetResult<stdfs::path> {
    store::builder::EntityDecl nodes;
    store::builder::EntityDecl edges;
    // Otherwise both declarations keep their default fields, in line with the width of 0 that
    // Build uses then.
    if (p.properties) {
      nodes.fields = node_fields();
      nodes.label_field = "label";
      edges.fields = edge_fields();
    }
    auto builder = store::builder::create(bundle, dataset_name(p), p.directed, std::move(nodes), std::move(edges),
                                          !p.explicit_edge_ids);
    if (!builder) return fail(builder.error());
    if (p.properties) {
      if (auto ok = store::builder::declare_edge_roles(*builder, edge_roles()); !ok) return fail(ok.error());
    }
    Build build{p, *builder, options.progress, {}};
    if (auto ok = build.nodes(); !ok) return fail(ok.error());
    if (auto ok = build.edges(); !ok) return fail(ok.error());

    progress::set_stage(options.progress.get(), "writing bundle");
    // Records what is needed to generate the graph again. Of the three values, the creation time
    // is the one that differs between runs of the same program version with equal parameters.
    store::manifest::Provenance provenance;
    provenance.tool = fmt::format("zorva-gen {}", version::number());
    provenance.generator = params_json(p);
    provenance.created_unix = time::unix_seconds();
    // Moves the builder away while `build` still refers to it, so no rows can be pushed after
    // this.
    return store::builder::finish(std::move(*builder), arrays->sources, arrays->targets, std::move(provenance));
  }();
  // The claim rewrites the error in terms of the destination the caller named.
  if (!result) return fail(claim->in_destination_terms(std::move(result.error())));
  return result;
}

}  // namespace

DatasetResult<stdfs::path> build_bundle(const GeneratorParams& p, const stdfs::path& bundle,
                                        const GenOptions& options) {
  return build_claimed(
      p, bundle,
      [&](store::bundle::Replace replace) { return store::bundle::claim_destination(bundle, kLockProgram, replace); },
      options);
}

DatasetResult<stdfs::path> build_bundle(const GeneratorParams& p, const store::output::Output& out,
                                        const GenOptions& options) {
  // Runs when build_claimed asks for the claim, so the entry is looked up after the endpoints are
  // ready. A failed lookup becomes an I/O error naming the output's path.
  const auto claim_it = [&](store::bundle::Replace replace) -> Claim {
    auto at = out.entry();
    if (!at) return fail(DatasetError::io(out.path(), at.error()));
    return store::bundle::claim_destination(out.path(), *at, kLockProgram, replace);
  };
  auto built = build_claimed(p, out.path(), claim_it, options);
  // Reached with a committed bundle or an error; only the first may keep the folders made for the
  // output.
  if (built) out.keep();
  return built;
}

}  // namespace zorva::gen
