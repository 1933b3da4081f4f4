// A folder of the workbench and the namespace of its code say the same: a file under
// src/<folder>/ or include/zorva/workbench/<folder>/ defines things only in
// zorva::workbench::<folder>. Blocks that only declare another folder's records ahead
// ("struct X;") do not count. The view windows' folder keeps one namespace per view.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace zorva::workbench {
namespace {

namespace fs = std::filesystem;

// Each block "namespace zorva::workbench::NAME {" of `text` that holds more than forward
// declarations, as "NAME".
std::vector<std::string> defining_namespaces(const std::string& text) {
  static const std::regex open(R"(^namespace zorva::workbench::(\w+) \{$)");
  static const std::regex forward(R"(^(struct|class) \w+;$|^$)");
  std::vector<std::string> out;
  std::vector<std::string> lines;
  std::string line;
  for (std::istringstream in(text); std::getline(in, line);) lines.push_back(line);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    if (!std::regex_match(lines[i], m, open)) continue;
    bool only_forwards = true;
    std::size_t j = i + 1;
    for (; j < lines.size() && lines[j].rfind('}', 0) != 0; ++j)
      if (!std::regex_match(lines[j], forward)) only_forwards = false;
    if (!only_forwards) out.push_back(m[1]);
    if (!only_forwards) continue;
    i = j;
  }
  return out;
}

TEST(SourceFolders, DefiningNamespacesSkipForwardDeclarations) {
  struct Case {
    const char* what;
    const char* text;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"definitions", "namespace zorva::workbench::window {\nstruct A {};\n}  // namespace zorva::workbench::window\n",
       {"window"}},
      {"forward block then definitions",
       "namespace zorva::workbench::state {\nstruct W;\n\n}\nnamespace zorva::workbench::window {\nvoid f();\n}\n",
       {"window"}},
      {"other components", "namespace zorva::store::dataset {\nstruct Dataset;\n}\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(defining_namespaces(c.text), c.names) << c.what;
}

TEST(SourceFolders, EachFolderDefinesInTheNamespaceOfItsName) {
  const fs::path root = fs::path(ZORVA_SOURCE_DIR) / "zorva-workbench";
  for (const char* folder : {"window", "session", "state", "render_tab", "jobs", "files", "prefs", "kernels"}) {
    SCOPED_TRACE(folder);
    for (const fs::path& dir : {root / "src" / folder, root / "include" / "zorva" / "workbench" / folder}) {
      ASSERT_TRUE(fs::is_directory(dir)) << dir;
      for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path());
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        for (const std::string& name : defining_namespaces(text)) {
          // Features the state and the jobs drive keep the namespace they are known by.
          static const std::vector<std::string> features = {"session", "render_tab", "lens", "updates", "charts",
                                                            "profile"};
          const bool feature = (std::string(folder) == "state" || std::string(folder) == "jobs") &&
                               std::find(features.begin(), features.end(), name) != features.end();
          EXPECT_TRUE(name == folder || feature) << e.path().lexically_relative(root) << " defines in " << name;
        }
      }
    }
  }
}

}  // namespace
}  // namespace zorva::workbench
