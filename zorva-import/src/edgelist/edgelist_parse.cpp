/*
 * Turns an edge-list file into rows for a sink: the dialect is detected from the head of the file,
 * lines are converted to keys and typed cells in parallel, and the batches are pushed in file
 * order. Unquoted input comes from a reader thread in blocks that are cut into pieces; quoted
 * input is split into records first. A value that does not fit the dialect ends the attempt with a
 * conflict, after which the dialect is widened and the file is read again from the start into a
 * new sink.
 */
#include "edgelist/edgelist.h"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <thread>
#include <utility>
#include <variant>

#include "input/byte_progress.h"
#include "zorva/base/channel.h"
#include "values/convert.h"
#include "values/text.h"
#include "values/value_rules.h"
#include "csv/csv_table.h"
#include "sink/node_index.h"
#include "zorva/base/fs.h"
#include "zorva/base/log.h"
#include "zorva/base/threads.h"

namespace zorva::import::edgelist {
namespace {

using dialect::Dialect;

// One piece or chunk converted, with where it stopped.
struct Converted {
  RowBatch batch;
  std::optional<RowError> error;
  std::uint64_t error_line = 0;  // 1-based within the piece, or the record's line
};

bool is_comment(std::string_view line, const Dialect& d) {
  return !d.comments.empty() && convert::is_comment_line(line, d.comments);
}

// A canonical integer of at most 18 digits (so it cannot overflow) at `p`; moves `p`
// past it. Anything else is left to the general path.
bool plain_int(const char*& p, const char* end, std::int64_t& v) {
  const char* q = p;
  const bool neg = q < end && *q == '-';
  if (neg) ++q;
  const char* digits = q;
  // Unsigned, so a long run of digits wraps without undefined behaviour and is then refused by its
  // length. Eighteen nines are still below 2^63.
  std::uint64_t u = 0;
  while (q < end && static_cast<unsigned char>(*q - '0') < 10) u = u * 10 + static_cast<std::uint64_t>(*q++ - '0');
  const std::size_t nd = static_cast<std::size_t>(q - digits);
  // Leading zeros and "-0" are refused, so a number has one spelling here: "0" and "-12" pass,
  // "007" does not. On refusal `p` has not moved.
  if (nd == 0 || nd > 18 || (*digits == '0' && (nd > 1 || neg))) return false;
  v = neg ? -static_cast<std::int64_t>(u) : static_cast<std::int64_t>(u);
  p = q;
  return true;
}

// With the sign bit flipped and the high byte first, the bytes sort as the numbers do: -1 becomes
// 7F and seven FF, 0 becomes 80 and seven 00. The key is 8 bytes whatever the value, so it cannot
// be mistaken for the empty key that marks a missing target.
void append_int_key(std::string& keys, std::int64_t v) {
  // The key form of convert::append_i64_key: big-endian, sign bit flipped.
  const std::uint64_t u = __builtin_bswap64(static_cast<std::uint64_t>(v) ^ (std::uint64_t{1} << 63));
  char b[8];
  std::memcpy(b, &u, 8);
  keys.append(b, 8);
}

// The delimiter of the common shape "<int><delimiter><int>" of an integer edge list
// without extra columns, when the dialect allows a quick path for it (0 if not). Such a
// line can be neither blank nor a comment.
char plain_delimiter(const Dialect& d) {
  if (d.id_type == decl::IdType::Utf8 || d.width != 2 || !d.extra.empty()) return 0;
  // A comment character that is a digit or a minus sign could begin such a line, and the quick
  // path does not look for comments.
  if (d.comments.find_first_of("-0123456789") != std::string::npos) return 0;
  switch (d.delimiter) {
    case dialect::Delimiter::Comma: return ',';
    case dialect::Delimiter::Tab: return '\t';
    case dialect::Delimiter::Semicolon: return ';';
    case dialect::Delimiter::Pipe: return '|';
    case dialect::Delimiter::Whitespace: return ' ';
  }
  return 0;
}

// Walks the piece line by line and appends its rows to one batch. `index` numbers the lines from 1
// for messages, while batch.lines counts line feeds; they differ when the last line has none.
// parse_blocks adds up batch.lines to place the following pieces in the file.
Converted convert_piece(std::string_view piece, const Dialect& d) {
  Converted out;
  std::vector<std::string_view> fields;
  // One field past the width is enough to show that a line is too wide: for width 2, three are
  // kept. The cap at SIZE_MAX - 1 keeps the addition from wrapping to 0.
  const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(d.width, SIZE_MAX - 1)) + 1;
  std::size_t pos = 0;
  std::uint64_t index = 0;
  const char plain = plain_delimiter(d);
  if (plain) {
    out.batch.keys.reserve(piece.size() + piece.size() / 4);
    out.batch.key_ends.reserve(piece.size() / 6);
  }
  while (pos < piece.size()) {
    if (plain) {
      // Lines of the common shape are converted here; every other line, and every
      // error, goes the general way below.
      const char* const data = piece.data();
      const char* const end = data + piece.size();
      const char* q = data + pos;
      std::int64_t a = 0, b = 0;
      // `q` is a copy of the position, so a line that fails halfway, such as "12,x", is read again
      // from its start by the general path, with nothing appended yet.
      if (plain_int(q, end, a) && q < end && *q == plain && plain_int(++q, end, b)) {
        if (q < end && *q == '\r') ++q;
        // The second number must end the line. "1,2,3" falls through to the general path, where
        // convert_row finds it too wide and words the error.
        if (q == end || *q == '\n') {
          ++index;
          if (q < end) {
            ++out.batch.lines;
            ++q;
          }
          pos = static_cast<std::size_t>(q - data);
          append_int_key(out.batch.keys, a);
          out.batch.key_ends.push_back(static_cast<std::uint32_t>(out.batch.keys.size()));
          append_int_key(out.batch.keys, b);
          out.batch.key_ends.push_back(static_cast<std::uint32_t>(out.batch.keys.size()));
          continue;
        }
      }
    }
    std::size_t nl = piece.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? piece.size() : nl;
    std::string_view line = piece.substr(pos, end - pos);
    pos = nl == std::string_view::npos ? piece.size() : nl + 1;
    if (nl != std::string_view::npos) ++out.batch.lines;
    ++index;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // These lines were counted above before being dropped, so line numbers in messages stay those
    // of the file. A quote inside a comment does not reach the next check either.
    if (text::is_blank_ascii(line) || is_comment(line, d)) continue;
    // A quoted field may contain the delimiter, which plain splitting would cut at, so the attempt
    // ends and the file is read again as quoted. With whitespace as the delimiter a quote is an
    // ordinary character.
    if (d.delimiter != dialect::Delimiter::Whitespace && line.find('"') != std::string_view::npos) {
      out.error = RowError{RowError::Kind::Quoted, {}, 0};
      out.error_line = index;
      return out;
    }
    // Fields past the width are only counted: a line of a million commas costs no memory.
    std::size_t total = dialect::split_fields(line, d.delimiter, fields, keep);
    if (auto e = convert_row(fields, total, d, out.batch)) {
      out.error = std::move(e);
      out.error_line = index;
      return out;
    }
  }
  return out;
}

// Conflicts keep their kind, which lets read_attempts_impl adjust the dialect and try again. A
// plain message becomes a DatasetError, which ends the import.
ParseFailure failure_at(RowError e, std::uint64_t line, std::string_view source) {
  switch (e.kind) {
    case RowError::Kind::IdConflict: return IdConflict{line, std::move(e.text)};
    case RowError::Kind::ValueConflict: return ValueConflict{line, e.column, std::move(e.text)};
    case RowError::Kind::Quoted: return QuoteConflict{line};
    case RowError::Kind::Message: break;
  }
  return DatasetError::validation(std::string(source) + ": line " + std::to_string(line) + ": " + e.text);
}

// What the reader thread hands over: a block ending at a line feed (or the last bytes)
// with its line feeds counted, or the error that ended reading.
struct Chunk {
  std::string bytes;
  std::uint64_t lines = 0;
};
using Block = std::variant<Chunk, DatasetError>;

DatasetError line_too_long(std::string_view source, std::size_t max_line_bytes) {
  return DatasetError::limit(std::string(source) + ": a line longer than " +
                             std::to_string(max_line_bytes / 1'048'576) + " MB");
}

// The end of the block that starts `text` and ends at its last line feed `lf`: there, or
// after the line that takes its lines past `most_lines` (at least one), with how many
// lines it then holds.
std::pair<std::size_t, std::uint64_t> block_end(std::string_view text, std::size_t lf, std::uint64_t most_lines) {
  std::uint64_t lines = 0;
  for (std::size_t at = 0;;) {
    // `text[lf]` has to be a line feed, or memchr could find nothing. For "a\nb\nc\n" with lf 5
    // and most_lines 2, the turns stop at 1 and 3 and the result is {3, 2}; with most_lines 9 it
    // is {5, 3}.
    const void* hit = std::memchr(text.data() + at, '\n', lf + 1 - at);
    const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    ++lines;
    if (end == lf || lines >= most_lines) return {end, lines};
    at = end + 1;
  }
}

// Sends the input's blocks; the receiver learns the end when `channel` goes with the thread.
void read_chunks(sources::InputReader& input, std::string source, channel::Sender<Block> channel,
                 const ChunkOptions& opt, std::uint64_t fields_per_line) {
  // This runs on the reader thread, where an exception that got out would end the program, so
  // failures travel to the receiver as messages in the channel.
  try {
    constexpr std::size_t min_read = 65'536;
    // Converted rows cost memory by the field as well as by the byte, so a block is also limited
    // in lines: 1000 block fields at 3 fields a line allow 333. The minimum of 1 lets a very wide
    // line still go through.
    const std::uint64_t most_lines = std::max<std::uint64_t>(1, opt.block_fields / std::max<std::uint64_t>(1, fields_per_line));
    std::string buf;
    std::size_t scanned = 0;  // buf[0, scanned) holds no line feed
    bool eof = false;
    // Grows `buf`, reads in behind what it holds and cuts it back to what arrived; a read of 0
    // bytes means the end. When this returns false the error has already been sent, so the caller
    // just returns.
    auto read_more = [&](std::size_t want) -> bool {
      std::size_t old = buf.size();
      buf.resize(old + want);
      auto r = input.read(std::span(buf.data() + old, want));
      if (!r) {
        buf.resize(old);
        channel.send(sources::read_error(input.path(), r.error()));
        return false;
      }
      buf.resize(old + *r);
      if (*r == 0) eof = true;
      return true;
    };
    while (!eof) {
      while (!eof && buf.size() < opt.block_bytes)
        if (!read_more(std::max(opt.block_bytes - buf.size(), min_read))) return;
      if (eof) break;
      // Searching from `scanned` on keeps a very long line from being searched again from its
      // start after each read.
      const void* hit = scanned < buf.size() ? memrchr(buf.data() + scanned, '\n', buf.size() - scanned) : nullptr;
      if (!hit) {
        scanned = buf.size();
        if (buf.size() > opt.max_line_bytes) {
          channel.send(line_too_long(source, opt.max_line_bytes));
          return;
        }
        if (!read_more(min_read)) return;
        continue;
      }
      const std::size_t last = static_cast<std::size_t>(static_cast<const char*>(hit) - buf.data());
      // With too many lines in the buffer the cut falls before the last line feed. The rest then
      // still holds line feeds, which is why `scanned` goes back to 0 in that case.
      const auto [lf, lines] = block_end(buf, last, most_lines);
      std::string rest = buf.substr(lf + 1);
      buf.resize(lf + 1);
      // A failed send means the receiving side has closed the channel, so reading on would be of
      // no use.
      if (!channel.send(Chunk{std::move(buf), lines})) return;
      buf = std::move(rest);
      // What follows the last line feed holds none.
      scanned = lf == last ? buf.size() : 0;
    }
    // The last bytes, also in blocks of at most so many lines; a last line without a
    // line feed is one more.
    while (!buf.empty()) {
      const void* hit = memrchr(buf.data(), '\n', buf.size());
      const std::size_t last = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - buf.data()) : 0;
      const auto [lf, lines] = hit ? block_end(buf, last, most_lines) : std::pair<std::size_t, std::uint64_t>{0, 0};
      // Staying below the line limit leaves room for a last line without a line feed, so the whole
      // rest can go out at once. "1 2\n3 4" has one line feed and bytes after it, and is sent with
      // a count of 2.
      if (!hit || (lf == last && lines < most_lines)) {
        const std::uint64_t tail = !hit || last + 1 < buf.size() ? 1 : 0;
        channel.send(Chunk{std::move(buf), lines + tail});
        break;
      }
      std::string rest = buf.substr(lf + 1);
      buf.resize(lf + 1);
      if (!channel.send(Chunk{std::move(buf), lines})) return;
      buf = std::move(rest);
    }
  } catch (...) {
    channel.send(DatasetError::from_exception(source));
  }
}

// Each worker writes its own element of `out`, which has its full size beforehand, so no lock is
// needed and the results stay in file order. Hashing here takes that work out of the sequential
// push.
std::vector<Converted> convert_pieces(std::string_view rest, const Dialect& d) {
  std::vector<std::size_t> ends = split_pieces(rest);
  std::vector<Converted> out(ends.size());
  tbb::parallel_for(std::size_t{0}, ends.size(), [&](std::size_t i) {
    std::size_t b = i == 0 ? 0 : ends[i - 1];
    out[i] = convert_piece(rest.substr(b, ends[i] - b), d);
    hash_keys(out[i].batch);
  });
  return out;
}

}  // namespace

void hash_keys(RowBatch& batch) {
  const std::size_t rows = batch.rows();
  batch.hashes.resize(2 * rows);
  for (std::size_t r = 0; r < rows; ++r) {
    batch.hashes[2 * r] = resolve::NodeIndex::hash(batch.source(r));
    std::string_view t = batch.target(r);
    // An empty target belongs to a line with one ID. push_row does not look it up, so the 0 just
    // keeps two hashes per row.
    batch.hashes[2 * r + 1] = t.empty() ? 0 : resolve::NodeIndex::hash(t);
  }
}

std::string_view RowBatch::source(std::size_t row) const {
  // key_ends holds two ends per row, and a key starts where the one before it ends. With keys
  // "abcd" and ends 1, 3, 4, 4, row 0 goes from "a" to "bc", and row 1 is "d" with an empty
  // target.
  std::uint32_t b = row == 0 ? 0 : key_ends[2 * row - 1];
  return std::string_view(keys).substr(b, key_ends[2 * row] - b);
}

std::string_view RowBatch::target(std::size_t row) const {
  std::uint32_t b = key_ends[2 * row];
  return std::string_view(keys).substr(b, key_ends[2 * row + 1] - b);
}

std::span<const PropValue> RowBatch::row_cells(std::size_t row, std::size_t columns) const {
  // Relies on convert_row having added exactly `columns` cells for each row: with 2 columns, row 3
  // starts at cell 6.
  return std::span(cells).subspan(row * columns, columns);
}

std::optional<RowError> convert_row(std::span<const std::string_view> fields,
                                    const Dialect& d, RowBatch& batch) {
  return convert_row(fields, fields.size(), d, batch);
}

// Appends one row, or reports an error and leaves the keys, ends and cells as they were. `total`
// is the line's full field count, which can be larger than fields.size() because callers stop
// storing at one past the width.
std::optional<RowError> convert_row(std::span<const std::string_view> fields, std::size_t total,
                                    const Dialect& d, RowBatch& batch) {
  if (total == 0) return std::nullopt;
  if (total > d.width)
    return RowError{RowError::Kind::Message,
                    std::to_string(total) + " columns where the file has " + std::to_string(d.width), 0};
  std::size_t keys = batch.keys.size(), ends = batch.key_ends.size(), cells = batch.cells.size();
  // A later field can fail when the IDs are already in the batch. Left there, they would break the
  // layout of two ends per row and a fixed number of cells.
  auto undo = [&](RowError e) {
    batch.keys.resize(keys);
    batch.key_ends.resize(ends);
    batch.cells.resize(cells);
    return e;
  };
  bool ints = d.id_type != decl::IdType::Utf8;
  if (auto e = convert::edge_list_id(fields[0], ints, batch)) return undo(std::move(*e));
  // Repeating the last end makes the target empty, which tells push_row that the line declares a
  // node and no edge.
  if (fields.size() == 1) {
    batch.key_ends.push_back(batch.key_ends.back());
  } else if (auto e = convert::edge_list_id(fields[1], ints, batch)) {
    return undo(std::move(*e));
  }
  for (std::size_t c = 0; c < d.extra.size(); ++c) {
    std::size_t at = c + 2;
    // Short lines and empty fields give a null instead of no cell, as row_cells finds a row by
    // multiplication.
    if (at >= fields.size() || fields[at].empty()) {
      batch.cells.emplace_back(Null{});
      continue;
    }
    std::string_view f = fields[at];
    if (!utf8::valid(f))
      return undo(RowError{RowError::Kind::Message, "column `" + d.extra[c].name + "` is not UTF-8", 0});
    // A value conflict leads to another attempt with a wider column type. The UTF-8 and timestamp
    // failures are messages instead, which end the import.
    auto conflict = [&] {
      return undo(RowError{RowError::Kind::ValueConflict, std::string(f), static_cast<std::uint32_t>(c)});
    };
    switch (d.extra[c].ty.kind()) {
      case PropType::Kind::F32:
      case PropType::Kind::F64:
        if (auto v = convert::parse_f64(f)) {
          batch.cells.emplace_back(*v);
          batch.rounded.check(c, f, *v);
        } else {
          return conflict();
        }
        break;
      case PropType::Kind::Bool:
        if (auto v = convert::parse_bool(f)) batch.cells.emplace_back(*v);
        else return conflict();
        break;
      case PropType::Kind::I64:
        if (auto v = dialect::parse_canonical_int(f)) batch.cells.emplace_back(*v);
        else return conflict();
        break;
      case PropType::Kind::Timestamp:
        if (auto v = convert::parse_timestamp(f, d.extra[c].ty.timestamp()->unit)) {
          batch.cells.emplace_back(*v);
        } else {
          return undo(RowError{RowError::Kind::Message, "column `" + d.extra[c].name + "`: " + v.error(), 0});
        }
        break;
      default:
        batch.cells.emplace_back(std::string(f));
    }
  }
  return std::nullopt;
}

std::vector<std::size_t> split_pieces(std::string_view block) {
  std::vector<std::size_t> ends;
  std::size_t start = 0;
  while (start < block.size()) {
    // A piece runs on to the first line feed at or after its target, so no line is shared by two
    // workers. If the piece size were 10 and line feeds sat at 4 and 12, the first piece would end
    // at 13.
    std::size_t target = start + kPieceBytes;
    std::size_t end;
    if (target >= block.size()) {
      end = block.size();
    } else {
      std::size_t lf = block.find('\n', target);
      end = lf == std::string_view::npos ? block.size() : lf + 1;
    }
    ends.push_back(end);
    start = end;
  }
  return ends;
}

namespace {
// Hands each batch of a block to a per-batch step, stopping at the first failure.
BlockStep per_batch(const PushStep& push) {
  // The returned step refers to `push` and must not outlive it; the callers here use it within a
  // single call.
  return [&push](std::span<const RowBatch* const> batches) -> DatasetResult<void> {
    for (const RowBatch* b : batches)
      if (auto r = push(*b); !r) return r;
    return {};
  };
}
}  // namespace

Result<std::uint64_t, ParseFailure> parse_chunks(sources::InputReader& input,
                                                 std::string_view source_name, const Dialect& d,
                                                 const std::atomic<bool>* cancel,
                                                 const PushStep& push, const ChunkOptions& opt) {
  return parse_blocks(input, source_name, d, cancel, per_batch(push), opt);
}

// Returns the number of lines passed. The reader thread, the task pool and the calling thread can
// work on different blocks at the same time, yet rows, errors and line numbers come out as if the
// blocks were handled one by one.
Result<std::uint64_t, ParseFailure> parse_blocks(sources::InputReader& input, std::string_view source_name,
                                                 const Dialect& d, const std::atomic<bool>* cancel,
                                                 const BlockStep& push, const ChunkOptions& opt,
                                                 const AheadStep& weigh) {
  // With room for two blocks, a reader that is faster than the pushes has to wait instead of
  // filling memory. blocks_ahead counts on this figure.
  auto ends = channel::make<Block>(2);
  channel::Sender<Block>& blocks = ends.first;
  channel::Receiver<Block>& channel = ends.second;
  const std::size_t columns = d.extra.size();
  // The sender moves into the thread's function, so it goes when the thread ends and `take` learns
  // of the end of input. `input` is captured by reference and has to outlive the thread, which
  // `join` ensures on every return.
  auto started = threads::start(
      "import-reader",
      [&input, name = std::string(source_name), tx = std::move(blocks), opt, columns]() mutable {
        read_chunks(input, std::move(name), std::move(tx), opt, 2 + columns);
      },
      [](std::string_view) {});
  if (!started) return fail(ParseFailure{DatasetError::io(std::string(source_name), std::move(started.error()))});
  std::thread reader = std::move(*started);
  struct Join {
    channel::Receiver<Block>& ch;
    std::thread& t;
    // The close has to come first: a reader waiting to send into a full channel would otherwise
    // not finish, and the join would hang.
    ~Join() {
      ch.close();
      if (t.joinable()) t.join();
    }
  } join{channel, reader};

  std::uint64_t to_skip = d.skip_lines + (d.header ? 1 : 0);
  std::uint64_t line_base = 0;
  std::uint64_t skipped = 0;  // lines skipped since the last block taken
  // A block with rows, the lines skipped before them, and its converted pieces. The
  // two slots are reused in turn and never moved, as `rest` points into `bytes`.
  struct Staged {
    std::string bytes;
    std::uint64_t lines = 0;
    std::string_view rest;
    std::uint64_t lead = 0;
    std::vector<Converted> done;
  };
  Staged slots[2];
  // While one block's rows are pushed in file order, the next block is converted on the
  // pool; the task is waited for before the slots go, whatever way this returns.
  tbb::task_group ahead;
  struct Wait {
    tbb::task_group& g;
    // wait rethrows what the task threw, and letting that out of a destructor would end the
    // program. Being declared after the slots, this runs before they are destroyed.
    ~Wait() {
      try {
        g.wait();
      } catch (...) {
      }
    }
  } wait_ahead{ahead};

  // The most bytes a block has held. Before the next block is weighed this one becomes
  // rows (its keys copied), and the reader thread and the channel may take up to three
  // more blocks.
  std::uint64_t largest = 0;
  auto room = [&](const Staged& s) -> Result<void, ParseFailure> {
    if (!weigh) return {};
    // Text cells are copied out of the block, so its rows can hold its bytes once more.
    const std::uint64_t rows = 2 * s.bytes.size() + s.lines * converted_row_bytes(columns);
    if (auto r = weigh(rows + 3 * largest, s.lines); !r) return fail(ParseFailure{std::move(r.error())});
    return {};
  };
  // The next block that holds rows, past the lines to skip; false at the end of input.
  auto take = [&](Staged& s) -> Result<bool, ParseFailure> {
    while (auto block = channel.receive()) {
      if (cancel && cancel->load(std::memory_order_relaxed)) return fail(ParseFailure{DatasetError::cancelled()});
      if (auto* err = std::get_if<DatasetError>(&*block)) return fail(ParseFailure{std::move(*err)});
      Chunk& chunk = std::get<Chunk>(*block);
      s.bytes = std::move(chunk.bytes);
      s.lines = chunk.lines;
      largest = std::max<std::uint64_t>(largest, s.bytes.size());
      std::string_view rest = s.bytes;
      while (to_skip > 0 && !rest.empty()) {
        std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        if (nl != std::string_view::npos) ++skipped;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (text::is_blank_ascii(line) || is_comment(line, d)) continue;
        --to_skip;
      }
      // Nothing of this block is left. `skipped` is not reset, so its lines go into the lead of
      // the next block that has rows.
      if (rest.empty()) continue;
      s.rest = rest;
      s.lead = std::exchange(skipped, 0);
      return true;
    }
    return false;
  };
  try {
    std::size_t cur = 0;
    Result<bool, ParseFailure> have = take(slots[cur]);
    if (have && *have) {
      if (auto r = room(slots[cur]); !r) return fail(std::move(r.error()));
      slots[cur].done = convert_pieces(slots[cur].rest, d);
    }
    while (have && *have) {
      Staged& now = slots[cur];
      Staged& next = slots[1 - cur];
      // A read error, cancellation or refusal found here is returned after this block's
      // rows, as it would be had the blocks been taken one at a time.
      Result<bool, ParseFailure> more = take(next);
      if (more && *more) {
        if (auto r = room(next); !r) more = fail(std::move(r.error()));
      }
      // The task writes to the slot that is not being pushed, and nothing here touches that slot
      // again before the wait below.
      if (more && *more) ahead.run([&next, &d] { next.done = convert_pieces(next.rest, d); });
      line_base += now.lead;
      // Rows before a failed piece are still handed over, as they would be one by one.
      std::vector<const RowBatch*> batches;
      batches.reserve(now.done.size());
      std::optional<std::size_t> failed;
      std::uint64_t lines = 0;
      // Pieces after a failed one are left out even if they were converted, so that the first
      // failure in file order is the one reported and no row behind it is pushed.
      for (std::size_t i = 0; i < now.done.size(); ++i) {
        if (now.done[i].error) {
          failed = i;
          break;
        }
        batches.push_back(&now.done[i].batch);
        lines += now.done[i].batch.lines;
      }
      if (!batches.empty()) {
        // Isolated, so that the push's own waits do not pick up the next block's task.
        auto r = tbb::this_task_arena::isolate([&] { return push(batches); });
        if (!r) return fail(ParseFailure{std::move(r.error())});
      }
      if (failed) {
        Converted& c = now.done[*failed];
        return fail(failure_at(std::move(*c.error), line_base + lines + c.error_line, source_name));
      }
      line_base += lines;
      // The next turn pushes what the task is filling in, so it has to be finished first. An
      // exception thrown in the task comes out here and is caught below.
      ahead.wait();
      now.done.clear();
      have = std::move(more);
      cur = 1 - cur;
    }
    if (!have) return fail(std::move(have.error()));
    // Lines skipped after the last block with rows, or in a file without rows, have not been
    // counted through a lead.
    line_base += skipped;
  } catch (...) {
    return fail(ParseFailure{DatasetError::from_exception(source_name)});
  }
  return line_base;
}

namespace {
Result<void, ParseFailure> parse_record_blocks(std::span<const Record> records, std::string_view source_name,
                                               const Dialect& d, const BlockStep& push);
}  // namespace

Result<void, ParseFailure> parse_records(std::span<const Record> records, std::string_view source_name,
                                         const Dialect& d, const PushStep& push) {
  return parse_record_blocks(records, source_name, d, per_batch(push));
}

namespace {
Result<void, ParseFailure> parse_record_blocks(std::span<const Record> records, std::string_view source_name,
                                               const Dialect& d, const BlockStep& push) {
  std::size_t chunks = (records.size() + kRecordChunk - 1) / kRecordChunk;
  std::vector<Converted> out(chunks);
  try {
    tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t i) {
      std::vector<std::string_view> fields;
      Converted& c = out[i];
      std::size_t end = std::min(records.size(), (i + 1) * kRecordChunk);
      for (std::size_t r = i * kRecordChunk; r < end; ++r) {
        const Record& rec = records[r];
        // A record with one empty field is a blank line and makes no row.
        if (rec.total == 1 && rec.fields.size() == 1 && rec.fields[0].empty()) continue;
        fields.assign(rec.fields.begin(), rec.fields.end());
        if (auto e = convert_row(fields, rec.total, d, c.batch)) {
          c.error = std::move(e);
          // Records carry their line in the file, so no base is added to it later, unlike in
          // parse_blocks.
          c.error_line = rec.line;
          break;
        }
      }
      hash_keys(c.batch);
    });
  } catch (...) {
    return fail(ParseFailure{DatasetError::from_exception(source_name)});
  }
  std::vector<const RowBatch*> batches;
  batches.reserve(out.size());
  std::size_t i = 0;
  // Chunks before the first failed one are pushed before its error is returned, as parse_blocks
  // does with pieces.
  for (; i < out.size() && !out[i].error; ++i) batches.push_back(&out[i].batch);
  if (!batches.empty())
    if (auto r = push(batches); !r) return fail(ParseFailure{std::move(r.error())});
  if (i < out.size()) return fail(failure_at(std::move(*out[i].error), out[i].error_line, source_name));
  return {};
}
}  // namespace

Result<std::uint64_t, ParseFailure> parse_quoted(sources::InputReader& input,
                                                 std::string_view source_name, const Dialect& d,
                                                 const std::atomic<bool>* cancel,
                                                 const PushStep& push) {
  return parse_quoted_blocks(input, source_name, d, cancel, per_batch(push));
}

// Gathers records into batches, and converts and pushes each batch before reading on. A quoted
// field may contain line feeds, so the input cannot be cut at them as in parse_blocks. The result
// counts data records, not lines, and leaves out the skipped ones.
Result<std::uint64_t, ParseFailure> parse_quoted_blocks(sources::InputReader& input, std::string_view source_name,
                                                        const Dialect& d, const std::atomic<bool>* cancel,
                                                        const BlockStep& push, const AheadStep& weigh) {
  char delim = d.delimiter == dialect::Delimiter::Tab         ? '\t'
               : d.delimiter == dialect::Delimiter::Semicolon ? ';'
               : d.delimiter == dialect::Delimiter::Pipe      ? '|'
                                                              : ',';
  char comment = d.comments.empty() ? 0 : d.comments[0];
  // Keep one field past the width so that an over-long record can be told apart, and
  // bound a batch's bytes so that its key offsets stay within 32 bits.
  const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(d.width, SIZE_MAX - 1)) + 1;
  table::CsvSplitter reader(input, delim, kMaxLineBytes, table::CsvOptions{comment, true});
  const std::vector<std::uint8_t> wanted(keep, 1);
  table::CsvBatch one;
  std::uint64_t to_skip = d.skip_lines + (d.header ? 1 : 0);
  std::vector<Record> batch;
  std::size_t held = 0, fields = 0, weighed = 0;
  std::uint64_t records = 0;
  // The records and their rows, keys included; one batch at a time.
  auto room = [&]() -> Result<void, ParseFailure> {
    // Noted even without a `weigh` step, since the read loop compares `held` with it to decide
    // when to call this again.
    weighed = held;
    if (!weigh) return {};
    const std::uint64_t rows = batch.size();
    const std::uint64_t bytes = 2 * held + rows * (sizeof(Record) + converted_row_bytes(d.extra.size()));
    if (auto r = weigh(bytes, rows); !r) return fail(ParseFailure{std::move(r.error())});
    return {};
  };
  auto flush = [&]() -> Result<void, ParseFailure> {
    if (cancel && cancel->load(std::memory_order_relaxed)) return fail(ParseFailure{DatasetError::cancelled()});
    if (auto r = room(); !r) return r;
    auto r = parse_record_blocks(batch, source_name, d, push);
    batch.clear();
    held = 0;
    fields = 0;
    weighed = 0;
    return r;
  };
  try {
    for (;;) {
      // `one` is emptied for each record so that it holds a single one. The fields are therefore
      // copied into the Record below, which stays in the batch until the flush.
      one.records.clear();
      one.bytes.clear();
      one.ends.clear();
      auto more = reader.next(one, wanted);
      if (!more) return fail(ParseFailure{sources::read_error(input.path(), more.error())});
      if (!*more) break;
      const table::CsvBatch::Record& got = one.records.back();
      if (got.too_long) return fail(ParseFailure{line_too_long(source_name, kMaxLineBytes)});
      if (to_skip > 0) {
        --to_skip;
        continue;
      }
      Record rec;
      rec.line = got.line;
      rec.total = got.fields;
      for (std::size_t i = 0; i < std::min(keep, got.fields); ++i) rec.fields.emplace_back(one.field(got, i));
      ++records;
      held += one.bytes.size() + got.fields + rec.fields.size() * sizeof(std::string);
      fields += rec.fields.size();
      batch.push_back(std::move(rec));
      // Records, bytes and fields are each limited, because many tiny fields take far more room as
      // strings and cells than their bytes suggest.
      if (batch.size() == kRecordBatch || held >= kRecordBatchBytes || fields >= kBlockFields) {
        if (auto r = flush(); !r) return fail(std::move(r.error()));
      } else if (held >= weighed + kRecordBatchBytes / 4) {
        // Long records are weighed as they gather.
        if (auto r = room(); !r) return fail(std::move(r.error()));
      }
    }
    if (!batch.empty())
      if (auto r = flush(); !r) return fail(std::move(r.error()));
  } catch (...) {
    return fail(ParseFailure{DatasetError::from_exception(source_name)});
  }
  return records;
}

// A request wins over the dialect's hint, and the default is directed. The reason ends up in the
// notes and in the provenance.
Direction decide_direction(std::optional<bool> requested, const Dialect& d) {
  if (requested) return {*requested, "as requested"};
  if (d.directed_hint) return {d.directed_hint->first, "from " + d.directed_hint->second};
  return {true,
          "the default for edge lists; pass --undirected if each line is "
          "an undirected pair"};
}

std::uint64_t blocks_ahead(std::uint64_t file_bytes, bool gzip) {
  // The reader thread's block, the two the channel holds and the one taken.
  const std::uint64_t blocks = 4 * std::uint64_t{kBlockBytes};
  // The size of a gzip file does not bound the bytes that come out of it, and 0 stands for an
  // unknown size, so both get the full figure. A plain file of 1000 bytes counts as 2000 if four
  // blocks are more than that.
  return gzip || file_bytes == 0 ? blocks : std::min(blocks, 2 * file_bytes);
}

// Scales the lines of the head up to the whole file. A plain file of 1,000,000 bytes whose
// 1000-byte head has 50 line feeds gives 50,000 edges and, at one node for eight lines, 6250
// nodes. For gzip the length counts four times, which gives 200,000 and 25,000.
SizeHints estimate_size(std::uint64_t file_bytes, bool gzip, std::string_view head) {
  double length = static_cast<double>(file_bytes) * (gzip ? 4.0 : 1.0);
  std::size_t lfs = 0;
  for (char c : head) lfs += c == '\n';
  double lines = static_cast<double>(std::max<std::size_t>(1, lfs)) * length /
                 static_cast<double>(std::max<std::size_t>(1, head.size()));
  std::uint64_t est;
  // Written as a negation so that NaN would also give 0. The upper check is needed because
  // converting a double that does not fit the integer type is undefined.
  if (!(lines > 0)) est = 0;
  else if (lines >= 18446744073709551615.0) est = UINT64_MAX;
  else est = static_cast<std::uint64_t>(lines);
  SizeHints h;
  h.nodes = std::clamp<std::uint64_t>(est / 8, 1024, 67'108'864);
  h.edges = std::min<std::uint64_t>(est, 2'147'483'648ULL);
  return h;
}

// Asked again for each attempt: a weight column that a restart has turned to text no longer
// qualifies, and the edges then get no weight.
std::optional<std::string> weight_column(const Dialect& d) {
  if (!d.weight) return std::nullopt;
  for (const auto& e : d.extra)
    if (e.name == d.weight->first && (e.ty.kind() == PropType::Kind::I64 || e.ty.kind() == PropType::Kind::F64))
      return e.name;
  return std::nullopt;
}

// Changes `d` so that the failing value fits next time, and returns the note about it. IDs go from
// integers to text and columns towards text, not back, so attempts cannot go in circles: an I64
// column that meets 1.5 becomes F64, and a later value that is no number makes it text. The caller
// must have handled a DatasetError before, as std::get would throw on it.
std::string apply_restart(Dialect& d, const ParseFailure& conflict) {
  if (auto* q = std::get_if<QuoteConflict>(&conflict)) {
    d.quoted = true;
    return "line " + std::to_string(q->line) + " has a quote, so its fields are read as quoted";
  }
  if (auto* id = std::get_if<IdConflict>(&conflict)) {
    d.id_type = decl::IdType::Utf8;
    return "line " + std::to_string(id->line) + " has the ID `" + id->text + "`, so IDs are text, not integers";
  }
  const auto& v = std::get<ValueConflict>(conflict);
  if (d.extra.empty()) return {};
  dialect::ExtraColumn& col = d.extra[std::min<std::size_t>(v.column, d.extra.size() - 1)];
  PropType old = col.ty;
  PropType::Kind next = old.kind() == PropType::Kind::F64 ? PropType::Kind::Utf8
                        : convert::parse_f64(v.text)   ? PropType::Kind::F64
                                                       : PropType::Kind::Utf8;
  col.ty = PropType::of(next);
  return "line " + std::to_string(v.line) + " has `" + v.text + "` in column `" + col.name + "`, so it is " +
         std::string(type_name(next)) + " instead of " + std::string(type_name(old));
}

// Describes the dialect as the last attempt left it; the restart notes at the end tell how it came
// to differ from what was detected.
std::vector<std::string> summary_notes(const Dialect& d, bool gzip, const std::optional<std::string>& weight,
                                       const Direction& direction,
                                       const std::vector<std::string>& restart_notes) {
  std::vector<std::string> notes;
  std::string comments;
  if (!d.comments.empty()) {
    for (std::size_t i = 0; i < d.comments.size(); ++i) {
      if (i) comments += " and ";
      comments += d.comments[i];
    }
    comments += " comments, ";
  }
  notes.push_back(std::string("edge list") + (gzip ? " (gzip)" : "") + ": " +
                  std::string(dialect::delimiter_name(d.delimiter)) + " delimiter, " +
                  (d.header ? "header row" : "no header") + ", " + comments +
                  (d.id_type == decl::IdType::Utf8 ? "text" : "integer") + " IDs");
  std::string cols = d.source_name + ", " + d.target_name;
  for (const auto& e : d.extra) cols += ", " + e.name;
  if (weight) cols += "; edge weight `" + *weight + "`";
  notes.push_back("columns: " + cols);
  notes.push_back(std::string(direction.directed ? "directed" : "undirected") + ": " + direction.reason);
  notes.insert(notes.end(), d.notes.begin(), d.notes.end());
  notes.insert(notes.end(), restart_notes.begin(), restart_notes.end());
  return notes;
}

std::map<std::string, std::string> policies(const Dialect& d, const Direction& direction,
                                            std::string edge_roles_json) {
  std::map<std::string, std::string> p;
  p["format"] = "edge list";
  p["dialect"] = d.to_json();
  p["directed"] = std::string(direction.directed ? "true" : "false") + " (" + direction.reason + ")";
  p["edge_roles"] = std::move(edge_roles_json);
  return p;
}

DatasetResult<DetectedHead> detect_head(const std::filesystem::path& path, const dialect::DialectChoices& choices) {
  // Messages name the file as the user gave it; the file-name hint reads the name alone.
  const std::string shown = path.string();
  const std::string display = sources::strip_gz(path);
  // The head is read again from the start at twice the size, up to kMaxLineBytes, until it holds
  // enough rows to judge by.
  for (std::size_t limit = kHeadBytes;; limit = std::min(2 * limit, kMaxLineBytes)) {
    auto head = sources::read_head(path, limit);
    if (!head) return fail(std::move(head.error()));
    const bool cut = head->size() == limit;
    // A line the head cuts off is not looked at (as detection does below 64 MiB).
    std::string_view sample = *head;
    // Without a line feed rfind gives npos, and adding 1 wraps to 0, so the sample is empty
    // instead of holding part of a line.
    if (cut) sample = sample.substr(0, sample.rfind('\n') + 1);
    auto d = dialect::detect(sample, display, choices);
    // A header and the first data row make two rows. Fewer in a head that goes on means
    // the first rows are long: read on, up to the longest line.
    const bool few = d ? (d->header ? 1 : 0) + d->sampled_rows < 2 : dialect::too_few_rows(d.error());
    if (cut && few) {
      if (limit < kMaxLineBytes) continue;
      return fail(line_too_long(shown, kMaxLineBytes));
    }
    if (!d) {
      return fail(DatasetError::validation(fmt::format("{}: not a graph file Zorva recognises. Read as an edge list: {}. "
                                                       "Supported: {}",
                                                       shown, d.error(), sources::kSupportedFormats)));
    }
    return DetectedHead{std::move(*head), std::move(*d)};
  }
}

DatasetResult<Dialect> detect_file(const std::filesystem::path& path,
                                   const dialect::DialectChoices& choices) {
  auto detected = detect_head(path, choices);
  if (!detected) return fail(std::move(detected.error()));
  return std::move(detected->dialect);
}

DatasetResult<void> push_row(const RowBatch& batch, std::size_t columns, RowSink& sink) {
  const std::size_t rows = batch.rows();
  const bool hashed = batch.hashes.size() == 2 * rows;
  // Node-index lookups are random memory reads: ask for the slots of the keys a few
  // rows ahead, then for the keys those slots point at, so that the sequential
  // inserts below find them in cache. Order and results are unchanged.
  constexpr std::size_t kFar = 16, kNear = 8;
  if (hashed) {
    // The loop asks for slots from row 16 on and for keys from row 8 on, so the rows before those
    // are asked for here, with two keys to a row.
    for (std::size_t k = 0; k < std::min(2 * kFar, 2 * rows); ++k) sink.prefetch(batch.hashes[k], 0);
    for (std::size_t k = 0; k < std::min(2 * kNear, 2 * rows); ++k) sink.prefetch(batch.hashes[k], 1);
  }
  auto intern = [&](std::string_view key, std::size_t k) {
    return hashed ? sink.intern(key, batch.hashes[k]) : sink.intern(key);
  };
  for (std::size_t r = 0; r < rows; ++r) {
    if (hashed) {
      if (r + kFar < rows) {
        sink.prefetch(batch.hashes[2 * (r + kFar)], 0);
        sink.prefetch(batch.hashes[2 * (r + kFar) + 1], 0);
      }
      if (r + kNear < rows) {
        sink.prefetch(batch.hashes[2 * (r + kNear)], 1);
        sink.prefetch(batch.hashes[2 * (r + kNear) + 1], 1);
      }
    }
    std::string_view src = batch.source(r);
    auto s = intern(src, 2 * r);
    if (!s) return fail(std::move(s.error()));
    // A new key gets its node before the next key is interned, source before target, so nodes are
    // pushed in the order their keys first appear. For a line "a a" the second lookup finds the
    // first key, and the one node gets an edge to itself.
    if (s->second)
      if (auto e = sink.push_node(src); !e) return e;
    std::string_view dst = batch.target(r);
    if (dst.empty()) continue;  // a line with one ID declares an isolated node
    auto t = intern(dst, 2 * r + 1);
    if (!t) return fail(std::move(t.error()));
    if (t->second)
      if (auto e = sink.push_node(dst); !e) return e;
    if (auto e = sink.push_edge(s->first, t->first, batch.row_cells(r, columns)); !e) return e;
  }
  return {};
}

// The plain way to take a block, one batch after another, stopping at the first failure.
// GraphRowSink overrides it to pass the whole block on at once.
DatasetResult<void> RowSink::push_rows(std::span<const RowBatch* const> batches, std::size_t columns) {
  for (const RowBatch* b : batches)
    if (auto r = push_row(*b, columns, *this); !r) return r;
  return {};
}

namespace {
DatasetResult<ReadOutcome> read_attempts_impl(const std::filesystem::path& path, const ReadOptions& options,
                                              const SinkFactory& make_sink);
}  // namespace

// Has to run before the first attempt. A bad timestamp is a message and not a conflict, so a
// declared time column keeps this type through restarts, and a value that does not parse ends the
// import.
void read_times_as_timestamps(const store::roles::EdgeRoles& roles, dialect::Dialect& dialect) {
  if (!roles.time) return;
  for (auto& column : dialect.extra) {
    if (column.name == roles.time->start || (roles.time->end && column.name == *roles.time->end)) {
      column.ty = PropType::timestamp(std::string(kTimeUnit));
    }
  }
}

DatasetResult<ReadOutcome> read_attempts(const std::filesystem::path& path, const ReadOptions& options,
                                         const SinkFactory& make_sink) {
  try {
    return read_attempts_impl(path, options, make_sink);
  } catch (...) {
    return fail(DatasetError::from_exception(path.string()));
  }
}

namespace {
// Each turn of the loop is one attempt with its own progress reporter, sink and reader, but with
// the same dialect object. A conflict widens the dialect and goes round again, success leaves the
// loop with the sink, and other failures return.
DatasetResult<ReadOutcome> read_attempts_impl(const std::filesystem::path& path, const ReadOptions& options,
                                              const SinkFactory& make_sink) {
  auto detected = detect_head(path, options.choices);
  if (!detected) return fail(std::move(detected.error()));
  std::string& head = detected->head;

  ReadOutcome out;
  out.dialect = std::move(detected->dialect);
  if (options.roles) read_times_as_timestamps(*options.roles, out.dialect);
  out.direction = decide_direction(options.directed, out.dialect);
  out.gzip = sources::is_gzip(path);
  const std::uint64_t length = fs::size_if_known(path).value_or(0);
  SizeHints hints = estimate_size(length, out.gzip, head);
  // The size estimate was the last use of the head, which can be large when the first lines are
  // long.
  head.clear();
  head.shrink_to_fit();

  // Line messages name the file by its path, as the user gave it.
  const std::string source = path.string();
  std::vector<std::string> restart_notes, rounding_notes;
  // Taken once, as restarts change the types of columns but not their number.
  const std::size_t columns = out.dialect.extra.size();
  for (;;) {
    if (options.roles) {
      out.weight = options.roles->weight ? std::optional(options.roles->weight->field) : std::nullopt;
    } else {
      out.weight = weight_column(out.dialect);
    }
    auto reporter = pipeline::spawn_progress(options.progress, "read edge list", path);
    if (!reporter) return fail(std::move(reporter.error()));
    auto sink = make_sink(AttemptSetup{out.dialect, out.direction, hints, out.weight, (*reporter)->counter(), length});
    if (!sink) return fail(std::move(sink.error()));
    // New for each attempt, so that values from one that was given up do not show in the notes.
    convert::RoundedIntegers rounded;
    BlockStep push = [&](std::span<const RowBatch* const> b) {
      for (const RowBatch* batch : b) rounded.merge(batch->rounded);
      return (*sink)->push_rows(b, columns);
    };
    AheadStep weigh = [&](std::uint64_t bytes, std::uint64_t rows) { return (*sink)->ahead(bytes, rows, columns); };

    auto reader = sources::open_reader(path, (*reporter)->counter());
    if (!reader) return fail(std::move(reader.error()));
    // What the reader thread and the blocks waiting for conversion take before the first
    // block is weighed.
    if (auto ok = (*sink)->ahead(blocks_ahead(length, out.gzip), 0, columns); !ok) return fail(std::move(ok.error()));
    Result<std::uint64_t, ParseFailure> r =
        out.dialect.quoted ? parse_quoted_blocks(*reader, source, out.dialect, options.cancel, push, weigh)
                           : parse_blocks(*reader, source, out.dialect, options.cancel, push, {}, weigh);
    (*reporter)->stop();
    if (r) {
      out.sink = std::move(*sink);
      std::vector<std::string> names;
      for (const auto& e : out.dialect.extra) names.push_back(e.name);
      rounding_notes = rounded.notes("edge", names);
      break;
    }
    if (auto* e = std::get_if<DatasetError>(&r.error())) return fail(std::move(*e));
    // A conflict: this attempt's sink is dropped with what it wrote.
    sink->reset();
    if (restart_limit_exceeded(++out.restarts, columns))
      return fail(DatasetError::other(std::string(kUnsettled)));
    std::string note = apply_restart(out.dialect, r.error());
    if (log::enabled(log::Level::Info, "zorva_import::edgelist"))
      log::info("zorva_import::edgelist", "restarting the edge-list import: {}", note);
    restart_notes.push_back(std::move(note));
  }
  if (options.progress) options.progress->set_stage("build topology and indexes", std::nullopt, "");
  out.notes = summary_notes(out.dialect, out.gzip, out.weight, out.direction, restart_notes);
  out.notes.insert(out.notes.end(), rounding_notes.begin(), rounding_notes.end());
  return out;
}
}  // namespace

}  // namespace zorva::import::edgelist

namespace zorva::import::convert {

std::optional<edgelist::RowError> edge_list_id(std::string_view field, bool integer_ids,
                                               edgelist::RowBatch& batch) {
  using E = edgelist::RowError;
  if (integer_ids) {
    // An integer ID that does not parse is a conflict, so the next attempt reads the IDs as text.
    // The failures of text IDs below are final.
    auto v = dialect::parse_canonical_int(field);
    if (!v) return E{E::Kind::IdConflict, utf8::lossy(field), 0};
    append_i64_key(batch.keys, *v);
  } else {
    // An empty key stands for a missing target, so an empty ID could not be told apart from a line
    // with one ID.
    if (field.empty()) return E{E::Kind::Message, "an empty node ID", 0};
    if (!utf8::valid(field)) return E{E::Kind::Message, "a node ID that is not UTF-8", 0};
    batch.keys.append(field);
  }
  // Offsets are 32-bit; a batch never approaches 4 GiB because pieces are bounded.
  batch.key_ends.push_back(static_cast<std::uint32_t>(batch.keys.size()));
  return std::nullopt;
}

}  // namespace zorva::import::convert
