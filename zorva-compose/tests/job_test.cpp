/*
 * Checks how compositions are stored as JSON files in a dataset's `renders` folder. A name is
 * judged first, since it becomes the file name; saving, listing, loading and deleting then work on
 * real files in a temporary folder. Tests that touch the disk build a `Bundle` of their own, so no
 * state passes between them, while within a test the order of calls matters. Error texts are
 * compared word for word, so rewording a message breaks these tests.
 */
#include "zorva/compose/job.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "zorva/store/dataset.h"
#include "zorva/testkit/temp_dir.h"

namespace zorva::compose {
namespace {

namespace fsys = std::filesystem;

// A dataset whose folder is temporary. Its id has to equal the one `sample` writes, or loading a
// sample back would be refused as belonging to another dataset.
struct Bundle {
  testkit::TempDir dir{"compose-job"};
  store::dataset::Dataset ds;
  Bundle() {
    ds.path = dir.path();
    ds.manifest.dataset_id = "00ab";
  }
};

Composition sample(std::string name) {
  Composition c;
  c.name = std::move(name);
  c.dataset_id = "00ab";
  c.layout = "fr";
  c.seed = 1;
  return c;
}

TEST(ComposeJob, NamesThatCanOnlyNameAFileInTheRendersFolder) {
  struct Case {
    std::string name;
    bool ok;
  };
  // The length limit counts bytes, not characters: 120 letters pass and 121 fail, and so do 41
  // euro signs, being 41 × 3 = 123 bytes. The last case passes its length of 5 explicitly, as a
  // plain literal would end at the zero byte and become the valid name `nul`.
  const std::vector<Case> cases = {
      {"", false},           {"   ", false},          {" a ", true},         {".x", false},
      {"..", false},         {"a.b", true},           {"a/b", false},        {"a\\b", false},
      {"c:", false},         {"Ünïcode", true},       {std::string(120, 'a'), true},
      {std::string(121, 'a'), false},                 {[] { std::string s; for (int i = 0; i < 41; ++i) s += "\xe2\x82\xac"; return s; }(), false},
      {"tab\tname", false},  {"bad\xff", false},      {std::string("nul\0x", 5), false},
  };
  for (const Case& k : cases) {
    auto r = job::validate_name(k.name);
    EXPECT_EQ(bool(r), k.ok) << '"' << k.name << '"';
    if (!r) {
      EXPECT_EQ(r.error().text(), "`" + k.name + "` is not a valid name");
    }
  }
}

TEST(ComposeJob, ListsOnlyJsonFilesInByteOrder) {
  Bundle b;
  EXPECT_TRUE(job::list_compositions(b.ds).empty());  // no renders folder yet
  fsys::create_directories(b.dir / "renders");
  for (const char* f : {"a.json", "B.json", ".a.json.tmp", "c.JSON", "notes.txt", ".json", ".x.json"}) {
    b.dir.write(fsys::path("renders") / f, "{}");
  }
  // Byte order puts `.` (0x2e) before `B` (0x42) before `a` (0x61). The suffix match is
  // case-sensitive and needs something before it, so `c.JSON` and `.json` drop out. `.x` is listed
  // although `validate_name` refuses names that start with a dot.
  EXPECT_EQ(job::list_compositions(b.ds), (std::vector<std::string>{".x", "B", "a"}));
}

TEST(ComposeJob, SaveLoadAndReplaceLeaveNoTemporary) {
  Bundle b;
  Composition c = sample("galaxy");
  auto path = job::save_composition(b.ds, c);
  ASSERT_TRUE(path) << path.error().text();
  EXPECT_EQ(*path, b.dir / "renders" / "galaxy.json");
  c.look.bloom = 2.0f;
  ASSERT_TRUE(job::save_composition(b.ds, c));
  std::vector<std::string> entries;
  // The second save went over an existing file; a leftover temporary or a second copy would show
  // up as an extra entry here.
  for (const auto& e : fsys::directory_iterator(b.dir / "renders")) entries.push_back(e.path().filename().string());
  EXPECT_EQ(entries, std::vector<std::string>{"galaxy.json"});
  auto back = job::load_composition(b.ds, "galaxy");
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->look.bloom, 2.0f);
  std::string written, again;
  ASSERT_TRUE(write_pretty(c, written));
  ASSERT_TRUE(write_pretty(*back, again));
  EXPECT_EQ(written, again);
  EXPECT_EQ(testkit::slurp(*path), written);

  // A refused save leaves the old file as it was.
  Composition bad = c;
  // JSON has no infinity, so this save fails while the name still points at the existing
  // `galaxy.json`, which must keep its bytes.
  bad.time = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(job::save_composition(b.ds, bad));
  EXPECT_EQ(testkit::slurp(*path), written);
  bad = c;
  bad.name = "../escape";
  auto refused = job::save_composition(b.ds, bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "`../escape` is not a valid name");
  EXPECT_FALSE(fsys::exists(b.dir / "escape.json"));

  // A taken name gets the first free number, counted from 2. Once `galaxy` is deleted the bare
  // name is free again, even though `galaxy 2` still exists.
  EXPECT_EQ(job::unique_name(b.ds, "galaxy"), "galaxy 2");
  EXPECT_EQ(job::unique_name(b.ds, "other"), "other");
  ASSERT_TRUE(job::save_composition(b.ds, sample("galaxy 2")));
  EXPECT_EQ(job::unique_name(b.ds, "galaxy"), "galaxy 3");
  ASSERT_TRUE(job::delete_composition(b.ds, "galaxy"));
  EXPECT_EQ(job::unique_name(b.ds, "galaxy"), "galaxy");
  auto gone = job::delete_composition(b.ds, "galaxy");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind(), ComposeError::Kind::Io);
}

TEST(ComposeJob, LoadRefusals) {
  Bundle b;
  fsys::create_directories(b.dir / "renders");
  const fsys::path r = b.dir / "renders";
  // The name here has the wrong type as well, yet the error expected is the one about the schema:
  // the version is judged before the other fields, so a newer format isn't reported as a broken
  // file.
  b.dir.write("renders/newer.json", R"({"schema": 2, "name": 5})");
  b.dir.write("renders/strschema.json", R"({"schema": "2"})");
  b.dir.write("renders/syntax.json", "{\n  \"schema\": 1,\n  \"name\" \"x\"\n}");
  b.dir.write("renders/string.json", "\"galaxy\"");
  Composition other = sample("other");
  other.dataset_id = "ffff";
  std::string text;
  ASSERT_TRUE(write_pretty(other, text));
  b.dir.write("renders/moved.json", text);
  struct Case {
    const char* name;
    std::string error;
  };
  // Columns count from 1 and point at the last byte read: in `{"schema": "2"}` the closing quote
  // of the value is byte 14. The `moved` file is well formed and fails on its dataset id alone;
  // its message gives the file's name, not the `other` stored inside.
  for (const Case& k : std::vector<Case>{
           {"newer", (r / "newer.json").string() + " was saved by a newer Zorva (schema 2)"},
           {"strschema", (r / "strschema.json").string() + ": invalid type: string \"2\", expected u32 at line 1 column 14"},
           {"syntax", (r / "syntax.json").string() + ": expected `:` at line 3 column 10"},
           {"string", (r / "string.json").string() + ": invalid type: string \"galaxy\", expected struct Composition at line 1 column 8"},
           {"moved", "composition `moved` belongs to another dataset"},
       }) {
    auto c = job::load_composition(b.ds, k.name);
    ASSERT_FALSE(c) << k.name;
    EXPECT_EQ(c.error().text(), k.error) << k.name;
    EXPECT_EQ(c.error().kind(), ComposeError::Kind::Format);
  }
  auto missing = job::load_composition(b.ds, "absent");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ComposeError::Kind::Io);
  // `rfind` with position 0 tests for a prefix, which leaves the system's own wording after the
  // path open.
  EXPECT_EQ(missing.error().text().rfind((r / "absent.json").string() + ": ", 0), 0u);
  // A copied file whose own name differs loads under its file name, so that saving it back
  // replaces the copy and never the composition it was copied from.
  Composition mine = sample("inner");
  text.clear();
  ASSERT_TRUE(write_pretty(mine, text));
  b.dir.write("renders/inner.json", text);
  b.dir.write("renders/outer.json", text);
  auto c = job::load_composition(b.ds, "outer");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->name, "outer");
  c->look.bloom = 3.0f;
  ASSERT_TRUE(job::save_composition(b.ds, *c));
  EXPECT_EQ(testkit::slurp(r / "inner.json"), text);
  EXPECT_EQ(job::load_composition(b.ds, "outer")->look.bloom, 3.0f);
}

// A composition file that cannot be read or understood is named in the error, whatever
// went wrong with it; a system error shows its code.
TEST(ComposeJob, ABrokenCompositionFileIsNamed) {
  Bundle b;
  const fsys::path r = b.dir / "renders";
  fsys::create_directories(r);
  // A text of `-` means nothing is written, so that the file is absent.
  struct Case {
    const char* name;
    std::string text;  // written as renders/<name>.json; empty: a folder stands there
    std::string after_path;
  };
  const std::vector<Case> cases = {
      {"garbage", "@", ": expected value at line 1 column 1"},
      {"missing", "{}", ": missing field `"},
      {"folder", "", ": Is a directory (os error 21)"},
      {"absent", "-", ": No such file or directory (os error 2)"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const fsys::path file = r / (std::string(k.name) + ".json");
    if (k.text.empty()) fsys::create_directories(file);
    else if (k.text != "-") b.dir.write(std::string("renders/") + k.name + ".json", k.text);
    auto c = job::load_composition(b.ds, k.name);
    ASSERT_FALSE(c);
    // Compared as a prefix: the `missing` case stops at the opening backquote, so it doesn't
    // depend on which field is reported first.
    EXPECT_EQ(c.error().text().rfind(file.string() + k.after_path, 0), 0u) << c.error().text();
  }
}

}  // namespace
}  // namespace zorva::compose
