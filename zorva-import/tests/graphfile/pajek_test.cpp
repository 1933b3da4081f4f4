/*
 * Runs Pajek text through the reader and compares the calls its sink receives and the error text,
 * mostly from one table of small inputs. The reader declares its two attributes before it opens
 * the file, so those calls lead every recorded list and the table leaves them out. After the table
 * come missing, gzipped and overlong input, and direct tests of the two helpers that split a line
 * into fields and check a vertex number.
 */
#include "graphfile/pajek.h"

#include <gtest/gtest.h>

#include "graphfile_recorder.h"

namespace zorva::import {
namespace {

using testing::Outcome;

Outcome run_net(std::string_view content, bool gz = false) {
  return testing::read_file(&pajek::read, "g.net", content, gz);
}

// The same two calls open every run, whatever the file holds, because Pajek has a fixed label and
// weight instead of declared attributes.
const std::vector<std::string> kDecls = {"attr node @label label utf8",
                                         "attr edge @weight weight float64"};

struct Case {
  const char* input;
  std::vector<std::string> calls;  // after the two declarations
  const char* error;
};

// Vertices that a section doesn't list are filled in when it ends, after the listed ones and in
// number order: with 3 vertices and only 2 listed, the order is 2, 1, 3. This happens before an
// unsupported section is refused, but not after a bad vertex line. A position needs two numbers
// after the label, so `1 a 0.5` has none, and a weight that is no number is dropped. In an edge
// list the first number is joined to each of the others: `1 2 3 4` gives three edges.
TEST(Pajek, CallsAndErrors) {
  const Case cases[] = {
      {"*Vertices 3", {"node 1", "node 2", "node 3"}, ""},
      {"*Vertices 3\n2 \"b\" 0.5 0.25\n*Arcs\n1 2 1.5\n",
       {"node 2 @label=b:s @(0.5,0.25)", "node 1", "node 3", "edge 1->2 @weight=1.5:t"}, ""},
      {"*Vertices 2\r\n1 \"1\"\r\n2 \"\"\r\n", {"node 1", "node 2 @label=:s"}, ""},
      {"*Vertices 3\n1 a 0.5\n2 b x 1\n3 0.5 0.3 0.1\n",
       {"node 1 @label=a:s", "node 2 @label=b:s", "node 3 @label=0.5:s @(0.3,0.1)"}, ""},
      {"*Vertices 1\n*ARCS\n*Arcs 1 \"rel\"\n*arcs\n1 1\n", {"node 1", "edge 1->1"}, ""},
      {"*Vertices 2\n*Edges\n1 2 abc\n", {"node 1", "node 2", "edge 1--2"}, ""},
      {"*Vertices 4\n*Edgeslist\n1 2 3 4\n1\n", {"node 1", "node 2", "node 3", "node 4",
                                                 "edge 1--2", "edge 1--3", "edge 1--4"}, ""},
      {"*Vertices 2\n*Arcslist\n2 1 +1\n", {"node 1", "node 2", "edge 2->1", "edge 2->1"}, ""},
      {"*Vertices 3\n0\n", {}, "format error: g.net:2: vertex `0` is not a number between 1 and 3"},
      {"*Vertices 3\n-1\n", {}, "format error: g.net:2: vertex `-1` is not a number between 1 and 3"},
      {"*Vertices 3\n4\n", {}, "format error: g.net:2: vertex `4` is not a number between 1 and 3"},
      {"*Vertices 3\na\n", {}, "format error: g.net:2: vertex `a` is not a number between 1 and 3"},
      {"*Vertices 3\n++1\n", {}, "format error: g.net:2: vertex `++1` is not a number between 1 and 3"},
      {"*Vertices 9\n+5\n+007 x\n", {"node 5", "node 7 @label=x:s", "node 1", "node 2", "node 3",
                                      "node 4", "node 6", "node 8", "node 9"}, ""},
      {"*Vertices 3\n1\n1\n", {"node 1"}, "format error: g.net:3: vertex 1 is listed twice"},
      {"*Vertices 3\n*Matrix\n", {"node 1", "node 2", "node 3"},
       "unsupported: g.net:2: Pajek section *matrix is not supported"},
      {"*\n", {}, "unsupported: g.net:1: Pajek section * is not supported"},
      {"1 2\n", {}, "format error: g.net:1: data before *Vertices"},
      {"*Vertices 1\n*Network x\n1 1\n", {"node 1"}, "format error: g.net:3: data before *Vertices"},
      {"", {}, "format error: g.net: no *Vertices section"},
      {"% just a comment\n*Arcs\n", {}, "format error: g.net: no *Vertices section"},
      {"*Vertices 0\n", {}, ""},
      {"*Vertices\n", {}, "format error: g.net:1: *Vertices needs a count"},
      {"*Vertices -3\n", {}, "format error: g.net:1: *Vertices needs a count"},
      {"*Vertices 99999999999999999999\n", {}, "format error: g.net:1: *Vertices needs a count"},
      {"*Vertices 5000000000\n", {},
       "limit exceeded: g.net:1: *Vertices 5000000000 is more than the 4294967295 nodes a dataset can hold"},
      {"% c\n\n*Vertices 2\n\n% c\n3 x\n", {},
       "format error: g.net:6: vertex `3` is not a number between 1 and 2"},
      {"*Vertices 2\n*Edges\n1\n", {"node 1", "node 2"}, "format error: g.net:3: an arc or edge needs two vertices"},
      {"*Vertices 2\n1 \"a b\"c \"d\n", {"node 1 @label=a bc:s", "node 2"}, ""},
      {"*Vertices 2\n1 \"caf\xC3\xA9\"\xE2\x80\x83" "1.5\xC2\xA0" "2\n", {"node 1 @label=caf\xC3\xA9:s @(1.5,2)", "node 2"}, ""},
      {"*Vertices 1\n1 \"caf\xE9\"\n", {},
       "I/O error at g.net: stream did not contain valid UTF-8"},
      {"*Vertices 2\n1\n*Vertices 1\n1\n", {"node 1", "node 2", "node 1"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Outcome r = run_net(c.input);
    std::vector<std::string> want = kDecls;
    want.insert(want.end(), c.calls.begin(), c.calls.end());
    EXPECT_EQ(r.calls, want);
    EXPECT_EQ(r.error, c.error);
  }
}

TEST(Pajek, DeclaresEvenWhenTheFileIsMissing) {
  testing::Recorder rec;
  // Both declarations arrive although opening the file fails.
  auto r = pajek::read("/nonexistent/zorva/g.net", sources::make_counter(), rec);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), DatasetError::Kind::Io);
  EXPECT_EQ(rec.calls, kDecls);
}

TEST(Pajek, GzipNotUtf8IsAGzipStreamError) {
  // The same bytes uncompressed give an I/O error in the table above; through gzip they count as a
  // format error.
  Outcome r = run_net("*Vertices 1\n1 \"caf\xE9\"\n", true);
  EXPECT_EQ(r.error, "format error: g.net: gzip stream: stream did not contain valid UTF-8");
}

TEST(Pajek, GzipReadsLikePlainText) {
  const char* text = "*Vertices 2\n1 \"a\" 0 0\n*Edges\n1 2 3\n";
  EXPECT_EQ(run_net(text).calls, run_net(text, true).calls);
}

TEST(Pajek, SplitFields) {
  using V = std::vector<std::string>;
  // A quote only switches whether spaces separate, so it may open or close in the middle of a
  // field: `a"b c"d` is the single field `ab cd`. An empty pair still makes a field, and an
  // unclosed quote runs to the end of the line.
  EXPECT_EQ(pajek::split_fields("a \"b c\" d"), (V{"a", "b c", "d"}));
  EXPECT_EQ(pajek::split_fields("a\"b c\"d"), (V{"ab cd"}));
  EXPECT_EQ(pajek::split_fields("1 \"\" 2"), (V{"1", "", "2"}));
  EXPECT_EQ(pajek::split_fields("1 \"open"), (V{"1", "open"}));
  EXPECT_EQ(pajek::split_fields("x\t\ty"), (V{"x", "y"}));
}

TEST(Pajek, VertexRef) {
  // The result is the plain number, so `+007` and `7` name the same node. The second value is
  // 2^64, one more than 64 bits hold, and must be refused rather than wrap to 0.
  EXPECT_EQ(pajek::vertex_ref("+007", 7).value(), "7");
  EXPECT_EQ(pajek::vertex_ref("18446744073709551616", 7).error(),
            "vertex `18446744073709551616` is not a number between 1 and 7");
  EXPECT_EQ(pajek::vertex_ref("+", 7).error(), "vertex `+` is not a number between 1 and 7");
  EXPECT_EQ(pajek::vertex_ref("", 7).error(), "vertex `` is not a number between 1 and 7");
}

TEST(Pajek, ReadsANetworkxStyleFile) {
  // As networkx.write_pajek writes it: quoted labels, coordinates, shape and weights.
  Outcome r = run_net(
      "*vertices 3\n1 \"alice\" 0.1 0.2 0.0 ellipse\n2 \"bob\" 0.3 0.4 0.0 box\n3 \"carol\"\n"
      "*arcs\n1 2 1.0\n2 3 2.5 c Blue\n");
  EXPECT_EQ(r.error, "");
  std::vector<std::string> want = kDecls;
  // The third coordinate, the shape and the arc colour are read past without a call.
  for (const char* c : {"node 1 @label=alice:s @(0.1,0.2)", "node 2 @label=bob:s @(0.3,0.4)",
                        "node 3 @label=carol:s", "edge 1->2 @weight=1.0:t",
                        "edge 2->3 @weight=2.5:t"})
    want.push_back(c);
  EXPECT_EQ(r.calls, want);
}

TEST(Pajek, OverlongLineIsALimit) {
  std::string big = "*Vertices 1\n% ";
  // With the `% ` in front, the line is 3 bytes over the limit. It is a comment, which shows that
  // the limit applies even to lines whose content is ignored.
  big.append(pajek::kMaxLineBytes + 1, 'a');
  Outcome r = run_net(big);
  EXPECT_EQ(r.error, "limit exceeded: g.net:2: a line longer than 64 MB");
}

}  // namespace
}  // namespace zorva::import
