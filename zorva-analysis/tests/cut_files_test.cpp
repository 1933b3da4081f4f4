// An analysis whose bundle file is cut short after the open, where no lease keeps the opened
// bytes (the file was held open for writing first): the run reads zeros past the cut, which
// break the order of the offsets the open checked, and still never reads outside an array;
// it ends naming the file and stores nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "zorva/analysis/progress.h"
#include "zorva/analysis/registry.h"
#include "zorva/analysis/run.h"
#include "zorva/core/budget.h"
#include "zorva/testkit/graph_fixture.h"
#include "zorva/testkit/temp_dir.h"

namespace zorva::analysis::registry {
namespace {

namespace fs = std::filesystem;

std::set<std::string> files_below(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.insert(fs::relative(e.path(), dir).string());
  return out;
}

TEST(CutFiles, AnAnalysisOfACutFileNamesItStoresNothingAndReadsNoFurtherThanItsArrays) {
  testkit::TempDir tmp;
  // Every array spans several pages: a cut in the middle leaves part of a page, then none.
  const testkit::TestGraph g = testkit::random_multigraph(true, 2000, 8000, 7);
  const fs::path pristine = tmp / "pristine.zorva";
  ASSERT_TRUE(testkit::build_graph(pristine, g));
  const char* const files[] = {"topology/out.off.u64", "topology/in.off.u64", "topology/sym.off.u64",
                               "topology/out.nbr.u32", "topology/in.nbr.u32", "topology/sym.nbr.u32",
                               "topology/out.eid.u32", "topology/src.u32",    "topology/dst.u32"};
  const char* const analyses[] = {"scc", "wcc", "pagerank", "leiden", "cores", "betweenness", "degree"};
  const struct {
    const char* label;
    store::array::ValueChecks when;
  } opens[] = {{"checked at the open", store::array::ValueChecks::AtOpen},
               {"checked at the first read", store::array::ValueChecks::OnFirstRead}};
  int n = 0;
  for (const char* file : files) {
    for (const char* analysis : analyses) {
      for (const auto& open : opens) {
        SCOPED_TRACE(std::string(file) + " cut under " + analysis + ", " + open.label);
        const fs::path bundle = tmp / ("b" + std::to_string(n++) + ".zorva");
        fs::copy(pristine, bundle, fs::copy_options::recursive);
        const fs::path path = bundle / file;
        const int writer = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        auto opened = store::dataset::open(bundle, open.when);
        ASSERT_TRUE(opened) << opened.error().text();
        const store::dataset::DatasetHandle ds = std::make_shared<const store::dataset::Dataset>(std::move(*opened));
        const std::set<std::string> before = files_below(bundle);
        ASSERT_EQ(::ftruncate(writer, static_cast<off_t>(fs::file_size(path) / 2)), 0);
        ::close(writer);

        auto job = progress::JobHandle::make("t");
        auto ran = prepare_run(ds, RunRequest::make(analysis), job, default_budget());
        ASSERT_FALSE(ran) << "stored";
        EXPECT_NE(ran.error().text().find(path.string() + ": changed on disk since the bundle was opened ("),
                  std::string::npos)
            << ran.error().text();
        EXPECT_EQ(files_below(bundle), before);
      }
    }
  }
}

}  // namespace
}  // namespace zorva::analysis::registry
