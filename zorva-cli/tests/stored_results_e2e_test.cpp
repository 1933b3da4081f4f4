// What analyses, layouts and indexes store beside a bundle, end to end: a damaged file is
// refused by every reader and named by `verify`, a missing result is named with the
// command that makes it, killed writers leave the earlier results usable and no debris
// once the next run is done, and writers never touch what is not theirs.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "zorva/testkit/process.h"
#include "zorva/testkit/temp_dir.h"
#include "zorva/testkit/tree.h"

namespace {

namespace fs = std::filesystem;
using zorva::testkit::ProcessRun;
using zorva::testkit::slurp;
using zorva::testkit::StartedProcess;
using Clock = std::chrono::steady_clock;

// A graph of n nodes on a ring with chords, as an edge list.
std::string ring(int n) {
  // Node i links to i+1 and to 7i+3, both modulo n; for n = 400 the last two lines are n399,n0 and
  // n399,n396. No node links to itself there, as 6i+3 is odd and 400 is even. The two links
  // coincide at i = 133 and i = 333, so those edges are listed twice.
  std::string out = "source,target\n";
  for (int i = 0; i < n; ++i) out += fmt::format("n{},n{}\nn{},n{}\n", i, (i + 1) % n, i, (i * 7 + 3) % n);
  return out;
}

// The kinds differ in what can reveal them: a flipped byte keeps the file's size, truncation
// changes it, garbage no longer parses as JSON, and a stray file harms no other file but does not
// belong in the folder.
enum class Damage { FlipLastByte, Truncate, Garbage, StrayFile };

void damage(const fs::path& file, Damage how) {
  switch (how) {
    case Damage::FlipLastByte: {
      // The file must not be empty, since back() on an empty string is undefined.
      std::string bytes = slurp(file);
      // XOR with a nonzero constant changes whatever byte is there, so the damage can never be a
      // no-op; 0x00 becomes 0x5a, for example.
      bytes.back() = static_cast<char>(bytes.back() ^ 0x5a);
      std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
      break;
    }
    case Damage::Truncate:
      // The file must hold at least 3 bytes, because the size is unsigned and the subtraction
      // would wrap around.
      fs::resize_file(file, fs::file_size(file) - 3);
      break;
    case Damage::Garbage:
      // The text breaks off inside a key, so it cannot be parsed as JSON.
      std::ofstream(file, std::ios::binary | std::ios::trunc) << "{\"version\": 2, \"trunc";
      break;
    case Damage::StrayFile:
      std::ofstream(file) << "not ours";
      break;
  }
}

// Entries whose name marks a writer's leftovers.
std::vector<std::string> debris(const fs::path& dir) {
  std::vector<std::string> out;
  for (const std::string& e : zorva::testkit::tree_under(dir)) {
    // Only the last part of the path is tested, so a parent folder with such a name does not make
    // everything below it count as debris.
    const std::string name = fs::path(e).filename().string();
    if (name.find(".staging-") != std::string::npos || name.find(".old-") != std::string::npos ||
        name.ends_with(".writer-lock") || name.find(".tmp") != std::string::npos)
      out.push_back(e);
  }
  return out;
}

// SetUpTestSuite builds source_ once, and SetUp copies the bundle and its CSV into the test's own
// tmp_. Tests damage, replace and extend the copy and must leave source_ alone, because later
// tests, and later cases within one test, copy from it again.
class StoredResults : public ::testing::Test {
 protected:
  // One analysed, laid-out and indexed bundle for the whole suite; each test works on a copy.
  static void SetUpTestSuite() {
    source_ = new zorva::testkit::TempDir("zorva-stored-src");
    const fs::path dir = source_->path();
    std::ofstream(dir / "g.csv") << ring(400);
    const std::string b = (dir / "g.zorva").string();
    // The order matters: `index` needs the stored fastrp result that `analyze` makes. These
    // commands also fix the totals expected of `verify`: three analysis results, one layout slot
    // and one embedding index.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"import", (dir / "g.csv").string(), "--out", b},
             {"analyze", b, "--only", "pagerank,leiden,fastrp"},
             {"index", b},
             {"layout", b, "--algorithm", "multilevel"},
         }) {
      const ProcessRun r = call(args);
      ASSERT_EQ(r.status, 0) << args.front() << ": " << r.err;
    }
  }
  static void TearDownTestSuite() {
    delete source_;
    // StoredResultsKilled is an alias of this fixture but a suite of its own to GoogleTest, so one
    // process may build and delete source_ twice.
    source_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(source_, nullptr);
    fs::copy(source_->path() / "g.zorva", at("g.zorva"), fs::copy_options::recursive);
    fs::copy(source_->path() / "g.csv", at("g.csv"));
  }

  // Static because SetUpTestSuite runs before there is a test object; run() hands its arguments on
  // to it.
  static ProcessRun call(std::vector<std::string> args) {
    args.insert(args.begin(), ZORVA_PROGRAM);
    return zorva::testkit::run_process(args);
  }
  ProcessRun run(std::vector<std::string> args) const { return call(std::move(args)); }
  // Returns while the program is still running; the caller collects its status and output with
  // finish_process.
  StartedProcess start(std::vector<std::string> args) const {
    args.insert(args.begin(), ZORVA_PROGRAM);
    return zorva::testkit::start_process(args);
  }
  fs::path at(const std::string& rel) const { return dir_ / rel; }
  std::string bundle() const { return at("g.zorva").string(); }
  // The one layout slot the suite's bundle has.
  std::string slot_dir() const {
    // The result is relative to the bundle, such as derived/layout/multilevel, so it can be joined
    // to a fresh copy as well. Plain files beside the slot, such as active.json, are passed over,
    // and without a slot the result is empty.
    for (const auto& e : fs::directory_iterator(at("g.zorva/derived/layout")))
      if (e.is_directory()) return fs::relative(e.path(), at("g.zorva")).string();
    return "";
  }

  static inline zorva::testkit::TempDir* source_ = nullptr;
  zorva::testkit::TempDir tmp_{"zorva-stored"};
  // Initialised from tmp_, which therefore has to be declared before it.
  const fs::path dir_ = tmp_.path();
};

TEST_F(StoredResults, VerifyChecksEverythingStoredAndNamesTheBadFile) {
  // The undamaged copy has to pass first, or the failures below would prove nothing.
  const ProcessRun clean = run({"verify", bundle()});
  ASSERT_EQ(clean.status, 0) << clean.err;
  EXPECT_NE(clean.out.find("3 analysis results, 1 layout slots and 1 embedding indexes OK"), std::string::npos)
      << clean.out;

  const std::string slot = slot_dir();
  ASSERT_FALSE(slot.empty());
  struct Case {
    std::string file;
    Damage how;
  };
  const Case cases[] = {
      {"derived/analysis/pagerank/pagerank.f64", Damage::FlipLastByte},
      {"derived/analysis/leiden/community.u32", Damage::Truncate},
      {"derived/analysis/leiden/meta.json", Damage::Garbage},
      {"derived/analysis/leiden/tables.json", Damage::Garbage},
      {"derived/analysis/pagerank/notes.txt", Damage::StrayFile},
      {slot + "/positions.f32", Damage::FlipLastByte},
      {slot + "/status.u8", Damage::Truncate},
      {slot + "/meta.json", Damage::Garbage},
      {"derived/layout/active.json", Damage::Garbage},
      {"derived/index/fastrp/embedding.u16", Damage::FlipLastByte},
      {"derived/index/fastrp/meta.json", Damage::Garbage},
      {"derived/index/fastrp/hnsw.hnsw.graph", Damage::FlipLastByte},
      {"derived/index/fastrp/hnsw.hnsw.data", Damage::Truncate},
      {"derived/index/fastrp/hnsw.json", Damage::Garbage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Each case starts from a fresh copy, so that the damage of one cannot cause the failure
    // expected of the next. The old folder has to go first, because fs::copy without an overwrite
    // option fails on files that exist.
    fs::remove_all(at("g.zorva"));
    fs::copy(source_->path() / "g.zorva", at("g.zorva"), fs::copy_options::recursive);
    damage(at("g.zorva") / c.file, c.how);
    const ProcessRun r = run({"verify", bundle()});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find((at("g.zorva") / c.file).string()), std::string::npos) << r.err;
  }
}

// What every reader refuses, `verify` fails on too, naming the file: a result, a layout
// or an embedding copied in from another bundle, and a manifest whose node label names no
// field.
TEST_F(StoredResults, VerifyFailsOnWhatNoReaderTakes) {
  // A second bundle with a different graph supplies an analysis, a layout and an embedding that
  // are intact but belong to other data.
  const std::string other = at("other.zorva").string();
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"generate", "--nodes", "300", "--edges", "900", "--out", other},
           {"analyze", other, "--only", "pagerank,fastrp"},
           {"layout", other, "--algorithm", "multilevel"},
       }) {
    const ProcessRun r = run(args);
    ASSERT_EQ(r.status, 0) << args.front() << ": " << r.err;
  }
  const std::string manifest = slurp(at("g.zorva/manifest.json"));
  // The offset is found once and stays valid in the loop, because every fresh copy has the same
  // manifest.
  const std::size_t label = manifest.find("\"label_field\": null");
  ASSERT_NE(label, std::string::npos);
  struct Case {
    std::string from, to;  // copied from the other bundle into this one; none: the manifest
    // The first three messages are compared up to the open parenthesis, which leaves out the
    // revision details after it.
    std::string error;
  };
  const Case cases[] = {
      {"derived/analysis/pagerank", "derived/analysis/theirs",
       "/derived/analysis/theirs/meta.json: analysis `theirs` belongs to another dataset revision ("},
      {"derived/layout/multilevel", "derived/layout/theirs",
       "/derived/layout/theirs/meta.json: layout `theirs` belongs to another dataset revision ("},
      {"derived/index/fastrp", "derived/index/theirs",
       "/derived/index/theirs/meta.json: embedding `theirs` belongs to another dataset revision ("},
      {"", "", "Error: format error: manifest.json: `nodes.label_field` is `nope`, which names none of the node fields"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to.empty() ? "manifest" : c.to);
    fs::remove_all(at("g.zorva"));
    fs::copy(source_->path() / "g.zorva", at("g.zorva"), fs::copy_options::recursive);
    if (c.from.empty()) {
      std::string m = manifest;
      // 19 is the length of `"label_field": null`, the text found above: 13 for the quoted key, 2
      // for the colon and space, 4 for null.
      m.replace(label, 19, "\"label_field\": \"nope\"");
      std::ofstream(at("g.zorva/manifest.json"), std::ios::binary | std::ios::trunc) << m;
    } else {
      // The target name `theirs` is new in this bundle, so its own results stay in place and the
      // copied folder is the one thing wrong with it.
      fs::copy(fs::path(other) / c.from, at("g.zorva") / c.to, fs::copy_options::recursive);
    }
    const ProcessRun r = run({"verify", bundle()});
    EXPECT_EQ(r.status, 1) << r.out;
    // A failing verify must not print its OK line, or part of it, to stdout.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
}

// One flipped payload byte in a stored array is refused by every command that reads it,
// never used as if good.
TEST_F(StoredResults, EveryReaderRefusesADamagedArray) {
  const std::string slot = slot_dir();
  // `diff` and `layout --anchor-from` take two bundles. This copy stays undamaged, so the path in
  // the error has to be that of the damaged one.
  fs::copy(at("g.zorva"), at("other.zorva"), fs::copy_options::recursive);
  struct Case {
    std::string file;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"derived/analysis/pagerank/pagerank.f64", {"export", bundle(), "--out", at("x.graphml").string()}},
      {"derived/analysis/leiden/community.u32", {"similar", bundle(), "n3", "--groups", "leiden"}},
      {"derived/analysis/leiden/community.u32", {"diff", at("other.zorva").string(), bundle()}},
      {"derived/analysis/leiden/community.u32",
       {"layout-quality", bundle(), "--metrics", "silhouette", "--partition", "leiden"}},
      {slot + "/positions.f32", {"export-positions", bundle(), "--out", at("p.csv").string()}},
      {slot + "/positions.f32", {"layout-quality", bundle()}},
      {slot + "/positions.f32", {"layout", at("other.zorva").string(), "--algorithm", "multilevel", "--anchor-from",
                                 bundle()}},
      {"derived/index/fastrp/embedding.u16", {"similar", bundle(), "n3"}},
      {"derived/index/fastrp/hnsw.hnsw.data", {"similar", bundle(), "n3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " read by " + c.args.front());
    fs::remove_all(at("g.zorva"));
    fs::copy(source_->path() / "g.zorva", at("g.zorva"), fs::copy_options::recursive);
    // The size stays the same, so a reader that compares lengths alone would accept the array; the
    // error expected is the checksum's.
    damage(at("g.zorva") / c.file, Damage::FlipLastByte);
    const ProcessRun r = run(c.args);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find((at("g.zorva") / c.file).string() + ": checksum mismatch"), std::string::npos) << r.err;
    // A refused export must leave no output file. Both paths are checked after every case, which
    // works because no case here is meant to succeed.
    EXPECT_FALSE(fs::exists(at("x.graphml")));
    EXPECT_FALSE(fs::exists(at("p.csv")));
  }
}

// An export never silently drops a result it cannot read: it names it, and --analyses
// leaves it out.
TEST_F(StoredResults, ExportNamesAnUnreadableResultAndCanLeaveItOut) {
  const fs::path meta = at("g.zorva/derived/analysis/leiden/meta.json");
  const std::string good = slurp(meta);
  // Three ways to be unreadable: an empty file, JSON cut off halfway, and valid JSON of the wrong
  // shape.
  for (const std::string& text : {std::string(), good.substr(0, good.size() / 2), std::string("[1, 2, 3]")}) {
    SCOPED_TRACE(text);
    std::ofstream(meta, std::ios::trunc) << text;
    // With --force, an existing output file cannot be the reason for the refusal.
    const ProcessRun r = run({"export", bundle(), "--out", at("x.graphml").string(), "--force"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("stored result `leiden` cannot be read"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("leave it out with --analyses"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(at("x.graphml")));
  }
  // The loop leaves `[1, 2, 3]` in leiden's meta.json, so this export succeeds only if a result
  // left out of --analyses does not stop it.
  const ProcessRun without =
      run({"export", bundle(), "--out", at("x.graphml").string(), "--analyses", "pagerank,fastrp"});
  ASSERT_EQ(without.status, 0) << without.err;
  const std::string doc = slurp(at("x.graphml"));
  EXPECT_NE(doc.find("pagerank"), std::string::npos);
  EXPECT_EQ(doc.find("leiden"), std::string::npos);
}

TEST_F(StoredResults, AMissingResultIsNamedWithTheCommandThatMakesIt) {
  const std::string b = bundle();
  // `nosuch` is not the name of an analysis, so the hint keeps a placeholder and adds --name. For
  // `fastrp`, which is one, the message gives a command that can be run as it stands.
  const std::string custom = fmt::format("no stored result `nosuch` in {}; `zorva-graph analyze {} --only <analysis> "
                                         "--name nosuch` makes it",
                                         b, b);
  // Both the embedding and the analysis entry of fastrp go, so `similar` and `index` find nothing
  // stored under that name. The bundle is not restored between cases, since each command is
  // expected to fail.
  fs::remove_all(at("g.zorva/derived/index"));
  fs::remove_all(at("g.zorva/derived/analysis/fastrp"));
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const Case cases[] = {
      {{"similar", b, "n3"},
       fmt::format("no stored result `fastrp` in {}; `zorva-graph analyze {} --only fastrp` makes it", b, b)},
      {{"index", b}, fmt::format("no stored result `fastrp` in {}; `zorva-graph analyze {} --only fastrp` makes it", b, b)},
      {{"export", b, "--out", at("x.gexf").string(), "--analyses", "pagerank,nosuch"}, custom},
      {{"analyze", b, "--only", "roles", "--param", "partition=nosuch"}, custom},
      {{"analyze", b, "--only", "pagerank", "--scope", "nosuch"}, custom},
      {{"layout-quality", b, "--metrics", "silhouette", "--partition", "nosuch"}, custom},
      {{"layout", b, "--algorithm", "community-first", "--communities", "nosuch"}, custom},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
    const ProcessRun r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // The user should get the command to run, not the operating system's text for a file that
    // could not be opened.
    EXPECT_EQ(r.err.find("os error"), std::string::npos) << r.err;
  }
}

TEST_F(StoredResults, ExportPositionsReplacesFilesOnlyWithForce) {
  const fs::path csv = at("p.csv"), meta = at("p.meta.json");
  ASSERT_EQ(run({"export-positions", bundle(), "--out", csv.string()}).status, 0);
  ASSERT_TRUE(fs::exists(meta)) << "the sidecar is expected beside the CSV";
  // Either file standing in the way is refused, and nothing is changed.
  for (const fs::path& existing : {csv, meta}) {
    SCOPED_TRACE(existing.filename().string());
    // Both files are removed first, so exactly one stands in the way in each pass.
    fs::remove(csv);
    fs::remove(meta);
    std::ofstream(existing) << "keep me";
    const ProcessRun r = run({"export-positions", bundle(), "--out", csv.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(existing.string() + " already exists; pass --force to replace it"), std::string::npos)
        << r.err;
    EXPECT_EQ(slurp(existing), "keep me");
    // The two bools add up to the number of files present: 1 means that the refused run did not
    // write the other file either.
    EXPECT_EQ(fs::exists(csv) + fs::exists(meta), 1);
  }
  // The last pass left p.meta.json holding "keep me" and no CSV, so this run has to replace the
  // one and create the other.
  const ProcessRun forced = run({"export-positions", bundle(), "--out", csv.string(), "--force"});
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_TRUE(slurp(csv).starts_with("id,x,y,refinement_status\n"));
  EXPECT_NE(slurp(meta), "keep me");
  EXPECT_TRUE(debris(dir_).empty());
}

// A FastRP result stored under another name keeps its own embedding and index; the
// default one, its index and its meta stay as they were.
TEST_F(StoredResults, ANamedEmbeddingOwnsItsIndex) {
  const fs::path fastrp = at("g.zorva/derived/index/fastrp");
  std::map<std::string, std::string> before;
  for (const auto& e : fs::directory_iterator(fastrp)) before[e.path().filename()] = slurp(e.path());
  // Without an index at the start, the comparison below could not show that it was kept.
  ASSERT_TRUE(before.contains("hnsw.json"));
  const ProcessRun alt = run({"analyze", bundle(), "--only", "fastrp", "--name", "alt", "--param", "dim=32"});
  ASSERT_EQ(alt.status, 0) << alt.err;
  std::map<std::string, std::string> after;
  for (const auto& e : fs::directory_iterator(fastrp)) after[e.path().filename()] = slurp(e.path());
  // Comparing inside EXPECT_TRUE keeps the binary contents of the files out of a failure message.
  EXPECT_TRUE(before == after) << "the default embedding's folder changed";
  EXPECT_TRUE(fs::exists(at("g.zorva/derived/index/alt/embedding.u16")));
  EXPECT_TRUE(fs::exists(at("g.zorva/derived/analysis/alt/meta.json")));
  EXPECT_EQ(run({"verify", bundle()}).status, 0);
  const ProcessRun similar = run({"similar", bundle(), "n3"});
  ASSERT_EQ(similar.status, 0) << similar.err;
  // `similar` reports "exact scan" when it has no usable index, so the absence of those words
  // shows that the default index still serves.
  EXPECT_EQ(similar.err.find("exact scan"), std::string::npos) << "the default index was lost: " << similar.err;
}

// Writers killed at random moments (SIGKILL, SIGINT, SIGTERM): the bundle's earlier
// results stay readable, and once the next run is done nothing is left behind.
// Twelve rounds of full runs: in the Release lane. Under the sanitizers, Safety's killed
// imports and exports take the interrupted paths.
using StoredResultsKilled = StoredResults;

TEST_F(StoredResultsKilled, KilledWritersLeaveEarlierResultsIntactAndNoDebris) {
  const std::string b = bundle();
  const std::string gen = at("gen.zorva").string();
  // The `generate --force` writer replaces this second bundle, so its kills cannot touch the
  // results stored in `b`.
  ASSERT_EQ(run({"generate", "--nodes", "20000", "--edges", "80000", "--out", gen}).status, 0);
  const std::vector<std::vector<std::string>> writers = {
      {"index", b, "--ef", "400"},
      {"analyze", b, "--only", "pagerank,leiden,fastrp"},
      {"generate", "--nodes", "20000", "--edges", "80000", "--out", gen, "--force"},
  };
  std::vector<long> took;
  // Each writer first runs undisturbed to measure how long it takes, so that the kills can be
  // spread over its whole run.
  for (const auto& args : writers) {
    const auto t0 = Clock::now();
    const ProcessRun r = run(args);
    ASSERT_EQ(r.status, 0) << args.front() << ": " << r.err;
    took.push_back(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count());
  }
  // The fixed seed repeats the same draws, but the moments still shift with the measured
  // durations.
  std::mt19937 rng(20261218);
  const int signals[] = {SIGKILL, SIGTERM, SIGINT};
  for (int round = 0; round < 12; ++round) {
    const std::size_t w = static_cast<std::size_t>(round) % writers.size();
    // Adding round / 3 shifts the signals after every three rounds; without it each writer would
    // always get the same one. `index` gets SIGKILL in round 0, SIGTERM in round 3 and SIGINT in
    // round 6. Nine rounds cover every pair of writer and signal, and rounds 9 to 11 repeat the
    // first three.
    const int sig = signals[(round / 3 + round) % 3];
    const auto& args = writers[w];
    SCOPED_TRACE(fmt::format("round {}: {} killed by {}", round, args.front(), strsignal(sig)));
    std::uniform_int_distribution<long> delay(0, took[w]);
    StartedProcess p = start(args);
    std::this_thread::sleep_for(std::chrono::microseconds(delay(rng)));
    ::kill(p.pid, sig);
    const ProcessRun killed = zorva::testkit::finish_process(p);
    // A run that ended before the signal arrived reports 0. Otherwise the status is 128 plus the
    // signal number, so 137 for SIGKILL, 143 for SIGTERM and 130 for SIGINT.
    EXPECT_TRUE(killed.status == 0 || killed.status == 128 + sig) << killed.status << killed.err;
    // SIGKILL cannot be caught, so its leftovers are accepted here and have to be gone only after
    // the next run.
    if (sig != SIGKILL) {
      EXPECT_EQ(debris(dir_), std::vector<std::string>());  // an interrupted run cleans up at once
    }
    // What was stored before is still whole and usable.
    EXPECT_EQ(run({"verify", b}).status, 0);
    // Killed while replacing `gen`, the writer must leave either the earlier bundle or the new
    // one, and whichever it is has to verify.
    EXPECT_EQ(run({"verify", gen}).status, 0);
    const ProcessRun similar = run({"similar", b, "n3"});
    EXPECT_EQ(similar.status, 0) << similar.err;

    // The same writer runs again over whatever the killed one left: it must not be blocked by it,
    // and must clear it away.
    const ProcessRun next = run(args);
    ASSERT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(debris(dir_), std::vector<std::string>());
  }
  const ProcessRun verified = run({"verify", b});
  EXPECT_EQ(verified.status, 0) << verified.err;
  // The same totals as in the untouched bundle show that the twelve rounds neither lost a result
  // nor added one.
  EXPECT_NE(verified.out.find("3 analysis results, 1 layout slots and 1 embedding indexes OK"), std::string::npos)
      << verified.out;
}

// Readers beside an `index` see the earlier index or the new one, never a mix of both.
TEST_F(StoredResults, ReadersBesideAnIndexSeeOneWholeIndex) {
  const std::string b = bundle();
  // One writer starts ahead of the loop, so every round has a running one to collect before it
  // starts the next.
  StartedProcess writer = start({"index", b, "--ef", "100"});
  int runs = 0;
  for (int round = 0; round < 6; ++round) {
    // Waiting here keeps two `index` runs from overlapping; the test sets readers against one
    // writer, not writers against each other.
    const ProcessRun indexed = zorva::testkit::finish_process(writer);
    ASSERT_EQ(indexed.status, 0) << indexed.err;
    // --ef alternates between 200 and 100, so each build uses another setting than the one it
    // replaces.
    writer = start({"index", b, "--ef", round % 2 == 0 ? "200" : "100"});
    for (int i = 0; i < 5; ++i, ++runs) {
      const ProcessRun r = run({"similar", b, fmt::format("n{}", i)});
      // `similar` exits with 1 on an index file that fails its checksum, so a mix of old and new
      // files would show here as a failure.
      EXPECT_EQ(r.status, 0) << r.err;
    }
  }
  // Collects the writer started in the last round, which the loop itself does not wait for.
  const ProcessRun last = zorva::testkit::finish_process(writer);
  EXPECT_EQ(last.status, 0) << last.err;
  // Six rounds of five reads each; a smaller count would mean that some reads never ran.
  EXPECT_EQ(runs, 30);
  EXPECT_EQ(debris(dir_), std::vector<std::string>());
}

}  // namespace
