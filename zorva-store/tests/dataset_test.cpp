/*
 * Tests how a dataset bundle is opened, refused and read, on small sample bundles built in
 * temporary directories. Much of it is tables of cases: a case damages a finished bundle and
 * returns the error text the library must then give, so cause and message stand together. The
 * table of range damage runs twice, with an open that checks at once and with checks put off to
 * the first read, and both must give the same text. Other tests cover parts a manifest may leave
 * out, the numeric identity, changes on disk under an open dataset, and reads from several
 * threads.
 */
#include "zorva/store/dataset.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "builder_fixture.h"
#include "zorva/testkit/tree.h"

namespace zorva::store {
namespace {

using namespace testing;

// T has to be spelled out at the call, since it cannot be deduced from a braced list, and it sets
// the element width on disk. The manifest is not touched, so a replacement of another length needs
// relist() too.
template <class T>
void rewrite_array(const std::filesystem::path& bundle, const std::string& rel, std::vector<T> values) {
  auto r = array::write_file<T>(bundle / rel, values);
  ASSERT_TRUE(r) << r.error().text();
}

// The manifest's recorded size of `rel` follows the file on disk again.
void relist(const std::filesystem::path& bundle, const std::string& rel) {
  // Only the size is renewed; the rest of the entry stays as it was read. A `rel` that is not
  // listed would be added, as operator[] creates the entry.
  auto m = read_manifest(bundle);
  m.files[rel].bytes = std::filesystem::file_size(bundle / rel);
  write_manifest(bundle, m);
}

// `bytes` must not exceed the file's size, since the unsigned subtraction would wrap round to a
// huge length.
void truncate_by(const std::filesystem::path& file, std::uintmax_t bytes) {
  std::filesystem::resize_file(file, std::filesystem::file_size(file) - bytes);
}

std::string size_of(const std::filesystem::path& p) { return std::to_string(std::filesystem::file_size(p)); }

// Damage that only a range check over a whole array finds: an open may leave these
// checks to each array's first read.
std::vector<DamageCase> range_damage_cases() {
  // Each replacement has as many elements as the array it replaces, so the file keeps its recorded
  // size and no relist() is needed. With another length the size check would refuse the bundle
  // first and the range check would not be reached.
  return {
      {"endpoint beyond the nodes",
       [](const auto& b) {
         rewrite_array<std::uint32_t>(b, "topology/src.u32", {0, 0, 9, 2, 1});
         return std::string("format error: topology/src.u32: endpoint 9 of edge 2 is not below the node count 5");
       }},
      {"CSR neighbour beyond the nodes",
       [](const auto& b) {
         rewrite_array<std::uint32_t>(b, "topology/out.nbr.u32", {77, 1, 0, 3, 2});
         return "format error: " + (b / "topology/out.nbr.u32").string() +
                ": neighbour 77 at position 0 is not below the node count 5";
       }},
      {"CSR offsets out of order",
       [](const auto& b) {
         // Five nodes have six offsets. Row 1 runs from 4 to 2, the decrease reported for node 1;
         // the last offset is still 5, the edge count, so only the order is wrong.
         rewrite_array<std::uint64_t>(b, "topology/out.off.u64", {0, 4, 2, 5, 5, 5});
         return "format error: " + (b / "topology/out.off.u64").string() + ": row offsets decrease at node 1";
       }},
      {"type code without a name",
       [](const auto& b) {
         // Code 65535 at edge 3 draws no complaint; the first code refused is 7 at edge 4.
         rewrite_array<std::uint16_t>(b, "topology/etype.u16", {0, 0, 1, 65535, 7});
         return std::string("format error: topology/etype.u16: type code 7 of edge 4 names no edge type");
       }},
      {"in-index edge index beyond the edges",
       [](const auto& b) {
         rewrite_array<std::uint32_t>(b, "topology/in.eid.u32", {0, 1, 2, 3, 77});
         return "format error: " + (b / "topology/in.eid.u32").string() +
                ": edge index 77 at position 4 is not below the edge count 5";
       }},
      {"symmetric neighbour beyond the nodes",
       [](const auto& b) {
         rewrite_array<std::uint32_t>(b, "topology/sym.nbr.u32", {1, 0, 3, 9});
         return "format error: " + (b / "topology/sym.nbr.u32").string() +
                ": neighbour 9 at position 3 is not below the node count 5";
       }},
  };
}

TEST(Dataset, DamagedBundlesAreRefusedWithTheirMessage) {
  std::vector<DamageCase> cases = {
      {"no manifest",
       [](const auto& b) {
         std::filesystem::remove(b / "manifest.json");
         return "I/O error at " + (b / "manifest.json").string() + ": No such file or directory";
       }},
      {"manifest not JSON",
       [](const auto& b) {
         // The expected text takes the parser's own message for the same cut-off text, so this
         // case fixes the prefix with the path but not the parser's wording.
         const std::string text = "{\"format\": \"zorva-dataset\",";
         put_file(b / "manifest.json", text);
         return "format error: " + (b / "manifest.json").string() + ": " +
                manifest::Manifest::parse(text).error().text();
       }},
      {"foreign format, even with another version",
       [](const auto& b) {
         // The trailing space alone makes the name foreign. The version is changed too, yet the
         // expected text speaks only of the format, so the format must be compared first.
         edit_manifest(b, [](auto& m) {
           m.format = "zorva-dataset ";
           m.format_version = 3;
         });
         return "format error: " + b.string() + " is not a Zorva dataset";
       }},
      {"format version before index width",
       [](const auto& b) {
         edit_manifest(b, [](auto& m) {
           m.format_version = 3;
           m.index_width = 64;
         });
         return "unsupported: " + b.string() +
                ": bundle format v3 (this build reads v2); re-import the source data with this version";
       }},
      {"index width",
       [](const auto& b) {
         edit_manifest(b, [](auto& m) { m.index_width = 64; });
         return std::string("unsupported: index width 64");
       }},
      {"key with a .. component, before any file is examined",
       [](const auto& b) {
         // The key leads to the bundle's parent directory, where a real file of the listed 4 bytes
         // lies, so neither a missing file nor a wrong size can explain the refusal. The truncated
         // dst.u32 would fail the size check; that it goes unmentioned shows that keys are
         // examined first.
         put_file(b.parent_path() / "outside.bin", "1234");
         edit_manifest(b, [](auto& m) { m.files["topology/../../outside.bin"] = bundle::FileEntry{4, 0}; });
         truncate_by(b / "topology/dst.u32", 4);
         return std::string(
             "format error: file `topology/../../outside.bin` of the manifest is not a path inside the bundle");
       }},
      {"absolute key",
       [](const auto& b) {
         edit_manifest(b, [](auto& m) { m.files["/etc/hostname"] = bundle::FileEntry{1, 0}; });
         return std::string("format error: file `/etc/hostname` of the manifest is not a path inside the bundle");
       }},
      {"truncated topology/dst.u32",
       [](const auto& b) {
         // The size is taken before the cut, because the manifest still holds that one; the
         // size_of in the return runs afterwards and gives the new size.
         const std::string full = size_of(b / "topology/dst.u32");
         truncate_by(b / "topology/dst.u32", 4);
         return "format error: topology/dst.u32: " + size_of(b / "topology/dst.u32") + " bytes, manifest says " + full;
       }},
      {"two damaged files: the first by path is named",
       [](const auto& b) {
         // The damage is done in the opposite order to the report: `ids/` sorts before
         // `topology/`, so the ID file is named. It grows by a byte, so a file that is too long is
         // refused like one that is too short.
         truncate_by(b / "topology/dst.u32", 4);
         const std::string full = size_of(b / "ids/node.dat.u8");
         put_file(b / "ids/node.dat.u8", read_file(b / "ids/node.dat.u8") + "x");
         return "format error: ids/node.dat.u8: " + size_of(b / "ids/node.dat.u8") + " bytes, manifest says " + full;
       }},
      {"listed file missing",
       [](const auto& b) {
         std::filesystem::remove(b / "props/nodes-00000.arrow");
         return "I/O error at " + (b / "props/nodes-00000.arrow").string() + ": No such file or directory";
       }},
      {"weight role without the symmetric weights",
       [](const auto& b) {
         // File and entry both go, so the check of listed files has nothing to object to. The
         // error comes from the weight role, which makes the open look for this array.
         std::filesystem::remove(b / "topology/sym.w.f32");
         edit_manifest(b, [](auto& m) { m.files.erase("topology/sym.w.f32"); });
         return "I/O error at " + (b / "topology/sym.w.f32").string() + ": No such file or directory";
       }},
      {"edge count above the endpoint arrays",
       [](const auto& b) {
         edit_manifest(b, [](auto& m) { m.edge_count += 1; });
         return "format error: " + (b / "topology/src.u32").string() + ": endpoint arrays do not match edge count";
       }},
      {"node count beyond the index range",
       [](const auto& b) {
         // 4294967296 is 2^32, one past the largest 32-bit value. The expected text names the
         // limit and not arrays that are too short, so the limit has to be checked before the
         // lengths.
         edit_manifest(b, [](auto& m) { m.node_count = 4294967296ull; });
         return std::string("format error: node count 4294967296 exceeds the limit of 4294967295");
       }},
      {"edge count beyond the index range",
       [](const auto& b) {
         edit_manifest(b, [](auto& m) { m.edge_count = 4294967296ull; });
         return std::string("format error: edge count 4294967296 exceeds the limit of 4294967295");
       }},
      {"symmetric arc count",
       [](const auto& b) {
         edit_manifest(b, [](auto& m) { m.stats.sym_arcs += 2; });
         return "format error: " + (b / "topology/sym.off.u64").string() +
                ": symmetric projection dimensions do not match counts";
       }},
      {"weight array of the wrong length",
       [](const auto& b) {
         // Without relist() the shorter file would be refused for its size in bytes, and the value
         // count would not be compared with the edge count. The next three cases need it for the
         // same reason.
         rewrite_array<float>(b, "topology/weight.f32", {1, 2, 3, 4});
         relist(b, "topology/weight.f32");
         return std::string("format error: topology/weight.f32: 4 values for 5 edges");
       }},
      {"type array of the wrong length",
       [](const auto& b) {
         rewrite_array<std::uint16_t>(b, "topology/etype.u16", {0, 0, 1, 1, 1, 1});
         relist(b, "topology/etype.u16");
         return std::string("format error: topology/etype.u16: 6 values for 5 edges");
       }},
      {"end-time array of the wrong length",
       [](const auto& b) {
         rewrite_array<std::int64_t>(b, "topology/t1.i64", {});
         relist(b, "topology/t1.i64");
         return std::string("format error: topology/t1.i64: 0 values for 5 edges");
       }},
      {"node index of the wrong length",
       [](const auto& b) {
         rewrite_array<std::uint32_t>(b, "ids/node_sorted.u32", {0, 1, 2, 3});
         relist(b, "ids/node_sorted.u32");
         return "format error: " + (b / "ids/node_sorted.u32").string() + ": node ID index has wrong length";
       }},
      {"node index entry beyond the nodes",
       [](const auto& b) {
         rewrite_array<std::uint32_t>(b, "ids/node_sorted.u32", {0, 1, 2, 3, 5});
         return "format error: " + (b / "ids/node_sorted.u32").string() +
                ": entry 5 at position 4 is not below the node count 5";
       }},
      {"ID offsets out of order",
       [](const auto& b) {
         // Row 1 goes from 3 to 2. The last offset stays 5, one byte for each of the five IDs, so
         // the total still fits the data.
         rewrite_array<std::uint64_t>(b, "ids/node.off.u64", {0, 3, 2, 3, 4, 5});
         return "format error: " + (b / "ids/node.off.u64").string() + ": ID offsets decrease at row 1";
       }},
      {"property shard outside the bundle",
       [](const auto& b) {
         edit_manifest(b, [](auto& m) { m.nodes.shards[0].path = "../elsewhere.arrow"; });
         return std::string(
             "format error: property shard `../elsewhere.arrow` of the manifest is not a path inside the bundle");
       }},
      {"dictionary outside the bundle",
       [](const auto& b) {
         // The dictionary's path is built from the field name, as `props/edges.` + name +
         // `.dict.arrow`. The first two `..` undo `edges.x` and `props`, and the third leaves the
         // bundle.
         edit_manifest(b, [](auto& m) {
           m.edges.fields.push_back(FieldDef{"x/../../../y", PropType::of(K::Categorical), true});
         });
         return std::string(
             "format error: dictionary `props/edges.x/../../../y.dict.arrow` of the manifest is not a path inside "
             "the bundle");
       }},
  };
  // Here the default open has to find this damage itself; the deferred test below expects the same
  // texts from the first read.
  for (DamageCase& c : range_damage_cases()) cases.push_back(std::move(c));
  expect_damage_refused(cases, [](const std::filesystem::path& bundle) {
    auto ds = dataset::open(bundle);
    return ds ? std::string() : ds.error().text();
  });
}

// Reads each array whose range check an open may defer, in the open's order; gives the
// first refusal's text ("" when every read passes) and counts the refused arrays.
std::string read_deferred_arrays(const dataset::Dataset& ds, int& refused) {
  std::string first;
  // The exception is caught for each array by itself, so a refused one does not keep the later
  // ones from being read. Another kind of exception passes through and would end the program if
  // thrown in a reader thread.
  auto read = [&](const auto& a) {
    try {
      (void)a.values();
    } catch (const array::ValueCheckFailed& e) {
      ++refused;
      if (first.empty()) first = e.error().text();
    }
  };
  read(ds.src);
  read(ds.dst);
  for (const csr::Csr* c : {&ds.out_index, &ds.in_index}) {
    read(c->offsets);
    read(c->neighbours);
    read(c->edge_indices);
  }
  read(ds.sym_projection.offsets);
  read(ds.sym_projection.neighbours);
  if (ds.etype) read(*ds.etype);
  return first;
}

// Opened with its range checks deferred, a damaged bundle opens; only the damaged array
// is refused, at its first read, from every thread that reads it, with the open's text.
TEST(Dataset, DeferredRangeChecksRefuseOnlyTheDamagedArray) {
  expect_damage_refused(range_damage_cases(), [](const std::filesystem::path& bundle) -> std::string {
    auto ds = dataset::open(bundle, array::ValueChecks::OnFirstRead);
    // The prefix makes the text differ from the expected one, so a refusal at the open fails the
    // case.
    if (!ds) return "refused at the open: " + ds.error().text();
    EXPECT_FALSE(ds->failed_value_check());
    constexpr int kThreads = 4;
    std::vector<std::string> seen(kThreads);
    std::vector<int> refused(kThreads, 0);
    {
      // std::jthread joins in its destructor, so the end of this block waits for the readers
      // before their results are looked at. Until then each thread writes only its own slot of the
      // two vectors, which needs no lock.
      std::vector<std::jthread> readers;
      for (int i = 0; i < kThreads; ++i) readers.emplace_back([&, i] { seen[i] = read_deferred_arrays(*ds, refused[i]); });
    }
    // A refusal is not used up by the first reader: each of the four threads counts one refused
    // array and gets the same text, whichever of them came first.
    for (int i = 0; i < kThreads; ++i) {
      EXPECT_EQ(seen[i], seen[0]);
      EXPECT_EQ(refused[i], 1);
    }
    auto recorded = ds->failed_value_check();
    EXPECT_EQ(recorded ? recorded->text() : "", seen[0]);
    return seen[0];
  });
  // The counterpart: an undamaged bundle must pass the same reads, or a check that refuses good
  // data would go unnoticed.
  TempDir tmp;
  build_sample(tmp / "sound");
  auto ds = dataset::open(tmp / "sound", array::ValueChecks::OnFirstRead);
  ASSERT_TRUE(ds) << ds.error().text();
  int refused = 0;
  EXPECT_EQ(read_deferred_arrays(*ds, refused), "");
  EXPECT_EQ(refused, 0);
  EXPECT_FALSE(ds->failed_value_check());
}

TEST(Dataset, OptionalPartsFollowTheManifest) {
  TempDir tmp;
  // Generated edge IDs, no roles: no edge ID column, no role arrays, no symmetric weights.
  const auto plain = tmp / "plain";
  build_sample(plain, SampleOptions{.generated_edge_ids = true, .declare_roles = false});
  // Unlisted files (layouts, views) and an identity that is not hexadecimal change nothing.
  put_file(plain / "derived/layout/x/positions.f32", "garbage");
  // With a weight role the open looks for this very path, as the missing weights case above shows.
  // Without a role the file is left alone and the weights stay absent below.
  put_file(plain / "topology/sym.w.f32", "garbage");
  edit_manifest(plain, [](auto& m) { m.dataset_id = "not-hex"; });
  auto ds = dataset::open(plain);
  ASSERT_TRUE(ds) << ds.error().text();
  EXPECT_FALSE(ds->edge_id_column);
  // With no ID column the text is made from the edge's index, so edge 4 reads e4.
  EXPECT_EQ(ids::edge_id_text(*ds, 0), "e0");
  EXPECT_EQ(ids::edge_id_text(*ds, 4), "e4");
  EXPECT_FALSE(ds->etype || ds->weight || ds->t0 || ds->t1);
  EXPECT_FALSE(ds->sym_projection.weights.present());
  EXPECT_EQ(ds->numeric_id, 0u);
  EXPECT_EQ(ds->path, plain);

  // A time role without an end opens t0 only.
  const auto timed = tmp / "timed";
  {
    auto bld = builder::create(timed, "t", false, sample_nodes(), sample_edges(), true);
    ASSERT_TRUE(bld);
    roles::EdgeRoles r;
    r.time = roles::TimeDecl{"start", std::nullopt, semantics::TimeSemantics::Event};
    ASSERT_TRUE(builder::declare_edge_roles(*bld, r));
    push_sample_nodes(*bld, {});
    // push_sample_edges fills both vectors, and finish() takes them together with the builder,
    // which is moved from and not used again.
    std::vector<std::uint32_t> src, dst;
    push_sample_edges(*bld, src, dst);
    ASSERT_TRUE(builder::finish(std::move(*bld), src, dst, {}));
  }
  auto t = dataset::open(timed);
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_TRUE(t->t0);
  EXPECT_FALSE(t->t1);
  EXPECT_FALSE(t->weight);
}

TEST(Dataset, NumericIdReadsHexadecimal) {
  using dataset::U128;
  const U128 all_ones = ~U128{0};
  // Text that is not a plain hexadecimal number gives 0 rather than an error: a second sign, a
  // minus, a 0x prefix, a trailing space or no digits. One leading plus is accepted. Thirty-two
  // digits of f fill the 128 bits; a value that needs one bit more gives 0, not a wrapped number.
  const struct {
    std::string text;
    U128 value;
  } cases[] = {
      {"ff", 255},
      {"+FF", 255},
      {"0000000000000000000000000000000000000001", 1},  // leading zeros do not count
      {"ffffffffffffffffffffffffffffffff", all_ones},
      {"1ffffffffffffffffffffffffffffffff", 0},  // 129 bits
      {"", 0},
      {"+", 0},
      {"++1", 0},
      {"-1", 0},
      {"0x1", 0},
      {"12 ", 0},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(dataset::parse_numeric_id(c.text) == c.value) << c.text;
  }
}

// A bundle changed under an open dataset is found before anything reads it: a mapped file
// shrunk or rewritten in place (which a read would fault on, or read other values from) is
// named, another dataset copied over it is named as such, and so is a bundle moved away or
// replaced at its path by another. A file only replaced or removed at its name leaves the
// mapped files as they were: they still read as opened.
TEST(Dataset, ChangesUnderAnOpenDatasetAreFoundBeforeItIsRead) {
  const auto changed = [](const std::filesystem::path& b, const std::string& rel, const std::string& why) {
    return "format error: " + (b / rel).string() + ": changed on disk since the bundle was opened (" + why +
           "); open the bundle again";
  };
  const auto no_longer = [](const std::filesystem::path& b) {
    return b.string() +
           " is no longer the bundle that was opened (it was replaced, moved or removed since); open it again to work "
           "on what is there now";
  };
  const struct Case {
    const char* label;
    std::function<std::string(const std::filesystem::path&)> change;  // the error it must cause, or ""
  } cases[] = {
      {"a topology array truncated to nothing",
       [&](const auto& b) {
         const std::string was = size_of(b / "topology/src.u32");
         std::filesystem::resize_file(b / "topology/src.u32", 0);
         return changed(b, "topology/src.u32", "0 bytes now, " + was + " when it was opened");
       }},
      {"an ID array one byte shorter",
       [&](const auto& b) {
         const std::string was = size_of(b / "ids/node_sorted.u32");
         truncate_by(b / "ids/node_sorted.u32", 1);
         return changed(b, "ids/node_sorted.u32",
                        std::to_string(std::stoull(was) - 1) + " bytes now, " + was + " when it was opened");
       }},
      {"an index rewritten in place at its size",
       [&](const auto& b) {
         const auto file = b / "topology/out.nbr.u32";
         const std::string bytes = read_file(file);
         // Opening with trunc keeps the same file and only replaces its content, so the mapping is
         // affected. The stream is a temporary that closes at the end of this statement, so the
         // bytes are written out before the modification time is read below.
         std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
         // Whatever the clock's grain, the rewrite shows in the modification time.
         const auto at = std::filesystem::last_write_time(file);
         std::filesystem::last_write_time(file, at + std::chrono::seconds(1));
         return changed(b, "topology/out.nbr.u32", "rewritten in place");
       }},
      {"another dataset copied over it",
       [&](const auto& b) {
         // The error expected is about the bundle as a whole and not about one changed file, so
         // the bundle's identity takes precedence.
         const auto other = b.parent_path() / "other.zorva";
         build_sample(other, SampleOptions{.name_of_c = "Chiara"});
         testkit::copy_into(other, b);
         return no_longer(b);
       }},
      {"moved away", [&](const auto& b) {
         std::filesystem::rename(b, b.parent_path() / "moved.zorva");
         return no_longer(b);
       }},
      {"moved away and another dataset put at its path",
       [&](const auto& b) {
         // The mapped files live on unchanged in old.zorva; only what stands at the path differs,
         // so looking at the mapped files alone would not find this.
         std::filesystem::rename(b, b.parent_path() / "old.zorva");
         build_sample(b, SampleOptions{.name_of_c = "Chiara"});
         return no_longer(b);
       }},
      {"an array replaced by rename",
       [&](const auto& b) {
         // The new file is 4 bytes longer than the mapped one, so a size check by name would
         // object. The rename only gives the name to another file, and the mapping keeps the old
         // one alive.
         put_file(b / "topology/new.u32", read_file(b / "topology/src.u32") + "tail");
         std::filesystem::rename(b / "topology/new.u32", b / "topology/src.u32");
         return std::string();
       }},
      {"an array removed", [&](const auto& b) {
         std::filesystem::remove(b / "topology/dst.u32");
         return std::string();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir tmp;
    const auto bundle = tmp / "d.zorva";
    build_sample(bundle);
    auto ds = dataset::open(bundle);
    ASSERT_TRUE(ds) << ds.error().text();
    ASSERT_TRUE(dataset::check_unchanged(*ds));
    // These are copies and not views, since they must hold the values from before the change for
    // the comparison at the end.
    const std::vector<std::uint32_t> src(ds->src.values().begin(), ds->src.values().end());
    const std::vector<std::uint32_t> dst(ds->dst.values().begin(), ds->dst.values().end());
    const std::string expected = c.change(bundle);
    auto checked = dataset::check_unchanged(*ds);
    EXPECT_EQ(checked ? std::string() : checked.error().text(), expected);
    // After a refusal the arrays are not read: with a mapped file cut to 0 bytes the read itself
    // would fault.
    if (!checked) continue;
    // Passed: the mapped files still read as they were opened.
    EXPECT_EQ(std::vector<std::uint32_t>(ds->src.values().begin(), ds->src.values().end()), src);
    EXPECT_EQ(std::vector<std::uint32_t>(ds->dst.values().begin(), ds->dst.values().end()), dst);
  }
}

TEST(Dataset, OneOpenDatasetServesManyThreads) {
  TempDir tmp;
  build_sample(tmp / "s");
  auto opened = dataset::open(tmp / "s");
  ASSERT_TRUE(opened);
  dataset::DatasetHandle ds = std::make_shared<const dataset::Dataset>(std::move(*opened));
  std::vector<std::thread> readers;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t) {
    // Each reader copies the handle and so keeps the dataset alive by itself. `good` is shared by
    // reference and outlives the threads because of the joins; `t` is copied, as the loop goes on
    // changing it.
    readers.emplace_back([ds, &good, t] {
      for (int i = 0; i < 50; ++i) {
        auto row = props::row_values(ds->node_props, static_cast<std::uint64_t>((t + i) % 5));
        if (row && row->size() == 8 && ids::node_id_text(*ds, static_cast<std::uint32_t>((t + i) % 5)).size() == 1) {
          ++good;
        }
      }
    });
  }
  for (auto& r : readers) r.join();
  // Four threads make 50 rounds each; a single failed or wrong read leaves the count below 200.
  EXPECT_EQ(good.load(), 200);
}

}  // namespace
}  // namespace zorva::store
