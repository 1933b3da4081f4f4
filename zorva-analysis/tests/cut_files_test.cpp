// An analysis whose bundle file is cut short or rewritten after the open, where no lease keeps
// the opened bytes (the file was held open for writing first): the run reads zeros past the
// cut, which break the order of the offsets the open checked, or node and edge indices past
// the counts the open checked them against, and still never reads outside an array; it ends
// naming the file and stores nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

#include <cctype>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zorva/analysis/progress.h"
#include "zorva/analysis/query/focus.h"
#include "zorva/analysis/query/links.h"
#include "zorva/analysis/query/paths.h"
#include "zorva/analysis/query/reach.h"
#include "zorva/analysis/registry.h"
#include "zorva/analysis/run.h"
#include "zorva/base/faults.h"
#include "zorva/core/budget.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/graph_fixture.h"
#include "zorva/testkit/temp_dir.h"
#include "zorva/testkit/tree.h"

namespace zorva::analysis::registry {
namespace {

namespace fs = std::filesystem;

using Change = testkit::FileChange;

// The value checks run at the open or at the first read: a run reads the same either way.
const struct {
  const char* label;
  store::array::ValueChecks when;
} kOpens[] = {{"checked at the open", store::array::ValueChecks::AtOpen},
              {"checked at the first read", store::array::ValueChecks::OnFirstRead}};

// The fewest nodes with which every array of the topology spans more than two pages (the
// offsets hold one u64 a node; the other arrays one value an edge or more, and there are two
// edges a node): a cut in the middle leaves part of a page, then none. Every analysis runs
// over every case, so a larger graph only lengthens the runs.
std::uint32_t nodes_past_two_pages() { return static_cast<std::uint32_t>(::sysconf(_SC_PAGESIZE)) / 4 + 64; }

testkit::TestGraph cut_graph() {
  const std::uint32_t n = nodes_past_two_pages();
  return testkit::random_multigraph(true, n, 2 * n, 7);
}

TEST(CutFiles, AnAnalysisOfACutFileNamesItStoresNothingAndReadsNoFurtherThanItsArrays) {
  testkit::TempDir tmp;
  const testkit::TestGraph g = cut_graph();
  const fs::path pristine = tmp / "pristine.zorva";
  ASSERT_TRUE(testkit::build_graph(pristine, g));
  const auto m = static_cast<std::uint32_t>(g.edges.size());
  // Indices past the counts are written into the arrays of node and edge indices.
  const struct {
    const char* file;
    Change change;
    std::uint32_t past;
  } files[] = {{"topology/out.off.u64", Change::Halved, 0},       {"topology/in.off.u64", Change::Halved, 0},
               {"topology/sym.off.u64", Change::Halved, 0},       {"topology/out.nbr.u32", Change::Halved, 0},
               {"topology/in.nbr.u32", Change::Halved, 0},        {"topology/sym.nbr.u32", Change::Halved, 0},
               {"topology/out.eid.u32", Change::Halved, 0},       {"topology/src.u32", Change::Halved, 0},
               {"topology/dst.u32", Change::Halved, 0},           {"topology/out.nbr.u32", Change::PastTheCount, g.n},
               {"topology/in.nbr.u32", Change::PastTheCount, g.n}, {"topology/sym.nbr.u32", Change::PastTheCount, g.n},
               {"topology/src.u32", Change::PastTheCount, g.n},   {"topology/dst.u32", Change::PastTheCount, g.n},
               {"topology/out.eid.u32", Change::PastTheCount, m}, {"topology/in.eid.u32", Change::PastTheCount, m}};
  // One of each way the analyses read the topology: the view's rows and endpoints, the
  // symmetric projection borrowed or copied, working graphs of their own.
  const char* const analyses[] = {"degree", "wcc",        "scc",         "bowtie", "reciprocity", "cores",
                                  "klcore", "pagerank",   "hits",        "katz",   "hyperball",   "betweenness",
                                  "clustering", "truss",  "triads",      "decompose", "leiden",   "louvain",
                                  "infomap", "null"};
  int n = 0;
  for (const auto& [file, change, past] : files) {
    for (const char* analysis : analyses) {
      for (const auto& open : kOpens) {
        SCOPED_TRACE(std::string(file) +
                     (change == Change::Halved ? " cut under " : " given indices past the count under ") + analysis +
                     ", " + open.label);
        const fs::path bundle = tmp / ("b" + std::to_string(n++) + ".zorva");
        fs::copy(pristine, bundle, fs::copy_options::recursive);
        const fs::path path = bundle / file;
        const int writer = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        auto opened = store::dataset::open(bundle, open.when);
        ASSERT_TRUE(opened) << opened.error().text();
        const store::dataset::DatasetHandle ds = std::make_shared<const store::dataset::Dataset>(std::move(*opened));
        const std::set<std::string> before = testkit::tree_under(bundle);
        ASSERT_TRUE(testkit::change_open_file(writer, change, past));
        ::close(writer);
        ASSERT_FALSE(HasFatalFailure());

        auto job = progress::JobHandle::make("t");
        auto ran = prepare_run(ds, RunRequest::make(analysis), job, default_budget());
        ASSERT_FALSE(ran) << "stored";
        EXPECT_NE(ran.error().text().find(path.string() + ": changed on disk since the bundle was opened ("),
                  std::string::npos)
            << ran.error().text();
        EXPECT_EQ(testkit::tree_under(bundle), before);
      }
    }
  }
}

// Values a run needs and has no default for.
const std::pair<std::string_view, std::string> kNeeded[] = {{"seeds", "1,2"}, {"property", "label"}};

RunRequest request_for(const AnalysisInterface& a) {
  RunRequest req = RunRequest::make(a.name);
  for (const ParamSpec& p : a.params()) {
    if (!p.needs_value) continue;
    for (const auto& [name, value] : kNeeded)
      if (p.name == name) req.params.emplace_back(std::string(name), value);
  }
  return req;
}

struct CutCase {
  const char* file;
  Change change;
  bool edge_indices;  // the file holds edge indices, else node indices or anything else
};

// Offsets read as zeros, out of order or past their arrays; node and edge indices past the
// counts; weights and counts as zeros or garbage.
// Split by the way the file changes, so that each part is a test of its own to run beside
// the others: every analysis over one case takes a while under a sanitizer.
constexpr CutCase kHalvedRows[] = {
    {"topology/out.off.u64", Change::Halved, false}, {"topology/in.off.u64", Change::Halved, false},
    {"topology/sym.off.u64", Change::Halved, false}, {"topology/out.nbr.u32", Change::Halved, false},
    {"topology/in.nbr.u32", Change::Halved, false},  {"topology/sym.nbr.u32", Change::Halved, false},
};
constexpr CutCase kHalvedOthers[] = {
    {"topology/out.eid.u32", Change::Halved, true},   {"topology/in.eid.u32", Change::Halved, true},
    {"topology/sym.mult.u32", Change::Halved, false}, {"topology/sym.w.f32", Change::Halved, false},
    {"topology/src.u32", Change::Halved, false},      {"topology/dst.u32", Change::Halved, false},
};
constexpr CutCase kZeroed[] = {
    {"topology/out.off.u64", Change::Zeroed, false}, {"topology/in.off.u64", Change::Zeroed, false},
    {"topology/sym.off.u64", Change::Zeroed, false}, {"topology/sym.nbr.u32", Change::Zeroed, false},
};
constexpr CutCase kPastRows[] = {
    {"topology/out.off.u64", Change::PastTheCount, false}, {"topology/in.off.u64", Change::PastTheCount, false},
    {"topology/sym.off.u64", Change::PastTheCount, false}, {"topology/out.nbr.u32", Change::PastTheCount, false},
    {"topology/in.nbr.u32", Change::PastTheCount, false},  {"topology/sym.nbr.u32", Change::PastTheCount, false},
};
constexpr CutCase kPastOthers[] = {
    {"topology/src.u32", Change::PastTheCount, false},      {"topology/dst.u32", Change::PastTheCount, false},
    {"topology/out.eid.u32", Change::PastTheCount, true},   {"topology/in.eid.u32", Change::PastTheCount, true},
    {"topology/sym.mult.u32", Change::PastTheCount, false}, {"topology/sym.w.f32", Change::PastTheCount, false},
};

std::string case_name(const ::testing::TestParamInfo<CutCase>& info) {
  std::string name = std::to_string(info.index) + "_";
  for (const char* c = info.param.file + 9; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  const char* const how[] = {"_halved", "_zeroed", "_past"};
  return name + how[static_cast<int>(info.param.change)];
}

// Weights, types, times and a property with gaps let every analysis run.
testkit::TestGraph every_role_graph() {
  testkit::TestGraph g = cut_graph();
  g.weights = g.types = g.times = true;
  for (std::size_t i = 0; i < g.edges.size(); ++i) {
    g.edges[i].w = 1.0 + static_cast<double>(i % 5);
    g.edges[i].type = i % 3 ? "a" : "b";
    g.edges[i].start = static_cast<std::int64_t>(i % 40) * 86'400'000'000;
  }
  std::vector<std::optional<std::string>> labels(g.n);
  for (std::uint32_t v = 0; v < g.n; ++v)
    if (v % 4) labels[v] = v % 3 ? "x" : "y";
  g.node_props.push_back(testkit::label_prop(labels));
  return g;
}

// A copy of `pristine` at `bundle`, opened, then its file changed as `c` says where no lease
// keeps the opened bytes (the file was held open for writing first).
void open_then_change(const fs::path& pristine, const fs::path& bundle, const CutCase& c, std::uint32_t past,
                      store::array::ValueChecks when, store::dataset::DatasetHandle& ds, std::set<std::string>& before) {
  fs::copy(pristine, bundle, fs::copy_options::recursive);
  const fs::path path = bundle / c.file;
  const int writer = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  auto opened = store::dataset::open(bundle, when);
  ASSERT_TRUE(opened) << opened.error().text();
  ds = std::make_shared<const store::dataset::Dataset>(std::move(*opened));
  before = testkit::tree_under(bundle);
  ASSERT_TRUE(testkit::change_open_file(writer, c.change, past));
  ::close(writer);
}

// Every registered analysis over one file cut or rewritten: each reads the topology its own
// way (the view's rows and endpoints, the symmetric projection borrowed or copied, working
// graphs of its own), so none is left out.
class CutFileUnderEveryAnalysis : public ::testing::TestWithParam<CutCase> {
 protected:
  // One bundle for every case, with what the analyses need stored first, and each run on
  // a copy of it unchanged (whose results the cases' copies do without).
  static void SetUpTestSuite() {
    tmp_ = new testkit::TempDir();
    graph_ = new testkit::TestGraph(every_role_graph());
    auto ds = testkit::build_graph(pristine(), *graph_);
    ASSERT_TRUE(ds);
    for (const AnalysisInterface* a : all())
      for (std::string_view before : a->prerequisites)
        ASSERT_TRUE(prepare_run(ds, RunRequest::make(before), progress::JobHandle::make("t"), default_budget()));
    const fs::path unchanged = *tmp_ / "unchanged.zorva";
    fs::copy(pristine(), unchanged, fs::copy_options::recursive);
    auto opened = store::dataset::open(unchanged, store::array::ValueChecks::AtOpen);
    ASSERT_TRUE(opened) << opened.error().text();
    const store::dataset::DatasetHandle copy = std::make_shared<const store::dataset::Dataset>(std::move(*opened));
    for (const AnalysisInterface* a : all()) {
      if (!a->available()) continue;
      auto ran = prepare_run(copy, request_for(*a), progress::JobHandle::make("t"), default_budget());
      ASSERT_TRUE(ran) << a->name << ": " << ran.error().text();
    }
  }
  static void TearDownTestSuite() {
    delete graph_;
    delete tmp_;
  }
  static fs::path pristine() { return *tmp_ / "pristine.zorva"; }
  static testkit::TempDir* tmp_;
  static testkit::TestGraph* graph_;
};
testkit::TempDir* CutFileUnderEveryAnalysis::tmp_ = nullptr;
testkit::TestGraph* CutFileUnderEveryAnalysis::graph_ = nullptr;

TEST_P(CutFileUnderEveryAnalysis, NamesItStoresNothingAndReadsNoFurtherThanItsArrays) {
  const auto [file, change, edge_indices] = GetParam();
  const testkit::TestGraph& g = *graph_;
  const fs::path pristine = CutFileUnderEveryAnalysis::pristine();
  const testkit::TempDir tmp;
  const auto m = static_cast<std::uint32_t>(g.edges.size());
  const std::uint32_t past = edge_indices ? m : g.n;
  int n = 0;
  for (const AnalysisInterface* a : all()) {
    if (!a->available()) continue;
    for (const auto& open : kOpens) {
      const char* const how[] = {" cut under ", " rewritten at the same size under ", " given indices past the count under "};
      SCOPED_TRACE(std::string(file) + how[static_cast<int>(change)] + std::string(a->name) + ", " + open.label);
      const fs::path bundle = tmp / ("b" + std::to_string(n++) + ".zorva");
      const fs::path path = bundle / file;
      std::set<std::string> before;
      store::dataset::DatasetHandle ds;
      open_then_change(pristine, bundle, {file, change, edge_indices}, past, open.when, ds, before);
      ASSERT_FALSE(HasFatalFailure());

      auto job = progress::JobHandle::make("t");
      auto ran = prepare_run(ds, request_for(*a), job, default_budget());
      ASSERT_FALSE(ran) << "stored";
      EXPECT_NE(ran.error().text().find(path.string() + ": changed on disk since the bundle was opened ("),
                std::string::npos)
          << ran.error().text();
      EXPECT_EQ(testkit::tree_under(bundle), before);
      fs::remove_all(bundle);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(HalvedRows, CutFileUnderEveryAnalysis, ::testing::ValuesIn(kHalvedRows), case_name);
INSTANTIATE_TEST_SUITE_P(HalvedOthers, CutFileUnderEveryAnalysis, ::testing::ValuesIn(kHalvedOthers), case_name);
INSTANTIATE_TEST_SUITE_P(Zeroed, CutFileUnderEveryAnalysis, ::testing::ValuesIn(kZeroed), case_name);
INSTANTIATE_TEST_SUITE_P(PastRows, CutFileUnderEveryAnalysis, ::testing::ValuesIn(kPastRows), case_name);
INSTANTIATE_TEST_SUITE_P(PastOthers, CutFileUnderEveryAnalysis, ::testing::ValuesIn(kPastOthers), case_name);

// What a query hands back for a caller to index the dataset's arrays with.
struct Reached {
  std::vector<std::uint32_t> nodes;
  std::vector<std::uint32_t> edges;
};

using QueryFn = DatasetResult<Reached> (*)(const store::dataset::Dataset&);

template <class T, class Fn>
DatasetResult<Reached> reached(DatasetResult<T> found, Fn take) {
  if (!found) return fail(std::move(found.error()));
  Reached r;
  take(*found, r);
  return r;
}

// The bounded searches the workbench runs on the open bundle: a path, hop distances, a
// focus with expansion, link candidates, neighbour pages and temporal reach.
const struct {
  const char* name;
  QueryFn run;
} kQueries[] = {
    {"shortest path",
     [](const store::dataset::Dataset& d) {
       const auto last = static_cast<std::uint32_t>(d.node_count() - 1);
       return reached(query::shortest_path(d, 1, last, 1'000'000), [](const query::PathOutcome& o, Reached& r) {
         if (const auto* p = std::get_if<query::PathFound>(&o)) r = {p->nodes, p->edges};
       });
     }},
    {"hop distances",
     [](const store::dataset::Dataset& d) {
       const std::uint32_t seeds[] = {1, 7};
       return reached(query::hop_distances(d, seeds, query::NeighbourDirection::Both, 3, 100'000, 1'000'000),
                      [](const query::HopSet& h, Reached& r) {
                        for (const auto& [v, hops] : h.pairs) r.nodes.push_back(v);
                        r.edges = h.edges;
                      });
     }},
    {"focus",
     [](const store::dataset::Dataset& d) {
       query::FocusRequest req;
       req.seeds = {1};
       req.expanded = {1};
       req.max_hops = 3;
       const std::uint64_t n = d.node_count();
       req.rank = [n](std::uint32_t v) {
         EXPECT_LT(v, n);
         return static_cast<double>(v % 17);
       };
       req.flag = [n](std::uint32_t v) {
         EXPECT_LT(v, n);
         return v % 5 == 0;
       };
       return reached(query::neighbourhood(d, req), [](const query::NeighbourhoodFocus& f, Reached& r) {
         for (const auto& [v, depth] : f.nodes) r.nodes.push_back(v);
         r.edges = f.edges;
       });
     }},
    {"link candidates",
     [](const store::dataset::Dataset& d) -> DatasetResult<Reached> {
       Reached r;
       for (std::uint32_t v = 0; v < d.node_count(); v += 97) {
         auto found = query::two_hop_candidates(d, v, 50, 1'000'000);
         if (!found) return fail(std::move(found.error()));
         for (const query::LinkCandidate& x : found->candidates) r.nodes.push_back(x.node);
       }
       return r;
     }},
    {"neighbour pages",
     [](const store::dataset::Dataset& d) -> DatasetResult<Reached> {
       Reached r;
       for (std::uint32_t v = 0; v < d.node_count(); v += 97) {
         auto page = query::neighbours_page(d, v, query::NeighbourDirection::Both, 0, 1000);
         if (!page) return fail(std::move(page.error()));
         for (const query::NeighbourEntry& e : page->entries) {
           r.nodes.push_back(e.neighbour);
           r.edges.push_back(e.edge);
         }
       }
       return r;
     }},
    {"temporal reach",
     [](const store::dataset::Dataset& d) {
       const std::uint32_t seeds[] = {1};
       return reached(query::reachable(d, seeds, 0, true), [](const query::ReachSet& s, Reached& r) {
         for (const query::ReachRecord& x : s.records) {
           r.nodes.push_back(x.node);
           if (x.edge != view::kNone) r.edges.push_back(x.edge);
         }
       });
     }},
};

// The queries over one file cut or rewritten: each gives an error or nodes and edges within
// the counts (its caller indexes the dataset's arrays with them), and the check that ends
// the job names the file.
class CutFileUnderEveryQuery : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutFileUnderEveryQuery, GivesNodesAndEdgesWithinTheCountsAndTheEndCheckNamesIt) {
  const CutCase c = GetParam();
  testkit::TempDir tmp;
  const testkit::TestGraph g = every_role_graph();
  const fs::path pristine = tmp / "pristine.zorva";
  ASSERT_TRUE(testkit::build_graph(pristine, g));
  const auto m = static_cast<std::uint32_t>(g.edges.size());
  int n = 0;
  for (const auto& q : kQueries) {
    SCOPED_TRACE(std::string(q.name) + " over " + c.file);
    const fs::path bundle = tmp / ("b" + std::to_string(n++) + ".zorva");
    std::set<std::string> before;
    store::dataset::DatasetHandle ds;
    open_then_change(pristine, bundle, c, c.edge_indices ? m : g.n, store::array::ValueChecks::AtOpen, ds, before);
    ASSERT_FALSE(HasFatalFailure());
    if (auto r = q.run(*ds)) {
      for (const std::uint32_t v : r->nodes) EXPECT_LT(v, g.n);
      for (const std::uint32_t e : r->edges) EXPECT_LT(e, m);
    }
    auto ok = store::dataset::check_unchanged(*ds);
    ASSERT_FALSE(ok);
    EXPECT_NE(ok.error().text().find((bundle / c.file).string() + ": changed on disk since the bundle was opened ("),
              std::string::npos)
        << ok.error().text();
    fs::remove_all(bundle);
  }
}

INSTANTIATE_TEST_SUITE_P(HalvedRows, CutFileUnderEveryQuery, ::testing::ValuesIn(kHalvedRows), case_name);
INSTANTIATE_TEST_SUITE_P(HalvedOthers, CutFileUnderEveryQuery, ::testing::ValuesIn(kHalvedOthers), case_name);
INSTANTIATE_TEST_SUITE_P(Zeroed, CutFileUnderEveryQuery, ::testing::ValuesIn(kZeroed), case_name);
INSTANTIATE_TEST_SUITE_P(PastRows, CutFileUnderEveryQuery, ::testing::ValuesIn(kPastRows), case_name);
INSTANTIATE_TEST_SUITE_P(PastOthers, CutFileUnderEveryQuery, ::testing::ValuesIn(kPastOthers), case_name);

// A change or a Cancel that comes in the middle of one depth-first search. A chain
// 0 → 1 → … is searched from its first node alone, so every node on it is an open frame
// of that one search; a page of the neighbour array made unreadable marks the moment, and
// the first read of it makes the change and lets the search read on. The chain of two
// million nodes is a test of scale: it runs in the Release lane.
//
// After a change the search's reads are counted: every page of the neighbour array is made
// unreadable again, and the search's thread may read one page at a time, so each of its
// moves to another page is a fault. Frames that read their row ends again would each scan
// on to the array's end, n²/8 reads in all, moving to another page some n²/8192 times; the
// analyses' walks of the edges, three at most, move fewer times than they read edges. Past
// that bound the run is cancelled, so that it ends.
namespace mid_search {

std::uintptr_t g_size = 0;
std::atomic<std::uintptr_t> g_armed{0};  // the page that marks the moment
std::atomic<std::uintptr_t> g_later{0};  // a page a cancelled search must not reach
int g_writer = -1;                       // set: rewrite the file there with g_bytes at g_at
std::span<const std::byte> g_bytes;
off_t g_at = 0;
std::atomic<bool>* g_cancel = nullptr;
std::atomic<bool> g_fired{false}, g_reached_later{false};
// Counting, asked for by g_count: the neighbour array's pages [g_first, g_end), the thread
// counted (the search's, from the moment), the one page it may read, its moves and their
// bound, and the job's flag.
std::atomic<bool> g_count{false};
std::uintptr_t g_first = 0, g_end = 0;
std::atomic<pid_t> g_counted{0};
std::atomic<std::uintptr_t> g_readable{0};
std::atomic<std::uint64_t> g_moves{0};
std::uint64_t g_bound = 0;
std::atomic<bool>* g_stop = nullptr;

bool on_read(int, const siginfo_t* info) {
  const std::uintptr_t page = reinterpret_cast<std::uintptr_t>(info->si_addr) & ~(g_size - 1);
  if (page != 0 && page == g_armed.load()) {
    g_armed.store(0);
    if (g_writer >= 0) (void)testkit::rewrite_in_place(g_writer, g_at, g_bytes);
    if (g_cancel != nullptr) g_cancel->store(true);
    if (const std::uintptr_t later = g_later.load())
      ::mprotect(reinterpret_cast<void*>(later), g_size, PROT_NONE);
    if (g_count.load()) {
      ::mprotect(reinterpret_cast<void*>(g_first), g_end - g_first, PROT_NONE);
      g_readable.store(page);
      g_counted.store(static_cast<pid_t>(::gettid()));
    }
    g_fired.store(true);
  } else if (page != 0 && page == g_later.load()) {
    g_later.store(0);
    g_reached_later.store(true);
  } else if (g_counted.load() != 0 && page >= g_first && page < g_end) {
    // Another thread's read (a parallel walk's) is let through uncounted and never closes a
    // page, so the counted thread's faults are its own moves.
    if (static_cast<pid_t>(::gettid()) == g_counted.load()) {
      if (g_moves.fetch_add(1) + 1 > g_bound && g_stop != nullptr) g_stop->store(true);
      if (const std::uintptr_t left = g_readable.exchange(page); left != 0 && left != page)
        ::mprotect(reinterpret_cast<void*>(left), g_size, PROT_NONE);
    }
  } else {
    return false;
  }
  return ::mprotect(reinterpret_cast<void*>(page), g_size, PROT_READ) == 0;
}

std::uintptr_t page_of(const void* p) { return reinterpret_cast<std::uintptr_t>(p) & ~(g_size - 1); }

}  // namespace mid_search

TEST(CutFilesAtScale, AChangeOrACancelInTheMiddleOfOneSearchEndsIt) {
  using namespace mid_search;
  g_size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  ASSERT_TRUE(faults::add_mender(SIGSEGV, on_read));
  testkit::TempDir tmp;
  // Longer than two of the search's spans between looks at the cancel flag.
  constexpr std::uint32_t n = 1u << 21;
  testkit::TestGraph g;
  g.directed = true;
  g.n = n;
  g.edges.reserve(n - 1);
  for (std::uint32_t v = 0; v + 1 < n; ++v) g.edges.push_back({v, v + 1});
  const fs::path pristine = tmp / "chain.zorva";
  ASSERT_TRUE(testkit::build_graph(pristine, g));
  // Row ends past the neighbour array over the second half of the rows: the frames open
  // there would each scan to the array's end, were their ends read again.
  const fs::path offsets = "topology/out.off.u64";
  const off_t offsets_size = static_cast<off_t>(fs::file_size(pristine / offsets));
  const off_t half = offsets_size / 2 / 8 * 8;
  const std::vector<std::byte> past(static_cast<std::size_t>(offsets_size - half), std::byte{0xFF});

  // Each search the analyses begin with, over a chain node v's one edge at position v.
  for (const char* analysis : {"scc", "bowtie", "condensation"}) {
    for (const bool cancel : {false, true}) {
      SCOPED_TRACE(std::string(analysis) + (cancel ? ", cancelled" : ", its row ends rewritten") +
                   " in the middle of its search");
      const fs::path bundle = tmp / "b.zorva";
      fs::copy(pristine, bundle, fs::copy_options::recursive);
      const int writer = ::open((bundle / offsets).c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(writer, 0);
      auto opened = store::dataset::open(bundle, store::array::ValueChecks::AtOpen);
      ASSERT_TRUE(opened) << opened.error().text();
      const store::dataset::DatasetHandle ds = std::make_shared<const store::dataset::Dataset>(std::move(*opened));
      const auto job = progress::JobHandle::make("t");
      const std::uint32_t* nbr = ds->out_index.neighbours.values().data();
      const std::size_t m = ds->out_index.neighbours.values().size();
      g_fired = g_reached_later = false;
      g_moves = 0;
      if (cancel) {
        // Cancelled a quarter in; the search looks at the flag again well before the page
        // a span later.
        g_writer = -1;
        g_cancel = job.cancel.get();
        g_later = page_of(nbr + (1u << 18) + (1u << 20) + (1u << 16));
        g_armed = page_of(nbr + (1u << 18));
      } else {
        // Changed three quarters in, with the frames of the second half open; what is read
        // after is counted. The analysis walks the edges three times at most (its search,
        // then the bow-tie's two forward searches or the condensation's two passes), each
        // reading an edge once.
        g_writer = writer;
        g_bytes = past;
        g_at = half;
        g_cancel = nullptr;
        g_later = 0;
        g_first = page_of(nbr);
        g_end = page_of(nbr + m - 1) + g_size;
        g_bound = 3 * static_cast<std::uint64_t>(m);
        g_stop = job.cancel.get();
        g_readable = 0;
        g_count = true;
        g_armed = page_of(nbr + n / 4 * 3);
      }
      ASSERT_EQ(::mprotect(reinterpret_cast<void*>(g_armed.load()), g_size, PROT_NONE), 0);
      auto ran = prepare_run(ds, RunRequest::make(analysis), job, default_budget());
      g_count = false;
      if (g_counted.exchange(0) != 0) ::mprotect(reinterpret_cast<void*>(g_first), g_end - g_first, PROT_READ);
      g_stop = nullptr;
      EXPECT_TRUE(g_fired.load()) << "the search never reached the marked page";
      ASSERT_FALSE(ran) << "stored";
      if (cancel) {
        EXPECT_EQ(ran.error().kind(), DatasetError::Kind::Cancelled) << ran.error().text();
        EXPECT_FALSE(g_reached_later.load()) << "the search read on a span past the cancel";
      } else {
        EXPECT_LE(g_moves.load(), g_bound) << "the open frames read their rows again, to the array's end";
        EXPECT_NE(ran.error().text().find((bundle / offsets).string() + ": changed on disk since the bundle was opened ("),
                  std::string::npos)
            << ran.error().text();
      }
      if (const std::uintptr_t later = g_later.exchange(0)) ::mprotect(reinterpret_cast<void*>(later), g_size, PROT_READ);
      ::close(writer);
      fs::remove_all(bundle);
    }
  }
}

}  // namespace
}  // namespace zorva::analysis::registry
