/*
 * Pins the exact message of each DatasetError built here and checks that source() has a value only
 * for the two made from an IoError.
 */
#include <gtest/gtest.h>

#include "zorva/control-api/error.h"

namespace zorva {
namespace {

TEST(DatasetError, TextOfEveryKind) {
  struct Case {
    DatasetError error;
    std::string text;
    bool has_source;
  };
  // io_bare differs from io by leaving out the path. cancelled takes no detail and other adds no
  // prefix, so their texts are the bare word and the bare argument.
  const Case cases[] = {
      {DatasetError::io("/x/y.u32", IoError::from_errno(ENOENT)),
       "I/O error at /x/y.u32: No such file or directory", true},
      {DatasetError::io_bare(IoError::from_errno(EACCES)), "I/O error: Permission denied", true},
      {DatasetError::format("bad magic"), "format error: bad magic", false},
      {DatasetError::validation("v"), "validation error: v", false},
      {DatasetError::limit("l"), "limit exceeded: l", false},
      {DatasetError::admission("a"), "admission refused: a", false},
      {DatasetError::cancelled(), "cancelled", false},
      {DatasetError::writer_busy("w"), "writer busy: w", false},
      {DatasetError::unsupported("u"), "unsupported: u", false},
      {DatasetError::other("just this"), "just this", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.text(), c.text);
    EXPECT_EQ(c.error.source().has_value(), c.has_source) << c.text;
  }
  // The source is the cause alone, without the "I/O error at" prefix or the path.
  EXPECT_EQ(DatasetError::io("p", IoError::from_errno(ENOENT)).source(),
            std::optional<std::string>("No such file or directory"));
}

}  // namespace
}  // namespace zorva
