#include "bundle.h"

namespace zorva::cli {

CommandResult<store::dataset::Dataset> open_bundle(const std::filesystem::path& bundle,
                                                   store::array::ValueChecks when) {
  auto opened = store::dataset::open(bundle, when);
  if (!opened) return fail(error::from_open_error(bundle, std::move(opened.error())));
  return std::move(*opened);
}

CommandResult<store::dataset::WriterLock> lock_bundle(const std::filesystem::path& bundle, const char* owner) {
  auto lock = store::dataset::acquire_writer_lock(bundle, owner);
  if (!lock) return fail(writer_lock_error(bundle, lock.error()));
  return std::move(*lock);
}

}  // namespace zorva::cli
