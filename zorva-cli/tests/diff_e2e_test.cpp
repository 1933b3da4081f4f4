// `zorva-graph diff` on two imports of an edited edge list, each with a stored Leiden
// partition written here (the newer one splits a community), and `analyze` of the
// community analyses together.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "zorva/analysis/result.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/process.h"
#include "zorva/testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ProgramRun = zorva::testkit::ProcessRun;
namespace result = zorva::analysis::result;

class DiffEndToEnd : public ::testing::Test {
 protected:
  fs::path at(const std::string& name) const { return dir_ / name; }
  ProgramRun run(std::vector<std::string> args) const {
    args.insert(args.begin(), ZORVA_PROGRAM);
    return zorva::testkit::run_process(args, {"ZORVA_LOCK_DIR=" + at("locks").string()});
  }
  // Imports the edge list as a directed bundle and stores a "leiden" partition given by
  // node ID, with one statistic.
  std::string import(const std::string& name, const std::string& edges,
                     const std::map<std::string, std::uint32_t>& communities, double modularity) const {
    std::ofstream(at(name + ".csv"), std::ios::binary) << edges;
    const std::string bundle = at(name + ".zorva").string();
    const ProgramRun imp = run({"import", at(name + ".csv").string(), "--out", bundle});
    EXPECT_EQ(imp.status, 0) << imp.err;
    auto ds = zorva::store::dataset::open(bundle);
    EXPECT_TRUE(ds);
    if (!ds) return bundle;
    std::vector<std::uint32_t> codes;
    for (std::uint32_t v = 0; v < ds->node_count(); ++v) codes.push_back(communities.at(zorva::store::ids::node_id_text(*ds, v)));
    auto r = result::AnalysisResult::make("leiden", "test", "undirected");
    r.meta.dataset_id = ds->manifest.dataset_id;
    r.add_column("community", result::EntityKind::Node, result::Partition{3, 0}, "", codes);
    r.set_stat("modularity", modularity);
    EXPECT_TRUE(result::write(*ds, r));
    return bundle;
  }

  zorva::testkit::TempDir tmp_{"zorva-diff"};
  const fs::path dir_ = tmp_.path();
};

// Two triangles a and b linked through c1; the newer version drops c1 and the link a3->b1,
// adds d1 -> b1, b2 -> a2 and a parallel a1 -> a2, and splits community b.
const char* kOlder = "source,target\na1,a2\na2,a3\na3,a1\na3,b1\nb1,b2\nb2,b3\nb3,b1\nb3,c1\nc1,a1\n";
const char* kNewer = "source,target\na1,a2\na2,a3\na3,a1\nb1,b2\nb2,b3\nb3,b1\nb2,a2\nd1,b1\na1,a2\n";

TEST_F(DiffEndToEnd, ReportsAnEditedEdgeList) {
  const std::string older =
      import("old", kOlder, {{"a1", 0}, {"a2", 0}, {"a3", 0}, {"c1", 0}, {"b1", 1}, {"b2", 1}, {"b3", 1}}, 0.25);
  const std::string newer =
      import("new", kNewer, {{"a1", 0}, {"a2", 0}, {"a3", 0}, {"b1", 1}, {"d1", 1}, {"b2", 2}, {"b3", 2}}, 0.375);
  const ProgramRun d = run({"diff", older, newer, "--json", at("report.json").string()});
  ASSERT_EQ(d.status, 0) << d.err;
  // In-degrees before (a1..b3, c1): 2,1,1,2,1,1,1 and now (a1..b3, d1): 1,3,1,2,1,1,0; the
  // z changes and the NMI (igraph's compare_communities) were worked out apart from this code.
  EXPECT_EQ(d.out,
            "nodes       7 → 7  (+1 −1)\n"
            "edge pairs  9 → 8  (+2 −3)\n"
            "rising (Δ in-degree z):\n"
            "  a2                                         +2.579  in 1 → 3\n"
            "falling:\n"
            "  a1                                         -1.906  in 2 → 1\n"
            "Leiden communities across versions: NMI 0.813\n"
            "  leiden/modularity                              0.250000       0.375000 +0.125000\n");
  EXPECT_TRUE(std::regex_match(d.err, std::regex("compared in [0-9]+\\.[0-9]s\n"))) << d.err;

  std::ifstream in(at("report.json"), std::ios::binary);
  std::stringstream json;
  json << in.rdbuf();
  const std::string text = json.str();
  EXPECT_EQ(text.substr(0, 60), "{\n  \"community_nmi\": 0.8132898335036761,\n  \"edge_pairs\": [\n ")
      << text.substr(0, 80);
  for (const char* piece : {"\"nodes_added\": 1,", "\"pairs_removed\": 3,",
                            "\"falling\": [\n    {\n      \"dz\": -1.9055",
                            "{\n      \"dz\": 2.5791", "\"in_before\": 1,\n      \"in_now\": 3,\n      \"node\": \"a2\"",
                            "\"stats\": [\n    {\n      \"newer\": 0.375,\n      \"older\": 0.25,\n      \"stat\": \"leiden/modularity\"\n    }\n  ]\n}"})
    EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n" << text;
  EXPECT_NE(text.find("\"older\": \"" + older + "\""), std::string::npos);
  EXPECT_NE(text.back(), '\n');

  // Against itself: no changes and full agreement.
  const ProgramRun same = run({"diff", older, older});
  ASSERT_EQ(same.status, 0) << same.err;
  EXPECT_NE(same.out.find("nodes       7 → 7  (+0 −0)\nedge pairs  9 → 9  (+0 −0)\n"
                          "rising (Δ in-degree z):\nfalling:\n"),
            std::string::npos)
      << same.out;
  EXPECT_NE(same.out.find("NMI 1.000\n"), std::string::npos);

  const ProgramRun missing = run({"diff", older, at("nothing").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Error: no dataset bundle at " + at("nothing").string() + ": the path does not exist\n");
}

TEST_F(DiffEndToEnd, AnalyzeRunsTheCommunityAnalysesTogether) {
  std::ofstream(at("g.csv"), std::ios::binary) << kOlder;
  const std::string bundle = at("g.zorva").string();
  ASSERT_EQ(run({"import", at("g.csv").string(), "--out", bundle}).status, 0);
  // roles and mixing group by the "leiden" result that this same run stores first.
  const ProgramRun a = run({"analyze", bundle, "--only", "leiden,louvain,infomap,roles,mixing"});
  ASSERT_EQ(a.status, 0) << a.err;
  for (const char* line : {"\nleiden ", "\nlouvain ", "\ninfomap ", "\nroles ", "\nmixing "})
    EXPECT_NE(("\n" + a.out).find(line), std::string::npos) << line << a.out;
  EXPECT_NE(a.out.find("nmi_leiden="), std::string::npos) << a.out;
  EXPECT_NE(a.out.find("assortativity="), std::string::npos) << a.out;
  for (const char* name : {"leiden/meta.json", "louvain/meta.json", "infomap/module.u32", "roles/role.u8",
                           "mixing/local.f64"})
    EXPECT_TRUE(fs::exists(fs::path(bundle) / "derived" / "analysis" / name)) << name;

  const ProgramRun bad = run({"analyze", bundle, "--only", "mixing", "--param", "groups=prop:none"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("no node property `none`"), std::string::npos) << bad.err;
}

}  // namespace
