// The folders under src/ are layers: none includes another that includes it back, directly
// or round a longer loop. A public header belongs to the folder whose source of the same
// name defines it; the files at the top of src/ are the entry points above every folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "test_files.h"

namespace zorva::import {
namespace {

namespace fs = std::filesystem;

// Directed graph of the folders under src/, with an edge wherever a file of one folder includes a
// file of another. The constructor reads the tree once; loop() then works from edges_ alone.
class FolderGraph {
 public:
  // Both src/ and include/ must exist, as iterating over a missing directory throws.
  explicit FolderGraph(const fs::path& component) : src_(component / "src") {
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(src_))
      if (e.is_regular_file()) files.push_back(e.path());
    for (const auto& e : fs::recursive_directory_iterator(component / "include"))
      if (e.is_regular_file()) files.push_back(e.path());
    // Directory order is unspecified; sorting fixes which include is recorded first for an edge,
    // and so the text that loop() reports.
    std::sort(files.begin(), files.end());
    // This pass must finish before the next, because owner() looks things up in defined_in_:
    // src/a/x.cpp enters folder a under the stem x. Sources at the top of src/ enter nothing.
    for (const auto& f : files)
      if (f.extension() == ".cpp" && !folder_of(f).empty()) defined_in_[f.stem().string()].insert(folder_of(f));
    for (const auto& f : files) {
      const std::string from = owner(f, component);
      std::ifstream in(f);
      for (std::string line; std::getline(in, line);) {
        const auto at = line.find("#include \"");
        // An include counts when it is the first text on its line, so one behind // is skipped.
        // The search text is 10 characters long, hence the 10 below.
        if (at == std::string::npos || line.find_first_not_of(" \t") != at) continue;
        const std::string text = line.substr(at + 10, line.find('"', at + 10) - at - 10);
        const std::string to = included_folder(text, component);
        // Includes inside one folder make no edge, nor do files or targets without a folder.
        // try_emplace keeps the first include found for a pair.
        if (!from.empty() && !to.empty() && from != to)
          edges_[from].try_emplace(to, f.lexically_relative(component).string() + " includes \"" + text + "\"");
      }
    }
  }

  // The first loop of folders, one line per step with the include that makes it; empty
  // when the folders are layered.
  std::vector<std::string> loop() const {
    std::map<std::string, int> state;  // 1 on the path, 2 done
    std::vector<std::string> path;
    std::vector<std::string> found;
    // Depth-first walk that returns true once a loop is in found; the lambda is handed itself as
    // self in order to recurse.
    auto visit = [&](auto&& self, const std::string& f) -> bool {
      state[f] = 1;
      path.push_back(f);
      if (auto it = edges_.find(f); it != edges_.end()) {
        for (const auto& step : it->second) {
          const std::string& to = step.first;
          if (state[to] == 1) {
            // Folders on the path before this one merely lead into the loop: with path x, a, b and
            // a step back to a, the report is a -> b, b -> a.
            auto from = std::find(path.begin(), path.end(), to);
            for (auto p = from; p != path.end(); ++p) {
              const std::string& next = p + 1 == path.end() ? to : *(p + 1);
              found.push_back(*p + " -> " + next + ": " + edges_.at(*p).at(next));
            }
            return true;
          }
          // State 2 is skipped: all that can be reached from such a folder was walked without
          // meeting a loop.
          if (state[to] == 0 && self(self, to)) return true;
        }
      }
      path.pop_back();
      state[f] = 2;
      return false;
    };
    for (const auto& start : edges_)
      if (state[start.first] == 0 && visit(visit, start.first)) break;
    return found;
  }

 private:
  // The folder under src/ that holds `file`; empty at the top of src/ and elsewhere.
  std::string folder_of(const fs::path& file) const {
    // a/x.cpp has two parts and gives a; top.cpp has one and gives nothing, as does a path that
    // leads out of src/.
    const fs::path rel = file.lexically_relative(src_);
    if (rel.empty() || *rel.begin() == ".." || std::distance(rel.begin(), rel.end()) < 2) return {};
    return rel.begin()->string();
  }
  // A public header stands with the one folder that defines what it declares.
  std::string owner(const fs::path& file, const fs::path& component) const {
    const fs::path rel = file.lexically_relative(component / "include");
    if (rel.empty() || *rel.begin() == "..") return folder_of(file);
    auto it = defined_in_.find(file.stem().string());
    // The match is by stem alone, so include/zorva/c/x.h belongs to a when src/a/x.cpp is the one
    // such source. A stem found in two folders has no owner.
    return it != defined_in_.end() && it->second.size() == 1 ? *it->second.begin() : std::string{};
  }
  std::string included_folder(const std::string& text, const fs::path& component) const {
    if (fs::exists(component / "include" / text)) return owner(component / "include" / text, component);
    if (fs::exists(src_ / text)) return folder_of(src_ / text);
    return {};
  }

  fs::path src_;
  std::map<std::string, std::set<std::string>> defined_in_;
  std::map<std::string, std::map<std::string, std::string>> edges_;
};

std::string lines(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += "\n  " + s;
  return out;
}

TEST(SourceFolders, LoopsAreFoundThroughSourcesAndPublicHeaders) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> files;  // path, text
    std::vector<std::string> loop;
  };
  const Case cases[] = {
      {"layered",
       {{"src/top.cpp", "#include \"a/a.h\"\n#include \"b/b.h\"\n"},
        {"src/a/a.h", "#include \"b/b.h\"\n#include \"zorva/c/b.h\"\n"},
        {"src/b/b.h", "#include <a/a.h>\n// #include \"a/a.h\"\n"},
        {"src/b/b.cpp", "#include \"zorva/c/b.h\"\n"},
        {"include/zorva/c/b.h", "#include \"zorva/c/other.h\"\n"}},
       {}},
      {"two folders",
       {{"src/a/a.h", "#include \"b/b.h\"\n"},
        {"src/b/b.h", ""},
        {"src/b/b.cpp", "  #include \"a/a.h\"\n"}},
       {"a -> b: src/a/a.h includes \"b/b.h\"", "b -> a: src/b/b.cpp includes \"a/a.h\""}},
      {"through the public header of a source",
       {{"src/a/x.cpp", "#include \"b/y.h\"\n"},
        {"src/b/y.h", "#include \"c/z.h\"\n"},
        {"src/c/z.h", "#include \"zorva/c/x.h\"\n"},
        {"include/zorva/c/x.h", ""}},
       {"a -> b: src/a/x.cpp includes \"b/y.h\"", "b -> c: src/b/y.h includes \"c/z.h\"",
        "c -> a: src/c/z.h includes \"zorva/c/x.h\""}},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    std::filesystem::create_directories(dir.path() / "include");
    for (const auto& [path, text] : c.files) {
      std::filesystem::create_directories((dir.path() / path).parent_path());
      dir.write(path, text);
    }
    EXPECT_EQ(FolderGraph(dir.path()).loop(), c.loop) << c.what;
  }
}

TEST(SourceFolders, IncludeEachOtherInNoLoop) {
  const auto loop = FolderGraph(fs::path(ZORVA_SOURCE_DIR) / "zorva-import").loop();
  EXPECT_TRUE(loop.empty()) << "the folders of zorva-import/src include each other:" << lines(loop);
}

}  // namespace
}  // namespace zorva::import
