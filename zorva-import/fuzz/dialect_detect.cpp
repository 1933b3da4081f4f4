// Dialect detection, field splitting and line conversion over arbitrary bytes. The
// first byte picks the caller's choices; the rest is the sample.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "values/text.h"
#include "zorva/base/utf8.h"
#include "edgelist/edgelist.h"
#include "zorva/import/dialect.h"

using namespace zorva::import;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  dialect::DialectChoices choices;
  choices.header = static_cast<dialect::HeaderChoice>(data[0] % 3);
  if ((data[0] >> 2) % 6 < 5) choices.delimiter = static_cast<dialect::Delimiter>((data[0] >> 2) % 6);
  std::string_view sample(reinterpret_cast<const char*>(data) + 1, size - 1);

  auto d = dialect::detect(sample, "fuzz.txt", choices);
  if (!d) return 0;
  std::string json = d->to_json();
  if (!zorva::utf8::valid(json)) __builtin_trap();
  if (d->width < 2 || d->extra.size() != d->width - 2) __builtin_trap();

  // Every sampled line converts or fails cleanly, and a failure leaves the batch intact.
  edgelist::RowBatch batch;
  std::vector<std::string_view> fields;
  std::size_t pos = 0;
  while (pos < sample.size()) {
    std::size_t nl = sample.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? sample.size() : nl;
    std::string_view line = sample.substr(pos, end - pos);
    pos = end + 1;
    dialect::split_fields(line, d->delimiter, fields);
    for (auto f : fields)
      if (f.data() < line.data() || f.data() + f.size() > line.data() + line.size()) __builtin_trap();
    std::size_t rows = batch.rows(), cells = batch.cells.size();
    if (edgelist::convert_row(fields, *d, batch)) {
      if (batch.rows() != rows || batch.cells.size() != cells) __builtin_trap();
    } else if (batch.cells.size() != batch.rows() * d->extra.size()) {
      __builtin_trap();
    }
  }
  return 0;
}
