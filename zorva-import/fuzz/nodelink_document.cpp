// Node-link documents from arbitrary file content (plain, or gzip when it starts with
// the magic): the scan and the records pass. The first byte picks the record options and
// whether the receiver refuses the first batch.

#include <cstddef>
#include <cstdint>
#include <string>

#include "records/nodelink_reader.h"

#include "memfd_input.h"

using namespace zorva::import;

namespace {

struct Sink : table::RecordReceiver {
  bool refuse = false;
  zorva::DatasetResult<void> accept(table::Entity, std::vector<table::RecordEntry>&) override {
    if (refuse) return zorva::fail(zorva::DatasetError::validation("refused"));
    return {};
  }
  void note_undeclared_field(std::string_view, std::string_view, std::uint64_t) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::uint8_t sel = data[0];
  const MemfdInput input("nodelink", data + 1, size - 1);
  if (!input.ok()) return 0;
  const std::string& path = input.path();
  (void)nodelink::scan_read(path, sources::make_counter());
  nodelink::RecordsRead read;
  read.path = path;
  read.node_fields = {"id", "label", "w"};
  read.link_fields = {"source", "target", "id", "w"};
  read.node_options.nodes_by_index = sel & 1;
  read.node_options.ids_as_text = sel & 2;
  if (sel & 4) read.node_options.text_properties = {"w"};
  read.link_options.entity = table::Entity::Edges;
  read.link_options.ids_as_text = sel & 8;
  Sink sink;
  sink.refuse = sel & 16;
  (void)nodelink::records_read(read, sink);
  return 0;
}
