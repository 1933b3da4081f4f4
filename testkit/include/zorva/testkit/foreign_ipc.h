#pragma once
// Arrow IPC files in the forms other writers give them (compressed bodies, several record
// batches, buffers off their alignment, view strings), made from a file the store's own
// writer wrote, so that a test reads the same rows and values in each form.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace zorva::testkit {

struct IpcForm {
  enum class Codec { None, Zstd, Lz4 };
  std::string name;
  std::size_t batches = 1;  // rows cut into this many record batches (at multiples of 8)
  Codec codec = Codec::None;
  bool misaligned = false;  // every buffer and the footer 4 bytes past an 8-byte boundary
  bool views = false;       // text columns as view strings
};

// Each form the reader takes whose columns it cannot use where the file lies mapped.
std::vector<IpcForm> foreign_ipc_forms();

// Rewrites the IPC file at `path` in `form`. Fails the running test when it cannot.
void rewrite_ipc(const std::filesystem::path& path, const IpcForm& form);

// Rewrites every property shard of the bundle's nodes and edges in `form`, recording each
// file's size and checksum in its manifest as that writer would.
void rewrite_bundle_shards(const std::filesystem::path& bundle, const IpcForm& form);
// A copy of `bundle` beside it, named after it and `form`, with its shards rewritten in
// `form`.
std::filesystem::path foreign_copy(const std::filesystem::path& bundle, const IpcForm& form);

}  // namespace zorva::testkit
