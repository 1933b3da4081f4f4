// The acknowledgements page the build writes beside the samples: it must name every library
// the programs link, read here from the programs' own dynamic sections, give each its notice,
// and show the notices as text.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/testkit/temp_dir.h"

namespace {

// The DT_NEEDED names of a 64-bit little-endian ELF program, read piece by piece (the
// sanitizer builds' programs are large).
std::vector<std::string> needed_libraries(const std::filesystem::path& program) {
  std::vector<std::string> out;
  std::ifstream in(program, std::ios::binary);
  const auto read = [&](std::uint64_t at, void* to, std::size_t n) {
    in.seekg(static_cast<std::streamoff>(at));
    in.read(static_cast<char*>(to), static_cast<std::streamsize>(n));
    return static_cast<bool>(in);
  };
  Elf64_Ehdr eh{};
  if (!read(0, &eh, sizeof eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) {
    ADD_FAILURE() << program << " is not a 64-bit ELF file";
    return out;
  }
  std::vector<Elf64_Phdr> segments(eh.e_phnum);
  for (std::size_t i = 0; i < segments.size(); ++i)
    if (!read(eh.e_phoff + i * eh.e_phentsize, &segments[i], sizeof(Elf64_Phdr))) ADD_FAILURE() << "short file";
  const auto offset_of = [&](std::uint64_t address) -> std::uint64_t {
    for (const auto& s : segments)
      if (s.p_type == PT_LOAD && address >= s.p_vaddr && address < s.p_vaddr + s.p_filesz)
        return address - s.p_vaddr + s.p_offset;
    ADD_FAILURE() << "address " << address << " is in no loaded segment";
    return 0;
  };
  for (const auto& s : segments) {
    if (s.p_type != PT_DYNAMIC) continue;
    std::vector<Elf64_Dyn> entries(s.p_filesz / sizeof(Elf64_Dyn));
    if (!read(s.p_offset, entries.data(), entries.size() * sizeof(Elf64_Dyn))) ADD_FAILURE() << "short file";
    std::uint64_t strtab = 0, strsz = 0;
    for (const auto& d : entries) {
      if (d.d_tag == DT_STRTAB) strtab = offset_of(d.d_un.d_ptr);
      if (d.d_tag == DT_STRSZ) strsz = d.d_un.d_val;
    }
    std::string strings(strsz, '\0');
    if (!read(strtab, strings.data(), strings.size())) ADD_FAILURE() << "short file";
    for (const auto& d : entries)
      if (d.d_tag == DT_NEEDED && d.d_un.d_val < strings.size()) out.emplace_back(strings.c_str() + d.d_un.d_val);
  }
  return out;
}

class Acknowledgements : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { page_ = new std::string(zorva::testkit::slurp(ZORVA_ACKNOWLEDGEMENTS)); }
  static void TearDownTestSuite() {
    delete page_;
    page_ = nullptr;
  }
  // The section whose heading or "Linked:" line holds `text`: from its <section> to </section>.
  static std::string_view section_with(std::string_view text) {
    const std::string_view page = *page_;
    const auto at = page.find(text);
    if (at == std::string_view::npos) return {};
    const auto begin = page.rfind("<section", at);
    const auto end = page.find("</section>", at);
    if (begin == std::string_view::npos || end == std::string_view::npos) return {};
    return page.substr(begin, end - begin);
  }
  static std::string* page_;
};
std::string* Acknowledgements::page_ = nullptr;

TEST_F(Acknowledgements, NamesEveryLibraryTheProgramsLinkWithItsNotice) {
  std::set<std::string> linked;
  for (const char* program : {ZORVA_APP_PROGRAM, ZORVA_GRAPH_PROGRAM, ZORVA_MCP_PROGRAM}) {
    const auto names = needed_libraries(program);
    EXPECT_FALSE(names.empty()) << program;
    linked.insert(names.begin(), names.end());
  }
  for (const std::string& soname : linked) {
    SCOPED_TRACE(soname);
    // Listed as linked, in a section whose notice is the package's copyright text.
    std::string_view section = section_with(" " + soname + ",");
    if (section.empty()) section = section_with(" " + soname + " (by");
    ASSERT_FALSE(section.empty()) << "no section lists " << soname;
    EXPECT_NE(section.find("Linked:"), std::string_view::npos);
    EXPECT_EQ(section.find("No copyright file"), std::string_view::npos);
    EXPECT_NE(section.find("Copyright"), std::string_view::npos);
  }
}

TEST_F(Acknowledgements, CarriedAndLinkedPartsHaveTheirHeadings) {
  for (const char* title : {"Geist", "Dear ImGui", "GLFW", "FreeType", "libpng", "zlib", "zstd", "oneTBB", "fmt",
                            "Vulkan loader", "stb", "DejaVu fonts"}) {
    SCOPED_TRACE(title);
    const std::string heading = std::string("<h2>") + title + "</h2>";
    const std::string_view section = section_with(heading);
    ASSERT_FALSE(section.empty());
    // Every notice holds a licence: the font licence's own name, or a copyright line.
    EXPECT_TRUE(section.find("Copyright") != std::string_view::npos ||
                section.find("OPEN FONT LICENSE") != std::string_view::npos);
  }
}

TEST_F(Acknowledgements, NoticesAreTextNotMarkup) {
  // Copyright files write addresses as <name@host>: left raw they would vanish as tags.
  constexpr std::string_view kTags[] = {"!DOCTYPE", "html", "/html", "head", "/head", "meta", "title", "/title",
                                        "style", "/style", "body", "/body", "h1", "/h1", "h2", "/h2", "p ",
                                        "p>", "/p", "ul", "/ul", "li", "/li", "a ", "/a", "section", "/section",
                                        "pre", "/pre"};
  const std::string_view page = *page_;
  for (std::size_t at = page.find('<'); at != std::string_view::npos; at = page.find('<', at + 1)) {
    const std::string_view rest = page.substr(at + 1);
    bool known = false;
    for (const auto tag : kTags) known = known || rest.starts_with(tag);
    ASSERT_TRUE(known) << "stray markup: " << page.substr(at, 40);
  }
  EXPECT_NE(page.find("&lt;"), std::string_view::npos);  // some address was escaped
}

}  // namespace
