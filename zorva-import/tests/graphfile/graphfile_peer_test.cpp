// Peers as oracles: networkx (Debian's python3-networkx) writes one small graph with its
// own GraphML, GEXF, GML and Pajek writers; each of our readers must report the nodes,
// edges, labels, attributes, colours, sizes, positions and directions networkx put in.
// Without the module the test fails and says so.
#include <gtest/gtest.h>

#include "graphfile/gml.h"
#include "graphfile/pajek.h"
#include "graphfile/xml.h"
#include "graphfile_recorder.h"
#include "zorva/testkit/peer.h"

namespace zorva::import {
namespace {

// The writer script runs once for the whole suite, and the tests share its folder, exit status and
// error text through static members. Those members must be static because gtest builds a new
// fixture object for each test.
class PeerFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    // The writer script puts one file per format into the folder.
    const auto run = testkit::run_python(
        (std::filesystem::path(ZORVA_TEST_DATA) / "graphfiles" / "peer_write.py").string(), {dir_->path().string()});
    // A failed run is only recorded here. SetUp turns it into a failure of every test in the
    // suite, with the script's own error text attached.
    status_ = run.status;
    err_ = new std::string(run.err);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
    delete err_;
    err_ = nullptr;
  }
  void SetUp() override {
    ASSERT_EQ(status_, 0) << testkit::kPython << " could not write the peer files; is python3-networkx installed?\n"
                          << *err_;
  }
  // A reader error marks the test as failed but does not stop it, so the calls made before the
  // error are still returned and compared.
  std::vector<std::string> read(graphfile::Reader reader, const char* name) {
    testing::Recorder rec;
    auto r = reader(dir_->path() / name, sources::make_counter(), rec);
    EXPECT_TRUE(r) << r.error().text();
    return rec.calls;
  }
  static testing::TempDir* dir_;
  static int status_;
  static std::string* err_;
};
testing::TempDir* PeerFiles::dir_ = nullptr;
// Starts nonzero so that SetUp fails unless the script has really run and returned 0.
int PeerFiles::status_ = -1;
std::string* PeerFiles::err_ = nullptr;

TEST_F(PeerFiles, GraphMl) {
  // GraphML has no notion of position here: x and y are plain attributes and keep their text, such
  // as `-2.0`. The labels hold `&` and `<` to show that escaping is undone.
  EXPECT_EQ(read(&xml::read_graphml, "trio.graphml"),
            (std::vector<std::string>{
                "attr edge d5 kind utf8", "attr edge d4 weight float64", "attr node d3 y float64",
                "attr node d2 x float64", "attr node d1 age int64", "attr node d0 label utf8",
                "direction directed edgedefault=\"directed\"",
                "node ada d0=Ada Lovelace:t d1=36:t d2=10.5:t d3=-2.0:t",
                "node bo d0=Bo & Co:t d1=41:t d2=0.0:t d3=3.25:t",
                "node cy d0=Cy <3:t d1=29:t d2=-7.0:t d3=1.0:t",
                "edge ada~~bo d4=1.5:t d5=friend:t", "edge bo~~cy d4=2.0:t d5=colleague:t"}));
}

TEST_F(PeerFiles, Gexf) {
  std::vector<std::string> calls = read(&xml::read_gexf, "trio.gexf");
  // These six come before anything taken from the file, so the direction is the first call left to
  // compare.
  calls.erase(calls.begin(), calls.begin() + 6);  // the reserved declarations
  EXPECT_EQ(calls,
            (std::vector<std::string>{
                "direction directed defaultedgetype=\"directed\"", "attr edge 1 kind utf8",
                "attr node 0 age int64",
                "node ada @label=Ada Lovelace:s @color=#ff0010:s @size=12.5:t 0=36:t @(10.5,-2)",
                "node bo @label=Bo & Co:s @color=#0080ff:s @size=8.0:t 0=41:t @(0,3.25)",
                "node cy @label=Cy <3:s @color=#101010:s @size=4.0:t 0=29:t @(-7,1)",
                "edge ada~~bo #0 @weight=1.5:t 1=friend:t",
                "edge bo~~cy #1 @weight=2.0:t 1=colleague:t"}));
}

TEST_F(PeerFiles, Gml) {
  // Nodes are numbered from 0 and their names arrive as labels, so edges refer to numbers: ada to
  // bo is `0~~1`.
  EXPECT_EQ(read(&gml::parse, "trio.gml"),
            (std::vector<std::string>{"direction directed directed 1",
                                      "node 0 label=ada:s age=36:i @(10.5,-2)",
                                      "node 1 label=bo:s age=41:i @(0,3.25)",
                                      "node 2 label=cy:s age=29:i @(-7,1)",
                                      "edge 0~~1 weight=1.5:f kind=friend:s",
                                      "edge 1~~2 weight=2.0:f kind=colleague:s"}));
}

TEST_F(PeerFiles, Pajek) {
  // Numbering starts at 1 here. No direction call is expected, because the arcs carry the
  // direction themselves, as `->`.
  EXPECT_EQ(read(&pajek::read, "trio.net"),
            (std::vector<std::string>{
                "attr node @label label utf8", "attr edge @weight weight float64",
                "node 1 @label=ada:s @(10.5,-2)", "node 2 @label=bo:s @(0,3.25)",
                "node 3 @label=cy:s @(-7,1)", "edge 1->2 @weight=1.5:t", "edge 2->3 @weight=2.0:t"}));
}

}  // namespace
}  // namespace zorva::import
