/*
 * Drives the dataset builder from create to finish, then checks the bundle through dataset::open,
 * its manifest or a snapshot of its file tree. A build runs in a fixed order: create,
 * declare_edge_roles before the first edge row, node and edge rows, then finish, which takes the
 * builder by move together with the endpoint arrays. Those arrays hold node rows, not node IDs,
 * with one pair for each edge row in push order. Several tests put the same rows in along
 * different paths and compare the trees, so a bundle must depend on its rows and not on batch
 * sizes or thread counts. The sample helpers supply the small graph; build_random, run_roles and
 * BulkRows make data for scale, role conversion and bulk pushes.
 */
#include "zorva/store/builder.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

#include "builder_fixture.h"
#include "zorva/base/hash.h"
#include "zorva/store/dataset.h"
#include "zorva/store/semantics.h"
#include "zorva/testkit/refused_threads.h"

namespace zorva::store {
namespace {

using namespace testing;
using semantics::TimeSemantics;
using semantics::WeightKind;

// Stands for a missing time in the stored t0 and t1 columns, so a start that saturates down to
// this value is also counted as missing.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
// The upper clamp for times that overflow. Unlike kMin it counts as a real value and can become
// the minimum or maximum.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(Builder, SampleBundleOpensWithCountsIdsPropertiesRolesAndStats) {
  TempDir tmp;
  const auto dest = tmp / "sample.zorva";
  build_sample(dest);
  EXPECT_TRUE(leftovers(tmp.path()).empty());
  // Taken before open, so the comparison at the end covers open and each read made between the
  // two.
  const auto before = tree_contents(dest);

  auto ds = dataset::open(dest);
  ASSERT_TRUE(ds) << ds.error().text();
  const auto& m = ds->manifest;
  EXPECT_EQ(m.format, "zorva-dataset");
  EXPECT_EQ(m.format_version, 2u);
  EXPECT_EQ(m.index_width, 32u);
  EXPECT_EQ(m.name, "sample");
  EXPECT_TRUE(m.directed);
  EXPECT_EQ(m.node_count, 5u);
  // The five edges shrink to four symmetric arcs in the stats below: a-b and b-d count once in
  // each direction, and the self-loop on c adds none. The loop does keep c from counting as
  // isolated, which leaves e alone.
  EXPECT_EQ(m.edge_count, 5u);
  EXPECT_EQ(m.edge_ids, manifest::EdgeIdSource::Explicit);
  EXPECT_EQ(m.nodes.label_field, std::optional<std::string>("name"));
  EXPECT_EQ(m.nodes.fields, sample_nodes().fields);
  EXPECT_EQ(m.edges.fields, sample_edges().fields);
  EXPECT_EQ(m.provenance, sample_provenance());
  // The manifest carries the checksums of the files it lists, so it can't list itself.
  EXPECT_FALSE(m.files.contains("manifest.json"));
  // A 128-bit hash written in hex gives 32 digits.
  EXPECT_EQ(m.dataset_id.size(), 32u);

  // a->b twice, b->a, c self-loop, b->d; e isolated.
  EXPECT_EQ(m.stats, (csr::TopologyStats{.self_loops = 1,
                                         .max_out_degree = 2,
                                         .max_in_degree = 2,
                                         .isolated_nodes = 1,
                                         .sym_arcs = 4,
                                         .max_sym_degree = 2}));

  // IDs both ways.
  const char* names[] = {"a", "b", "c", "d", "e"};
  for (std::uint32_t v = 0; v < 5; ++v) {
    EXPECT_EQ(ids::node_id_text(*ds, v), names[v]);
    EXPECT_EQ(ids::find_node(ds->node_id_column, ds->node_sorted.values(), names[v]), v);
  }
  // An unknown ID is an empty result, not an error.
  EXPECT_EQ(ids::find_node(ds->node_id_column, ds->node_sorted.values(), "zz"), std::nullopt);
  ASSERT_TRUE(ds->edge_id_column);
  EXPECT_EQ(ids::edge_id_text(*ds, 0), "100");
  EXPECT_EQ(ids::edge_id_text(*ds, 4), "104");

  // Endpoints and adjacency.
  EXPECT_EQ(std::vector<std::uint32_t>(ds->src.values().begin(), ds->src.values().end()),
            (std::vector<std::uint32_t>{0, 0, 1, 2, 1}));
  // Node 1 is b: it is the source of edges 2 and 4 and the target of edges 0 and 1.
  EXPECT_EQ(ds->out_index.degree(1), 2u);
  EXPECT_EQ(ds->in_index.degree(1), 2u);

  // Role arrays and what the manifest learnt of them.
  const auto& sem = m.edge_semantics;
  ASSERT_TRUE(sem.type && sem.weight && sem.time);
  EXPECT_EQ(sem.type->field, "kind");
  // Names stand in order of first appearance, not sorted, and the position is the code: likes is 0
  // and knows is 1, as the etype column shows.
  EXPECT_EQ(sem.type->names, (std::vector<std::string>{"likes", "knows"}));
  EXPECT_EQ(sem.type->counts, (std::vector<std::uint64_t>{2, 2}));
  // A null type enters neither names nor counts, so 2 + 2 + 1 accounts for all five edges.
  EXPECT_EQ(sem.type->nulls, 1u);
  ASSERT_TRUE(ds->etype);
  // 65535 marks an edge without a type. It can't serve as a code, which leaves 0 to 65534 for
  // names.
  EXPECT_EQ(std::vector<std::uint16_t>(ds->etype->values().begin(), ds->etype->values().end()),
            (std::vector<std::uint16_t>{0, 0, 1, 65535, 1}));

  EXPECT_EQ(sem.weight->kind, WeightKind::Distance);
  EXPECT_EQ(sem.weight->distance, semantics::DistanceRule::Identity);
  // Row 3 has no weight. It is stored as NaN, counted here and left out of both extremes.
  EXPECT_EQ(sem.weight->nulls, 1u);
  EXPECT_EQ(sem.weight->min, 1.5);
  EXPECT_EQ(sem.weight->max, 7.0);
  ASSERT_TRUE(ds->weight);
  EXPECT_EQ((*ds->weight)[0], 2.0f);
  // NaN compares unequal to itself, so the missing weight has to be tested with isnan.
  EXPECT_TRUE(std::isnan((*ds->weight)[3]));

  EXPECT_EQ(sem.time->start, "start");
  EXPECT_EQ(sem.time->end, std::optional<std::string>("end"));
  EXPECT_EQ(sem.time->semantics, TimeSemantics::ValidInterval);
  // Only a missing start counts. Row 1 lacks its end and row 2 its start, yet the count is 1.
  EXPECT_EQ(sem.time->nulls, 1u);
  // The minimum is taken from the starts: row 3 ends at 1,000,000, before its own start, and that
  // end does not lower it.
  EXPECT_EQ(sem.time->min_us, 5'000'000);
  EXPECT_EQ(sem.time->max_us, 40'000'000);  // row 4's end
  ASSERT_TRUE(ds->t0 && ds->t1);
  EXPECT_EQ(std::vector<std::int64_t>(ds->t0->values().begin(), ds->t0->values().end()),
            (std::vector<std::int64_t>{10'000'000, 20'000'000, kMin, 5'000'000, 30'000'000}));
  EXPECT_EQ(std::vector<std::int64_t>(ds->t1->values().begin(), ds->t1->values().end()),
            (std::vector<std::int64_t>{12'000'000, kMin, 5'000'000, 1'000'000, 40'000'000}));

  // Distances combine by their minimum: a-b carries 2, 5 and 1.5.
  ASSERT_TRUE(ds->sym_projection.weights.present());
  // Row 0 is a. Its three edges with b, two out and one in, fold into one neighbour with
  // multiplicity 3, and the direction of each is lost.
  auto a_nbrs = ds->sym_projection.row_neighbours(0);
  ASSERT_EQ(a_nbrs.size(), 1u);
  EXPECT_EQ(a_nbrs[0], 1u);
  EXPECT_EQ(ds->sym_projection.row_multiplicity(0)[0], 3u);
  EXPECT_EQ(ds->sym_projection.row_weights(0)[0], 1.5f);

  // Properties of every type come back.
  auto row1 = props::row_values(ds->node_props, 1);
  // Each cell comes back as a pair of property name and text, in declared column order; a null
  // cell has no text.
  ASSERT_TRUE(row1) << row1.error().text();
  ASSERT_EQ(row1->size(), 8u);
  EXPECT_EQ((*row1)[0], (std::pair<std::string, std::optional<std::string>>("name", "Bob")));
  EXPECT_EQ((*row1)[1].second, std::nullopt);
  // The largest 64-bit unsigned value must survive digit for digit; passing through a double would
  // round it to 2^64.
  EXPECT_EQ((*row1)[2].second, std::optional<std::string>("18446744073709551615"));
  EXPECT_EQ((*row1)[5].second, std::optional<std::string>("false"));
  EXPECT_EQ((*row1)[6].second, std::optional<std::string>("blue"));
  // A bound cuts texts and category names, and nothing else.
  auto cut = props::row_values(ds->node_props, 1, 2);
  ASSERT_TRUE(cut) << cut.error().text();
  EXPECT_EQ((*cut)[0].second, std::optional<std::string>("Bo\u2026"));
  EXPECT_EQ((*cut)[2].second, (*row1)[2].second);
  EXPECT_EQ((*cut)[6].second, std::optional<std::string>("bl\u2026"));
  // The bound is the longest text left whole: at 3 "Bob" fits and gets no ellipsis, at 2 it became
  // "Bo" and an ellipsis.
  EXPECT_EQ(props::row_values(ds->node_props, 1, 3)->at(0).second, std::optional<std::string>("Bob"));
  auto ratio = props::numeric_values(ds->node_props, 4);
  ASSERT_TRUE(ratio);
  EXPECT_EQ(*ratio, (std::vector<double>{0.25, -2.0, 1e20, 0.0, 3.0}));
  auto score = props::numeric_values(ds->node_props, 3);
  ASSERT_TRUE(score);
  EXPECT_EQ(*score, (std::vector<double>{0.5, 1.5, 2.5, 3.5, 4.5}));
  auto born = props::numeric_values(ds->node_props, 7);
  ASSERT_TRUE(born);
  EXPECT_EQ(*born, (std::vector<double>{1000, -1000, 0, 86400000, 42}));
  auto groups = props::categorical_codes(ds->node_props, 6);
  ASSERT_TRUE(groups);
  // Rows 0 and 2 share a category and so a code. Row 3 is null and takes the reserved kNullCode,
  // so the next new category still gets 2.
  EXPECT_EQ(*groups, (std::vector<std::uint32_t>{0, 1, 0, props::kNullCode, 2}));
  auto note = props::read_values(ds->edge_props, 4, std::vector<std::uint64_t>{3});
  ASSERT_TRUE(note);
  EXPECT_EQ(note->at(0).second, std::optional<std::string>("n3"));
  EXPECT_EQ(ds->edge_props.row_count(), 5u);

  // Opening changed nothing.
  EXPECT_EQ(tree_contents(dest), before);
}

// A graph big enough to spread the ID sort and the topology over threads.
void build_random(const std::filesystem::path& dest, std::uint64_t seed_shift = 0) {
  auto bld = b::create(
      dest, "random", false, b::EntityDecl{{field("x", PropType::of(K::I64))}, {}, IdType::Utf8},
      b::EntityDecl{{field("w", PropType::of(K::F64)), field("t", PropType::of(K::Categorical))}, {}, IdType::U64},
      false);
  // A fatal gtest assertion returns from this helper alone, which is why the helper returns void;
  // the calling test goes on after a failure here.
  ASSERT_TRUE(bld);
  roles::EdgeRoles r;
  r.type = "t";
  r.weight = roles::WeightDecl{"w", WeightKind::Strength};
  ASSERT_TRUE(b::declare_edge_roles(*bld, r));
  constexpr std::uint32_t n = 60'000, m = 240'000;
  // With a fixed seed each call draws the same numbers. The draws depend on their order, so moving
  // one of the rng() calls below changes the whole graph.
  std::mt19937_64 rng(7 + seed_shift);
  // 7919 shares no factor with 60,000, so the IDs below are all different: v = 7 gives n55433, and
  // v = 8 wraps round to n3352.
  for (std::uint32_t v = 0; v < n; ++v) {
    // IDs far from push order, so the sort has work to do.
    std::string id = std::string("n").append(std::to_string((static_cast<std::uint64_t>(v) * 7919u) % n));
    PropValue x = PropValue::i64(static_cast<std::int64_t>(rng() % 1000));
    ASSERT_TRUE(b::push_node(*bld, ids::IdRef::str(id), std::span(&x, 1)));
  }
  std::vector<std::uint32_t> src(m), dst(m);
  for (std::uint32_t e = 0; e < m; ++e) {
    src[e] = static_cast<std::uint32_t>(rng() % n);
    // Every third edge ends in the first 100 nodes, about 800 edges for each of them, so the graph
    // has a few very busy targets beside many quiet ones.
    dst[e] = static_cast<std::uint32_t>(rng() % (e % 3 == 0 ? 100 : n));
    std::string t = std::string("t").append(std::to_string(rng() % 5));
    // Weights are whole eighths from 0 to 12.375, which binary floating point holds exactly in 32
    // bits as well as 64.
    PropValue cells[] = {PropValue::f64(static_cast<double>(rng() % 100) / 8), PropValue::str(t)};
    // Edge IDs are raw 64-bit draws. They must not repeat, since finish refuses duplicate edge
    // IDs, and the fixed seed makes the outcome the same in each run.
    ASSERT_TRUE(b::push_edge(*bld, ids::IdRef::u64(rng()), cells));
  }
  auto done = b::finish(std::move(*bld), src, dst, sample_provenance());
  ASSERT_TRUE(done) << done.error().text();
}

// At 240,000 edges, in the Release lane; under the sanitizers the ID sort runs in parallel
// in the workbench's 100,000-node bundle.
// The files a build only overlaps with its own work are written on the builder's thread
// when the system has no thread for them: the bundle is whole and the same.
TEST(Builder, WithoutThreadsTheFilesAreWrittenInPlace) {
  // The rest runs only where the helper returns true; otherwise the test ends here.
  if (!testkit::in_child_refusing_threads()) return;
  TempDir tmp;
  const auto dest = tmp / "sample.zorva";
  build_sample(dest);
  EXPECT_TRUE(leftovers(tmp.path()).empty());
  auto ds = dataset::open(dest);
  ASSERT_TRUE(ds) << ds.error().text();
  EXPECT_EQ(ds->manifest.node_count, 5u);
  EXPECT_EQ(ds->manifest.edge_count, 5u);
  auto audit = dataset::verify(*ds);
  EXPECT_TRUE(audit) << audit.error().text();
}

TEST(BuilderAtScale, FilesAreByteIdenticalForOneAndEightThreads) {
  TempDir tmp;
  {
    // The cap lasts as long as this object. The two builds need separate scopes because TBB
    // applies the lowest of all live limits, so an overlap would hold the second build to one
    // thread too.
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    build_random(tmp / "one.zorva");
  }
  {
    // This is an upper bound and not a demand: a machine with fewer cores may run the build on
    // fewer threads.
    tbb::global_control eight(tbb::global_control::max_allowed_parallelism, 8);
    build_random(tmp / "eight.zorva");
  }
  auto a = tree_contents(tmp / "one.zorva");
  auto c = tree_contents(tmp / "eight.zorva");
  expect_same_tree(a, c);
  auto ds = dataset::open(tmp / "eight.zorva");
  ASSERT_TRUE(ds) << ds.error().text();
  EXPECT_EQ(ds->node_count(), 60'000u);
}

// Rows without cells may come in bulk, with or without their endpoint pairs written
// ahead; the bundle is the one row by row gives.
TEST(Builder, RowsWithoutCellsInBulkMatchRowByRow) {
  for (IdType type : {IdType::Utf8, IdType::I64, IdType::U64}) {
    SCOPED_TRACE(static_cast<int>(type));
    std::vector<std::string> texts;
    std::vector<b::IdRef> ids;
    // 3001 is prime and i stays below it, so the 3000 texts are all different and out of order: i
    // = 428 gives 2996 and i = 429 wraps to 2.
    for (int i = 0; i < 3000; ++i) texts.push_back("node " + std::to_string(i * 7 % 3001));
    // A second loop, run once texts has stopped growing: a reference to a string held in the
    // vector would not survive a reallocation.
    for (int i = 0; i < 3000; ++i) {
      // Integer IDs start below zero and cross it at i = 127. The unsigned ones differ only above
      // bit 39, so an ID cut to 32 bits would turn them all into 0.
      ids.push_back(type == IdType::Utf8  ? b::IdRef::str(texts[i])
                    : type == IdType::I64 ? b::IdRef::i64(i * 7919 - 1'000'000)
                                          : b::IdRef::u64(static_cast<std::uint64_t>(i) << 40));
    }
    std::vector<std::uint32_t> src, dst;
    for (std::uint32_t e = 0; e < 10'000; ++e) {
      src.push_back(e * 31 % 3000);
      dst.push_back(e * 17 % 2999);
    }
    TempDir tmp;
    // Rows pushes one row per call, Bulk pushes batches, and Ahead pushes the same batches and
    // also hands over the endpoint pairs before finish.
    enum class Mode { Rows, Bulk, Ahead };
    auto build = [&](const std::filesystem::path& dest, Mode mode) {
      auto bld = b::create(dest, "n", false, b::EntityDecl{{}, std::nullopt, type},
                           b::EntityDecl{{}, std::nullopt, IdType::Utf8}, true);
      ASSERT_TRUE(bld);
      // Adds the pairs of edge rows that have just been pushed; does nothing outside Ahead mode.
      // The assertion inside leaves this lambda only.
      auto ahead = [&](std::size_t from, std::size_t count) {
        if (mode != Mode::Ahead) return;
        ASSERT_TRUE(b::append_endpoints(*bld, std::span(src).subspan(from, count), std::span(dst).subspan(from, count)));
      };
      if (mode != Mode::Rows) {
        // The call returns the row of the first node in its batch, so the second batch, after 1000
        // nodes, must report 1000.
        auto first = b::push_empty_nodes(*bld, std::span(ids).first(1000));
        ASSERT_TRUE(first);
        EXPECT_EQ(*first, 0u);
        ASSERT_TRUE(b::push_empty_edges(*bld, 4000));
        // Only 1000 nodes exist at this point, while the pairs already name later ones: edge 33
        // starts at node 33 * 31 = 1023. Pairs may therefore run ahead of the nodes they point to.
        ahead(0, 4000);
        first = b::push_empty_nodes(*bld, std::span(ids).subspan(1000));
        ASSERT_TRUE(first);
        EXPECT_EQ(*first, 1000u);
        // An empty batch, with an empty set of pairs after it, is accepted and must leave no trace
        // in the bundle.
        ASSERT_TRUE(b::push_empty_edges(*bld, 0));
        ahead(4000, 0);
        ASSERT_TRUE(b::push_empty_edges(*bld, 6000));
        ahead(4000, 6000);
      } else {
        for (const auto& id : ids) ASSERT_TRUE(b::push_node(*bld, id, {}));
        for (std::size_t e = 0; e < src.size(); ++e) ASSERT_TRUE(b::push_edge(*bld, std::nullopt, {}));
      }
      EXPECT_EQ(bld->node_count(), 3000u);
      EXPECT_EQ(bld->edge_count(), 10'000u);
      // Ahead mode too passes the full arrays to finish; pairs written earlier do not replace
      // them.
      ASSERT_TRUE(b::finish(std::move(*bld), src, dst, sample_provenance()));
    };
    build(tmp / "rows.zorva", Mode::Rows);
    build(tmp / "bulk.zorva", Mode::Bulk);
    build(tmp / "ahead.zorva", Mode::Ahead);
    auto a = tree_contents(tmp / "rows.zorva");
    expect_same_tree(a, tree_contents(tmp / "bulk.zorva"));
    expect_same_tree(a, tree_contents(tmp / "ahead.zorva"));
  }
}

// Pairs written ahead that do not cover every edge row fail the build: the topology
// would not be the one finish is given.
TEST(Builder, EndpointsWrittenAheadMustCoverEveryEdge) {
  TempDir tmp;
  const std::uint32_t src[] = {0, 1, 2}, dst[] = {1, 2, 0};
  auto bld = b::create(tmp / "x.zorva", "n", true, b::EntityDecl{{}, std::nullopt, IdType::I64},
                       b::EntityDecl{{}, std::nullopt, IdType::Utf8}, true);
  ASSERT_TRUE(bld);
  const b::IdRef ids[] = {b::IdRef::i64(1), b::IdRef::i64(2), b::IdRef::i64(3)};
  ASSERT_TRUE(b::push_empty_nodes(*bld, ids));
  ASSERT_TRUE(b::push_empty_edges(*bld, 3));
  ASSERT_TRUE(b::append_endpoints(*bld, std::span(src).first(2), std::span(dst).first(2)));
  // Source and target spans of different lengths are refused, and nothing of them is kept: finish
  // below still counts 2 pairs, not 3.
  EXPECT_FALSE(b::append_endpoints(*bld, std::span(src).first(1), std::span(dst).first(2)));
  auto r = b::finish(std::move(*bld), src, dst, sample_provenance());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "2 endpoint pairs written ahead for 3 edge rows");
  EXPECT_FALSE(std::filesystem::exists(tmp / "x.zorva"));
  // Stronger than the line before: the staging folder has to be gone as well as the bundle.
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

TEST(Builder, RowsWithoutCellsInBulkAreRefusedWhereCellsOrIdsAreNeeded) {
  TempDir tmp;
  // This builder's nodes and edges declare properties, and its last argument, false, means that
  // edges must bring their own IDs. Neither kind of row can be made from a count or an ID alone.
  auto bld = b::create(tmp / "x", "n", true, sample_nodes(), sample_edges(), false);
  ASSERT_TRUE(bld);
  const b::IdRef one[] = {b::IdRef::str("a")};
  EXPECT_FALSE(b::push_empty_nodes(*bld, one));
  EXPECT_FALSE(b::push_empty_edges(*bld, 1));
  // No properties, and generated edge IDs: here the bulk calls apply, so the refusals that follow
  // come from the input and not from the declaration.
  auto plain = b::create(tmp / "y", "n", true, b::EntityDecl{{}, std::nullopt, IdType::I64},
                         b::EntityDecl{{}, std::nullopt, IdType::Utf8}, true);
  ASSERT_TRUE(plain);
  const b::IdRef mixed[] = {b::IdRef::i64(1), b::IdRef::str("2")};
  auto r = b::push_empty_nodes(*plain, mixed);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "validation error: ID type does not match declared ID type");
  // Rows without cells or IDs are just a number, so the limit can be passed in one call without
  // pushing that many rows first.
  auto many = b::push_empty_edges(*plain, b::kMaxEdges + 1);
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().text(), "limit exceeded: edge count reaches the u32 sentinel");
}

TEST(Builder, DatasetIdIsStableAndFollowsTheData) {
  TempDir tmp;
  build_sample(tmp / "a");
  build_sample(tmp / "b");
  build_sample(tmp / "c", SampleOptions{.name_of_c = "Carlo"});
  build_sample(tmp / "d", SampleOptions{.directed = false});
  const auto a = read_manifest(tmp / "a"), bm = read_manifest(tmp / "b"), c = read_manifest(tmp / "c"),
             d = read_manifest(tmp / "d");
  EXPECT_EQ(a.dataset_id, bm.dataset_id);
  EXPECT_EQ(tree_contents(tmp / "a"), tree_contents(tmp / "b"));
  EXPECT_NE(a.dataset_id, c.dataset_id);
  // One changed name shows up in the checksum of the node property file, and through that checksum
  // in the dataset ID.
  EXPECT_NE(a.files.at("props/nodes-00000.arrow").checksum, c.files.at("props/nodes-00000.arrow").checksum);
  EXPECT_NE(a.dataset_id, d.dataset_id);
  for (char ch : a.dataset_id) EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f')) << a.dataset_id;

  // The identity's bytes: counts and direction, the compact semantics, then each file's
  // path and checksum in path order, all little-endian.
  std::string bytes;
  // Appends eight bytes, lowest first, by shifting, so the result is the same on a host of either
  // byte order: 5 becomes one byte 5 and seven zero bytes.
  auto le = [&](std::uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(v >> (8 * i)));
  };
  le(a.node_count);
  le(a.edge_count);
  // The direction takes a single byte, 1 for a directed graph, which the sample is unless its
  // options say otherwise.
  bytes.push_back(1);
  bytes += json::to_compact(a.edge_semantics);
  for (const auto& [rel, entry] : a.files) {
    bytes += rel;
    le(entry.checksum);
  }
  // Neither the bundle's name nor its provenance is among the hashed bytes.
  EXPECT_EQ(a.dataset_id, hash::hex32(hash::xxh3_128(bytes)));

  auto ds = dataset::open(tmp / "a");
  ASSERT_TRUE(ds);
  EXPECT_EQ(ds->numeric_id, dataset::parse_numeric_id(a.dataset_id));
  EXPECT_NE(ds->numeric_id, 0u);
}

// A build that fails at finish, or is dropped, keeps the destination as it was.
TEST(Builder, FailedOrDroppedBuildLeavesNoStagingAndKeepsDestination) {
  struct Case {
    const char* label;
    std::function<void(b::DatasetBuilder&)> extra;  // rows after the sample rows
    int endpoint_delta;                             // pairs missing from finish
    std::vector<std::uint32_t> bad_src;             // replaces the sources when not empty
    bool drop;
    std::string message;  // empty: dropped, nothing to report
  };
  const std::vector<Case> cases = {
      {"short endpoint arrays", nullptr, 1, {}, false, "validation error: 4 endpoint pairs for 5 edge rows"},
      {"duplicate node ID",
       [](b::DatasetBuilder& bld) {
         // The sample already has c at row 2 and this sixth node lands at row 5. The push itself
         // succeeds; the duplicate only comes to light in finish, which names both rows.
         std::vector<PropValue> cells(8);
         ASSERT_TRUE(b::push_node(bld, ids::IdRef::str("c"), cells));
       },
       0,
       {},
       false,
       "validation error: duplicate node ID c at rows 2 and 5"},
      {"duplicate edge ID",
       [](b::DatasetBuilder& bld) {
         // Sample edge 101 sits at row 1, and this one becomes row 5. It is accepted here and
         // refused by finish, like the duplicate node.
         std::vector<PropValue> cells(5);
         ASSERT_TRUE(b::push_edge(bld, ids::IdRef::i64(101), cells));
       },
       -1,
       {},
       false,
       "validation error: duplicate edge ID 101 at rows 1 and 5"},
      {"endpoint beyond the nodes", nullptr, 0, {0, 0, 1, 2, 9}, false, ""},
      {"dropped before finish", nullptr, 0, {}, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir tmp;
    const auto dest = tmp / "g.zorva";
    // The bundle in place differs from the one the failing build would write, so a replacement by
    // mistake would show in the comparison.
    build_sample(dest, SampleOptions{.name_of_c = "Old"});
    const auto before = tree_contents(dest);
    {
      // The inner scope ends the builder's life before the checks. In the dropped case finish is
      // never called, and it is the builder's destruction that must clear the staging folder.
      auto bld = b::create(dest, "sample", true, sample_nodes(), sample_edges(), false);
      ASSERT_TRUE(bld);
      ASSERT_TRUE(b::declare_edge_roles(*bld, sample_roles()));
      std::vector<std::uint32_t> src, dst;
      push_sample_nodes(*bld, {});
      push_sample_edges(*bld, src, dst);
      if (c.extra) c.extra(*bld);
      // Only the sign matters: one pair is taken off or one is added. The duplicate edge makes a
      // sixth row, so it needs a sixth pair, or the mismatch in counts could be what fails.
      if (c.endpoint_delta > 0) {
        src.pop_back();
        dst.pop_back();
      } else if (c.endpoint_delta < 0) {
        src.push_back(0);
        dst.push_back(0);
      }
      if (!c.bad_src.empty()) src = c.bad_src;
      EXPECT_EQ(leftovers(tmp.path()).size(), 1u);  // the build's staging folder
      if (!c.drop) {
        auto r = b::finish(std::move(*bld), src, dst, sample_provenance());
        ASSERT_FALSE(r);
        if (!c.message.empty()) {
          EXPECT_EQ(r.error().text(), c.message);
        } else {
          // Cases without an expected text still have to fail as validation errors, not for
          // instance as I/O errors.
          EXPECT_EQ(r.error().kind(), DatasetError::Kind::Validation) << r.error().text();
        }
      }
    }
    EXPECT_TRUE(leftovers(tmp.path()).empty());
    EXPECT_EQ(tree_contents(dest), before);
  }
}

TEST(Builder, CommitNeverReplacesAFolderThatIsNotABundle) {
  TempDir tmp;
  const auto dest = tmp / "photos";
  put_file(dest / "holiday.jpg", "not a bundle");
  // create accepts the occupied destination; the refusal comes from finish. Five nodes without
  // edges are a valid graph, so the foreign folder is the only thing left to object to.
  auto bld = b::create(dest, "x", false, sample_nodes(), sample_edges(), true);
  ASSERT_TRUE(bld);
  push_sample_nodes(*bld, {});
  auto r = b::finish(std::move(*bld), {}, {}, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), DatasetError::Kind::Validation);
  EXPECT_EQ(read_file(dest / "holiday.jpg"), "not a bundle");
  EXPECT_TRUE(leftovers(tmp.path()).empty());
}

TEST(Builder, NodesWithoutEdgesFinish) {
  TempDir tmp;
  const auto dest = tmp / "nodes-only";
  auto bld = b::create(dest, "n", true, sample_nodes(), sample_edges(), false);
  ASSERT_TRUE(bld);
  ASSERT_TRUE(b::declare_edge_roles(*bld, sample_roles()));
  push_sample_nodes(*bld, {});
  ASSERT_TRUE(b::finish(std::move(*bld), {}, {}, {}));
  auto ds = dataset::open(dest);
  ASSERT_TRUE(ds) << ds.error().text();
  const auto& m = ds->manifest;
  EXPECT_EQ(m.edge_count, 0u);
  EXPECT_EQ(m.stats.isolated_nodes, 5u);
  EXPECT_EQ(m.dataset_id.size(), 32u);
  EXPECT_EQ(ds->src.count(), 0u);
  // Declared roles have their arrays even when there is no edge to fill them: the columns are
  // present with length zero, not absent.
  ASSERT_TRUE(ds->etype && ds->weight && ds->t0 && ds->t1);
  EXPECT_EQ(ds->etype->count() + ds->weight->count() + ds->t0->count() + ds->t1->count(), 0u);
  // With no values there are no extremes; they are left unset, so that no placeholder can pass for
  // a real bound.
  EXPECT_FALSE(m.edge_semantics.weight->min || m.edge_semantics.weight->max);
  EXPECT_FALSE(m.edge_semantics.time->min_us || m.edge_semantics.time->max_us);
  EXPECT_TRUE(m.edge_semantics.type->names.empty());
}

TEST(Builder, AnEmptyDatasetBuildsAndOpens) {
  TempDir tmp;
  auto bld = b::create(tmp / "empty", "empty", false, b::EntityDecl{}, b::EntityDecl{}, true);
  ASSERT_TRUE(bld);
  ASSERT_TRUE(b::finish(std::move(*bld), {}, {}, {}));
  auto ds = dataset::open(tmp / "empty");
  ASSERT_TRUE(ds) << ds.error().text();
  // Both counts are unsigned, so a sum of zero means that each of them is zero.
  EXPECT_EQ(ds->node_count() + ds->edge_count(), 0u);
  EXPECT_EQ(ds->manifest.stats, csr::TopologyStats{});
  EXPECT_EQ(ids::find_node(ds->node_id_column, ds->node_sorted.values(), "a"), std::nullopt);
}

TEST(Builder, RoleDeclarationsAreCheckedAndAFailedOneKeepsTheLast) {
  auto edges = sample_edges();
  // create takes a timestamp in this unit as a plain property. It is only refused when a time role
  // names it, since role times have to be converted to microseconds.
  edges.fields.push_back(field("when_day", PropType::timestamp("d")));
  edges.fields.push_back(field("score", PropType::of(K::F32)));
  edges.fields.push_back(field("flag", PropType::of(K::Bool)));
  struct Case {
    roles::EdgeRoles roles;
    std::string message;  // empty: accepted
  };
  // This helper and the two after it each fill in one role and leave the others out, so a refusal
  // can only concern the role under test.
  auto type = [](std::string f) { return roles::EdgeRoles{f, std::nullopt, std::nullopt}; };
  auto weight = [](std::string f) {
    return roles::EdgeRoles{std::nullopt, roles::WeightDecl{f, WeightKind::Count}, std::nullopt};
  };
  auto time = [](std::string s, std::optional<std::string> e) {
    return roles::EdgeRoles{std::nullopt, std::nullopt, roles::TimeDecl{s, e, TimeSemantics::Event}};
  };
  // `name` is a property of the nodes and `Kind` differs from `kind` by its capital alone; both
  // count as undeclared. A time role checks its start and its end, so a bad end is refused even
  // beside a good start.
  const std::vector<Case> cases = {
      {type("w"), "validation error: type role `w` must be categorical, text, boolean or integer"},
      {type("score"), "validation error: type role `score` must be categorical, text, boolean or integer"},
      {type("start"), "validation error: type role `start` must be categorical, text, boolean or integer"},
      {type("name"), "validation error: type role names `name`, which is not a declared edge property"},
      {type("Kind"), "validation error: type role names `Kind`, which is not a declared edge property"},
      {weight("start"), "validation error: weight role `start` must be numeric"},
      {weight("kind"), "validation error: weight role `kind` must be numeric"},
      {weight("wt"), "validation error: weight role names `wt`, which is not a declared edge property"},
      {time("w", std::nullopt), "validation error: time role `w` must be a timestamp property"},
      {time("when_day", std::nullopt), "validation error: timestamp unit `d`"},
      {time("start", "finish"), "validation error: time role names `finish`, which is not a declared edge property"},
      {time("start", "note"), "validation error: time role `note` must be a timestamp property"},
      {roles::EdgeRoles{"flag", roles::WeightDecl{"score", WeightKind::Cost}, roles::TimeDecl{"end", {}, {}}}, ""},
      {roles::EdgeRoles{}, ""},
  };
  TempDir tmp;
  // A single builder takes all the cases in turn: a refused declaration must leave it fit for the
  // next one.
  auto bld = b::create(tmp / "x", "x", true, sample_nodes(), edges, true);
  ASSERT_TRUE(bld);
  for (const Case& c : cases) {
    auto r = b::declare_edge_roles(*bld, c.roles);
    if (c.message.empty()) {
      EXPECT_TRUE(r) << r.error().text();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.message);
    }
  }
  // The last accepted declaration (no roles) counts; the refusals after a good one keep it.
  ASSERT_TRUE(b::declare_edge_roles(*bld, sample_roles(WeightKind::Count)));
  // If this refusal had cleared or half replaced the roles, the manifest read at the end would
  // lack them or name `w` as the type.
  ASSERT_FALSE(b::declare_edge_roles(*bld, type("w")));
  push_sample_nodes(*bld, {});
  std::vector<std::uint32_t> src, dst;
  // Five sample properties and the three added above make eight cells; those not set below keep
  // their default value.
  std::vector<PropValue> cells(8);
  cells[0] = PropValue::str("x");
  cells[1] = PropValue::f64(3);
  cells[2] = PropValue::i64(1);
  ASSERT_TRUE(b::push_edge(*bld, std::nullopt, cells));
  // The first edge row fixes the roles, because its role values were worked out from them. Even a
  // declaration of no roles comes too late now.
  auto late = b::declare_edge_roles(*bld, roles::EdgeRoles{});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text(), "validation error: edge roles must be declared before edge rows");
  auto done = b::finish(std::move(*bld), std::vector<std::uint32_t>{0}, std::vector<std::uint32_t>{1}, {});
  ASSERT_TRUE(done) << done.error().text();
  auto m = read_manifest(tmp / "x");
  ASSERT_TRUE(m.edge_semantics.type && m.edge_semantics.weight && m.edge_semantics.time);
  EXPECT_EQ(m.edge_semantics.type->field, "kind");
  EXPECT_EQ(m.edge_semantics.weight->kind, WeightKind::Count);
  // Counts become distances by their inverse, whereas the sample's Distance weights are used as
  // they are.
  EXPECT_EQ(m.edge_semantics.weight->distance, semantics::DistanceRule::Inverse);
}

TEST(Builder, ASecondDeclarationReplacesTheFirstWithoutLeavingItsFiles) {
  TempDir tmp;
  auto bld = b::create(tmp / "x", "x", true, sample_nodes(), sample_edges(), true);
  ASSERT_TRUE(bld);
  ASSERT_TRUE(b::declare_edge_roles(*bld, sample_roles()));
  // The new declaration names just a weight. It replaces the old set as a whole and is not merged
  // with it, so type and time must vanish from the manifest and from disk.
  ASSERT_TRUE(
      b::declare_edge_roles(*bld, roles::EdgeRoles{std::nullopt, roles::WeightDecl{"w", WeightKind::Cost}, {}}));
  push_sample_nodes(*bld, {});
  std::vector<std::uint32_t> src, dst;
  push_sample_edges(*bld, src, dst);
  ASSERT_TRUE(b::finish(std::move(*bld), src, dst, {}));
  auto m = read_manifest(tmp / "x");
  EXPECT_FALSE(m.edge_semantics.type);
  EXPECT_FALSE(m.edge_semantics.time);
  ASSERT_TRUE(m.edge_semantics.weight);
  EXPECT_FALSE(std::filesystem::exists(tmp / "x" / "topology/etype.u16"));
  EXPECT_FALSE(std::filesystem::exists(tmp / "x" / "topology/t0.i64"));
  EXPECT_FALSE(std::filesystem::exists(tmp / "x" / "ids/edge.i64"));  // generated edge IDs
  // Every file in the bundle is listed, nothing else lies around.
  std::size_t on_disk = tree_contents(tmp / "x").size();
  // The extra file is manifest.json, which is not in its own list.
  EXPECT_EQ(on_disk, m.files.size() + 1);
}

// One edge property per role; cells given as they would arrive from an import.
struct RoleRun {
  // Copied values, because the dataset and its TempDir are local to run_roles and gone once it
  // returns.
  semantics::EdgeSemantics sem;
  std::vector<std::uint16_t> etype;
  std::vector<float> weight;
  // t1 stays empty when the run declares no end property.
  std::vector<std::int64_t> t0, t1;
};

// Builds a graph of one node where each row is an edge from that node to itself, then returns the
// role arrays and their manifest entry. A row's cells are type, weight, start and end, in that
// order. Checks here use EXPECT, since a fatal gtest assertion can't be used in a function that
// returns a value.
RoleRun run_roles(PropType type_t, std::string unit, bool with_end, const std::vector<std::vector<PropValue>>& rows) {
  TempDir tmp;
  b::EntityDecl edges{{field("t", type_t), field("w", PropType::of(K::F64)), field("s", PropType::timestamp(unit)),
                       field("e", PropType::timestamp(unit))},
                      {},
                      IdType::Utf8};
  auto bld = b::create(tmp / "r", "r", true, b::EntityDecl{}, edges, true);
  EXPECT_TRUE(bld);
  roles::EdgeRoles r{
      "t", roles::WeightDecl{"w", WeightKind::Count},
      roles::TimeDecl{"s", with_end ? std::optional<std::string>("e") : std::nullopt, TimeSemantics::Event}};
  EXPECT_TRUE(b::declare_edge_roles(*bld, r));
  EXPECT_TRUE(b::push_node(*bld, ids::IdRef::str("v"), {}));
  for (const auto& row : rows) {
    auto pushed = b::push_edge(*bld, std::nullopt, row);
    EXPECT_TRUE(pushed) << pushed.error().text();
  }
  // Both endpoints of each edge are node 0, so one array serves as sources and as targets.
  std::vector<std::uint32_t> zero(rows.size(), 0);
  auto done = b::finish(std::move(*bld), zero, zero, {});
  EXPECT_TRUE(done) << done.error().text();
  RoleRun out;
  auto ds = dataset::open(tmp / "r");
  EXPECT_TRUE(ds) << ds.error().text();
  if (!ds) return out;
  out.sem = ds->manifest.edge_semantics;
  auto copy = [](const auto& a, auto& v) { v.assign(a->values().begin(), a->values().end()); };
  copy(ds->etype, out.etype);
  copy(ds->weight, out.weight);
  copy(ds->t0, out.t0);
  // The end column is optional and is only there when an end was declared; the other three roles
  // are declared in each run.
  if (ds->t1) copy(ds->t1, out.t1);
  return out;
}

// A null cell and, below, an integer cell, with names short enough for the row tables to read as
// columns.
PropValue N() { return PropValue::null(); }
PropValue I(std::int64_t v) { return PropValue::i64(v); }

TEST(Builder, TypeTextsCompareAsText) {
  auto bools = run_roles(PropType::of(K::Bool), "us", false,
                         {{PropValue::boolean(true), N(), N(), N()},
                          {PropValue::boolean(false), N(), N(), N()},
                          {PropValue::boolean(true), N(), N(), N()}});
  // Booleans turn into the texts true and false. true comes first in the rows, so it gets code 0,
  // though false would sort before it.
  EXPECT_EQ(bools.sem.type->names, (std::vector<std::string>{"true", "false"}));
  EXPECT_EQ(bools.sem.type->counts, (std::vector<std::uint64_t>{2, 1}));
  EXPECT_EQ(bools.etype, (std::vector<std::uint16_t>{0, 1, 0}));

  auto ints = run_roles(PropType::of(K::I64), "us", false, {{I(-7), N(), N(), N()}, {I(12), N(), N(), N()}});
  EXPECT_EQ(ints.sem.type->names, (std::vector<std::string>{"-7", "12"}));

  auto nulls = run_roles(PropType::of(K::Utf8), "us", false, {{N(), N(), N(), N()}, {N(), N(), N(), N()}});
  EXPECT_TRUE(nulls.sem.type->names.empty());
  EXPECT_TRUE(nulls.sem.type->counts.empty());
  // A column with nothing but nulls has no names at all, and each row still counts as a null.
  EXPECT_EQ(nulls.sem.type->nulls, 2u);
  EXPECT_EQ(nulls.etype, (std::vector<std::uint16_t>{65535, 65535}));
}

TEST(Builder, WeightsWithoutValuesHaveNoExtremes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto run =
      run_roles(PropType::of(K::Utf8), "us", false, {{N(), N(), N(), N()}, {N(), PropValue::f64(nan), N(), N()}});
  // A NaN in the input counts as missing just as a null does, so both rows are included.
  EXPECT_EQ(run.sem.weight->nulls, 2u);
  EXPECT_FALSE(run.sem.weight->min);
  EXPECT_FALSE(run.sem.weight->max);
  ASSERT_EQ(run.weight.size(), 2u);
  EXPECT_TRUE(std::isnan(run.weight[0]) && std::isnan(run.weight[1]));

  auto some = run_roles(PropType::of(K::Utf8), "us", false,
                        {{N(), PropValue::f64(0.1), N(), N()}, {N(), PropValue::f64(-3), N(), N()}});
  EXPECT_EQ(some.sem.weight->min, -3.0);
  EXPECT_EQ(some.sem.weight->max, 0.1);  // the 64-bit value, not the stored f32
  EXPECT_EQ(some.weight, (std::vector<float>{0.1f, -3.0f}));
}

TEST(Builder, TimesConvertToMicrosecondsAndSaturate) {
  struct Case {
    const char* unit;
    bool with_end;
    std::vector<std::vector<PropValue>> rows;
    // Expected columns, in microseconds. Without a declared end t1 is empty, so the end value 9 in
    // the milliseconds case has no effect.
    std::vector<std::int64_t> t0, t1;
    // Follows the stored starts. In the seconds case kMin / 10 underflows to kMin, which reads as
    // missing, so the count is 1 and the other row's kMax is both minimum and maximum.
    std::uint64_t nulls;
    std::optional<std::int64_t> min, max;
  };
  // Nanoseconds are rounded down, not toward zero: -1 becomes -1 where plain integer division
  // would give 0, and 1999 becomes 1. In the last case the end 500 belongs to a row without a
  // start, so it does not raise the maximum above 200.
  const std::vector<Case> cases = {
      {"ns", false, {{N(), N(), I(-1), N()}, {N(), N(), I(1999), N()}}, {-1, 1}, {}, 0, -1, 1},
      {"s", false, {{N(), N(), I(kMax / 10), N()}, {N(), N(), I(kMin / 10), N()}}, {kMax, kMin}, {}, 1, kMax, kMax},
      {"ms", false, {{N(), N(), I(2), N()}, {N(), N(), N(), I(9)}}, {2000, kMin}, {}, 1, 2000, 2000},
      // A missing start with an end counts as missing; an end before its start
      // leaves the maximum at the start.
      {"us",
       true,
       {{N(), N(), N(), I(500)}, {N(), N(), I(100), I(50)}, {N(), N(), I(200), N()}},
       {kMin, 100, 200},
       {500, 50, kMin},
       1,
       100,
       200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit);
    auto run = run_roles(PropType::of(K::Utf8), c.unit, c.with_end, c.rows);
    EXPECT_EQ(run.t0, c.t0);
    EXPECT_EQ(run.t1, c.t1);
    EXPECT_EQ(run.sem.time->nulls, c.nulls);
    EXPECT_EQ(run.sem.time->min_us, c.min);
    EXPECT_EQ(run.sem.time->max_us, c.max);
    EXPECT_EQ(run.sem.time->end.has_value(), c.with_end);
  }
}

TEST(Builder, TheEdgeTypeLimitRefusesOnlyNewTexts) {
  TempDir tmp;
  b::EntityDecl edges{{field("t", PropType::of(K::U64))}, {}, IdType::Utf8};
  auto bld = b::create(tmp / "t", "t", true, b::EntityDecl{}, edges, true);
  ASSERT_TRUE(bld);
  ASSERT_TRUE(b::declare_edge_roles(*bld, roles::EdgeRoles{"t", {}, {}}));
  ASSERT_TRUE(b::push_node(*bld, ids::IdRef::str("v"), {}));
  // Uses up each code from 0 to 65534, where text and code happen to be the same number. The next
  // value, 65535, is the marker for no type.
  for (std::uint64_t i = 0; i < 65535; ++i) {
    PropValue c = PropValue::u64(i);
    ASSERT_TRUE(b::push_edge(*bld, std::nullopt, std::span(&c, 1)));
  }
  PropValue fresh = PropValue::u64(70000);
  auto r = b::push_edge(*bld, std::nullopt, std::span(&fresh, 1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "limit exceeded: edge row 65535: more than 65535 edge types");
  // A text that already has a code needs no new one, so it still goes in. It takes row 65535, the
  // number named in the refusal, which shows that the refused edge left no row behind.
  PropValue known = PropValue::u64(65534);
  auto again = b::push_edge(*bld, std::nullopt, std::span(&known, 1));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 65535u);
  std::vector<std::uint32_t> zero(65536, 0);
  ASSERT_TRUE(b::finish(std::move(*bld), zero, zero, {}));
  auto ds = dataset::open(tmp / "t");
  ASSERT_TRUE(ds) << ds.error().text();
  EXPECT_EQ((*ds->etype)[65534], 65534);
  EXPECT_EQ((*ds->etype)[65535], 65534);
  // The last type holds its first edge and the late one; a count of 1 would mean that the late
  // edge was stored but not counted.
  EXPECT_EQ(ds->manifest.edge_semantics.type->counts.back(), 2u);
  EXPECT_EQ(ds->edge_props.row_count(), 65536u);
}

TEST(Builder, RowRefusals) {
  TempDir tmp;
  auto bld = b::create(tmp / "x", "x", true, sample_nodes(), sample_edges(), false);
  ASSERT_TRUE(bld);
  std::vector<PropValue> cells(5);
  // This builder was created with false as its last argument, so it does not make up edge IDs and
  // each edge needs one.
  auto no_id = b::push_edge(*bld, std::nullopt, cells);
  ASSERT_FALSE(no_id);
  EXPECT_EQ(no_id.error().text(), "validation error: edge row 0 has no ID");
  // The number of cells is right here and only the ID's type is wrong; in the next push it is the
  // other way round, with 2 cells for 8 properties.
  auto wrong_kind = b::push_node(*bld, ids::IdRef::i64(3), std::vector<PropValue>(8));
  ASSERT_FALSE(wrong_kind);
  EXPECT_EQ(wrong_kind.error().kind(), DatasetError::Kind::Validation);
  auto narrow = b::push_node(*bld, ids::IdRef::str("q"), std::vector<PropValue>(2));
  ASSERT_FALSE(narrow);
  EXPECT_EQ(narrow.error().kind(), DatasetError::Kind::Validation);

  // The same declarations with generated edge IDs: the edge refused above for want of an ID is
  // accepted.
  auto gen = b::create(tmp / "y", "y", true, sample_nodes(), sample_edges(), true);
  ASSERT_TRUE(gen);
  ASSERT_TRUE(b::push_node(*gen, ids::IdRef::str("v"), std::vector<PropValue>(8)));
  auto fine = b::push_edge(*gen, std::nullopt, cells);
  ASSERT_TRUE(fine) << fine.error().text();
  EXPECT_EQ(*fine, 0u);
  EXPECT_EQ(gen->edge_count(), 1u);
  EXPECT_EQ(gen->node_count(), 1u);
}

}  // namespace
}  // namespace zorva::store

namespace zorva::store {
namespace {

using namespace testing;

// Rows of every cell type with nulls and repeats, for the bulk entries; the names run
// past the few that are compared directly, so both lookups of types and categories work.
struct BulkRows {
  // Holds a name and a group for each node, at 2 * v and 2 * v + 1, followed by one kind for each
  // edge. The cells point into these strings, so they are valid only as long as this object.
  std::vector<std::string> texts;
  std::vector<PropValue> node_cells, edge_cells;  // 8 and 5 per row
  std::vector<b::IdRef> node_ids, edge_ids;
  std::vector<std::uint32_t> src, dst;
  static constexpr std::size_t kNodes = 3000, kEdges = 12000;

  // The reserve below covers exactly the 18,000 texts added, so the vector never reallocates.
  // Adding another text per row without raising it could leave earlier cells pointing at freed
  // memory.
  BulkRows() {
    std::mt19937_64 rng(11);
    texts.reserve(2 * kNodes + kEdges);  // cells borrow these texts
    for (std::size_t v = 0; v < kNodes; ++v) {
      // 7 and 3000 share no factor, so the names are all different and can serve as IDs: v = 428
      // gives v2996 and v = 429 gives v3.
      texts.push_back("v" + std::to_string(v * 7 % kNodes));
      const bool gap = v % 7 == 3;
      std::string group = "g" + std::to_string(rng() % (v < 1000 ? 4 : 40));
      texts.push_back(group);
      // The elements of a braced list are evaluated from left to right, so the rng draws happen in
      // a fixed order. As function arguments they could be drawn in any order.
      node_cells.insert(node_cells.end(),
                        {gap ? PropValue::null() : PropValue::str(texts[texts.size() - 2]),
                         gap ? PropValue::null() : PropValue::i64(static_cast<std::int64_t>(rng() % 100) - 50),
                         PropValue::u64(rng()), PropValue::f64(0.25 * static_cast<double>(v)),
                         gap ? PropValue::null() : PropValue::f64(static_cast<double>(rng() % 1000) / 7),
                         v % 11 == 0 ? PropValue::null() : PropValue::boolean(rng() % 2 == 0),
                         v % 13 == 0 ? PropValue::null() : PropValue::str(texts.back()),
                         PropValue::i64(static_cast<std::int64_t>(rng() % 100000))});
    }
    // IDs come from the texts and not from the cells: where v % 7 is 3 the name cell is null, but
    // the node must still have an ID.
    for (std::size_t v = 0; v < kNodes; ++v) node_ids.push_back(b::IdRef::str(texts[2 * v]));
    for (std::size_t e = 0; e < kEdges; ++e) {
      // Four types early, then up to 30, so new names also arrive mid-batch.
      std::string kind = "k" + std::to_string(rng() % (e < 5000 ? 4 : 30));
      texts.push_back(kind);
      const bool gap = e % 9 == 4;
      edge_cells.insert(edge_cells.end(),
                        {e % 17 == 0 ? PropValue::null() : PropValue::str(texts.back()),
                         gap ? PropValue::null() : PropValue::f64(static_cast<double>(rng() % 500) / 4),
                         gap ? PropValue::null() : PropValue::i64(static_cast<std::int64_t>(rng() % 1'000'000)),
                         e % 5 == 0 ? PropValue::null() : PropValue::i64(static_cast<std::int64_t>(rng() % 9'000'000)),
                         PropValue::str(texts.back())});
      // Distinct IDs that begin below zero: edge 2333 has -1 and edge 2334 has 2.
      edge_ids.push_back(b::IdRef::i64(static_cast<std::int64_t>(e) * 3 - 7000));
      src.push_back(static_cast<std::uint32_t>(rng() % kNodes));
      dst.push_back(static_cast<std::uint32_t>(rng() % kNodes));
    }
  }
};

// Whole batches of rows with cells give the bundle row-by-row pushing gives, whatever
// the batch sizes and with rows picked out of order from the cells.
TEST(Builder, RowsWithCellsInBulkMatchRowByRow) {
  const BulkRows data;
  TempDir tmp;
  // A batch of 1 goes through push_node and push_edge and gives the reference tree; larger batches
  // go through the bulk calls.
  auto build = [&](const std::filesystem::path& dest, std::size_t batch) {
    auto bld = b::create(dest, "bulk", true, sample_nodes(), sample_edges(), false);
    ASSERT_TRUE(bld);
    ASSERT_TRUE(b::declare_edge_roles(*bld, sample_roles()));
    // Rows are taken in a scattered order, so row k is not cells k.
    std::vector<std::uint32_t> node_order, edge_order;
    // The order depends on from + k alone, so each batch size pushes the same sequence: with
    // batches of 3, the second takes rows 21, 28 and 35. 7 shares no factor with 3000 or 12,000,
    // so each row is taken exactly once.
    auto pick = [](std::size_t total, std::size_t from, std::size_t n, std::vector<std::uint32_t>& rows) {
      rows.resize(n);
      for (std::size_t k = 0; k < n; ++k) rows[k] = static_cast<std::uint32_t>((from + k) * 7 % total);
    };
    for (std::size_t from = 0; from < BulkRows::kNodes; from += batch) {
      // The last batch may be short. With a batch of 20,000 all nodes go in with one call and all
      // edges with another.
      const std::size_t n = std::min(batch, BulkRows::kNodes - from);
      pick(BulkRows::kNodes, from, n, node_order);
      std::vector<b::IdRef> ids;
      for (auto r : node_order) ids.push_back(data.node_ids[r]);
      if (batch == 1) {
        ASSERT_TRUE(b::push_node(*bld, ids[0], std::span(data.node_cells).subspan(node_order[0] * 8, 8)));
      } else {
        // The cells are the whole table and node_order picks rows from it, while ids is already in
        // batch order: ids[k] belongs to the cells of row node_order[k].
        auto first = b::push_nodes(*bld, ids, props::RowCells{data.node_cells, 8, node_order});
        ASSERT_TRUE(first) << first.error().text();
        EXPECT_EQ(*first, from);
      }
    }
    std::vector<std::uint32_t> src, dst;
    for (std::size_t from = 0; from < BulkRows::kEdges; from += batch) {
      const std::size_t n = std::min(batch, BulkRows::kEdges - from);
      pick(BulkRows::kEdges, from, n, edge_order);
      std::vector<b::IdRef> ids;
      for (auto r : edge_order) {
        // ID, endpoints and cells must all follow the same picked row, because finish matches the
        // pair at position k with the k-th edge pushed.
        ids.push_back(data.edge_ids[r]);
        src.push_back(data.src[r]);
        dst.push_back(data.dst[r]);
      }
      if (batch == 1) {
        ASSERT_TRUE(b::push_edge(*bld, ids[0], std::span(data.edge_cells).subspan(edge_order[0] * 5, 5)));
      } else {
        auto first = b::push_edges(*bld, ids, props::RowCells{data.edge_cells, 5, edge_order});
        ASSERT_TRUE(first) << first.error().text();
        EXPECT_EQ(*first, from);
      }
    }
    auto done = b::finish(std::move(*bld), src, dst, sample_provenance());
    ASSERT_TRUE(done) << done.error().text();
  };
  build(tmp / "rows.zorva", 1);
  const auto expected = tree_contents(tmp / "rows.zorva");
  for (std::size_t batch : {std::size_t{3}, std::size_t{1000}, std::size_t{20000}}) {
    SCOPED_TRACE(batch);
    const auto dest = tmp / ("bulk" + std::to_string(batch) + ".zorva");
    build(dest, batch);
    const auto got = tree_contents(dest);
    expect_same_tree(got, expected);
  }
  auto ds = dataset::open(tmp / "bulk1000.zorva");
  ASSERT_TRUE(ds) << ds.error().text();
  // All thirty kinds turn up in the rows, and null types add no name.
  EXPECT_EQ(ds->manifest.edge_semantics.type->names.size(), 30u);
}

// A batch stops at the row push_edge / push_node would refuse, with the same refusal;
// the rows before it are kept.
TEST(Builder, RowsInBulkAreRefusedWhereRowByRowWouldBe) {
  const BulkRows data;
  std::vector<std::uint32_t> rows(10);
  for (std::uint32_t k = 0; k < 10; ++k) rows[k] = k;
  struct Case {
    const char* what;
    std::size_t row;          // refused row
    PropValue cell;           // put in that row's cells
    std::size_t column;
    std::size_t ids;          // edge IDs given
    const char* expected;
  };
  const Case cases[] = {
      {"no ID", 6, PropValue::str("k1"), 0, 6, "validation error: edge row 6 has no ID"},
      {"wrong kind", 4, PropValue::u64(3), 1, 10, "validation error: value U64(3) does not match type of `w`"},
      {"text where a time goes", 9, PropValue::str("x"), 2, 10,
       "validation error: value Str(\"x\") does not match type of `start`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    auto bld = b::create(tmp / "x", "x", true, sample_nodes(), sample_edges(), false);
    ASSERT_TRUE(bld);
    ASSERT_TRUE(b::declare_edge_roles(*bld, sample_roles()));
    // Ten rows of five cells, copied so that each case spoils its own set.
    std::vector<PropValue> cells(data.edge_cells.begin(), data.edge_cells.begin() + 50);
    // Cells lie row after row: row 4, column 1 is cell 21, the weight of the fifth edge.
    cells[c.row * 5 + c.column] = c.cell;
    auto r = b::push_edges(*bld, std::span(data.edge_ids).first(c.ids), props::RowCells{cells, 5, rows});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.expected);
    EXPECT_EQ(bld->edge_count(), c.row);
  }

  TempDir tmp;
  auto bld = b::create(tmp / "n", "n", true, sample_nodes(), sample_edges(), false);
  ASSERT_TRUE(bld);
  std::vector<b::IdRef> ids(data.node_ids.begin(), data.node_ids.begin() + 10);
  // Only this ID has the wrong type, so rows 0 to 6 go in and the count stops at 7.
  ids[7] = b::IdRef::i64(7);
  auto wrong_id = b::push_nodes(*bld, ids, props::RowCells{data.node_cells, 8, rows});
  ASSERT_FALSE(wrong_id);
  EXPECT_EQ(wrong_id.error().text(), "validation error: ID type does not match declared ID type");
  EXPECT_EQ(bld->node_count(), 7u);
  // Two IDs for ten rows: nodes can't go without one.
  auto short_ids = b::push_nodes(*bld, std::span(ids).first(2), props::RowCells{data.node_cells, 8, rows});
  EXPECT_FALSE(short_ids);
}

// New type names in one batch past the limit: the rows before the refused one are in,
// its refusal names its row, and a known name still goes in after it.
TEST(Builder, TheEdgeTypeLimitInBulkRefusesAtTheRowOfTheNewText) {
  TempDir tmp;
  b::EntityDecl edges{{field("t", PropType::of(K::U64))}, {}, IdType::Utf8};
  auto bld = b::create(tmp / "t", "t", true, b::EntityDecl{}, edges, true);
  ASSERT_TRUE(bld);
  ASSERT_TRUE(b::declare_edge_roles(*bld, roles::EdgeRoles{"t", {}, {}}));
  ASSERT_TRUE(b::push_node(*bld, ids::IdRef::str("v"), {}));
  std::vector<PropValue> cells;
  for (std::uint64_t i = 0; i < 65535; ++i) cells.push_back(PropValue::u64(i));
  // A repeat of a known text placed after the last free code. It must pass, which moves the
  // refusal from row 65535 to row 65536.
  cells.push_back(PropValue::u64(3));
  cells.push_back(PropValue::u64(70000));
  std::vector<std::uint32_t> rows(cells.size());
  for (std::uint32_t k = 0; k < rows.size(); ++k) rows[k] = k;
  // No IDs are passed because this builder generates them.
  auto r = b::push_edges(*bld, {}, props::RowCells{cells, 1, rows});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "limit exceeded: edge row 65536: more than 65535 edge types");
  EXPECT_EQ(bld->edge_count(), 65536u);
  // An index into cells, not an edge row: it picks the value 65534, which already has a code.
  const std::uint32_t last[] = {65534};
  auto again = b::push_edges(*bld, {}, props::RowCells{cells, 1, last});
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 65536u);
  // 65,536 rows from the batch cut short and one from the second call.
  std::vector<std::uint32_t> zero(65537, 0);
  ASSERT_TRUE(b::finish(std::move(*bld), zero, zero, {}));
  auto ds = dataset::open(tmp / "t");
  ASSERT_TRUE(ds) << ds.error().text();
  EXPECT_EQ((*ds->etype)[65535], 3);
  EXPECT_EQ((*ds->etype)[65536], 65534);
  // Types 3 and 65534 were each pushed twice, once within the limit and once after the last code
  // was given out.
  EXPECT_EQ(ds->manifest.edge_semantics.type->counts[3], 2u);
  EXPECT_EQ(ds->manifest.edge_semantics.type->counts.back(), 2u);
}

}  // namespace
}  // namespace zorva::store
