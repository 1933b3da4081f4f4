#pragma once
// The topology write of a builder that wrote the endpoint files itself while rows came
// in. Kept out of the public header, which nearly every source includes.
#include <cstdint>
#include <span>

#include "zorva/store/csr.h"

namespace zorva::store::csr {

// write_topology leaving the files to `pending`, except "topology/src.u32" and
// "topology/dst.u32": the caller has written those with these same pairs.
DatasetResult<EdgeCounts> write_topology_after_endpoints(bundle::StagedDir& staged, std::uint64_t n,
                                                         std::span<const std::uint32_t> src,
                                                         std::span<const std::uint32_t> dst,
                                                         detail::PendingFiles& pending);

}  // namespace zorva::store::csr
