#include "zorva/import/position_table.h"

#include <fmt/core.h>

#include <limits>

#include "csv/csv_table.h"
#include "sink/working_memory.h"
#include "zorva/base/fs.h"
#include "zorva/base/utf8.h"
#include "zorva/import/sources.h"

namespace zorva::import::position_table {
namespace {

// A batch ends before whichever it would pass first; a record longer than the bytes is a
// batch alone.
constexpr std::size_t kBatchRows = 65'536;
constexpr std::size_t kBatchBytes = std::size_t{16} << 20;
// A record is weighed each time it has grown by this much.
constexpr std::size_t kRecordStep = std::size_t{4} << 20;

WorkingMemory::Counting counting(std::uint64_t after) {
  return {[after](std::uint64_t, std::uint64_t) { return after; },
          [](std::uint64_t rows, std::uint64_t) { return fmt::format("{} rows", rows); },
          "run it where more memory is free"};
}

}  // namespace

struct Reader::State {
  State(sources::InputReader in, sources::ByteCounter read, const budget::SharedBudget& budget,
        const std::filesystem::path& at, Holding h)
      : path(at),
        holding(h),
        counter(std::move(read)),
        input(std::move(in)),
        // No record is too long for this table: what it holds is weighed as it grows.
        csv(input, ',', std::numeric_limits<std::size_t>::max()),
        memory(budget, at.string(), counting(h.after)) {
    csv.weigh_records(kRecordStep, [this](std::size_t held) {
      // The record's bytes may move once more as they grow, and are then copied to the rows.
      auto ok = memory.ahead(2 * held + kRecordStep);
      if (!ok) refusal = std::move(ok.error());
      return ok.has_value();
    });
  }
  Failure read_error(const IoError& e) const { return Failure{sources::read_error(path, e), {}, false}; }
  // A record the weighing ended, as its refusal.
  Failure refused() { return Failure{std::move(refusal), {}, false}; }

  std::filesystem::path path;
  Holding holding;
  sources::ByteCounter counter;
  sources::InputReader input;
  table::CsvSplitter csv;
  WorkingMemory memory;
  std::optional<DatasetError> refusal;
  std::size_t width = 0;
  std::vector<std::size_t> at;
  std::vector<std::uint8_t> wanted;
  // The record read last, while the batch it begins is still to come.
  table::CsvBatch record;
  bool pending = false;
  std::uint64_t read = 0, taken = 0;  // data records read, and given in batches
  bool over = false, settled = false;
};

Reader::Reader(std::unique_ptr<State> state) : s_(std::move(state)) {}
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

Result<Reader, Failure> Reader::open(const std::filesystem::path& path, std::span<const std::string_view> columns,
                                     const budget::SharedBudget& budget, Holding holding) {
  auto read = sources::make_counter();
  auto input = sources::open_reader(path, read);
  if (!input) return fail(Failure{std::move(input.error()), {}, false});
  auto s = std::make_unique<State>(std::move(*input), read, budget, path, holding);
  if (auto ok = s->memory.reading(path.string(), read, fs::size_if_known(path).value_or(0), true); !ok) {
    return fail(Failure{std::move(ok.error()), {}, false});
  }

  table::CsvBatch head;
  auto got = s->csv.next(head, {}, true);
  if (!got) return fail(s->read_error(got.error()));
  if (*got && head.records[0].too_long) return fail(s->refused());
  const std::size_t width = *got ? head.records[0].fields : 0;
  for (std::size_t i = 0; i < width; ++i) {
    const std::string_view name = head.field(head.records[0], i);
    if (!utf8::valid(name)) {
      const auto& r = head.records[0];
      return fail(Failure{std::nullopt, fmt::format("CSV parse error: record 0 (line {}, field: {}, byte: {}): invalid "
                                                    "utf-8: invalid UTF-8 in field {} near byte index {}",
                                                    r.line, i, r.offset, i, utf8::valid_prefix(name)),
                          true});
    }
  }
  s->width = width;
  s->at.assign(columns.size(), 0);
  s->wanted.assign(width, 0);
  for (std::size_t k = 0; k < columns.size(); ++k) {
    std::size_t i = 0;
    while (i < width && head.field(head.records[0], i) != columns[k]) ++i;
    if (i == width) {
      return fail(Failure{std::nullopt, fmt::format("{} has no `{}` column", path.string(), columns[k]), false});
    }
    s->at[k] = i;
    s->wanted[i] = 1;
  }
  if (auto ok = s->memory.ahead(holding.beside); !ok) return fail(Failure{std::move(ok.error()), {}, false});
  return Reader(std::move(s));
}

Result<bool, Failure> Reader::next(Rows& rows) {
  State& s = *s_;
  rows.first = s.taken;
  rows.columns = s.at.size();
  rows.bytes.clear();
  rows.ends.clear();
  // Room for a whole batch at once, so that it is never moved as it fills.
  rows.bytes.reserve(kBatchBytes);
  rows.ends.reserve(kBatchRows * rows.columns);
  table::CsvBatch& record = s.record;
  for (;;) {
    if (!s.pending) {
      if (s.over) break;
      record.bytes.clear();
      record.ends.clear();
      record.records.clear();
      auto got = s.csv.next(record, s.wanted);
      if (!got) return fail(s.read_error(got.error()));
      if (!*got) {
        s.over = true;
        break;
      }
      const auto& r = record.records[0];
      if (r.too_long) return fail(s.refused());
      if (r.fields != s.width) {
        // Records count from 1 after the header.
        return fail(Failure{std::nullopt, fmt::format("CSV error: record {} (line: {}, byte: {}): found record with {} "
                                                      "fields, but the previous record has {} fields",
                                                      s.read + 1, r.line, r.offset, r.fields, s.width),
                            true});
      }
      ++s.read;
      s.pending = true;
      if (auto ok = s.memory.cover(s.read, 0); !ok) return fail(Failure{std::move(ok.error()), {}, false});
    }
    // A record that would take the batch past its bytes starts the next one.
    const auto& r = record.records[0];
    std::size_t bytes = 0;
    for (const std::size_t i : s.at) bytes += record.field(r, i).size();
    if (rows.size() > 0 && (rows.size() == kBatchRows || rows.bytes.size() + bytes > kBatchBytes)) break;
    for (const std::size_t i : s.at) {
      rows.bytes.append(record.field(r, i));
      rows.ends.push_back(rows.bytes.size());
    }
    s.pending = false;
    ++s.taken;
  }
  if (s.over) {
    // Once every row is read, what is held and what comes after.
    if (!s.settled) {
      s.settled = true;
      if (auto ok = s.memory.settle(s.read, 0); !ok) return fail(Failure{std::move(ok.error()), {}, false});
    }
    return rows.size() > 0;
  }
  // What the caller makes for these rows, and the next batch beside them.
  const std::uint64_t ahead =
      s.holding.per_row * rows.size() + rows.bytes.capacity() + rows.ends.capacity() * sizeof(std::size_t);
  if (auto ok = s.memory.ahead(ahead); !ok) return fail(Failure{std::move(ok.error()), {}, false});
  return true;
}

}  // namespace zorva::import::position_table
