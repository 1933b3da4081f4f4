#include "values/name_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorva::import {
namespace {

// Both kinds of index over sets on either side of the point where lookups start hashing:
// every name keeps the number it was first given, and a repeat is found wherever it stands.
template <class Index>
void numbers_names(std::size_t count) {
  SCOPED_TRACE(count);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) names.push_back("name" + std::to_string(i));
  Index index;
  // Room made first, before the table or after it, changes no number.
  if (count % 2 == 0) index.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    EXPECT_EQ(index.insert(names[i]), (std::pair<std::size_t, bool>{i, true}));
    if (i == 20) index.reserve(4 * count);
  }
  for (std::size_t i = count; i-- > 0;) {
    EXPECT_EQ(index.find(names[i]), i);
    EXPECT_EQ(index.insert(names[i]), (std::pair<std::size_t, bool>{i, false}));
  }
  EXPECT_EQ(index.find("name"), std::nullopt);
  EXPECT_EQ(index.find(""), std::nullopt);
  EXPECT_EQ(index.size(), count);
  // Lookups hash once there are more names than a scan is cheap for, and only then.
  EXPECT_EQ(index.hashed(), count > 8);

  // Emptied, the index forgets every name and its table: a small set scans again.
  index.clear();
  EXPECT_EQ(index.size(), 0u);
  EXPECT_FALSE(index.hashed());
  EXPECT_EQ(index.find(names[0]), std::nullopt);
  EXPECT_EQ(index.insert(names[count - 1]), (std::pair<std::size_t, bool>{0, true}));
  EXPECT_EQ(index.insert(names[0]).first, count == 1 ? 0u : 1u);
  EXPECT_FALSE(index.hashed());
}

TEST(NameIndex, NumbersNamesInFirstOrderAtEverySize) {
  for (std::size_t count : {1u, 8u, 9u, 10u, 100u, 5000u}) {
    numbers_names<NameIndex>(count);
    numbers_names<NameViews>(count);
  }
}

}  // namespace
}  // namespace zorva::import
