// `export --color` and `--size` through the built zorva-graph: the colours and sizes the
// scene maps, written per node, and the refusals of sources that do not resolve.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "zorva/layout/slots/slot.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/process.h"
#include "zorva/testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class ExportVisuals : public ::testing::Test {
 protected:
  void SetUp() override {
    // in-degrees ann 2, bob 1, cy 2, dee 0; out-degrees ann 1, bob 1, cy 2, dee 1
    std::ofstream(dir_ / "g.csv") << "source,target\nann,bob\nbob,cy\ncy,ann\ncy,cy\ndee,ann\n";
    ASSERT_EQ(run({"import", (dir_ / "g.csv").string(), "--out", bundle_}).status, 0);
    auto ds = zorva::store::dataset::open(bundle_);
    ASSERT_TRUE(ds) << ds.error().text();
    std::vector<zorva::layout::slot::Position> pos;
    for (std::uint64_t i = 0; i < ds->node_count(); ++i) pos.push_back({static_cast<float>(i), 1.0f});
    auto result = zorva::layout::slot::from_positions(*ds, std::move(pos), "imported", "test");
    ASSERT_TRUE(result) << result.error().text();
    ASSERT_TRUE(zorva::layout::slot::save(*ds, *result));
  }

  zorva::testkit::ProcessRun run(std::vector<std::string> args) const {
    args.insert(args.begin(), ZORVA_PROGRAM);
    return zorva::testkit::run_process(args, {});
  }

  // Node ID -> its viz:color and viz:size elements as written.
  static std::map<std::string, std::pair<std::string, std::string>> visuals(const std::string& gexf) {
    std::map<std::string, std::pair<std::string, std::string>> out;
    const std::regex node(R"re(<node id="([^"]+)"[^>]*>([\s\S]*?)</node>)re");
    const std::regex color(R"(<viz:color [^>]*/>)"), size(R"(<viz:size [^>]*/>)");
    for (auto it = std::sregex_iterator(gexf.begin(), gexf.end(), node); it != std::sregex_iterator(); ++it) {
      const std::string body = (*it)[2];
      std::smatch c, s;
      std::regex_search(body, c, color);
      std::regex_search(body, s, size);
      out[(*it)[1]] = {c.empty() ? "" : c[0].str(), s.empty() ? "" : s[0].str()};
    }
    return out;
  }

  zorva::testkit::TempDir tmp_{"zorva-export-visuals"};
  const fs::path dir_ = tmp_.path();
  const std::string bundle_ = (dir_ / "g.zorva").string();
};

TEST_F(ExportVisuals, ColorsAndSizesAsTheSceneMapsThem) {
  const std::string out = (dir_ / "v.gexf").string();
  const auto r = run({"export", bundle_, "--out", out, "--color", "in-degree", "--size", "out-degree"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto v = visuals(zorva::testkit::slurp(out));
  ASSERT_EQ(v.size(), 4u);
  // in-degree on the automatic (here linear) scale over [0, 2] and the default ember
  // palette: 0 at its first control point, 2 at its last
  EXPECT_EQ(v.at("dee").first, R"(<viz:color r="91" g="24" b="48" a="1"/>)");
  EXPECT_EQ(v.at("ann").first, R"(<viz:color r="247" g="208" b="100" a="1"/>)");
  EXPECT_EQ(v.at("cy").first, v.at("ann").first);
  EXPECT_NE(v.at("bob").first, v.at("ann").first);
  // out-degree on the square-root scale over [1, 2]: 3 px at the low end, 18 at the top
  EXPECT_EQ(v.at("ann").second, R"(<viz:size value="3"/>)");
  EXPECT_EQ(v.at("cy").second, R"(<viz:size value="18"/>)");

  const std::string only_size = (dir_ / "s.gexf").string();
  ASSERT_EQ(run({"export", bundle_, "--out", only_size, "--size", "in-degree"}).status, 0);
  const auto s = visuals(zorva::testkit::slurp(only_size));
  EXPECT_EQ(s.at("ann").first, "");  // no colours without --color
  EXPECT_EQ(s.at("dee").second, R"(<viz:size value="3"/>)");
}

TEST_F(ExportVisuals, SourcesThatDoNotResolveAreRefusedBeforeWriting) {
  struct Case {
    std::vector<std::string> option;
    std::string message;
  };
  const Case cases[] = {
      {{"--color", "prop:nope"}, "no node property `nope`"},
      {{"--color", "in-degree", "--size", "analysis:missing"}, "missing"},
      {{"--size", "out-degree", "--layout", "none"}, "--color and --size need a layout (see --layout)"},
  };
  for (const Case& c : cases) {
    const std::string out = (dir_ / "x.gexf").string();
    std::vector<std::string> args{"export", bundle_, "--out", out};
    args.insert(args.end(), c.option.begin(), c.option.end());
    const auto r = run(args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out));
  }
}

}  // namespace
