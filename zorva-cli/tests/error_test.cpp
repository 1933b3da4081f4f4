// The printed form of CommandError: its text, the "Caused by:" section and its indentation.
#include <gtest/gtest.h>

#include "error.h"
#include "run.h"

namespace zorva::cli {
namespace {

// Builds errors through the functions of the error namespace and compares what they print,
// character for character. An error has a headline, which text() returns, and a list of causes;
// report() returns the headline alone when that list is empty, and otherwise adds a blank line,
// "Caused by:" and the indented causes. The last test follows an error through report_result to
// the exit status and standard error.
TEST(CommandError, PlainMessagesHaveNoCauses) {
  EXPECT_EQ(error::from_static("no layout").report(), "no layout");
  EXPECT_EQ(error::from_string("give a dataset (or --list)").report(),
            "give a dataset (or --list)");
  EXPECT_EQ(error::format_message("unknown weight kind `{}`", "x").report(),
            "unknown weight kind `x`");
  EXPECT_EQ(error::format_message("WRITER_BUSY: {}", "held").text(), "WRITER_BUSY: held");
  EXPECT_TRUE(error::from_static("x").causes().empty());
}

TEST(CommandError, DatasetErrors) {
  const auto plain = error::from_dataset_error(DatasetError::format("bad manifest"));
  EXPECT_EQ(plain.report(), "format error: bad manifest");

  // The system's reason shows twice: in the headline without its number, and as the cause with it,
  // here 2 for ENOENT.
  const auto io = error::from_dataset_error(
      DatasetError::io("g.zorva/manifest.json", IoError::from_errno(ENOENT)));
  EXPECT_EQ(io.report(),
            "I/O error at g.zorva/manifest.json: No such file or directory\n\nCaused by:\n"
            "    No such file or directory (os error 2)");
}

TEST(CommandError, ContextOverAnIoError) {
  const auto e = error::with_context(IoError::from_errno(ENOENT), "views/missing.json");
  EXPECT_EQ(e.text(), "views/missing.json");
  EXPECT_EQ(e.report(), "views/missing.json\n\nCaused by:\n    No such file or directory (os error 2)");
  // An error made from a message has no errno, so its cause ends without an "(os error N)" part.
  const auto own = error::with_context(IoError::other("stream did not contain valid UTF-8"), "s");
  EXPECT_EQ(own.report(), "s\n\nCaused by:\n    stream did not contain valid UTF-8");
}

TEST(CommandError, JsonErrors) {
  auto e = json::Error::missing_field("layout");
  // The position is set after the error is made, and the printed text still has to carry it.
  e.set_position(3, 7);
  EXPECT_EQ(error::from_json_error(e).report(), "missing field `layout` at line 3 column 7");
  const auto ctx = error::with_context(e, "views/default.json");
  EXPECT_EQ(ctx.report(),
            "views/default.json\n\nCaused by:\n    missing field `layout` at line 3 column 7");
}

TEST(CommandError, ContextOverAResult) {
  // A success passes through with its value, 4, and the context is dropped; only a failure gets
  // the path as its headline.
  Result<int, IoError> ok = 4;
  EXPECT_EQ(*error::with_context(std::move(ok), "p"), 4);
  Result<int, IoError> bad = fail(IoError::from_errno(EACCES));
  EXPECT_EQ(error::with_context(std::move(bad), "p").error().report(),
            "p\n\nCaused by:\n    Permission denied (os error 13)");
}

TEST(CommandError, SeveralCausesAreNumbered) {
  // With two or more causes each gets an index from 0. The prefix "    1: " is seven characters
  // wide, so a cause's second line is indented by seven spaces to stand under its text.
  const auto e = error::from_other_error("render failed", {"first", "second\nline two"});
  EXPECT_EQ(e.report(),
            "render failed\n\nCaused by:\n    0: first\n    1: second\n       line two");
  // A lone cause gets no number, so its further lines keep the plain four spaces.
  const auto one = error::from_other_error("top", {"a\nb"});
  EXPECT_EQ(one.report(), "top\n\nCaused by:\n    a\n    b");
}

TEST(CommandError, WriterLock) {
  EXPECT_EQ(cli::writer_busy_message(DatasetError::writer_busy(
                                         "zorva-app (pid 42) is writing to g.zorva; close it "
                                         "there or wait for it to finish"))
                .report(),
            "WRITER_BUSY: zorva-app (pid 42) is writing to g.zorva; close it there or wait for "
            "it to finish");
  // A failure other than a busy writer gets the "writer lock: " prefix instead, and its reason
  // stays in the headline with no causes after it.
  EXPECT_EQ(cli::writer_busy_message(DatasetError::io_bare(IoError::from_errno(EACCES))).report(),
            "writer lock: I/O error: Permission denied");
}

TEST(CommandError, ParseFloat) {
  EXPECT_EQ(error::from_parse_float_error(false).report(), "invalid float literal");
  // The flag picks the message: true is for empty input, false for text that is no number.
  EXPECT_EQ(error::from_parse_float_error(true).report(), "cannot parse float from empty string");
}

TEST(CommandError, ReportResultStatuses) {
  // An empty result counts as success and gives status 0. It runs before the capture starts, so
  // the text compared below comes from the failing call alone.
  EXPECT_EQ(cli::report_result({}), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(cli::report_result(fail(error::from_static("no layout"))), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error: no layout\n");
}

}  // namespace
}  // namespace zorva::cli
