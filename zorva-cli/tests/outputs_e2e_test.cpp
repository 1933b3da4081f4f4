// What every command writes is checked before any work, through the built zorva-graph: the
// table below is made from the declared command tree, so that an output a new command
// declares is covered here without a line of its own. No output lands in a bundle, the one
// read or another, by whatever names lead there, and none is of the wrong kind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "cli_test_util.h"
#include "zorva/testkit/memory_cgroup.h"
#include "zorva/testkit/process.h"
#include "zorva/testkit/temp_dir.h"
#include "zorva/base/fs.h"
#include "zorva/testkit/tree.h"

namespace zorva::cli {
namespace {

namespace fs = std::filesystem;

class Outputs : public ::testing::Test {
 protected:
  // A small bundle with a layout, another bundle, and a link into the first one.
  static void SetUpTestSuite() {
    tmp_ = new testkit::TempDir("zorva-outputs");
    std::string csv = "source,target\n";
    for (int i = 0; i < 30; ++i) csv += fmt::format("n{},n{}\n", i, (i + 1) % 30);
    std::ofstream(at("g.csv")) << csv;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"import", at("g.csv").string(), "--out", bundle()},
          std::vector<std::string>{"layout", bundle(), "--algorithm", "multilevel"},
          std::vector<std::string>{"import", at("g.csv").string(), "--out", at("other.zorva").string()}}) {
      const auto r = run(args);
      ASSERT_EQ(r.status, 0) << args[0] << ": " << r.err;
    }
    fs::create_directory_symlink(at("g.zorva"), at("into"));
    fs::create_directories(at("folder"));
    std::ofstream(at("file.txt")) << "mine";
  }
  static void TearDownTestSuite() {
    delete tmp_;
    tmp_ = nullptr;
  }

  static fs::path at(const std::string& name) { return tmp_->path() / name; }
  static std::string bundle() { return at("g.zorva").string(); }
  static testkit::ProcessRun run(std::vector<std::string> args) {
    args.insert(args.begin(), ZORVA_PROGRAM);
    return testkit::run_process(args, {"ZORVA_LOCK_DIR=" + at("locks").string(), "ASAN_OPTIONS=detect_leaks=0"});
  }

  // The command line of `sub` with `value` for the output `out` and every other required
  // argument given: the bundle for a path, a word for a text.
  static std::vector<std::string> command_line(const Command& sub, const Arg& out, const std::string& value) {
    std::vector<std::string> args{sub.name};
    for (const Arg& a : sub.args) {
      const bool output = &a == &out;
      if (!output && !a.required) continue;
      const std::string v = output ? value : a.kind == ValueKind::Path ? bundle() : "x";
      if (!a.positional()) args.push_back("--" + a.long_name);
      args.push_back(v);
    }
    return args;
  }
  static bool reads_a_path(const Command& sub) {
    for (const Arg& a : sub.args)
      if (a.positional() && a.kind == ValueKind::Path) return true;
    return false;
  }

  static testkit::TempDir* tmp_;
};
testkit::TempDir* Outputs::tmp_ = nullptr;

TEST_F(Outputs, NoDeclaredOutputLandsInABundleOrIsOfTheWrongKind) {
  const Command root = Cli();
  const std::set<std::string> before = testkit::tree_under(at("g.zorva"));
  const std::set<std::string> other = testkit::tree_under(at("other.zorva"));
  std::set<std::string> walked;
  for (const Command& sub : root.subcommands) {
    for (const Arg& out : sub.args) {
      if (out.output.empty()) continue;
      walked.insert(sub.name + " --" + out.long_name);
      // The bundle is named as the command reads it, else as the output's path leads there.
      const bool reads = reads_a_path(sub);
      struct Case {
        std::string value, error;
      };
      std::vector<Case> cases = {
          {bundle() + "/manifest.json", " lies inside the bundle " + bundle()},
          {at("into").string() + "/new/x", " lies inside the bundle " + (reads ? bundle() : at("into").string())},
          {at("other.zorva").string() + "/derived/../x", " lies inside the bundle " + at("other.zorva").string()},
      };
      // What the command writes there, as it declares it for this command line.
      std::optional<Writes> writes;
      for (const Output& d : outputs_of(testing::accepted(command_line(sub, out, at("x").string()))))
        if (d.arg->id == out.id) writes = d.request.writes;
      ASSERT_TRUE(writes.has_value()) << sub.name << " --" << out.long_name;
      // A bundle's own folder is no file or folder to write into; a new bundle may replace it.
      if (*writes != Writes::Bundle) cases.push_back({at("other.zorva").string(), " is a dataset bundle"});
      if (*writes == Writes::File) cases.push_back({at("folder").string(), ""});
      if (*writes == Writes::Folder) cases.push_back({at("file.txt").string(), ""});
      for (const Case& c : cases) {
        const std::vector<std::string> args = command_line(sub, out, c.value);
        std::string shown;
        for (const std::string& a : args) shown += a + " ";
        SCOPED_TRACE(shown);
        std::string error = c.value + c.error + "; write the " + out.output + " outside it";
        if (c.error.empty())
          error = *writes == Writes::File
                      ? c.value + " is a folder: give --" + out.long_name + " a file path"
                      : c.value + " exists and is not a folder: give --" + out.long_name + " a folder path";
        const auto r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Error: " + error + "\n");
      }
      // A name that is no text, and a file's path that ends as a folder's does, are refused
      // the same way first: nothing is written and then reported as failed.
      std::vector<std::pair<std::string, std::string>> names = {
          {at("\xff" "2").string(), at("\xef\xbf\xbd" "2").string() + ": path contains invalid UTF-8 characters"}};
      if (*writes == Writes::File)
        names.emplace_back(at("x.csv").string() + "/", at("x.csv").string() + "/ ends in a slash, which names a folder: "
                                                                           "give --" + out.long_name + " a file path");
      for (const auto& [value, error] : names) {
        SCOPED_TRACE(sub.name + " --" + out.long_name + " " + value);
        const auto r = run(command_line(sub, out, value));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Error: " + error + "\n");
      }
    }
  }
  EXPECT_FALSE(fs::exists(at("x.csv")));
  EXPECT_FALSE(fs::exists(at("\xff" "2")));
  EXPECT_EQ(walked, (std::set<std::string>{"bench --out", "bench --work", "bench-view --out", "compose --out",
                                           "diff --json", "export --out", "export-positions --out", "generate --out",
                                           "import --out", "knn --out", "layout-quality --out", "render --out",
                                           "share --out", "snapshot --out"}));
  EXPECT_EQ(testkit::tree_under(at("g.zorva")), before);
  EXPECT_EQ(testkit::tree_under(at("other.zorva")), other);
  EXPECT_TRUE(fs::is_empty(at("folder")));
  EXPECT_EQ(testkit::slurp(at("file.txt")), "mine");
  EXPECT_FALSE(fs::exists(at("x")));
  const auto verified = run({"verify", bundle()});
  EXPECT_EQ(verified.status, 0) << verified.err;
}

// A file of the user's at a name a command writes beside its output or into its folder is
// refused before any work, named and kept: nothing is written there, nor in the bundle read.
// The names are those each output declares, in the command tree.
TEST_F(Outputs, NoDeclaredOutputReplacesAUsersFileBesideOrInsideIt) {
  const Command root = Cli();
  const std::set<std::string> before = testkit::tree_under(at("g.zorva"));
  std::set<std::string> walked;
  for (const Command& sub : root.subcommands) {
    for (const Arg& out : sub.args) {
      if (out.output.empty()) continue;
      const fs::path path = at("mine-" + sub.name + "-" + out.long_name + ".out");
      std::vector<fs::path> names;
      for (const Output& d : outputs_of(testing::accepted(command_line(sub, out, path.string())))) {
        if (d.arg->id != out.id) continue;
        for (const std::string& extension : d.request.beside)
          names.push_back(zorva::fs::Place(path).with_extension(extension).path());
        for (const std::string& name : d.request.holds) names.push_back(path / name);
      }
      for (const fs::path& name : names) {
        SCOPED_TRACE(sub.name + " --" + out.long_name + ": " + name.string());
        walked.insert(sub.name + " --" + out.long_name);
        fs::create_directories(name.parent_path());
        std::ofstream(name) << "USER DATA, not written by Zorva";
        const auto r = run(command_line(sub, out, path.string()));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(name.string()), std::string::npos) << r.err;
        EXPECT_EQ(testkit::slurp(name), "USER DATA, not written by Zorva");
        EXPECT_EQ(testkit::tree_under(at("g.zorva")), before);
        fs::remove(name);
        EXPECT_TRUE(!fs::exists(path) || fs::is_empty(path));
      }
    }
  }
  EXPECT_EQ(walked, (std::set<std::string>{"compose --out", "export-positions --out", "share --out"}));
}

// Where the format decides what is written, the check follows it: frames and generated
// files go into a folder, a still into a file, a generated bundle beside other bundles.
TEST_F(Outputs, TheFormatDecidesWhatIsWritten) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::string file = at("file.txt").string(), other = at("other.zorva").string();
  const Case cases[] = {
      {{"compose", bundle(), "f", "--format", "frames", "--out", file},
       file + " exists and is not a folder: give --out a folder path"},
      {{"compose", bundle(), "f", "--format", "frames", "--out", bundle() + "/derived"},
       bundle() + "/derived lies inside the bundle " + bundle() + "; write the render outside it"},
      {{"compose", bundle(), "f", "--out", at("folder").string()},
       at("folder").string() + " is a folder: give --out a file path"},
      {{"generate", "--format", "csv", "--out", other}, other + " is a dataset bundle; write the graph outside it"},
      {{"generate", "--format", "jsonl", "--out", file},
       file + " exists and is not a folder: give --out a folder path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const auto r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: " + c.error + "\n");
  }
}

// What writes a bundle keeps replacing one with --force, and files keep landing beside one.
TEST_F(Outputs, NewBundlesStillReplaceOneAndWritersStillWriteBesideOne) {
  ASSERT_EQ(run({"import", at("g.csv").string(), "--out", at("again.zorva").string()}).status, 0);
  const auto replaced = run({"import", at("g.csv").string(), "--out", at("again.zorva").string(), "--force"});
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  const auto made = run({"generate", "--nodes", "20", "--edges", "40", "--out", at("new.zorva").string()});
  EXPECT_EQ(made.status, 0) << made.err;
  const auto picture = run({"render", bundle(), "--out", at("g.zorva.svg").string()});
  EXPECT_EQ(picture.status, 0) << picture.err;
  const auto report = run({"layout-quality", bundle(), "--metrics", "np", "--out", at("q.json").string()});
  EXPECT_EQ(report.status, 0) << report.err;
  EXPECT_TRUE(fs::is_regular_file(at("g.zorva.svg")));
  EXPECT_TRUE(fs::is_regular_file(at("q.json")));
}

// What the check decides it decides before any work, the same for every writer: a link at
// a file output's name is replaced, never written through; a folder where a file goes
// beside the output or into a folder output is refused, naming it, and nothing is written.
TEST_F(Outputs, LinksAtTheNameAndFoldersWhereFilesGoAreDecidedBeforeAnyWork) {
  const std::string b = bundle();
  // Each writer of a file, with its output at `out` and what goes beside it.
  struct Writer {
    std::vector<std::string> args;  // the output last
    std::vector<std::string> beside;
  };
  const Writer writers[] = {
      {{"render", b, "--out"}, {}},
      {{"snapshot", b, "--size", "64", "--out"}, {}},
      {{"export", b, "--format", "graphml", "--force", "--out"}, {}},
      {{"export-positions", b, "--force", "--out"}, {"meta.json"}},
      {{"layout-quality", b, "--metrics", "np", "--out"}, {}},
      {{"diff", b, b, "--json"}, {}},
      {{"compose", b, "links", "--width", "64", "--height", "48", "--force", "--out"}, {"render.json"}},
      {{"bench-view", b, "--out"}, {}},
  };
  std::ofstream(at("victim.txt")) << "precious";
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.args[0]);
    // The output is a link to a file of the user's: the link is replaced by the file.
    const fs::path out = at("linked-" + w.args[0] + ".png");
    fs::create_symlink(at("victim.txt"), out);
    std::vector<std::string> args = w.args;
    args.push_back(out.string());
    const auto r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::is_symlink(out));
    EXPECT_TRUE(fs::is_regular_file(out));
    EXPECT_EQ(testkit::slurp(at("victim.txt")), "precious");
    // A folder where a file goes beside it: refused before any work, naming it.
    for (const std::string& extension : w.beside) {
      const fs::path aside = at("aside-" + w.args[0] + "." + extension);
      fs::create_directories(aside / "kept");
      args.back() = at("aside-" + w.args[0] + ".png").string();
      const auto refused = run(args);
      EXPECT_EQ(refused.status, 1);
      EXPECT_EQ(refused.out, "");
      EXPECT_EQ(refused.err, "Error: " + aside.string() + " is a folder: give --out a file path\n");
      EXPECT_FALSE(fs::exists(args.back()));
      EXPECT_TRUE(fs::exists(aside / "kept"));
    }
  }

  // Folder outputs: a folder where the writer puts a file is refused, --force or not.
  struct Folder {
    std::vector<std::string> args;  // the output last
    const char* file;               // made a folder
    std::string what;
  };
  const Folder folders[] = {
      {{"share", b, "--force", "--out"}, "data.js", "share"},
      {{"compose", b, "frames", "--format", "frames", "--duration", "0.1", "--fps", "10", "--width", "32", "--height",
        "32", "--force", "--out"},
       "manifest.json", "render"},
      {{"generate", "--format", "csv", "--nodes", "20", "--edges", "40", "--force", "--out"}, "edges.csv", "graph"},
  };
  for (const Folder& f : folders) {
    SCOPED_TRACE(f.args[0]);
    const fs::path out = at("folder-" + f.args[0]);
    fs::create_directories(out / f.file / "kept");
    std::vector<std::string> args = f.args;
    args.push_back(out.string());
    const auto r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: " + (out / f.file).string() + " is a folder where the " + f.what +
                         " writes a file; move it away or give --out another folder\n");
    EXPECT_EQ(testkit::tree_under(out), (std::set<std::string>{f.file, std::string(f.file) + "/kept"}));
  }
  const auto verified = run({"verify", b});
  EXPECT_EQ(verified.status, 0) << verified.err;
}

// The names made from an output's name (its partial file, its report, its metadata) fit
// whatever name the file system takes for it: the output is written whole, with what goes
// beside it, and the same names are found again by the next run.
TEST_F(Outputs, WhatGoesBesideAnOutputOfTheLongestNameIsWrittenWithIt) {
  struct Case {
    std::vector<std::string> args;  // the output last
    std::string name;               // of the output, 255 bytes at most
    std::string beside_extension;
  };
  const Case cases[] = {
      {{"compose", bundle(), "long", "--mode", "image", "--width", "64", "--height", "48", "--out"},
       std::string(238, 'q') + ".png", "render.json"},
      {{"export-positions", bundle(), "--out"}, std::string(247, 'p') + ".csv", "meta.json"},
      {{"render", bundle(), "--out"}, std::string(251, 'r') + ".png", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const fs::path dir = at("long-" + c.args[0]);
    fs::create_directories(dir);
    std::vector<std::string> args = c.args;
    args.push_back((dir / c.name).string());
    for (int round = 0; round < 2; ++round) {
      if (round == 1 && c.args[0] == "export-positions") args.insert(args.end() - 2, "--force");
      const auto r = run(args);
      ASSERT_EQ(r.status, 0) << r.err;
      std::set<std::string> names;
      for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
      const std::string beside = c.beside_extension.empty() ? std::string()
                                                            : zorva::fs::with_extension(c.name, c.beside_extension);
      std::set<std::string> expected{c.name};
      if (!beside.empty()) expected.insert(beside);
      EXPECT_EQ(names, expected);
      for (const std::string& n : names) EXPECT_LE(n.size(), 255u) << n;
    }
  }
}

// What a command writes is judged before it measures the memory its work needs, so that a
// refusal that does not depend on memory never does: in a memory cgroup far below what the
// work would need (a still at its default size needs more than 1 GiB), each declared output
// is refused by its check, and each command that adds to its bundle refuses a linked folder
// of the bundle, before anything is read or the GPU is started. A run that adds nothing to
// the bundle is not refused by the link. The command lines come from the declared tree.
class LittleMemory : public Outputs {
 protected:
  static constexpr std::uint64_t kLimit = std::uint64_t{512} << 20;

  // A name outside the bundles for an output, by what the command writes there.
  static std::string output_at(const Command& sub, const Arg& out) {
    static const std::map<std::string, std::string> kNames = {
        {"picture", "p.png"}, {"render", "r.png"},     {"export", "e.gexf"},    {"positions", "p.csv"},
        {"report", "r.json"}, {"share", "share"},      {"bundle", "b.zorva"},   {"graph", "graph"},
        {"work folder", "work"}};
    const auto it = kNames.find(out.output);
    EXPECT_NE(it, kNames.end()) << sub.name << " --" << out.long_name << " writes a " << out.output
                                << ", which this test names no output for";
    return at("little-" + sub.name + "-" + (it == kNames.end() ? "x" : it->second)).string();
  }
  // `sub` on the bundle: every path it reads is the bundle, every output it always writes a
  // name outside it (or `output` for `out`), every other required value a word.
  static std::vector<std::string> line(const Command& sub, const Arg* out = nullptr, const std::string& output = {}) {
    std::vector<std::string> args{sub.name};
    for (const Arg& a : sub.args) {
      const bool written = !a.output.empty() && (a.required || a.default_text);
      if (&a != out && !a.required && !written && !(a.positional() && a.kind == ValueKind::Path)) continue;
      const std::string v = &a == out          ? output
                            : !a.output.empty() ? output_at(sub, a)
                            : a.kind == ValueKind::Path ? bundle()
                                                        : "x";
      if (!a.positional()) args.push_back("--" + a.long_name);
      args.push_back(v);
    }
    return args;
  }
  static testkit::ProcessRun run_in(const testkit::MemoryCgroup& group, std::vector<std::string> args) {
    args.insert(args.begin(), ZORVA_PROGRAM);
    return testkit::run_process(group.launch(args),
                                {"ZORVA_LOCK_DIR=" + at("locks").string(), "ASAN_OPTIONS=detect_leaks=0"});
  }
};

TEST_F(LittleMemory, WhatACommandWritesIsJudgedBeforeTheMemoryItsWorkNeeds) {
  std::string skip;
  const std::optional<testkit::MemoryCgroup> group = testkit::MemoryCgroup::make_any(kLimit, skip);
  if (!group) GTEST_SKIP() << skip;
  // Options without which a command's run adds nothing to its bundle.
  const std::map<std::string, std::vector<std::string>> kAdding = {{"layouts", {"--activate", "multilevel"}}};
  const std::string b = bundle();
  const fs::path linked = fs::path(b) / "renders";
  ASSERT_FALSE(fs::exists(linked));
  fs::create_directories(at("outside"));
  fs::create_directory_symlink(at("outside"), linked);
  const std::string refused = "Error: validation error: " + linked.string() + " is a symbolic link inside the bundle " +
                              b + "; Zorva writes only into the bundle's own folders, never through a link (replace "
                              "the link with a real folder)\n";
  std::set<std::string> adding, reading;
  for (const Command& sub : Cli().subcommands) {
    SCOPED_TRACE(sub.name);
    const bool reads_the_bundle = reads_a_path(sub);
    std::vector<std::vector<std::string>> lines;
    if (reads_the_bundle) lines.push_back(line(sub));
    if (const auto more = kAdding.find(sub.name); more != kAdding.end()) {
      lines.push_back(line(sub));
      lines.back().insert(lines.back().end(), more->second.begin(), more->second.end());
    }
    for (const std::vector<std::string>& args : lines) {
      std::string shown;
      for (const std::string& a : args) shown += a + " ";
      SCOPED_TRACE(shown);
      if (!bundles_added_to(testing::accepted(args)).empty()) {
        adding.insert(sub.name);
        const auto r = run_in(*group, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, refused);
      } else {
        // Done with the memory it needs; only what it says of the link counts.
        reading.insert(sub.name);
        const auto r = run(args);
        EXPECT_EQ(r.err.find("symbolic link inside the bundle"), std::string::npos) << r.err;
      }
    }
    for (const Arg& out : sub.args) {
      if (out.output.empty()) continue;
      const std::string inside = b + "/manifest.json";
      const auto r = run_in(*group, line(sub, &out, inside));
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "Error: " + inside + " lies inside the bundle " + b + "; write the " + out.output + " outside it\n");
    }
  }
  fs::remove(linked);
  EXPECT_TRUE(fs::is_empty(at("outside")));
  // Every subcommand that adds to a bundle was run adding to it.
  EXPECT_EQ(adding, (std::set<std::string>{"analyze", "compose", "import-positions", "index", "layout", "layouts"}));
  const auto verified = run({"verify", b});
  EXPECT_EQ(verified.status, 0) << verified.err;
}

}  // namespace
}  // namespace zorva::cli
