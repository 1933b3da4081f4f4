// The table readers over arbitrary file content (plain, or gzip when it starts with the
// magic): the delimited reader, the JSON-lines reader and the table probe. The first
// byte picks the reader, the delimiter and the undeclared-field policy.

#include <cstddef>
#include <cstdint>
#include <string>

#include "records/table_readers.h"
#include "zorva/import/table_probe.h"

#include "memfd_input.h"

using namespace zorva::import;

namespace {

struct Sink : table::RecordReceiver {
  std::size_t fields = 0;
  zorva::DatasetResult<void> accept(table::Entity, std::vector<table::RecordEntry>& batch) override {
    for (const auto& e : batch) {
      if (!e.error && e.cells.size() != fields) __builtin_trap();
      std::string scratch;
      for (const auto& c : e.cells) (void)table::field_value(c, scratch);
    }
    return {};
  }
  void note_undeclared_field(std::string_view, std::string_view, std::uint64_t) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::uint8_t sel = data[0];
  const MemfdInput input("table", data + 1, size - 1);
  if (!input.ok()) return 0;
  const std::string& path = input.path();
  table::TableRead t;
  t.path = path;
  t.fields = {"id", "a", "b", "a"};
  t.undeclared = (sel & 2) ? decl::UndeclaredPolicy::Review : decl::UndeclaredPolicy::Ignore;
  Sink sink;
  sink.fields = t.fields.size();
  const char delims[4] = {',', '\t', ';', '|'};
  if (sel & 1) {
    (void)table::read_jsonl(t, sink);
    (void)dialect::probe_table(path, decl::SourceFormat::Jsonl, 50);
  } else {
    (void)table::read_delimited(t, delims[(sel >> 2) & 3], sink);
    (void)dialect::probe_table(path, decl::SourceFormat::Csv, 50);
  }
  return 0;
}
