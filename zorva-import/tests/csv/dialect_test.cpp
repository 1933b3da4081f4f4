/*
 * Runs the detection of delimited text on samples written out in the tests and compares the
 * dialect it reports: delimiter, header, names, column types, weight, comment marks and direction
 * hint. Nothing is read from disk, so what decides a case can be read off its literal. The tests
 * start at the field splitter, go on through the column check and whole detection, and end with
 * type proposals for a single column and the header-name helpers. Errors, notes and hint reasons
 * are compared as exact text, so rewording one in the library means changing it here too.
 */
#include "zorva/import/dialect.h"

#include <gtest/gtest.h>

namespace zorva::import::dialect {
namespace {

using K = PropType::Kind;
using decl::IdType;
using decl::WeightKind;

// A failed detection is recorded with its message, and a default Dialect is returned so that the
// caller's checks still run. EXPECT is needed here because gtest's ASSERT macros work only in
// functions that return void.
Dialect detect_ok(std::string_view sample, DialectChoices choices = {}, std::string_view name = "g.txt") {
  auto d = detect(sample, name, choices);
  EXPECT_TRUE(d) << (d ? "" : d.error());
  return d ? *d : Dialect{};
}

// Copies the views into strings so they can be compared with a Fields literal. No limit is passed,
// and the returned count is dropped.
std::vector<std::string> split(std::string_view line, Delimiter d) {
  std::vector<std::string_view> out;
  split_fields(line, d, out);
  return {out.begin(), out.end()};
}

using Fields = std::vector<std::string>;

// Whitespace runs count as one separator and quotes mean nothing there, while the other delimiters
// keep empty fields and trim blanks around a field. A quote opens a quoted field only at the
// field's start: `a"b,c` still splits in two. An unclosed quote takes the rest of the line, its
// opening quote included. Doubled quotes stay doubled, since the fields are views into the line
// and cannot be rewritten.
TEST(SplitFields, Table) {
  struct Case {
    std::string_view line;
    Delimiter d;
    Fields want;
  } cases[] = {
      {"  a \t b  ", Delimiter::Whitespace, {"a", "b"}},
      {" \t ", Delimiter::Whitespace, {}},
      {"\"a b\" c", Delimiter::Whitespace, {"\"a", "b\"", "c"}},
      {"a,,b,", Delimiter::Comma, {"a", "", "b", ""}},
      {" a , b ", Delimiter::Comma, {"a", "b"}},
      {"   ", Delimiter::Comma, {""}},
      {"\"a,b\",c", Delimiter::Comma, {"a,b", "c"}},
      {"\"a\"\"b\",c", Delimiter::Comma, {"a\"\"b", "c"}},
      {"  \"x, y\" ,z", Delimiter::Comma, {"x, y", "z"}},
      {"\"1\", \"2\"", Delimiter::Comma, {"1", "2"}},
      {"\"open,end", Delimiter::Comma, {"\"open,end"}},
      {"a\"b,c", Delimiter::Comma, {"a\"b", "c"}},
      {"x;y|z", Delimiter::Semicolon, {"x", "y|z"}},
      {"x|y", Delimiter::Pipe, {"x", "y"}},
      {"x\ty \t z", Delimiter::Tab, {"x", "y", "z"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.line, c.d), c.want) << c.line;
}

// The return value is the line's full field count, whatever the limit: `a,b,c,d` with limit 2
// stores a and b but returns 4. An unclosed last field still counts as one. Earlier contents of
// `out` are replaced, so limit 0 leaves it empty.
TEST(SplitFields, KeepsAtMostTheAskedFieldsButCountsAll) {
  std::vector<std::string_view> out;
  EXPECT_EQ(split_fields("a,b,c,d", Delimiter::Comma, out, 2), 4u);
  EXPECT_EQ(out, (std::vector<std::string_view>{"a", "b"}));
  EXPECT_EQ(split_fields("\"a\",b,\"c", Delimiter::Comma, out, 1), 3u);
  EXPECT_EQ(out, (std::vector<std::string_view>{"a"}));
  EXPECT_EQ(split_fields(" x  y z ", Delimiter::Whitespace, out, 0), 3u);
  EXPECT_TRUE(out.empty());
}

// The same three edges with LF ends, with CRLF ends, and followed by a fourth line that has no
// line end. All must give the same dialect, so a CR must not stick to the target ID and turn the
// IDs into text.
TEST(Detect, SimpleWhitespaceIntegerList) {
  for (std::string_view s : {"1 2\n2 3\n3 1\n", "1 2\r\n2 3\r\n3 1\r\n", "1 2\n2 3\n3 1\n4 5"}) {
    Dialect d = detect_ok(s);
    EXPECT_EQ(d.delimiter, Delimiter::Whitespace);
    EXPECT_EQ(d.width, 2u);
    EXPECT_FALSE(d.header);
    EXPECT_EQ(d.id_type, IdType::I64);
    EXPECT_TRUE(d.extra.empty());
    EXPECT_EQ(d.source_name, "source");
    EXPECT_EQ(d.target_name, "target");
    // The hint is an optional, so this checks that there is no hint at all, not that the hint says
    // undirected.
    EXPECT_FALSE(d.directed_hint);
    EXPECT_EQ(d.sampled_rows, 3u);  // the cut-off partial line is not looked at
  }
}

TEST(Detect, HeaderWithWeight) {
  Dialect d = detect_ok("source,target,weight\n1,2,0.5\n2,3,1.5\n");
  EXPECT_EQ(d.delimiter, Delimiter::Comma);
  ASSERT_TRUE(d.header);
  EXPECT_EQ(*d.header, (Fields{"source", "target", "weight"}));
  ASSERT_EQ(d.extra.size(), 1u);
  EXPECT_EQ(d.extra[0].name, "weight");
  EXPECT_EQ(d.extra[0].ty.kind(), K::F64);
  ASSERT_TRUE(d.weight);
  EXPECT_EQ(d.weight->first, "weight");
  EXPECT_EQ(d.weight->second, WeightKind::Strength);
  // Pins the key order and the names of the JSON form. The weight found above has no key of its
  // own there, an absent hint is written as null, and sampled_rows is 2 because the header row is
  // not counted.
  EXPECT_EQ(d.to_json(),
            R"({"delimiter":"comma","comments":[],"header":["source","target","weight"],"skip_lines":0,)"
            R"("quoted":false,"width":3,"id_type":"int64","source_name":"source","target_name":"target",)"
            R"("extra":[{"name":"weight","ty":"float64"}],"directed_hint":null,"sampled_rows":2,"notes":[]})");
}

// Under Detect, a first row of known endpoint names is a header in any letter case, even over rows
// of plain text, where types give no clue. Other names need numeric rows below them. Yes and No
// settle the matter without looking: `u,v` under No stays data.
TEST(Detect, HeaderRules) {
  struct Case {
    std::string_view sample;
    HeaderChoice choice;
    bool header;
  } cases[] = {
      {"a\tb\nx\ty\n", HeaderChoice::Detect, false},
      {"from\tto\nx\ty\n", HeaderChoice::Detect, true},
      {"Source\tTARGET\nx\ty\n", HeaderChoice::Detect, true},
      {"name,kind\n1,x\n2,y\n", HeaderChoice::Detect, true},   // numeric first column decides
      {"NaN,2\n1,2\n3,4\n", HeaderChoice::Detect, false},      // NaN is number text
      {"1,2\n", HeaderChoice::Detect, false},
      {"a,b\nc,d\n", HeaderChoice::Yes, true},
      {"u,v\nc,d\n", HeaderChoice::No, false},
  };
  for (const auto& c : cases) {
    DialectChoices ch;
    ch.header = c.choice;
    EXPECT_EQ(detect_ok(c.sample, ch).header.has_value(), c.header) << c.sample;
  }
}

TEST(Detect, DelimiterChoice) {
  // Comma and semicolon both split each line into two columns here, and comma wins the tie.
  EXPECT_EQ(detect_ok("a;b,c\nd;e,f\n").delimiter, Delimiter::Comma);
  // Commas on fewer than half of the lines: comma is not tried.
  EXPECT_EQ(detect_ok("a b\nc d\ne,f g\n").delimiter, Delimiter::Whitespace);
  // Chosen delimiter.
  DialectChoices semi;
  // A chosen delimiter is used as given, without trying the others.
  semi.delimiter = Delimiter::Semicolon;
  EXPECT_EQ(detect_ok("a;b\nc;d\n", semi).delimiter, Delimiter::Semicolon);
}

// Two lines have two fields and two have three: the tie goes to the larger width, 3, but half of
// the lines is not enough to pass. In the second sample three of four lines agree on 2, which
// passes although `x` does not split at all.
TEST(Detect, ColumnCheckRatios) {
  std::vector<std::string_view> lines = {"a,b", "a,b,c", "a,b", "a,b,c"};
  auto c = check_columns(lines, lines.size(), Delimiter::Comma);
  EXPECT_EQ(c.width, 3u);
  EXPECT_FALSE(c.passes);
  std::vector<std::string_view> ok = {"a,b", "a,b", "a,b", "x"};
  c = check_columns(ok, ok.size(), Delimiter::Comma);
  EXPECT_TRUE(c.passes);
  EXPECT_EQ(c.width, 2u);
}

TEST(Detect, Failures) {
  DialectChoices yes;
  yes.header = HeaderChoice::Yes;
  DialectChoices pipe;
  // A chosen delimiter that does not fit is an error naming it; detection does not fall back to
  // the comma that would have worked.
  pipe.delimiter = Delimiter::Pipe;
  // Enough empty lines to push the edge after them out of what detection looks at, so the file
  // counts as empty despite that edge.
  std::string blanks(25'000, '\n');
  struct Case {
    std::string sample;
    DialectChoices choices;
    std::string want;
  } cases[] = {
      {std::string("1 2\n3\0 4\n", 9), {}, "the file contains NUL bytes, so it is not text"},
      {"", {}, "the file is empty"},
      {" \t\r\n\n", {}, "the file is empty"},
      {blanks + "1 2\n", {}, "the file is empty"},
      {"# a\n# b\n", {}, "the file has only comment lines"},
      {"abc\ndef\n", {}, "no delimiter (tab, comma, semicolon, pipe or spaces) splits the lines into at least two columns"},
      {"a,b\nc,d\n", pipe, "splitting on pipe does not give at least two columns on most lines"},
      {"a,b\n", yes, "the file has a header row but no data rows"},
      {"src,dst\n", {}, "the file has a header row but no data rows"},  // two aliases need no rows under them
  };
  // The samples with a NUL are built with an explicit length, since a string made from a bare
  // literal would end at the NUL. ASSERT guards the next line: error() may not be called on a
  // result that holds a value.
  for (const auto& c : cases) {
    auto d = detect(c.sample, "g.txt", c.choices);
    ASSERT_FALSE(d) << c.want;
    EXPECT_EQ(d.error(), c.want);
  }
  // A NUL only in the cut-off partial line does not count.
  EXPECT_TRUE(detect(std::string("1 2\n2 3\n4\0", 10), "g", {}));
}

// Three `#` lines over two data rows are kept as data and leave a note, while the same three over
// a single row are comments. With two marks in use the result is `#%`, although the `%` line comes
// first in the sample.
TEST(Detect, Comments) {
  Dialect d = detect_ok("# a\n# b\n# c\n1 2\n3 4\n");
  EXPECT_TRUE(d.comments.empty());
  ASSERT_EQ(d.notes.size(), 1u);
  EXPECT_EQ(d.notes[0], "most lines start with `#`, so it is read as data, not as a comment");
  d = detect_ok("# a\n# b\n# c\n1 2\n");
  EXPECT_EQ(d.comments, "#");
  d = detect_ok("% x\n# y\n1 2\n3 4\n5 6\n");
  EXPECT_EQ(d.comments, "#%");
}

// A hint pairs the direction with the text that gave it. Mention of unordered pairs outweighs the
// word `Directed` before it, `skew-symmetric` is reported as `symmetric`, and `bip` gives no hint.
// After a Matrix Market banner the size line is passed over, which is the 1 in `skip`.
TEST(Detect, DirectionHints) {
  struct Case {
    std::string sample;
    std::string name;
    std::optional<std::pair<bool, std::string>> want;
    std::uint64_t skip;
  } cases[] = {
      {"# Directed graph; each unordered pair of nodes is saved once\n1 2\n", "g", std::pair{false, "header comment `Directed graph; each unordered pair of nodes is saved once`"}, 0},
      {"# Undirected graph\n1 2\n", "g", std::pair{false, "header comment `Undirected graph`"}, 0},
      {"#  directed \n1 2\n", "g", std::pair{true, "header comment `directed`"}, 0},
      {"%%MatrixMarket matrix coordinate real symmetric\n3 3 2\n1 2 1.0\n2 3 1.0\n", "m.mtx", std::pair{false, "Matrix Market header says `symmetric`"}, 1},
      {"%%MatrixMarket matrix coordinate real skew-symmetric\n3 3 1\n1 2 1.0\n", "m", std::pair{false, "Matrix Market header says `symmetric`"}, 1},
      {"%%MatrixMarket matrix coordinate real general\n3 3 1\n1 2 1.0\n", "m", std::pair{true, "Matrix Market header says `general`"}, 1},
      {"% sym unweighted\n1 2\n", "k", std::pair{false, "KONECT header `% sym`"}, 0},
      {"% asym positive\n1 2\n", "k", std::pair{true, "KONECT header `% asym`"}, 0},
      {"% bip unweighted\n1 2\n", "k", std::nullopt, 0},
      {"1 2\n", "com-dblp.ungraph.txt", std::pair{false, "the file name `com-dblp.ungraph.txt`"}, 0},
  };
  for (const auto& c : cases) {
    Dialect d = detect_ok(c.sample, {}, c.name);
    EXPECT_EQ(d.directed_hint, c.want) << c.sample;
    EXPECT_EQ(d.skip_lines, c.skip) << c.sample;
  }
  // Takes the symmetric Matrix Market sample by its index, so a case inserted above it would
  // change what is checked here.
  Dialect mm = detect_ok(cases[3].sample, {}, "m.mtx");
  EXPECT_EQ(mm.comments, "%");
  EXPECT_EQ(mm.sampled_rows, 2u);  // the size line is not an edge
  // The value after the two endpoints is an extra column like any other.
  ASSERT_EQ(mm.extra.size(), 1u);
}

// An unnamed column is called `col` plus its position counted from 1. Whole numbers in the range
// of Unix times would otherwise pass for weights, so the choice is explained in a note. Under the
// header name `timestamp` the same values are no weight either, and no note is left.
TEST(Detect, ExtraColumnsAndWeights) {
  Dialect d = detect_ok("1 2 1300000000\n2 3 1300000500\n");
  ASSERT_EQ(d.extra.size(), 1u);
  EXPECT_EQ(d.extra[0].name, "col3");
  EXPECT_FALSE(d.weight);
  ASSERT_EQ(d.notes.size(), 1u);
  EXPECT_EQ(d.notes[0], "column 3 looks like Unix times, so it is the property `col3`, not a weight");

  d = detect_ok("u,v,timestamp\n1,2,1300000000\n2,3,1300000500\n");
  EXPECT_FALSE(d.weight);
  EXPECT_TRUE(d.notes.empty());

  // The header name picks the kind in any letter case and after a leading `#` is stripped: `dist`
  // is a distance, `count` a count, and an unknown name such as `foo` a strength. A numeric third
  // column without a header is named `weight` instead of `col3`.
  struct Case {
    std::string sample;
    std::optional<std::pair<std::string, WeightKind>> weight;
  } cases[] = {
      {"u,v,dist\n1,2,3\n2,3,4\n", std::pair{std::string("dist"), WeightKind::Distance}},
      {"u,v,Score\n1,2,3\n2,3,4\n", std::pair{std::string("Score"), WeightKind::Strength}},
      {"u,v,foo\n1,2,0.5\n2,3,4\n", std::pair{std::string("foo"), WeightKind::Strength}},
      {"u,v,# count\n1,2,1\n2,3,4\n", std::pair{std::string("count"), WeightKind::Count}},
      {"u,v,label,w\n1,2,x,1\n2,3,y,2\n", std::nullopt},  // only column 3 is ever a weight
      {"1 2 0.5\n2 3 1\n", std::pair{std::string("weight"), WeightKind::Strength}},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_ok(c.sample).weight, c.weight) << c.sample;

  // A repeated name gets its column position as a suffix, so the second `x`, in column 4, becomes
  // `x_4`. `id` gets one as well, although no other column in that sample uses it.
  d = detect_ok("s,t,x,x\n1,2,a,b\n3,4,c,d\n");
  ASSERT_EQ(d.extra.size(), 2u);
  EXPECT_EQ(d.extra[0].name, "x");
  EXPECT_EQ(d.extra[1].name, "x_4");
  d = detect_ok("s,t,id\n1,2,a\n3,4,c\n");
  EXPECT_EQ(d.extra[0].name, "id_3");
  d = detect_ok("1 2 a true\n2 3 b false\n3 1 a true\n");
  EXPECT_EQ(d.extra[0].name, "col3");
  EXPECT_EQ(d.extra[1].ty.kind(), K::Bool);
}

TEST(Detect, QuotingAndIdType) {
  Dialect d = detect_ok("\"a\",\"b\"\n\"c\",\"d\"\n");
  EXPECT_TRUE(d.quoted);
  EXPECT_EQ(d.id_type, IdType::Utf8);
  // A minus sign still makes an integer, but `04` turns the whole ID type to text: read as a
  // number it would become 4 and no longer match its source.
  d = detect_ok("1,2\n3,-4\n");
  EXPECT_EQ(d.id_type, IdType::I64);
  d = detect_ok("1,2\n3,04\n");
  EXPECT_EQ(d.id_type, IdType::Utf8);
  // Detection takes the text as given (the input reader has dropped a file's mark).
  DialectChoices no;
  no.header = HeaderChoice::No;
  // The literal is split after the mark because a hex escape takes in all hex digits that follow,
  // so `\xBF1` would be read as one escape. With the mark in front, the first ID is no longer a
  // number, and that makes all IDs text.
  d = detect_ok("\xEF\xBB\xBF" "1 2\n3 4\n", no);
  EXPECT_EQ(d.id_type, IdType::Utf8);
  // Under detection the marked first row reads as a header over numeric rows.
  d = detect_ok("\xEF\xBB\xBF" "1 2\n3 4\n");
  ASSERT_TRUE(d.header);
  EXPECT_EQ(d.source_name, "\xEF\xBB\xBF" "1");
  // A doubled quote in a quoted header name stands for one; unquoted names keep theirs.
  d = detect_ok("\"a \"\"b\"\"\",x\"\"y,\"w\"\"\"\n1,2,3\n2,3,4\n");
  ASSERT_TRUE(d.header);
  EXPECT_EQ(*d.header, (Fields{"a \"b\"", "x\"\"y", "w\""}));
  EXPECT_EQ(d.source_name, "a \"b\"");
}

// A byte that is not UTF-8 is written as U+FFFD (EF BF BD), and quotes and backslashes are
// escaped, so the output stays valid JSON. A hint that is present becomes a two-element array of
// direction and reason.
TEST(Detect, JsonEscapesAndInvalidUtf8) {
  Dialect d = detect_ok("# say \"directed\"\ns\xFF,t\\\n1,2\n3,4\n");
  std::string j = d.to_json();
  EXPECT_NE(j.find(R"("comments":["#"],"header":["s)" "\xEF\xBF\xBD" R"(","t\\"])"), std::string::npos) << j;
  EXPECT_NE(j.find(R"("directed_hint":[true,"header comment `say \"directed\"`"])"), std::string::npos) << j;
}

// A missing cell counts as a null and an empty one as an empty. Neither counts as a distinct
// value, appears in the samples or spoils the type, so two booleans beside them still give `bool`.
TEST(ColumnProfile, Table) {
  using Cells = std::vector<std::optional<std::string_view>>;
  auto prof = [](Cells cells) { return infer_column_type("c", cells); };
  ColumnPreview p = prof({"true", "false", std::nullopt, ""});
  EXPECT_EQ(p.proposed, "bool");
  EXPECT_EQ(p.nulls, 1u);
  EXPECT_EQ(p.empties, 1u);
  EXPECT_EQ(p.distinct, 2u);
  EXPECT_EQ(p.samples, (Fields{"true", "false"}));

  // Signs are accepted in integers, but a leading zero moves the column to float64. Booleans must
  // be lower case: one `TRUE` makes the column text.
  EXPECT_EQ(prof({"1", "+2", "-0"}).proposed, "int64");
  EXPECT_EQ(prof({"1", "01"}).proposed, "float64");
  EXPECT_EQ(prof({"1", "x"}).proposed, "utf8");
  EXPECT_EQ(prof({"inf", "NaN"}).proposed, "float64");
  EXPECT_EQ(prof({"TRUE", "false"}).proposed, "utf8");
  // Repetition makes text categorical: ten cells with one value qualify, five cells with five
  // values do not.
  Cells ten(10, "k");
  EXPECT_EQ(prof(ten).proposed, "categorical");
  EXPECT_EQ(prof({"a", "b", "c", "d", "e"}).proposed, "utf8");
  // The cells are views into these strings, so the vector is filled before any view is taken and
  // must outlive them. The 10,000 cells hold 1,001 distinct values, and although each recurs about
  // ten times the column stays utf8.
  std::vector<std::string> texts;
  for (int i = 0; i < 10000; ++i) texts.push_back("v" + std::to_string(i % 1001));
  Cells many(texts.begin(), texts.end());
  EXPECT_EQ(prof(many).proposed, "utf8");
  // With no value to judge by, the proposal falls back to utf8.
  ColumnPreview empty = prof({std::nullopt, ""});
  EXPECT_EQ(empty.proposed, "utf8");
  EXPECT_EQ(empty.distinct, 0u);
  EXPECT_TRUE(empty.samples.empty());
  // Seven distinct values, but at most five are kept as samples.
  EXPECT_EQ(prof({"a", "b", "c", "d", "e", "f", "g"}).samples.size(), 5u);
}

// Blanks and a leading `#` or `%` are stripped and case is ignored before names are compared. One
// name that is no endpoint alias, here `weight`, makes the whole answer false.
TEST(HeaderNames, AliasesAndNames) {
  std::vector<std::string_view> f = {" # Source ", "%TARGET"};
  EXPECT_TRUE(are_header_aliases(f));
  std::vector<std::string_view> g = {"source", "weight"};
  EXPECT_FALSE(are_header_aliases(g));
  // Columns are counted from 1. An empty name, a column past the end (4 of 3) and an absent header
  // all give no name, so a caller needs one fallback for the three.
  std::optional<std::vector<std::string>> h = std::vector<std::string>{"# from", "", "x"};
  EXPECT_EQ(header_name(h, 1), "from");
  EXPECT_EQ(header_name(h, 2), std::nullopt);
  EXPECT_EQ(header_name(h, 4), std::nullopt);
  EXPECT_EQ(header_name(std::nullopt, 1), std::nullopt);
}

}  // namespace
}  // namespace zorva::import::dialect
