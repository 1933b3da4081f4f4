#pragma once
// The bytes an IPC reader works on: a read-only memory map of a file, or bytes in memory.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zorva/core/error.h"
#include "zorva/store/arrow/ipc.h"

namespace zorva::store::arrow::ipc::detail {

class Source {
 public:
  virtual ~Source() = default;
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  // How a mapped file was changed in place since it was mapped (mapping::change_since); none
  // for bytes held in memory, which nothing outside changes.
  virtual std::optional<std::string> change() const { return std::nullopt; }

 protected:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// Maps `path` read-only; an empty file gives an empty source. Failures are I/O errors at
// the path.
DatasetResult<std::shared_ptr<const Source>> map_file(const std::filesystem::path& path);
// The same for a descriptor the caller opened (taken over and closed); `path` names it in
// errors. A file that cannot be mapped is read whole, its bytes admitted in `memory` first.
DatasetResult<std::shared_ptr<const Source>> map_fd(int fd, const std::filesystem::path& path,
                                                    const CopyBudget& memory = {});
std::shared_ptr<const Source> hold_bytes(std::vector<std::uint8_t> bytes);

}  // namespace zorva::store::arrow::ipc::detail
