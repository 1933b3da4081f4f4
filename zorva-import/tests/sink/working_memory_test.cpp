#include "sink/working_memory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <regex>
#include <string>

#include "zorva/store/builder.h"

namespace zorva::import {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// A working memory whose process spends what the test says; `looks` counts how often it
// was measured.
struct Held {
  explicit Held(std::uint64_t limit, std::string source = "g.csv")
      : budget(budget::MemoryBudget::make(limit, [this] {
          ++looks;
          return now;
        })) {
    memory.emplace(budget, std::move(source));
  }
  budget::SharedBudget budget;
  std::uint64_t now = 0;
  int looks = 0;
  std::optional<WorkingMemory> memory;
};

// The figures of a refusal: what it needs, what is free, what it holds.
struct Refused {
  double needs = 0, free = 0, holds = 0;
};
std::optional<Refused> figures(const std::string& text) {
  static const std::regex words(
      "admission refused: the import of [^ ]+ needs ([0-9.]+) GiB where (?:[0-9.]+ of )?([0-9.]+) GiB is free \\(it "
      "holds ([0-9.]+) GiB after [0-9]+ nodes and [0-9]+ edges\\).*");
  std::smatch m;
  if (!std::regex_match(text, m, words)) return std::nullopt;
  return Refused{std::stod(m[1]), std::stod(m[2]), std::stod(m[3])};
}

// What is held is measured when the counts have grown by a step, and admitted with what
// is still to come: the end's topology for those counts, or while reading, the batches
// the reader says it may still take in. Counts within the step cost no look.
TEST(WorkingMemory, WhatIsHeldIsMeasuredAsTheCountsGrow) {
  Held h(64 * kGiB);
  h.now = 300 * kMiB;
  ASSERT_TRUE(h.memory->cover(10, 1000));
  const int first = h.looks;
  EXPECT_GE(h.budget->reserved(), h.now + store::builder::finish_memory(10, 1000, true));
  h.now = 600 * kMiB;
  ASSERT_TRUE(h.memory->cover(20, 60'000));  // within the first step of 65,536 rows
  EXPECT_EQ(h.looks, first);
  ASSERT_TRUE(h.memory->cover(20, 70'000));
  EXPECT_EQ(h.looks, first + 1);
  const std::uint64_t held = h.budget->reserved();
  EXPECT_GE(held, h.now);
  // The end of a larger graph outweighs the reader's batches, and what a reader says it
  // may still take in outweighs a small end.
  ASSERT_TRUE(h.memory->ahead(1 * kMiB));
  EXPECT_EQ(h.budget->reserved(), held) << "a small batch needs nothing more";
  ASSERT_TRUE(h.memory->ahead(4 * kGiB));
  EXPECT_GE(h.budget->reserved(), h.now + 4 * kGiB);
  // Once the reading is over nothing is in flight: what is held and the end remain, and
  // what the batches held goes back.
  h.now = 200 * kMiB;
  ASSERT_TRUE(h.memory->settle(20, 70'000));
  EXPECT_GE(h.budget->reserved(), h.now + store::builder::finish_memory(20, 70'000, true));
  EXPECT_LT(h.budget->reserved(), h.now + kGiB);
  h.memory.reset();
  EXPECT_EQ(h.budget->reserved(), 0u);
}

// Bytes read pace the looks as the rows do, so that a few huge rows are still measured.
TEST(WorkingMemory, BytesReadPaceTheLooksToo) {
  Held h(64 * kGiB);
  auto read = sources::make_counter();
  ASSERT_TRUE(h.memory->reading("big.csv", read, 0, false));
  ASSERT_TRUE(h.memory->cover(1, 1));
  const int first = h.looks;
  read->store(3 * kMiB);
  ASSERT_TRUE(h.memory->cover(1, 2));
  EXPECT_EQ(h.looks, first) << "less than 4 MiB read since";
  read->store(9 * kMiB);
  h.now = 2 * kGiB;
  ASSERT_TRUE(h.memory->cover(1, 3));
  EXPECT_EQ(h.looks, first + 1);
  EXPECT_GE(h.budget->reserved(), 2 * kGiB);
}

// A compressed input, or one of a few long lines, reads few bytes and counts few rows:
// each batch the reader weighs is a look, whatever its weight, so what the process took
// since the last is admitted, or refused before the limit is passed.
TEST(WorkingMemory, EveryBatchWeighedIsLooked) {
  Held h(256 * kMiB);
  ASSERT_TRUE(h.memory->reading("e.csv.gz", sources::make_counter(), 0, false));
  ASSERT_TRUE(h.memory->cover(1, 8));
  h.now = 40 * kMiB;
  ASSERT_TRUE(h.memory->ahead(32 * kMiB));
  const int first = h.looks;
  h.now = 120 * kMiB;
  ASSERT_TRUE(h.memory->ahead(32 * kMiB));
  EXPECT_EQ(h.looks, first + 1);
  EXPECT_GE(h.budget->reserved(), h.now + 32 * kMiB);
  h.now = 200 * kMiB;
  auto r = h.memory->ahead(32 * kMiB);
  ASSERT_FALSE(r) << "held 200 MiB, and 32 more in flight, under 256 MiB";
  EXPECT_EQ(r.error().kind(), DatasetError::Kind::Admission);
  EXPECT_THAT(r.error().text(), ::testing::StartsWith("admission refused: the import of e.csv.gz needs "));
}

// The refusal names the input being read, what the import needs, what is free, what it
// holds and how far it got; where other admissions of the import hold part of the
// budget, what is left of it.
TEST(WorkingMemory, ARefusalSaysWhatIsNeededHeldAndFree) {
  Held h(kGiB);
  ASSERT_TRUE(h.memory->reading("tsA/nodes.csv", nullptr, 0, false));
  const std::uint64_t before = h.budget->reserved();
  h.now = 900 * kMiB;
  auto r = h.memory->cover(425'984, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), DatasetError::Kind::Admission);
  EXPECT_THAT(r.error().text(), ::testing::StartsWith("admission refused: the import of tsA/nodes.csv needs "));
  EXPECT_THAT(r.error().text(), ::testing::HasSubstr(" GiB where 1.00 GiB is free (it holds 0.88 GiB after 425984 "
                                                     "nodes and 0 edges); import a part of the input, with fewer "
                                                     "edges, nodes or columns, or run it where more memory is free"));
  auto f = figures(r.error().text());
  ASSERT_TRUE(f) << r.error().text();
  EXPECT_GT(f->needs, f->free);
  EXPECT_EQ(h.budget->reserved(), before) << "a refusal admits nothing";

  auto other = budget::MemoryBudget::admit(h.budget, 256 * kMiB, "merge buffers");
  ASSERT_TRUE(other);
  h.now = 700 * kMiB;
  auto again = h.memory->cover(800'000, 0);
  ASSERT_FALSE(again);
  EXPECT_THAT(again.error().text(), ::testing::HasSubstr(" GiB where 0.75 of 1.00 GiB is free (it holds 0.68 GiB"));
}

// A refusal while the input is still being read says what the whole input needs at the
// rate seen so far, never less than what it asks for now; where the length is unknown,
// the input is read to its end or it is not to be projected, it says nothing of it.
TEST(WorkingMemory, ARefusalProjectsTheWholeInputWhereItsLengthIsKnown) {
  constexpr std::uint64_t kLength = 1'000'000;
  const struct {
    const char* name;
    std::uint64_t read;
    std::uint64_t length;
    bool project;
    std::optional<double> least;  // GiB; none: no projection
  } cases[] = {
      // 1.5 GiB held, 0.5 GiB of it in the reader's batches, which do not grow with the
      // input: the rest grows fourfold from a quarter read, twofold from half.
      {"a quarter read", kLength / 4, kLength, true, 4.0},
      {"half read", kLength / 2, kLength, true, 2.0},
      {"all read", kLength, kLength, true, std::nullopt},
      {"nothing counted yet", 0, kLength, true, std::nullopt},
      {"length unknown", kLength / 4, 0, true, std::nullopt},
      {"not projected", kLength / 4, kLength, false, std::nullopt},
  };
  double quarter = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Held h(kGiB);
    auto read = sources::make_counter();
    read->store(c.read);
    ASSERT_TRUE(h.memory->reading("g.csv", read, c.length, c.project));
    h.now = 1536 * kMiB;
    EXPECT_FALSE(h.memory->ahead(512 * kMiB));
    auto r = h.memory->cover(0, 10'000'000);
    ASSERT_FALSE(r.has_value());
    static const std::regex whole("; the whole input needs about ([0-9.]+) GiB;");
    std::smatch m;
    const std::string text = r.error().text();
    ASSERT_EQ(std::regex_search(text, m, whole), c.least.has_value()) << text;
    if (!c.least) continue;
    const double projected = std::stod(m[1]);
    EXPECT_GE(projected, *c.least) << text;
    EXPECT_GE(projected, figures(text)->needs) << text;
    if (c.read == kLength / 4) quarter = projected;
    if (c.read == kLength / 2) { EXPECT_LT(projected, quarter) << text; }
  }
}

// Past half of what was read, what is held is foreseen to grow on as it did over the latter
// half, not from the start, whose buffers and batches do not grow with the input.
TEST(WorkingMemory, TheWholeInputGrowsOnAsTheLatterHalfDid) {
  constexpr std::uint64_t kLength = 4'000'000;
  Held h(4 * kGiB);
  auto read = sources::make_counter();
  ASSERT_TRUE(h.memory->reading("g.csv", read, kLength, true));
  const struct {
    std::uint64_t read, held, edges;
  } looks[] = {{kLength / 4, 3 * kGiB, 100'000}, {kLength / 2, 3277 * kMiB, 200'000}};
  for (const auto& l : looks) {
    read->store(l.read);
    h.now = l.held;
    ASSERT_TRUE(h.memory->cover(0, l.edges));
  }
  read->store(3 * kLength / 4);
  h.now = 3686 * kMiB;
  auto r = h.memory->cover(0, 300'000);
  ASSERT_FALSE(r);
  std::smatch m;
  const std::string text = r.error().text();
  ASSERT_TRUE(std::regex_search(text, m, std::regex("; the whole input needs about ([0-9.]+) GiB;"))) << text;
  // 3.6 GiB held grows by the 0.4 GiB of the latter half once more: 4 GiB, with an eighth
  // of it and the end of 400,000 edges beside (from the start it would be 4.8 GiB).
  EXPECT_GE(std::stod(m[1]), 4.0) << text;
  EXPECT_LE(std::stod(m[1]), 4.7) << text;
}

// The import's plan is part of what the working memory holds: the reservation becomes
// the larger of the two, refused in the words of the admission "import", and it goes
// when the working memory goes.
TEST(WorkingMemory, ThePlanIsPartOfWhatItHolds) {
  Held h(4 * kGiB);
  ASSERT_TRUE(h.memory->cover(0, 0));
  const std::uint64_t own = h.budget->reserved();
  ASSERT_TRUE(h.memory->plan(own / 2));
  EXPECT_EQ(h.budget->reserved(), own) << "a smaller plan is held already";
  ASSERT_TRUE(h.memory->plan(kGiB));
  EXPECT_EQ(h.budget->reserved(), kGiB);
  auto other = budget::MemoryBudget::admit(h.budget, kGiB, "layout");
  ASSERT_TRUE(other);
  auto refused = h.memory->plan(4 * kGiB);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "admission refused: import needs 4.00 GiB; 1.00 of 4.00 GiB already reserved");
  EXPECT_EQ(h.budget->reserved(), 2 * kGiB);
  h.memory.reset();
  EXPECT_EQ(h.budget->reserved(), kGiB);
}

}  // namespace
}  // namespace zorva::import
