// Opening, importing, comparing versions and the update check, on real bundles and a fake
// curl.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>
#include <tuple>

#include "job_fixture.h"
#include "zorva/analysis/diff.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/jobs/bodies.h"
#include "zorva/workbench/jobs/import_job.h"
#include "zorva/workbench/jobs/updates.h"

namespace zorva::workbench::jobs {
namespace {

using namespace testing;
using progress::JobPhase;
namespace fs = std::filesystem;

TEST(OpenDatasetJob, OpensABundleOrFailsWithTheStoresSentence) {
  at::TempDir dir;
  // The returned handle is only tested and then dropped, so the job opens the bundle from its
  // path.
  ASSERT_TRUE(at::build_graph(dir / "g.zorva", at::plain(3, true, {{0, 1}})));
  const auto opened = run_job("open dataset", [&](const JobHandle& h, const JobSender&) {
    return open_dataset(OpenRequest{dir / "g.zorva", 0}, h);
  });
  ASSERT_TRUE(opened.find<msg::DatasetOpened>()) << opened.error();
  EXPECT_EQ(opened.find<msg::DatasetOpened>()->dataset->node_count(), 3u);
  EXPECT_EQ(opened.phase(), JobPhase::Done);

  const auto missing = run_job("open dataset", [&](const JobHandle& h, const JobSender&) {
    return open_dataset(OpenRequest{dir / "nowhere.zorva", 0}, h);
  });
  EXPECT_EQ(missing.phase(), JobPhase::Failed);
  // The runner puts the job's name before the error. What follows depends on the cause, so just
  // the prefix is checked, along with the absence of a result message.
  EXPECT_TRUE(missing.error().starts_with("open dataset: ")) << missing.error();
  EXPECT_FALSE(missing.find<msg::DatasetOpened>());
}

TEST(ImportJob, ImportsRefusesAndCancels) {
  at::TempDir dir;
  at::write_text(dir / "edges.txt", "a b\nb c\nc a\nc c\n");
  // Runs one import of the same four-line edge list into a chosen destination. Since the source
  // does not change, the three outcomes below differ only by the destination and the cancel
  // request.
  const auto import_into = [&](const fs::path& dest, bool cancel) {
    return run_job("import", [&, dest](const JobHandle& h, const JobSender&) {
      return import(ImportInput{dest, import::pipeline::FileSource(dir / "edges.txt"), false, std::nullopt}, h);
    }, cancel);
  };
  const auto done = import_into(dir / "out.zorva", false);
  const auto* imported = done.find<msg::Imported>();
  ASSERT_TRUE(imported) << done.error();
  // The lines name a, b and c, so three nodes. All four lines count as edges, the self-loop c c
  // among them.
  EXPECT_EQ(imported->report.nodes, 3u);
  EXPECT_EQ(imported->report.edges, 4u);
  EXPECT_EQ(imported->report.self_loops, 1u);
  // The dialog's last-import summary reads what was read and the import's remarks.
  EXPECT_EQ(imported->report.format, "edge list");
  ASSERT_FALSE(imported->report.notes.empty());
  EXPECT_EQ(imported->report.notes.back(), "3 nodes, 4 edges (1 self-loops, 0 duplicate edges; kept)");
  // The result carries the request for opening the new bundle, which points at the destination
  // just written.
  EXPECT_EQ(imported->open.bundle, dir / "out.zorva");
  EXPECT_EQ(imported->open.flag, 1);

  // The destination exists: refused as a result, the job done, the bundle untouched.
  const auto manifest_before = read_text(dir / "out.zorva" / "manifest.json");
  const auto refused = import_into(dir / "out.zorva", false);
  ASSERT_TRUE(refused.find<msg::ImportRejected>());
  EXPECT_FALSE(refused.find<msg::ImportRejected>()->text.empty());
  EXPECT_EQ(refused.phase(), JobPhase::Done);
  EXPECT_EQ(refused.error(), "");
  EXPECT_EQ(read_text(dir / "out.zorva" / "manifest.json"), manifest_before);

  // Cancelled: nothing sent but the end, nothing at the destination.
  const auto cancelled = import_into(dir / "other.zorva", true);
  EXPECT_EQ(cancelled.phase(), JobPhase::Cancelled);
  EXPECT_EQ(cancelled.messages.size(), 1u);
  EXPECT_FALSE(fs::exists(dir / "other.zorva"));
}

TEST(CompareVersionsJob, ComparesFailsAndCancels) {
  at::TempDir dir;
  ASSERT_TRUE(at::build_graph(dir / "old.zorva", at::plain(4, true, {{0, 1}, {1, 2}})));
  auto now = at::build_graph(dir / "new.zorva", at::plain(4, true, {{0, 1}, {2, 3}, {1, 2}}));
  ASSERT_TRUE(now);
  // The open dataset is always the newer graph `now`, and the path names the one to compare it
  // with.
  const auto compare = [&](const std::string& path, bool cancel) {
    return run_job("compare versions", [&, path](const JobHandle& h, const JobSender&) {
      return compare_versions(CompareInput{now, path}, h);
    }, cancel);
  };
  const auto done = compare((dir / "old.zorva").string(), false);
  const auto* cmp = done.find<msg::VersionComparison>();
  ASSERT_TRUE(cmp) << done.error();
  EXPECT_EQ(cmp->comparison->path, (dir / "old.zorva").string());
  EXPECT_EQ(cmp->comparison->baseline_bits, 3u);
  // One bit per edge of the open dataset, in the order its edges were given, set where the older
  // bundle has that edge. 0->1 is bit 0 and 1->2 is bit 2, while 2->3 at bit 1 is new, which gives
  // 0b101 and one added pair.
  EXPECT_EQ(cmp->comparison->baseline_words, (std::vector<std::uint64_t>{0b101}));
  EXPECT_EQ(cmp->comparison->diff->pairs_added, 1u);

  const auto not_a_bundle = compare((dir / "nothing").string(), false);
  EXPECT_EQ(not_a_bundle.phase(), JobPhase::Failed);
  EXPECT_TRUE(not_a_bundle.error().starts_with("compare versions: ")) << not_a_bundle.error();

  // A bundle of another graph, none of whose node IDs the open one has, is no earlier
  // version: refused, naming it; one sharing a single ID compares.
  for (const auto& [name, ids, compares] :
       {std::tuple{"other.zorva", std::vector<std::string>{"a", "b", "c"}, false},
        std::tuple{"overlap.zorva", std::vector<std::string>{"a", "b", "3"}, true}}) {
    at::TestGraph g;
    g.n = 3;
    g.text_ids = ids;
    g.edges = {{0, 1}, {1, 2}};
    ASSERT_TRUE(at::build_graph(dir / name, g));
    const auto other = compare((dir / name).string(), false);
    if (compares) {
      EXPECT_TRUE(other.find<msg::VersionComparison>()) << other.error();
      continue;
    }
    EXPECT_EQ(other.phase(), JobPhase::Failed);
    EXPECT_EQ(other.error(), "compare versions: " + (dir / name).string() +
                                 " and the open dataset share no node ID: they are different datasets, not two "
                                 "versions of one");
  }

  const auto cancelled = compare((dir / "old.zorva").string(), true);
  EXPECT_EQ(cancelled.phase(), JobPhase::Cancelled);
  EXPECT_EQ(cancelled.messages.size(), 1u);
}

// A stand-in for curl: records its arguments one a line, then does what $FAKE_CURL says.
class FakeCurl : public ::testing::Test {
 protected:
  // The script finds its files by its own path: it writes the arguments to a file ending in .args
  // and reads the mode from one ending in .mode. The directory belongs to one test, so no .args
  // file exists until that test has run the script.
  void SetUp() override {
    program_ = dir_ / "curl";
    // In slow mode `exec` makes the sleep take over the shell's process, so stopping the child
    // stops the sleep as well and no grandchild is left holding the output open.
    at::write_text(program_,
                   "#!/bin/sh\n"
                   "printf '%s\\n' \"$@\" > \"$0.args\"\n"
                   "case \"$(cat \"$0.mode\")\" in\n"
                   "  ok) echo '{\"version\": \"1.5.0\", \"url\": \"https://example.invalid/get\"}' ;;\n"
                   "  fail) echo '  curl: (22) The requested URL returned error: 404  ' >&2; exit 22 ;;\n"
                   "  garbage) echo '<html>' ;;\n"
                   "  slow) exec sleep 60 ;;\n"
                   "esac\n");
    ::chmod(program_.c_str(), 0755);
  }
  // Writes the mode first, because the script reads it when it starts. The result is either the
  // release or a sentence that says why there is none. The client text holds a command
  // substitution and backquotes, which a shell would expand and an argument vector passes on
  // unchanged.
  std::variant<files::Release, std::string> fetch(const std::string& mode, std::string_view address,
                                                  const std::atomic<bool>* cancel = nullptr) {
    at::write_text(fs::path(program_.string() + ".mode"), mode);
    return updates::fetch_release(address, "Zorva/1.4.0 (linux); $(touch x) `id`", cancel, program_.string());
  }
  at::TempDir dir_;
  fs::path program_;
};

TEST_F(FakeCurl, FetchesWithAnArgumentVectorAndReportsEachFailure) {
  const auto ok = fetch("ok", "https://example.invalid/feed.json");
  // The streamed std::get is evaluated only when the assertion fails. Run on a release it would
  // throw, since the variant then holds no string.
  ASSERT_TRUE(std::holds_alternative<files::Release>(ok)) << std::get<std::string>(ok);
  EXPECT_EQ(std::get<files::Release>(ok).version, "1.5.0");
  // The feed has no notes field, and that reads as empty text, not as an unreadable feed.
  EXPECT_EQ(std::get<files::Release>(ok).notes, "");
  // Every argument arrives as it was given: no shell saw the client text.
  EXPECT_EQ(read_text(fs::path(program_.string() + ".args")),
            "-fsSL\n--max-time\n20\n--proto\n=https\n-A\nZorva/1.4.0 (linux); $(touch x) `id`\n"
            "https://example.invalid/feed.json\n");
  EXPECT_FALSE(fs::exists(dir_ / "x"));

  // The first case exits with 22 and its error output is expected without the spaces around it.
  // The second exits with 0, so it fails only when the output is parsed, and the parser's own
  // reason follows the prefix.
  const std::pair<std::string, std::string> failures[] = {
      {"fail", "curl: (22) The requested URL returned error: 404"},
      {"garbage", "unreadable update feed: "},
  };
  for (const auto& [mode, text] : failures) {
    const auto r = fetch(mode, "https://example.invalid/feed.json");
    ASSERT_TRUE(std::holds_alternative<std::string>(r)) << mode;
    EXPECT_TRUE(std::get<std::string>(r).starts_with(text)) << std::get<std::string>(r);
  }
  // A program that cannot be started is reported with the system's reason, apart from the failures
  // of one that ran.
  const auto missing = updates::fetch_release("https://example.invalid/", "c", nullptr, (dir_ / "none").string());
  EXPECT_EQ(std::get<std::string>(missing), "could not run " + (dir_ / "none").string() + ": No such file or directory");
}

TEST_F(FakeCurl, RefusesOtherSchemesBeforeRunningAnything) {
  // Besides other schemes, the list has an address that begins like an option, one with no host
  // after the slashes and one with a single slash.
  for (const char* address : {"http://example.invalid/feed", "file:///etc/passwd", "-o/tmp/x https://a", "https://",
                              "ftp://x", "HTTPS:/x"}) {
    const auto r = fetch("ok", address);
    EXPECT_EQ(std::get<std::string>(r), std::string("the update feed must be an https address: ") + address);
  }
  // The script writes this file whenever it runs, so its absence shows that no address got that
  // far. The check has to stand before the next line, which does run the script.
  EXPECT_FALSE(fs::exists(fs::path(program_.string() + ".args")));
  // The scheme is matched without regard to case.
  EXPECT_TRUE(std::holds_alternative<files::Release>(fetch("ok", "HTTPS://example.invalid/f")));
}

TEST_F(FakeCurl, ACancelledCheckStopsCurl) {
  // Shared between two threads, hence atomic: the helper sets it after 200 ms while the main
  // thread is still inside the fetch, whose script would otherwise sleep for 60 seconds.
  std::atomic<bool> cancel{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(200ms);
    cancel = true;
  });
  const auto r = fetch("slow", "https://example.invalid/feed.json", &cancel);
  // The helper refers to the local flag, so it must finish before the flag goes out of scope.
  // Destroying a thread that is still joinable would also end the program.
  stopper.join();
  EXPECT_EQ(std::get<std::string>(r), "cancelled");

  // As a job: a failed fetch is still the result and the job ends done; a cancelled one
  // ends cancelled.
  at::write_text(fs::path(program_.string() + ".mode"), "fail");
  // The same input serves both jobs. Only the mode file changes between them, and the script reads
  // it afresh on each run.
  const UpdateCheckInput input{"https://example.invalid/feed.json", updates::client_identification(), program_.string()};
  const auto failed = run_job("check for updates", [&](const JobHandle& h, const JobSender&) { return check_updates(input, h); });
  EXPECT_EQ(failed.phase(), JobPhase::Done);
  ASSERT_TRUE(failed.find<msg::UpdateCheck>());
  EXPECT_TRUE(std::holds_alternative<std::string>(failed.find<msg::UpdateCheck>()->outcome));
  at::write_text(fs::path(program_.string() + ".mode"), "slow");
  const auto stopped = run_job("check for updates", [&](const JobHandle& h, const JobSender&) { return check_updates(input, h); }, true);
  EXPECT_EQ(stopped.phase(), JobPhase::Cancelled);
  // Compares the full text, so it has to change together with the version in the client
  // identification.
  EXPECT_EQ(updates::client_identification(), "Zorva/1.4.0 (linux)");
}

}  // namespace
}  // namespace zorva::workbench::jobs
