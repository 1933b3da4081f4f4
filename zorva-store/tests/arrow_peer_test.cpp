// Interoperability with another Arrow implementation: the npm package apache-arrow,
// run under Node.js from tests/arrow-peer, reads the files we write and writes a file we
// read. The peer is installed by the set-up script (`npm ci` there); when it is missing
// these tests fail and say so rather than pass without having compared anything.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "arrow_test_util.h"
#include "zorva/testkit/process.h"
#include "zorva/store/arrow/ipc.h"

namespace zorva::store::arrow {
namespace {

using arrow_test::cell_lines;
using arrow_test::TempDir;

const std::filesystem::path kPeer =
    std::filesystem::path(ZORVA_SOURCE_DIR) / "zorva-store" / "tests" / "arrow-peer";

// Runs `node script args...` with an argument vector (no shell) and collects its output.
testkit::ProcessRun run_node(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"node", (kPeer / script).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  testkit::ProcessRun run = testkit::run_process(argv);
  if (run.status == -1) run.err += " (the Arrow peer tests need Node.js on the PATH)";
  return run;
}

class ArrowPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(kPeer / "node_modules" / "apache-arrow" / "package.json"))
        << "the apache-arrow peer is not installed: run `npm ci` in " << kPeer.string()
        << " (scripts/setup.sh --test-peers does it)";
  }

  // The peer's reading of `file`, as lines.
  std::vector<std::string> peer_read(const std::filesystem::path& file) {
    testkit::ProcessRun r = run_node("read.mjs", {file.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

std::vector<std::string> schema_lines(const Schema& s) {
  std::vector<std::string> out;
  for (std::size_t j = 0; j < s.fields.size(); ++j) {
    const Field& f = s.fields[j];
    out.push_back(fmt::format("field {} {} {} {}", j, arrow_test::type_text(f.type),
                              f.nullable ? 1 : 0, arrow_test::hex(f.name)));
  }
  return out;
}

// What the peer prints for a file holding these batches.
std::vector<std::string> expected_lines(const std::vector<RecordBatch>& batches) {
  std::vector<std::string> out = {"format file", fmt::format("batches {}", batches.size())};
  auto fields = schema_lines(*batches.at(0).schema);
  out.insert(out.end(), fields.begin(), fields.end());
  std::int64_t row0 = 0;
  for (std::size_t k = 0; k < batches.size(); ++k) {
    out.push_back(fmt::format("batch {} {}", k, batches[k].num_rows));
    auto cells = cell_lines(batches[k], row0);
    out.insert(out.end(), cells.begin(), cells.end());
    row0 += batches[k].num_rows;
  }
  return out;
}

TEST_F(ArrowPeer, ReadsOurFiles) {
  TempDir dir;
  for (std::int64_t rows : {0, 1, 9, 200}) {
    SCOPED_TRACE(rows);
    RecordBatch b = arrow_test::sample_batch(rows);
    auto path = dir / fmt::format("ours-{}.arrow", rows);
    ASSERT_TRUE(ipc::write_file(path, b).has_value());
    EXPECT_EQ(peer_read(path), expected_lines({b}));
  }
}

// The file write.mjs makes: columns 0 to 11 are b, i32, i64, dict, u64, list, u32, f32,
// f64, s, ls, ts, in two batches of 3 and 2 rows. All are read; the writer takes the
// bundle's types only.
const std::vector<int> kSupported = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const std::vector<int> kWritable = {0, 2, 4, 6, 7, 8, 9, 10, 11};

TEST_F(ArrowPeer, WeReadItsFile) {
  TempDir dir;
  auto path = dir / "peer.arrow";
  testkit::ProcessRun w = run_node("write.mjs", {path.string()});
  ASSERT_EQ(w.status, 0) << w.err;

  auto reader = ipc::FileReader::open(path);
  ASSERT_TRUE(reader.has_value()) << reader.error().text();
  ASSERT_EQ(reader->num_columns(), 12);
  ASSERT_EQ(reader->num_batches(), 2u);
  EXPECT_EQ(reader->column_type_name(1), "Int32");
  EXPECT_EQ(reader->column_type_name(3), "Dictionary");
  EXPECT_EQ(reader->column_type_name(5), "List");
  EXPECT_EQ(reader->schema().fields[10].type, DataType::large_utf8());
  EXPECT_EQ(reader->schema().fields[11].type, DataType::timestamp(TimeUnit::Millisecond, "UTC"));

  EXPECT_EQ(reader->schema().fields[3].type, DataType::dictionary(TypeId::Int32, DataType::utf8()));
  EXPECT_EQ(reader->schema().fields[5].type, DataType::list(DataType::of(TypeId::Int32)));

  // Every value of the supported columns, as the peer itself reads them.
  auto batches = ipc::read_file(path, kSupported);
  ASSERT_TRUE(batches.has_value()) << batches.error().text();
  ASSERT_EQ(batches->size(), 2u);
  std::vector<std::string> ours;
  std::int64_t row0 = 0;
  for (const RecordBatch& b : *batches) {
    auto cells = cell_lines(b, row0, kSupported);
    ours.insert(ours.end(), cells.begin(), cells.end());
    row0 += b.num_rows;
  }
  std::vector<std::string> theirs;
  for (const std::string& line : peer_read(path)) {
    int j = -1;
    if (std::sscanf(line.c_str(), "cell %d", &j) == 1 &&
        std::find(kSupported.begin(), kSupported.end(), j) != kSupported.end()) {
      theirs.push_back(line);
    }
  }
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  EXPECT_EQ(ours, theirs);
  ASSERT_EQ(ours.size(), kSupported.size() * 5);

  // And a few values checked without the peer's help.
  const RecordBatch& first = (*batches)[0];
  EXPECT_EQ(first.columns[2].values<std::int64_t>()[2], 9007199254740993LL);
  EXPECT_TRUE(first.columns[2].is_null(1));
  EXPECT_EQ(first.columns[4].values<std::uint64_t>()[0], UINT64_MAX);
  EXPECT_EQ(first.columns[9].type(), DataType::utf8());
  EXPECT_EQ(first.columns[9].text(0), "h\xc3\xa9llo");
  EXPECT_EQ(first.columns[10].text(1), "\xe6\x97\xa5\xe6\x9c\xac");
  EXPECT_EQ(first.columns[11].values<std::int64_t>()[2], -1);
  EXPECT_EQ((*batches)[1].columns[2].values<std::int64_t>()[1], INT64_MIN);
  EXPECT_EQ(first.columns[5].list_range(1), std::make_pair(std::int64_t{1}, std::int64_t{3}));
  EXPECT_EQ(first.columns[3].child()->text(first.columns[3].dictionary_index(1)), "b");
}

// write_vectors.mjs: narrow integers, half floats, view strings, a dictionary with a
// delta, fixed-size and variable float lists, with date, struct, binary and large-list
// columns (5, 6, 8, 12) among them, which we cannot read but must step over. When it
// compresses (LZ4 or Zstandard) it writes each buffer's compressed size where the format
// wants the uncompressed one: such a file must be refused, not misread. (Compressed
// bodies are read in the hand-made file tests.)
TEST_F(ArrowPeer, WeReadItsVectorTablesCompressedOrNot) {
  TempDir dir;
  const std::vector<int> readable = {0, 1, 2, 3, 4, 7, 9, 10, 11, 13};
  auto plain = dir / "plain.arrow";
  ASSERT_EQ(run_node("write_vectors.mjs", {plain.string(), "none"}).status, 0);
  std::vector<std::string> theirs;
  for (const std::string& line : peer_read(plain)) {
    int j = -1;
    if (std::sscanf(line.c_str(), "cell %d", &j) == 1 &&
        std::find(readable.begin(), readable.end(), j) != readable.end()) {
      theirs.push_back(line);
    }
  }
  std::sort(theirs.begin(), theirs.end());
  ASSERT_EQ(theirs.size(), readable.size() * 5);

  for (const char* codec : {"lz4", "zstd"}) {
    SCOPED_TRACE(codec);
    auto path = dir / fmt::format("{}.arrow", codec);
    ASSERT_EQ(run_node("write_vectors.mjs", {path.string(), codec}).status, 0);
    auto refused = ipc::read_file(path, readable);
    ASSERT_FALSE(refused.has_value());
    EXPECT_THAT(refused.error().message(),
                ::testing::StartsWith(path.string() + ": arrow: buffer 0 of column `i8` does not decompress to its"));
  }

  for (const char* codec : {"none"}) {
    SCOPED_TRACE(codec);
    auto path = dir / fmt::format("{}.arrow", codec);
    testkit::ProcessRun w = run_node("write_vectors.mjs", {path.string(), codec});
    ASSERT_EQ(w.status, 0) << w.err;
    auto reader = ipc::FileReader::open(path);
    ASSERT_TRUE(reader.has_value()) << reader.error().text();
    for (int skipped : {5, 6, 8, 12}) EXPECT_FALSE(reader->column_supported(skipped)) << skipped;
    EXPECT_EQ(reader->column_type_name(7), "Utf8View");
    EXPECT_EQ(reader->schema().fields[10].type, DataType::fixed_size_list(DataType::float32(), 3));
    auto date = reader->read_batch(0, std::vector<int>{5});
    ASSERT_FALSE(date.has_value());
    EXPECT_EQ(date.error().message(), path.string() + ": arrow: column `d` has type Date32, which is not supported");

    auto batches = ipc::read_file(path, readable);
    ASSERT_TRUE(batches.has_value()) << batches.error().text();
    std::vector<std::string> ours;
    std::int64_t row0 = 0;
    for (const RecordBatch& b : *batches) {
      auto cells = cell_lines(b, row0, readable);
      ours.insert(ours.end(), cells.begin(), cells.end());
      row0 += b.num_rows;
    }
    std::sort(ours.begin(), ours.end());
    EXPECT_EQ(ours, theirs);
  }
}

TEST_F(ArrowPeer, ItsRowsWrittenByUsReadTheSame) {
  // Its file, read by us, joined into one batch and written by us (Utf8 included), must
  // read in the peer exactly as the original did.
  TempDir dir;
  auto theirs = dir / "peer.arrow";
  ASSERT_EQ(run_node("write.mjs", {theirs.string()}).status, 0);
  auto batches = ipc::read_file(theirs, kWritable);
  ASSERT_TRUE(batches.has_value()) << batches.error().text();
  auto joined = concatenate_batches(*batches);
  ASSERT_TRUE(joined.has_value()) << joined.error().text();
  auto ours = dir / "ours.arrow";
  auto written = ipc::write_file(ours, *joined);
  ASSERT_TRUE(written.has_value()) << written.error().text();

  auto again = peer_read(ours);
  EXPECT_EQ(again, expected_lines({*joined}));
  std::vector<std::string> original;
  for (const std::string& line : peer_read(theirs)) {
    int j = -1;
    long long row = 0;
    char value[4096];
    if (std::sscanf(line.c_str(), "cell %d %lld %4095s", &j, &row, value) != 3) continue;
    auto at = std::find(kWritable.begin(), kWritable.end(), j);
    if (at == kWritable.end()) continue;
    original.push_back(fmt::format("cell {} {} {}", at - kWritable.begin(), row, value));
  }
  std::vector<std::string> cells;
  for (const std::string& line : again) {
    if (line.rfind("cell ", 0) == 0) cells.push_back(line);
  }
  std::sort(original.begin(), original.end());
  std::sort(cells.begin(), cells.end());
  EXPECT_EQ(cells, original);
}

}  // namespace
}  // namespace zorva::store::arrow
