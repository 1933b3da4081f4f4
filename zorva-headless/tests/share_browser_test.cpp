// A written share folder opened in a real browser: headless Chromium driven over its
// DevTools protocol by the npm peer in tests/browser-peer (puppeteer-core, installed by
// scripts/setup.sh --test-peers). The page must load without errors, draw every node in
// its colour where the viewer's fit puts it, show a node's label on hover, move the picture
// with a drag and a wheel turn, and show hostile texts as text. Skipped where no Chromium
// is installed; fails when the peer is missing.
#include <gtest/gtest.h>

#include <cmath>

#include "headless_fixture.h"
#include "zorva/base/json/codec.h"
#include "zorva/base/json/writer.h"
#include "zorva/headless/share.h"
#include "zorva/render/style/color.h"
#include "zorva/store/manifest.h"
#include "zorva/testkit/process.h"
#include "zorva/testkit/temp_dir.h"

namespace zorva::headless::share {
namespace {

using namespace headless::testing;
using store::props::PropValue;

constexpr const char* kChromium = "/usr/bin/chromium";
const fs::path kPeer = fs::path(ZORVA_SOURCE_DIR) / "zorva-headless" / "tests" / "browser-peer";

constexpr const char* kScriptLabel = "</script><script>alert(1)</script>";
constexpr const char* kImgLabel = "<img src=x onerror=alert(2)>";
constexpr const char* kTitle = "<i>&amp;</i><img src=z onerror=alert(4)>";
// A label far longer than the tooltip, with no space to wrap at.
const std::string kLongLabel(5000, 'w');

// Twelve nodes on a circle of radius 10 joined in a ring, coloured by a categorical field
// whose names are markup; nodes 0 and 1 carry hostile labels, node 3 (at the top) a very long
// one, and the title is markup too.
struct Ring {
  TempDir dir;
  fs::path bundle;
  std::vector<geometry::Position> positions;
  Ring() {
    bundle = dir / "ring.zorva";
    TestGraph g;
    g.n = 12;
    for (std::uint32_t i = 0; i < g.n; ++i) g.edges.push_back({i, (i + 1) % g.n});
    auto names = std::make_shared<std::vector<std::string>>();
    auto kinds = std::make_shared<std::vector<std::string>>(
        std::vector<std::string>{"<b>even</b>", "<img src=y onerror=alert(3)>"});
    names->reserve(g.n);  // cells point into the texts
    std::vector<PropValue> name_cells, kind_cells;
    for (std::uint32_t i = 0; i < g.n; ++i) {
      g.text_ids.push_back("n" + std::to_string(i));
      names->push_back(i == 0 ? kScriptLabel : i == 1 ? kImgLabel : i == 3 ? kLongLabel : "node " + std::to_string(i));
      name_cells.push_back(PropValue::str((*names)[i]));
      kind_cells.push_back(PropValue::str((*kinds)[i % 2]));
      const double a = i * 3.14159265358979 / 6.0;
      positions.push_back({static_cast<float>(10.0 * std::cos(a)), static_cast<float>(10.0 * std::sin(a))});
    }
    g.node_props.push_back(prop("name", Kind::Utf8, name_cells, names));
    g.node_props.push_back(prop("kind", Kind::Categorical, kind_cells, kinds));
    auto ds = testkit::build_graph(bundle, g);
    EXPECT_TRUE(ds);
    save_layout(*ds, positions);
    auto m = store::manifest::Manifest::parse(read_text(bundle / "manifest.json"));
    EXPECT_TRUE(m);
    m->nodes.label_field = "name";
    m->name = kTitle;
    write_file(bundle / "manifest.json", m->to_pretty_json());
  }
};

struct Pixel {
  double x, y;
};

bool near_color(const Image& img, Pixel p, std::uint32_t packed, int tolerance = 3) {
  const auto x = static_cast<std::uint32_t>(std::lround(p.x)), y = static_cast<std::uint32_t>(std::lround(p.y));
  if (x >= img.width || y >= img.height) return false;
  const std::uint8_t* px = img.at(x, y);
  for (int c = 0; c < 3; ++c)
    if (std::abs(int(px[c]) - int((packed >> (8 * c)) & 0xff)) > tolerance) return false;
  return true;
}

// The peer's report on the page in an 800 × 600 window, hovering at `hover`; its
// screenshots go into `shots`. None (and a failure) when the peer did not run.
std::optional<json::Value> probe(const fs::path& page, const fs::path& shots, const std::vector<Pixel>& hover) {
  json::Value doc = json::Value::object();
  doc.insert("page", page.string());
  doc.insert("out", shots.string());
  doc.insert("width", 800.0);
  doc.insert("height", 600.0);
  json::Value::Array points;
  for (const Pixel q : hover) points.push_back(json::Value(json::Value::Array{json::Value(q.x), json::Value(q.y)}));
  doc.insert("hover", json::Value(std::move(points)));
  doc.insert("ratio", 2.0);
  write_file(shots / "spec.json", json::to_text(doc));
  // The browser's one-instance socket goes in TMPDIR.
  const testkit::TempDir sockets("zorva-chromium", testkit::kForSockets);
  const auto run = testkit::run_process({"node", (kPeer / "probe.mjs").string(), (shots / "spec.json").string()},
                                        {"TMPDIR=" + sockets.path().string()});
  if (run.status != 0) {
    ADD_FAILURE() << run.err;
    return std::nullopt;
  }
  auto report = json::parse(run.out);
  if (!report) {
    ADD_FAILURE() << run.out;
    return std::nullopt;
  }
  return std::move(*report);
}

// Inside the window and away from the panel: nodes under the panel are not looked at.
bool clear_of_panel(const json::Value& report, Pixel q) {
  const auto& r = report.find("panel")->as_array();
  return q.x > 4 && q.y > 4 && q.x < 796 && q.y < 596 &&
         !(q.x >= r[0].number_as_f64() - 8 && q.x <= r[2].number_as_f64() + 8 && q.y >= r[1].number_as_f64() - 8 &&
           q.y <= r[3].number_as_f64() + 8);
}

bool peer_ready() {
  if (!fs::exists(kPeer / "node_modules" / "puppeteer-core" / "package.json")) {
    ADD_FAILURE() << "the browser peer is not installed: run `npm ci` in " << kPeer.string()
                  << " (scripts/setup.sh --test-peers does it)";
    return false;
  }
  return true;
}

TEST(ShareBrowser, PageDrawsHoversPansZoomsAndKeepsTextsInert) {
  if (!fs::exists(kChromium)) FAIL() << "no " << kChromium;
  ASSERT_TRUE(peer_ready());
  Ring ring;
  auto p = render_view(ring.bundle, {}, "color kind\nnode-px 14", 800, 600, {}, false);
  ASSERT_TRUE(p) << p.error().text();
  const fs::path out = ring.dir / "share";
  auto s = write_share_bundle(*p, "all", 800, 600, 1000, out);
  ASSERT_TRUE(s) << s.error().text();

  // Where the viewer's fit puts each node in an 800 × 600 window (bounds of the circle).
  constexpr double W = 800, H = 600;
  float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
  for (const auto& q : ring.positions) {
    x0 = std::min(x0, q[0]), x1 = std::max(x1, q[0]), y0 = std::min(y0, q[1]), y1 = std::max(y1, q[1]);
  }
  const double cx = (x0 + x1) / 2.0, cy = (y0 + y1) / 2.0;
  const double fit = 0.92 * std::min(W / (x1 - x0), H / (y1 - y0));
  auto screen = [&](std::uint32_t v, double zoom, double dx = 0, double dy = 0) {
    return Pixel{(ring.positions[v][0] - cx) * zoom + W / 2 + dx, H / 2 - (ring.positions[v][1] - cy) * zoom + dy};
  };
  std::vector<std::uint32_t> color(12);
  for (std::uint32_t v = 0; v < 12; ++v) color[v] = render::style::pack_rgba(render::scene::node_color(p->scene, v));
  ASSERT_NE(color[0], color[1]);

  const Pixel n0 = screen(0, fit), n1 = screen(1, fit), n3 = screen(3, fit);
  auto report = probe(out / "index.html", ring.dir.path(), {n0, n1, Pixel{400, 300}, n3});
  ASSERT_TRUE(report);
  auto list = [&](const char* key) {
    std::vector<std::string> v;
    for (const auto& e : report->find(key)->as_array()) v.push_back(e.is_null() ? "(none)" : e.as_string());
    return v;
  };
  EXPECT_EQ(list("console_errors"), std::vector<std::string>{});
  EXPECT_EQ(list("page_errors"), std::vector<std::string>{});
  EXPECT_EQ(list("dialogs"), std::vector<std::string>{});  // no hostile text ran
  EXPECT_EQ(report->find("injected")->number_as_f64(), 0.0);
  EXPECT_FALSE(report->find("fail_shown")->as_bool());
  // Hover shows the label as text; nothing is shown far from every node.
  const std::vector<std::string> tips{std::string(kScriptLabel) + " (n0)", std::string(kImgLabel) + " (n1)", "(none)",
                                      kLongLabel + " (n3)"};
  EXPECT_EQ(list("tips"), tips);
  // A change of pixel ratio alone (the window moved to another screen) redraws the canvas at
  // the new ratio, and hover still finds every node.
  EXPECT_EQ(report->find("canvas_width_after_ratio")->number_as_f64(), 2 * W);
  EXPECT_EQ(list("tips_after_ratio"), tips);
  // Every tooltip shown stays whole inside the window, the long label and the one beside
  // the right edge (node 0) included.
  for (const auto& r : report->find("tip_rects")->as_array()) {
    const auto& b = r.as_array();
    if (b[2].number_as_f64() <= b[0].number_as_f64()) continue;  // hidden
    EXPECT_GE(b[0].number_as_f64(), 0.0);
    EXPECT_GE(b[1].number_as_f64(), 0.0);
    EXPECT_LE(b[2].number_as_f64(), W);
    EXPECT_LE(b[3].number_as_f64(), H);
  }
  const std::string panel = report->find("panel_text")->as_string();
  EXPECT_NE(panel.find(kTitle), std::string::npos) << panel;
  EXPECT_NE(panel.find("<img src=y onerror=alert(3)>"), std::string::npos) << panel;

  auto visible = [&](Pixel q) { return clear_of_panel(*report, q); };
  const Image initial = read_png(ring.dir / "initial.png"), panned = read_png(ring.dir / "panned.png"),
              fitted = read_png(ring.dir / "fitted.png"), zoomed = read_png(ring.dir / "zoomed.png"),
              restored = read_png(ring.dir / "restored.png");
  ASSERT_EQ(initial.width, 800u);
  double wheel = 1.0;  // the zoom factor of the wheel events the page received
  for (const auto& dy : report->find("wheel")->as_array()) wheel *= std::exp(-dy.number_as_f64() * 0.0015);
  EXPECT_GT(wheel, 1.05);
  int seen = 0;
  for (std::uint32_t v = 0; v < 12; ++v) {
    SCOPED_TRACE("node " + std::to_string(v));
    const Pixel a = screen(v, fit), moved = screen(v, fit, 120, 60), z = screen(v, fit * wheel);
    if (visible(a)) {
      ++seen;
      EXPECT_TRUE(near_color(initial, a, color[v]));
      EXPECT_TRUE(near_color(fitted, a, color[v]));
    }
    if (visible(moved)) {
      EXPECT_TRUE(near_color(panned, moved, color[v]));
    }
    if (visible(z)) {
      EXPECT_TRUE(near_color(zoomed, z, color[v]));
      EXPECT_TRUE(near_color(restored, z, color[v]));  // no saved view: V changes nothing
    }
  }
  EXPECT_GE(seen, 6);
  // The middle of the ring is empty background; the pan and the zoom changed the picture.
  EXPECT_TRUE(near_color(initial, {400, 300}, 0x17120f));
  EXPECT_FALSE(near_color(panned, screen(0, fit), color[0]));
  EXPECT_FALSE(near_color(zoomed, screen(0, fit), color[0]));
}

TEST(ShareBrowser, SavedViewOpensAndReturns) {
  if (!fs::exists(kChromium)) FAIL() << "no " << kChromium;
  ASSERT_TRUE(peer_ready());
  Ring ring;
  // Off-centre and twice the fit: the scope `view` keeps the nodes on the right.
  auto p = render_view(ring.bundle, {}, "color kind\nnode-px 14\nlook 5 0 2", 800, 600, {}, false);
  ASSERT_TRUE(p) << p.error().text();
  auto chosen = choose_nodes(*p, "view", 800, 600, 1000);
  ASSERT_TRUE(chosen);
  ASSERT_GE(chosen->nodes.size(), 3u);
  ASSERT_LT(chosen->nodes.size(), 12u);
  const fs::path out = ring.dir / "share";
  ASSERT_TRUE(write_share_bundle(*p, "view", 800, 600, 1000, out));
  auto report = probe(out / "index.html", ring.dir.path(), {});
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->find("page_errors")->as_array().empty());

  constexpr double W = 800, H = 600;
  float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
  for (const auto v : chosen->nodes) {
    const auto& q = ring.positions[v];
    x0 = std::min(x0, q[0]), x1 = std::max(x1, q[0]), y0 = std::min(y0, q[1]), y1 = std::max(y1, q[1]);
  }
  const double fit = 0.92 * std::min(W / (x1 - x0), H / (y1 - y0));
  auto at = [&](std::uint32_t v, double cx, double cy, double zoom) {
    return Pixel{(ring.positions[v][0] - cx) * zoom + W / 2, H / 2 - (ring.positions[v][1] - cy) * zoom};
  };
  const Image initial = read_png(ring.dir / "initial.png"), fitted = read_png(ring.dir / "fitted.png"),
              restored = read_png(ring.dir / "restored.png");
  for (const auto v : chosen->nodes) {
    SCOPED_TRACE("node " + std::to_string(v));
    const auto color = render::style::pack_rgba(render::scene::node_color(p->scene, v));
    const Pixel saved = at(v, p->center[0], p->center[1], p->zoom);
    const Pixel fitted_at = at(v, (x0 + x1) / 2.0, (y0 + y1) / 2.0, fit);
    if (clear_of_panel(*report, saved)) {
      EXPECT_TRUE(near_color(initial, saved, color));   // opens on the saved view
      EXPECT_TRUE(near_color(restored, saved, color));  // V returns to it
    }
    if (clear_of_panel(*report, fitted_at)) {
      EXPECT_TRUE(near_color(fitted, fitted_at, color));
    }
  }
}

}  // namespace
}  // namespace zorva::headless::share
