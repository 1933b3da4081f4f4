/*
 * Exercises the path from claiming a bundle's destination to swapping the finished bundle into it,
 * on real folders in a temporary directory. Most tests claim a path, stage a one-file bundle for
 * it, commit, and then compare the folder's contents or the exact error text. The claim is kept
 * alive across the commit, because it holds the writer lock for the destination and is what clears
 * up on release. What stands at the destination is judged twice, at the claim and again at the
 * swap, and tests change the disk between the two.
 */
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "zorva/testkit/process.h"

#include "store_test_dir.h"
#include "zorva/store/bundle.h"
#include "zorva/store/output.h"
#include "zorva/store/writer_lock.h"

namespace zorva::store::bundle {
namespace {

namespace fsys = std::filesystem;
using testing::put_file;
using testing::TempDir;
using testing::tree_contents;

// The listing names two files of one byte each, which matches the "n" and "s" that make_bundle
// writes. Whatever a test adds beyond them is not covered by the listing.
constexpr const char* kListing =
    R"({"format": "zorva-dataset", "files": {"ids/node.dat.u8": {"bytes": 1, "checksum": 0},
        "topology/src.u32": {"bytes": 1, "checksum": 0}}})";

// A bundle of only its own entries: the manifest, the listed files and the folders the
// system adds beside them.
void make_bundle(const fsys::path& dir) {
  put_file(dir / "manifest.json", kListing);
  put_file(dir / "ids" / "node.dat.u8", "n");
  put_file(dir / "topology" / "src.u32", "s");
  // This file and the next are not in the listing, yet a folder holding them must still pass as a
  // bundle of only its own entries.
  put_file(dir / "derived" / "layout" / "s1" / "meta.json", "{}");
  put_file(dir / "diagnostics" / "import.jsonl", "");
}

using testkit::ended_process_id;

class ClaimTest : public ::testing::Test {
 protected:
  // Stages one file for `dest` and commits it.
  DatasetResult<fsys::path> stage_and_commit(const fsys::path& dest, const std::function<void()>& meanwhile = {}) {
    // The steps run in the order a real writer needs: open the staged folder, ask it for a path,
    // write there, commit. The first failure is returned as it is, so a test sees the error of the
    // step that refused.
    auto s = StagedDir::begin(dest);
    if (!s) return fail(s.error());
    auto p = s->file_path("manifest.json");
    if (!p) return fail(p.error());
    if (auto r = write_synced(*p, R"({"format": "zorva-dataset"})"); !r) return fail(r.error());
    // Runs when the staged file is complete but the swap has not begun. Tests use this window to
    // change the destination behind the claim's back.
    if (meanwhile) meanwhile();
    return s->commit();
  }

  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  // Hidden names such as the lock file are included, which lets tests show that no leftovers
  // remain.
  std::vector<std::string> names_in(const fsys::path& dir) const {
    std::vector<std::string> out;
    for (auto& e : fsys::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // The fixture is built anew for each test, so no test sees another's files. Tests that loop over
  // cases share this one folder within the loop.
  TempDir dir_;
};

TEST_F(ClaimTest, WhatMayStandAtADestination) {
  const fsys::path d = dir_.path();
  fsys::create_directories(d / "empty");
  make_bundle(d / "own.zorva");
  make_bundle(d / "extra.zorva");
  put_file(d / "extra.zorva" / "notes.txt", "mine");
  make_bundle(d / "nested.zorva");
  // The stray file sits inside a folder that the bundle does own, so a check of the top level
  // alone would miss it.
  put_file(d / "nested.zorva" / "topology" / "old.u32", "mine");
  make_bundle(d / "linked.zorva");
  // A link inside the bundle counts as a foreign entry, even though it leads to a folder of a
  // valid bundle.
  fsys::create_symlink(d / "own.zorva" / "ids", d / "linked.zorva" / "more");
  fsys::create_directory_symlink(d / "own.zorva", d / "link.zorva");
  // The target does not exist, so a test that follows links would report the destination as free.
  // The expected refusal shows that the link itself is judged.
  fsys::create_symlink(d / "nowhere", d / "dangling.zorva");
  put_file(d / "file.zorva", "x");
  put_file(d / "photos" / "a.jpg", "jpeg");

  // These texts are what follows the destination's path in the message; the loop below puts the
  // error kind and the path in front.
  const std::string taken = " already exists. Choose another destination, or allow replacing it (--force); "
                            "replacing discards its analyses and layouts";
  const std::string not_bundle = " is not a Zorva dataset bundle, so --force does not replace it; it was left "
                                 "untouched (choose another destination or move it away)";
  const std::string link = " is a symbolic link, so --force does not replace it; it was left untouched (give the "
                           "bundle's own folder or choose another destination)";
  // The message names the full path of the offending entry, such as topology/old.u32 inside
  // nested.zorva, so the bundle and the entry are joined here.
  auto foreign = [&](const char* bundle, const char* entry) {
    return fmt::format(" holds {}, which is not part of the bundle, so --force does not replace it; it was left "
                       "untouched (move that entry away or choose another destination)",
                       (d / bundle / entry).string());
  };
  struct Case {
    const char* name;
    Replace replace;
    std::string error;  // after the path; empty: accepted
  };
  // A plain bundle is the one kind whose answer depends on the replace mode: refused with Never,
  // accepted with Bundle. Links, files and other folders get the same refusal in both modes, while
  // a missing or empty destination needs no permission.
  const Case cases[] = {
      {"missing.zorva", Replace::Never, ""},
      {"empty", Replace::Never, ""},
      {"own.zorva", Replace::Never, taken},
      {"own.zorva", Replace::Bundle, ""},
      {"extra.zorva", Replace::Bundle, foreign("extra.zorva", "notes.txt")},
      {"nested.zorva", Replace::Bundle, foreign("nested.zorva", "topology/old.u32")},
      {"linked.zorva", Replace::Bundle, foreign("linked.zorva", "more")},
      // What --force would not replace is said at once, without --force too.
      {"extra.zorva", Replace::Never, foreign("extra.zorva", "notes.txt")},
      {"link.zorva", Replace::Never, link},
      {"link.zorva", Replace::Bundle, link},
      {"dangling.zorva", Replace::Never, link},
      {"dangling.zorva", Replace::Bundle, link},
      {"file.zorva", Replace::Never, not_bundle},
      {"file.zorva", Replace::Bundle, not_bundle},
      {"photos", Replace::Never, not_bundle},
      {"photos", Replace::Bundle, not_bundle},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.name, c.replace == Replace::Bundle ? "(replace a bundle)" : ""));
    auto r = check_destination(d / c.name, c.replace);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().text();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), "validation error: " + (d / c.name).string() + c.error);
    }
  }
}

TEST_F(ClaimTest, TheClaimHoldsTheWriterLockOfTheBundleItWillBecome) {
  const fsys::path dest = dir_ / "g.zorva";
  {
    // The inner scope sets the claim's lifetime: everything up to the closing brace happens under
    // the lock, and the checks after it need the lock released.
    auto claim = claim_destination(dest, "zorva-graph import", Replace::Never);
    ASSERT_TRUE(claim) << claim.error().text();
    // Permission to replace does not get past the lock, and neither does being the same process:
    // the pid in the message is this test's own.
    auto again = claim_destination(dest, "zorva-graph import", Replace::Bundle);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(),
              fmt::format("writer busy: zorva-graph import (pid {}) is writing to {}; close it there or wait for it "
                          "to finish",
                          ::getpid(), dest.string()));
    ASSERT_TRUE(stage_and_commit(dest));
    // The written bundle's own lock is the one held: a writer into it is refused too.
    EXPECT_EQ(dataset::acquire_writer_lock(dest, "zorva-graph analyze").error().kind(),
              DatasetError::Kind::WriterBusy);
  }
  // Each result is a temporary that dies at the end of its statement, so the lock taken here is
  // free again for the claim on the next line.
  EXPECT_TRUE(dataset::acquire_writer_lock(dest, "zorva-graph analyze"));
  EXPECT_TRUE(claim_destination(dest, "zorva-graph import", Replace::Bundle));
}

TEST_F(ClaimTest, TheSwapChecksAgainWhatAppearedMeanwhile) {
  struct Case {
    const char* name;
    Replace replace;
    // Puts something at the destination after the claim has accepted it as missing.
    std::function<void(const fsys::path&)> appear;
    bool replaced;
  };
  const Case cases[] = {
      {"a bundle, without replacing", Replace::Never, make_bundle, false},
      {"an empty folder", Replace::Never, [](const fsys::path& p) { fsys::create_directories(p); }, true},
      {"a bundle, replacing", Replace::Bundle, make_bundle, true},
      {"a bundle with a stranger's file, replacing", Replace::Bundle,
       [](const fsys::path& p) {
         make_bundle(p);
         put_file(p / "ids" / "x.txt", "x");
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fsys::path dest = dir_ / "g.zorva";
    // The cases share one destination, so the previous case's result must go first; otherwise the
    // claim with Replace::Never would already be refused.
    fsys::remove_all(dest);
    auto claim = claim_destination(dest, "test", c.replace);
    ASSERT_TRUE(claim) << claim.error().text();
    // Filled inside the callback, after the new content has appeared, so it records exactly what a
    // refused commit has to leave untouched.
    std::vector<std::pair<std::string, std::string>> before;
    auto r = stage_and_commit(dest, [&] {
      c.appear(dest);
      before = tree_contents(dest);
    });
    // Nothing else beside the destination but the lock the claim still holds.
    EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{".g.zorva.writer-lock", "g.zorva"}));
    if (c.replaced) {
      ASSERT_TRUE(r) << r.error().text();
      // make_bundle writes five files and the staged bundle has only its manifest, so a count of 1
      // shows that the old content was replaced and not merged.
      EXPECT_EQ(tree_contents(dest).size(), 1u);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), DatasetError::Kind::Validation);
      EXPECT_NE(r.error().text().find(dest.string()), std::string::npos) << r.error().text();
      EXPECT_EQ(tree_contents(dest), before);
    }
  }
}

TEST_F(ClaimTest, DebrisOfEndedRunsGoesAndEverythingElseStays) {
  const fsys::path d = dir_.path();
  const std::string dead = std::to_string(ended_process_id());
  // The parent process stands for a run that is still going, so folders carrying its id must be
  // kept.
  const std::string live = std::to_string(::getppid());
  struct Case {
    std::string name;
    bool bundle_like;  // a (half removed) bundle; otherwise a user's folder
    bool removed;
  };
  // Staging names carry the destination's full file name, a process id and a number; replaced
  // copies carry the name without its extension and a process id. A folder goes only if its name
  // matches exactly and its process has ended: "-0" is a valid number, "-0123" with its leading
  // zero is not, and a trailing "x" spoils the id.
  const Case cases[] = {
      {".g.zorva.staging-" + dead + "-123", true, true},
      {".g.zorva.staging-" + dead + "-0", false, true},     // whatever is inside
      {".g.zorva.staging-" + live + "-123", true, false},   // its writer still runs
      {".g.zorva.staging-" + dead + "-0123", true, false},  // not a name staging makes
      {".h.zorva.staging-" + dead + "-1", true, false},     // another destination's
      {"g.old-" + dead, true, true},
      {"g.old-" + live, true, false},
      {"g.old-" + dead + "x", true, false},
  };
  auto fill = [&](bool bundle_like) {
    for (const auto& c : cases) {
      if (c.bundle_like != bundle_like) continue;
      if (bundle_like) {
        put_file(d / c.name / "topology" / "src.u32", "s");
      } else {
        put_file(d / c.name / "photo.jpg", "jpeg");
      }
    }
  };
  fill(true);
  fill(false);
  make_bundle(d / "g.zorva");
  // The added 0 makes a different process id, for example 47110 from 4711, and the folder holds
  // nothing of a bundle. It must survive, unlike the staging folder with a photo in it, which goes
  // by its name alone.
  put_file(d / ("g.old-" + dead + "0") / "holiday.jpg", "a user's folder that only looks like one");
  {
    // Taking the claim and letting it go is enough to clear the debris; nothing is staged here.
    auto claim = claim_destination(d / "g.zorva", "test", Replace::Bundle);
    ASSERT_TRUE(claim) << claim.error().text();
  }
  for (const auto& c : cases) EXPECT_EQ(fsys::exists(d / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fsys::exists(d / ("g.old-" + dead + "0") / "holiday.jpg"));

  // Without the destination a replaced copy may be the only copy: it stays.
  fsys::remove_all(d / "g.zorva");
  // The claim above removed this folder, so it is made again, now with a manifest and with no
  // bundle at the destination.
  put_file(d / ("g.old-" + dead) / "manifest.json", kListing);
  { ASSERT_TRUE(claim_destination(d / "g.zorva", "test", Replace::Never)); }
  EXPECT_TRUE(fsys::exists(d / ("g.old-" + dead) / "manifest.json"));
}

TEST_F(ClaimTest, FoldersMadeForANewBundleGoWhenNothingIsWritten) {
  const fsys::path dest = dir_ / "a" / "b" / "g.zorva";
  {
    // The claim makes the missing parents a and b at once. Released without a commit, it removes
    // them again up to the first folder it made, which is why the check below looks at a.
    auto claim = claim_destination(dest, "test", Replace::Never);
    ASSERT_TRUE(claim) << claim.error().text();
    EXPECT_TRUE(fsys::is_directory(dir_ / "a" / "b"));
  }
  EXPECT_FALSE(fsys::exists(dir_ / "a"));
  {
    auto claim = claim_destination(dest, "test", Replace::Never);
    ASSERT_TRUE(claim);
    // Once a bundle has been put in place, the same parents belong to it and must outlast the
    // claim.
    ASSERT_TRUE(stage_and_commit(dest));
  }
  EXPECT_TRUE(fsys::is_directory(dest));
}

TEST_F(ClaimTest, ErrorsNameTheDestinationNotTheStagingFolder) {
  const fsys::path dest = dir_ / "g.zorva";
  auto claim = claim_destination(dest, "test", Replace::Never);
  ASSERT_TRUE(claim);
  auto s = StagedDir::begin(dest);
  ASSERT_TRUE(s);
  const IoError full = IoError::from_errno(ENOSPC);
  struct Case {
    DatasetError error;
    std::string text;
  };
  // A path below the staging folder becomes the same relative path below the destination, and the
  // staging folder itself becomes the destination. An error about a file elsewhere, or one without
  // a path, comes back unchanged.
  const Case cases[] = {
      {DatasetError::io(s->staging() / "props" / "nodes-00000.arrow", full),
       fmt::format("I/O error at {}: No space left on device", (dest / "props" / "nodes-00000.arrow").string())},
      {DatasetError::io(s->staging(), full), fmt::format("I/O error at {}: No space left on device", dest.string())},
      {DatasetError::io(dir_ / "input.csv", full),
       fmt::format("I/O error at {}: No space left on device", (dir_ / "input.csv").string())},
      {DatasetError::validation("bad row"), "validation error: bad row"},
  };
  for (const auto& c : cases) EXPECT_EQ(claim->in_destination_terms(c.error).text(), c.text);
}

// A bundle claimed through its output check is staged, locked and put in place in the
// folder the check held, even when that folder is swapped for a link into another bundle
// after the claim or while the bundle is staged: the other bundle gains nothing.
TEST_F(ClaimTest, ABundleLandsInTheFolderItsOutputCheckHeld) {
  enum class When { AfterTheClaim, BeforeTheCommit };
  struct Case {
    const char* what;
    When when;
    bool existing;  // a bundle stands at the destination and is replaced
  };
  const Case cases[] = {
      {"swapped after the claim", When::AfterTheClaim, false},
      {"swapped before the commit", When::BeforeTheCommit, false},
      {"replacing a bundle, swapped before the commit", When::BeforeTheCommit, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a folder of its own, because the swap leaves a renamed folder and a link
    // behind.
    TempDir dir;
    make_bundle(dir / "other.zorva");
    fsys::create_directories(dir / "other.zorva" / "views");
    fsys::create_directories(dir / "outdir");
    if (c.existing) make_bundle(dir / "outdir" / "g.zorva");
    // The rename keeps the folder and changes only its path; the link then takes the old path.
    // Anything that resolves the path afresh would land in views, while work through the held
    // folder lands in outdir.bak.
    const auto swap = [&] {
      fsys::rename(dir / "outdir", dir / "outdir.bak");
      fsys::create_directory_symlink(dir / "other.zorva" / "views", dir / "outdir");
    };
    const fsys::path dest = dir / "outdir" / "g.zorva";
    auto out = output::check({dest, output::Writes::Bundle});
    ASSERT_TRUE(out) << out.error().text("bundle");
    auto at = out->entry();
    ASSERT_TRUE(at);
    {
      auto claim = claim_destination(dest, *at, "test", c.existing ? Replace::Bundle : Replace::Never);
      ASSERT_TRUE(claim) << claim.error().text();
      if (c.when == When::AfterTheClaim) swap();
      // Only the path is passed on. When the swap came right after the claim, that path already
      // leads through the link as staging begins, so the held folder has to be found through the
      // claim.
      auto r = stage_and_commit(dest, [&] {
        if (c.when == When::BeforeTheCommit) swap();
      });
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(names_in(dir / "outdir.bak"), (std::vector<std::string>{".g.zorva.writer-lock", "g.zorva"}));
    }
    // With the claim released its lock file is gone too, leaving just the bundle.
    EXPECT_EQ(names_in(dir / "outdir.bak"), std::vector<std::string>{"g.zorva"});
    EXPECT_EQ(tree_contents(dir / "outdir.bak" / "g.zorva"),
              (std::vector<std::pair<std::string, std::string>>{{"manifest.json", R"({"format": "zorva-dataset"})"}}));
    EXPECT_TRUE(names_in(dir / "other.zorva" / "views").empty());
  }
}

}  // namespace
}  // namespace zorva::store::bundle
