/*
 * Exercises saving, listing, resolving, activating and loading layout slots against real files in
 * a temporary dataset folder. Most tests build a LayoutResult through the fixture and store it
 * with save(), while others write or damage a slot's files by hand to reach states a finished save
 * does not leave. Results are read back both through the slot functions and through raw directory
 * listings, so leftovers and a misplaced pointer show up as well as wrong values. Order matters in
 * many tests because a successful save also makes its slot the active one. Two tests add a killed
 * process and parallel threads, and the last checks the sort order without touching the disk.
 */
#include "zorva/layout/slots/slot.h"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <thread>

#include "zorva/store/array.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/refused_threads.h"

namespace zorva::layout::slot {
namespace {

namespace fs = std::filesystem;

// Gives each test its own dataset folder. The dataset handle is filled by hand with a path, an id
// and a node count and holds no graph, so a test can change the node count or the id directly.
class SlotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test name and the process id together keep tests running at the same time in separate
    // folders.
    root_ = fs::temp_directory_path() / (std::string("zorva-slot-") + info->name() + "-" + std::to_string(::getpid()));
    // A run that died before TearDown may have left a folder under the same name, and its slots
    // would upset the exact listings below.
    fs::remove_all(root_);
    fs::create_directories(root_);
    ds_.path = root_ / "g.zorva";
    fs::create_directories(ds_.path);
    ds_.manifest.dataset_id = "0123abcd";
    // Matches the three positions and three status codes of result(); a test that changes this
    // count must resize both lists to match.
    ds_.manifest.node_count = 3;
  }
  void TearDown() override { fs::remove_all(root_); }

  // Computes the path without creating it, so a test can check that a refused save made no folder.
  fs::path dir() const { return layout_dir(ds_); }

  // A valid three-node layout without hubs. The bounds are worked out from the points: x runs from
  // -4 to 2 and y from -1 to 3. An empty slot name is allowed and makes save() fall back to the
  // algorithm's name.
  LayoutResult result(std::string slot, AlgorithmId id = AlgorithmId::Multilevel) const {
    LayoutResult r;
    r.positions = {{0.5f, -1.0f}, {2.0f, 3.0f}, {-4.0f, 0.25f}};
    r.status = {0, 253, 254};
    // The name is copied before the next line moves the string away; swapping the two would leave
    // the name unspecified.
    r.meta.name = slot;
    r.meta.slot = std::move(slot);
    r.meta.algorithm = "test";
    r.meta.algorithm_id = id;
    r.meta.dataset_id = ds_.manifest.dataset_id;
    r.meta.bounds = {-4.0f, -1.0f, 2.0f, 3.0f};
    return r;
  }

  // A slot folder with a hand-written meta.json.
  void put_meta(const std::string& folder, const std::string& text) {
    fs::create_directories(dir() / folder);
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next call reads it. No array files are written: such a slot can be listed but not loaded.
    std::ofstream(dir() / folder / "meta.json", std::ios::binary) << text;
  }
  // A missing file reads as an empty string, not as an error.
  std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Sorted because directory iteration has no fixed order. A folder that does not exist gives an
  // empty list, since the error code overload does not throw on opening.
  std::vector<std::string> entries(const fs::path& d) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(d, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Keeps the order list() returns, unlike entries(), so the tests can check the order itself.
  std::vector<std::string> listed() {
    std::vector<std::string> out;
    for (const auto& m : list(ds_)) out.push_back(m.slot);
    return out;
  }

  fs::path root_;
  Dataset ds_;
};

TEST_F(SlotTest, SaveListLoadActivate) {
  LayoutResult snap = result("", AlgorithmId::SnapTfdp);
  snap.hub = std::vector<std::uint32_t>{kNoHub, 0, kNoHub};
  ASSERT_TRUE(save(ds_, snap));
  // Stored under the algorithm's name; the file keeps the empty slot as held.
  EXPECT_EQ(entries(dir() / "snap-tfdp"),
            (std::vector<std::string>{"hub.u32", "meta.json", "positions.f32", "status.u8"}));
  // Only the folder name tells which slot this is; the load further down must therefore fill the
  // slot in from the folder.
  EXPECT_NE(read(dir() / "snap-tfdp" / "meta.json").find("\"slot\": \"\""), std::string::npos);
  EXPECT_EQ(read(dir() / "active.json"), "{\n  \"slot\": \"snap-tfdp\"\n}");
  EXPECT_EQ(active_name(ds_), "snap-tfdp");

  ASSERT_TRUE(save(ds_, result("mine")));
  EXPECT_EQ(active_name(ds_), "mine");
  // By bytes `mine` would come first; `snap-tfdp` leads because known algorithm names rank ahead
  // of other names.
  EXPECT_EQ(listed(), (std::vector<std::string>{"snap-tfdp", "mine"}));
  // An exact listing also proves that neither save left a staging folder or a temporary pointer
  // file behind.
  EXPECT_EQ(entries(dir()), (std::vector<std::string>{"active.json", "mine", "snap-tfdp"}));

  auto loaded = load_positions(ds_, "snap-tfdp");
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(loaded->positions, snap.positions);
  EXPECT_EQ(loaded->status, snap.status);
  EXPECT_EQ(loaded->hub, snap.hub);
  EXPECT_EQ(loaded->meta.slot, "snap-tfdp");
  auto m = read_meta(ds_, "snap-tfdp");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->slot, "snap-tfdp");

  auto mine = load_positions(ds_, "mine");
  ASSERT_TRUE(mine);
  // A layout without hubs comes back with no hub list at all, which is different from an empty
  // one.
  EXPECT_FALSE(mine->hub.has_value());

  ASSERT_TRUE(set_active(ds_, "snap-tfdp"));
  EXPECT_EQ(active_name(ds_), "snap-tfdp");
  for (const auto& e : entries(dir())) EXPECT_FALSE(e.starts_with(".active.json.")) << e;

  // A later save of the same name replaces the whole folder.
  LayoutResult again = result("snap-tfdp", AlgorithmId::SnapTfdp);
  again.positions[1] = {9.0f, 9.0f};
  ASSERT_TRUE(save(ds_, again));
  // The new layout has no hubs, so a hub file surviving from the first save would mean the folders
  // were merged and would attach old hubs to new positions.
  EXPECT_FALSE(fs::exists(dir() / "snap-tfdp" / "hub.u32"));
  EXPECT_EQ(load_positions(ds_, "snap-tfdp")->positions[1], (Position{9.0f, 9.0f}));
  EXPECT_EQ(entries(dir()), (std::vector<std::string>{"active.json", "mine", "snap-tfdp"}));
}

TEST_F(SlotTest, SlotNames) {
  for (const char* good : {"run-2+final_b.3", "A"}) {
    EXPECT_TRUE(save(ds_, result(good))) << good;
  }
  // `.hidden` uses only permitted characters and is refused for its leading dot, yet gets the same
  // message as the rest.
  for (const char* bad : {"a b", "caf\xc3\xa9", "a/b", "a\\b", ".hidden", ""}) {
    LayoutResult r = result(bad);
    if (std::string_view(bad).empty()) continue;  // empty means the default name
    auto e = save(ds_, r);
    ASSERT_FALSE(e) << bad;
    EXPECT_EQ(e.error().text(), fmt::format("validation error: `{}`: layout slot names use letters, digits, `-`, "
                                            "`_`, `+` and `.`",
                                            bad));
  }
  // `none` is the word for no layout where a slot is chosen; a name is also a folder name.
  EXPECT_EQ(save(ds_, result("none")).error().text(),
            "validation error: `none` cannot name a layout slot: where a slot is chosen, it means no layout");
  // The limit counts bytes and includes 200 itself: 201 is refused here and 200 accepted below.
  const std::string long_name(201, 'x');
  EXPECT_EQ(check_name(long_name).error().text(),
            "validation error: `" + long_name + "`: layout slot names hold at most 200 bytes, this has 201");
  EXPECT_TRUE(check_name(std::string(200, 'x')));
  // None of the refused names left a folder. `A` sorts first because upper case letters have lower
  // byte values.
  EXPECT_EQ(entries(dir()), (std::vector<std::string>{"A", "active.json", "run-2+final_b.3"}));
}

TEST_F(SlotTest, RefusedNameWritesNothing) {
  auto e = save(ds_, result("no slash/here"));
  ASSERT_FALSE(e);
  // The name is checked before any folder is created; otherwise an empty `derived` would remain
  // after the refusal.
  EXPECT_FALSE(fs::exists(ds_.path / "derived"));
}

TEST_F(SlotTest, FailedSaveLeavesNothing) {
  ASSERT_TRUE(save(ds_, result("kept")));
  // A folder of the same name that no layout made: the commit refuses to replace it.
  fs::create_directories(dir() / "blocked");
  std::ofstream(dir() / "blocked" / "notes.txt") << "mine";
  auto e = save(ds_, result("blocked"));
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind(), DatasetError::Kind::Validation);
  EXPECT_EQ(entries(dir()), (std::vector<std::string>{"active.json", "blocked", "kept"}));
  EXPECT_EQ(entries(dir() / "blocked"), (std::vector<std::string>{"notes.txt"}));
  // The pointer moves only after the folder is in place, so the failed save leaves the earlier
  // slot active.
  EXPECT_EQ(active_name(ds_), "kept");
}

TEST_F(SlotTest, SaveFailsWhenTheLayoutFolderIsAFile) {
  // The parent must exist first, or the stream below could not create the file that stands in the
  // layout folder's way.
  fs::create_directories(ds_.path / "derived");
  std::ofstream(dir()) << "x";
  auto e = save(ds_, result("x"));
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind(), DatasetError::Kind::Io);
  EXPECT_EQ(entries(ds_.path / "derived"), (std::vector<std::string>{"layout"}));
}

TEST_F(SlotTest, DefaultStandsForMultilevel) {
  ASSERT_TRUE(save(ds_, result("default")));
  // With no `multilevel` folder stored, that name resolves to `default`, and loading, reading the
  // meta and activating follow the same rule.
  EXPECT_EQ(resolve(ds_, "multilevel"), "default");
  EXPECT_TRUE(load_positions(ds_, "multilevel"));
  auto m = read_meta(ds_, "multilevel");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->slot, "default");
  ASSERT_TRUE(set_active(ds_, "multilevel"));
  // The pointer records the name as it was asked for, not the folder it resolves to, so it still
  // holds once a real `multilevel` slot replaces `default`.
  EXPECT_EQ(read(dir() / "active.json"), "{\n  \"slot\": \"multilevel\"\n}");
  EXPECT_EQ(active_name(ds_), "multilevel");

  ASSERT_TRUE(save(ds_, result("multilevel")));
  // Saving `multilevel` removes the folder that stood in for it, so the same layout is not listed
  // twice under two names.
  EXPECT_FALSE(fs::exists(dir() / "default"));
  EXPECT_EQ(resolve(ds_, "multilevel"), "multilevel");
}

TEST_F(SlotTest, SetActiveNeedsAStoredSlot) {
  ASSERT_TRUE(save(ds_, result("kept")));
  const std::string before = read(dir() / "active.json");
  // These two folders exist with a readable meta.json, so the refusals below come from the name
  // and not from a missing slot.
  put_meta(".hidden", result(".hidden").meta.to_json());
  put_meta("a b", result("a b").meta.to_json());
  for (const char* name : {"graph-ne", ".hidden", "a b", "../kept", "a\\b"}) {
    auto e = set_active(ds_, name);
    ASSERT_FALSE(e) << name;
    // A bad name is answered like an absent one, `graph-ne` being the plain absent case, and not
    // with the message about permitted characters.
    EXPECT_EQ(e.error().text(), fmt::format("validation error: no `{}` layout in this dataset", name));
  }
  EXPECT_EQ(read(dir() / "active.json"), before);
}

// A slot that would not load is never made active (the next open would meet its error
// again): the activation fails with the load's error and the pointer stays where it was.
TEST_F(SlotTest, SetActiveRefusesASlotThatWouldNotLoad) {
  const fs::path s = dir() / "s";
  // The sizes follow from the file format: three nodes need 6 floats, or 24 bytes, after a 64-byte
  // header, 88 in all. Cutting to 70 leaves 6 bytes of data. Overwriting the byte at offset 70
  // keeps the length and changes the second float, so only the checksum can reveal it. An empty
  // error text means the wording is not fixed here, only that activation and loading agree on it.
  const struct {
    const char* label;
    std::function<void()> damage;
    std::string error;
  } cases[] = {
      {"positions cut short",
       [&] { fs::resize_file(s / "positions.f32", 70); },
       fmt::format("format error: {}: file is 70 bytes but header declares 88", (s / "positions.f32").string())},
      {"positions altered",
       [&] { std::fstream(s / "positions.f32", std::ios::in | std::ios::out | std::ios::binary).seekp(70).put('x'); },
       ""},  // the checksum's text, checked below against the load's
      {"status missing", [&] { fs::remove(s / "status.u8"); }, ""},
      {"another revision's layout",
       [&] {
         LayoutResult other = result("s");
         other.meta.dataset_id = "ffff";
         std::ofstream(s / "meta.json", std::ios::binary | std::ios::trunc) << other.meta.to_json();
       },
       "validation error: layout belongs to another dataset revision"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Saving replaces the whole folder and so undoes the previous case's damage. `kept` has to be
    // saved second, as the later save decides which slot is active.
    ASSERT_TRUE(save(ds_, result("s")));
    ASSERT_TRUE(save(ds_, result("kept")));
    const std::string before = read(dir() / "active.json");
    c.damage();
    auto loaded = load_positions(ds_, "s");
    ASSERT_FALSE(loaded);
    if (!c.error.empty()) {
      EXPECT_EQ(loaded.error().text(), c.error);
    }
    auto activated = set_active(ds_, "s");
    ASSERT_FALSE(activated);
    EXPECT_EQ(activated.error().text(), loaded.error().text());
    EXPECT_EQ(read(dir() / "active.json"), before);
    EXPECT_EQ(active_name(ds_), "kept");
  }
}

TEST_F(SlotTest, ActiveNameFallsBackToTheFirstListedSlot) {
  EXPECT_EQ(active_name(ds_), std::nullopt);
  ASSERT_TRUE(save(ds_, result("zeta")));
  // Saved after `zeta` but ranked ahead of it, so the fallbacks below show that listing order
  // decides and not the order of saving.
  ASSERT_TRUE(save(ds_, result("graph-ne", AlgorithmId::GraphNe)));
  ASSERT_TRUE(save(ds_, result("alpha")));
  EXPECT_EQ(active_name(ds_), "alpha");
  // The pointer still names `alpha`; a slot that is gone, a pointer that does not parse and a
  // missing pointer all lead to the same fallback.
  fs::remove_all(dir() / "alpha");
  EXPECT_EQ(active_name(ds_), "graph-ne");
  std::ofstream(dir() / "active.json") << "{\"slot\": ";
  EXPECT_EQ(active_name(ds_), "graph-ne");
  fs::remove(dir() / "active.json");
  EXPECT_EQ(active_name(ds_), "graph-ne");
}

// The commands use the strict form: a pointer that cannot be followed is an error naming
// the file, never a quiet turn to another slot.
TEST_F(SlotTest, ActiveOrFirstRefusesADamagedPointer) {
  // Having no layout at all is a success holding no name, not an error, hence the dereference
  // before the comparison.
  EXPECT_EQ(*active_or_first(ds_), std::nullopt);
  ASSERT_TRUE(save(ds_, result("zeta")));
  ASSERT_TRUE(save(ds_, result("alpha")));
  EXPECT_EQ(*active_or_first(ds_), "alpha");
  const std::string file = (dir() / "active.json").string();
  const std::string fix = "; choose the active layout again with `zorva-graph layouts --activate NAME`";
  std::ofstream(dir() / "active.json", std::ios::binary | std::ios::trunc) << "{\"slot\": ";
  const auto damaged = active_or_first(ds_);
  ASSERT_FALSE(damaged);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // parser's own detail inside the parentheses is left open.
  EXPECT_EQ(damaged.error().text().rfind("format error: " + file + ": not an active-layout record (", 0), 0u)
      << damaged.error().text();
  EXPECT_NE(damaged.error().text().find(fix), std::string::npos);
  // Activation does not need a readable pointer: it overwrites the damaged one, which is what the
  // advice in the message relies on.
  ASSERT_TRUE(set_active(ds_, "alpha"));
  fs::remove_all(dir() / "alpha");
  EXPECT_EQ(active_or_first(ds_).error().text(),
            "format error: " + file + ": it names the layout `alpha`, which is not stored" + fix);
  fs::remove(dir() / "active.json");
  EXPECT_EQ(*active_or_first(ds_), "zeta");  // no pointer at all: the first listed slot
}

TEST_F(SlotTest, ListingOrder) {
  for (const char* name :
       {"zeta", "graph-ne", "default", "multilevel", "imported", "community-first", "snap-tfdp", "alpha"}) {
    // Written by hand because save() would drop `default` once `multilevel` is stored, and the
    // order of the two could not be seen.
    put_meta(name, result(name).meta.to_json());
  }
  EXPECT_EQ(listed(), (std::vector<std::string>{"default", "multilevel", "snap-tfdp", "graph-ne", "community-first",
                                                "alpha", "imported", "zeta"}));
}

TEST_F(SlotTest, ListingSkipsWhatItCannotUse) {
  put_meta("good", result("good").meta.to_json());
  fs::create_directories(dir() / "empty");
  put_meta("broken", "{\"name\": ");
  LayoutResult other = result("other");
  other.meta.dataset_id = "ffff";
  // save() accepts a layout carrying another dataset's id; the mismatch is caught when listing and
  // when loading.
  ASSERT_TRUE(save(ds_, other));
  put_meta(".staging", result("x").meta.to_json());
  std::ofstream(dir() / "plain") << "x";
  // A replaced copy left behind is not a second slot.
  put_meta("multilevel.old-1234", result("multilevel").meta.to_json());

  EXPECT_EQ(listed(), (std::vector<std::string>{"good"}));
  // The listing skips silently, while asking for a skipped slot by name gives the reason.
  auto e = load_positions(ds_, "other");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(), "validation error: layout belongs to another dataset revision");
  auto b = read_meta(ds_, "broken");
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().kind(), DatasetError::Kind::Format);
  // Column 9 is the length of the text `{"name": ` where the parser runs out of input.
  EXPECT_EQ(b.error().text(), fmt::format("format error: {}: EOF while parsing a value at line 1 column 9",
                                          (dir() / "broken" / "meta.json").string()));
  auto none = read_meta(ds_, "empty");
  ASSERT_FALSE(none);
  // A folder without meta.json counts as no slot, so the answer matches that for a name never
  // stored.
  EXPECT_EQ(none.error().text(), "validation error: no `empty` layout in this dataset");
}

TEST_F(SlotTest, DamagedSlotFilesAreRefused) {
  ASSERT_TRUE(save(ds_, result("s")));
  const fs::path s = dir() / "s";
  // Turns both outcomes into one string, so an accepted load can be compared in the same way as an
  // error text.
  auto load_error = [&] {
    auto r = load_positions(ds_, "s");
    return r ? std::string("loaded") : r.error().text();
  };

  // Too few positions for the node count.
  ASSERT_TRUE(store::array::write_file<float>(s / "positions.f32", std::vector<float>{1, 2, 3, 4}));
  // Each node takes an x and a y, so three nodes need 6 values.
  EXPECT_EQ(load_error(), fmt::format("format error: {}: 4 values for 3 nodes, which need 6", (s / "positions.f32").string()));

  // A file shorter than its header.
  std::ofstream(s / "positions.f32", std::ios::binary | std::ios::trunc) << std::string(63, 'x');
  EXPECT_EQ(load_error(), fmt::format("format error: {}: truncated array file", (s / "positions.f32").string()));

  // Puts valid positions back, so that the next failure can only come from the hub file. The hub
  // file is optional, but one that is present must be valid.
  ASSERT_TRUE(store::array::write_file<float>(s / "positions.f32", std::vector<float>(6, 1.0f)));
  EXPECT_EQ(load_error(), "loaded");

  // A hub file of the wrong element type.
  ASSERT_TRUE(store::array::write_file<std::uint8_t>(s / "hub.u32", std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(load_error(),
            fmt::format("format error: {}: dtype 1 / elem 1 does not match expected U32", (s / "hub.u32").string()));
  fs::remove(s / "hub.u32");

  // A missing status file.
  fs::remove(s / "status.u8");
  auto e = load_positions(ds_, "s");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind(), DatasetError::Kind::Io);
  EXPECT_EQ(e.error().path(), s / "status.u8");

  // Status and hub lists must hold one value per node, hubs being node indices or none.
  using U8 = std::vector<std::uint8_t>;
  using U32 = std::vector<std::uint32_t>;
  const std::string status_path = (s / "status.u8").string();
  const std::string hub_path = (s / "hub.u32").string();
  struct Case {
    U8 status;
    std::optional<U32> hub;
    std::string error;
  };
  // With three nodes the hub indices run from 0 to 2, so 3 is the first value out of range, while
  // kNoHub is accepted for a node without a hub.
  const std::vector<Case> cases{
      {U8{7}, std::nullopt, fmt::format("format error: {}: 1 status codes for 3 nodes", status_path)},
      {U8{0, 0, 0, 0}, std::nullopt, fmt::format("format error: {}: 4 status codes for 3 nodes", status_path)},
      {U8{0, 0, 253}, U32{kNoHub, 0}, fmt::format("format error: {}: 2 hub values for 3 nodes", hub_path)},
      {U8{0, 0, 253}, U32{kNoHub, kNoHub, 3},
       fmt::format("format error: {}: hub value 3 of node 2 is not a node index", hub_path)},
      {U8{0, 0, 253}, U32{kNoHub, kNoHub, 0}, "loaded"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(store::array::write_file<std::uint8_t>(s / "status.u8", c.status));
    // Without this a hub file from an earlier case would be read in a case that has none. Removing
    // a file that is not there is no error.
    fs::remove(s / "hub.u32");
    if (c.hub) {
      ASSERT_TRUE(store::array::write_file<std::uint32_t>(s / "hub.u32", *c.hub));
    }
    EXPECT_EQ(load_error(), c.error);
  }
}

TEST_F(SlotTest, FromPositions) {
  ds_.manifest.node_count = 10;
  std::vector<Position> pts(11, Position{0, 0});
  auto wrong = from_positions(ds_, pts, "imported", "g.graphml");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().text(), "validation error: 11 positions for 10 nodes");

  pts.resize(10);
  // With i from 0 to 9, x runs from -3.5 to 5.5 and y from 100 down to 91. Floats hold these
  // values exactly, so the bounds can be compared without a tolerance.
  for (std::size_t i = 0; i < pts.size(); ++i) pts[i] = {static_cast<float>(i) - 3.5f, 100.0f - static_cast<float>(i)};
  for (float bad : {std::numeric_limits<float>::infinity(), std::nanf("")}) {
    auto p = pts;
    // One bad coordinate in the middle is enough to refuse the whole list, and it sits in y, so
    // checking x alone would miss it.
    p[4][1] = bad;
    auto e = from_positions(ds_, p, "imported", "g.graphml");
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().text(), "validation error: positions must be finite");
  }

  auto r = from_positions(ds_, pts, "imported", "g.graphml");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->meta.bounds, (geometry::Rect{-3.5f, 91.0f, 5.5f, 100.0f}));
  EXPECT_EQ(r->status, std::vector<std::uint8_t>(10, 0));
  EXPECT_FALSE(r->hub);
  EXPECT_EQ(r->meta.algorithm, "imported positions (g.graphml)");
  EXPECT_EQ(r->meta.algorithm_id, AlgorithmId::Imported);
  EXPECT_EQ(r->meta.slot, "imported");
  EXPECT_EQ(json::to_compact(r->meta.params), "{\"source\":\"g.graphml\"}");
  EXPECT_EQ(r->meta.coordinate_system, "as supplied, +y up");
  EXPECT_EQ(r->meta.dataset_id, ds_.manifest.dataset_id);

  // Saved and activated as an import would.
  ASSERT_TRUE(save(ds_, *r));
  EXPECT_EQ(active_name(ds_), "imported");
  auto back = load_positions(ds_, "imported");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->positions, pts);
  // Comparing the whole meta shows that each compared field survives being written to JSON and
  // parsed again.
  EXPECT_EQ(back->meta, r->meta);
}

TEST_F(SlotTest, EmptyDatasetRoundTrips) {
  // Zero nodes need zero values, so empty lists must pass the same count checks as full ones
  // instead of being taken for missing data.
  ds_.manifest.node_count = 0;
  auto r = from_positions(ds_, {}, "imported", "empty.gexf");
  ASSERT_TRUE(r);
  ASSERT_TRUE(save(ds_, *r));
  auto back = load_positions(ds_, "imported");
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_TRUE(back->positions.empty());
}

// The children save after the fork: they are forked from a process of the test's own, where
// the only other thread is the one that answers file leases, waiting in a read and holding
// nothing (no save breaks a lease of a file this process maps).
TEST_F(SlotTest, KilledSaveLeavesTheEarlierSlotWhole) {
  if (!testkit::in_own_process()) return;
  // A larger drawing, so that a kill lands inside a save now and then.
  ds_.manifest.node_count = 200000;
  LayoutResult first = result("s");
  first.positions.assign(200000, {1.0f, 2.0f});
  first.status.assign(200000, 0);
  ASSERT_TRUE(save(ds_, first));
  // The two drawings differ in each coordinate, so a file mixing old and new values would equal
  // neither of them.
  LayoutResult second = first;
  second.positions.assign(200000, {3.0f, 4.0f});
  for (int round = 0; round < 12; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child never leaves this loop, so it cannot reach TearDown and delete the folder the
      // parent is about to check. Only the signal ends it.
      for (;;) (void)save(ds_, round % 2 == 0 ? second : first);
    }
    // The delay grows from 5 ms in round 0 to 82 ms in round 11, spreading the kills over
    // different stages of a save.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + 7 * round));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Read only after waitpid has returned, when the child can no longer write. The load must
    // succeed whichever drawing is there, since a kill may leave neither a gap nor a half-written
    // slot.
    auto loaded = load_positions(ds_, "s");
    ASSERT_TRUE(loaded) << loaded.error().text();
    const auto& p = loaded->positions;
    EXPECT_TRUE(p == first.positions || p == second.positions) << "round " << round;
    // A killed save may leave its working folder behind, but that must not appear as a second
    // slot.
    EXPECT_EQ(listed(), (std::vector<std::string>{"s"}));
  }
}

TEST_F(SlotTest, ConcurrentActivationsNeverShareATemporary) {
  ASSERT_TRUE(save(ds_, result("a")));
  ASSERT_TRUE(save(ds_, result("b")));
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop goes on changing `t` while the
    // threads run. Failures are counted and checked after the join.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        if (!set_active(ds_, t % 2 == 0 ? "a" : "b")) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  const auto active = active_name(ds_);
  ASSERT_TRUE(active);
  // Which of the 400 activations lands last is not fixed, so either name is right; a torn pointer
  // would make the strict reader fail, so here only the name and the leftovers are checked.
  EXPECT_TRUE(*active == "a" || *active == "b");
  for (const auto& e : entries(dir())) EXPECT_FALSE(e.starts_with(".active.json.")) << e;
}

TEST(SlotOrder, RanksThenBytes) {
  std::vector<std::string> names{"zeta", "snap-tfdp", "graph-ne", "multilevel", "alpha", "default",
                                 "community-first", "al", "Zeta", "imported"};
  sort_slots(names);
  // Among names of equal rank plain byte order decides: `Zeta` comes before the lower case names,
  // and `al` before `alpha` as its prefix.
  EXPECT_EQ(names, (std::vector<std::string>{"default", "multilevel", "snap-tfdp", "graph-ne", "community-first",
                                             "Zeta", "al", "alpha", "imported", "zeta"}));
  // `imported` has no place of its own and shares the last rank with any unknown name.
  EXPECT_EQ(slot_rank("imported"), 4);
  EXPECT_EQ(slot_rank("anything"), 4);
}

}  // namespace
}  // namespace zorva::layout::slot
