// The workbench's own files: preferences, saved view records, the record readers' rules,
// input fingerprints, the image state document and the JSON text forms.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <fmt/core.h>

#include "zorva/base/hash.h"
#include "zorva/headless/view.h"
#include "zorva/testkit/env_guard.h"
#include "zorva/testkit/filled_pipe.h"
#include "zorva/store/array.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/temp_dir.h"
#include "files/json_forms.h"
#include "zorva/workbench/prefs/prefs.h"
#include "zorva/workbench/files/release.h"
#include "zorva/workbench/files/saved_view.h"
#include "zorva/workbench/files/fingerprints.h"
#include "zorva/workbench/state/image_state.h"

namespace zorva::workbench {
namespace {

using testkit::slurp;
using testkit::TempDir;

// ---- preferences --------------------------------------------------------------------------

// The seven settings of a record read, without what it kept of the file besides them.
prefs::Prefs settings_of(prefs::Prefs p) {
  p.unknown.clear();
  p.not_read.clear();
  p.left = false;
  return p;
}

TEST(Prefs, SavesTheExactTextAndReadsItBackUnchanged) {
  TempDir dir;
  prefs::Prefs p;
  p.recent = {"/data/a.zorva", "/data/b c.zorva"};
  p.update_checks = false;
  p.launches = 4294967295u;
  p.last_update_check = 1700000000;
  p.tour_done = true;
  const auto file = dir / "sub" / "prefs.json";
  p.save_to(file);
  const std::string expected =
      "{\n"
      "  \"recent\": [\n"
      "    \"/data/a.zorva\",\n"
      "    \"/data/b c.zorva\"\n"
      "  ],\n"
      "  \"record_sessions\": true,\n"
      "  \"update_checks\": false,\n"
      "  \"launches\": 4294967295,\n"
      "  \"last_update_check\": 1700000000,\n"
      "  \"tour_offered\": false,\n"
      "  \"tour_done\": true\n"
      "}";
  EXPECT_EQ(slurp(file), expected);
  const auto back = prefs::Prefs::load_from(file);
  EXPECT_EQ(back, p);
  back.save_to(dir / "again.json");
  EXPECT_EQ(slurp(dir / "again.json"), expected);
  // Counting a launch at the largest count keeps it there.
  auto q = back;
  testkit::EnvGuard env;
  env.set("XDG_DATA_HOME", (dir / "home").string());
  prefs::count_launch(q);
  EXPECT_EQ(q.launches, 4294967295u);
}

// A file is the user's: every setting that reads is taken and one that does not keeps its
// default, each named; members the record does not know are written back after its own. A
// file that does not read as one object, or holds a key twice, gives the defaults and is
// left as it is by every save.
TEST(Prefs, EverySettingThatReadsIsKeptAndAFileThatDoesNotReadIsLeft) {
  TempDir dir;
  const auto with = [](auto change) {
    prefs::Prefs p;
    change(p);
    return p;
  };
  const prefs::Prefs seven = with([](prefs::Prefs& p) { p.launches = 7; });
  struct Case {
    std::string text;
    prefs::Prefs settings;                // the seven settings read
    std::vector<std::string> unknown = {};  // the keys kept as they are
    std::vector<std::string> not_read = {}; // the settings that keep their default; "*": the whole file
  };
  const Case cases[] = {
      {"", {}},
      {" \n", {}},
      {"{}", {}},
      {"[]", {}},
      {R"({"launches": 7})", seven},
      {R"({"launches": 7, "colour": "red", "x": [1, {"y": null}]})", seven, {"colour", "x"}},
      {R"([["a", "b"], false])", with([](prefs::Prefs& p) {
         p.recent = {"a", "b"};
         p.record_sessions = false;
       })},
      {R"({"update_checks": true})", with([](prefs::Prefs& p) { p.update_checks = true; })},
      {R"({"update_checks": null})", {}},
      {R"({"launches": -1, "tour_done": true})", with([](prefs::Prefs& p) { p.tour_done = true; }), {}, {"launches"}},
      {R"({"launches": 4294967296})", {}, {}, {"launches"}},
      {R"({"recent": null, "launches": 7})", seven, {}, {"recent"}},
      {R"({"recent": ["/d/a.zorva"], "record_sessions": "yes", "update_checks": false, "tour_offered": true,
           "tour_done": "no", "mine": 1})",
       with([](prefs::Prefs& p) {
         p.recent = {"/d/a.zorva"};
         p.update_checks = false;
         p.tour_offered = true;
       }),
       {"mine"},
       {"record_sessions", "tour_done"}},
      {R"({"recent": ["/d/a.zorva"], "recent": []})", {}, {}, {"*"}},
      {R"({"launches": 7, "launches": 7})", {}, {}, {"*"}},
      {R"({"launches": 7,})", {}, {}, {"*"}},
      {R"({"launches": 7} {})", {}, {}, {"*"}},
      {R"([[], true, null, 0, 0, false, false, 1])", {}, {}, {"*"}},
      {R"("prefs")", {}, {}, {"*"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto file = dir.write("prefs.json", c.text);
    const prefs::Prefs p = prefs::Prefs::load_from(file);
    EXPECT_EQ(settings_of(p), c.settings);
    std::vector<std::string> unknown;
    for (const auto& [key, value] : p.unknown) unknown.push_back(key);
    EXPECT_EQ(unknown, c.unknown);
    const bool whole = c.not_read == std::vector<std::string>{"*"};
    EXPECT_EQ(p.left, whole);
    ASSERT_EQ(p.not_read.size(), c.not_read.size());
    for (std::size_t i = 0; i < c.not_read.size() && !whole; ++i)
      EXPECT_TRUE(p.not_read[i].starts_with(file.string() + ": `" + c.not_read[i] + "` was not read (")) << p.not_read[i];
    if (whole) {
      EXPECT_TRUE(p.not_read[0].starts_with(file.string() + " was not read (") &&
                  p.not_read[0].ends_with("); it is left as it is, and the default settings are used"))
          << p.not_read[0];
    }
    // A save keeps what the file held: the settings that read and the keys unknown, or, for
    // a file left as it is, every byte.
    p.save_to(file);
    if (whole) {
      EXPECT_EQ(slurp(file), c.text);
      continue;
    }
    const prefs::Prefs back = prefs::Prefs::load_from(file);
    EXPECT_EQ(back.unknown, p.unknown);
    EXPECT_TRUE(back.not_read.empty());
    EXPECT_EQ(settings_of(back), c.settings);
  }
  EXPECT_EQ(prefs::Prefs::load_from(dir / "missing.json"), prefs::Prefs{});
  // The words of a repeated key, and of a setting of the wrong kind.
  const auto twice = dir.write("twice.json", R"({"recent": [], "recent": []})");
  EXPECT_EQ(prefs::Prefs::load_from(twice).not_read,
            std::vector<std::string>{twice.string() + " was not read (duplicate field `recent` at line 1 column 23); it "
                                                      "is left as it is, and the default settings are used"});
  const auto yes = dir.write("yes.json", R"({"record_sessions": "yes"})");
  EXPECT_EQ(prefs::Prefs::load_from(yes).not_read,
            std::vector<std::string>{yes.string() + ": `record_sessions` was not read (invalid type: string \"yes\", "
                                                    "expected a boolean), so it has its default"});
}

// A pipe or a device in place of the file gives the defaults at once: the start neither
// hangs nor reads without end.
TEST(Prefs, SpecialFilesGiveTheDefaults) {
  TempDir dir;
  testkit::FilledPipe pipe(dir / "pipe.json", R"({"launches": 7})");
  ASSERT_TRUE(pipe.ready());
  EXPECT_EQ(pipe.read_with([&] { return prefs::Prefs::load_from(dir / "pipe.json"); }), prefs::Prefs{});
  std::filesystem::create_symlink("/dev/zero", dir / "zero.json");
  EXPECT_EQ(prefs::Prefs::load_from(dir / "zero.json"), prefs::Prefs{});
}

// A file grown past a mebibyte (a long recent list, a long unknown value) reads as a short
// one: every field that reads well, the list's first bundles; and what is written back
// keeps them, never the defaults in their place.
TEST(Prefs, ALongFileKeepsItsFieldsAndTheFirstOfItsList) {
  TempDir dir;
  std::string list;
  std::vector<std::string> first_ten;
  for (int i = 0; i < 20000; ++i) {
    const std::string entry = fmt::format("/home/someone/datasets/projects/{:04}/networks/graph-{:05}.zorva", i % 9000, i);
    list += (i ? ",\n    \"" : "\"") + entry + "\"";
    if (first_ten.size() < prefs::kMaxRecent) first_ten.push_back(entry);
  }
  prefs::Prefs kept;
  kept.recent = first_ten;
  kept.update_checks = false;
  kept.launches = 7;
  kept.tour_offered = true;
  prefs::Prefs unknown_key;
  unknown_key.launches = 7;
  struct Case {
    const char* what;
    std::string text;
    prefs::Prefs expected;
  };
  const Case cases[] = {
      {"a long recent list before the other fields",
       "{\n  \"recent\": [\n    " + list + "\n  ],\n  \"update_checks\": false,\n  \"launches\": 7,\n  \"tour_offered\": true\n}",
       kept},
      {"the same as an array of the values", "[[" + list + "], true, false, 7, 0, true]", kept},
      {"a long value under an unknown key", R"({"launches": 7,"x":")" + std::string(std::size_t{1} << 20, 'x') + R"("})",
       unknown_key},
      // A list's rules hold on every entry, the ones dropped too.
      {"a number far down the list", R"({"launches": 7, "recent": [)" + list + R"(, 5]})", unknown_key},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto file = dir.write("prefs.json", c.text);
    ASSERT_GT(c.text.size(), std::size_t{1} << 20);
    prefs::Prefs p = prefs::Prefs::load_from(file);
    EXPECT_EQ(settings_of(p), c.expected);
    EXPECT_FALSE(p.left);
    p.save_to(file);
    const prefs::Prefs back = prefs::Prefs::load_from(file);
    EXPECT_EQ(settings_of(back), c.expected);
    EXPECT_EQ(back.unknown, p.unknown);
  }
}

TEST(Prefs, RecentListKeepsTenNewestFirstWithoutRepeats) {
  TempDir dir;
  testkit::EnvGuard env;
  env.set("XDG_DATA_HOME", (dir / "home").string());
  prefs::Prefs p;
  for (int i = 0; i < 11; ++i) {
    std::filesystem::create_directories(dir / ("b" + std::to_string(i)));
    prefs::remember_recent(p, dir / ("b" + std::to_string(i)));
  }
  ASSERT_EQ(p.recent.size(), 10u);
  EXPECT_EQ(p.recent.front(), (dir / "b10").string());
  EXPECT_EQ(p.recent.back(), (dir / "b1").string());
  // The same folder by another spelling moves to the head.
  prefs::remember_recent(p, dir / "b3" / ".." / "b3");
  EXPECT_EQ(p.recent.front(), (dir / "b3").string());
  EXPECT_EQ(std::count(p.recent.begin(), p.recent.end(), (dir / "b3").string()), 1);
  EXPECT_EQ(prefs::Prefs::load_from(dir / "home" / "zorva" / "prefs.json"), p);
  // A path that cannot be made absolute is kept as given, in its plain form: one entry for
  // every spelling of it.
  for (const char* spelling : {"no/such/bundle.zorva", "no/such/bundle.zorva/", "./no/such/./bundle.zorva"}) {
    prefs::remember_recent(p, spelling);
    EXPECT_EQ(p.recent.front(), "no/such/bundle.zorva") << spelling;
    EXPECT_EQ(std::count(p.recent.begin(), p.recent.end(), "no/such/bundle.zorva"), 1) << spelling;
  }
  // A listed spelling of a bundle read from an older file is replaced, not repeated.
  p.recent.insert(p.recent.begin() + 1, (dir / "b4").string() + "/");
  prefs::remember_recent(p, dir / "b4");
  EXPECT_EQ(p.recent.front(), (dir / "b4").string());
  EXPECT_EQ(std::count_if(p.recent.begin(), p.recent.end(),
                          [&](const std::string& e) { return e.starts_with((dir / "b4").string()); }),
            1);
  std::filesystem::remove_all(dir / "b5");
  const auto shown = prefs::recent_for_display(p);
  EXPECT_EQ(std::count(shown.begin(), shown.end(), dir / "b5"), 0);
  prefs::clear_recent(p);
  EXPECT_TRUE(prefs::Prefs::load_from(dir / "home" / "zorva" / "prefs.json").recent.empty());
}

// A list written by another hand (or grown before the rules held) is read with them: its
// first ten bundles, each once, and it is written back so.
TEST(Prefs, ARecentListReadFromAFileKeepsItsRules) {
  TempDir dir;
  std::string many = R"({"launches": 3, "recent": [)";
  for (int i = 0; i < 20004; ++i) many += (i ? "," : "") + std::string("\"/data/b") + std::to_string(i % 7 ? i : 0) + "\"";
  many += "]}";
  const std::vector<std::string> first_ten = {"/data/b0", "/data/b1", "/data/b2", "/data/b3", "/data/b4",
                                              "/data/b5", "/data/b6", "/data/b8", "/data/b9", "/data/b10"};
  struct Case {
    std::string text;
    std::vector<std::string> recent;
  };
  const Case cases[] = {
      {many, first_ten},
      // One bundle by its spellings is one entry, in its plain form; `..` may pass a link.
      {R"({"recent": ["/a", "/a", "/b", "/a/", "//a", "/x/../a"]})", {"/a", "/b", "/x/../a"}},
      {R"({"recent": ["b", "./b", "b"]})", {"b"}},
      {R"({"recent": ["/d/village.zorva/", "/d/village.zorva", "/d/./village.zorva//", "/d/v"]})",
       {"/d/village.zorva", "/d/v"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    const auto file = dir.write("prefs.json", c.text);
    const auto p = prefs::Prefs::load_from(file);
    EXPECT_EQ(p.recent, c.recent);
    p.save_to(dir / "back.json");
    EXPECT_EQ(prefs::Prefs::load_from(dir / "back.json"), p);
    EXPECT_LT(slurp(dir / "back.json").size(), 400u);
  }
}

TEST(Prefs, ASaveThatCannotWriteChangesNothing) {
  TempDir dir;
  std::filesystem::create_directories(dir / "prefs.json");  // a folder in the file's place
  prefs::Prefs p;
  p.launches = 3;
  p.save_to(dir / "prefs.json");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "prefs.json"));
  // A recent path that is not UTF-8 cannot be written: nothing is.
  p.recent = {"/bad\xff"};
  p.save_to(dir / "other.json");
  EXPECT_FALSE(std::filesystem::exists(dir / "other.json"));
}

// ---- saved views ------------------------------------------------------------------------

files::SavedView sample_view() {
  files::SavedView v;
  v.dataset_id = "0123456789abcdef0123";
  v.camera = render::style::Camera{{1.5, -2.0}, 3.25};
  v.style.color.source = render::style::Source::analysis("leiden");
  v.style.edge_alpha = 0.1f;
  v.filters = {render::style::Predicate{render::style::PropName{"age"}, render::style::Op::Ge, "3"}};
  v.selected_node = "17";
  v.edges.window = std::pair<std::int64_t, std::int64_t>{-5, 10};
  v.fingerprints = {{"layout:default", "0000000000000000"}, {"analysis:leiden", "09f1fd9d03f0a9b4"}};
  v.zorva_version = "1.4.0";
  return v;
}

TEST(SavedViewRecord, WritesTheNineKeysInOrderAndReadsBackByteForByte) {
  const auto v = sample_view();
  auto text = files::saved_view_json(v);
  ASSERT_TRUE(text) << text.error();
  std::vector<std::size_t> at;
  for (const char* key : {"\"dataset_id\"", "\"camera\"", "\"style\"", "\"filters\"", "\"selected_node\"", "\"layout\"",
                          "\"edges\"", "\"fingerprints\"", "\"zorva_version\""})
    at.push_back(text->find(std::string("\n  ") + key + ": "));
  for (std::size_t i = 0; i < at.size(); ++i) {
    EXPECT_NE(at[i], std::string::npos) << i;
    if (i > 0) {
      EXPECT_LT(at[i - 1], at[i]) << i;
    }
  }
  EXPECT_NE(text->find("\"layout\": null"), std::string::npos);
  EXPECT_NE(text->find("\"analysis:leiden\": \"09f1fd9d03f0a9b4\",\n    \"layout:default\""), std::string::npos);
  EXPECT_NE(text->back(), '\n');
  auto back = files::SavedView::from_json(*text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, v);
  EXPECT_EQ(*files::saved_view_json(*back), *text);
}

TEST(SavedViewRecord, ReadingRulesGiveTheExactMessages) {
  const std::string style = json::to_compact(render::style::Style{});
  const std::pair<std::string, std::string> cases[] = {
      {R"({"dataset_id": "d", "filters": []})", "missing field `style` at line 1 column 34"},
      {R"({"dataset_id": "d", "style": )" + style + R"(, "style": )" + style + R"(, "filters": []})",
       "duplicate field `style`"},
      {R"(["d"])", "invalid length 2, expected struct SavedView with 9 elements"},
      {R"({"dataset_id": "d", "style": )" + style + R"(, "filters": []} x)", "trailing characters"},
      {"", "EOF while parsing a value"},
      {"7", "invalid type"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    auto r = files::SavedView::from_json(text);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find(message), std::string::npos) << r.error().text();
  }
  // The positional form: five elements, and an unknown key skipped.
  auto five = files::SavedView::from_json(R"(["d", null, )" + style + R"(, [], null])");
  ASSERT_TRUE(five) << five.error().text();
  EXPECT_FALSE(five->camera);
  EXPECT_FALSE(five->layout);
  auto extra = files::SavedView::from_json(R"({"dataset_id": "d", "style": )" + style +
                                           R"(, "filters": [], "later": {"x": [1]}})");
  EXPECT_TRUE(extra) << extra.error().text();
  // A fingerprint key given twice: the later value wins (a map, not a field).
  auto repeated = files::SavedView::from_json(R"({"dataset_id": "d", "style": )" + style +
                                              R"(, "filters": [], "fingerprints": {"layout:a": "1", "layout:a": "2"}})");
  ASSERT_TRUE(repeated) << repeated.error().text();
  EXPECT_EQ(repeated->fingerprints, (std::map<std::string, std::string>{{"layout:a", "2"}}));
}

// The window and the command line read a view's style by one reader: the same file is
// refused with the same words at the same place.
TEST(SavedViewRecord, TheWindowAndTheCommandLineRefuseAlike) {
  const std::string style = json::to_compact(render::style::Style{});
  const std::string head = "{\"dataset_id\": \"d\", \"filters\": [],\n \"style\": ";
  const std::string cases[] = {
      head + style.substr(0, style.size() - 1) + ", \"edge_px\": 2.0}}",  // edge_px twice
      head + R"({"edge_px": 1.0}})",                                       // fields missing
      head + style + ",\n \"style\": " + style + "}",                     // style twice
      head + R"({"color": {"class_colors": {"-1": [1, 0, 0]}}}})",          // a key out of range
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    auto window = files::SavedView::from_json(text);
    auto headless = headless::view_from_text(text);
    ASSERT_FALSE(window);
    ASSERT_FALSE(headless);
    EXPECT_EQ(window.error().text(), headless.error().text());
    EXPECT_NE(window.error().text().find(" at line "), std::string::npos) << window.error().text();
  }
}

TEST(SavedViewRecord, NonFiniteNumbersAreRefusedNotWritten) {
  const double bad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};
  for (const double x : bad) {
    auto v = sample_view();
    v.camera->zoom = x;
    EXPECT_EQ(files::saved_view_json(v).error(), "the view holds a number that is not finite; nothing was written");
    v = sample_view();
    v.style.color.domain = std::array<double, 2>{0.0, x};
    EXPECT_FALSE(files::saved_view_json(v));
    v = sample_view();
    v.style.edge_px = static_cast<float>(x);
    EXPECT_FALSE(files::saved_view_json(v));
  }
}

TEST(SavedViewRecord, PlainFileNames) {
  for (const char* ok : {"overview", "a.b", "with space"}) EXPECT_TRUE(files::plain_file_name(ok)) << ok;
  for (const char* bad : {"", ".", "..", "a/b", "/abs", "a\\b", "c:x"}) EXPECT_FALSE(files::plain_file_name(bad)) << bad;
}

TEST(ReleaseRecord, RequiredAndDefaultedFields) {
  auto full = json::from_text<files::Release>(R"({"version": "1.5.0", "url": "https://x", "extra": 1})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->notes, "");
  auto missing = json::from_text<files::Release>(R"({"version": "1.5.0"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "missing field `url`");
  auto array = json::from_text<files::Release>(R"(["1.5.0", "https://x"])");
  EXPECT_TRUE(array);
}

// ---- fingerprints -----------------------------------------------------------------------

TEST(Fingerprints, DigestReferenceValues) {
  const auto d = [](std::initializer_list<std::uint64_t> v) {
    return hash::hex16(files::fingerprint_digest(std::vector<std::uint64_t>(v)));
  };
  EXPECT_EQ(d({0}), "09f1fd9d03f0a9b4");
  EXPECT_EQ(d({1}), "4706842ff2a292f8");
  EXPECT_EQ(d({1, 2}), "b0b0593332bd3c4e");
  EXPECT_EQ(d({2, 1}), "78eba94434d66fe9");
  EXPECT_EQ(hash::hex16(0), "0000000000000000");
}

// A fake bundle with array files (only the folders the fingerprints read).
struct FakeBundle {
  TempDir dir;
  std::unique_ptr<store::dataset::Dataset> ds = std::make_unique<store::dataset::Dataset>();
  FakeBundle() { ds->path = dir.path(); }
  void array(const std::filesystem::path& rel, std::vector<std::uint32_t> values) {
    std::filesystem::create_directories((dir / rel).parent_path());
    auto w = store::array::write_file_u32(dir / rel, values);
    ASSERT_TRUE(w) << w.error().text();
  }
};

TEST(Fingerprints, KeysAndValuesFollowTheStoredArrays) {
  FakeBundle b;
  b.array("derived/layout/default/positions.f32", {1, 2, 3});
  b.array("derived/analysis/pagerank/a.u32", {1});
  b.array("derived/analysis/pagerank/b.u32", {2});
  b.array("derived/analysis/community/a.u32", {1});
  b.array("derived/analysis/community/b.u32", {2});
  b.dir.write("derived/analysis/pagerank/meta.json", "{}");
  std::filesystem::create_directories(b.dir / "derived/analysis/only-meta");
  b.dir.write("derived/analysis/only-meta/meta.json", "{}");
  const std::vector<std::string> names = {"pagerank", "community", "pagerank", "only-meta", "missing", "..", "a/b"};
  const auto prints = files::input_fingerprints(*b.ds, "default", names);
  std::vector<std::string> keys;
  for (const auto& [k, v] : prints) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"analysis:community", "analysis:pagerank", "layout:default"}));
  // Same arrays under the same names: the same value; meta.json does not count.
  EXPECT_EQ(prints.at("analysis:community"), prints.at("analysis:pagerank"));
  // Swapping the names of two arrays with different checksums changes the value.
  std::filesystem::rename(b.dir / "derived/analysis/community/a.u32", b.dir / "derived/analysis/community/c.u32");
  EXPECT_NE(files::input_fingerprints(*b.ds, std::nullopt, std::vector<std::string>{"community"}).at("analysis:community"),
            prints.at("analysis:pagerank"));
  EXPECT_TRUE(files::input_fingerprints(*b.ds, std::nullopt, {}).empty());
  EXPECT_TRUE(files::layout_fingerprint(*b.ds, "gone").empty());
  EXPECT_EQ(files::all_input_fingerprints(*b.ds, std::nullopt, "pagerank").size(), 1u);
}

// ---- the image state document -----------------------------------------------------------

TEST(ImageState, DocumentBesideTheImageWithSortedKeysAndWidenedFloats) {
  TempDir dir;
  state::ImageState s;
  s.dataset_id = "ds";
  s.size = {1600, 1200};
  s.camera = {{1.0, 2.0}, 1.5};
  s.style.edge_alpha = 0.1f;
  s.style.size.min_px = 4.0f;
  ASSERT_TRUE(state::write_image_state(zorva::fs::Place(dir / "view.png"), s));
  const std::string text = slurp(dir / "view.json");
  EXPECT_NE(text.find("\"zoom\": 3.0"), std::string::npos) << text;
  EXPECT_NE(text.find("\"edge_alpha\": 0.10000000149011612"), std::string::npos);
  EXPECT_NE(text.find("\"min_px\": 4.0"), std::string::npos);
  EXPECT_NE(text.find("\"layout\": null"), std::string::npos);
  EXPECT_NE(text.find("\"fingerprints\": {}"), std::string::npos);
  EXPECT_NE(text.find("\"mode\": \"Detail\""), std::string::npos);
  EXPECT_NE(text.find("\"stats\": \"PacketStats { nodes_in_region: 0,"), std::string::npos);
  const std::vector<std::string> order = {"camera", "dataset_id", "edges", "filters", "fingerprints", "layout", "legend",
                                          "mode",   "note",       "size",  "stats",   "style",        "zorva_version"};
  std::size_t last = 0;
  for (const auto& k : order) {
    const auto at = text.find("\n  \"" + k + "\": ");
    ASSERT_NE(at, std::string::npos) << k;
    EXPECT_GT(at, last) << k;
    last = at;
  }
  EXPECT_LT(text.find("\"base_node_px\""), text.find("\"color\""));  // style's keys in byte order too
  ASSERT_TRUE(state::write_image_state(zorva::fs::Place(dir / "noext"), s));
  EXPECT_TRUE(std::filesystem::exists(dir / "noext.json"));
  // Of an undirected dataset the note counts each edge once between two cells.
  EXPECT_NE(text.find("exact directed counts between cells"), std::string::npos);
  s.directed = false;
  const std::string undirected = state::image_state_json(s);
  EXPECT_EQ(undirected.find("exact directed counts"), std::string::npos) << undirected;
  EXPECT_NE(undirected.find("exact counts of the edges joining two cells"), std::string::npos) << undirected;
}

// ---- JSON text forms --------------------------------------------------------------------

struct Floats {
  double d = 0;
  float f = 0;
  std::map<std::uint64_t, int> by_number;
  std::map<std::string, int> by_text;
  std::string label;
};
constexpr auto describe(json::Tag<Floats>) {
  return json::record<Floats>("Floats", json::field("d", &Floats::d), json::field("f", &Floats::f),
                              json::field("by_number", &Floats::by_number), json::field("by_text", &Floats::by_text),
                              json::field("label", &Floats::label));
}

TEST(JsonForms, NumbersKeysAndStrings) {
  const auto compact_d = [](double d) { return json::to_compact(Floats{d, 0, {}, {}, {}}); };
  const auto compact_f = [](float f) { return json::to_compact(Floats{0, f, {}, {}, {}}); };
  const std::pair<double, std::string> doubles[] = {{1e16, "1e+16"},       {1e15, "1000000000000000.0"},
                                                    {0.00001, "0.00001"},  {0.000001, "1e-6"},
                                                    {-0.0, "-0.0"},        {3.0, "3.0"},
                                                    {std::nan(""), "null"}, {-std::numeric_limits<double>::infinity(), "null"}};
  for (const auto& [v, t] : doubles) EXPECT_EQ(compact_d(v), "{\"d\":" + t + ",\"f\":0.0,\"by_number\":{},\"by_text\":{},\"label\":\"\"}");
  const std::pair<float, std::string> floats[] = {
      {1e13f, "1e+13"}, {1e12f, "1000000000000.0"}, {0.000001f, "0.000001"}, {0.0000001f, "1e-7"}, {0.1f, "0.1"}};
  for (const auto& [v, t] : floats) EXPECT_NE(compact_f(v).find("\"f\":" + t + ","), std::string::npos) << t;
  Floats m{0, 0.1f, {{10, 1}, {2, 2}}, {{"a", 1}, {"B", 2}}, "\t\x1b\xc3\xa9"};
  const std::string c = json::to_compact(m);
  EXPECT_NE(c.find("\"by_number\":{\"2\":2,\"10\":1}"), std::string::npos) << c;
  EXPECT_NE(c.find("\"by_text\":{\"B\":2,\"a\":1}"), std::string::npos);
  EXPECT_NE(c.find("\"label\":\"\\t\\u001b\xc3\xa9\""), std::string::npos);
  // Through a value tree: keys sorted, the 32-bit float widened.
  const std::string tree = files::to_compact_text(files::to_value_tree(m));
  EXPECT_EQ(tree.rfind("{\"by_number\"", 0), 0u) << tree;
  EXPECT_NE(tree.find("\"f\":0.10000000149011612"), std::string::npos) << tree;
  // Pretty: an empty object and array without a line break inside.
  EXPECT_NE(json::to_pretty(Floats{}).find("\"by_number\": {},"), std::string::npos);
}

}  // namespace
}  // namespace zorva::workbench
