// The one output check: what it decides for a path before any work, the same for every
// writer, and that what passes is written in the folder it looked at.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "store_test_dir.h"
#include "zorva/base/fs.h"
#include "zorva/store/output.h"
#include "zorva/testkit/private_mounts.h"

namespace zorva::store::output {
namespace {

namespace fsys = std::filesystem;
using testing::put_file;
using testing::read_file;
using testing::TempDir;
using Why = Refusal::Why;

constexpr const char* kManifest = R"({"format": "zorva-dataset", "files": {}})";

class OutputCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    put_file(at("g.zorva/manifest.json"), kManifest);
    put_file(at("g.zorva/topology/src.u32"), "s");
    fsys::create_directories(at("folder"));
    put_file(at("file.txt"), "mine");
    fsys::create_directory_symlink(at("g.zorva"), at("into"));
    fsys::create_symlink(at("g.zorva/views/later"), at("dangling"));
    fsys::create_symlink(at("file.txt"), at("link.txt"));
    fsys::create_directories(at("ro"));
    fsys::permissions(at("ro"), fsys::perms::owner_read | fsys::perms::owner_exec);
  }
  void TearDown() override { fsys::permissions(at("ro"), fsys::perms::owner_all); }
  fsys::path at(const std::string& rel) const { return dir_.path() / rel; }

  TempDir dir_;
};

// What an earlier run of a writer put beside its output, as that writer tells it.
constexpr const char* kEarlierExport = R"({"written by": "an export"})";
bool earlier_export(const fs::Place& p) { return fs::read_entry(p).value_or("") == kEarlierExport; }
// A folder an earlier run of a writer wrote, known by the record it leaves there.
bool earlier_folder(const fs::Dir& d) { return fs::read_entry(fs::Place(d, "record.json")).value_or("") == kEarlierExport; }

// Each path with what it writes there: passed, or refused for its reason and in its words.
TEST_F(OutputCheck, WhatItDecidesForEachPath) {
  const std::string d = dir_.path().string();
  const std::string g = d + "/g.zorva";
  struct Case {
    std::string path;
    Writes writes;
    std::optional<Why> refused;  // none: passes
    std::string words = {};      // the refusal as the command line says it (option --out)
    Request request = {};        // when beside or holds matter
  };
  std::vector<Case> cases = {
      {d + "/new.png", Writes::File, std::nullopt},
      {d + "/file.txt", Writes::File, std::nullopt},
      // A link at the name is replaced, never followed.
      {d + "/link.txt", Writes::File, std::nullopt},
      {g + "/manifest.json", Writes::File, Why::InBundle,
       g + "/manifest.json lies inside the bundle " + g + "; write the picture outside it"},
      {d + "/into/x.png", Writes::File, Why::InBundle,
       d + "/into/x.png lies inside the bundle " + d + "/into; write the picture outside it"},
      {d + "/into/none/x.png", Writes::File, Why::InBundle,
       d + "/into/none/x.png lies inside the bundle " + d + "/into; write the picture outside it"},
      {d + "/dangling", Writes::Folder, Why::InBundle,
       d + "/dangling lies inside the bundle " + g + "; write the picture outside it"},
      {g, Writes::File, Why::IsBundle, g + " is a dataset bundle; write the picture outside it"},
      {d + "/folder", Writes::File, Why::IsFolder, d + "/folder is a folder: give --out a file path"},
      {d + "/file.txt", Writes::Folder, Why::NotFolder,
       d + "/file.txt exists and is not a folder: give --out a folder path"},
      // A file's folder must be there and writable; a folder's missing folders are made.
      {d + "/no/x.png", Writes::File, Why::Unusable,
       d + "/no/x.png (the folder " + d + "/no does not exist): No such file or directory (os error 2)"},
      {d + "/file.txt/x.png", Writes::File, Why::Unusable,
       d + "/file.txt/x.png (" + d + "/file.txt is not a folder): Not a directory (os error 20)"},
      {d + "/no/deeper/film", Writes::Folder, std::nullopt},
      {d + "/no/new.zorva", Writes::Bundle, std::nullopt},
      {g + "/derived/sub.zorva", Writes::Bundle, Why::InBundle,
       g + "/derived/sub.zorva lies inside the bundle " + g + "; write the picture outside it"},
      // What goes beside the output, and into a folder output.
      {d + "/report.png", Writes::File, Why::IsFolder, d + "/report.render.json is a folder: give --out a file path",
       Request{d + "/report.png", Writes::File, {"render.json"}}},
      {d + "/share", Writes::Folder, Why::HoldsFolder,
       d + "/share/data.js is a folder where the picture writes a file; move it away or give --out another folder",
       Request{d + "/share", Writes::Folder, {}, {"index.html", "data.js"}}},
      // A named pipe (or a link to one) takes a file's bytes where it stands, unless a file
      // must go beside it; it is never a folder, a bundle, or a file a folder output gets.
      {d + "/pipe", Writes::File, std::nullopt},
      {d + "/to-pipe", Writes::File, std::nullopt},
      {d + "/pipe", Writes::File, Why::NotStreamed,
       d + "/pipe is a named pipe, where the picture cannot be streamed, since " + d +
           "/pipe.render.json goes beside it; give --out a file path",
       Request{d + "/pipe", Writes::File, {"render.json"}}},
      {d + "/pipe", Writes::Folder, Why::NotFolder, d + "/pipe is a named pipe, not a folder: give --out a folder path"},
      {d + "/pipe", Writes::Bundle, Why::NotFile,
       d + "/pipe is a named pipe, where the picture cannot be written; move it away or give --out another path"},
      {d + "/piped", Writes::Folder, Why::NotFile,
       d + "/piped/index.html is a named pipe, where the picture cannot be written; move it away or give --out another "
           "path",
       Request{d + "/piped", Writes::Folder, {}, {"index.html"}}},
      {d + "/meta.png", Writes::File, Why::NotFile,
       d + "/meta.render.json is a named pipe, where the picture cannot be written; move it away or give --out another "
           "path",
       Request{d + "/meta.png", Writes::File, {"render.json"}}},
      // A name that is no file name, or no text.
      {d + "/x.csv/", Writes::File, Why::NamesFolder, d + "/x.csv/ ends in a slash, which names a folder: give --out a "
                                                          "file path"},
      {d + "/x.zorva/", Writes::Bundle, std::nullopt},
      {d + "/\xff" "2.zorva", Writes::Bundle, Why::NotText, d + "/\xef\xbf\xbd" "2.zorva: path contains invalid UTF-8 characters"},
      {d + "/\xff.csv", Writes::File, Why::NotText, d + "/\xef\xbf\xbd.csv: path contains invalid UTF-8 characters"},
      // What goes beside a file is never the file itself, and replaces only what an earlier
      // run of its writer put there.
      {d + "/img.json", Writes::File, Why::BesideItself,
       d + "/img.json is also the name of the file the picture writes beside it; give --out a name with another "
           "extension",
       Request{d + "/img.json", Writes::File, {"json"}}},
      {d + "/notes.png", Writes::File, Why::NotEarlier,
       d + "/notes.json exists and no earlier image export wrote it; move it away or choose another output",
       Request{d + "/notes.png", Writes::File, {"json"}, {}, earlier_export, "image export"}},
      {d + "/shot.png", Writes::File, std::nullopt, {}, Request{d + "/shot.png", Writes::File, {"json"}, {}, earlier_export, "image export"}},
      {d + "/fresh.png", Writes::File, std::nullopt, {}, Request{d + "/fresh.png", Writes::File, {"json"}, {}, earlier_export, "image export"}},
      // A folder's files are replaced only in a folder an earlier run of its writer wrote:
      // one of the names it holds standing in another folder is refused, naming it.
      {d + "/mine", Writes::Folder, Why::NotEarlier,
       d + "/mine/nodes.csv exists and no earlier subgraph export wrote it; move it away or choose another output",
       Request{d + "/mine", Writes::Folder, {}, {"edges.csv", "nodes.csv", "record.json"}, nullptr, "subgraph export",
               earlier_folder}},
      {d + "/exported", Writes::Folder, std::nullopt, {},
       Request{d + "/exported", Writes::Folder, {}, {"nodes.csv", "record.json"}, nullptr, "subgraph export",
               earlier_folder}},
      {d + "/folder", Writes::Folder, std::nullopt, {},
       Request{d + "/folder", Writes::Folder, {}, {"nodes.csv", "record.json"}, nullptr, "subgraph export",
               earlier_folder}},
      {d + "/no/sub", Writes::Folder, std::nullopt, {},
       Request{d + "/no/sub", Writes::Folder, {}, {"nodes.csv"}, nullptr, "subgraph export", earlier_folder}},
      // A writer that knows each of its files by itself: the first of them that no earlier
      // run of it wrote is refused, named, whatever of its own stands before it.
      {d + "/known", Writes::Folder, Why::NotEarlier,
       d + "/known/b.json exists and no earlier schema export wrote it; move it away or choose another output",
       Request{d + "/known", Writes::Folder, {}, {"a.json", "b.json", "c.json"}, earlier_export, "schema export"}},
      {d + "/known-all", Writes::Folder, std::nullopt, {},
       Request{d + "/known-all", Writes::Folder, {}, {"a.json", "b.json", "c.json"}, earlier_export, "schema export"}},
      // A link on the way to a folder, or a new bundle's folder, that leads to nothing is
      // never followed: what it names is not made.
      {d + "/nowhere", Writes::Folder, Why::LeadsNowhere,
       d + "/nowhere is a link to " + d + "/gone/film, which does not exist; make that folder first or give --out "
           "another folder path"},
      {d + "/nowhere/deeper", Writes::Folder, Why::LeadsNowhere,
       d + "/nowhere is a link to " + d + "/gone/film, which does not exist; make that folder first or give --out "
           "another folder path"},
      {d + "/nowhere/new.zorva", Writes::Bundle, Why::LeadsNowhere,
       d + "/nowhere is a link to " + d + "/gone/film, which does not exist; make that folder first or give --out "
           "another folder path"},
      {d + "/nowhere", Writes::Bundle, std::nullopt},
  };
  put_file(at("mine/nodes.csv"), "USER DATA, not written by Zorva");
  put_file(at("exported/nodes.csv"), "id\n");
  put_file(at("exported/record.json"), kEarlierExport);
  put_file(at("known/a.json"), kEarlierExport);
  put_file(at("known/b.json"), "a user's notes");
  put_file(at("known/c.json"), "more of them");
  put_file(at("known-all/a.json"), kEarlierExport);
  put_file(at("known-all/c.json"), kEarlierExport);
  fsys::create_symlink(at("gone/film"), at("nowhere"));
  fsys::create_directories(at("report.render.json"));
  fsys::create_directories(at("share/data.js"));
  fsys::create_directories(at("piped"));
  for (const char* fifo : {"pipe", "piped/index.html", "meta.render.json"}) ASSERT_EQ(::mkfifo(at(fifo).c_str(), 0600), 0);
  fsys::create_symlink(at("pipe"), at("to-pipe"));
  put_file(at("notes.json"), "a user's notes");
  put_file(at("shot.json"), kEarlierExport);
  if (::geteuid() != 0) {
    // Root writes wherever its mode forbids.
    cases.push_back(
        {d + "/ro/x.png", Writes::File, Why::Unusable, d + "/ro/x.png: Permission denied (os error 13)"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Request r = c.request.path.empty() ? Request{c.path, c.writes} : c.request;
    auto out = check(r);
    if (!c.refused) {
      EXPECT_TRUE(out) << out.error().text("picture", "--out");
      continue;
    }
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().why, *c.refused);
    EXPECT_EQ(out.error().text("picture", "--out"), c.words);
  }
  // The bundle the writer reads is named as it names it, and its own folder lies inside it.
  const fsys::path read = at("into");
  auto inside = check({g, Writes::File}, std::span(&read, 1));
  ASSERT_FALSE(inside);
  EXPECT_EQ(inside.error().text("picture"), g + " lies inside the bundle " + d + "/into; write the picture outside it");
  // Nothing was made by any check.
  EXPECT_FALSE(fsys::exists(at("no")));
  EXPECT_FALSE(fsys::exists(at("gone")));
  EXPECT_EQ(read_file(at("mine/nodes.csv")), "USER DATA, not written by Zorva");
  EXPECT_EQ(read_file(at("file.txt")), "mine");
}

// What passes is written in the folder the check held: swapped for a link into a bundle
// afterwards, the folder still gets the file and the bundle nothing.
TEST_F(OutputCheck, WritersWriteInTheFolderTheCheckHeld) {
  fsys::create_directories(at("out"));
  auto file = check({at("out/x.json"), Writes::File, {"meta.json"}});
  auto folder = check({at("out/film"), Writes::Folder});
  ASSERT_TRUE(file && folder);
  fsys::rename(at("out"), at("out.bak"));
  fsys::create_directory_symlink(at("g.zorva/topology"), at("out"));
  ASSERT_TRUE(fs::write_atomic(file->place(), "{}"));
  auto beside = file->beside("meta.json");
  ASSERT_TRUE(beside);
  ASSERT_TRUE(fs::write_atomic(*beside, "{}"));
  auto made = folder->folder();
  ASSERT_TRUE(made);
  ASSERT_TRUE(fs::write_atomic(fs::Place(*made, "frame-000000.png"), "png"));
  EXPECT_EQ(read_file(at("out.bak/x.json")), "{}");
  EXPECT_EQ(read_file(at("out.bak/x.meta.json")), "{}");
  EXPECT_EQ(read_file(at("out.bak/film/frame-000000.png")), "png");
  std::vector<std::string> in_bundle;
  for (const auto& e : fsys::directory_iterator(at("g.zorva/topology"))) in_bundle.push_back(e.path().filename());
  EXPECT_EQ(in_bundle, std::vector<std::string>{"src.u32"});
}

// Without /proc, through which a held folder is found, every writer is refused at its check,
// before any work, naming its path and what is missing rather than a bare "No such file or
// directory". /proc is an empty volume in a mount namespace of the test's own (root only).
TEST_F(OutputCheck, WithoutProcEveryWriterSaysWhatIsMissing) {
  struct Case {
    std::string path;
    Writes writes;
  };
  const std::vector<Case> cases = {
      {at("p.csv").string(), Writes::File},
      {at("folder/film").string(), Writes::Folder},
      {at("new/deeper/film").string(), Writes::Folder},
      {at("new.zorva").string(), Writes::Bundle},
  };
  std::vector<std::string> said;
  bool mounted = false;
  const bool ran = zorva::testkit::in_private_mounts([&] {
    mounted = ::mount("none", "/proc", "tmpfs", 0, nullptr) == 0;
    if (!mounted) return;
    for (const Case& c : cases) {
      auto r = check({c.path, c.writes});
      said.push_back(r ? "passed" : r.error().text("output", "--out"));
    }
  });
  if (!ran) GTEST_SKIP() << "no mount namespace of the test's own here (root only)";
  ASSERT_TRUE(mounted) << "no empty volume over /proc";
  ASSERT_EQ(said.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(said[i], cases[i].path + ": /proc is not mounted, and a held folder is found through /proc/self/fd");
  EXPECT_FALSE(fsys::exists(at("new"))) << "nothing made for a refused output";
}

// What writers say of the folders the check holds names them as the path does, through a
// link and with folders still to be made, never as the folder the link leads to or as the
// descriptor they are reached through.
TEST_F(OutputCheck, TheFoldersHeldAreNamedAsThePathNamesThem) {
  fsys::create_directories(at("real/film"));
  fsys::create_directory_symlink(at("real"), at("via"));
  const std::string via = at("via").string();
  struct Case {
    std::string path;
    Writes writes;
    std::string shown;  // the output's own entry, or a folder output's folder
  };
  const std::vector<Case> cases = {
      {via + "/x.json", Writes::File, via + "/x.json"},
      {via + "/film", Writes::Folder, via + "/film"},
      {via + "/film/", Writes::Folder, via + "/film"},
      {via + "/new/deeper/film", Writes::Folder, via + "/new/deeper/film"},
      {via + "/new.zorva", Writes::Bundle, via + "/new.zorva"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto out = check({c.path, c.writes, {"meta.json"}});
    ASSERT_TRUE(out) << out.error().text("output");
    if (c.writes == Writes::Folder) {
      auto folder = out->folder();
      ASSERT_TRUE(folder);
      EXPECT_EQ(folder->path(), c.shown);
      EXPECT_EQ(fs::shown(folder->reach("f.png")), c.shown + "/f.png");
      auto beside = out->beside("meta.json");
      ASSERT_TRUE(beside);
      EXPECT_EQ(fs::shown(beside->dir.reach(beside->name)), fsys::path(c.shown).parent_path() / "film.meta.json");
      continue;
    }
    EXPECT_EQ(out->place().path(), c.shown);
    EXPECT_EQ(fs::shown(out->place().dir.reach(out->place().name)), c.shown);
  }
}

// The folders a folder output makes go again, while empty, unless the work keeps them.
TEST_F(OutputCheck, FoldersMadeForAnOutputGoUnlessKept) {
  {
    auto out = check({at("a/b/film"), Writes::Folder});
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->folder());
    EXPECT_TRUE(fsys::is_directory(at("a/b/film")));
  }
  EXPECT_FALSE(fsys::exists(at("a")));
  {
    auto out = check({at("a/b/film"), Writes::Folder});
    ASSERT_TRUE(out && out->folder());
    put_file(at("a/b/film/frame.png"), "x");
  }
  EXPECT_TRUE(fsys::exists(at("a/b/film/frame.png"))) << "what a writer put there stays";
  fsys::remove_all(at("a"));
  {
    auto out = check({at("a/b/film"), Writes::Folder});
    ASSERT_TRUE(out && out->folder());
    out->keep();
  }
  EXPECT_TRUE(fsys::is_directory(at("a/b/film")));
}

}  // namespace
}  // namespace zorva::store::output
