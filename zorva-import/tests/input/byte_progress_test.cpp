#include "input/byte_progress.h"

#include <gtest/gtest.h>

#include "test_files.h"
#include "zorva/testkit/gate.h"

namespace zorva::import::pipeline {
namespace {

TEST(ProgressReporter, MirrorsTheByteCounter) {
  testing::TempDir dir;
  auto p = dir.write("e.txt", std::string(1000, 'x'));
  auto record = progress::ProgressState::make("import");
  auto started = spawn_progress(record, "read edge list", p);
  ASSERT_TRUE(started);
  auto& rep = *started;
  auto reader = sources::open_reader(p, rep->counter());
  ASSERT_TRUE(reader);
  std::string buf(600, '\0');
  ASSERT_TRUE(reader->read(std::span(buf.data(), buf.size())));
  rep->stop();
  auto snap = record->snapshot();
  EXPECT_EQ(snap.stage, "read edge list");
  EXPECT_EQ(snap.total, 1000u);
  EXPECT_EQ(snap.unit, "bytes");
  EXPECT_EQ(snap.done, 1000u);  // the plain reader fills its buffer with the whole file

  // Without a record there is no thread, but the counter still counts.
  auto unwatched = spawn_progress(nullptr, "read edge list", p);
  ASSERT_TRUE(unwatched);
  auto& bare = *unwatched;
  auto r2 = sources::open_reader(p, bare->counter());
  ASSERT_TRUE(r2);
  ASSERT_TRUE(r2->read(std::span(buf.data(), buf.size())));
  EXPECT_EQ(bare->counter()->load(), 1000u);
}

// While the stage runs, each count the reader reaches shows in the record, however fast or
// slow the reading is.
TEST(ProgressReporter, CountsReachTheRecordWhileTheStageRuns) {
  testing::TempDir dir;
  auto p = dir.write("e.txt", std::string(1000, 'x'));
  auto record = progress::ProgressState::make("import");
  auto started = spawn_progress(record, "read edge list", p);
  ASSERT_TRUE(started);
  auto& rep = *started;
  for (const std::uint64_t count : {1u, 300u, 999u}) {
    rep->counter()->store(count);
    EXPECT_TRUE(testkit::wait_until([&] { return record->snapshot().done == count; })) << count;
  }
  EXPECT_EQ(record->snapshot().stage, "read edge list");
  rep->stop();
}

}  // namespace
}  // namespace zorva::import::pipeline
