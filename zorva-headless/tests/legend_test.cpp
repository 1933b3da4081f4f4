// Legend rows from the scene's legend record, and the two number formats of their labels.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zorva/headless/legend.h"

namespace zorva::headless::legend {
namespace {

using render::style::ClassEntry;
using render::style::Legend;
using render::style::LegendCategory;

// The notation is chosen on the unrounded size of the number: from 0.001 up to but not including
// 100000 it is fixed with at most four decimals and trailing zeros dropped, otherwise it is an
// exponent with two decimals. So 0.00104 rounds to 0.0010 and shows as 0.001, while 0.000999 is
// just under the limit and becomes 9.99e-4.
TEST(LegendFormat, NumbersAsTheTableWritesThem) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double x;
    const char* text;
  };
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {3.0, "3"},
      {12.5, "12.5"},
      {-2.25, "-2.25"},
      {100000.0, "1.00e5"},
      {123456.0, "1.23e5"},
      {1234567.0, "1.23e6"},
      {-0.00045, "-4.50e-4"},
      {99999.99999, "100000"},  // fixed notation: below 100000 before rounding
      {0.001, "0.001"},
      {0.00104, "0.001"},
      {0.000999, "9.99e-4"},
      {0.0000001, "1.00e-7"},
      {0.03125, "0.0312"},  // four decimals, ties to even
      {112500.0, "1.12e5"},  // two decimals, ties to even
      {inf, "inf"},
      {-inf, "-inf"},
      {std::nan(""), "NaN"},
  };
  // The input is printed with a failure because some cases share a text: both zeros give "0", and
  // 0.001 and 0.00104 both give "0.001".
  for (const Case& c : cases) EXPECT_EQ(format_number(c.x), c.text) << c.x;
}

TEST(LegendFormat, CountsGroupedByThree) {
  EXPECT_EQ(format_count(0), "0");
  EXPECT_EQ(format_count(999), "999");
  EXPECT_EQ(format_count(1000), "1,000");
  EXPECT_EQ(format_count(1234567), "1,234,567");
  EXPECT_EQ(format_count(10000000), "10,000,000");
  // The largest 64-bit count has 20 digits, so its first group holds two: groups are formed from
  // the right, and nothing may pass through a signed or floating type on the way.
  EXPECT_EQ(format_count(18446744073709551615ull), "18,446,744,073,709,551,615");
}

TEST(LegendFormat, CapAndSizeFactorFollowTheImage) {
  EXPECT_EQ(max_categories(1600, 1200), 32u);  // 40.7 capped
  EXPECT_EQ(max_categories(640, 480), 25u);
  // Width does not buy rows: this wide, low image allows 13 categories where 640×480 allows 25.
  EXPECT_EQ(max_categories(4000, 300), 13u);   // 13.4 truncated
  EXPECT_EQ(max_categories(100, 40), 4u);      // below the floor
  EXPECT_FLOAT_EQ(size_factor(1600, 1200), 1.0f);
  // Both sides are 2.5 times those of 1600×1200, the size whose factor is 1. The next two sizes
  // would scale to about a third and to at least 5, and are held at 0.6 and 4.
  EXPECT_FLOAT_EQ(size_factor(4000, 3000), 2.5f);
  EXPECT_FLOAT_EQ(size_factor(500, 400), 0.6f);
  EXPECT_FLOAT_EQ(size_factor(10000, 6000), 4.0f);
}

// One colour serves every category because texts() drops colours; these tests compare labels and
// row order only.
LegendCategory cat(const std::string& name, std::uint64_t count) {
  return LegendCategory{name, {0.1f, 0.2f, 0.3f, 1.0f}, count};
}

// Flattens each row to a tagged string so that a whole legend compares as one list. A row type
// without a branch here would drop out of the result silently, so a new one needs its own line.
std::vector<std::string> texts(const std::vector<LegendRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) {
    if (const auto* t = std::get_if<Title>(&r)) out.push_back("T " + t->text);
    if (const auto* s = std::get_if<Swatch>(&r)) out.push_back("S " + s->label);
    if (const auto* p = std::get_if<Ramp>(&r))
      out.push_back("R " + std::to_string(p->stops.size()) + " " + p->low + " | " + p->high);
    if (const auto* n = std::get_if<Note>(&r)) out.push_back("N " + n->text);
  }
  return out;
}

TEST(LegendRows, EmptyLegendGivesNoRows) {
  EXPECT_TRUE(legend_rows(Legend{}, {}, 32).empty());
  Legend spaced;
  spaced.title = " ";
  // A title of one space is neither trimmed nor taken as empty, so the tag's space and the title's
  // own give two.
  EXPECT_EQ(texts(legend_rows(spaced, {}, 32)), (std::vector<std::string>{"T  "}));
}

TEST(LegendRows, CategoriesCappedWithNoteThenUncoded) {
  struct Case {
    const char* what;
    std::size_t coded;
    std::size_t uncoded;
    bool partition;
    std::uint64_t cap;
    std::size_t swatches_before_note;
    const char* note;  // nullptr: none
  };
  // A partition lowers the limit to 10 even where the caller allows 32, so 12 coded categories
  // give 10 swatches and "2 more". Uncoded categories do not count against the cap, which is why
  // 40 of them pass a cap of 4.
  const Case cases[] = {
      {"partition caps at 10", 12, 0, true, 32, 10, "\u2026 2 more in colour"},
      {"no partition lists all", 12, 0, false, 32, 12, nullptr},
      {"cap 0 counts as 1", 3, 0, false, 0, 1, "\u2026 2 more in colour"},
      {"uncoded follow the note", 5, 2, false, 4, 4, "\u2026 1 more in colour"},
      {"only uncoded: no cap", 0, 40, false, 4, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Legend lg;
    lg.partition = c.partition;
    for (std::size_t i = 0; i < c.coded; ++i) {
      // The index doubles as the count, so each expected label differs in both parts. It also
      // makes the first count 0, and that category must still get its row.
      lg.categories.push_back(cat(std::string("c").append(std::to_string(i)), i));
      lg.category_codes.push_back(static_cast<std::uint32_t>(i));
    }
    // Uncoded: one absent code, the rest past the end of the code list.
    for (std::size_t i = 0; i < c.uncoded; ++i) {
      lg.categories.push_back(cat(std::string("u").append(std::to_string(i)), 1));
      if (i == 0) lg.category_codes.push_back(std::nullopt);
    }
    const auto t = texts(legend_rows(lg, {}, c.cap));
    // One index walks the rows in their required order: coded swatches, the note, uncoded
    // swatches. at() throws if the list is too short, and the final comparison with the size
    // catches surplus rows.
    std::size_t k = 0;
    for (; k < c.swatches_before_note; ++k) EXPECT_EQ(t.at(k), "S c" + std::to_string(k) + "  " + std::to_string(k));
    if (c.note) {
      EXPECT_EQ(t.at(k++), std::string("N ") + c.note);
    }
    for (std::size_t i = 0; i < c.uncoded; ++i) EXPECT_EQ(t.at(k++), "S u" + std::to_string(i) + "  1");
    EXPECT_EQ(k, t.size());
  }
}

TEST(LegendRows, MoreInColorCountHasNoSeparators) {
  Legend lg;
  for (std::uint32_t i = 0; i < 1244; ++i) {
    lg.categories.push_back(cat("c", 1));
    lg.category_codes.push_back(i);
  }
  // 1244 categories less the 10 shown leave 1234, the shortest kind of number that would get a
  // comma if the note were grouped as the swatch counts are.
  const auto t = texts(legend_rows(lg, {}, 10));
  EXPECT_EQ(t.back(), "N \u2026 1234 more in colour");
}

TEST(LegendRows, ClassesLastFirstAndOnlyOneBlock) {
  Legend lg;
  lg.title = "score";
  lg.classes = {ClassEntry{0, 10, {1, 0, 0, 1}, 3}, ClassEntry{10, 100, {0, 1, 0, 1}, 10000000}};
  lg.domain = std::make_pair(0.0, 1.0);  // classes win over the domain
  lg.nulls = 10000000;
  lg.notes = {"first note", "second"};
  EXPECT_EQ(texts(legend_rows(lg, {}, 32)),
            (std::vector<std::string>{"T score", "S 10 \u2013 100  10,000,000", "S 0 \u2013 10  3",
                                      "N 10,000,000 without a value", "N first note", "N second"}));
  lg.categories = {cat("x", 2)};  // categories win over classes
  lg.category_codes = {0u};
  // Row 0 is still the title, so the first category is row 1. The classes and the domain are still
  // set, which makes this a test of precedence.
  EXPECT_EQ(texts(legend_rows(lg, {}, 32))[1], "S x  2");
}

TEST(LegendRows, RampOverTheDomainWithLowerCaseScale) {
  Legend lg;
  lg.domain = std::make_pair(0.0, 1234567.0);
  lg.scale = "LOG";
  const std::vector<Rgba> ramp(256, Rgba{0, 0, 0, 1});
  EXPECT_EQ(texts(legend_rows(lg, ramp, 32)), (std::vector<std::string>{"R 256 0 | 1.23e6  (log)"}));
  // An empty ramp still gives its row, with no stops but the same end labels, and the different
  // cap has no effect on it.
  EXPECT_EQ(texts(legend_rows(lg, {}, 24)), (std::vector<std::string>{"R 0 0 | 1.23e6  (log)"}));
}

}  // namespace
}  // namespace zorva::headless::legend
