#pragma once
// The memory a bundle's build holds for the nodes and edges taken so far, admitted
// against the import's budget as the counts grow: the endpoint arrays, the node index,
// the ID column, the property and role columns, and the topology that finish builds
// from them, its peak included. It grows in steps of an eighth (at least 65,536 rows),
// so that an input far larger than its file looks (a gzip file that expands a
// thousandfold) is refused while it is read, and its staging folder removed, instead of
// the system ending the process when the topology is built.
#include <cstdint>
#include <string>
#include <string_view>

#include "zorva/core/budget.h"
#include "zorva/core/error.h"
#include "zorva/import/sources.h"

namespace zorva::import {

class WorkingMemory {
 public:
  // Bytes held per edge and per node whatever their columns, and per property cell, as
  // the peaks of imports measure them (bench/import_memory_bench.cpp).
  static constexpr std::uint64_t kEdgeBytes = 80;
  static constexpr std::uint64_t kNodeBytes = 64;
  static constexpr std::uint64_t kCellBytes = 8;
  // What a reader holds in flight besides (blocks of text, their converted rows and keys,
  // batches of records): it grows with the rows read until the blocks in flight are full.
  struct Reading {
    std::uint64_t row_bytes = 0;
    std::uint64_t most = 0;
  };
  // Edge lists are read in blocks of 8 MiB, tables and node-link documents in batches of
  // 32,768 records, converted ahead on every core; a graph file's reader holds its
  // elements one at a time.
  static constexpr Reading kBlocksInFlight{300, std::uint64_t{384} << 20};
  static constexpr Reading kBatchesInFlight{400, std::uint64_t{384} << 20};
  static constexpr Reading kOneElement{64, std::uint64_t{64} << 20};

  // Nothing admitted yet; `source` names the input in a refusal. The reservation starts
  // from `held` when the import has admitted some of its memory already.
  WorkingMemory(const budget::SharedBudget& budget, std::string source, std::uint64_t node_columns,
                std::uint64_t edge_columns, Reading reading = kBlocksInFlight, budget::Reservation held = {});

  // What `nodes` nodes, `edges` edges and `key_bytes` bytes of text IDs need.
  std::uint64_t bytes(std::uint64_t nodes, std::uint64_t edges, std::uint64_t key_bytes) const;

  // Admits what the counts need, with room for the next step; refused with what to
  // lower when the budget cannot hold it.
  DatasetResult<void> cover(std::uint64_t nodes, std::uint64_t edges, std::uint64_t key_bytes = 0) {
    if (nodes <= nodes_ && edges <= edges_ && key_bytes <= key_bytes_) return {};
    return grow(nodes, edges, key_bytes, true);
  }
  // The same for counts known in advance, which need no room beyond them.
  DatasetResult<void> expect(std::uint64_t nodes, std::uint64_t edges) {
    if (nodes <= nodes_ && edges <= edges_) return {};
    return grow(nodes, edges, key_bytes_, false);
  }

  // The input's length in bytes and the counter of its bytes read so far: a refusal
  // before the end then also says what the whole input needs, at the rate seen so far.
  void follow_input(sources::ByteCounter read, std::uint64_t length) {
    input_read_ = std::move(read);
    input_length_ = length;
  }

  std::uint64_t held() const { return held_.bytes(); }

 private:
  DatasetResult<void> grow(std::uint64_t nodes, std::uint64_t edges, std::uint64_t key_bytes, bool stepped);
  // What the refusal adds when the input's length is known: the need of the counts so far
  // projected over the whole input (at least `want`), or nothing.
  std::string whole_input(std::uint64_t nodes, std::uint64_t edges, std::uint64_t key_bytes, std::uint64_t want) const;

  budget::Reservation held_;
  std::string source_;
  std::uint64_t node_columns_ = 0, edge_columns_ = 0;
  Reading reading_;
  // The counts the reservation covers.
  std::uint64_t nodes_ = 0, edges_ = 0, key_bytes_ = 0;
  sources::ByteCounter input_read_;
  std::uint64_t input_length_ = 0;
};

}  // namespace zorva::import
