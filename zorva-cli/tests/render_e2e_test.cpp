// `render` and `snapshot` end to end through the built zorva-graph: the files they write,
// their lines on the error stream, and the failures that leave nothing at --out.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "zorva/testkit/process.h"
#include "zorva/testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using zorva::testkit::slurp;

// One temporary folder and its datasets are shared by all tests of the suite, so file names must
// stay distinct where a test checks that a file is absent or still holds its old text.
class RenderCommand : public ::testing::Test {
 protected:
  // Runs once before the first test. The edges form two directed triangles, a-b-c and d-e-f,
  // joined by c to d: this is where the 6 nodes and 7 edges in the expected summaries come from.
  static void SetUpTestSuite() {
    tmp_ = new zorva::testkit::TempDir("zorva-render-e2e");
    std::ofstream(at("edges.csv")) << "source,target\na,b\nb,c\nc,a\nc,d\nd,e\ne,f\nf,d\n";
    ASSERT_EQ(run({"import", at("edges.csv").string(), "--out", at("g.zorva").string()}).status, 0);
    // The layout is stored in g.zorva itself, as no --out is given, so later tests can draw that
    // file directly.
    ASSERT_EQ(run({"layout", at("g.zorva").string()}).status, 0);
    // The same edges without the layout step: the dataset for the cases that must fail with
    // "dataset has no layout".
    ASSERT_EQ(run({"import", at("edges.csv").string(), "--out", at("bare.zorva").string()}).status, 0);
  }
  static void TearDownTestSuite() {
    delete tmp_;
    tmp_ = nullptr;
  }
  // Dereferences tmp_, so it can be called only between SetUpTestSuite and TearDownTestSuite.
  static fs::path at(const std::string& name) { return tmp_->path() / name; }
  // The leak checker is off where a GPU device is opened: the driver is unloaded with it.
  static zorva::testkit::ProcessRun run(std::vector<std::string> args, std::vector<std::string> env = {}) {
    // The program's path goes in front of the arguments. `args` is taken by value, so the caller's
    // list, which tests reuse for traces, keeps the command name at index 0.
    args.insert(args.begin(), ZORVA_PROGRAM);
    return zorva::testkit::run_process(args, env);
  }
  // Static because gtest builds a new fixture object for each test, while the folder has to
  // outlive them all.
  static inline zorva::testkit::TempDir* tmp_ = nullptr;
};

TEST_F(RenderCommand, FormatAndOptionErrorsComeFirst) {
  const std::string g = at("g.zorva").string();
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // A path with no extension at all, so nothing but --format could settle the format.
  const std::string out = at("picture").string();
  // The offset of a script's failure counts in its own text, whatever options come first,
  // and so does its line.
  std::ofstream(at("bad.txt")) << "color in-degree\nbogus 1\n";
  // Only the first line of the error: the cause printed below it is cut off by the comparison in
  // the loop.
  const std::string bad = at("bad.txt").string() + ", line 2";
  const Case cases[] = {
      {{"render", g, "--out", out}, "cannot tell the format from " + out + ": give --format (png, svg) or end it in .png or .svg"},
      {{"render", g, "--out", at(".png").string()},
       "cannot tell the format from " + at(".png").string() + ": give --format (png, svg) or end it in .png or .svg"},
      {{"render", g, "--out", at("p.png").string(), "--format", "svg"},
       "--format svg does not match " + at("p.png").string() + " (a .png file is png): change one of them"},
      {{"render", g, "--out", at("p.svg").string(), "--zoom=-2"}, "--zoom must be a finite number from 0.000001 to 1000000, not -2"},
      {{"render", g, "--out", at("p.svg").string(), "--background", "Dark"},
       "expected dark, light or #rrggbb, not `Dark`"},
      {{"render", at("bare.zorva").string(), "--out", at("p.svg").string()}, "dataset has no layout"},
      {{"render", g, "--out", at("p.svg").string(), "--script", at("none.txt").string()}, at("none.txt").string()},
      {{"render", g, "--out", at("p.svg").string(), "--script", at("bad.txt").string()}, bad},
      {{"render", g, "--out", at("p.svg").string(), "--layout", "a b", "--focus", "say \"hi\"", "--zoom", "2", "--script",
        at("bad.txt").string()},
       bad},
      {{"render", g, "--out", at("p.svg").string(), "--width", "32768", "--height", "32768"},
       "the SVG of 32768×32768 pixels is too large: an image must have fewer than 1073741824 pixels"},
      {{"snapshot", g, "--out", at("s.svg").string()}, "snapshot writes a PNG: end --out in .png (`render` also writes SVG)"},
      {{"snapshot", at("bare.zorva").string(), "--out", at("s.png").string()},
       "dataset has no layout; run `zorva-graph layout` first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const auto r = run(c.args);
    EXPECT_EQ(r.status, 1);
    // Compares the text up to the first line feed; with no line feed, find gives npos and substr
    // takes the whole text.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "Error: " + c.error);
    EXPECT_TRUE(r.out.empty());
  }
  // Many cases name p.svg and each must fail, so one check after the loop covers them together. It
  // holds only while no other test writes that name.
  EXPECT_FALSE(fs::exists(at("p.svg")));
  EXPECT_FALSE(fs::exists(at("s.png")));
}

// Every file the commands read that is there but does not make sense names itself: the
// path comes first, what is wrong with it below, with the member of a view that did not
// read, and a script's line and offset counted in its own text whatever options come
// before it.
TEST_F(RenderCommand, EveryFileReadNamesItselfInItsError) {
  const std::string g = at("g.zorva").string();
  // Column 2, expected below, is the `b` after the brace.
  std::ofstream(at("syntax.json")) << "{bad\n";
  // The expected column 21 is where the `5` stands. Editing the text or spacing of these JSON
  // literals shifts the columns in the messages.
  std::ofstream(at("style.json")) << R"({"style": {"color": 5}})";
  std::ofstream(at("script.txt")) << "color in-degree\nbogus 1\n";
  std::ofstream(at("film.txt")) << "x\n";
  // Column 13 is the closing quote of "x", the end of the value that has the wrong type.
  std::ofstream(at("look.json")) << R"({"bloom": "x"})";
  std::ofstream(at("positions.csv")) << "id,x,y\na,1,2,3\n";
  // `file` is a bare name, turned into a full path when the message is built. `at_line` stays
  // empty except for scripts, whose heading also gives the line.
  struct Case {
    std::vector<std::string> args;
    std::string file, cause, at_line = {};
  };
  const std::string syntax = "key must be a string at line 1 column 2";
  const std::string style = "invalid type: integer `5`, expected struct ColorMap at line 1 column 21";
  // A repeated key and a missing field, refused alike by every program that reads views.
  std::ofstream(at("twice.json")) << "{\n  \"style\": {\"edge_px\": 1.0,\n    \"edge_px\": 2.0}\n}";
  // The object closes at column 26 without a `color`, and a missing field can only be noticed
  // there.
  std::ofstream(at("short.json")) << R"({"style": {"edge_px": 1.0}})";
  const std::string twice = "duplicate field `edge_px` at line 3 column 13";
  const std::string short_style = "missing field `color` at line 1 column 26";
  // `color in-degree` is 15 bytes and its line feed the 16th, so `bogus` starts at offset 16,
  // counted from 0.
  const std::string script = "script: at 16: unknown command `bogus`";
  const auto out = [&](const char* name) { return at(name).string(); };
  // The same broken view goes through render, share and compose with one expected text, so a
  // change of wording in just one of the commands fails here.
  const Case cases[] = {
      {{"render", g, "--view", out("syntax.json"), "--out", out("v1.svg")}, "syntax.json", syntax},
      {{"render", g, "--view", out("style.json"), "--out", out("v2.svg")}, "style.json", style},
      {{"share", g, "--view", out("syntax.json"), "--out", out("s1")}, "syntax.json", syntax},
      {{"compose", g, "c1", "--from-view", out("style.json"), "--out", out("c1.png")}, "style.json", style},
      {{"render", g, "--view", out("twice.json"), "--out", out("v4.svg")}, "twice.json", twice},
      {{"share", g, "--view", out("twice.json"), "--out", out("s3")}, "twice.json", twice},
      {{"compose", g, "c5", "--from-view", out("twice.json"), "--out", out("c5.png")}, "twice.json", twice},
      {{"render", g, "--view", out("short.json"), "--out", out("v5.svg")}, "short.json", short_style},
      {{"share", g, "--view", out("short.json"), "--out", out("s4")}, "short.json", short_style},
      {{"compose", g, "c6", "--from-view", out("short.json"), "--out", out("c6.png")}, "short.json", short_style},
      {{"render", g, "--script", out("script.txt"), "--focus", "a", "--zoom", "2", "--out", out("v3.svg")}, "script.txt",
       script, ", line 2"},
      {{"share", g, "--script", out("script.txt"), "--out", out("s2")}, "script.txt", script, ", line 2"},
      {{"compose", g, "c2", "--script", out("script.txt"), "--out", out("c2.png")}, "script.txt", script, ", line 2"},
      {{"compose", g, "c3", "--animation", out("film.txt"), "--out", out("c3.png")}, "film.txt",
       "animation: line 1: `x` has no timed meaning in a render"},
      {{"compose", g, "c4", "--look", out("look.json"), "--out", out("c4.png")}, "look.json",
       "invalid type: string \"x\", expected f32 at line 1 column 13"},
      {{"import-positions", g, out("positions.csv")}, "positions.csv",
       "CSV error: record 1 (line: 2, byte: 7): found record with 4 fields, but the previous record has 3 fields"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.file);
    // Some rows are compositions, which open a GPU device, so the leak checker is turned off for
    // the whole table.
    const auto r = run(c.args, {"ASAN_OPTIONS=detect_leaks=0"});
    EXPECT_EQ(r.status, 1);
    // The whole error stream is compared, so an extra warning or progress line would fail the case
    // too.
    EXPECT_EQ(r.err, "Error: " + at(c.file).string() + c.at_line + "\n\nCaused by:\n    " + c.cause + "\n");
  }
  // `default` is the name of a view, not a path to one. It is looked up relative to the working
  // directory, so the test needs a directory without a file of that name.
  for (const auto& [command, option] : {std::pair{"render", "--view"}, {"share", "--view"}, {"compose", "--from-view"}}) {
    std::vector<std::string> args{command, g};
    // compose takes the composition's name as a second positional argument, right after the
    // dataset.
    if (std::string(command) == "compose") args.push_back("c7");
    args.insert(args.end(), {option, "default", "--out", out(std::string(command) == "share" ? "s5" : "v6.png")});
    const auto r = run(args, {"ASAN_OPTIONS=detect_leaks=0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("Error: no view file at default: ") + option +
                         " takes the path of a view file, such as `<bundle>/views/default.json`\n");
  }
}

// A script's command that fails while it is applied, or only once the view is drawn (a
// source, a filter or a layout the bundle lacks, a zoom the picture's fit makes too large),
// names the file, its line and the command; the render, the share and the composition
// read scripts alike.
TEST_F(RenderCommand, AScriptsFailureNamesTheFileAndTheLine) {
  const std::string g = at("g.zorva").string();
  // `heading` is what follows the script's path on the first line, and `cause` is the indented
  // text below it.
  struct Case {
    const char* body;
    std::string heading, cause;
  };
  const Case cases[] = {
      {"fit\ncolor analysis:nope\n", "line 2: color analysis:nope",
       "validation error: no stored result `nope` in " + g +
           "; `zorva-graph analyze " + g + " --only <analysis> --name nope` makes it"},
      {"fit\n\nfilter indeg >= 1\nfilter weight > 5\n", "line 4: filter weight > 5",
       "validation error: no node property `weight`"},
      {"# the layout\nlayout nope\n", "line 2: layout nope", "validation error: no `nope` layout in this dataset"},
      {"zoom 1e200; zoom 1e200\n", "line 1: zoom 1e200", "the zoom would not be a finite number above 0"},
      {"fit\nlook 0 0 1e308\n", "line 2: look 0 0 1e308", "the zoom would not be a finite number above 0"},
      {"fit\nzoom 1e-300\n", "line 2: zoom 1e-300", "the view would reach past the largest coordinate"},
      {"center a\ncenter nobody\n", "line 2: center nobody", "no node `nobody`"},
      {"mark-remove hubs\n", "line 1: mark-remove hubs", "no mark `hubs`"},
  };
  // Numbers the script files, so each case has its own path in the expected text.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const fs::path file = at("failing-" + std::to_string(n++) + ".zorva-script");
    std::ofstream(file) << c.body;
    const std::string want = "Error: " + file.string() + ", " + c.heading + "\n\nCaused by:\n    " + c.cause + "\n";
    const auto r = run({"render", g, "--script", file.string(), "--out", at("failing.svg").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, want);
    const auto shared = run({"share", g, "--script", file.string(), "--out", at("failing-share").string()});
    // The share must print the very text the render printed, with the same path, line and cause.
    EXPECT_EQ(shared.err, want);
  }
  // Each render above was aimed at this one path, so a single success would leave the file behind.
  EXPECT_FALSE(fs::exists(at("failing.svg")));
  // A composition is framed on its own canvas, so only what names the dataset is shared.
  for (const Case& c : {cases[0], cases[1], cases[2]}) {
    SCOPED_TRACE(c.body);
    // The same path is reused on each pass; opening the stream truncates what the previous case
    // wrote.
    const fs::path file = at("composed.zorva-script");
    std::ofstream(file) << c.body;
    const auto r = run({"compose", g, "failing", "--script", file.string(), "--out", at("failing.png").string()},
                       {"ASAN_OPTIONS=detect_leaks=0"});
    EXPECT_EQ(r.err, "Error: " + file.string() + ", " + c.heading + "\n\nCaused by:\n    " + c.cause + "\n");
  }
}

TEST_F(RenderCommand, SvgWithSummaryAndSkippedLines) {
  // Ten commands that only make sense in a session, then one that changes the picture. The last
  // must still take effect after the skipped ones.
  std::ofstream(at("session.zorva-script")) << "select a\nhide charts\nundo\nredo\nsearch b\nfocus both 1 a\nclear selection\n"
                                               "saveview x\nloadview x\nexport-image y.png\ncolor in-degree\n";
  const auto r = run({"render", at("g.zorva").string(), "--out", at("v.SVG").string(), "--script",
                      at("session.zorva-script").string(), "--background", "light", "--width", "300", "--height", "200"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.empty());
  // The upper-case extension selects SVG as the lower-case one does, and the file starts directly
  // with the element, without an XML declaration.
  EXPECT_EQ(slurp(at("v.SVG")).substr(0, 4), "<svg");
  // The count covers all ten, but the list stops after eight, so `loadview x` and `export-image
  // y.png` are counted without being shown.
  EXPECT_NE(r.err.find("skipped 10 interactive command(s): select a; hide charts; undo; redo; "
                       "search b; focus both 1 a; clear selection; saveview x\n"),
            std::string::npos)
      << r.err;
  // The elapsed time varies, so a pattern is used; the `$` makes the summary the last line.
  // `colour: in-degree` proves that the script's final command was applied.
  EXPECT_TRUE(std::regex_search(
      r.err, std::regex("wrote .*v\\.SVG \\(6 nodes, 0 groups, 7 edges, 0 connections; colour: in-degree\\) in "
                        "[0-9]+\\.[0-9]{2}s\n$")))
      << r.err;
}

TEST_F(RenderCommand, FailedRenderKeepsTheOldFile) {
  // The old content survives only if --out is neither truncated nor replaced before the picture
  // has been made.
  std::ofstream(at("keep.svg")) << "old";
  const auto r = run({"render", at("g.zorva").string(), "--out", at("keep.svg").string(), "--color", "nothing"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(slurp(at("keep.svg")), "old");
}

// A file that cannot be put at --out fails naming the path given, and leaves neither a file
// nor a temporary beside it: a folder there, or a missing folder (with the system's
// message), is refused before any work.
TEST_F(RenderCommand, UnwritableOutLeavesNothing) {
  const fs::path dir = at("unwritable");
  // The folders carry valid picture extensions, so the format check passes and the check for a
  // folder is the one that answers.
  fs::create_directories(dir / "taken.svg");
  fs::create_directories(dir / "taken.png");
  const std::string g = at("g.zorva").string();
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // The caller appends `not_there` to the path, so the text reads "I/O error at <path> (the folder
  // ... does not exist): No such file or directory".
  auto named = [](const fs::path& p, const char* why) {
    return "I/O error at " + p.string() + ": No such file or directory\n\nCaused by:\n    " + why;
  };
  const std::string not_there = " (the folder " + (dir / "missing").string() + " does not exist)";
  const Case cases[] = {
      {{"render", g, "--out", (dir / "taken.svg").string()},
       (dir / "taken.svg").string() + " is a folder: give --out a file path"},
      {{"snapshot", g, "--out", (dir / "taken.png").string(), "--size", "64"},
       (dir / "taken.png").string() + " is a folder: give --out a file path"},
      {{"render", g, "--out", (dir / "missing" / "p.svg").string()},
       named((dir / "missing" / "p.svg").string() + not_there, "No such file or directory (os error 2)")},
      {{"snapshot", g, "--out", (dir / "missing" / "s.png").string(), "--size", "64"},
       named((dir / "missing" / "s.png").string() + not_there, "No such file or directory (os error 2)")},
  };
  for (const Case& c : cases) {
    // Index 3 is the --out path, since each case starts with command, dataset and `--out`.
    SCOPED_TRACE(c.args[3]);
    const auto r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: " + c.error + "\n");
  }
  // The walk is recursive, so a temporary inside either folder would be listed as well, and so
  // would a `missing` folder created on the way. It is sorted because directory order is
  // unspecified.
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(dir)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"taken.png", "taken.svg"}));
}

// The PNG's size as its header states it: width and height, big-endian, at bytes 16 and 20.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& bytes) {
  auto word = [&](std::size_t at) {
    std::uint32_t v = 0;
    // The cast to unsigned char keeps bytes from 0x80 up from being sign-extended into the higher
    // bits. The bytes 00 00 01 2C give 1 << 8 | 0x2C, which is 300. A text that is too short makes
    // `at` throw.
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes.at(at + i));
    return v;
  };
  return {word(16), word(20)};
}

// A view saved for another dataset is drawn when it applies; where it names what this
// dataset lacks, every command that applies a view says whose view it is, then what failed.
TEST_F(RenderCommand, AViewOfAnotherDatasetIsNamedWhereItFails) {
  const std::string g = at("g.zorva").string();
  // The filter names a property that the shared dataset does not have, so the view can be read but
  // not applied.
  std::ofstream(at("foreign-filter.json")) << R"({"dataset_id": "0123456789abcdef", "filters": [)"
                                           << R"({"field": {"Prop": "platform"}, "op": "Eq", "value": "web"}]})";
  std::ofstream(at("foreign-slot.json")) << R"({"dataset_id": "0123456789abcdef", "layout": "ghost"})";
  // Differs from the dataset in its ID alone; that by itself must not stop the drawing.
  std::ofstream(at("foreign-fine.json")) << R"({"dataset_id": "0123456789abcdef"})";
  std::ofstream(at("own-slot.json")) << R"({"layout": "ghost"})";
  // Only a prefix, because this dataset's own ID is not known beforehand. The foreign ID is
  // shortened from 16 to its first 12 characters.
  const std::string foreign = "the view belongs to another dataset (saved for dataset 0123456789ab, this is ";
  struct Case {
    std::string view;
    std::string error;  // after the dataset's ID; empty: drawn
  };
  const Case cases[] = {
      {"foreign-filter.json", "validation error: no node property `platform`"},
      {"foreign-slot.json", "validation error: no `ghost` layout in this dataset"},
      {"foreign-fine.json", ""},
  };
  // The case number goes into each output name, so one case never finds the files of another.
  const auto commands = [&](const std::string& view, int i) {
    const std::string n = std::to_string(i);
    return std::vector<std::vector<std::string>>{
        {"render", g, "--view", view, "--out", at("fv" + n + ".svg").string(), "--width", "64", "--height", "48"},
        {"share", g, "--view", view, "--out", at("fv-share" + n).string(), "--width", "64", "--height", "48"},
        {"compose", g, "fv" + n, "--from-view", view, "--out", at("fv" + n + ".png").string(), "--width", "64",
         "--height", "48"},
    };
  };
  int i = 0;
  for (const Case& c : cases) {
    // The range is evaluated once per case, so `i` grows by one for each view and not for each
    // command.
    for (const auto& args : commands(at(c.view).string(), i++)) {
      SCOPED_TRACE(args[0] + " " + c.view);
      const auto r = run(args, {"ASAN_OPTIONS=detect_leaks=0"});
      if (c.error.empty()) {
        EXPECT_EQ(r.status, 0) << r.err;
        continue;
      }
      EXPECT_EQ(r.status, 1);
      // The error is searched for instead of expected at the very start, so other lines may come
      // before it.
      const auto at_error = r.err.find("Error: ");
      ASSERT_NE(at_error, std::string::npos) << r.err;
      const std::string line = r.err.substr(at_error, r.err.find('\n', at_error) - at_error);
      EXPECT_EQ(line.rfind("Error: " + foreign, 0), 0u) << line;
      // The first "): " closes the bracket that holds this dataset's ID, so the comparison skips
      // the unknown part and sees just the failure.
      EXPECT_EQ(line.substr(line.find("): ") + 3), c.error) << line;
    }
  }
  // The bundle's own view, or one that does not say, fails with what failed alone.
  const auto own = run({"render", g, "--view", at("own-slot.json").string(), "--out", at("own.svg").string()});
  EXPECT_EQ(own.err, "Error: validation error: no `ghost` layout in this dataset\n");
}

TEST_F(RenderCommand, PngThroughTheGpuFromTheExtensionOrTheFormat) {
  struct Case {
    std::string out;
    std::vector<std::string> extra;
  };
  // The format comes from an upper-case extension, then from --format where the extension says
  // nothing; the third case adds drawing options that must not alter the size or the summary.
  const Case cases[] = {{"r.PNG", {}}, {"r.img", {"--format", "png"}}, {"r.png", {"--background", "light", "--no-legend"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    std::vector<std::string> args = {"render", at("g.zorva").string(), "--out", at(c.out).string(), "--width", "300",
                                     "--height", "200", "--color", "in-degree"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto r = run(args, {"ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::regex_match(
        r.err, std::regex("wrote .*r\\.(PNG|img|png) \\(6 nodes, 0 groups, 7 edges, 0 connections; colour: in-degree\\) "
                          "in [0-9]+\\.[0-9]{2}s\n")))
        << r.err;
    const std::string bytes = slurp(at(c.out));
    // png_size reads up to byte 23, so shorter data has to stop the test here before `at` throws.
    ASSERT_GT(bytes.size(), 24u);
    // A PNG begins with the byte 0x89, so the letters start at index 1.
    EXPECT_EQ(bytes.substr(1, 3), "PNG");
    EXPECT_EQ(png_size(bytes), (std::pair<std::uint32_t, std::uint32_t>{300, 200}));
  }
}

// Any budget option asks for the level-of-detail lines, before the summary; --node-px does not.
TEST_F(RenderCommand, BudgetOptionsPrintDiagnostics) {
  const std::string g = at("g.zorva").string(), out = at("d.svg").string();
  const auto plain = run({"render", g, "--out", out, "--node-px", "6"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.err.find("spatial index:"), std::string::npos) << plain.err;
  const auto tuned = run({"render", g, "--out", out, "--edge-fill", "60", "--width", "300", "--height", "200"},
                         {"ASAN_OPTIONS=detect_leaks=0"});
  ASSERT_EQ(tuned.status, 0) << tuned.err;
  // The whole stream must match, which fixes the order of the lines. A dot does not match a line
  // feed, so each `.*` stays within its own line. With no groups in view the diameters are printed
  // as 0.0.
  EXPECT_TRUE(std::regex_match(
      tuned.err,
      std::regex("spatial index: [0-9]+ cells\n"
                 "packet: Detail PacketStats \\{ nodes_in_region: 6, nodes_drawn: 6, .*edges_drawn: 7, .*\\}\n"
                 "camera: center \\[-?[0-9.]+, -?[0-9.]+\\] zoom [0-9]+\\.[0-9]{4}; packet build [0-9.]+ ms; groups in view 0 "
                 "\\(diameter px p50 0\\.0, p90 0\\.0, max 0\\.0\\)\n"
                 "marks: 6 nodes \\+ 0 groups \\(0 over budget\\), 7 edges \\+ 0 connections; draw [0-9]+\\.[0-9] ms\n"
                 "wrote .*\n")))
      << tuned.err;
}

TEST_F(RenderCommand, SnapshotWritesAPng) {
  const auto r = run({"snapshot", at("g.zorva").string(), "--out", at("s.PNG").string(), "--size", "64", "--edges"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Unlike render, the snapshot reports just the path, with no counts or time, so the text can be
  // compared exactly.
  EXPECT_EQ(r.err, "wrote " + at("s.PNG").string() + "\n");
  EXPECT_EQ(slurp(at("s.PNG")).substr(1, 3), "PNG");
}

}  // namespace
