/*
 * Checks the bundle audit: what it reports for intact bundles, what memory it admits, and which
 * error it gives for damaged ones. Most tests build a bundle in a temporary folder, then open it
 * with dataset::open and pass the result to dataset::verify. The damage cases change files or the
 * manifest, and relist() updates a manifest entry where a case must get past the checksum checks
 * to reach a deeper one. The last test opens a bundle repeatedly while a second thread replaces
 * it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include <fmt/core.h>

#include "builder_fixture.h"
#include "zorva/base/hash.h"
#include "zorva/core/budget.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/foreign_ipc.h"
#include "zorva/testkit/graph_fixture.h"
#include "zorva/testkit/heap_peak.h"

namespace zorva::store {
namespace {

using namespace testing;

// The manifest's entry of `rel` follows the file on disk again, size and checksum.
void relist(const std::filesystem::path& bundle, const std::string& rel) {
  // The two kinds of file are summed differently: an array file by the checksum of its payload,
  // any other file over all its bytes. Using the wrong one would leave a manifest entry that fails
  // the audit for the wrong reason.
  auto is_array = bundle::is_array_file(bundle / rel);
  ASSERT_TRUE(is_array);
  auto sum = *is_array ? array::verify_file(bundle / rel) : bundle::hash_file(bundle / rel);
  ASSERT_TRUE(sum) << sum.error().text();
  edit_manifest(bundle, [&](auto& m) { m.files[rel] = {std::filesystem::file_size(bundle / rel), *sum}; });
}

void flip_byte(const std::filesystem::path& file, std::size_t at) {
  std::string bytes = read_file(file);
  // Flipping the lowest bit always changes the byte and keeps the file size, so a checksum has to
  // catch it and not a size check. The offset must lie inside the file.
  bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
  put_file(file, bytes);
}

std::vector<std::string> audit(const std::filesystem::path& bundle, std::string* error) {
  auto ds = dataset::open(bundle);
  // The prefix tells a failed open from a failed audit. The damage cases expect texts without it,
  // so their damage has to pass open and be found by verify.
  if (!ds) {
    *error = "open: " + ds.error().text();
    return {};
  }
  auto lines = dataset::verify(*ds);
  // On success the error string is left as it was, so callers pass in an empty one.
  if (!lines) *error = lines.error().text();
  return lines ? *lines : std::vector<std::string>{};
}

TEST(Verify, IntactBundlesGiveTheFiveLines) {
  TempDir tmp;
  build_sample(tmp / "s.zorva");
  // The second bundle takes the other branches: undirected, generated edge IDs and no declared
  // roles.
  build_sample(tmp / "u.zorva", SampleOptions{.directed = false, .generated_edge_ids = true, .declare_roles = false});
  {
    // A bundle without nodes or edges must pass the same five checks, so empty arrays and absent
    // shards are covered too.
    auto bld = builder::create(tmp / "e.zorva", "empty", true, {{}, std::nullopt, IdType::Utf8},
                               {{}, std::nullopt, IdType::Utf8}, true);
    ASSERT_TRUE(bld);
    ASSERT_TRUE(builder::finish(std::move(*bld), {}, {}, {}));
  }
  for (const char* name : {"s.zorva", "u.zorva", "e.zorva"}) {
    SCOPED_TRACE(name);
    // The number of files differs between the three bundles, so the first expected line takes it
    // from the manifest.
    const auto files = read_manifest(tmp / name).files.size();
    std::string error;
    EXPECT_EQ(audit(tmp / name, &error),
              (std::vector<std::string>{fmt::format("{} inventoried files present", files),
                                        "topology checksums, ranges and CSR/endpoint agreement OK",
                                        "symmetric projection and edge role arrays OK",
                                        "ID columns and exact-ID index OK", "property shards OK"}));
    EXPECT_EQ(error, "");
  }
}

// The audit reads every shard whole; one another writer gave another form (compressed,
// in several batches, off its alignment, view strings) is copied out of the file as it is
// checked, and the copy is admitted in the audit's budget while it lives.
TEST(Verify, ForeignShardsAreAuditedWithTheirCopiesAdmitted) {
  // The test compares real heap use with what was admitted, which cannot be measured without these
  // hooks.
  if (!testkit::HeapPeak::available()) GTEST_SKIP() << "needs the address sanitizer's allocation hooks";
  constexpr std::uint32_t n = 20000;
  testkit::TestGraph g;
  g.n = n;
  g.weights = true;
  // A chain of n - 1 edges, 19999 here. Comparing i + 1 with n keeps the last edge's target inside
  // the node range.
  for (std::uint32_t i = 0; i + 1 < n; ++i) g.edges.push_back({i, i + 1, {}, 0.5 * i});
  // Long enough that a copy of the column outweighs what the rest of the audit holds at once.
  const std::string prefix(600, 'n');
  std::vector<std::optional<std::string>> names;
  // Each name has at least 601 bytes, so the column holds about 12 MB of text. The numeric suffix
  // keeps the names distinct.
  for (std::uint32_t i = 0; i < n; ++i) names.push_back(prefix + std::to_string(i));
  g.node_props.push_back(testkit::text_prop("name", K::Utf8, names));
  TempDir tmp;
  const auto plain = tmp / "plain.zorva";
  ASSERT_TRUE(testkit::build_graph(plain, g));
  const auto audit_with = [](const std::filesystem::path& bundle, const budget::SharedBudget& memory,
                             std::uint64_t* held) -> DatasetResult<std::vector<std::string>> {
    auto ds = dataset::open(bundle);
    if (!ds) return fail(std::move(ds.error()));
    // The gauge is created after the bundle is open and read straight after verify, so that the
    // figure is about the audit and not about opening.
    const testkit::HeapPeak heap;
    auto lines = dataset::verify(*ds, memory);
    if (held != nullptr) *held = heap.bytes();
    return lines;
  };
  std::uint64_t plain_held = 0;
  // An audit of the plain bundle without a budget gives both the expected lines and the baseline
  // of heap use.
  const auto lines = audit_with(plain, {}, &plain_held);
  ASSERT_TRUE(lines) << lines.error().text();
  // The readers' metadata and each batch's arrays, which are not admitted.
  constexpr std::uint64_t slack = std::uint64_t{16} << 10;
  for (const testkit::IpcForm& form : testkit::foreign_ipc_forms()) {
    SCOPED_TRACE(form.name);
    const auto bundle = testkit::foreign_copy(plain, form);
    // A limit of 4 GiB is far above what this graph needs, so this run succeeds and its peak shows
    // how much the form asks for.
    const auto roomy = budget::MemoryBudget::make(std::uint64_t{1} << 32, [] { return std::uint64_t{0}; });
    std::uint64_t held = 0;
    const auto got = audit_with(bundle, roomy, &held);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, *lines);
    // Heap use may exceed the plain audit by no more than the admitted peak and 16 KiB. A copy of
    // the name column made without admission would overshoot that by megabytes.
    EXPECT_LE(held, roomy->peak() + plain_held + slack)
        << "admitted " << roomy->peak() << ", the plain audit held " << plain_held;
    EXPECT_EQ(roomy->reserved(), 0u) << "reserved after the audit";
    // A form that needed no admitted copy has nothing to refuse, so the tight run is skipped for
    // it.
    if (roomy->peak() == 0) continue;
    // Half of the measured peak cannot hold the largest reservation total, so the audit must be
    // refused. The refusal names the property file and gives back everything reserved before it.
    const auto tight = budget::MemoryBudget::make(roomy->peak() / 2, [] { return std::uint64_t{0}; });
    const auto refused = audit_with(bundle, tight, nullptr);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), DatasetError::Kind::Admission);
    EXPECT_NE(refused.error().text().find("the audit of props/"), std::string::npos) << refused.error().text();
    EXPECT_EQ(tight->reserved(), 0u);
  }
}

TEST(Verify, DamagedBundlesFailWithTheFirstFailingCheck) {
  // Each case damages the bundle it is given and returns the exact error expected. Where the text
  // depends on the bundle's contents, it is computed from the files or the manifest.
  const std::vector<DamageCase> cases = {
      {"empty inventory",
       [](const auto& b) {
         edit_manifest(b, [](auto& m) { m.files.clear(); });
         return std::string("format error: ids/edge.i64: not listed in the manifest's files");
       }},
      {"a file the inventory leaves out",
       [](const auto& b) {
         // The file stays on disk and just its entry goes; the next case adds a file without an
         // entry. Both end in the same message.
         edit_manifest(b, [](auto& m) { m.files.erase("topology/sym.w.f32"); });
         return std::string("format error: topology/sym.w.f32: not listed in the manifest's files");
       }},
      {"a stray file in a data folder",
       [](const auto& b) {
         put_file(b / "props/extra.arrow", "x");
         return std::string("format error: props/extra.arrow: not listed in the manifest's files");
       }},
      {"one payload byte of an array",
       [](const auto& b) {
         const auto file = b / "topology/src.u32";
         // The bytes are read before the flip because the header still holds the checksum of the
         // old payload. The payload starts at byte 64, so the flip changes its first byte and
         // leaves the header intact.
         const std::string before = read_file(file);
         flip_byte(file, 64);
         const std::string after = read_file(file);
         return fmt::format("format error: {}: checksum mismatch (header {:016x}, payload {:016x})", file.string(),
                            hash::xxh3_64(before.data() + 64, before.size() - 64),
                            hash::xxh3_64(after.data() + 64, after.size() - 64));
       }},
      {"an array rewritten whole",
       [](const auto& b) {
         // Writing the array anew also gives it a matching header, so its own check passes and the
         // mismatch is with the manifest. That is why this message has no header and payload sums.
         auto r = array::write_file<std::uint8_t>(b / "ids/node.dat.u8", std::vector<std::uint8_t>{'x', 'b', 'c', 'd', 'e'});
         EXPECT_TRUE(r);
         return std::string("format error: ids/node.dat.u8: checksum mismatch");
       }},
      {"one byte of a property shard",
       [](const auto& b) {
         flip_byte(b / "props/edges-00000.arrow", std::filesystem::file_size(b / "props/edges-00000.arrow") / 2);
         return std::string("format error: props/edges-00000.arrow: checksum mismatch");
       }},
      {"self-loop count",
       [](const auto& b) {
         // The counts are read before the edit. An edge that is not a loop has two ends: with 10
         // edges and 1 loop the projection covers 18, and raising the loop count to 2 makes 16
         // expected.
         const auto m = read_manifest(b);
         edit_manifest(b, [](auto& m) { m.stats.self_loops += 1; });
         return fmt::format("format error: symmetric projection covers {} edge ends, expected {}",
                            2 * (m.edge_count - m.stats.self_loops), 2 * (m.edge_count - m.stats.self_loops - 1));
       }},
      {"node ID index out of order",
       [](const auto& b) {
         EXPECT_TRUE(array::write_file<std::uint32_t>(b / "ids/node_sorted.u32", std::vector<std::uint32_t>{1, 0, 2, 3, 4}));
         // Without the new entry the audit would stop at the checksum and not reach the order
         // check.
         relist(b, "ids/node_sorted.u32");
         return std::string("format error: node ID index is not strictly sorted (duplicate or corrupt)");
       }},
      {"text ID not UTF-8",
       [](const auto& b) {
         // The byte 0xff cannot occur in UTF-8. The file keeps its five bytes, one per ID, so the
         // bad byte at offset 2 is reported as row 2.
         EXPECT_TRUE(array::write_file<std::uint8_t>(b / "ids/node.dat.u8", std::vector<std::uint8_t>{'a', 'b', 0xff, 'd', 'e'}));
         relist(b, "ids/node.dat.u8");
         return std::string("format error: ID at row 2 is not valid UTF-8");
       }},
      {"rows of a shard",
       [](const auto& b) {
         const auto m = read_manifest(b);
         // This changes the manifest and not the shard, so the shard's checksum still matches and
         // the row count is what disagrees.
         edit_manifest(b, [](auto& m) { m.edges.shards[0].rows += 1; });
         return fmt::format("format error: props/edges-00000.arrow: {} rows, manifest says {}", m.edge_count,
                            m.edge_count + 1);
       }},
      {"a field declared i64 over a float column",
       [](const auto& b) {
         edit_manifest(b, [](auto& m) { m.edges.fields[1].type = PropType::of(K::I64); });
         return std::string("format error: props/edges-00000.arrow: field `w` is declared i64 but holds Float64");
       }},
      {"an extra field",
       [](const auto& b) {
         edit_manifest(b, [](auto& m) { m.edges.fields.push_back(field("extra", PropType::of(K::I64))); });
         return std::string("format error: props/edges-00000.arrow: schema width mismatch");
       }},
      {"a field declared twice",
       [](const auto& b) {
         // Field 1 is already called w. The message names props/edges without a shard number, as
         // the clash is in the declared fields and not in one file.
         edit_manifest(b, [](auto& m) { m.edges.fields[4].name = "w"; });
         return std::string("format error: props/edges: field `w` is declared twice");
       }},
      {"a node label naming no field",
       [](const auto& b) {
         edit_manifest(b, [](auto& m) { m.nodes.label_field = "nope"; });
         return std::string("format error: manifest.json: `nodes.label_field` is `nope`, which names none of the node "
                            "fields; import the data again to rebuild the bundle");
       }},
      {"an edge label naming no field",
       [](const auto& b) {
         // The field is called w, so this also shows that label names are matched with case.
         edit_manifest(b, [](auto& m) { m.edges.label_field = "W"; });
         return std::string("format error: manifest.json: `edges.label_field` is `W`, which names none of the edge "
                            "fields; import the data again to rebuild the bundle");
       }},
  };
  // A refused audit must give no lines at all, not the lines of the checks that passed before the
  // failure.
  expect_damage_refused(cases, [](const std::filesystem::path& bundle) {
    std::string error;
    EXPECT_EQ(audit(bundle, &error), std::vector<std::string>{});
    return error;
  });
}

TEST(Verify, ArrayFilesAndOtherFiles) {
  TempDir tmp;
  const auto arr = tmp / "a.u32";
  ASSERT_TRUE(array::write_file<std::uint32_t>(arr, std::vector<std::uint32_t>{1, 2, 3}));
  put_file(tmp / "short", "ZORVA");
  put_file(tmp / "text", "ZORVARR0 and more");
  EXPECT_EQ(*bundle::is_array_file(arr), true);
  EXPECT_EQ(*bundle::is_array_file(tmp / "short"), false);  // shorter than the magic: hashed whole
  EXPECT_EQ(*bundle::is_array_file(tmp / "text"), false);
  // rfind with position 0 tests for a prefix, so the system's own wording after the path is left
  // open.
  EXPECT_EQ(bundle::is_array_file(tmp / "none").error().text().rfind("I/O error at " + (tmp / "none").string(), 0), 0u);

  const std::string whole = read_file(arr);
  // The returned sum covers the bytes after the 64-byte header, the same range the damage case
  // above hashes.
  EXPECT_EQ(*array::verify_file(arr), hash::xxh3_64(whole.data() + 64, whole.size() - 64));
  // One extra byte is caught by size, before any question of checksum: the header still declares
  // the old length.
  put_file(arr, whole + "x");
  EXPECT_EQ(array::verify_file(arr).error().text(),
            fmt::format("format error: {}: file is {} bytes but header declares {}", arr.string(), whole.size() + 1,
                        whole.size()));
  // With 63 bytes the file is one short of a full header, so there is no declared size to compare
  // with.
  put_file(arr, whole.substr(0, 63));
  EXPECT_EQ(array::verify_file(arr).error().text(), "format error: " + arr.string() + ": truncated array file");
}

// Builds a chain of `n` nodes (0 -> 1 -> ... -> n-1) at `dest`, replacing what is there.
void build_chain(const std::filesystem::path& dest, std::uint32_t n) {
  // The name carries n, so the swap test can tell whether the manifest's name and the node count
  // come from the same version.
  auto bld = builder::create(dest, fmt::format("chain{}", n), true, {{}, std::nullopt, IdType::U64},
                             {{}, std::nullopt, IdType::Utf8}, true);
  ASSERT_TRUE(bld) << bld.error().text();
  std::vector<std::uint32_t> src, dst;
  for (std::uint32_t i = 0; i < n; ++i) ASSERT_TRUE(builder::push_node(*bld, ids::IdRef::u64(i), {}));
  // Writing i + 1 < n instead of i < n - 1 keeps n = 0 from wrapping around in unsigned
  // arithmetic.
  for (std::uint32_t i = 0; i + 1 < n; ++i) {
    // The edge is pushed without its ends, which go to finish() in the two vectors. They need one
    // entry per pushed edge, in the same order.
    ASSERT_TRUE(builder::push_edge(*bld, std::nullopt, {}));
    src.push_back(i);
    dst.push_back(i + 1);
  }
  auto done = builder::finish(std::move(*bld), src, dst, {});
  ASSERT_TRUE(done) << done.error().text();
}

// A reader opening a bundle while a writer keeps swapping two versions in sees one of them
// whole, every time.
TEST(Verify, OpeningWhileAWriterSwapsSeesOneWholeVersion) {
  TempDir tmp;
  const auto bundle = tmp / "swap.zorva";
  // The first version is in place before the writer starts, so the reader has a bundle to open
  // from the beginning.
  build_chain(bundle, 3);
  std::atomic<bool> stop{false};
  std::atomic<int> commits{0};
  std::thread writer([&] {
    for (std::uint32_t i = 0; !stop.load(); ++i) {
      // The bundle starts with 3 nodes, so the first swap brings 40 and each later one changes the
      // size again.
      build_chain(bundle, i % 2 == 0 ? 40 : 3);
      commits.fetch_add(1);
    }
  });
  int opened = 0;
  std::vector<std::string> failures;
  // Runs until there have been at least 300 opens and 20 commits. It gives up after 100000 opens
  // or five failures, so a stuck writer or a broken swap cannot keep it going forever.
  while ((opened < 300 || commits.load() < 20) && opened < 100000 && failures.size() < 5) {
    auto ds = dataset::open(bundle);
    ++opened;
    if (!ds) {
      failures.push_back(ds.error().text());
      continue;
    }
    // The expected edge count follows from this one: 3 nodes go with 2 edges and 40 with 39.
    const std::uint64_t n = ds->node_count();
    // Every mapped array is the file the manifest read alongside lists.
    bool whole = (n == 3 || n == 40) && ds->edge_count() == n - 1 && ds->manifest.name == fmt::format("chain{}", n);
    // The path relative to the bundle is the manifest key, and at() throws if it is missing. Two
    // versions mixed in one open show up as a checksum that differs from the listed one.
    for (const auto* a : {&ds->src, &ds->dst, &ds->node_sorted})
      whole = whole && a->checksum() == ds->manifest.files.at(a->path().lexically_relative(bundle).string()).checksum;
    if (!whole) failures.push_back(fmt::format("mixed versions in open {}", opened));
  }
  // The writer must be stopped and joined before the function ends, since destroying a running
  // std::thread terminates the program. The loop therefore collects failures instead of using
  // ASSERT, which would return early.
  stop = true;
  writer.join();
  EXPECT_EQ(failures, std::vector<std::string>{});
  // Fewer commits would mean the loop ended on one of its limits, with too few swaps to show
  // anything.
  EXPECT_GE(commits.load(), 20);
}

}  // namespace
}  // namespace zorva::store
