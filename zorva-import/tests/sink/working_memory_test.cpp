#include "sink/working_memory.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zorva::import {
namespace {

// A refusal while the input is still being read says what the whole input needs at the
// rate seen so far, never less than what it asks for now; where the length is unknown or
// the input is read to its end, the figure so far is all it can say.
TEST(WorkingMemory, ARefusalProjectsTheWholeInputWhereItsLengthIsKnown) {
  constexpr std::uint64_t kLength = 1'000'000;
  const std::string head =
      "admission refused: the import of g.csv (10000000 edges and 0 nodes so far) needs 1.30 GiB; 0.00 of 0.00 GiB "
      "already reserved";
  const std::string tail =
      "; import a part of the input, with fewer edges, nodes or columns, or run it where more memory is free";
  const struct {
    const char* name;
    std::optional<std::uint64_t> read;  // none: the input is not followed
    std::uint64_t length;
    const char* whole;  // the projection's words, or none
  } cases[] = {
      // 10M edges of 88 bytes and the 384 MiB of the rows being read are 1.19 GiB so far; a
      // quarter of the file read makes four times the edges, the reading held once.
      {"a quarter read", kLength / 4, kLength, "; the whole input needs about 3.65 GiB"},
      {"half read", kLength / 2, kLength, "; the whole input needs about 2.01 GiB"},
      // 11.1M edges are fewer than the 11.25M asked for now, with the next step.
      {"nearly all read", kLength * 9 / 10, kLength, "; the whole input needs about 1.30 GiB"},
      {"all read", kLength, kLength, ""},
      {"nothing counted yet", 0, kLength, ""},
      {"length unknown", kLength / 4, 0, ""},
      {"not followed", std::nullopt, kLength, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto budget = budget::MemoryBudget::make(1u << 20);
    WorkingMemory memory(budget, "g.csv", 0, 1);
    if (c.read) {
      auto counter = sources::make_counter();
      counter->store(*c.read);
      memory.follow_input(counter, c.length);
    }
    auto r = memory.cover(0, 10'000'000);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), head + c.whole + tail);
    EXPECT_EQ(budget->reserved(), 0u);
  }
}

}  // namespace
}  // namespace zorva::import
