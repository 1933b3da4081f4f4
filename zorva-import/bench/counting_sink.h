#pragma once
// The export benchmarks' sink: counts the bytes an export writes and keeps none, so that
// what is timed is the export, not the disk.
#include <cstdint>
#include <string_view>

#include "zorva/import/xml_writer.h"

namespace zorva::import::bench {

struct CountingSink final : xml_writer::ByteSink {
  std::uint64_t bytes = 0;
  xml_writer::WriteResult write(std::string_view s) override {
    bytes += s.size();
    return {};
  }
  xml_writer::WriteResult flush() override { return {}; }
};

}  // namespace zorva::import::bench
