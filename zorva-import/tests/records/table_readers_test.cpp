/*
 * Checks how table files become batches of `RecordEntry` and how cells are drawn from records.
 * `read_delimited` and `read_jsonl` give each record an ordinal, its line and either cells in the
 * order of the declared fields or an error, and hand full batches to a receiver; `Collector` is
 * that receiver here. Faults in one CSV record stay with that record, while a bad header, a failed
 * read, a cancel or a refusing receiver ends the table. `CsvSplitter` is compared with a simple
 * byte-wise model on chosen and random texts. The last tests call the cell helpers directly.
 */
#include "records/table_readers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "csv/csv_table.h"
#include "test_files.h"
#include "zorva/base/fs.h"
#include "zorva/testkit/csv_model.h"

namespace zorva::import::table {
namespace {

using testing::TempDir;

std::string fixture(const std::string& name) {
  // Binary mode keeps carriage returns and invalid bytes as they are. A file that can't be opened
  // gives an empty string, so a wrong path shows up as missing records.
  std::ifstream in(std::string(ZORVA_TEST_DATA) + "/tables/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Collects what a reader hands over; can be told to fail.
struct Collector : RecordReceiver {
  // One size per accepted batch, so the tests can see where the reader cut the table.
  std::vector<std::size_t> batch_sizes;
  std::vector<RecordEntry> entries;
  std::vector<std::string> notes;
  // While this is set, each batch is refused before anything of it is recorded.
  std::optional<DatasetError> fail_with;

  // The entity must be `Nodes`, since `nodes_table` leaves it at its default. The entries are
  // moved out, and the reader gets back a batch of emptied records.
  DatasetResult<void> accept(Entity entity, std::vector<RecordEntry>& batch) override {
    EXPECT_EQ(entity, Entity::Nodes);
    if (fail_with) return zorva::fail(*fail_with);
    batch_sizes.push_back(batch.size());
    for (auto& e : batch) entries.push_back(std::move(e));
    return {};
  }
  // Kept as one string per call, such as `nodes.extra=1`, so that order and counts can be compared
  // together.
  void note_undeclared_field(std::string_view entity, std::string_view field, std::uint64_t count) override {
    notes.push_back(std::string(entity) + "." + std::string(field) + "=" + std::to_string(count));
  }
};

// `text` stands for a raw CSV field and `js` for a typed JSON value; the two kinds are not
// interchangeable in comparisons of cells.
Cell text(const char* t) { return Cell::of_text(t); }
Cell js(json::Value v) { return Cell::of_json(std::move(v)); }

TableRead nodes_table(const std::filesystem::path& path, std::vector<std::string> fields,
                      decl::UndeclaredPolicy policy = decl::UndeclaredPolicy::Ignore) {
  TableRead t;
  t.path = path;
  t.fields = std::move(fields);
  t.undeclared = policy;
  return t;
}

// `line` is the line on which the record starts, counted from 1 with the header. For a record with
// an error the cells are not compared.
void expect_entry(const RecordEntry& e, std::uint64_t ordinal, std::uint64_t line, const std::vector<Cell>& cells,
                  const char* error = nullptr) {
  SCOPED_TRACE("ordinal " + std::to_string(ordinal));
  EXPECT_EQ(e.ordinal, ordinal);
  EXPECT_EQ(e.location, line);
  if (error) {
    EXPECT_EQ(e.error, std::optional<std::string>(error));
  } else {
    EXPECT_FALSE(e.error) << *e.error;
    EXPECT_EQ(e.cells, cells);
  }
}

// Ordinals run on without gaps while the lines jump from 2 to 4 and from 5 to 7, so neither can be
// worked out from the other. Records with an error use up an ordinal as well.
TEST(DelimitedTable, RecordsPlainAndGzip) {
  TempDir dir;
  const std::string csv = fixture("nodes.csv");
  for (const auto& path : {dir.write("nodes.csv", csv), dir.write("nodes.csv.gz", testing::gzip(csv))}) {
    SCOPED_TRACE(path.filename().string());
    Collector got;
    // `nick` is declared but absent from the header, so its cell is missing in each record. This
    // differs from an empty field, which is a text cell with no characters, as in the second
    // record.
    auto t = nodes_table(path, {"id", "name", "age", "nick"});
    ASSERT_TRUE(read_delimited(t, ',', got));
    // An undeclared CSV column is noted once for the header and not once per record.
    EXPECT_EQ(got.notes, (std::vector<std::string>{"nodes.extra=1"}));
    EXPECT_EQ(got.batch_sizes, (std::vector<std::size_t>{5}));
    ASSERT_EQ(got.entries.size(), 5u);
    expect_entry(got.entries[0], 0, 2, {text("1"), text("Ann"), text("31"), Cell::missing()});
    expect_entry(got.entries[1], 1, 4, {text("2"), text("Bob \"B\", Jr."), text(""), Cell::missing()});
    expect_entry(got.entries[2], 2, 5, {}, "record has 3 fields, header has 4");
    expect_entry(got.entries[3], 3, 7, {}, "field `name` is not valid UTF-8");
    // An undeclared column is never read, so its bad bytes do no harm.
    expect_entry(got.entries[4], 4, 8, {text("5"), text("Eve"), text("22"), Cell::missing()});
    // The counter follows the bytes of the file on disk, so for gzip it ends at the packed size.
    EXPECT_EQ(t.counter->load(), std::filesystem::file_size(path));
  }
}

// The header is judged before any record is delivered, so a column under the review policy leaves
// the receiver empty.
TEST(DelimitedTable, HeaderRules) {
  TempDir dir;
  Collector review;
  auto path = dir.write("n.csv", "id,extra\n1,2\n");
  auto r = read_delimited(nodes_table(path, {"id"}, decl::UndeclaredPolicy::Review), ',', review);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "validation error: " + path.string() +
                                  ": column `extra` is not declared; declare it or set undeclared_fields to `ignore`");
  EXPECT_TRUE(review.entries.empty());

  Collector twice;
  auto dup = dir.write("dup.tsv", "id\tname\tname\n1\tfirst\tsecond\n");
  // Of two columns with the same name the last one is read. The cells follow the declared order,
  // name before ID, whatever the order in the file.
  ASSERT_TRUE(read_delimited(nodes_table(dup, {"name", "id"}), '\t', twice));
  ASSERT_EQ(twice.entries.size(), 1u);
  expect_entry(twice.entries[0], 0, 2, {text("second"), text("1")});

  Collector empty;
  // A file with no header at all is an empty table and not an error.
  ASSERT_TRUE(read_delimited(nodes_table(dir.write("empty.csv", ""), {"id"}), ',', empty));
  EXPECT_TRUE(empty.entries.empty());

  Collector bad;
  auto latin = dir.write("latin.csv", "id,n\xe4me\n1,2\n");
  auto b = read_delimited(nodes_table(latin, {"id"}), ',', bad);
  ASSERT_FALSE(b);
  // Header fields are counted from 1 in the message, so `n\xe4me` is field 2.
  EXPECT_EQ(b.error().text(), "validation error: " + latin.string() + ": header field 2 is not valid UTF-8");

  Collector none;
  auto missing = read_delimited(nodes_table(dir.path() / "none.csv", {"id"}), ',', none);
  ASSERT_FALSE(missing);
  // A file that can't be opened is an I/O error, unlike the validation errors for its contents.
  EXPECT_EQ(missing.error().kind(), DatasetError::Kind::Io);
}

TEST(DelimitedTable, BatchesCancelAndReceiverErrors) {
  TempDir dir;
  std::string csv = "id\n";
  for (int i = 0; i < 32'769; ++i) csv += std::to_string(i) + "\n";
  auto path = dir.write("many.csv", csv);
  Collector got;
  ASSERT_TRUE(read_delimited(nodes_table(path, {"id"}), ',', got));
  EXPECT_EQ(got.batch_sizes, (std::vector<std::size_t>{32'768, 1}));
  expect_entry(got.entries.back(), 32'768, 32'770, {text("32768")});

  // The flag is set before reading starts, so not even the first full batch may be delivered.
  std::atomic<bool> cancel{true};
  auto t = nodes_table(path, {"id"});
  t.cancel = &cancel;
  Collector stopped;
  auto c = read_delimited(t, ',', stopped);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text(), "cancelled");
  EXPECT_TRUE(stopped.batch_sizes.empty());

  Collector failing;
  // The receiver's error comes back as it is; the reader adds no path to it.
  failing.fail_with = DatasetError::validation("nodes: bad record");
  auto f = read_delimited(nodes_table(path, {"id"}), ',', failing);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().text(), "validation error: nodes: bad record");
}

// The field alone fills the limit, so the record with its ID and quotes exceeds it. The reader
// passes over the rest of the record and goes on with the next one, which keeps its proper ordinal
// and line.
TEST(DelimitedTable, OverlongRecordBecomesAnErrorEntry) {
  TempDir dir;
  std::string csv = "id,big\n1,\"" + std::string(kMaxCsvRecordBytes, 'x') + "\"\n2,ok\n";
  Collector got;
  ASSERT_TRUE(read_delimited(nodes_table(dir.write("big.csv", csv), {"id", "big"}), ',', got));
  ASSERT_EQ(got.entries.size(), 2u);
  expect_entry(got.entries[0], 0, 2, {}, "CSV parse error: record exceeds 16777216 bytes");
  expect_entry(got.entries[1], 1, 3, {text("2"), text("ok")});
}

// What the byte-wise rule gives for each record: start line, too long, fields.
std::vector<std::string> reader_records(const std::filesystem::path& path, char delimiter, std::size_t max,
                                        CsvOptions opt = {}) {
  // Each record becomes one string, such as `1|a|b` or `3 long`, so that the model and the
  // splitter can be compared as plain lists.
  auto text = fs::read_whole(path);
  EXPECT_TRUE(text);
  std::vector<std::string> out;
  for (const auto& rec :
       testkit::csv_model_records(text ? *text : std::string(), delimiter, max, opt.comment, opt.trim)) {
    std::string r = std::to_string(rec.line) + (rec.too_long ? " long" : "");
    for (const auto& f : rec.fields) r.append("|").append(f);
    out.push_back(std::move(r));
  }
  return out;
}

// The same through the batch splitter; unwanted columns read as empty.
std::vector<std::string> splitter_records(const std::filesystem::path& path, char delimiter, std::size_t max,
                                          const std::vector<std::uint8_t>& wanted, bool rest,
                                          CsvOptions opt = {}) {
  auto input = sources::open_reader(path, sources::make_counter());
  EXPECT_TRUE(input);
  // `wanted` has one flag per column from the left, and `rest` decides for the columns after its
  // end. An empty list with `rest` set therefore keeps everything.
  CsvSplitter csv(*input, delimiter, max, opt);
  CsvBatch batch;
  for (;;) {
    // Each call adds to the same batch, which is why the records can be read after the loop. The
    // loop ends on an error as well as at the end of the input.
    auto more = csv.next(batch, wanted, rest);
    EXPECT_TRUE(more);
    if (!more || !*more) break;
  }
  std::vector<std::string> out;
  for (const auto& rec : batch.records) {
    std::string r = std::to_string(rec.line) + (rec.too_long ? " long" : "");
    for (std::size_t i = 0; i < rec.fields; ++i) r.append("|").append(batch.field(rec, i));
    out.push_back(std::move(r));
  }
  return out;
}

TEST(DelimitedTable, SplitterGivesTheRecordsOfTheByteWiseRule) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string text;
    char delimiter;
  };
  // Records that straddle the splitter's read buffer, with every quoting form on the way.
  std::string long_text;
  // Each record has a quoted field with a doubled quote and a line feed inside, so it covers two
  // lines. The endings alternate between CRLF, a blank line and a single line feed, and the
  // varying length moves them over the edges of the buffer.
  for (int i = 0; long_text.size() < 3 * CsvSplitter::kReadBuffer; ++i) {
    long_text += std::to_string(i) + ",\"q" + std::string(i % 50, 'x') + "\"\"\n\",tail" + std::to_string(i % 7);
    long_text += (i % 3 == 0) ? "\r\n" : (i % 5 == 0 ? "\n\n" : "\n");
  }
  const std::vector<Case> cases = {
      {"plain and blank lines", "a,b\n\n1,2\r\n3,\r\r\n,\n", ','},
      {"quotes", "\"a\"\"b\",\"c,d\"\n\"x\"y,z\"w\n\"\",\"\"\"\"\n", ','},
      {"quoted line ends count lines", "\"1\n2\",x\n\"3\r\n4\"\n5,6\n", ','},
      {"quote then line end or end", "\"a\"\n\"b\"\r\"c\"", ','},
      {"unterminated quote", "1,\"open\nstill", ','},
      {"no final line end", "1,2", ','},
      {"tabs", "a\tb\t\n\"t\tu\"\tv\n", '\t'},
      {"quote as delimiter", "a\"b\"\"c\n\"x\"\"y\n", '"'},
      {"line feed as delimiter", "a,b\nc\r\nd", '\n'},
      {"too long", "12345678901234,x\nshort,1\n\"123456\"\"7890123\"\n", ','},
      {"straddling the buffer", long_text, ','},
  };
  // Small enough that the 16 bytes of `12345678901234,x` are too long while the short records
  // around it fit.
  const std::size_t max = 12;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = dir.write("t.csv", c.text);
    // The long text gets the real limit, since its records would be too long under the small one
    // and their fields would go unchecked.
    const std::size_t limit = c.text.size() > 1000 ? kMaxCsvRecordBytes : max;
    const auto expected = reader_records(path, c.delimiter, limit);
    EXPECT_EQ(splitter_records(path, c.delimiter, limit, {}, true), expected);
    // Only the second column kept: the others read as empty, their bytes still count.
    auto second = expected;
    // The expected strings are taken apart at the bars and rebuilt with one column: `1|a|b`
    // becomes `1||b`. Part 0 is the line, so column 1 is part 2. This works because no case has a
    // bar in its text.
    for (auto& r : second) {
      std::vector<std::string> parts;
      std::size_t at = 0;
      for (std::size_t bar; (bar = r.find('|', at)) != std::string::npos; at = bar + 1) parts.push_back(r.substr(at, bar - at));
      parts.push_back(r.substr(at));
      r = parts[0];
      for (std::size_t i = 1; i < parts.size(); ++i) r.append("|").append(i == 2 ? parts[i] : std::string());
    }
    EXPECT_EQ(splitter_records(path, c.delimiter, limit, {0, 1}, false), second);
  }

  // Short random texts over the bytes that matter, each delimiter, a small limit.
  std::mt19937 rng(11);
  // The quote is listed twice to make quoted fields more frequent.
  const char alphabet[] = {'a', 'b', ',', ';', '"', '"', '\n', '\r', ' ', '\t'};
  for (int round = 0; round < 400; ++round) {
    std::string text(rng() % 40, ' ');
    for (auto& ch : text) ch = alphabet[rng() % sizeof alphabet];
    // The delimiter is drawn from the same bytes, so it can also be a quote, a line end or a
    // blank, and the splitter must agree with the model even then.
    const char delimiter = alphabet[rng() % sizeof alphabet];
    auto path = dir.write("r.csv", text);
    SCOPED_TRACE(::testing::PrintToString(text) + " delimiter " + ::testing::PrintToString(delimiter));
    // With a limit of 6 and texts of up to 39 bytes, both short and overlong records turn up.
    ASSERT_EQ(splitter_records(path, delimiter, 6, {}, true), reader_records(path, delimiter, 6));
  }
}

TEST(DelimitedTable, EdgeListDialectTrimsAndPassesOverComments) {
  TempDir dir;
  // The first option is the comment byte, the second turns trimming on.
  const CsvOptions edges{'#', true};
  struct Case {
    const char* name;
    std::string text;
    char delimiter;
    std::vector<std::string> records;
  };
  const std::vector<Case> cases = {
      {"trimmed fields", " a , b\t\n\t\"x\"  ,\f y \r\n", ',', {"1|a|b", "2|x|y"}},
      {"quoted keeps its blanks", "\" a \",\"b\" c\"d\" \n", ',', {"1| a |bc\"d\""}},
      {"comments only at a record start", "#c,1\n  #x,2\n\"#\",3\n", ',', {"2|#x|2", "3|#|3"}},
      {"blank lines are no records", "  \n\t\r\n\"\"\n,\n", ',', {"3|", "4||"}},
      {"tab delimiter is not a blank", "\ta\t\tb\n", '\t', {"1||a||b"}},
      {"comment line at the end without line feed", "1;2\n# tail", ';', {"1|1|2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = dir.write("e.csv", c.text);
    EXPECT_EQ(reader_records(path, c.delimiter, 64, edges), c.records);
    EXPECT_EQ(splitter_records(path, c.delimiter, 64, {}, true, edges), c.records);
    // Unkept columns still decide whether a record is blank.
    EXPECT_EQ(splitter_records(path, c.delimiter, 64, {0}, false, edges).size(), c.records.size());
  }
  std::mt19937 rng(17);
  // Besides the quotes, the space is doubled here, and `#` and the form feed are added, since
  // comments and trimming are what these rounds are about.
  const char alphabet[] = {'a', ',', ';', '"', '"', '\n', '\r', ' ', ' ', '\t', '#', '\f'};
  for (int round = 0; round < 400; ++round) {
    std::string text(rng() % 40, ' ');
    for (auto& ch : text) ch = alphabet[rng() % sizeof alphabet];
    // Just comma, semicolon and tab are drawn here, unlike in the rounds for the plain dialect.
    const char delimiter = ",;\t"[rng() % 3];
    auto path = dir.write("r.csv", text);
    SCOPED_TRACE(::testing::PrintToString(text) + " delimiter " + ::testing::PrintToString(delimiter));
    ASSERT_EQ(splitter_records(path, delimiter, 6, {}, true, edges), reader_records(path, delimiter, 6, edges));
  }
}

TEST(DelimitedTable, ByteBoundCountsOnlyValidDeclaredFields) {
  TempDir dir;
  // 1 MiB in the declared column `big`, 1 MiB in the undeclared `pad`: 16 of them reach
  // the 16 MiB bound. A record with a bad byte or a wrong field count does not count, so
  // the bound is reached one later.
  const std::string mib(1'048'576, 'x');
  std::string csv = "id,big,pad\n";
  for (int i = 0; i < 70; ++i) {
    if (i == 10) {
      // The length stays 1 MiB, but the first byte is not valid UTF-8, so the record becomes an
      // error and adds nothing to the bound.
      csv += "10,\xff" + mib.substr(1) + ",p\n";
    } else if (i == 20) {
      csv += "20," + mib + "\n";
    } else {
      csv += std::to_string(i) + "," + mib + "," + mib + "\n";
    }
  }
  Collector got;
  ASSERT_TRUE(read_delimited(nodes_table(dir.write("big.csv", csv), {"id", "big"}), ',', got));
  // Records 0 to 16 form the first batch, because record 10 does not count, and 17 to 33 the
  // second, because of record 20. Then come two batches of 16 and the last 4 records. Had `pad`
  // been counted, the batches would be about half as long.
  EXPECT_EQ(got.batch_sizes, (std::vector<std::size_t>{17, 17, 16, 16, 4}));
  ASSERT_EQ(got.entries.size(), 70u);
  EXPECT_EQ(got.entries[10].error, std::optional<std::string>("field `big` is not valid UTF-8"));
  EXPECT_EQ(got.entries[20].error, std::optional<std::string>("record has 2 fields, header has 3"));
  EXPECT_EQ(got.entries[69].cells[1].text.size(), mib.size());
}

TEST(DelimitedTable, ReadErrorFollowsTheBatchesBeforeIt) {
  TempDir dir;
  std::string csv = "id\n";
  // More rows than one batch holds, so that a full batch exists before the damaged end is reached.
  for (int i = 0; i < 40'000; ++i) csv += std::to_string(i) + "\n";
  std::string gz = testing::gzip(csv);
  gz.resize(gz.size() - 12);  // the end of the stream and its trailer are gone
  auto path = dir.write("cut.csv.gz", gz);
  Collector got;
  auto r = read_delimited(nodes_table(path, {"id"}), ',', got);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), DatasetError::Kind::Validation);
  // Only the start of the text is checked; what follows the path is the detail of the failed read.
  EXPECT_EQ(r.error().text().rfind("validation error: " + path.string() + ": ", 0), 0u) << r.error().text();
  // The rows after the first full batch are not delivered, even those that were still readable.
  EXPECT_EQ(got.batch_sizes, (std::vector<std::size_t>{32'768}));

  // A receiver failure on an earlier batch wins over the read error.
  Collector failing;
  failing.fail_with = DatasetError::validation("nodes: bad record");
  auto f = read_delimited(nodes_table(path, {"id"}), ',', failing);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().text(), "validation error: nodes: bad record");
}

TEST(JsonLinesTable, RecordsPlainAndGzip) {
  TempDir dir;
  const std::string jsonl = fixture("nodes.jsonl");
  for (const auto& path : {dir.write("nodes.jsonl", jsonl), dir.write("nodes.jsonl.gz", testing::gzip(jsonl))}) {
    SCOPED_TRACE(path.filename().string());
    Collector got;
    ASSERT_TRUE(read_jsonl(nodes_table(path, {"id", "name", "score"}), got));
    // Unlike a CSV column, an undeclared JSON field is counted once for each record that has it.
    EXPECT_EQ(got.notes, (std::vector<std::string>{"nodes.note=3", "nodes.tags=1"}));
    ASSERT_EQ(got.entries.size(), 5u);
    expect_entry(got.entries[0], 0, 1, {js(1), js("Ann"), Cell::missing()});
    // A null in the file is a value and stays apart from a missing field.
    expect_entry(got.entries[1], 1, 3, {js(2), js(nullptr), Cell::missing()});
    // A line that is valid JSON but no object spoils just its own record, and the message names
    // the line in the file.
    expect_entry(got.entries[2], 2, 5, {},
                 "JSON parse error: invalid type: sequence, expected a map at line 5 column 0");
    // JSON types are kept: the ID is the string `3` and not the number.
    expect_entry(got.entries[3], 3, 6, {js("3"), Cell::missing(), js(1.5)});
    expect_entry(got.entries[4], 4, 7, {js(4), Cell::missing(), Cell::missing()});
  }
}

TEST(JsonLinesTable, UndeclaredReviewNamesTheLine) {
  TempDir dir;
  auto path = dir.write("nodes.jsonl", fixture("nodes.jsonl"));
  Collector got;
  auto r = read_jsonl(nodes_table(path, {"id", "name", "tags"}, decl::UndeclaredPolicy::Review), got);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "validation error: " + path.string() +
                                  ":3: field `note` is not declared; declare it or set undeclared_fields to `ignore`");
  EXPECT_TRUE(got.entries.empty());
}

TEST(JsonLinesTable, LineLengthLimit) {
  TempDir dir;
  // Builds an object of exactly `bytes` bytes: 7 for the start, 2 for the end and the rest for the
  // value. For 20 bytes that leaves 11 letters, and `bytes` must be at least 9 or the subtraction
  // wraps.
  auto line_of = [](std::size_t bytes) {
    std::string s = "{\"id\":\"";
    s += std::string(bytes - s.size() - 2, 'a');
    s += "\"}";
    return s;
  };
  Collector ok;
  // The longest line that passes is one byte below the limit, so together with its line feed it
  // just reaches it.
  auto fits = dir.write("fits.jsonl", "{}\n" + line_of(kMaxJsonLineBytes - 1) + "\n");
  ASSERT_TRUE(read_jsonl(nodes_table(fits, {"id"}), ok));
  ASSERT_EQ(ok.entries.size(), 2u);
  EXPECT_EQ(ok.entries[1].cells[0].value.as_string().size(), kMaxJsonLineBytes - 1 - 9);

  Collector over;
  auto big = dir.write("big.jsonl", "{}\n\n" + line_of(kMaxJsonLineBytes) + "\n");
  auto r = read_jsonl(nodes_table(big, {"id"}), over);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "limit exceeded: " + big.string() + ":3: record exceeds 16777216 bytes");

  Collector latin;
  auto bad = dir.write("latin.jsonl", "{\"id\":\"\xe9\"}\n");
  auto l = read_jsonl(nodes_table(bad, {"id"}), latin);
  ASSERT_FALSE(l);
  // Bytes that are not UTF-8 also end the whole table here, and as an I/O error.
  EXPECT_EQ(l.error().kind(), DatasetError::Kind::Io);
}

TEST(JsonLine, Parse) {
  // The name `a` is declared twice, and both cells must be filled from the one key.
  std::vector<std::string> fields{"a", "c", "a"};
  struct Case {
    const char* line;
    std::vector<Cell> cells;
    std::vector<std::string> undeclared;
    const char* error;
  };
  // A key repeated in the object takes its last value, as `[2]` in the second case. A carriage
  // return and line feed after the object are accepted, but any other text behind it is an error.
  for (const Case& c : std::vector<Case>{
           {R"({"a":1,"b":"x","z":null})", {js(1), Cell::missing(), js(1)}, {"b", "z"}, nullptr},
           {R"(  {"a":1,"a":[2],"c":-3})", {js(json::Value::Array{json::Value(2)}), js(-3), js(json::Value::Array{json::Value(2)})}, {}, nullptr},
           {"{}\r\n", {Cell::missing(), Cell::missing(), Cell::missing()}, {}, nullptr},
           {"[1, 2]", {}, {}, "JSON parse error: invalid type: sequence, expected a map at line 1 column 0"},
           {"3", {}, {}, "JSON parse error: invalid type: integer `3`, expected a map at line 1 column 1"},
           {"{} x", {}, {}, "JSON parse error: trailing characters at line 1 column 4"},
           {R"({"a":)", {}, {}, "JSON parse error: EOF while parsing a value at line 1 column 5"},
       }) {
    SCOPED_TRACE(c.line);
    JsonLine got = parse_json_line(JsonFields(fields), c.line, 1);
    // With an error the cells and undeclared names say nothing, so they are not compared.
    if (c.error) {
      EXPECT_EQ(got.error, std::optional<std::string>(c.error));
    } else {
      EXPECT_FALSE(got.error) << *got.error;
      EXPECT_EQ(got.cells, c.cells);
      EXPECT_EQ(got.undeclared, c.undeclared);
    }
  }
}

TEST(ReaderUtilities, CsvAndJsonFields) {
  std::vector<std::string> header{"id", "name", "x"};
  std::vector<std::string_view> rec{"7", "n\xff", "z"};
  // Entry i tells which column fills cell i, and no column means a missing cell. The bad byte in
  // `name` is harmless here because nothing is bound to it; `bad_bind` below does bind it and
  // fails.
  std::vector<std::optional<std::size_t>> bind{0, std::nullopt, 2};
  auto cells = sources::csv_fields(rec, header, bind);
  ASSERT_TRUE(cells);
  EXPECT_EQ(*cells, (std::vector<Cell>{text("7"), Cell::missing(), text("z")}));
  std::vector<std::optional<std::size_t>> bad_bind{1};
  auto bad = sources::csv_fields(rec, header, bad_bind);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "field `name` is not valid UTF-8");

  auto obj = *json::parse(R"({"a":{"n":{"deep":1}},"b":null})");
  std::vector<std::string> names{"b", "deep", "a"};
  auto jf = sources::jsonl_fields(obj, names);
  EXPECT_EQ(jf[0], js(nullptr));
  EXPECT_EQ(jf[1], Cell::missing());  // nested members are not searched
  std::string scratch;
  // An object has no plain text form, so it is passed on as compact JSON.
  auto fv = field_value(jf[2], scratch);
  EXPECT_EQ(fv.kind, convert::FieldValue::Kind::Object);
  EXPECT_EQ(fv.text, R"({"n":{"deep":1}})");

  // The result has one row per record and one text per name. Strings appear without quotes,
  // numbers and arrays in their JSON form, and a name the record lacks gives no text.
  auto probe = sources::probe_texts(std::vector<json::Value>{*json::parse(R"({"a":3.5,"b":true,"c":"s","d":[1]})")},
                                    std::vector<std::string>{"a", "b", "c", "d", "e"});
  EXPECT_EQ(probe[0], (std::vector<std::optional<std::string>>{"3.5", "true", "s", "[1]", std::nullopt}));

  std::vector<std::pair<std::string, PropType>> cols{{"w", PropType::of(PropType::Kind::F64)},
                                                     {"t", PropType::timestamp("s", "UTC")}};
  auto defs = sources::nullable_field_defs(cols);
  ASSERT_EQ(defs.size(), 2u);
  // Each column comes out as nullable, whatever its type.
  EXPECT_EQ(defs[0], (store::schema::FieldDef{"w", store::schema::PropType::of(store::schema::PropType::Kind::F64), true}));
  EXPECT_EQ(defs[1].type, store::schema::PropType::timestamp("s", "UTC"));
}

TEST(ReaderUtilities, NodeLinkFields) {
  using sources::NodeLinkRecordOptions;
  std::vector<std::string> names{"id", "source", "label", "tags", "w"};
  auto link = *json::parse(R"({"id":7,"source":1,"label":"top","tags":[1,2],"w":null})");
  auto props = *json::parse(R"({"label":"inner"})");
  NodeLinkRecordOptions edges;
  edges.entity = Entity::Edges;
  edges.text_properties = {"tags", "w"};
  // The ID of a link becomes text, and `label` in the separate properties wins over the one on the
  // link itself. `tags` is listed as text and turns into its JSON form, but a null such as `w`
  // stays null and does not become a string.
  auto got = sources::node_link_fields(link, &props, 3, names, edges);
  EXPECT_EQ(got, (std::vector<Cell>{js("7"), js(1), js("inner"), js("[1,2]"), js(nullptr)}));

  auto no_id = *json::parse(R"({"id":null})");
  // A null ID is kept as null and an absent one as missing; neither is replaced by the index of
  // the link.
  EXPECT_EQ(sources::node_link_fields(no_id, nullptr, 0, std::vector<std::string>{"id"}, edges)[0], js(nullptr));
  EXPECT_EQ(sources::node_link_fields(json::Value::object(), nullptr, 0, std::vector<std::string>{"id"}, edges)[0],
            Cell::missing());

  NodeLinkRecordOptions nodes;
  // The position in the list is now the ID, so index 2 replaces the node's own `id`.
  nodes.nodes_by_index = true;
  auto node = *json::parse(R"({"id":"ignored","tags":[1,2],"source":5})");
  // Node properties are typed on their own: "tags" is text for links only.
  EXPECT_EQ(sources::node_link_fields(node, nullptr, 2, names, nodes),
            (std::vector<Cell>{js(std::uint64_t{2}), js(5), Cell::missing(),
                               js(json::Value::Array{json::Value(1), json::Value(2)}), Cell::missing()}));
  // With indexing off and IDs as text, `source` changes from the number 5 to the string `5`.
  nodes.nodes_by_index = false;
  nodes.ids_as_text = true;
  EXPECT_EQ(sources::node_link_fields(node, nullptr, 2, names, nodes)[1], js("5"));
}

}  // namespace
}  // namespace zorva::import::table
