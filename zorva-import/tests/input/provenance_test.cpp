/*
 * Builds a provenance record from one file that exists and one already deleted, then checks that
 * each keeps its entry in input order and that a lost file costs only its size and time.
 */
#include "input/provenance.h"

#include <gtest/gtest.h>

#include <chrono>

#include "test_files.h"
#include "zorva/base/version.h"

namespace zorva::import::provenance {
namespace {

TEST(Provenance, RecordsInputsAsTheyAreNow) {
  testing::TempDir dir;
  auto kept = dir.write("a.csv.gz", testing::gzip("1 2\n"));
  auto gone = dir.write("b.txt", "1 2\n");
  std::filesystem::remove(gone);
  const std::filesystem::path inputs[] = {kept, gone};
  // Cut to whole seconds and taken ahead of build(), so created_unix may equal it but should not
  // be smaller.
  auto before = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  auto p = build(inputs, {{"format", "edge list"}, {"directed", "true (as requested)"}});
  EXPECT_EQ(p.tool, "zorva-import " + std::string(version::number()));
  EXPECT_GE(p.created_unix, before);
  ASSERT_EQ(p.sources.size(), 2u);
  EXPECT_EQ(p.sources[0].path, kept.string());
  EXPECT_EQ(p.sources[0].bytes, std::filesystem::file_size(kept));  // compressed length
  EXPECT_TRUE(p.sources[0].modified_unix.has_value());
  EXPECT_EQ(p.sources[1].path, gone.string());
  EXPECT_EQ(p.sources[1].bytes, 0u);
  EXPECT_FALSE(p.sources[1].modified_unix.has_value());
  // "directed" is passed second yet comes out first, so the policies are held in key order, not in
  // the order given.
  EXPECT_EQ(p.policies.begin()->first, "directed");
  EXPECT_TRUE(p.repairs.empty());
  EXPECT_FALSE(p.generator.has_value());
}

}  // namespace
}  // namespace zorva::import::provenance
