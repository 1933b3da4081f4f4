// A bundle file cut short or rewritten between a command's open of the bundle and its work,
// where no lease keeps the opened bytes (the file was open for writing first, and where root
// can arrange it the command runs as another user than the bundle's owner): the command
// reads zeros or other values, node and edge indices past the counts among them, never
// crashes, ends with an error naming the file, and stores and writes nothing. The same for
// every file a command maps past its open (a stored result, an input it reads where it
// lies), changed just after it was mapped and checked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <fmt/format.h>

#include "command_tree.h"
#include "zorva/testkit/another_user.h"
#include "zorva/testkit/process.h"
#include "zorva/testkit/temp_dir.h"
#include "zorva/testkit/tree.h"

namespace {

namespace fs = std::filesystem;
using zorva::testkit::ProcessRun;
using zorva::testkit::TempDir;

// Zeroed writes zeros over the second half, PastTheCount indices past every count of the
// bundle.
using Change = zorva::testkit::FileChange;

struct Case {
  const char* file;  // below the bundle
  Change change;
  // After the program; "B" is the bundle, "O" the output, "P" the bundle unchanged and "C"
  // a positions file of it.
  std::vector<std::string> args;
  const char* output = nullptr;  // the file the command would write, below the case folder
};

const Case kCases[] = {
    {"topology/out.off.u64", Change::Halved, {"analyze", "B", "--only", "scc"}},
    {"topology/in.off.u64", Change::Halved, {"analyze", "B", "--only", "pagerank"}},
    {"topology/out.nbr.u32", Change::Halved, {"analyze", "B", "--only", "leiden"}},
    {"topology/in.nbr.u32", Change::Halved, {"analyze", "B", "--only", "pagerank"}},
    {"topology/sym.off.u64", Change::Halved, {"analyze", "B", "--only", "cores"}},
    {"topology/sym.nbr.u32", Change::Halved, {"analyze", "B", "--only", "wcc"}},
    {"topology/out.off.u64", Change::Zeroed, {"analyze", "B", "--only", "scc"}},
    {"topology/src.u32", Change::Halved, {"export", "B", "--out", "O"}, "x.gexf"},
    {"ids/node.dat.u8", Change::Halved, {"export", "B", "--out", "O"}, "x.graphml"},
    {"topology/dst.u32", Change::Zeroed, {"export", "B", "--out", "O"}, "x.gexf"},
    {"topology/dst.u32", Change::Zeroed, {"layout", "B"}},
    {"topology/out.nbr.u32", Change::PastTheCount, {"analyze", "B", "--only", "scc"}},
    {"topology/in.nbr.u32", Change::PastTheCount, {"analyze", "B", "--only", "pagerank"}},
    {"topology/in.eid.u32", Change::PastTheCount, {"analyze", "B", "--only", "pagerank", "--param", "weighted=true"}},
    {"topology/src.u32", Change::PastTheCount, {"analyze", "B", "--only", "wcc"}},
    {"topology/sym.nbr.u32", Change::PastTheCount, {"analyze", "B", "--only", "cores"}},
    {"topology/sym.nbr.u32", Change::PastTheCount, {"analyze", "B", "--only", "leiden"}},
    {"topology/src.u32", Change::PastTheCount, {"export", "B", "--out", "O"}, "x.gexf"},
    {"topology/dst.u32", Change::PastTheCount, {"export", "B", "--out", "O"}, "x.graphml"},
    // Each layout algorithm and the fringe reads its rows its own way.
    {"topology/out.off.u64", Change::Halved, {"layout", "B", "--algorithm", "graph-ne"}},
    {"topology/in.off.u64", Change::Halved, {"layout", "B", "--algorithm", "multilevel"}},
    {"topology/out.nbr.u32", Change::PastTheCount, {"layout", "B", "--algorithm", "graph-ne"}},
    {"topology/in.nbr.u32", Change::PastTheCount, {"layout", "B", "--algorithm", "snap-tfdp"}},
    {"topology/out.eid.u32", Change::PastTheCount, {"layout", "B", "--algorithm", "multilevel"}},
    {"topology/sym.off.u64", Change::Halved, {"layout", "B", "--strip-leaves", "--strip-connectors"}},
    {"topology/sym.nbr.u32", Change::PastTheCount, {"layout", "B", "--strip-leaves", "--strip-connectors"}},
    {"topology/sym.nbr.u32", Change::PastTheCount, {"layout", "B", "--algorithm", "community-first"}},
    {"topology/in.nbr.u32", Change::PastTheCount, {"layout", "B", "--algorithm", "community-first"}},
    {"topology/sym.nbr.u32", Change::PastTheCount, {"layout-quality", "B", "--out", "O"}, "q.json"},
    {"topology/out.nbr.u32", Change::PastTheCount, {"layout-quality", "B", "--metrics", "np"}},
    // A picture or a share drawn from a file changed meanwhile is neither written nor shared.
    {"topology/src.u32", Change::Halved, {"render", "B", "--out", "O"}, "x.svg"},
    {"topology/dst.u32", Change::PastTheCount, {"render", "B", "--out", "O"}, "x.svg"},
    {"topology/out.off.u64", Change::Zeroed, {"render", "B", "--out", "O"}, "x.png"},
    {"topology/dst.u32", Change::PastTheCount, {"render", "B", "--out", "O"}, "x.png"},
    {"topology/src.u32", Change::PastTheCount, {"share", "B", "--out", "O"}, "share"},
    {"topology/dst.u32", Change::Halved, {"share", "B", "--out", "O"}, "share"},
    {"topology/src.u32", Change::PastTheCount, {"snapshot", "B", "--out", "O"}, "x.png"},
    // A still and a film of a saved composition read the endpoints and the projection's rows.
    {"topology/dst.u32", Change::PastTheCount, {"compose", "B", "c", "--out", "O", "--canvas", "320x240"}, "c.png"},
    {"topology/sym.nbr.u32", Change::PastTheCount, {"compose", "B", "c", "--out", "O", "--canvas", "320x240"}, "c.png"},
    {"topology/sym.off.u64", Change::PastTheCount, {"compose", "B", "c", "--out", "O", "--canvas", "320x240"}, "c.png"},
    {"topology/src.u32",
     Change::Halved,
     {"compose", "B", "c", "--out", "O", "--canvas", "320x240", "--format", "frames", "--duration", "1", "--fps", "2"},
     "frames"},
    // Every way each command's files change: a depth-first search given row ends past the
    // neighbours ends as soon as one given zeros.
    {"topology/out.off.u64", Change::PastTheCount, {"analyze", "B", "--only", "scc"}},
    {"topology/out.off.u64", Change::PastTheCount, {"analyze", "B", "--only", "bowtie"}},
    {"topology/out.off.u64", Change::Zeroed, {"analyze", "B", "--only", "condensation"}},
    {"topology/in.off.u64", Change::Halved, {"analyze", "B", "--only", "bowtie"}},
    {"topology/sym.off.u64", Change::Halved, {"layout-quality", "B", "--out", "O"}, "q.json"},
    {"topology/sym.nbr.u32", Change::Zeroed, {"layout-quality", "B", "--out", "O"}, "q.json"},
    {"topology/out.off.u64", Change::Halved, {"layouts", "B"}},
    {"ids/node.dat.u8", Change::Zeroed, {"layouts", "B"}},
    {"topology/dst.u32", Change::PastTheCount, {"layouts", "B", "--activate", "graph-ne"}},
    {"ids/node.dat.u8", Change::Halved, {"import-positions", "B", "C", "--slot", "again"}},
    {"ids/node_sorted.u32", Change::Zeroed, {"import-positions", "B", "C", "--slot", "again"}},
    {"ids/node_sorted.u32", Change::PastTheCount, {"import-positions", "B", "C", "--slot", "again"}},
    {"ids/node.dat.u8", Change::Halved, {"export-positions", "B", "--out", "O"}, "p.csv"},
    {"ids/node.off.u64", Change::Zeroed, {"export-positions", "B", "--out", "O"}, "p.csv"},
    {"ids/node.off.u64", Change::PastTheCount, {"export-positions", "B", "--out", "O"}, "p.csv"},
    {"topology/sym.nbr.u32", Change::Halved, {"similar", "B", "n5"}},
    {"topology/sym.nbr.u32", Change::Zeroed, {"similar", "B", "n5"}},
    {"topology/sym.off.u64", Change::PastTheCount, {"similar", "B", "n5"}},
    {"ids/node.dat.u8", Change::Halved, {"diff", "B", "P", "--json", "O"}, "d.json"},
    {"topology/in.off.u64", Change::Zeroed, {"diff", "B", "P", "--json", "O"}, "d.json"},
    {"topology/in.nbr.u32", Change::PastTheCount, {"diff", "B", "P", "--json", "O"}, "d.json"},
    {"ids/node.dat.u8", Change::Halved, {"index", "B"}},
    {"topology/sym.nbr.u32", Change::Zeroed, {"index", "B"}},
    {"topology/src.u32", Change::PastTheCount, {"index", "B"}},
    {"topology/sym.off.u64", Change::Halved, {"suggest", "B", "n5"}},
    {"topology/sym.off.u64", Change::Zeroed, {"suggest", "B", "n5"}},
    {"topology/sym.nbr.u32", Change::PastTheCount, {"suggest", "B", "n5"}},
    {"topology/out.off.u64", Change::Zeroed, {"share", "B", "--out", "O"}, "share"},
    {"topology/out.off.u64", Change::Halved, {"snapshot", "B", "--out", "O"}, "x.png"},
    {"topology/dst.u32", Change::Zeroed, {"snapshot", "B", "--out", "O"}, "x.png"},
    {"topology/sym.off.u64", Change::Zeroed, {"compose", "B", "c", "--out", "O", "--canvas", "320x240"}, "c.png"},
};

// The subcommands that open no bundle someone else may change, and those whose change the
// table cannot show: what each reads instead.
const std::pair<const char*, const char*> kNotInTable[] = {
    {"gpu-report", "opens no bundle"},
    {"generate", "writes a new bundle"},
    {"import", "writes a new bundle from its input"},
    {"preview", "reads an input file"},
    {"knn", "writes a new bundle; its layout runs as `layout`"},
    {"bench", "works on the bundle it generates in its own folder (bench_test changes it under the run)"},
    {"bench-view", "needs a GPU device; ends with the same check as snapshot"},
    {"info", "reads the manifest and two offset arrays without a pause between"},
    {"verify", "audits every file's checksum itself"},
};

// The commands that map files past their open, each run once as here to find them (the
// letters as in kCases, "A" an anchor bundle and "V" a vector table of the case): every file
// of the case a run maps is changed in each way just after it was mapped.
struct Reader {
  std::vector<std::string> args;
  const char* output = nullptr;
};
const Reader kReaders[] = {
    {{"analyze", "B", "--only", "degree", "--scope", "leiden=0"}},
    {{"layout", "B", "--algorithm", "community-first", "--communities", "leiden"}},
    {{"layout", "B", "--anchor-from", "A"}},
    {{"layout-quality", "B", "--out", "O"}, "q.json"},
    {{"layouts", "B", "--activate", "graph-ne"}},
    {{"export-positions", "B", "--out", "O"}, "p.csv"},
    {{"export", "B", "--out", "O"}, "x.gexf"},
    {{"render", "B", "--out", "O"}, "x.png"},
    {{"render", "B", "--out", "O"}, "x.svg"},
    {{"share", "B", "--out", "O"}, "share"},
    {{"snapshot", "B", "--out", "O"}, "x.png"},
    {{"compose", "B", "c", "--out", "O", "--canvas", "320x240"}, "c.png"},
    {{"similar", "B", "n5"}},
    {{"index", "B"}},
    {{"diff", "B", "P", "--json", "O"}, "d.json"},
    {{"bench-view", "B", "--out", "O"}, "v.json"},
    {{"knn", "V", "--vector", "v", "--out", "O", "--no-layout"}, "k.zorva"},
};

// The subcommands that map nothing past their open, and why.
const std::pair<const char*, const char*> kMapsNothingMore[] = {
    {"gpu-report", "opens no bundle"},
    {"generate", "writes a new bundle"},
    {"import", "streams its input; writes a new bundle"},
    {"preview", "streams its input"},
    {"bench", "works on the bundle it generates in its own folder"},
    {"info", "reads the manifest and two offset arrays the open maps"},
    {"verify", "audits every file's checksum itself"},
    {"suggest", "reads only the topology the open maps"},
    {"import-positions", "streams its positions file; writes a slot"},
};

// Every subcommand of the command tree is in the table, under each way a file changes, or
// is said above to open no bundle the table can change.
TEST(CutFilesTable, HoldsEverySubcommandThatOpensABundleUnderEachChange) {
  for (const zorva::cli::Command& sub : zorva::cli::Cli().subcommands) {
    SCOPED_TRACE(sub.name);
    const bool exempt = std::any_of(std::begin(kNotInTable), std::end(kNotInTable),
                                    [&](const auto& e) { return sub.name == e.first; });
    std::set<Change> changes;
    for (const Case& c : kCases)
      if (c.args.front() == sub.name) changes.insert(c.change);
    if (exempt) {
      EXPECT_TRUE(changes.empty());
    } else {
      EXPECT_EQ(changes, (std::set<Change>{Change::Halved, Change::Zeroed, Change::PastTheCount}));
    }
  }
}

// Every subcommand either maps files past its open, and is run to find them, or is said
// above to map none.
TEST(CutFilesTable, HoldsEverySubcommandThatMapsFilesPastItsOpen) {
  for (const zorva::cli::Command& sub : zorva::cli::Cli().subcommands) {
    SCOPED_TRACE(sub.name);
    const bool none = std::any_of(std::begin(kMapsNothingMore), std::end(kMapsNothingMore),
                                  [&](const auto& e) { return sub.name == e.first; });
    const bool run = std::any_of(std::begin(kReaders), std::end(kReaders),
                                 [&](const Reader& r) { return r.args.front() == sub.name; });
    EXPECT_NE(none, run);
  }
}

class CutFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = new TempDir("zorva-cut-files", zorva::testkit::kForOtherUsers);
    // Enough nodes that every array spans several pages: a cut leaves a part of a page and
    // whole pages gone.
    std::string csv = "source,target\n";
    for (int i = 0; i < 3000; ++i) csv += fmt::format("n{},n{}\nn{},n{}\n", i, (i + 1) % 3000, i, (i * 7 + 3) % 3000);
    std::ofstream(tmp_->path() / "g.csv") << csv;
    const ProcessRun r = zorva::testkit::run_process(
        {ZORVA_PROGRAM, "import", (tmp_->path() / "g.csv").string(), "--out", pristine().string()}, env());
    ASSERT_EQ(r.status, 0) << r.err;
    // A partition for the community-first layout, a layout to draw and share, and a saved
    // composition of it, of a size whose render any machine has the memory for.
    // An embedding for `similar` and `index`, and positions to import.
    const std::vector<std::string> steps[] = {
        {"analyze", pristine().string(), "--only", "leiden"},
        {"analyze", pristine().string(), "--only", "fastrp"},
        {"layout", pristine().string()},
        {"compose", pristine().string(), "c", "--out", (tmp_->path() / "c.png").string(), "--canvas", "320x240",
         "--width", "160", "--height", "120"},
        {"export-positions", pristine().string(), "--out", positions().string()},
        {"import", (tmp_->path() / "g.csv").string(), "--out", unlaid().string()}};
    ASSERT_TRUE(write_vectors(vectors())) << "the apache-arrow peer is needed (scripts/setup.sh --test-peers)";
    for (const std::vector<std::string>& step : steps) {
      std::vector<std::string> args{ZORVA_PROGRAM};
      args.insert(args.end(), step.begin(), step.end());
      // A Vulkan driver may keep what it allocates to the end of the program.
      const ProcessRun done = zorva::testkit::run_process(args, {"XDG_CACHE_HOME=" + (tmp_->path() / "cache").string(),
                                                                  "HOME=" + tmp_->path().string(),
                                                                  "ASAN_OPTIONS=detect_leaks=0"});
      ASSERT_EQ(done.status, 0) << step[0] << ": " << done.err;
    }
  }
  static void TearDownTestSuite() {
    delete tmp_;
    tmp_ = nullptr;
  }
  // A vector table for `knn`: 300 rows of 4 dimensions and a text and a number column,
  // written by the apache-arrow peer.
  static bool write_vectors(const fs::path& to) {
    const fs::path peer = fs::path(ZORVA_SOURCE_DIR) / "zorva-store" / "tests" / "arrow-peer";
    std::string vecs, names, scores;
    for (int i = 0; i < 300; ++i) {
      const int c = i % 3;
      vecs += fmt::format("{}[{},{},{},{}]", i ? "," : "", c == 0 ? 1.0 : 0.1, c == 1 ? 1.0 : 0.1, c == 2 ? 1.0 : 0.1,
                          0.001 * (i % 97));
      names += fmt::format("{}\"name-{}\"", i ? "," : "", i);
      scores += fmt::format("{}{}", i ? "," : "", 0.5 * i);
    }
    const fs::path spec = to.parent_path() / "vectors.json";
    std::ofstream(spec) << R"({"batches":[300],"columns":[{"name":"v","type":"fsl32:4","values":[)" << vecs
                        << R"(]},{"name":"name","type":"utf8","values":[)" << names
                        << R"(]},{"name":"score","type":"float64","values":[)" << scores << "]}]}";
    return zorva::testkit::run_process({"node", (peer / "write_table.mjs").string(), to.string(), spec.string()})
               .status == 0;
  }
  static fs::path pristine() { return tmp_->path() / "pristine.zorva"; }
  static fs::path positions() { return tmp_->path() / "positions.csv"; }
  // The same graph without a layout.
  static fs::path unlaid() { return tmp_->path() / "unlaid.zorva"; }
  // A copy of the pristine bundle that the case's user may change, in a folder of its own.
  static fs::path case_bundle(const fs::path& dir) {
    const fs::path bundle = dir / "b.zorva";
    fs::create_directories(dir);
    fs::copy(pristine(), bundle, fs::copy_options::recursive);
    // The bundle is the owner's and the readers' group's to write, as a shared one is.
    fs::permissions(dir, fs::perms::all | fs::perms::sticky_bit);
    for (const auto& e : fs::recursive_directory_iterator(bundle)) fs::permissions(e.path(), fs::perms::all);
    fs::permissions(bundle, fs::perms::all);
    return bundle;
  }
  static std::vector<std::string> command(const std::vector<std::string>& program, const std::vector<std::string>& args,
                                          const fs::path& bundle, const fs::path& output) {
    std::vector<std::string> out = program;
    const fs::path dir = bundle.parent_path();
    for (const std::string& a : args)
      out.push_back(a == "B"   ? bundle.string()
                    : a == "O" ? output.string()
                    : a == "P" ? pristine().string()
                    : a == "C" ? positions().string()
                    : a == "A" ? (dir / "a.zorva").string()
                    : a == "V" ? (dir / "v.arrow").string()
                               : a);
    return out;
  }
  // A case folder for a reader: the bundle, and the anchor bundle and the vector table its
  // arguments name, each the case's own.
  static fs::path reader_case(const fs::path& dir, const Reader& r) {
    const fs::path bundle = case_bundle(dir);
    for (const std::string& a : r.args) {
      if (a == "A") fs::copy(pristine(), dir / "a.zorva", fs::copy_options::recursive);
      if (a == "V") fs::copy_file(vectors(), dir / "v.arrow");
    }
    for (const auto& e : fs::recursive_directory_iterator(dir)) fs::permissions(e.path(), fs::perms::all);
    return bundle;
  }
  static fs::path vectors() { return tmp_->path() / "vectors.arrow"; }
  static std::vector<std::string> env() {
    return {"XDG_CACHE_HOME=" + (tmp_->path() / "cache").string(), "HOME=" + tmp_->path().string(),
            "ASAN_OPTIONS=detect_leaks=0", "ZORVA_TEST_OPENED=1"};
  }
  static TempDir* tmp_;
};
TempDir* CutFiles::tmp_ = nullptr;

TEST_F(CutFiles, ACommandThatReadACutFileEndsNamingItAndStoresNothing) {
  // Another user may lease none of the owner's files; without root the command runs as the
  // test's user, the files held open for writing first all the same.
  std::vector<std::string> as_other;
  std::string not_other;
  const auto user = zorva::testkit::AnotherUser::make("zorva-cut-files-user", not_other);
  if (user) {
    ASSERT_EQ(zorva::testkit::run_process({"setpriv", "--version"}).status, 0) << "setpriv (util-linux) is needed";
    as_other = user->command({user->copy_of(ZORVA_PROGRAM).string()});
    fs::create_directories(tmp_->path() / "cache");
    fs::permissions(tmp_->path() / "cache", fs::perms::all);
  } else {
    std::cout << "[ NOTE     ] " << not_other << ": the commands run as the bundle's owner\n";
  }
  int n = 0;
  for (const Case& c : kCases) {
    const fs::path dir = tmp_->path() / fmt::format("case-{}", n++);
    const fs::path bundle = case_bundle(dir);
    const fs::path file = bundle / c.file;
    const char* const how[] = {"halved", "rewritten at the same size", "given indices past the counts"};
    const std::string what = fmt::format("{} {} ({})", fmt::join(c.args, " "), c.file, how[static_cast<int>(c.change)]);
    SCOPED_TRACE(what);
    const std::set<std::string> before = zorva::testkit::tree_under(bundle);
    const int writer = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0) << file;

    const std::vector<std::string> args = command(as_other.empty() ? std::vector<std::string>{ZORVA_PROGRAM} : as_other,
                                                  c.args, bundle, c.output ? dir / c.output : fs::path());
    auto started = zorva::testkit::start_process(args, env(), true);
    std::string said;
    const bool opened = zorva::testkit::read_error_until(started, "opened\n", said);
    if (opened) {
      // Values past 6000 are past both counts: 3000 nodes and 6000 edges.
      ASSERT_TRUE(zorva::testkit::change_open_file(writer, c.change, 6000));
    }
    ::close(writer);
    ProcessRun r = zorva::testkit::finish_process(started);
    r.err = said + r.err;
    ASSERT_TRUE(opened) << r.err;

    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(file.string() + ": changed on disk since the bundle was opened ("), std::string::npos)
        << r.out << r.err;
    EXPECT_EQ(r.out.find("status="), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("wrote "), std::string::npos) << r.err;
    EXPECT_EQ(zorva::testkit::tree_under(bundle), before) << "something was stored in the bundle";
    if (c.output) {
      EXPECT_FALSE(fs::exists(dir / c.output));
    }
  }
}

// Each file a command maps past its open (found by running it once), held open for writing
// and changed just after it was mapped and checked: halved, its second half zeroed, or
// written with values past the counts. The command ends with exit 1 naming the file as
// changed, and neither stores nor writes anything.
TEST_F(CutFiles, AFileMappedPastTheOpenChangedUnderItsReaderEndsTheRunNamingIt) {
  int n = 0;
  for (const Reader& reader : kReaders) {
    const std::string command_text = fmt::format("{}", fmt::join(reader.args, " "));
    SCOPED_TRACE(command_text);
    // What the run maps, of its own case's files.
    const fs::path found_dir = tmp_->path() / fmt::format("reads-{}", n++);
    const fs::path found_bundle = reader_case(found_dir, reader);
    auto env_for = [&](const std::string& name, const std::string& value) {
      std::vector<std::string> e = env();
      e.pop_back();  // not ZORVA_TEST_OPENED=1
      e.push_back(name + "=" + value);
      return e;
    };
    const ProcessRun found = zorva::testkit::run_process(
        command({ZORVA_PROGRAM}, reader.args, found_bundle, reader.output ? found_dir / reader.output : fs::path()),
        env_for("ZORVA_TEST_READS", "1"));
    ASSERT_EQ(found.status, 0) << found.err;
    std::vector<std::string> mapped;  // below the case folder
    for (std::size_t at = found.err.find("read "); at != std::string::npos; at = found.err.find("\nread ", at + 1)) {
      const std::size_t from = found.err[at] == '\n' ? at + 6 : at + 5;
      const fs::path file = found.err.substr(from, found.err.find('\n', from) - from);
      const std::string rel = file.lexically_relative(found_dir).string();
      if (!rel.empty() && !rel.starts_with("..") && std::find(mapped.begin(), mapped.end(), rel) == mapped.end())
        mapped.push_back(rel);
    }
    EXPECT_FALSE(mapped.empty()) << "the run maps nothing past its open: " << found.err;

    for (const std::string& rel : mapped) {
      for (const Change change : {Change::Halved, Change::Zeroed, Change::PastTheCount}) {
        const char* const how[] = {"halved", "rewritten at the same size", "given indices past the counts"};
        SCOPED_TRACE(fmt::format("{} ({})", rel, how[static_cast<int>(change)]));
        const fs::path dir = tmp_->path() / fmt::format("reads-{}-{}-{}", n, &rel - mapped.data(), static_cast<int>(change));
        const fs::path bundle = reader_case(dir, reader);
        const fs::path file = dir / rel, output = reader.output ? dir / reader.output : fs::path();
        const std::set<std::string> before = zorva::testkit::tree_under(dir);
        const int writer = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(writer, 0) << file;
        auto started = zorva::testkit::start_process(command({ZORVA_PROGRAM}, reader.args, bundle, output),
                                                     env_for("ZORVA_TEST_OPENED", file.string()), true);
        std::string said;
        const bool opened = zorva::testkit::read_error_until(started, "opened\n", said);
        if (opened) {
          ASSERT_TRUE(zorva::testkit::change_open_file(writer, change, 6000));
        }
        ::close(writer);
        ProcessRun r = zorva::testkit::finish_process(started);
        r.err = said + r.err;
        ASSERT_TRUE(opened) << r.err;
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(file.string() + ": changed on disk since "), std::string::npos) << r.out << r.err;
        EXPECT_EQ(r.err.find("wrote "), std::string::npos) << r.err;
        std::set<std::string> after = zorva::testkit::tree_under(dir);
        EXPECT_EQ(after, before) << "something was stored or written";
      }
    }
  }
}

// A bundle moved away and another put at its path while a command that draws or exports its
// layout runs: the command says that the bundle is no longer the one it opened, not that the
// new one has no layout, and writes nothing.
TEST_F(CutFiles, ABundleReplacedWhileItsLayoutIsReadIsSaidToBeNoLongerTheOneOpened) {
  const std::vector<std::string> cases[] = {
      {"snapshot", "B", "--out", "O"},
      {"compose", "B", "c", "--out", "O", "--canvas", "320x240"},
      {"export-positions", "B", "--out", "O"},
      {"layout-quality", "B", "--out", "O"},
  };
  const char* const outputs[] = {"x.png", "c.png", "p.csv", "q.json"};
  int n = 0;
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args.front());
    const fs::path dir = tmp_->path() / fmt::format("replaced-{}", n);
    const fs::path bundle = case_bundle(dir), output = dir / outputs[n++];
    auto started = zorva::testkit::start_process(command({ZORVA_PROGRAM}, args, bundle, output), env(), true);
    std::string said;
    const bool opened = zorva::testkit::read_error_until(started, "opened\n", said);
    if (opened) {
      fs::rename(bundle, dir / "moved.zorva");
      fs::copy(unlaid(), bundle, fs::copy_options::recursive);
      fs::remove_all(dir / "moved.zorva");
    }
    ProcessRun r = zorva::testkit::finish_process(started);
    r.err = said + r.err;
    ASSERT_TRUE(opened) << r.err;
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(bundle.string() + " is no longer the bundle that was opened"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("no layout"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(output));
  }
}

}  // namespace
