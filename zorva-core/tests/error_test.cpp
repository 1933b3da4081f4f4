/*
 * Pins the exact wording of DatasetError, first for errors built by the factories and then for
 * those made from caught exceptions.
 */
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <system_error>

#include "zorva/core/error.h"

namespace zorva {
namespace {

TEST(DatasetError, TextOfEveryKind) {
  struct Case {
    DatasetError error;
    std::string text;
    bool has_source;
  };
  // One row per factory. Only the two I/O rows expect a source, as the other kinds carry nothing
  // but their message.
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
  // The source is the system's words alone, without the path and prefix that text() puts around
  // them.
  EXPECT_EQ(DatasetError::io("p", IoError::from_errno(ENOENT)).source(),
            std::optional<std::string>("No such file or directory"));
}

// What a caught exception becomes: the system's words, never the exception's own text.
TEST(DatasetError, FromExceptionHidesTheExceptionText) {
  // The parameter is auto so that each value is thrown with its own type, which is what the
  // handlers match on. from_exception() must run inside the catch block because it rethrows the
  // current exception.
  auto caught = [](auto thrown) {
    try {
      throw thrown;
    } catch (...) {
      return DatasetError::from_exception("in.net").text();
    }
  };
  EXPECT_EQ(caught(std::bad_alloc()), "in.net: not enough memory");
  EXPECT_EQ(caught(std::length_error("vector::_M_default_append")), "in.net: not enough memory");
  // what() would also contain "thread ctor"; the expected text holds only the message of the code.
  EXPECT_EQ(caught(std::system_error(EAGAIN, std::generic_category(), "thread ctor")),
            "in.net: " + std::generic_category().message(EAGAIN));
  EXPECT_EQ(caught(std::runtime_error("basic_string::_M_create")),
            "in.net: an internal error stopped the work");
  // A thrown int has no std::exception base, so only the catch-all handler can take it.
  EXPECT_EQ(caught(42), "in.net: an internal error stopped the work");
}

}  // namespace
}  // namespace zorva
