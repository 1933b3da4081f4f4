// The share folder: data.js's exact text on a tiny view, the nodes each scope gives on
// the showcase, the edges kept, refusals, and how the folder reaches the disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "headless_fixture.h"
#include "zorva/base/base64.h"
#include "zorva/base/json/writer.h"
#include "zorva/core/budget.h"
#include "zorva/headless/share.h"
#include "zorva/store/manifest.h"
#include "zorva/testkit/foreign_ipc.h"
#include "zorva/testkit/heap_peak.h"
#include "zorva/testkit/process.h"

namespace zorva::headless::share {
namespace {

using namespace headless::testing;
using store::props::PropValue;

// Names `field` as the node label field in the bundle's manifest.
void set_label_field(const fs::path& bundle, const std::string& field) {
  auto m = store::manifest::Manifest::parse(read_text(bundle / "manifest.json"));
  ASSERT_TRUE(m);
  m->nodes.label_field = field;
  write_file(bundle / "manifest.json", m->to_pretty_json());
}

// Three nodes "a", "b", "c" named "Alpha", "" and none; edges a->b, b->b, c->a.
struct Tiny {
  TempDir dir;
  fs::path bundle;
  Tiny() {
    bundle = dir / "tiny.zorva";
    TestGraph g;
    g.n = 3;
    g.edges = {{0, 1}, {1, 1}, {2, 0}};
    g.text_ids = {"a", "b", "c"};
    auto texts = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"Alpha", ""});
    g.node_props.push_back(
        prop("name", Kind::Utf8, {PropValue::str("Alpha"), PropValue::str(""), PropValue::null()}, texts));
    auto ds = testkit::build_graph(bundle, g);
    EXPECT_TRUE(ds);
    save_layout(*ds, {{0.0f, 0.0f}, {1.5f, -2.0f}, {3.0f, 1.0f}});
    set_label_field(bundle, "name");
  }
  PreparedRender prepare(const std::string& script = {}) const {
    auto p = render_view(bundle, {}, script, 400, 300, {}, false, false);  // as `share` prepares it
    EXPECT_TRUE(p) << p.error().text();
    return std::move(*p);
  }
};

std::string dataset_id(const fs::path& bundle) {
  return store::manifest::Manifest::parse(read_text(bundle / "manifest.json"))->dataset_id.substr(0, 12);
}

TEST(ShareData, TinyViewIsWrittenExactly) {
  Tiny t;
  const PreparedRender p = t.prepare();
  auto d = share_data(p, "all", 400, 300, 10);
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_EQ(d->summary, (ShareSummary{3, 3, false}));
  // Positions: 0, 0 | 1.5, -2 | 3, 1 as little-endian floats; edges (0,1) (1,1) (2,0);
  // every node in the default colour (#dbdbdb) and size (4 px).
  const std::string want =
      "window.ZORVA_DATA = {\"colors\":\"29vb/9vb2//b29v/\",\"edges\":\"AAAAAAEAAAABAAAAAQAAAAIAAAAAAAAA\","
      "\"labels\":[\"Alpha (a)\",\"b\",\"c\"],\"legend\":{\"categories\":[],\"notes\":[],\"title\":\"uniform\"},"
      "\"meta\":{\"bounds\":[0.0,-2.0,3.0,1.0],\"camera\":null,\"edgeAlpha\":0.25,"
      "\"subtitle\":\"3 of 3 nodes, 3 edges \u00b7 scope: all \u00b7 dataset " +
      dataset_id(t.bundle) +
      "\",\"title\":\"test\"},\"positions\":\"AAAAAAAAAAAAAMA/AAAAwAAAQEAAAIA/\",\"sizes\":\"AACAQAAAgEAAAIBA\"};\n";
  EXPECT_EQ(d->text(), want);
}

// 3,000 nodes with text IDs whose labels run to 4 KiB, some growing when escaped (quotes, a
// line break), others of two-byte characters, empty or null; `want` is the page's labels.
struct LongLabels {
  static constexpr std::uint32_t kNodes = 3000;
  fs::path bundle;
  std::string want;
  explicit LongLabels(const fs::path& at) : bundle(at) {
    TestGraph g;
    g.n = kNodes;
    auto texts = std::make_shared<std::vector<std::string>>();
    std::vector<PropValue> cells;
    std::vector<geometry::Position> positions;
    for (std::uint32_t i = 0; i < kNodes; ++i) {
      g.text_ids.push_back("node-" + std::to_string(i));
      g.edges.push_back({i, (i + 1) % kNodes});
      positions.push_back({static_cast<float>(i % 60), static_cast<float>(i / 60)});
      std::string text;
      if (i % 4 == 0) {
        for (std::size_t k = 0; text.size() < 4096; ++k) text += k % 7 == 0 ? "\"q\"\n" : "plain ";
      } else if (i % 4 == 1) {
        for (std::uint32_t k = 0; k < 2000; ++k) text += "\u00e9";
      } else if (i % 4 == 2) {
        text.assign(i % 8 == 2 ? 0 : 3000, 'x');
      }
      texts->push_back(std::move(text));
    }
    for (std::uint32_t i = 0; i < kNodes; ++i)
      cells.push_back(i % 8 == 3 ? PropValue::null() : PropValue::str((*texts)[i]));
    g.node_props.push_back(prop("name", Kind::Utf8, cells, texts));
    auto ds = testkit::build_graph(bundle, g);
    EXPECT_TRUE(ds);
    if (!ds) return;
    save_layout(*ds, positions);
    set_label_field(bundle, "name");

    want = "\"labels\":[";
    for (std::uint32_t i = 0; i < kNodes; ++i) {
      if (i) want += ',';
      const std::string id = "node-" + std::to_string(i);
      json::append_json_string(want, i % 8 == 3 || (*texts)[i].empty() ? id : (*texts)[i] + " (" + id + ")");
    }
    want += "],";
  }
};

// The share's labels of `bundle` with the view's budget `b`.
HeadlessResult<ShareData> share_labels(const fs::path& bundle, const budget::SharedBudget& b,
                                       const std::function<void(PreparedRender&)>& before = {}) {
  auto p = render_view(bundle, {}, std::nullopt, 400, 300, {}, false, false);
  EXPECT_TRUE(p) << p.error().text();
  if (!p) return fail(std::move(p.error()));
  auto view = budget::MemoryBudget::admit(b, 0, "the view");
  EXPECT_TRUE(view);
  p->memory = std::move(*view);
  if (before) before(*p);
  return share_data(*p, "all", 400, 300, 1'000'000);
}

bool has_labels(const ShareData& d, const std::string& want) {
  const std::string text = d.text();
  const auto at = text.find("\"labels\":[");
  return at != std::string::npos && text.compare(at, want.size(), want) == 0;
}

// What the labels hold is admitted before they are made, however long the values. A roomy
// budget sees at least the labels' text reserved, and at most about twice it; half of that
// refuses, holding nothing after.
TEST(ShareData, LongLabelsAreAdmittedBeforeTheyAreMade) {
  TempDir dir;
  const LongLabels fixture(dir / "long.zorva");
  const auto roomy = budget::MemoryBudget::make(std::uint64_t{1} << 32, [] { return std::uint64_t{0}; });
  auto shared = share_labels(fixture.bundle, roomy);
  ASSERT_TRUE(shared) << shared.error().text();
  EXPECT_TRUE(has_labels(*shared, fixture.want)) << "the labels differ from what the values give";
  const std::uint64_t labels = fixture.want.size();
  EXPECT_GE(roomy->peak(), labels);
  EXPECT_LE(roomy->peak(), 2 * labels + (std::uint64_t{1} << 20));
  EXPECT_EQ(roomy->reserved(), 0u);

  const auto half = budget::MemoryBudget::make(roomy->peak() / 2, [] { return std::uint64_t{0}; });
  auto refused = share_labels(fixture.bundle, half);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("the share's data needs"), std::string::npos) << refused.error().text();
  EXPECT_EQ(half->reserved(), 0u);
}

// A label column another writer gave another form (compressed, in several batches, off its
// alignment, view strings) is read into copies: what the share holds while it reads them is
// admitted, and the page's labels are those of the plain bundle. The table's cache is made
// smaller than the column, as it is for a column past its bound: each read is a copy of its own.
TEST(ShareData, LabelsReadFromAForeignColumnAreAdmittedWhileHeld) {
  if (!testkit::HeapPeak::available()) GTEST_SKIP() << "the heap is counted by the sanitizer's allocator";
  TempDir dir;
  const LongLabels fixture(dir / "long.zorva");
  const auto uncached = [](PreparedRender& p) {
    // The dataset was opened for this share alone.
    const_cast<store::dataset::Dataset&>(*p.dataset).node_props.cache = std::make_unique<store::props::ShardCache>(1);
  };
  for (const testkit::IpcForm& form : testkit::foreign_ipc_forms()) {
    SCOPED_TRACE(form.name);
    const fs::path bundle = testkit::foreign_copy(fixture.bundle, form);
    const auto roomy = budget::MemoryBudget::make(std::uint64_t{1} << 32, [] { return std::uint64_t{0}; });
    std::uint64_t held = 0;
    {
      const testkit::HeapPeak heap;
      auto shared = share_labels(bundle, roomy, uncached);
      held = heap.bytes();
      ASSERT_TRUE(shared) << shared.error().text();
      EXPECT_TRUE(has_labels(*shared, fixture.want)) << "the labels differ from the plain bundle's";
    }
    // Beside what is admitted: the view, its scene and the page's fixed data, under 1 MiB here.
    EXPECT_LE(held, roomy->peak() + (std::uint64_t{1} << 20)) << "admitted " << roomy->peak();
    EXPECT_EQ(roomy->reserved(), 0u);
  }
}

TEST(ShareData, ViewScopeWritesTheCameraAndFiltersDecideTheNodes) {
  Tiny t;
  // A view of node b alone, one layout unit wide: the camera restores exactly that.
  PreparedRender p = t.prepare();
  p.center = {1.5, -2.0};
  p.zoom = 400.0;
  auto d = share_data(p, "view", 400, 300, 10);
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_NE(d->text().find("\"camera\":{\"cx\":1.5,\"cy\":-2.0,\"span\":1.0},\"edgeAlpha\":"), std::string::npos);
  EXPECT_NE(d->text().find("\"labels\":[\"b\"]"), std::string::npos);
  // Hidden edges: nothing in `edges`, 0 in the subtitle.
  auto hidden = share_data(t.prepare("hide edges"), "all", 400, 300, 10);
  ASSERT_TRUE(hidden);
  EXPECT_NE(hidden->text().find("\"edges\":\"\""), std::string::npos);
  EXPECT_NE(hidden->text().find("3 of 3 nodes, 0 edges \u00b7"), std::string::npos);
}

// The decoded (source, target) pairs of data.js.
std::vector<std::pair<std::uint32_t, std::uint32_t>> edge_pairs(const std::string& text) {
  const auto at = text.find("\"edges\":\"") + 9;
  auto bytes = base64::decode(text.substr(at, text.find('"', at) - at));
  EXPECT_TRUE(bytes);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  for (std::size_t i = 0; bytes && i + 8 <= bytes->size(); i += 8) {
    std::uint32_t s, t;
    std::memcpy(&s, bytes->data() + i, 4);
    std::memcpy(&t, bytes->data() + i + 4, 4);
    out.emplace_back(s, t);
  }
  return out;
}

TEST(ShareData, EdgesBetweenBundleNodesLowestIndexFirst) {
  Tiny t;
  const PreparedRender p = t.prepare();
  using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  struct Case {
    const char* scope;
    std::uint64_t max;
    Pairs want;
  } cases[] = {
      {"all", 10, {{0, 1}, {1, 1}, {2, 0}}},  // the self-loop is (i, i)
      {"all", 2, {{1, 0}}},                   // nodes a, c (stride 2): only c->a joins them
      {"all", 1, {}},                         // node a alone
  };
  for (const auto& c : cases) {
    auto d = share_data(p, c.scope, 400, 300, c.max);
    ASSERT_TRUE(d) << d.error().text();
    EXPECT_EQ(edge_pairs(d->text()), c.want) << "max " << c.max;
  }
}

class ShareScopes : public ShowcaseSuite<> {};

std::vector<std::uint32_t> range(std::uint32_t from, std::uint32_t to, std::uint32_t step = 1) {
  std::vector<std::uint32_t> v;
  for (std::uint32_t i = from; i < to; i += step) v.push_back(i);
  return v;
}

TEST_F(ShareScopes, NodesOfEachScope) {
  struct Case {
    const char* name;
    const char* script;
    const char* scope;
    std::uint64_t max;
    std::vector<std::uint32_t> nodes;
    bool sampled;
    double zoom = 0;  // with cx, cy: the camera set directly (0: as prepared)
    double cx = 0, cy = 0;
  } cases[] = {
      {"all within max", "", "all", 24, range(0, 24), false},
      {"all thinned by 3", "", "all", 8, range(0, 24, 3), true},
      {"all to one node", "", "all", 1, {0}, true},
      {"all under a filter", "filter kind = a", "all", 100, range(0, 8), false},
      {"all thinned, then filtered", "filter kind = b", "all", 12, range(8, 16, 2), true},
      {"view of cluster b", "", "view", 100, range(8, 16), false, 30, 10, 0},
      {"view of everything", "", "view", 100, range(0, 24), false},
      {"view of cluster b thinned", "", "view", 4, {}, true, 30, 10, 0},
      {"analysis scope", "", "leiden/community=1", 100, range(8, 16), false},
      {"analysis scope thinned, not sampled", "", "leiden/community=2", 3, {16, 19, 22}, false},
      {"analysis scope under a filter", "filter score >= 4", "leiden/community=2", 100, range(16, 23), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PreparedRender p = prepare(c.script);
    if (c.zoom > 0) {
      p.center = {c.cx, c.cy};
      p.zoom = c.zoom;
    }
    auto got = choose_nodes(p, c.scope, 400, 300, c.max);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->sampled, c.sampled);
    if (c.nodes.empty()) {
      // Every second node of the cluster in the index's order: four of them, all in b.
      EXPECT_EQ(got->nodes.size(), 4u);
      for (auto v : got->nodes) EXPECT_TRUE(v >= 8 && v < 16) << v;
      EXPECT_TRUE(std::is_sorted(got->nodes.begin(), got->nodes.end()));
    } else {
      EXPECT_EQ(got->nodes, c.nodes);
    }
  }
}

TEST_F(ShareScopes, Refusals) {
  struct Case {
    const char* script;
    const char* scope;
    std::uint64_t max;
    const char* message;  // contained in the error's text
  } cases[] = {
      {"", "all", 0, "--max must be at least 1"},
      {"", "view", 0, "--max must be at least 1"},
      {"filter score >= 100", "all", 10, "the scope holds no nodes"},
      {"filter score >= 100", "view", 10, "the scope holds no nodes"},
      {"look 1000 1000 10", "view", 10, "the scope holds no nodes"},
      {"", "leiden/community=9", 10, "the scope holds no nodes"},
      {"", "nothing/here", 10, "nothing"},
      {"", "", 10, ""},
      {"", "View", 10, "View"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.scope) + " / " + c.script);
    const PreparedRender p = prepare(c.script);
    auto got = choose_nodes(p, c.scope, 400, 300, c.max);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().text().find(c.message), std::string::npos) << got.error().text();
  }
}

TEST_F(ShareScopes, ViewWithoutAreaIsRefused) {
  PreparedRender p = prepare("");
  p.zoom = 0.0;
  auto got = choose_nodes(p, "view", 400, 300, 10);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().text().find("shows no area"), std::string::npos) << got.error().text();
}

// Names of the entries in `dir`, sorted.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ShareFolder, NewExistingAndFailedWrites) {
  Tiny t;
  const PreparedRender p = t.prepare();
  const std::vector<std::string> three{"data.js", "index.html", "viewer.js"};

  // A new folder under missing parents: the three files and nothing else beside it.
  const fs::path out = t.dir / "a" / "b" / "share";
  auto s = write_share_bundle(p, "all", 400, 300, 10, out);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(*s, (ShareSummary{3, 3, false}));
  EXPECT_EQ(entries(out), three);
  EXPECT_EQ(entries(out.parent_path()), std::vector<std::string>{"share"});
  EXPECT_EQ(read_text(out / "index.html"), page_text());
  EXPECT_EQ(read_text(out / "viewer.js"), viewer_text());
  EXPECT_EQ(read_text(out / "data.js"), share_data(p, "all", 400, 300, 10)->text());

  // An existing folder keeps its other files; the three are replaced.
  write_file(out / "notes.txt", "mine");
  write_file(out / "data.js", "old");
  ASSERT_TRUE(write_share_bundle(p, "all", 400, 300, 1, out / ""));
  EXPECT_EQ(read_text(out / "notes.txt"), "mine");
  EXPECT_NE(read_text(out / "data.js").find("1 of 3 nodes"), std::string::npos);
  EXPECT_EQ(entries(out).size(), 4u);

  // Failures leave nothing: no folder, no parents made for it, no staging debris, and an
  // existing folder as it was.
  const fs::path fresh = t.dir / "c" / "d" / "share";
  EXPECT_FALSE(write_share_bundle(p, "all", 400, 300, 0, fresh));
  EXPECT_FALSE(write_share_bundle(p, "leiden/community=1", 400, 300, 10, fresh));
  EXPECT_FALSE(write_share_bundle(p, "all", 400, 300, 10, t.dir / "c" / std::string(300, 'x')));
  EXPECT_FALSE(fs::exists(t.dir / "c"));
  EXPECT_FALSE(write_share_bundle(p, "all", 400, 300, 0, out));
  EXPECT_NE(read_text(out / "data.js").find("1 of 3 nodes"), std::string::npos);
  EXPECT_EQ(entries(out).size(), 4u);
  EXPECT_EQ(entries(out.parent_path()), std::vector<std::string>{"share"});

  // What a share killed while it staged left beside its place goes with the next share of
  // that name; a staging of a share still running, or of another name, stays.
  const fs::path killed = t.dir / "k";
  const std::string dead = std::to_string(testkit::ended_process_id());
  const std::string live = std::to_string(::getppid());
  const std::string left = "share.tmp" + dead + "-0123456789abcdef", running = "share.tmp" + live + "-0123456789abcdef",
                    other = "other.tmp" + dead + "-0123456789abcdef";
  for (const std::string& name : {left, running, other}) write_file(killed / name / "data.js", "half");
  ASSERT_TRUE(write_share_bundle(p, "all", 400, 300, 10, killed / "share"));
  EXPECT_EQ(entries(killed), (std::vector<std::string>{other, "share", running}));

  // A file where the folder should be is refused and kept.
  write_file(t.dir / "file", "x");
  auto f = write_share_bundle(p, "all", 400, 300, 10, t.dir / "file");
  ASSERT_FALSE(f);
  EXPECT_NE(f.error().text().find("is not a folder"), std::string::npos) << f.error().text();
  EXPECT_EQ(read_text(t.dir / "file"), "x");
}

// A folder counts as an earlier share's by its page alone: the title and the two scripts
// in order, in a regular file of page size. Anything else there is the user's, and is
// replaced only with force; a folder at one of the names is refused by the output check,
// force or not, before any work.
TEST(ShareFolder, AnEarlierSharesFolderIsKnownByItsPage) {
  Tiny t;
  const fs::path d = t.dir / "site";
  fs::create_directories(d);
  const std::string marks =
      "<title>Zorva view</title>\n<script src=\"data.js\"></script>\n<script src=\"viewer.js\"></script>\n";
  struct Case {
    const char* what;
    std::function<void()> make;
    bool ours;
  };
  const Case cases[] = {
      {"the page as carried", [&] { write_file(d / "index.html", std::string(page_text())); }, true},
      {"a page of another version", [&] { write_file(d / "index.html", "<!-- v2 -->" + marks); }, true},
      {"no index.html", [] {}, false},
      {"a page of its own", [&] { write_file(d / "index.html", "<title>My view</title>"); }, false},
      {"the scripts the other way round",
       [&] {
         write_file(d / "index.html", "<title>Zorva view</title><script src=\"viewer.js\"></script>"
                                      "<script src=\"data.js\"></script><script src=\"viewer.js\"></script>");
       },
       false},
      {"a page far too long", [&] { write_file(d / "index.html", marks + std::string(std::size_t{2} << 20, ' ')); },
       false},
      {"a link to the page",
       [&] {
         write_file(t.dir / "page.html", std::string(page_text()));
         fs::create_symlink(t.dir / "page.html", d / "index.html");
       },
       false},
      {"a pipe", [&] { ASSERT_EQ(::mkfifo((d / "index.html").c_str(), 0600), 0); }, false},
      {"a folder", [&] { fs::create_directory(d / "index.html"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(d / "index.html");
    c.make();
    auto checked = store::output::check(share_request(d));
    if (fs::is_directory(fs::symlink_status(d / "index.html"))) {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().text("share", "--out"), (d / "index.html").string() +
                                                            " is a folder where the share writes a file; move it "
                                                            "away or give --out another folder");
      continue;
    }
    // Nor is a pipe a file it may write, or replace.
    if (fs::is_fifo(fs::symlink_status(d / "index.html"))) {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().text("share", "--out"),
                (d / "index.html").string() +
                    " is a named pipe, where the share cannot be written; move it away or give --out another path");
      continue;
    }
    ASSERT_TRUE(checked) << checked.error().text("share");
    EXPECT_EQ(written_by_share(*checked->folder()), c.ours);
    auto plain = check_out(*checked, false);
    EXPECT_EQ(static_cast<bool>(plain), c.ours || !fs::exists(fs::symlink_status(d / "index.html")));
    if (!plain) {
      EXPECT_EQ(plain.error().text(), (d / "index.html").string() +
                                          " exists and no earlier share wrote it; move it away or choose another "
                                          "output (--force replaces it)");
    }
    EXPECT_TRUE(check_out(*checked, true));
  }
}

}  // namespace
}  // namespace zorva::headless::share
