// The agent's files and records: profiles, the journal with its canonical text, and the
// artifact cache with its sweep. Each test gets its own agent folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "server_fixture.h"
#include "zorva/base/fs.h"
#include "zorva/base/hash.h"
#include "zorva/control/artifacts.h"
#include "zorva/control/handles.h"
#include "zorva/control/journal.h"
#include "zorva/control/profiles.h"
#include "zorva/testkit/filled_pipe.h"
#include "zorva/testkit/temp_dir.h"

namespace zorva::control {
namespace {

namespace stdfs = std::filesystem;

using testing::mode_of;

// GoogleTest builds a new fixture object for each test, so folders_ and the files under it start
// afresh and no test depends on another's leftovers.
class Records : public ::testing::Test {
 protected:
  testing::AgentFolders folders_;
  // Puts raw text in place without going through the code under test, so malformed input can be
  // planted. Binary mode keeps \r\n and odd bytes as given, an existing file is replaced, and the
  // temporary stream closes at the end of the statement, so the text can be read back on the next
  // line.
  void write(const stdfs::path& p, std::string_view text) {
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
};

// ---- profiles ------------------------------------------------------------------------------

TEST_F(Records, ProfileDefaultsPartialFilesAndRefusals) {
  // With no file on disk the defaults come back, disabled, and loading must not create the
  // profiles folder as a side effect.
  const profiles::Profile d = profiles::load("desktop");
  EXPECT_EQ(d, profiles::default_profile("desktop"));
  EXPECT_FALSE(d.enabled);
  EXPECT_EQ(d.access, profiles::Access::Assist);
  EXPECT_TRUE(d.previews);
  // 8 GiB: 8 * 1024 * 1024 * 1024.
  EXPECT_EQ(d.max_memory_bytes, 8589934592u);
  EXPECT_FALSE(stdfs::exists(folders_.agent() / "profiles"));

  const stdfs::path file = folders_.agent() / "profiles" / "desktop.json";
  // Datasets and max_memory_bytes are left out and take their defaults, while the unknown key
  // "extra" is ignored rather than refused.
  write(file, R"({"name":"desktop","enabled":true,"access":"export","extra":[1]})");
  profiles::Profile p = profiles::load("desktop");
  EXPECT_TRUE(p.enabled);
  EXPECT_EQ(p.access, profiles::Access::Export);
  EXPECT_TRUE(p.datasets.empty());
  EXPECT_EQ(p.max_memory_bytes, 8589934592u);
  // A profile may also be an array, read by position: name, enabled, access, datasets. Positions
  // missing at the end are accepted.
  write(file, R"(["desktop",true,"inspect",["d1"]])");
  EXPECT_EQ(profiles::load("desktop").datasets, std::vector<std::string>{"d1"});
  // The name inside the file wins over the name asked for, and a mismatch is no reason to refuse
  // the file.
  write(file, R"({"name":"other","enabled":true,"access":"assist"})");
  EXPECT_EQ(profiles::load("desktop").name, "other");

  // In turn: an unknown access word, null and then a negative number for the memory limit, a
  // repeated key, text after the object, and a missing "enabled". One bad field discards the whole
  // file. Five of these say enabled is true, so comparing with the disabled default shows that no
  // half-read profile gets through.
  for (std::string_view bad :
       {R"({"name":"desktop","enabled":true,"access":"admin"})",
        R"({"name":"desktop","enabled":true,"access":"assist","max_memory_bytes":null})",
        R"({"name":"desktop","enabled":true,"access":"assist","max_memory_bytes":-1})",
        R"({"name":"desktop","enabled":true,"enabled":true,"access":"assist"})",
        R"({"name":"desktop","enabled":true,"access":"assist"} x)", R"({"name":"desktop","access":"assist"})"}) {
    write(file, bad);
    EXPECT_EQ(profiles::load("desktop"), profiles::default_profile("desktop")) << bad;
  }
}

TEST_F(Records, ProfileSavedWholeInItsTextForm) {
  profiles::Profile p = profiles::default_profile("desktop");
  p.enabled = true;
  p.hidden_fields = {"email", "phone"};
  ASSERT_TRUE(profiles::save(p));
  const stdfs::path file = folders_.agent() / "profiles" / "desktop.json";
  // Compared byte for byte: fields at their defaults are written too, the order is fixed, an empty
  // list stays on one line, and no newline ends the file.
  EXPECT_EQ(testkit::slurp(file),
            "{\n  \"name\": \"desktop\",\n  \"enabled\": true,\n  \"access\": \"assist\",\n  \"datasets\": [],\n"
            "  \"hidden_fields\": [\n    \"email\",\n    \"phone\"\n  ],\n  \"previews\": true,\n"
            "  \"max_memory_bytes\": 8589934592\n}");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(file.parent_path()), 0700u);
  EXPECT_EQ(profiles::load("desktop"), p);
  EXPECT_TRUE(profiles::is_hidden_field(p, "email"));
  // Field names match by exact case, so a differently cased name does not count as hidden.
  EXPECT_FALSE(profiles::is_hidden_field(p, "Email"));

  // The name becomes a file name, so separators, dots, spaces and non-ASCII letters are refused,
  // as are the empty name and 33 characters. The check after the loop shows that 32 is still
  // allowed.
  const std::string names[] = {"", std::string(33, 'a'), "a b", "a.b", "a/b", "ünï"};
  for (const auto& name : names) {
    EXPECT_FALSE(profiles::path(name)) << name;
    auto r = profiles::save(profiles::default_profile(name));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "invalid profile name or no data directory");
  }
  EXPECT_TRUE(profiles::path(std::string(32, 'a')));
}

// Plain TEST without the fixture, since the table lives in memory and needs no agent folder.
TEST(ProfileTable, PutReplacesGetSharesNamesLists) {
  profiles::ProfileTable t;
  auto a = std::make_shared<const profiles::Profile>(profiles::default_profile("a"));
  // put returns the record it displaced, or null when the name was new.
  EXPECT_EQ(t.put(a), nullptr);
  auto admitted = t.get("a");
  profiles::Profile enabled = profiles::default_profile("a");
  enabled.enabled = true;
  // Records are shared as const, so a change means building a new record and putting it in the old
  // one's place. Holders of the old pointer see no change.
  auto a2 = std::make_shared<const profiles::Profile>(enabled);
  // Comparing shared_ptr values compares addresses, so this expects the very same object back, not
  // an equal copy.
  EXPECT_EQ(t.put(a2), a);
  EXPECT_FALSE(admitted->enabled);  // a connection keeps the record it was admitted with
  EXPECT_TRUE(t.get("a")->enabled);
  EXPECT_EQ(t.get("A"), nullptr);
  EXPECT_EQ(t.names(), std::vector<std::string>{"a"});
  // The declaration order of the levels carries meaning: they can be compared with <, from Inspect
  // up to Export. Reordering them would change what such comparisons grant.
  EXPECT_LT(profiles::Access::Inspect, profiles::Access::Assist);
  EXPECT_LT(profiles::Access::Assist, profiles::Access::Export);
  EXPECT_EQ(profiles::level_text(profiles::Access::Export), "export");
}

// ---- journal -------------------------------------------------------------------------------

TEST(CanonicalText, SameValueSameFingerprint) {
  // The parse result is dereferenced unchecked, so the texts passed here must be valid JSON.
  auto v = [](std::string_view text) { return *json::parse(text); };
  // Key order, spacing and trailing zeros such as 1.50 against 1.5 must not matter, or a repeated
  // request would look like a different one.
  EXPECT_EQ(handles::canonical_text("t", v(R"({"b":1,"a":[1.50,"x"]})")),
            handles::canonical_text("t", v(R"( { "a" : [ 1.5 , "x" ] , "b" : 1 } )")));
  // The integer 1 and the float 1.0 stay distinct, and the first argument is part of the
  // fingerprint, so equal values under "t" and "u" differ.
  EXPECT_NE(handles::canonical_text("t", v("1")), handles::canonical_text("t", v("1.0")));
  EXPECT_NE(handles::canonical_text("t", v("1")), handles::canonical_text("u", v("1")));
  // The text itself: ["t",{"a":[1.5,"é\n/"],"b":-2,"c":1e16}].
  const std::string text = R"(["t",{"a":[1.5,"é\n/"],"b":-2,"c":1e16}])";
  // Despite its name the function returns 16 hex digits, the XXH3 hash of the canonical text. Keys
  // come out sorted, 15e-1 becomes 1.5, the newline stays escaped, and é and / are written as they
  // are.
  EXPECT_EQ(handles::canonical_text("t", v(R"({"c":1e16,"b":-2,"a":[15e-1,"é\n/"]})")),
            hash::hex16(hash::xxh3_64(text)));
  // A literal digest pins the hash function itself. The check above hashes on both sides and would
  // still pass if the function changed.
  EXPECT_EQ(hash::hex16(hash::xxh3_64("")), "2d06800538d394c2");
}

// Builds a receipt by position, so the order here must follow the fields of Receipt. Only time,
// operation and argument hash vary between tests.
journal::Receipt receipt(std::uint64_t t, std::string op, std::string hash = "h1") {
  return {t,
          std::move(op),
          "zorva_view_apply",
          std::move(hash),
          "ses_1",
          std::nullopt,
          json::Value::object({{"ok", true}}),
          "desktop via test"};
}

TEST_F(Records, JournalReplaysRefusesAndExpires) {
  // The current time is passed in, so expiry can be tested without waiting.
  journal::Journal j = journal::open("desktop", 1000000);
  ASSERT_TRUE(j.path);
  EXPECT_EQ(j.path->parent_path(), folders_.agent() / "journal");
  EXPECT_EQ(mode_of(j.path->parent_path()), 0700u);
  // A lookup ends in one of three ways: an error, success holding nullopt for an operation not
  // seen before, or success holding the stored response to replay.
  EXPECT_EQ(journal::lookup(j, "op1", "h1").value(), std::nullopt);
  journal::append_receipt(j, receipt(1000000, "op1"));
  EXPECT_EQ(mode_of(*j.path), 0600u);
  // Found without reopening, so appending updates the journal in memory as well as the file.
  EXPECT_EQ(journal::lookup(j, "op1", "h1").value(), json::Value::object({{"ok", true}}));
  auto conflict = journal::lookup(j, "op1", "h2");
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().code, agent::ErrorCode::IdempotencyConflict);
  EXPECT_EQ(conflict.error().message, "this operation_id was already used with different arguments");
  EXPECT_EQ(conflict.error().field_path, "operation_id");
  EXPECT_EQ(conflict.error().recovery, "Generate a new operation_id for a new operation.");
  // True here means only that there was no error: an id of 128 characters is accepted though
  // nothing is stored under it. Lengths 0 and 129 are refused below.
  EXPECT_TRUE(journal::lookup(j, std::string(128, 'x'), "h"));
  for (const std::string& bad : {std::string(), std::string(129, 'x')}) {
    auto e = journal::lookup(j, bad, "h");
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message, "operation_id must be 1–128 characters (a UUID)");
  }
  // One compact JSON object per line, ended by a newline. The absent dataset fingerprint is
  // written as null rather than left out.
  EXPECT_EQ(testkit::slurp(*j.path),
            R"({"t":1000000,"operation_id":"op1","tool":"zorva_view_apply","args_hash":"h1","session_id":"ses_1",)"
            R"("dataset_fingerprint":null,"response":{"ok":true},"actor":"desktop via test"})"
            "\n");

  // Reopened 604800 s later the receipt is kept; one second more and it expired.
  journal::append_receipt(j, receipt(999999, "op0"));
  const std::string before = testkit::slurp(*j.path);
  journal::Journal kept = journal::open("desktop", 1000000 + 604800);
  EXPECT_EQ(journal::lookup(kept, "op1", "h1").value(), json::Value::object({{"ok", true}}));
  // An expired id is answered with an error, not with nullopt. Treating it as new would let a late
  // retry run the operation a second time.
  auto expired = journal::lookup(kept, "op0", "h1");
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().message, "this operation_id was used before its receipt expired");
  EXPECT_NE(testkit::slurp(*j.path), before);  // the old line is gone from the file
  journal::Journal later = journal::open("desktop", 1000000 + 604801);
  EXPECT_FALSE(journal::lookup(later, "op1", "h1"));
}

TEST_F(Records, JournalRewritesOnlyWhenLinesDrop) {
  const stdfs::path file = folders_.agent() / "journal" / "desktop.jsonl";
  const std::string good = journal::line_of(receipt(50, "a"));
  const std::string good2 = journal::line_of(receipt(60, "b"));
  // Mixed input that must still read in full: a \r\n line end, and a last line with no newline.
  write(file, good + "\r\n" + good2);
  journal::Journal j = journal::open("desktop", 100);
  EXPECT_EQ(j.receipts.size(), 2u);
  EXPECT_EQ(testkit::slurp(file), good + "\r\n" + good2);  // all read: not rewritten
  // Three lines must drop here: an empty one, one that is not JSON, and an object with a repeated
  // key. Both receipts are far from expiring at time 100, so the rewrite comes from the bad lines
  // alone.
  write(file, good + "\n\nnot json\n" + R"({"t":1,"t":2})" + "\n" + good2 + "\n");
  j = journal::open("desktop", 100);
  EXPECT_EQ(j.receipts.size(), 2u);
  EXPECT_EQ(testkit::slurp(file), good + "\n" + good2 + "\n");
  // A file that is not UTF-8 loads nothing and stays as it is; appends still go to it.
  write(file, "\xff\xfe" + good + "\n");
  j = journal::open("desktop", 100);
  EXPECT_TRUE(j.receipts.empty());
  journal::append_receipt(j, receipt(70, "c"));
  EXPECT_EQ(testkit::slurp(file), "\xff\xfe" + good + "\n" + journal::line_of(receipt(70, "c")) + "\n");
  // Later lines of the same operation answer lookups.
  write(file, journal::line_of(receipt(50, "a", "old")) + "\n" + journal::line_of(receipt(51, "a", "new")) + "\n");
  // Both lines carry operation "a". Had the first one won, looking up hash "new" would give a
  // conflict.
  j = journal::open("desktop", 100);
  EXPECT_TRUE(journal::lookup(j, "a", "new"));
  // Without a usable name the journal lives in memory only.
  journal::Journal mem = journal::open("bad name", 100);
  EXPECT_FALSE(mem.path);
  journal::append_receipt(mem, receipt(1, "m"));
  EXPECT_TRUE(journal::lookup(mem, "m", "h1").value());
}

// ---- artifacts -----------------------------------------------------------------------------

artifacts::StoredArtifact stored(std::string id, std::uint64_t created, std::uint64_t bytes,
                                 std::string session = "s1") {
  // The byte count is whatever the caller claims and need not match any payload. Expiry is set one
  // day, 86400 s, after creation.
  artifacts::ArtifactInfo info{id,
                               "workbench_preview",
                               "image/png",
                               bytes,
                               10,
                               20,
                               handles::unix_time_text(static_cast<std::int64_t>(created)),
                               handles::unix_time_text(static_cast<std::int64_t>(created + 86400)),
                               json::Value::object()};
  return {info, std::move(session), created};
}

TEST_F(Records, ArtifactsWrittenReadBackAndGuarded) {
  auto cache = artifacts::open_cache("desktop");
  ASSERT_TRUE(cache.folder);
  EXPECT_EQ(mode_of(*cache.folder), 0700u);
  const auto rec = stored("art_00ff00ff00ff00ff", 1000, 3);
  // One artifact is two files sharing the id: a .json record and a .bin payload.
  ASSERT_TRUE(artifacts::write_stored(cache, rec, "png"));
  EXPECT_EQ(mode_of(*cache.folder / "art_00ff00ff00ff00ff.json"), 0600u);
  EXPECT_EQ(mode_of(*cache.folder / "art_00ff00ff00ff00ff.bin"), 0600u);
  // Creation time 1000 is 16 * 60 + 40 seconds, hence 00:16:40. It is stored both as text and as
  // the number created_unix.
  EXPECT_EQ(testkit::slurp(*cache.folder / "art_00ff00ff00ff00ff.json"),
            R"({"info":{"artifact_id":"art_00ff00ff00ff00ff","kind":"workbench_preview","media_type":"image/png",)"
            R"("bytes":3,"width":10,"height":20,"created":"1970-01-01T00:16:40+00:00",)"
            R"("expires":"1970-01-02T00:16:40+00:00","provenance":{}},"session_id":"s1","created_unix":1000})");
  auto back = artifacts::read(cache, "art_00ff00ff00ff00ff", "s1");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, rec);
  EXPECT_EQ(artifacts::read_payload(cache, "art_00ff00ff00ff00ff").value(), "png");
  auto other = artifacts::read(cache, "art_00ff00ff00ff00ff", "s2");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message, "the artifact belongs to another session");
  // The bare prefix counts as a well-formed id, so the answer is that the artifact is gone, not
  // that the id is invalid.
  auto gone = artifacts::read(cache, "art_", "s1");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "artifact `art_` is gone");
  EXPECT_EQ(gone.error().recovery, "Request a new preview.");
  // Letters beyond hex, a missing underscore, an upper-case prefix, a slash and a dot are all
  // refused before the id can form a path.
  for (std::string_view bad : {"art_xyz", "art", "ART_00", "art_00/../x", "art_0.json"}) {
    auto e = artifacts::read(cache, bad, "s1");
    ASSERT_FALSE(e) << bad;
    EXPECT_EQ(e.error().message, "not an artifact_id");
    EXPECT_EQ(e.error().field_path, "artifact_id");
  }
  // The record and the payload are read separately: without the .bin file the record still reads,
  // and only read_payload reports the loss.
  stdfs::remove(*cache.folder / "art_00ff00ff00ff00ff.bin");
  EXPECT_TRUE(artifacts::read(cache, "art_00ff00ff00ff00ff", "s1"));
  EXPECT_EQ(artifacts::read_payload(cache, "art_00ff00ff00ff00ff").error().message, "artifact data is gone");
  // A cache without a folder. That is reported before the id is looked at, so even "bad" gets the
  // folder message.
  artifacts::ArtifactCache none;
  EXPECT_EQ(artifacts::read(none, "art_00", "s1").error().message, "no artifact directory");
  EXPECT_EQ(artifacts::read(none, "bad", "s1").error().message, "no artifact directory");
}

TEST_F(Records, SweepDeletesByAgeThenOldestBeyondTwoGiB) {
  constexpr std::uint64_t kNow = 10000000;
  constexpr std::uint64_t kGiB = 1073741824;
  struct Item {
    std::string id;
    std::uint64_t created, bytes;
    bool kept;
  };
  // Age: exactly 86400 s is kept, one more is deleted, and a time in the future is kept. The other
  // cases hold about 3 GiB and must lose one item, after which exactly 2 GiB may stay. The oldest
  // goes first; at equal age the smaller goes, though art_0d has the lower id; at equal age and
  // size the lowest id goes, here art_10, listed second so that listing order cannot explain it.
  const std::vector<std::pair<std::string, std::vector<Item>>> cases = {
      {"age", {{"art_01", kNow - 86400, 1, true}, {"art_02", kNow - 86401, 1, false}, {"art_03", kNow + 500, 1, true}}},
      {"oldest",
       {{"art_0a", kNow - 10, kGiB, true}, {"art_0b", kNow - 20, kGiB, true}, {"art_0c", kNow - 30, kGiB, false}}},
      {"smaller",
       {{"art_0d", kNow - 5, kGiB, true}, {"art_0e", kNow - 5, kGiB - 1, false}, {"art_0f", kNow - 5, kGiB, true}}},
      {"lower",
       {{"art_12", kNow - 5, kGiB, true}, {"art_10", kNow - 5, kGiB, false}, {"art_11", kNow - 5, kGiB, true}}},
  };
  for (const auto& [profile, items] : cases) {
    auto cache = artifacts::open_cache(profile);
    const stdfs::path dir = *cache.folder;
    for (const auto& it : items) {
      ASSERT_TRUE(fs::write_atomic(dir / (it.id + ".json"), json::to_compact(stored(it.id, it.created, it.bytes))));
      // The payload is one byte while its record claims up to 1 GiB. The sweep adds up the sizes
      // given in the records, so the test needs no large files.
      ASSERT_TRUE(fs::write_atomic(dir / (it.id + ".bin"), "x"));
    }
    artifacts::scan_cache(cache, kNow);
    for (const auto& it : items) {
      EXPECT_EQ(stdfs::exists(dir / (it.id + ".json")), it.kept) << profile << " " << it.id;
      EXPECT_EQ(stdfs::exists(dir / (it.id + ".bin")), it.kept) << profile << " " << it.id;
    }
  }
  // What the sweep leaves alone: payloads without records, other names, unreadable
  // records, and records whose own name is no artifact id or whose inner id names
  // another file (even one outside the folder).
  auto cache = artifacts::open_cache("guard");
  // The records planted below were created at time 1, far past the age limit, so a sweep that
  // accepted one would delete files and the checks at the end would fail.
  const stdfs::path dir = *cache.folder;
  std::ofstream(dir / "art_09.bin") << "payload without record";
  std::ofstream(dir / "art_08.JSON") << "{}";
  std::ofstream(dir / ".json") << "{}";
  std::ofstream(dir / "art_07.json") << "not a record";
  // Its inner id names art_01, whose payload is created next. Following the inner id would delete
  // that payload.
  ASSERT_TRUE(fs::write_atomic(dir / "notes.json", json::to_compact(stored("art_01", 1, 1))));
  std::ofstream(dir / "art_01.bin") << "x";
  ASSERT_TRUE(fs::write_atomic(dir / "art_06.json", json::to_compact(stored("art_01", 1, 1))));
  std::ofstream(dir.parent_path() / "victim.bin") << "x";
  // Joined to the folder unchecked, this inner id would reach victim.bin one level up.
  ASSERT_TRUE(fs::write_atomic(dir / "art_05.json", json::to_compact(stored("../victim", 1, 1))));
  // Differs from its inner id only by case, so the names must match exactly for the sweep to act.
  ASSERT_TRUE(fs::write_atomic(dir / "art_0A.json", json::to_compact(stored("art_0a", 1, 1))));
  std::ofstream(dir / "art_0a.bin") << "x";
  artifacts::scan_cache(cache, kNow);
  for (const char* name : {"art_09.bin", "art_08.JSON", ".json", "art_07.json", "notes.json", "art_01.bin",
                           "art_06.json", "art_05.json", "art_0A.json", "art_0a.bin"})
    EXPECT_TRUE(stdfs::exists(dir / name)) << name;
  EXPECT_TRUE(stdfs::exists(dir.parent_path() / "victim.bin"));
}

// ---- special files -------------------------------------------------------------------------

// The agent's own files, each with a pipe or a device put in its place: every reader goes
// on at once without what it would have read (a pipe is not waited for, a device not read
// without end), and the journal appends no receipt into a pipe.
class SpecialAgentFiles : public Records {
 protected:
  struct Reader {
    const char* name;
    stdfs::path file;
    std::function<bool()> read;  // whether anything came of the file
  };
  // Creates the folders but none of the files, so that each test can put a pipe or a link at those
  // paths. The callbacks capture this and use cache_, so they are valid only while the fixture
  // lives.
  std::vector<Reader> readers() {
    cache_ = artifacts::open_cache("desktop");
    const stdfs::path dir = *cache_.folder;
    stdfs::create_directories(folders_.agent() / "journal");
    return {
        {"journal", folders_.agent() / "journal" / "desktop.jsonl",
         [] { return !journal::open("desktop", 100).receipts.empty(); }},
        {"artifact record", dir / "art_0a.json", [this] { return bool(artifacts::read(cache_, "art_0a", "s1")); }},
        {"artifact payload", dir / "art_0b.bin", [this] { return bool(artifacts::read_payload(cache_, "art_0b")); }},
        {"saved view", dir_.path() / "view.json",
         [this] { return bool(handles::file_fingerprint(dir_.path() / "view.json")); }},
    };
  }
  // Gives the journal and the record text they would accept: the id is taken from the file name,
  // so art_0a.json holds art_0a, and the session is "s1" as the reader asks. A false result then
  // means the pipe was not read, not that its content was refused.
  std::string text_for(const Reader& r) const {
    if (std::string_view(r.name) == "journal") return journal::line_of(receipt(50, "a")) + "\n";
    return json::to_compact(stored(r.file.stem().string(), 1000, 3));
  }
  artifacts::ArtifactCache cache_;
  testkit::TempDir dir_{"zorva-control-special"};
};

TEST_F(SpecialAgentFiles, PipesAreNotWaitedFor) {
  for (const Reader& r : readers()) {
    SCOPED_TRACE(r.name);
    testkit::FilledPipe pipe(r.file, text_for(r));
    ASSERT_TRUE(pipe.ready());
    EXPECT_FALSE(pipe.read_with(r.read));
    // Still a pipe, so the reader did not replace it with a regular file either.
    EXPECT_TRUE(stdfs::is_fifo(r.file));
  }
  // A receipt is not appended into a pipe in the journal's place: what the pipe holds is
  // what was put in it.
  const stdfs::path file = folders_.agent() / "journal" / "desktop.jsonl";
  const std::string line = journal::line_of(receipt(50, "a")) + "\n";
  // Frees the path for a new pipe. remove merely returns false if nothing is there.
  stdfs::remove(file);
  testkit::FilledPipe pipe(file, line);
  ASSERT_TRUE(pipe.ready());
  pipe.read_with([&] {
    journal::Journal j = journal::open("desktop", 100);
    journal::append_receipt(j, receipt(60, "b"));
    return 0;
  });
  // With O_NONBLOCK, opening a pipe for reading returns at once even without a writer, and reading
  // an empty one does not wait.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  // Large enough for the planted line and a second receipt, so a wrongly appended one would show
  // up in the comparison.
  std::string held(4096, '\0');
  const ssize_t got = ::read(fd, held.data(), held.size());
  ::close(fd);
  // A failed read gives -1, which would turn into a huge size if cast. It becomes an empty string
  // instead, and the comparison fails.
  held.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  EXPECT_EQ(held, line);
}

TEST_F(SpecialAgentFiles, DevicesAreNotRead) {
  for (const Reader& r : readers()) {
    SCOPED_TRACE(r.name);
    // /dev/zero never reaches an end, so a reader that followed the link and read to the end would
    // hang. The file type has to be judged on the link's target, not on the link.
    stdfs::create_symlink("/dev/zero", r.file);
    EXPECT_FALSE(r.read());
  }
}

}  // namespace
}  // namespace zorva::control
