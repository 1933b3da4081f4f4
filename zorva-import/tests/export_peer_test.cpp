// Peers as oracles: networkx (read_gexf, read_graphml) and igraph (Read_GraphML), from
// Debian's python3-networkx and python3-igraph, read what we write and must find the
// same nodes, edges, attribute values and positions. Without the modules these tests
// fail and say which one is missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "export_fixture.h"
#include "zorva/base/json.h"
#include "zorva/import/export.h"

// POSIX leaves this declaration to the program. posix_spawn gets it below, so the Python child
// runs with the environment of the test.
extern char** environ;

namespace zorva::import::export_ {
namespace {

using namespace testing;  // NOLINT

// The distribution's interpreter, where the Debian peer packages live.
const char* const kPython = "/usr/bin/python3";
const fs::path kScript = fs::path(ZORVA_TEST_DATA) / "export" / "peer_read.py";

struct PeerRun {
  // Stays -1 when the pipes or the child cannot be created, so a check for 0 fails without a
  // separate flag.
  int status = -1;
  std::string out, err;
};

// Runs the peer script with an argument vector (no shell), draining both pipes.
PeerRun run_python(const std::vector<std::string>& args) {
  // argv_s owns the characters and argv only points into them. The strings must all be in place
  // before the pointers are taken, since growing the vector later would leave them dangling.
  std::vector<std::string> argv_s{kPython, kScript.string()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  PeerRun run;
  int out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps the original pipe ends out of the child, while the copies that adddup2 makes
  // on 1 and 2 stay open there. A write end leaked into some other process would hold back the
  // end-of-file the read loop waits for.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return run;
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return run;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  pid_t pid = 0;
  // posix_spawn returns the error number instead of setting errno, which is why rc goes to
  // strerror.
  int rc = posix_spawn(&pid, kPython, &fa, nullptr, argv.data(), environ);
  // The parent's write ends are closed right after this, before any read. While one is still open
  // here, read never reports end-of-file and the loop below would not finish.
  posix_spawn_file_actions_destroy(&fa);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    run.err = std::string("cannot start ") + kPython + ": " + std::strerror(rc);
    return run;
  }
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_fds = 2;
  char buf[65536];
  // Both pipes are polled together. Reading stdout to its end first could deadlock, because a
  // child that fills the stderr pipe blocks and then never closes stdout.
  while (open_fds > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, not just POLLIN: a hang-up without data must reach read too,
      // whose 0 marks the end of that pipe.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so a finished pipe drops out while the other is still
        // drained.
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A normal exit gives its own code. A child killed by a signal gives 128 plus the signal number,
  // as shells do: signal 9 becomes 137, which cannot be mistaken for success.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// What every reader must find for the values our fixture holds (node and edge values
// that are null are checked separately).
const char* const kExpectedNodes = R"({
  "a": {"name": "Alpha", "score": 1.5, "count": 3, "flag": true, "group": "x", "metrics/hub": false,
        "metrics/role": "core", "leiden/community": 0, "leiden/score": 2.5},
  "b": {"count": -2, "flag": false, "group": "y", "metrics/hub": true},
  "c&<d>": {"name": "C\ufffd\ufffd|\t|\n|\r|\"'", "score": 2.0, "group": "x", "metrics/hub": false,
            "metrics/role": "edge", "leiden/community": 1, "leiden/score": -0.125}
})";

// One peer and the format it reads. The name goes to the script as its first argument and also
// names the test instance.
struct Reader {
  const char* name;
  GraphExportFormat format;
  bool fills_missing;  // igraph gives every node every attribute, numbers as floats
  // GoogleTest finds this by argument-dependent lookup and prints the reader's name instead of the
  // raw bytes of the struct.
  friend void PrintTo(const Reader& r, std::ostream* os) { *os << r.name; }
};

class ExportPeer : public ::testing::TestWithParam<Reader> {
 protected:
  void SetUp() override {
    root_ = temp_root("peer");
    ds_ = std::make_unique<store::dataset::Dataset>(small_dataset(root_));
  }
  void TearDown() override {
    // The dataset was made in root_, so it is destroyed before the folder is deleted.
    ds_.reset();
    fs::remove_all(root_);
  }

  json::Value peer_read(const GraphExportRequest& req) {
    const Reader& r = GetParam();
    fs::path file = root_ / (r.format == GraphExportFormat::Gexf ? "out.gexf" : "out.graphml");
    {
      // The enclosing scope destroys the sink before the peer process opens the file.
      auto sink = xml_writer::FileSink::create(file);
      EXPECT_TRUE(sink);
      auto w = write_xml(req, r.format, **sink);
      EXPECT_TRUE(w) << w.error().text();
    }
    PeerRun run = run_python({r.name, file.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    auto v = json::parse(run.out);
    EXPECT_TRUE(v) << run.out;
    // ASSERT macros need a void function, so failures here are only recorded. The null value
    // returned then trips the is_object assertion with which each test begins.
    return v ? *v : json::Value();
  }

  // Equal values; with fills_missing, numbers compare by value (igraph reads longs as floats).
  void expect_value(const json::Value& got, const json::Value& want, const std::string& where) {
    // Compared as doubles, an integer 3 and a float 3.0 agree. For the other readers the compact
    // JSON text has to match.
    if (GetParam().fills_missing && want.is_number() && got.is_number()) {
      EXPECT_EQ(got.number_as_f64(), want.number_as_f64()) << where;
      return;
    }
    EXPECT_EQ(json::to_compact(got), json::to_compact(want)) << where;
  }

  fs::path root_;
  std::unique_ptr<store::dataset::Dataset> ds_;
  SmallAnalysis an_;
};

TEST_P(ExportPeer, ReadsCountsValuesAndPositions) {
  json::Value got = peer_read(full_request(*ds_, an_));
  ASSERT_TRUE(got.is_object());
  EXPECT_EQ(got.find("directed")->as_bool(), true);

  const auto& nodes = got.find("nodes")->as_object();
  ASSERT_EQ(nodes.size(), 3u);
  auto expected = json::parse(kExpectedNodes);
  ASSERT_TRUE(expected) << expected.error().text();
  for (const auto& [id, attrs] : expected->as_object()) {
    const json::Value* node = got.find("nodes")->find(id);
    ASSERT_NE(node, nullptr) << id;
    for (const auto& [key, want] : attrs.as_object()) {
      const json::Value* have = node->find(key);
      ASSERT_NE(have, nullptr) << id << " " << key;
      expect_value(*have, want, id + " " + key);
    }
    // Equal sizes rule out attributes beyond the expected ones. A label is allowed as one extra,
    // since the expected table does not list it and not every reader need report it.
    if (!GetParam().fills_missing) {
      // Nulls and values we leave out never appear.
      EXPECT_EQ(node->as_object().size(), attrs.as_object().size() + (node->find("label") ? 1 : 0)) << id;
    }
  }
  // Node b has no name in the expected table, so its label is its ID.
  if (const json::Value* label = got.find("nodes")->find("b")->find("label")) {
    EXPECT_EQ(label->as_string(), "b");
  }

  // Positions: node b's (NaN, 3) is left out.
  const json::Value* pos = got.find("positions");
  ASSERT_EQ(pos->as_object().size(), 2u);
  const auto& pa = pos->find("a")->as_array();
  EXPECT_EQ(pa[0].number_as_f64(), 1.0);
  EXPECT_EQ(pa[1].number_as_f64(), -2.5);
  const auto& pc = pos->find("c&<d>")->as_array();
  // The stored coordinates are floats and JSON numbers are read as doubles. 0.1f widened to double
  // is not 0.1, so the value is narrowed before it is compared.
  EXPECT_EQ(static_cast<float>(pc[0].number_as_f64()), 0.1f);
  EXPECT_EQ(static_cast<float>(pc[1].number_as_f64()), 1e-7f);
  EXPECT_EQ(json::to_compact(*got.find("colours")->find("a")), "[255,0,128]");

  // Edges: the three pairs with their property values.
  const auto& edges = got.find("edges")->as_array();
  ASSERT_EQ(edges.size(), 3u);
  // A set makes the check independent of the order in which a reader lists edges. With the size
  // check above, three distinct pairs also mean that no edge came twice.
  std::set<std::pair<std::string, std::string>> pairs;
  for (const auto& e : edges) {
    const auto& t = e.as_array();
    pairs.emplace(t[0].as_string(), t[1].as_string());
    // Each node is the source of exactly one edge in this graph, so the source alone tells which
    // edge it is.
    if (t[0].as_string() == "a") {
      expect_value(*t[2].find("w"), json::Value(2.0), "a->b w");
      EXPECT_EQ(t[2].find("note")->as_string(), "hi");
      EXPECT_EQ(t[2].find("kind")->as_string(), "follows");
      if (const json::Value* weight = t[2].find("weight")) {
        EXPECT_EQ(weight->number_as_f64(), 2.0);
      }
    }
    if (t[0].as_string() == "b" && !GetParam().fills_missing) {
      EXPECT_EQ(t[2].find("weight"), nullptr);  // a NaN weight is left out
      EXPECT_EQ(t[2].find("note"), nullptr);
    }
  }
  EXPECT_EQ(pairs, (std::set<std::pair<std::string, std::string>>{{"a", "b"}, {"b", "c&<d>"}, {"c&<d>", "a"}}));
}

TEST_P(ExportPeer, ReadsAnEmptyExport) {
  // The dataset still has its nodes. The empty fourth and fifth members, the node and edge lists,
  // select nothing, and the file must still be one that the peers accept.
  json::Value got = peer_read(GraphExportRequest{*ds_, {}, "", {}, {}, std::nullopt, {}, {}});
  ASSERT_TRUE(got.is_object());
  EXPECT_TRUE(got.find("nodes")->as_object().empty());
  EXPECT_TRUE(got.find("edges")->as_array().empty());
}

// GraphML is read by two independent peers, GEXF by networkx alone.
INSTANTIATE_TEST_SUITE_P(Readers, ExportPeer,
                         ::testing::Values(Reader{"networkx-gexf", GraphExportFormat::Gexf, false},
                                           Reader{"networkx-graphml", GraphExportFormat::GraphMl, false},
                                           Reader{"igraph-graphml", GraphExportFormat::GraphMl, true}),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so networkx-gexf becomes networkx_gexf.
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

}  // namespace
}  // namespace zorva::import::export_
