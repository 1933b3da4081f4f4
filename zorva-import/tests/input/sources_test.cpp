/*
 * Pins how input files are named, recognised and read. Names and formats are checked against
 * tables of literal cases, while the reader works on real files in a temporary folder, where plain
 * and gzip data must yield the same content through open_reader() and read_head(). Failures come
 * back as values, so the tests assert on a result before they use it, and most of them compare the
 * message text too.
 */
#include "zorva/import/sources.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_files.h"

namespace zorva::import::sources {
namespace {

using testing::gzip;
using testing::TempDir;

// Drains the reader through a buffer of step bytes, so a small step cuts the content in many
// places. A read of 0 bytes means the end. A failed read is recorded as a test failure and also
// ends the loop, which returns what was gathered until then.
std::string read_all(InputReader& r, std::size_t step = 3) {
  std::string out, buf(step, '\0');
  for (;;) {
    auto n = r.read(std::span(buf.data(), buf.size()));
    EXPECT_TRUE(n) << (n ? "" : n.error().text());
    if (!n || *n == 0) return out;
    out.append(buf.data(), *n);
  }
}

// The suffix is stripped as .gz or .GZ but not as .Gz, so data.Gz keeps its name and has the
// extension gz, while EDGES.TSV.GZ first loses .GZ and then gives tsv. An empty extension, as in
// "x.", differs from none at all, as in README.
TEST(Names, StripGzExtensionStem) {
  struct Case {
    std::string path, stripped;
    std::optional<std::string> ext;
    std::string stem;
  } cases[] = {
      {"dir/edges.csv.gz", "edges.csv", "csv", "edges"},
      {"EDGES.TSV.GZ", "EDGES.TSV", "tsv", "EDGES"},
      {"data.Gz", "data.Gz", "gz", "data"},
      {".gz", "", std::nullopt, ""},
      {"README", "README", std::nullopt, "README"},
      {".hidden", ".hidden", "hidden", ".hidden"},
      {"archive.tar", "archive.tar", "tar", "archive"},
      {"a/..", "", std::nullopt, ""},
      {"/", "", std::nullopt, ""},
      {"x.", "x.", "", "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strip_gz(c.path), c.stripped) << c.path;
    EXPECT_EQ(extension_lower(c.path), c.ext) << c.path;
    EXPECT_EQ(file_stem(c.path), c.stem) << c.path;
  }
}

// Detection skips a byte-order mark and blank space, then needs enough evidence: "graph" alone is
// not GML until a bracket follows, though header keys such as Creator may come first. A leading %
// comment is enough to keep a Pajek file from being recognised.
TEST(SniffFormat, Table) {
  using IK = InputKind;
  struct Case {
    std::string head;
    std::optional<InputKind> want;
  } cases[] = {
      {"<?xml version=\"1.0\"?>\n<GraphML xmlns=\"x\">", IK::GraphMl},
      {"<?xml version=\"1.0\"?><gexf>", IK::Gexf},
      {"<html>", std::nullopt},
      {"\xEF\xBB\xBF\n\n { \"format\": \"property-graph-table-set\" }", IK::TableSetManifest},
      {"{\"nodes\": []}", IK::NodeLinkJson},
      {"Creator \"made by a tool\"\ngraph [\n node [ id 1 ]\n]", IK::Gml},
      {"graph\n[", IK::Gml},
      {"graph[ node [ id 1 ] ]", IK::Gml},
      {"version 2 graph [", IK::Gml},
      {"graph", std::nullopt},
      {"Creator \"unclosed", std::nullopt},
      {"*Vertices 5\n1 \"a\"", IK::Pajek},
      {"*NETWORK name\n", IK::Pajek},
      {"% comment\n*Vertices 3", std::nullopt},
      {"", std::nullopt},
      {" \n\t ", std::nullopt},
      {"1 2\n2 3\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sniff_format(c.head), c.want) << c.head;
}

TEST(InputReader, PlainAndGzipWithByteCounts) {
  TempDir dir;
  std::string content;
  for (int i = 0; i < 20000; ++i) content += std::to_string(i) + " " + std::to_string(i + 1) + "\n";
  auto plain = dir.write("e.txt", content);
  std::string gz = gzip(content);
  auto packed = dir.write("e.txt.gz", gz);

  EXPECT_FALSE(is_gzip(plain));
  EXPECT_TRUE(is_gzip(packed));
  EXPECT_FALSE(is_gzip(dir.path() / "missing"));

  // The buffer of 1000 bytes is far smaller than the content, so the reader has to carry its state
  // over many calls.
  for (auto [path, size] : {std::pair{plain, content.size()}, std::pair{packed, gz.size()}}) {
    auto counter = make_counter();
    auto r = open_reader(path, counter);
    ASSERT_TRUE(r);
    EXPECT_EQ(read_all(*r, 1000), content);
    EXPECT_EQ(counter->load(), size);  // file bytes, not content bytes
  }
  // The limit counts decompressed bytes, so ten characters of content come back, not ten bytes of
  // gzip data.
  auto head = read_head(packed, 10);
  ASSERT_TRUE(head);
  EXPECT_EQ(*head, content.substr(0, 10));
  // A limit beyond the end of the file is no error; the head is then the whole content.
  head = read_head(plain, 1 << 30);
  ASSERT_TRUE(head);
  EXPECT_EQ(*head, content);
}

// A byte-order mark is dropped and a lone carriage return becomes a line feed, however
// the reads cut the content.
TEST(InputReader, MarkAndLineEnds) {
  TempDir dir;
  // In "\r\r\n\n\r" the first carriage return stands alone and becomes a line feed, the second
  // belongs to a CR LF pair and stays, and the last one, at the end of the file, is again alone.
  // Two of the three mark bytes are ordinary content, and so is a full mark that is not at the
  // start.
  const std::pair<std::string, std::string> cases[] = {
      {"a\rb\r\rc\r", "a\nb\n\nc\n"},
      {"a\r\nb\r\n\r\n", "a\r\nb\r\n\r\n"},
      {"\r\r\n\n\r", "\n\r\n\n\n"},
      {"\xEF\xBB\xBF" "a\rb", "a\nb"},
      {"\xEF\xBB\xBF", ""},
      {"\xEF\xBB", "\xEF\xBB"},
      {"x\xEF\xBB\xBF", "x\xEF\xBB\xBF"},
  };
  for (const auto& [in, want] : cases) {
    for (bool gz : {false, true}) {
      auto p = dir.write(gz ? "t.gz" : "t.txt", gz ? gzip(in) : in);
      // A step of 1 parts each carriage return from the byte after it, so the reader must find out
      // whether a line feed follows before it hands the byte over.
      for (std::size_t step : {1, 2, 3, 4, 1000}) {
        auto r = open_reader(p, make_counter());
        ASSERT_TRUE(r);
        EXPECT_EQ(read_all(*r, step), want) << step << (gz ? " gzip" : "");
      }
    }
  }
}

TEST(InputReader, ConcatenatedMembers) {
  TempDir dir;
  // The empty member in the middle yields no bytes; if that were passed on as a read of 0,
  // read_all() would stop after "1 2\n".
  auto p = dir.write("two.gz", gzip("1 2\n") + gzip("") + gzip("3 4\n"));
  auto r = open_reader(p, make_counter());
  ASSERT_TRUE(r);
  EXPECT_EQ(read_all(*r), "1 2\n3 4\n");
}

TEST(InputReader, DamagedGzipIsAnErrorNamingTheFile) {
  TempDir dir;
  std::string body;
  std::mt19937 rng(7);
  // Random letters compress poorly, so half of the gzip data still holds plenty of content ahead
  // of the cut. The fixed seed gives the same body on each run.
  for (int i = 0; i < 100000; ++i) body += static_cast<char>('a' + rng() % 26);
  std::string gz = gzip(body);
  auto truncated = dir.write("t.gz", gz.substr(0, gz.size() / 2));
  // The limit of 1048576 exceeds the 100000 bytes of the body, so the read has to run into the
  // cut.
  auto head = read_head(truncated, 1 << 20);
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().text(), "format error: " + truncated.string() + ": gzip stream: unexpected end of file");
  // The truncation lies past a short head: that head still reads.
  auto short_head = read_head(truncated, 4);
  ASSERT_TRUE(short_head);
  EXPECT_EQ(*short_head, body.substr(0, 4));

  auto bare_magic = dir.write("m.gz", "\x1F\x8B");
  EXPECT_FALSE(read_head(bare_magic, 100));
  std::string corrupt = gz;
  // The fixed part of a gzip header is 10 bytes long, so changing bytes 12 and 13 leaves the magic
  // intact: the file still counts as gzip and fails later, while being unpacked.
  corrupt[12] ^= 0x55;
  corrupt[13] ^= 0x55;
  auto bad = dir.write("c.gz", corrupt);
  auto r = read_head(bad, 1 << 20);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), DatasetError::Kind::Format);
  EXPECT_TRUE(r.error().message().starts_with(bad.string() + ": gzip stream: ")) << r.error().text();
  // Trailing bytes that are not another member are refused, not ignored.
  auto trailing = dir.write("g.gz", gz + "garbage");
  EXPECT_FALSE(read_head(trailing, 1 << 20));
}

TEST(InputReader, OpenAndReadErrors) {
  TempDir dir;
  auto missing = dir.path() / "none.txt";
  auto r = open_reader(missing, make_counter());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "I/O error at " + missing.string() + ": No such file or directory");
  // Only regular files are read: a folder is refused, a device would never end and a
  // pipe without a writer must not block the open.
  auto fifo = dir.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::pair<std::filesystem::path, std::string> refused[] = {
      {dir.path(), "a folder"}, {"/dev/zero", "a device, pipe or socket"}, {fifo, "a device, pipe or socket"}};
  for (const auto& [path, what] : refused) {
    auto d = open_reader(path, make_counter());
    ASSERT_FALSE(d) << path;
    EXPECT_EQ(d.error().text(), "validation error: " + path.string() + " is " + what + ", not a file to import");
  }

  auto plain = dir.write("p.txt", "x");
  // The same failure is worded by what the file holds: an I/O error for a plain file, a format
  // error for a gzip one.
  auto e = read_error(plain, IoError::other("boom"));
  EXPECT_EQ(e.text(), "I/O error at " + plain.string() + ": boom");
  auto packed = dir.write("p.gz", gzip("x"));
  EXPECT_EQ(read_error(packed, IoError::other("boom")).text(),
            "format error: " + packed.string() + ": gzip stream: boom");
}

TEST(SourceEntries, SizesAndMissingFiles) {
  TempDir dir;
  auto p = dir.write("a.txt", "12345");
  std::vector<std::filesystem::path> paths = {p, dir.path() / "gone"};
  // A missing file keeps its place in the list, so entries can be matched to paths by index.
  auto e = source_entries(paths);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].path, p.string());
  EXPECT_EQ(e[0].bytes, 5u);
  EXPECT_TRUE(e[0].modified_unix.has_value());
  EXPECT_EQ(e[1].bytes, 0u);
  EXPECT_FALSE(e[1].modified_unix.has_value());
}

TEST(InputKindNames, DisplayNames) {
  EXPECT_EQ(input_kind_name(InputKind::TableSetManifest), "table-set manifest");
  EXPECT_EQ(input_kind_name(InputKind::NodeLinkJson), "node-link JSON");
  EXPECT_EQ(input_kind_name(InputKind::Pajek), "Pajek");
}

}  // namespace
}  // namespace zorva::import::sources

#include "graphfile/xml.h"

namespace zorva::import::xml {
namespace {

// No such file is created here, since the name and the offset only go into the text.
TEST(XmlErrors, NameFileAndByte) {
  EXPECT_EQ(error_at("g.graphml", 42, "mismatched tag").text(),
            "format error: g.graphml: XML error near byte 42: mismatched tag");
}

}  // namespace
}  // namespace zorva::import::xml
