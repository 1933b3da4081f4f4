/*
 * Exercises the staged commit of dataset bundles against a real file system, together with the
 * helpers it rests on. The common path is to begin a staging folder, ask it for a file path, write
 * that file, record its size and checksum, and commit, after which the destination holds exactly
 * what was staged. Around that path the tests pin down which destinations may be replaced, what is
 * left on disk after a drop, a refusal or a kill, and how debris is recognised by name. Most
 * checks compare whole folder trees or sorted folder listings, so a stray staging folder or
 * replaced copy shows up as a failure.
 */
#include "zorva/store/bundle.h"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <random>
#include <regex>

#include "bundle/fs_ops.h"
#include "store_test_dir.h"
#include "zorva/testkit/refused_threads.h"
#include "zorva/base/hash.h"
#include "zorva/store/array.h"

namespace zorva::store::bundle {
namespace {

namespace fsys = std::filesystem;
using testing::put_file;
using testing::read_file;
using testing::TempDir;
using testing::tree_contents;

using Files = std::vector<std::pair<std::string, std::string>>;

// A bundle manifest listing `files` (their sizes and checksums are not read here).
std::string listing_manifest(const Files& files) {
  // This literal does not pass through fmt, so its braces are single; the per-file entry below
  // does, so there a literal brace is doubled.
  std::string out = R"({"format": "zorva-dataset", "format_version": 2, "files": {)";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out += fmt::format(R"({}"{}": {{"bytes": 0, "checksum": 0}})", i == 0 ? "" : ", ", files[i].first);
  }
  // Closes two objects, "files" and the manifest itself. No files gives "files": {}, which is
  // still valid JSON.
  return out + "}}";
}

// Stages files (relative path -> contents) plus a manifest listing them and commits.
DatasetResult<fsys::path> build_bundle(const fsys::path& dest,
                                       const std::vector<std::pair<std::string, std::string>>& files) {
  // Every early return below destroys the StagedDir without a commit, which removes the staging
  // folder and leaves the destination as it was.
  auto s = StagedDir::begin(dest);
  if (!s) return fail(s.error());
  for (const auto& [rel, text] : files) {
    // file_path also has to make the folders above the file: write_synced fails when the parent is
    // missing, yet names such as "topology/a.bin" are written straight after this call.
    auto p = s->file_path(rel);
    if (!p) return fail(p.error());
    if (auto r = write_synced(*p, text); !r) return fail(r.error());
    if (auto r = s->record_existing_file(rel); !r) return fail(r.error());
  }
  // The manifest goes through file_path like the rest but is neither recorded nor listed in
  // itself, so a tree built here holds one file more than `files`.
  auto m = s->file_path("manifest.json");
  if (!m) return fail(m.error());
  if (auto r = write_synced(*m, listing_manifest(files)); !r) return fail(r.error());
  return s->commit();
}

// Directory iteration has no defined order, so the names are sorted before comparison. Hidden
// entries are included, which is how the tests notice leftover staging folders.
std::vector<std::string> names_in(const fsys::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fsys::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(StagedDir, StagingFolderSitsBesideTheDestination) {
  TempDir dir;
  auto s = StagedDir::begin(dir / "deep" / "er" / "graph.zorva");
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->staging().parent_path(), dir / "deep" / "er");
  // The name is a dot, the destination's name, the process id and a number of one to nine digits
  // without leading zeros. The sweep test below relies on that form: a name ending in "-007" is
  // not taken for a staging folder.
  std::regex name(fmt::format(R"(\.graph\.zorva\.staging-{}-(0|[1-9][0-9]{{0,8}}))", ::getpid()));
  EXPECT_TRUE(std::regex_match(s->staging().filename().string(), name)) << s->staging();
  EXPECT_TRUE(fsys::is_directory(s->staging()));

  // Two stagings of one destination never share a folder.
  auto t = StagedDir::begin(dir / "deep" / "er" / "graph.zorva");
  // The first staging is still open here, so this begin must neither reuse its folder nor sweep it
  // away as debris.
  ASSERT_TRUE(t);
  EXPECT_NE(s->staging(), t->staging());
}

TEST(StagedDir, BareNameStagesInTheWorkingFolder) {
  TempDir dir;
  auto old_cwd = fsys::current_path();
  // A bare name has no parent path, so the staging folder is made relative to the working folder.
  // The inner block ends before the working folder is restored, because the relative staging path
  // must still resolve when the StagedDir is destroyed.
  fsys::current_path(dir.path());
  {
    auto s = StagedDir::begin("graph.zorva");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->staging().parent_path(), fsys::path("."));
    auto p = s->file_path("a.txt");
    ASSERT_TRUE(p);
    ASSERT_TRUE(write_synced(*p, "x"));
    EXPECT_TRUE(s->commit());
  }
  fsys::current_path(old_cwd);
  EXPECT_EQ(read_file(dir / "graph.zorva" / "a.txt"), "x");
}

TEST(StagedDir, DestinationWithoutAName) {
  for (const char* dest : {"foo/..", "..", ".", ""}) {
    auto s = StagedDir::begin(dest);
    ASSERT_FALSE(s) << dest;
    // The message quotes the destination as it was passed, not a normalised form: "foo/.." is
    // reported as "foo/..".
    EXPECT_EQ(s.error().text(), fmt::format("validation error: invalid destination {}", dest));
  }
}

TEST(StagedDir, CommitToNewDestinationLeavesExactlyTheStagedFiles) {
  TempDir dir;
  const Files files{{"topology/a.bin", "aaa"}, {"b.bin", "b"}};
  auto r = build_bundle(dir / "g.zorva", files);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, dir / "g.zorva");
  // The parent lists nothing but the bundle, so the commit moved or removed its staging folder
  // rather than leaving it behind.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"g.zorva"});
  // tree_contents yields paths in sorted order, so the expected list is written sorted and not in
  // the order of staging.
  auto expected = Files{{"b.bin", "b"}, {"manifest.json", listing_manifest(files)}, {"topology/a.bin", "aaa"}};
  EXPECT_EQ(tree_contents(dir / "g.zorva"), expected);
}

TEST(StagedDir, CommitReplacesAnExistingBundleCompletely) {
  // With the replaced copies removed in the background, the new destination is whole as
  // soon as the commit returns, and every replaced copy is gone once they are waited for.
  for (const bool background : {false, true}) {
    SCOPED_TRACE(background ? "removed in the background" : "removed by the commit");
    // This switch belongs to the process and not to one StagedDir, so it is set before the first
    // commit of each pass.
    remove_replaced_in_background(background);
    TempDir dir;
    // "old-only.bin" has no counterpart in the later commits. It would survive if a commit merged
    // into the old folder instead of replacing it.
    ASSERT_TRUE(build_bundle(dir / "g.zorva", {{"old-only.bin", "old"}, {"shared.bin", "old"}}));
    Files files;
    for (const char* text : {"new", "newer", "newest"}) {
      files = {{"shared.bin", text}};
      auto r = build_bundle(dir / "g.zorva", files);
      ASSERT_TRUE(r) << r.error().text();
      auto expected = Files{{"manifest.json", listing_manifest(files)}, {"shared.bin", text}};
      EXPECT_EQ(tree_contents(dir / "g.zorva"), expected);
    }
    // In the background pass a replaced copy may still sit beside the destination until this
    // returns, so the parent can be listed only afterwards.
    wait_for_removals();
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"g.zorva"});
  }
  // The setting outlives this test, and other tests list the parent folder right after a commit
  // without waiting for removals.
  remove_replaced_in_background(false);
}

TEST(StagedDir, CommitReplacesOnlyWhatThisSystemMade) {
  struct Case {
    const char* name;
    const char* dest;                                           // relative to the temp folder
    std::vector<std::pair<std::string, std::string>> existing;  // files already there
    bool replaced;
  };
  // A bundle is replaceable when its manifest has the dataset format at the top level and its
  // files are listed there or lie in folders like "derived" and "diagnostics"; one unlisted
  // "ids/notes.txt" is enough to refuse it. A folder with meta.json counts only below "derived":
  // "docs/slot1" has the same kind of content and is refused. "manifest without format" carries
  // the format's text under another key, so a plain text search would wrongly accept it.
  const Case cases[] = {
      {"empty folder", "out", {}, true},
      {"bundle", "g.zorva", {{"manifest.json", R"({"name":"x","format":"zorva-dataset"})"}}, true},
      {"bundle with its listed files and derived folders",
       "g.zorva",
       {{"manifest.json", listing_manifest({{"ids/a.u8", ""}, {"b.u32", ""}})},
        {"ids/a.u8", "a"},
        {"b.u32", "b"},
        {"derived/layout/s1/meta.json", "{}"},
        {"diagnostics/import.jsonl", ""}},
       true},
      {"bundle with a file of someone else's",
       "g.zorva",
       {{"manifest.json", listing_manifest({{"ids/a.u8", ""}})}, {"ids/a.u8", "a"}, {"ids/notes.txt", "mine"}},
       false},
      {"derived slot", "g.zorva/derived/layout/slot1", {{"meta.json", "{}"}, {"positions.f32", "p"}}, true},
      {"derived result", "g.zorva/derived/analysis/pr", {{"meta.json", "{}"}}, true},
      {"foreign manifest", "g.zorva", {{"manifest.json", R"({"format":"other"})"}, {"x", "1"}}, false},
      {"manifest without format", "g.zorva", {{"manifest.json", R"({"name":"zorva-dataset"})"}}, false},
      {"format inside a member", "g.zorva", {{"manifest.json", R"({"a":{"format":"zorva-dataset"}})"}}, false},
      {"meta outside derived", "docs/slot1", {{"meta.json", "{}"}}, false},
      {"user folder", "photos", {{"holiday.jpg", "jpeg"}, {"sub/more.jpg", "jpeg"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto dest = dir / c.dest;
    fsys::create_directories(dest);
    for (const auto& [rel, text] : c.existing) put_file(dest / rel, text);
    auto before = tree_contents(dest);

    // Beginning succeeds even for a destination that will be refused; the decision falls in
    // commit, after the files have been staged.
    auto s = StagedDir::begin(dest);
    ASSERT_TRUE(s);
    auto staging = s->staging();
    auto p = s->file_path("new.bin");
    ASSERT_TRUE(p);
    ASSERT_TRUE(write_synced(*p, "new"));
    auto r = s->commit();
    // The StagedDir is still in scope, so it is the commit, successful or refused, that has to
    // leave no staging folder, not the destructor.
    EXPECT_FALSE(fsys::exists(staging));
    if (c.replaced) {
      ASSERT_TRUE(r) << r.error().text();
      // The staged tree has no manifest, which shows that commit judges what it replaces and not
      // what it puts there.
      EXPECT_EQ(tree_contents(dest), (std::vector<std::pair<std::string, std::string>>{{"new.bin", "new"}}));
      EXPECT_EQ(names_in(dest.parent_path()), std::vector<std::string>{dest.filename().string()});
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(),
                fmt::format("validation error: {}: not a Zorva dataset bundle or a folder Zorva made; it was left "
                            "untouched (choose another destination or move it away)",
                            dest.string()));
      EXPECT_EQ(tree_contents(dest), before);
    }
  }
}

TEST(StagedDir, LinksAndFilesAtTheDestinationAreLeftAlone) {
  TempDir dir;
  fsys::create_directories(dir / "real");
  put_file(dir / "real" / "keep.txt", "keep");
  fsys::create_directory_symlink(dir / "real", dir / "link");
  put_file(dir / "plain", "plain");
  for (const char* name : {"link", "plain"}) {
    // Nothing is staged, so the refusal can only come from what stands at the destination. For
    // "link" the entry itself counts, not the real folder it leads to.
    auto s = StagedDir::begin(dir / name);
    ASSERT_TRUE(s);
    auto r = s->commit();
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().kind(), DatasetError::Kind::Validation);
  }
  EXPECT_TRUE(fsys::is_symlink(dir / "link"));
  EXPECT_EQ(read_file(dir / "real" / "keep.txt"), "keep");
  EXPECT_EQ(read_file(dir / "plain"), "plain");
}

TEST(StagedDir, DroppingRemovesStagingAndKeepsTheDestination) {
  TempDir dir;
  ASSERT_TRUE(build_bundle(dir / "g.zorva", {{"a.bin", "old"}}));
  auto before = tree_contents(dir / "g.zorva");
  fsys::create_directories(dir / "outside");
  put_file(dir / "outside" / "precious.txt", "precious");
  // Declared outside the block so that the path can still be checked after the StagedDir has been
  // destroyed.
  fsys::path staging;
  {
    auto s = StagedDir::begin(dir / "g.zorva");
    ASSERT_TRUE(s);
    staging = s->staging();
    auto p = s->file_path("sub/a.bin");
    ASSERT_TRUE(p);
    ASSERT_TRUE(write_synced(*p, "new"));
    // Removal must delete the link, not what it points to.
    fsys::create_directory_symlink(dir / "outside", staging / "sub" / "link");
  }
  EXPECT_FALSE(fsys::exists(staging));
  EXPECT_EQ(tree_contents(dir / "g.zorva"), before);
  EXPECT_EQ(read_file(dir / "outside" / "precious.txt"), "precious");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"g.zorva", "outside"}));
}

// What killed writers left is swept by the next writer at that destination: inside a
// bundle's "derived" folders the staging folders of any result, beside a bundle only its
// own; a living process's staging folder and anything that is not a staging folder stay.
TEST(StagedDir, BeginSweepsTheStagingDebrisOfDeadProcesses) {
  TempDir dir;
  // Yields the id of a process that has ended. It must also be reaped, since an unreaped child
  // still occupies its id. The child leaves through _exit so that it runs none of the test
  // program's exit handlers.
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  // The parent serves as a living process other than this one, so its folder has to be spared
  // because its owner is alive and not because the owner is the caller.
  const pid_t alive = ::getppid();
  const fsys::path analysis = dir / "g.zorva" / "derived" / "analysis";
  struct Case {
    fsys::path folder;
    std::string name;
    bool swept;
  };
  const Case cases[] = {
      {analysis, fmt::format(".pagerank.staging-{}-12", dead), true},
      {analysis, fmt::format(".leiden.staging-{}-7", dead), true},  // another result's
      {analysis, fmt::format(".leiden.staging-{}-7", alive), false},
      {analysis, fmt::format("leiden.staging-{}-7", dead), false},  // not hidden: not a staging name
      {analysis, fmt::format(".leiden.staging-{}-007", dead), false},
      {dir.path(), fmt::format(".new.zorva.staging-{}-3", dead), true},
      {dir.path(), fmt::format(".other.zorva.staging-{}-3", dead), false},  // beside a bundle: only its own
  };
  for (const Case& c : cases) {
    fsys::create_directories(c.folder / c.name);
    // Each folder gets a file, so the sweep has to remove folders with contents and not just empty
    // ones.
    put_file(c.folder / c.name / "part.bin", "partial");
  }
  {
    // Beginning "pagerank" inside "derived/analysis" must also sweep the dead "leiden" folder,
    // since results there share one parent.
    auto s = StagedDir::begin(analysis / "pagerank");
    ASSERT_TRUE(s) << s.error().text();
  }
  {
    // This destination lies beside a bundle, so ".new.zorva" debris goes while ".other.zorva"
    // debris stays, although the same dead process owns both.
    auto s = StagedDir::begin(dir / "new.zorva");
    ASSERT_TRUE(s) << s.error().text();
  }
  for (const Case& c : cases) EXPECT_EQ(fsys::exists(c.folder / c.name), !c.swept) << c.folder / c.name;
}

TEST(StagedDir, RecordsSizesAndChecksumsInKeyOrder) {
  TempDir dir;
  auto s = StagedDir::begin(dir / "r");
  ASSERT_TRUE(s);
  for (const char* rel : {"b/x.u32", "a.bin", "a/b.bin"}) {
    auto p = s->file_path(rel);
    ASSERT_TRUE(p);
    ASSERT_TRUE(write_synced(*p, std::string(rel)));
  }
  // record_file takes the checksum from the caller and the size from the file on disk: the entry
  // ends as 7 bytes, the length of "b/x.u32", with checksum 2. record_existing_file computes the
  // checksum itself.
  ASSERT_TRUE(s->record_file("b/x.u32", 1));
  ASSERT_TRUE(s->record_file("b/x.u32", 2));  // the later entry wins
  ASSERT_TRUE(s->record_existing_file("a.bin"));
  ASSERT_TRUE(s->record_existing_file("a/b.bin"));
  // The entries come out by key and not in the order recorded. "a.bin" precedes "a/b.bin" because
  // '.' sorts before '/'.
  std::vector<std::pair<std::string, FileEntry>> got(s->files().begin(), s->files().end());
  std::vector<std::pair<std::string, FileEntry>> want{
      {"a.bin", {5, hash::xxh3_64("a.bin")}},
      {"a/b.bin", {7, hash::xxh3_64("a/b.bin")}},
      {"b/x.u32", {7, 2}},
  };
  EXPECT_EQ(got, want);

  // The size has to be read from the staged file, so recording a file that was not written fails,
  // and the error carries the full path inside the staging folder.
  auto missing = s->record_file("none.bin", 0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), DatasetError::Kind::Io);
  EXPECT_EQ(missing.error().path(), s->staging() / "none.bin");
}

TEST(WriteSynced, WritesInPlaceAndChecksumReadsBack) {
  TempDir dir;
  // At 9 MiB this text is far larger than the others, so writing and hashing are also checked on
  // long input.
  std::string big(9u << 20, '\0');
  // Sets every seventh byte to the low eight bits of its index, so stretches of the text differ
  // and a misplaced or repeated one would show: index 259 holds 3.
  for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>(i);
  for (const std::string& text : {std::string(), std::string("hello"), big}) {
    auto p = dir / "f.json";
    // The old contents are longer than the empty text and "hello", so a write that did not cut the
    // file to its new length would leave a tail.
    put_file(p, "previous contents that are longer");
    ASSERT_TRUE(write_synced(p, text));
    EXPECT_EQ(read_file(p), text);
    auto sum = hash_file(p);
    ASSERT_TRUE(sum);
    EXPECT_EQ(*sum, hash::xxh3_64(text));
  }
  // write_synced does not make missing parent folders; it fails and names the file it was asked to
  // write.
  auto bad = write_synced(dir / "no" / "such" / "f", "x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().path(), dir / "no" / "such" / "f");
  EXPECT_FALSE(hash_file(dir / "none"));
}

TEST(RetryRule, BusyErrorsRetryWithDoublingPausesOthersStopAtOnce) {
  struct Case {
    std::vector<int> results;  // what successive attempts return; the last repeats
    int want_calls;
    int want_result;
    std::vector<int> want_sleeps_ms;
  };
  // In the first case each attempt is busy: the pauses double from 20 to 320 ms, the next would be
  // 640 but is capped at 500, and the ninth attempt is the last, with no pause after it. EACCES is
  // not a busy error, so it returns after one call, and ENOENT after a busy attempt ends the
  // retries at once.
  const Case cases[] = {
      {{EBUSY}, 9, EBUSY, {20, 40, 80, 160, 320, 500, 500, 500}},
      {{EBUSY, EBUSY, 0}, 3, 0, {20, 40}},
      {{EACCES}, 1, EACCES, {}},
      {{EBUSY, ENOENT}, 2, ENOENT, {20}},
      {{0}, 1, 0, {}},
  };
  for (const auto& c : cases) {
    int calls = 0;
    std::vector<int> sleeps;
    // The pause is passed in as a function, so the test records the durations instead of waiting
    // through them.
    int r = fs_ops::retry_busy(
        [&] {
          // The index stops at the last entry, so {EBUSY} stands for an operation that stays busy
          // however often it is tried.
          int v = c.results[std::min<std::size_t>(calls, c.results.size() - 1)];
          ++calls;
          return v;
        },
        [&](std::chrono::milliseconds d) { sleeps.push_back(static_cast<int>(d.count())); });
    EXPECT_EQ(calls, c.want_calls);
    EXPECT_EQ(r, c.want_result);
    EXPECT_EQ(sleeps, c.want_sleeps_ms);
  }
}

// A destination of any name the file system takes stages and is replaced: the staging
// folder and the replaced copy made from its name fit, and are still known as its own.
TEST(StagedDir, DestinationsOfTheLongestNamesStageAndReplace) {
  TempDir dir;
  const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
  // The names are 242, 255 and 255 bytes long, the last without an extension. At 255 bytes nothing
  // can be added, so the derived names have to shorten the original.
  for (const std::string& name : {std::string(242 - 6, 'g') + ".zorva", std::string(255 - 6, 'h') + ".zorva",
                                  std::string(255, 's')}) {
    SCOPED_TRACE(name.size());
    const fsys::path dest = dir / name;
    {
      auto s = StagedDir::begin(dest);
      ASSERT_TRUE(s) << s.error().text();
      const std::string staging = s->staging().filename().string();
      EXPECT_LE(staging.size(), 255u);
      // The shortened name must still be matched to this destination and give back the process id;
      // otherwise the sweep could not tell its own debris from another's.
      EXPECT_EQ(fs_ops::staging_owner(staging, dest), pid);
    }
    // The first round creates the destination and the second replaces it, so the name of the
    // replaced copy is used on disk too.
    for (const char* version : {"first", "second"}) {
      auto committed = build_bundle(dest, {{"v.txt", version}});
      ASSERT_TRUE(committed) << committed.error().text();
      EXPECT_EQ(read_file(dest / "v.txt"), version);
    }
    // The largest 32-bit id gives the longest suffix: ".old-4294967295" is 15 bytes, which would
    // make the 255-byte name 270 bytes long if it were not shortened.
    const std::string old = fs_ops::old_copy_path(dest, 4294967295u).filename().string();
    EXPECT_LE(old.size(), 255u);
    EXPECT_EQ(fs_ops::old_copy_owner(old, dest), 4294967295u);
  }
  EXPECT_EQ(names_in(dir.path()).size(), 3u) << "no staging folder or replaced copy is left";
}

TEST(StagedDir, ReplacedCopyName) {
  // The last extension gives way to ".old-" and the id, so "a.b.c" becomes "a.b.old-4120". In
  // ".hidden" the leading dot does not start an extension, so the whole name is kept.
  const std::pair<const char*, const char*> cases[] = {
      {"/data/graph.zorva", "/data/graph.old-4120"},
      {"derived/layout/slot1", "derived/layout/slot1.old-4120"},
      {"a.b.c", "a.b.old-4120"},
      {".hidden", ".hidden.old-4120"},
  };
  for (auto [dest, want] : cases) EXPECT_EQ(fs_ops::old_copy_path(dest, 4120), fsys::path(want));
}

TEST(ManifestFormat, ReadsOnlyTheTopLevelFormatText) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"({"format":"zorva-dataset"})", "zorva-dataset"},
      {R"(  {"name": "a\"b", "nodes": {"format": "x", "list": [1, {"y": []}, "z"]}, "format" : "zorva-dataset", "n": 1})",
       "zorva-dataset"},
      {R"({"format": "other"})", "other"},
      {R"({"format": "zorva\u002ddataset"})", "zorva-dataset"},
      {R"({"format": "zorva-dataset", "format": "zorva-dataset"})", std::nullopt},
      {R"(["zorva-dataset"])", std::nullopt},
      {R"({"format": "zorva-dataset"} trailing)", std::nullopt},
      {R"({"format": 2})", std::nullopt},
      {R"({"name": "x"})", std::nullopt},
      {R"([{"format": "zorva-dataset"}])", std::nullopt},
      {R"({"a": [1, 2, {"format": "zorva-dataset"}]})", std::nullopt},
      {R"({"a": )", std::nullopt},
      {"", std::nullopt},
      {R"({"a": [[[[[[[[[[)", std::nullopt},
  };
  for (const auto& [json, want] : cases) EXPECT_EQ(fs_ops::manifest_format_of(json), want) << json;
}

// Writers add to a bundle only through its own folders: the missing ones are made, and a
// symbolic link on the way is refused by name, wherever it leads, before anything is
// written there.
TEST(WritableFolder, MakesWhatIsMissingAndRefusesLinkedFolders) {
  TempDir t;
  const fsys::path root = t.path();
  const fsys::path b = root / "g.zorva";
  // The bundle starts with only "topology" and its manifest, so the folders asked for below are
  // missing until a case arranges them.
  ASSERT_TRUE(build_bundle(b, {{"topology/src.u32", "x"}}));
  const fsys::path outside = root / "outside";
  fsys::create_directories(outside);
  struct Case {
    const char* what;
    // Runs after the previous case's entries have been removed and before the folder is asked for.
    std::function<void()> arrange;
    const char* rel;
    std::string link;  // the entry refused, empty when the folder is given
  };
  const Case cases[] = {
      {"missing folders", [] {}, "derived/analysis", ""},
      {"a linked derived folder", [&] { fsys::create_directory_symlink(outside, b / "derived"); }, "derived/analysis",
       "derived"},
      {"a linked folder below derived",
       [&] {
         fsys::create_directories(b / "derived");
         fsys::create_directory_symlink(outside, b / "derived" / "layout");
       },
       "derived/layout", "derived/layout"},
      {"a link back into the bundle", [&] { fsys::create_directory_symlink(b / "topology", b / "views"); }, "views",
       "views"},
      {"a link to nothing", [&] { fsys::create_symlink(outside / "none", b / "renders"); }, "renders", "renders"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // remove_all deletes a symbolic link and not its target, so "outside" and "topology" survive
    // from one case to the next.
    for (const char* f : {"derived", "views", "renders"}) fsys::remove_all(b / f);
    c.arrange();
    auto got = writable_folder(b, c.rel);
    if (c.link.empty()) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*got, b / c.rel);
      // symlink_status looks at the entry itself, so a link to a folder would not pass for a
      // folder here.
      EXPECT_TRUE(fsys::is_directory(fsys::symlink_status(*got)));
    } else {
      ASSERT_FALSE(got);
      // The message names the link that was met, not the folder requested: asking for
      // "derived/analysis" through a linked "derived" reports "derived".
      EXPECT_EQ(got.error().text(),
                fmt::format("validation error: {} is a symbolic link inside the bundle {}; Zorva writes only into the "
                            "bundle's own folders, never through a link (replace the link with a real folder)",
                            (b / c.link).string(), b.string()));
    }
    // Also checked after a refusal, since making "analysis" through the linked "derived" would
    // have created it in here.
    EXPECT_TRUE(fsys::is_empty(outside));
  }
  // A removal makes nothing, and is refused through a link all the same.
  fsys::remove_all(b / "renders");
  // With Missing::Keep a missing folder is a success and not an error, so a caller must not take
  // the returned path as proof that the folder exists.
  ASSERT_TRUE(writable_folder(b, "renders", Missing::Keep));
  EXPECT_FALSE(fsys::exists(b / "renders"));
  fsys::create_directory_symlink(outside, b / "renders");
  EXPECT_FALSE(writable_folder(b, "renders", Missing::Keep));
  // A file where a folder goes is an I/O error at it.
  fsys::remove(b / "renders");
  put_file(b / "renders", "x");
  auto file = writable_folder(b, "renders");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().kind(), DatasetError::Kind::Io);
  EXPECT_EQ(file.error().path(), b / "renders");
}

TEST(WritableFolder, BundleFoldersAreFoldersWithADatasetManifest) {
  TempDir t;
  const fsys::path root = t.path();
  ASSERT_TRUE(build_bundle(root / "g.zorva", {}));
  put_file(root / "other" / "manifest.json", R"({"format": "zorva-frames"})");
  // Its text would do as a manifest, but the path is a file, so it is not a bundle folder.
  put_file(root / "file.zorva", R"({"format": "zorva-dataset"})");
  // The target is a real bundle and the answer is still no, in line with links being refused
  // elsewhere.
  fsys::create_directory_symlink(root / "g.zorva", root / "link.zorva");
  EXPECT_TRUE(is_bundle_folder(root / "g.zorva"));
  EXPECT_TRUE(is_bundle_folder(root / "g.zorva/"));
  for (const char* no : {"other", "file.zorva", "missing", "link.zorva"}) EXPECT_FALSE(is_bundle_folder(root / no)) << no;
}

// A child builds and commits a new bundle over an old one and is killed at a random
// moment; the destination must then be the complete old or the complete new bundle. The
// children build after the fork: they are forked from a process of the test's own.
TEST(StagedDir, KilledCommitLeavesOldOrNewBundle) {
  // The body runs only where this returns true; elsewhere the test ends at once without forking.
  if (!testkit::in_own_process()) return;
  TempDir dir;
  const auto dest = dir / "g.zorva";
  std::vector<std::pair<std::string, std::string>> old_files, new_files;
  for (int i = 0; i < 6; ++i) {
    // Old and new trees share folder names but differ in file names, sizes and bytes, so a mixture
    // of the two equals neither. For i = 5 the old file is "part1/f5.bin" with 4101 bytes and the
    // new one "part2/g5.bin" with 20005.
    old_files.emplace_back(fmt::format("part{}/f{}.bin", i % 2, i), std::string(4096 + i, static_cast<char>('a' + i)));
    new_files.emplace_back(fmt::format("part{}/g{}.bin", i % 3, i), std::string(20000 + i, static_cast<char>('A' + i)));
  }
  new_files.emplace_back("shared.bin", std::string(256u << 10, 'N'));
  old_files.emplace_back("shared.bin", "O");
  auto with_manifest = [&](auto files) {
    // The manifest text is built before the entry is added, so it does not list itself, just as in
    // build_bundle. The sort then matches the order of tree_contents.
    files.emplace_back("manifest.json", listing_manifest(files));
    std::sort(files.begin(), files.end());
    return files;
  };
  const auto old_tree = with_manifest(old_files);
  const auto new_tree = with_manifest(new_files);

  // How long one whole build takes in a child here, so kills cover all of it.
  auto child_build = [&] {
    pid_t child = testkit::fork_alone();
    if (child == 0) {
      auto r = build_bundle(dest, new_files);
      ::_exit(r ? 0 : 1);
    }
    return child;
  };
  // The timed build has to replace an old bundle as the killed ones do, or its length would leave
  // out that part of the commit.
  ASSERT_TRUE(build_bundle(dest, old_files));
  auto t0 = std::chrono::steady_clock::now();
  pid_t timed = child_build();
  ASSERT_GE(timed, 0);
  int timed_status = 0;
  ::waitpid(timed, &timed_status, 0);
  ASSERT_TRUE(WIFEXITED(timed_status) && WEXITSTATUS(timed_status) == 0);
  const auto full_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
  // One timed build is only a guess at the others' length on a busy machine: the kills
  // reach past it, and rounds go on (up to 200) until both outcomes have been seen.
  std::uniform_int_distribution<long> delay(0, full_us.count() * 2 + 1000);

  // The fixed seed repeats the sequence of random numbers, but the delays also scale with the
  // timed build, and where a kill lands still depends on scheduling.
  std::mt19937 rng(12345);
  int saw_old = 0, saw_new = 0;
  // At least 30 rounds run even if both outcomes appear early.
  for (int round = 0; round < 200 && (round < 30 || saw_old == 0 || saw_new == 0); ++round) {
    // Each round must start from the old bundle. After a round that ended with the new one, the
    // next would otherwise count as "new" whatever the child managed to do.
    if (!fsys::exists(dest) || tree_contents(dest) != old_tree) {
      ASSERT_TRUE(build_bundle(dest, old_files));
    }
    pid_t child = child_build();
    ASSERT_GE(child, 0);
    // Spread the kills over the whole build, commit included.
    ::usleep(static_cast<useconds_t>(delay(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child may finish before the signal arrives. It then has an exit status, which must
    // report a successful commit; a killed child has none.
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }

    // The destination must exist after every kill, so the swap may not pass through a moment in
    // which neither bundle is in place.
    ASSERT_TRUE(fsys::is_directory(dest)) << "round " << round;
    auto now = tree_contents(dest);
    bool is_old = now == old_tree, is_new = now == new_tree;
    ASSERT_TRUE(is_old || is_new) << "round " << round;
    saw_old += is_old;
    saw_new += is_new;
    // Folders a killed process leaves beside the destination are not ours to judge here.
    for (auto& e : fsys::directory_iterator(dir.path())) {
      // Clears what the killed child left beside the destination, so that each round starts with
      // the bundle alone in the folder.
      if (e.path() != dest) fsys::remove_all(e.path());
    }
  }
  // Seeing just one outcome would mean that the kills all fell on one side of the swap and the
  // test had shown little.
  EXPECT_GT(saw_old, 0);
  EXPECT_GT(saw_new, 0);
}

}  // namespace
}  // namespace zorva::store::bundle
