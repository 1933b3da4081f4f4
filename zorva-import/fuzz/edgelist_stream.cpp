// The streaming readers over arbitrary file content (plain, or gzip when it starts with
// the magic): the block reader and parallel line conversion, or the quoted record reader.
// The first byte picks the dialect; the content lives in an in-memory file.

#include <cstddef>
#include <cstdint>
#include <string>

#include "edgelist/edgelist.h"

#include "memfd_input.h"

using namespace zorva::import;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::uint8_t sel = data[0];
  const MemfdInput input("edges", data + 1, size - 1);
  if (!input.ok()) return 0;
  const std::string& path = input.path();

  dialect::Dialect d;
  d.quoted = sel & 1;
  d.delimiter = d.quoted ? static_cast<dialect::Delimiter>((sel >> 1) % 4)
                         : static_cast<dialect::Delimiter>((sel >> 1) % 5);
  d.id_type = (sel & 8) ? decl::IdType::I64 : decl::IdType::Utf8;
  if (sel & 16) d.comments = "#%";
  if (sel & 32) d.header = std::vector<std::string>{"s", "t"};
  const PropType::Kind kinds[] = {PropType::Kind::F64, PropType::Kind::I64, PropType::Kind::Bool,
                                  PropType::Kind::Utf8};
  for (int c = 0; c < (sel >> 6); ++c) d.extra.push_back({"c" + std::to_string(c), PropType::of(kinds[c])});
  d.width = 2 + d.extra.size();

  std::size_t rows = 0;
  edgelist::PushStep push = [&](const edgelist::RowBatch& b) -> zorva::DatasetResult<void> {
    if (b.cells.size() != b.rows() * d.extra.size()) __builtin_trap();
    for (std::size_t r = 0; r < b.rows(); ++r)
      if (b.source(r).empty() && d.id_type == decl::IdType::Utf8) __builtin_trap();
    rows += b.rows();
    return {};
  };
  auto reader = sources::open_reader(path, sources::make_counter());
  if (reader) {
    if (d.quoted) {
      (void)edgelist::parse_quoted(*reader, "fuzz", d, nullptr, push);
    } else {
      edgelist::ChunkOptions opt;
      opt.block_bytes = 1024;
      opt.max_line_bytes = 4096;
      (void)edgelist::parse_chunks(*reader, "fuzz", d, nullptr, push, opt);
    }
  }
  return 0;
}
