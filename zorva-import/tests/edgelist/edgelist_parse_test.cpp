/*
 * Tests the edge-list reader from the inside out: fields to a row, a block to pieces, a file to
 * ordered batches, and a whole import with its restarts. The parsers hand finished batches to a
 * push step, here a Collector that keeps them as texts, and return either a line count or a
 * ParseFailure. In read_attempts, an ID, value or quote that contradicts the dialect leads to
 * another attempt with a changed dialect and a new sink, while a DatasetError ends the import. The
 * expected line numbers are therefore exact, because a user sees them in notes and errors.
 */
#include "edgelist/edgelist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "values/convert.h"
#include "test_files.h"

namespace zorva::import::edgelist {
namespace {

using dialect::Delimiter;
using dialect::Dialect;
using testing::gzip;
using testing::TempDir;
using K = PropType::Kind;

// A dialect as detection might return it, with no header and unquoted unless a test sets these.
// `width` counts the two ID columns as well, so it has to be changed together with `extra`.
Dialect make_dialect(Delimiter d, decl::IdType ids, std::vector<std::pair<std::string, K>> extra = {}) {
  Dialect dl;
  dl.delimiter = d;
  dl.id_type = ids;
  dl.width = 2 + extra.size();
  for (auto& [n, k] : extra) dl.extra.push_back({n, PropType::of(k)});
  dl.source_name = "source", dl.target_name = "target";
  return dl;
}

std::string key_text(std::string_view key, decl::IdType t) { return convert::render_id_key(key, t); }

// Renders a cell so that its type shows: text is in single quotes, so the text '7' differs from
// the integer 7, and floats have the six decimals of `std::to_string`, so 0.5 is 0.500000. Bool
// needs its own branch because `std::to_string` would print it as 1 or 0.
std::string cell_text(const PropValue& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Null>) return "null";
        else if constexpr (std::is_same_v<T, bool>) return x ? "true" : "false";
        else if constexpr (std::is_same_v<T, std::string>) return "'" + x + "'";
        else return std::to_string(x);
      },
      v);
}

// Collects pushed rows as "source>target[cells]" texts.
struct Collector {
  Collector(decl::IdType i, std::size_t c) : ids(i), columns(c) {}
  decl::IdType ids;
  std::size_t columns;
  std::vector<std::string> rows;
  // The returned step holds a pointer to this Collector, which must stay in place until parsing is
  // over; the helpers move `rows` out only after the parser has returned.
  PushStep step() {
    return [this](const RowBatch& b) -> DatasetResult<void> {
      for (std::size_t r = 0; r < b.rows(); ++r) {
        std::string s = key_text(b.source(r), ids) + ">" + key_text(b.target(r), ids);
        // Cells are fetched by row and number of extra columns, so `columns` must equal the size
        // of the dialect's `extra`.
        for (const auto& c : b.row_cells(r, columns)) s += " " + cell_text(c);
        rows.push_back(s);
      }
      return {};
    };
  }
};

// One text for each kind of failure. The three conflicts are tried first, so what remains for the
// final `std::get` is a DatasetError.
std::string describe(const ParseFailure& f) {
  if (auto* i = std::get_if<IdConflict>(&f)) return "id conflict line " + std::to_string(i->line) + ": " + i->text;
  if (auto* q = std::get_if<QuoteConflict>(&f)) return "quote conflict line " + std::to_string(q->line);
  if (auto* v = std::get_if<ValueConflict>(&f))
    return "value conflict line " + std::to_string(v->line) + " column " + std::to_string(v->column) + ": " + v->text;
  return std::get<DatasetError>(f).text();
}

// A lone ID leaves the target key empty, written "1>", and extra columns that are missing or blank
// become null. Integers are taken in plain form only: `01`, `007` and `+5` are conflicts, since
// reading them as numbers would lose how they were written. Value conflicts count the extra
// columns from 0, so "value 2" is `n`.
TEST(ConvertRow, Table) {
  Dialect d = make_dialect(Delimiter::Comma, decl::IdType::I64,
                           {{"w", K::F64}, {"ok", K::Bool}, {"n", K::I64}, {"s", K::Utf8}});
  Dialect text_ids = make_dialect(Delimiter::Comma, decl::IdType::Utf8);
  // A case with an empty `want` must add no row and give no error.
  struct Case {
    const Dialect* dialect;
    std::vector<std::string_view> fields;
    std::string want;  // the row, or the error
  } cases[] = {
      {&d, {"1", "-2", "0.5", "true", "7", "x"}, "1>-2 0.500000 true 7 'x'"},
      {&d, {"1"}, "1> null null null null"},
      {&d, {"1", "2", "", "", "", ""}, "1>2 null null null null"},
      {&d, {}, ""},
      {&d, {"1", "2", "x"}, "value 0: x"},
      {&d, {"1", "2", "1", "yes"}, "value 1: yes"},
      {&d, {"1", "2", "1", "TRUE", "+5"}, "value 2: +5"},
      {&d, {"1", "2", "1", "TRUE", "007"}, "value 2: 007"},
      {&d, {"a", "2"}, "id: a"},
      {&d, {"1", "01"}, "id: 01"},
      {&d, {"1", "\xFF"}, "id: \xEF\xBF\xBD"},
      {&d, {"1", "2", "3", "true", "4", "5", "6"}, "message: 7 columns where the file has 6"},
      {&d, {"1", "2", "3", "true", "4", "\xFF"}, "message: column `s` is not UTF-8"},
      {&text_ids, {"", "b"}, "message: an empty node ID"},
      {&text_ids, {"a\xC3", "b"}, "message: a node ID that is not UTF-8"},
      {&text_ids, {"a b", "c"}, "a b>c"},
  };
  for (const auto& c : cases) {
    RowBatch b;
    // Every case starts from a batch that already holds the row 9>9. Damage to earlier rows would
    // show, and a successful row is the one at index 1.
    ASSERT_FALSE(convert_row(std::vector<std::string_view>{"9", "9"}, *c.dialect, b));  // a prior row
    RowBatch before = b;
    auto err = convert_row(c.fields, *c.dialect, b);
    std::string got;
    if (err) {
      const char* kind = err->kind == RowError::Kind::IdConflict ? "id: "
                         : err->kind == RowError::Kind::ValueConflict ? "value " : "message: ";
      // The error is written as its kind, the column for value conflicts, and the text. In the ID
      // case with the byte FF the text holds U+FFFD, whose UTF-8 form is EF BF BD, so the message
      // stays printable.
      got = kind;
      if (err->kind == RowError::Kind::ValueConflict) got += std::to_string(err->column) + ": ";
      got += err->text;
      // A failed line leaves the batch as it was.
      EXPECT_EQ(b.keys, before.keys);
      EXPECT_EQ(b.key_ends, before.key_ends);
      // Two rows mean that the case added one. With neither an error nor a second row, `got` stays
      // empty, as the case without fields expects.
      EXPECT_EQ(b.cells.size(), before.cells.size());
    } else if (b.rows() == 2) {
      Collector col{c.dialect->id_type, c.dialect->extra.size()};
      ASSERT_TRUE(col.step()(b));
      got = col.rows[1];
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST(CutPieces, WholeLinesOfAtLeastAPiece) {
  std::string block;
  while (block.size() < 3 * kPieceBytes) block += "123456 654321\n";
  // An unfinished last line, which must still end up in a piece.
  block += "tail";
  auto ends = split_pieces(block);
  ASSERT_EQ(ends.size(), 3u);  // the third piece would end past the block: it takes the rest
  std::size_t start = 0;
  // The last piece is left out of the loop: it takes what is left and need not end in a line feed.
  // The others must be cut right after one, or a row would be split between two pieces.
  for (std::size_t i = 0; i + 1 < ends.size(); ++i) {
    EXPECT_GE(ends[i] - start, kPieceBytes);
    EXPECT_EQ(block[ends[i] - 1], '\n');
    start = ends[i];
  }
  EXPECT_EQ(ends.back(), block.size());
  // An empty block gives no pieces, not one empty piece.
  EXPECT_TRUE(split_pieces("").empty());
}

struct ChunkRun {
  Result<std::uint64_t, ParseFailure> result;
  std::vector<std::string> rows;
};

// Parses a file and returns the outcome with the rows pushed up to then, on failure too. The
// parser is told the name "g.txt" whatever the path is, so its messages carry that name, while
// errors from the reader carry the real path.
ChunkRun run_chunks(const std::filesystem::path& p, const Dialect& d, ChunkOptions opt = {},
                    const std::atomic<bool>* cancel = nullptr) {
  auto reader = sources::open_reader(p, sources::make_counter());
  EXPECT_TRUE(reader);
  Collector col{d.id_type, d.extra.size()};
  auto r = parse_chunks(*reader, "g.txt", d, cancel, col.step(), opt);
  return {std::move(r), std::move(col.rows)};
}

TEST(ParseChunks, SkipsHeaderAfterBlankAndCommentLines) {
  TempDir dir;
  Dialect d = make_dialect(Delimiter::Whitespace, decl::IdType::I64);
  d.comments = "#";
  d.header = std::vector<std::string>{"src", "dst"};
  auto p = dir.write("g.txt", "# c\n\n   \n  # indented\nsrc dst\n1 2\r\n \t\n2 3\n3\nx y\n");
  auto run = run_chunks(p, d);
  ASSERT_FALSE(run.result);
  EXPECT_EQ(describe(run.result.error()), "id conflict line 10: x");
  EXPECT_TRUE(run.rows.empty());  // rows of the failing piece are not pushed
  // The same text without the bad last line.
  p = dir.write("g.txt", "# c\n\n   \n  # indented\nsrc dst\n1 2\r\n \t\n2 3\n3\n");
  run = run_chunks(p, d);
  ASSERT_TRUE(run.result);
  // Counts lines of the file and not rows: 9 lines give 3 rows.
  EXPECT_EQ(*run.result, 9u);
  EXPECT_EQ(run.rows, (std::vector<std::string>{"1>2", "2>3", "3>"}));
}

// Integer pairs take a quicker way through conversion than other lines; both ways must
// agree on every line near the border between them.
TEST(ParseChunks, IntegerPairsNearTheQuickShape) {
  // Cases on both sides of the quick shape: 18-digit numbers, the two limits of int64 and the
  // first value past them, spaces and carriage returns around an ID, signs and leading zeros, and
  // characters that belong to another delimiter.
  struct Case {
    Delimiter delimiter;
    std::string line;
    std::string want;  // the row, or the failure
  } cases[] = {
      {Delimiter::Comma, "1,2", "1>2"},
      {Delimiter::Comma, "-7,0", "-7>0"},
      {Delimiter::Comma, "1,2\r", "1>2"},
      {Delimiter::Comma, "1,2\r\r", "1>2"},
      {Delimiter::Comma, "123456789012345678,-123456789012345678", "123456789012345678>-123456789012345678"},
      {Delimiter::Comma, "9223372036854775807,-9223372036854775808", "9223372036854775807>-9223372036854775808"},
      {Delimiter::Comma, "9223372036854775808,1", "id conflict line 2: 9223372036854775808"},
      {Delimiter::Comma, "01,2", "id conflict line 2: 01"},
      {Delimiter::Comma, "1,-0", "id conflict line 2: -0"},
      {Delimiter::Comma, "1,+2", "id conflict line 2: +2"},
      {Delimiter::Comma, " 1 ,\t2 ", "1>2"},
      {Delimiter::Comma, "\"1\",2", "quote conflict line 2"},
      {Delimiter::Comma, "1,2,3", "validation error: g.txt: line 2: 3 columns where the file has 2"},
      {Delimiter::Comma, "1", "1>"},
      {Delimiter::Comma, "1;2", "id conflict line 2: 1;2"},
      {Delimiter::Comma, "#1,2", ""},
      {Delimiter::Tab, "3\t4", "3>4"},
      {Delimiter::Tab, "3 4", "id conflict line 2: 3 4"},
      {Delimiter::Whitespace, "5 6", "5>6"},
      {Delimiter::Whitespace, "5 \t 6\t", "5>6"},
      {Delimiter::Pipe, "5|6", "5>6"},
      {Delimiter::Semicolon, "5;-6", "5>-6"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    Dialect d = make_dialect(c.delimiter, decl::IdType::I64);
    d.comments = "#";
    const std::string sep(1, c.delimiter == Delimiter::Comma       ? ','
                             : c.delimiter == Delimiter::Tab       ? '\t'
                             : c.delimiter == Delimiter::Pipe      ? '|'
                             : c.delimiter == Delimiter::Semicolon ? ';'
                                                                   : ' ');
    // A plain pair that surely has the quick shape, written with the delimiter of the case.
    const std::string quick = "0" + sep + "0";
    // The line between two quick lines, and as the last line without a line feed.
    for (const auto& [text, around] : {std::pair{quick + "\n" + c.line + "\n" + quick + "\n", 2u},
                                       std::pair{quick + "\n" + c.line, 1u}}) {
      SCOPED_TRACE(c.line);
      // `around` is the number of quick rows in the text, 2 or 1. One row more means that the case
      // line gave a row, at index 1 after the first quick row; exactly `around` means that it was
      // skipped and `got` stays empty.
      auto run = run_chunks(dir.write("g.txt", text), d);
      std::string got;
      if (!run.result) got = describe(run.result.error());
      else if (run.rows.size() == around + 1) got = run.rows[1];
      else if (run.rows.size() != around) got = "unexpected rows";
      EXPECT_EQ(got, c.want);
    }
  }
}

TEST(ParseChunks, MessagesNameFileAndLine) {
  TempDir dir;
  Dialect d = make_dialect(Delimiter::Comma, decl::IdType::Utf8);
  // A million commas separate 1,000,001 empty fields, and the message must give the full number
  // instead of stopping at the first one too many.
  auto wide = dir.write("wide.txt", "a,b\n" + std::string(1'000'000, ',') + "\n");
  auto w = run_chunks(wide, d);
  ASSERT_FALSE(w.result);
  EXPECT_EQ(describe(w.result.error()), "validation error: g.txt: line 2: 1000001 columns where the file has 2");
  auto p = dir.write("g.txt", "a,b\nb,c\nc,d,e\n");
  auto run = run_chunks(p, d);
  ASSERT_FALSE(run.result);
  EXPECT_EQ(describe(run.result.error()), "validation error: g.txt: line 3: 3 columns where the file has 2");
  // A comma-delimited line of spaces is blank and is skipped like an empty line.
  p = dir.write("h.txt", "a,b\n   \nb,c");
  run = run_chunks(p, d);
  ASSERT_TRUE(run.result);
  EXPECT_EQ(*run.result, 2u);  // the last line has no line feed and is not counted
  EXPECT_EQ(run.rows, (std::vector<std::string>{"a>b", "b>c"}));
}

// The file is a little over 2 MB and the blocks are 70,000 bytes, so rows come from some thirty
// blocks. Row i starts with i, which makes a lost, repeated or misplaced row visible.
TEST(ParseChunks, ManyBlocksKeepOrderAndExactLines) {
  TempDir dir;
  Dialect d = make_dialect(Delimiter::Tab, decl::IdType::I64, {{"w", K::I64}});
  std::string content;
  const int n = 150'000;
  for (int i = 1; i <= n; ++i) content += std::to_string(i) + "\t" + std::to_string(i + 1) + "\t" + std::to_string(i % 7) + "\n";
  ChunkOptions small;
  small.block_bytes = 70'000;  // many blocks, several pieces each at the default piece size
  auto p = dir.write("g.txt", content);
  auto run = run_chunks(p, d, small);
  ASSERT_TRUE(run.result) << describe(run.result.error());
  EXPECT_EQ(*run.result, static_cast<std::uint64_t>(n));
  ASSERT_EQ(run.rows.size(), static_cast<std::size_t>(n));
  EXPECT_EQ(run.rows[0], "1>2 1");
  EXPECT_EQ(run.rows[n - 1], std::to_string(n) + ">" + std::to_string(n + 1) + " " + std::to_string(n % 7));

  // Two bad lines: the earlier one is reported, with its line in the whole file, and
  // only rows of earlier pieces have been pushed.
  std::string bad = content;
  // Offset of the first character of a line, counted from 1. It scans `bad` anew on each call, so
  // it stays right after an edit that changes the length.
  auto line_start = [&](int line) {
    std::size_t pos = 0;
    for (int i = 1; i < line; ++i) pos = bad.find('\n', pos) + 1;
    return pos;
  };
  bad.replace(line_start(140'001), 1, "z");
  bad.replace(line_start(123'457), 1, "2.5");
  auto q = dir.write("bad.txt", bad);
  auto gz = dir.write("bad.txt.gz", gzip(bad));
  // Read plain and compressed, since the reported line must not depend on how the bytes arrive.
  for (const auto& path : {q, gz}) {
    auto r = run_chunks(path, d, small);
    ASSERT_FALSE(r.result);
    EXPECT_EQ(describe(r.result.error()), "id conflict line 123457: 2.523457");
    // 123,456 good rows come before the bad line, but those in the same piece as it are dropped,
    // so fewer must have been pushed.
    EXPECT_LT(r.rows.size(), 123'456u);
    // What was pushed must be an unbroken run from row 1: row i at index i - 1.
    for (std::size_t i = 0; i < r.rows.size(); ++i)
      ASSERT_EQ(r.rows[i].substr(0, r.rows[i].find('>')), std::to_string(i + 1));
  }
}

TEST(ParseChunks, CancelLongLineAndReadErrors) {
  TempDir dir;
  Dialect d = make_dialect(Delimiter::Whitespace, decl::IdType::I64);
  auto p = dir.write("g.txt", "1 2\n");
  // Set before parsing starts, so even this one-line file must end as cancelled.
  std::atomic<bool> cancel{true};
  auto run = run_chunks(p, d, {}, &cancel);
  ASSERT_FALSE(run.result);
  EXPECT_EQ(describe(run.result.error()), "cancelled");

  std::string long_line(3 * 1'048'576, '7');
  auto l = dir.write("long.txt", "1 2\n" + long_line + " 3\n");
  ChunkOptions opt;
  opt.block_bytes = 65'536;
  // The long line is 3 MiB, three times this limit and many times the block, so it has to be
  // refused while the reader is still looking for its end.
  opt.max_line_bytes = 1'048'576;
  run = run_chunks(l, d, opt);
  ASSERT_FALSE(run.result);
  EXPECT_EQ(describe(run.result.error()), "limit exceeded: g.txt: a line longer than 1 MB");

  std::string gz = gzip(std::string(200'000, '1') + " 2\n");
  // A gzip stream ends in 8 bytes of checksum and length. Cutting 10 removes these and a little of
  // the compressed data.
  auto t = dir.write("t.gz", gz.substr(0, gz.size() - 10));
  run = run_chunks(t, d);
  ASSERT_FALSE(run.result);
  // The reader found this one, hence the real path in the message and not "g.txt".
  EXPECT_EQ(describe(run.result.error()), "format error: " + t.string() + ": gzip stream: unexpected end of file");

  // A reading error after whole blocks: every row before it is handed over, in order,
  // though the next block is read while one is pushed.
  std::string lines;
  // These lines take about 700 KB, which is more than ten blocks of 65,536 bytes, before the line
  // that cannot be read.
  const int n = 60'000;
  for (int i = 1; i <= n; ++i) lines += std::to_string(i) + " " + std::to_string(i + 1) + "\n";
  auto many = dir.write("many.txt", lines + long_line + " 3\n");
  run = run_chunks(many, d, opt);
  ASSERT_FALSE(run.result);
  EXPECT_EQ(describe(run.result.error()), "limit exceeded: g.txt: a line longer than 1 MB");
  // Unlike a conflict in a line, a reading error costs none of the rows before it: all 60,000 are
  // pushed.
  ASSERT_EQ(run.rows.size(), static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) ASSERT_EQ(run.rows[i], std::to_string(i + 1) + ">" + std::to_string(i + 2));
}

// The counterpart of run_chunks for quoted files. `rows` is replaced on failure too, and "q.csv"
// is the name that messages carry.
Result<std::uint64_t, ParseFailure> run_quoted(const std::filesystem::path& p, const Dialect& d,
                                               std::vector<std::string>& rows,
                                               const std::atomic<bool>* cancel = nullptr) {
  auto reader = sources::open_reader(p, sources::make_counter());
  EXPECT_TRUE(reader);
  Collector col{d.id_type, d.extra.size()};
  auto r = parse_quoted(*reader, "q.csv", d, cancel, col.step());
  rows = std::move(col.rows);
  return r;
}

// Spaces around a quoted field go, spaces inside the quotes stay, a doubled quote becomes one, and
// a line feed inside quotes belongs to the field. Blank lines are skipped. The `#` line ahead of
// the header is a comment, but the later lines that start with `%` or `#` are read as data,
// although both are comment characters of this dialect.
TEST(ParseQuoted, TrimsLikeTheUnquotedPath) {
  TempDir dir;
  Dialect d = make_dialect(Delimiter::Comma, decl::IdType::Utf8, {{"label", K::Utf8}});
  d.comments = "#%";
  d.header = std::vector<std::string>{"s", "t", "label"};
  d.quoted = true;
  auto p = dir.write("q.csv",
                     "# comment\n"
                     "s,t,label\n"
                     "\"1\", \"2\" , \"a, \"\"b\"\"\"\n"
                     "1, 2 ,\" padded \"\n"
                     "\n"
                     "   \r\n"
                     "\"x\",\"multi\nline\"\n"
                     "%data,y\n"
                     "  # not a comment here,z\n");
  std::vector<std::string> rows;
  auto r = run_quoted(p, d, rows);
  ASSERT_TRUE(r) << describe(r.error());
  EXPECT_EQ(rows, (std::vector<std::string>{"1>2 'a, \"b\"'", "1>2 ' padded '", "x>multi\nline null",
                                            "%data>y null", "# not a comment here>z null"}));

  // Line numbers are those where the record starts, over multi-line records.
  auto bad = dir.write("bad.csv", "s,t\n\"a\n\nb\",c\n\"d\",\"e\",\"f\",\"g\"\n");
  // The next inputs have two columns, so `extra`, `width` and `header` have to change together.
  d.extra.clear();
  d.width = 2;
  d.header = std::vector<std::string>{"s", "t"};
  r = run_quoted(bad, d, rows);
  ASSERT_FALSE(r);
  EXPECT_EQ(describe(r.error()), "validation error: q.csv: line 5: 4 columns where the file has 2");

  auto wide = dir.write("wide.csv", "s,t\n\"a\"" + std::string(500'000, ',') + "\n");
  r = run_quoted(wide, d, rows);
  ASSERT_FALSE(r);
  EXPECT_EQ(describe(r.error()), "validation error: q.csv: line 2: 500001 columns where the file has 2");

  Dialect ints = make_dialect(Delimiter::Comma, decl::IdType::I64);
  ints.quoted = true;
  auto q = dir.write("ints.csv", "\"1\",\"2\"\n\"3\", \"x\"\n");
  r = run_quoted(q, ints, rows);
  ASSERT_FALSE(r);
  EXPECT_EQ(describe(r.error()), "id conflict line 2: x");

  std::atomic<bool> cancel{true};
  r = run_quoted(q, ints, rows, &cancel);
  ASSERT_FALSE(r);
  EXPECT_EQ(describe(r.error()), "cancelled");
}

TEST(ParseRecords, EarliestFailureAcrossChunks) {
  Dialect d = make_dialect(Delimiter::Comma, decl::IdType::I64);
  std::vector<Record> recs;
  for (std::uint64_t i = 1; i <= 10'000; ++i) recs.push_back({i * 2, {std::to_string(i), "1"}, 2});
  // Index 9000 comes after index 5000, so this failure must not be the one reported.
  recs[9000].fields[1] = "b";
  recs[5000].fields[0] = "a";
  recs[100] = Record{201, {""}, 1};  // an empty line adds nothing
  Collector col{d.id_type, 0};
  auto r = parse_records(recs, "r.csv", d, col.step());
  ASSERT_FALSE(r);
  EXPECT_EQ(describe(r.error()), "id conflict line 10002: a");
  // 4096 records make the first chunk, and one of them is the empty record at index 100. The bad
  // record is in the second chunk, which pushes nothing.
  EXPECT_EQ(col.rows.size(), 4095u);  // the first chunk, without its empty record
}

TEST(DetectFile, FailuresNameTheFile) {
  TempDir dir;
  const std::string supported =
      ". Supported: edge list (.txt .csv .tsv .edges .el, whitespace / tab / comma / semicolon separated, "
      "optional header and # or % comments), GraphML (.graphml), GEXF (.gexf), GML (.gml), Pajek (.net), "
      "node-link JSON (.json) and table-set manifests (graph.json); any of them may be gzip-compressed (.gz)";
  auto empty = dir.write("e.txt", "");
  auto r = detect_file(empty, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "validation error: " + empty.string() + ": not a graph file Zorva recognises. Read as an edge list: the file is empty" + supported);
  // The length, 10, is given because the text has a NUL in it, at which a plain C string would
  // end.
  auto bin = dir.write("b.txt.gz", gzip(std::string("1 2\n\0\x01\x02 3\n", 10)));
  r = detect_file(bin, {});
  ASSERT_FALSE(r);
  // `message()` has no "validation error: " in front, which `text()` adds.
  EXPECT_EQ(r.error().message(),
            bin.string() + ": not a graph file Zorva recognises. Read as an edge list: the file contains NUL bytes, so it is not text" + supported);
  std::string gz = gzip(std::string(100'000, '5'));
  // Only the last 8 bytes go, the checksum and length that end a gzip stream. The damage must be
  // reported as such and not as an unknown format.
  auto trunc = dir.write("t.gz", gz.substr(0, gz.size() - 8));
  r = detect_file(trunc, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "format error: " + trunc.string() + ": gzip stream: unexpected end of file");
  auto ok = dir.write("ok.tsv.gz", gzip("a\tb\n"));
  auto d = detect_file(ok, {});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->delimiter, Delimiter::Tab);
}

// Direction comes from the request if there is one, then from a hint in the file, then from the
// default; the request wins even against an opposite hint. The reason is kept for the notes and
// policies.
TEST(ReaderDecisions, DirectionAndSize) {
  Dialect d = make_dialect(Delimiter::Whitespace, decl::IdType::I64);
  auto dir = decide_direction(std::nullopt, d);
  EXPECT_TRUE(dir.directed);
  EXPECT_EQ(dir.reason,
            "the default for edge lists; pass --undirected if each line is an undirected pair");
  d.directed_hint = std::pair{false, std::string("KONECT header `% sym`")};
  dir = decide_direction(std::nullopt, d);
  EXPECT_FALSE(dir.directed);
  EXPECT_EQ(dir.reason, "from KONECT header `% sym`");
  dir = decide_direction(true, d);
  EXPECT_TRUE(dir.directed);
  EXPECT_EQ(dir.reason, "as requested");

  std::string head;
  for (int i = 0; i < 100; ++i) head += "1234 5678\n";  // 10 bytes a line
  // 1,000,000 bytes at 10 bytes a line give 100,000 edges, and an eighth of that, 12,500, is the
  // estimate for nodes.
  SizeHints h = estimate_size(1'000'000, false, head);
  EXPECT_EQ(h.edges, 100'000u);
  EXPECT_EQ(h.nodes, 12'500u);
  h = estimate_size(1'000'000, true, head);  // gzip: four times the compressed length
  EXPECT_EQ(h.edges, 400'000u);
  // Nothing to measure: no edges, and the node estimate stays at its minimum of 1024.
  h = estimate_size(0, false, "");
  EXPECT_EQ(h.edges, 0u);
  EXPECT_EQ(h.nodes, 1024u);
  // Four times this length does not fit in 64 bits, so the estimate has to saturate. Edges stop at
  // 2^31 and nodes at 2^26, a limit of their own, as an eighth of the edges would be 2^28.
  h = estimate_size(UINT64_MAX, true, "\n");
  EXPECT_EQ(h.edges, 2'147'483'648u);
  EXPECT_EQ(h.nodes, 67'108'864u);
}

// apply_restart changes the dialect in place and returns the note about it, so each call here
// starts from the types the previous one left.
TEST(ReaderDecisions, RestartsWidenTypes) {
  Dialect d = make_dialect(Delimiter::Comma, decl::IdType::I64, {{"w", K::I64}, {"flag", K::Bool}});
  d.weight = std::pair{std::string("w"), decl::WeightKind::Strength};
  EXPECT_EQ(weight_column(d), "w");
  EXPECT_EQ(apply_restart(d, IdConflict{9, "abc"}), "line 9 has the ID `abc`, so IDs are text, not integers");
  EXPECT_EQ(d.id_type, decl::IdType::Utf8);
  EXPECT_EQ(apply_restart(d, ValueConflict{12, 0, "2.5"}), "line 12 has `2.5` in column `w`, so it is float64 instead of int64");
  EXPECT_EQ(weight_column(d), "w");
  // `3` would be a valid float, but a reported conflict moves a float column on to utf8 in any
  // case; the text is not parsed again to decide.
  EXPECT_EQ(apply_restart(d, ValueConflict{20, 0, "3"}), "line 20 has `3` in column `w`, so it is utf8 instead of float64");
  EXPECT_EQ(weight_column(d), std::nullopt);  // a text column loses the weight role
  // A bool column widens by the value met: a number such as `7` makes it float64, while `yes`
  // below makes it utf8 at once.
  EXPECT_EQ(apply_restart(d, ValueConflict{3, 1, "7"}), "line 3 has `7` in column `flag`, so it is float64 instead of bool");
  Dialect e = make_dialect(Delimiter::Comma, decl::IdType::I64, {{"flag", K::Bool}});
  EXPECT_EQ(apply_restart(e, ValueConflict{4, 0, "yes"}), "line 4 has `yes` in column `flag`, so it is utf8 instead of bool");
  // One extra column: at most four restarts, the fifth request fails.
  EXPECT_FALSE(restart_limit_exceeded(4, 1));
  EXPECT_TRUE(restart_limit_exceeded(5, 1));
}

TEST(ReaderDecisions, Policies) {
  Dialect d = make_dialect(Delimiter::Whitespace, decl::IdType::I64);
  auto p = policies(d, Direction{false, "as requested"}, "{}");
  // Checked first, because `p[...]` below would add an empty entry for a key that is missing.
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p.begin()->first, "dialect");  // kept in key order
  EXPECT_EQ(p["dialect"], d.to_json());
  EXPECT_EQ(p["directed"], "false (as requested)");
  EXPECT_EQ(p["edge_roles"], "{}");
  EXPECT_EQ(p["format"], "edge list");
}

// The notes have a fixed order: format, columns, direction, the dialect's notes, then the
// restarts. Tests elsewhere rely on it when they look at the first or the last note.
TEST(ReaderDecisions, SummaryNotes) {
  Dialect d = make_dialect(Delimiter::Tab, decl::IdType::I64, {{"weight", K::F64}, {"t", K::I64}});
  d.comments = "#%";
  d.header = std::vector<std::string>{"a", "b", "weight", "t"};
  d.source_name = "a", d.target_name = "b";
  d.notes = {"dialect note"};
  auto notes = summary_notes(d, true, std::string("weight"), Direction{false, "as requested"}, {"restart note"});
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "edge list (gzip): tab delimiter, header row, # and % comments, integer IDs",
                       "columns: a, b, weight, t; edge weight `weight`", "undirected: as requested",
                       "dialect note", "restart note"}));
  Dialect w = make_dialect(Delimiter::Whitespace, decl::IdType::Utf8);
  notes = summary_notes(w, false, std::nullopt, Direction{true, "x"}, {});
  EXPECT_EQ(notes[0], "edge list: whitespace delimiter, no header, text IDs");
  EXPECT_EQ(notes[1], "columns: source, target");
}

// A sink that keeps nodes and edges as texts, for checking what an import delivered.
struct FakeSink : RowSink {
  decl::IdType ids;
  std::size_t columns;
  std::map<std::string, std::uint32_t, std::less<>> index;
  std::vector<std::string> nodes, edges;
  // Number of edges the sink takes before it refuses one: 1 lets the first through and fails on
  // the second. Unset, it accepts all.
  std::optional<std::size_t> fail_at_edge;
  FakeSink(decl::IdType i, std::size_t c) : ids(i), columns(c) {}
  DatasetResult<std::pair<std::uint32_t, bool>> intern(std::string_view key) override {
    // A new key gets the number of keys held so far, so numbers run 0, 1, 2 in order of first
    // appearance. A known key keeps its number, and `fresh` is false for it.
    auto [it, fresh] = index.emplace(std::string(key), static_cast<std::uint32_t>(index.size()));
    return std::pair{it->second, fresh};
  }
  DatasetResult<void> push_node(std::string_view key) override {
    nodes.push_back(key_text(key, ids));
    return {};
  }
  DatasetResult<void> push_edge(std::uint32_t s, std::uint32_t t, std::span<const PropValue> cells) override {
    if (fail_at_edge && edges.size() == *fail_at_edge) return fail(DatasetError::limit("edge count"));
    std::string e = std::to_string(s) + ">" + std::to_string(t);
    for (const auto& c : cells) e += " " + cell_text(c);
    edges.push_back(e);
    return {};
  }
};

// Stands in for the store in read_attempts: each attempt gets a new FakeSink, so nothing from an
// abandoned attempt can reach the result.
struct Attempts {
  std::vector<Dialect> seen;  // the dialect of every attempt
  std::optional<std::size_t> fail_at_edge;
  // The factory holds a pointer to this object, which has to live until read_attempts returns.
  SinkFactory factory() {
    return [this](const AttemptSetup& a) -> DatasetResult<std::unique_ptr<RowSink>> {
      // Copied before the sink is made, so `seen` keeps the types as they were at that attempt,
      // whatever a restart changes later.
      seen.push_back(a.dialect);
      auto s = std::make_unique<FakeSink>(a.dialect.id_type, a.dialect.extra.size());
      s->fail_at_edge = fail_at_edge;
      return std::unique_ptr<RowSink>(std::move(s));
    };
  }
};

// The unchecked cast holds for outcomes whose sink came from Attempts::factory, which makes
// nothing but FakeSink.
FakeSink& sink_of(ReadOutcome& o) { return static_cast<FakeSink&>(*o.sink); }

// Row `b a` numbers b as 0 and a as 1; the lone `c` becomes node 2 without an edge; `a a` and `a
// b` then give 1>1 and 1>0 with no new nodes.
TEST(PushRow, NumbersNodesInFirstAppearance) {
  Dialect d = make_dialect(Delimiter::Whitespace, decl::IdType::Utf8);
  RowBatch b;
  for (auto line : std::vector<std::vector<std::string_view>>{{"b", "a"}, {"c"}, {"a", "a"}, {"a", "b"}})
    ASSERT_FALSE(convert_row(line, d, b));
  FakeSink sink(d.id_type, 0);
  ASSERT_TRUE(push_row(b, 0, sink));
  EXPECT_EQ(sink.nodes, (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(sink.edges, (std::vector<std::string>{"0>1", "1>1", "1>0"}));  // self-loops and repeats pass
  FakeSink full(d.id_type, 0);
  // The second edge, 1>1, is refused, and the sink's error must come back unchanged.
  full.fail_at_edge = 1;
  auto r = push_row(b, 0, full);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "limit exceeded: edge count");
}

TEST(ReadAttempts, TextIdPastTheHeadRestartsOnce) {
  TempDir dir;
  std::string text;
  int line = 0;
  // 4,300,000 is more than the 4 MiB, or 4,194,304 bytes, that detection reads as the head, so the
  // text ID at the end comes as a surprise.
  while (text.size() < 4'300'000) {
    ++line;
    text += std::to_string(line) + " " + std::to_string(line + 1) + "\n";
  }
  text += "x " + std::to_string(line) + "\n";
  auto p = dir.write("big.txt", text);
  Attempts at;
  auto progress = progress::ProgressState::make("import");
  ReadOptions opt;
  opt.progress = progress;
  auto out = read_attempts(p, opt, at.factory());
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(out->restarts, 1u);
  ASSERT_EQ(at.seen.size(), 2u);
  EXPECT_EQ(at.seen[0].id_type, decl::IdType::I64);
  EXPECT_EQ(out->dialect.id_type, decl::IdType::Utf8);
  EXPECT_EQ(out->notes.back(),
            "line " + std::to_string(line + 1) + " has the ID `x`, so IDs are text, not integers");
  // The summary describes the dialect that finally worked, not the integer IDs assumed at first.
  EXPECT_EQ(out->notes[0], "edge list: whitespace delimiter, no header, text IDs");
  auto& sink = sink_of(*out);
  // One edge for each line, the last included; a sink kept from the first attempt would hold more.
  EXPECT_EQ(sink.edges.size(), static_cast<std::size_t>(line + 1));
  EXPECT_EQ(sink.nodes[0], "1");
  EXPECT_EQ(sink.nodes.back(), "x");
  EXPECT_EQ(progress->snapshot().stage, "build topology and indexes");
}

// A file whose first lines hold no quote is judged unquoted; a quoted field further on
// (a doubled quote, the delimiter, a line feed inside) is read as quoted all the same.
TEST(ReadAttempts, AQuotePastTheJudgedLinesRestartsReadingQuoted) {
  TempDir dir;
  std::string text = "source,target\n";
  for (int i = 0; i < 3000; ++i) text += "a" + std::to_string(i) + ",a" + std::to_string(i + 1) + "\n";
  text += "a3000,\"L0,\"\"x\"\n\"L0,\"\"x\",\"two\nlines\"\n";
  auto p = dir.write("q.csv", text);
  Attempts at;
  auto out = read_attempts(p, {}, at.factory());
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(out->restarts, 1u);
  ASSERT_EQ(at.seen.size(), 2u);
  EXPECT_FALSE(at.seen[0].quoted);
  EXPECT_TRUE(out->dialect.quoted);
  EXPECT_EQ(out->notes.back(), "line 3002 has a quote, so its fields are read as quoted");
  const auto& nodes = sink_of(*out).nodes;
  // Guards the `end() - 3` below, which would be undefined on a shorter list.
  ASSERT_GE(nodes.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(nodes.end() - 3, nodes.end()),
            (std::vector<std::string>{"a3000", "L0,\"x", "two\nlines"}));
  EXPECT_EQ(sink_of(*out).edges.size(), 3002u);
}

TEST(ReadAttempts, ColumnWidensTwiceAndQuotedFieldsAreTrimmed) {
  TempDir dir;
  // Quoted and unquoted IDs name the same nodes; the weight column widens i64 -> f64 -> utf8.
  std::string text = "source,target,weight\n\"1\", \"2\",1\n1, 2 ,3\n";
  for (int i = 0; i < 3000; ++i) text += "2,3,4\n";
  auto p = dir.write("w.csv", text);
  Attempts at;
  auto out = read_attempts(p, {}, at.factory());
  ASSERT_TRUE(out) << out.error().text();
  // These quotes are on the first lines, so detection sees them and the first attempt already
  // reads quoted.
  EXPECT_EQ(out->restarts, 0u);
  EXPECT_TRUE(out->dialect.quoted);
  EXPECT_EQ(sink_of(*out).nodes, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(out->notes[1], "columns: source, target, weight; edge weight `weight`");

  // Values past the head that contradict the sampled type.
  std::string big = "a b 1\n";
  while (big.size() < 4'300'000) big += "a b 1\n";
  // The last two lines contradict the sampled integers one after the other, and each costs an
  // attempt: int64, then float64, then utf8.
  big += "c d 2.5\nc d abc\n";
  auto q = dir.write("big.txt", big);
  Attempts at2;
  out = read_attempts(q, {}, at2.factory());
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(out->restarts, 2u);
  ASSERT_EQ(at2.seen.size(), 3u);
  EXPECT_EQ(at2.seen[1].extra[0].ty.kind(), K::F64);
  EXPECT_EQ(out->dialect.extra[0].ty.kind(), K::Utf8);
  EXPECT_EQ(out->weight, std::nullopt);  // a text column is no weight
  // Each line ends in a line feed, so this is the number of the last line, the one with `abc`;
  // `2.5` is on the line before.
  std::size_t lines = std::count(big.begin(), big.end(), '\n');
  EXPECT_EQ(out->notes[out->notes.size() - 2],
            "line " + std::to_string(lines - 1) + " has `2.5` in column `weight`, so it is float64 instead of int64");
  EXPECT_EQ(out->notes.back(),
            "line " + std::to_string(lines) + " has `abc` in column `weight`, so it is utf8 instead of float64");
  // a and b are nodes 0 and 1, c and d nodes 2 and 3. The last cell is kept as text in the final
  // attempt.
  EXPECT_EQ(sink_of(*out).edges.back(), "2>3 'abc'");
}

// Cancelling, a sink that fails, a factory that refuses and a file that is not recognised each end
// the import with their own error; none of them is taken as a reason to restart.
TEST(ReadAttempts, ErrorsEndTheImport) {
  TempDir dir;
  auto p = dir.write("g.txt", "1 2\n2 3\n");
  Attempts at;
  ReadOptions opt;
  std::atomic<bool> cancel{true};
  opt.cancel = &cancel;
  auto out = read_attempts(p, opt, at.factory());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind(), DatasetError::Kind::Cancelled);

  at.fail_at_edge = 1;
  out = read_attempts(p, {}, at.factory());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "limit exceeded: edge count");

  SinkFactory refuse = [](const AttemptSetup&) -> DatasetResult<std::unique_ptr<RowSink>> {
    return fail(DatasetError::validation("no room"));
  };
  out = read_attempts(p, {}, refuse);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "validation error: no room");

  auto e = dir.write("empty.txt", "");
  out = read_attempts(e, {}, at.factory());
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().message().starts_with(e.string() + ": not a graph file Zorva recognises. Read as an edge list: the file is empty."));

  ReadOptions undirected;
  undirected.directed = false;
  // The temporary Attempts lives to the end of this statement, which is long enough for the
  // factory. Its sinks do not point back to it, so the outcome may outlive it.
  auto ok = read_attempts(p, undirected, Attempts{}.factory());
  ASSERT_TRUE(ok);
  // Direction is the third note, after format and columns.
  EXPECT_EQ(ok->notes[2], "undirected: as requested");
}

}  // namespace
}  // namespace zorva::import::edgelist
