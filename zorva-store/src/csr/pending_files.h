#pragma once
// Finishing a large array file is mostly waiting for the disk. Each finish runs on a
// thread of its own (or at once, when none can be had) while the caller goes on computing
// the next arrays; the files are recorded afterwards in the order they were handed over.
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "csr/buffer.h"
#include "zorva/base/threads.h"
#include "zorva/store/array.h"
#include "zorva/store/bundle.h"

namespace zorva::store::csr::detail {

class PendingFiles {
 public:
  PendingFiles() = default;
  PendingFiles(const PendingFiles&) = delete;
  PendingFiles& operator=(const PendingFiles&) = delete;
  // Waits for every finish still running.
  ~PendingFiles() { wait_all(); }

  // A mapped or streamed array file: anything with finish().
  template <class File>
  void finish_later(std::string rel, File file) {
    items_.push_back({std::move(rel), threads::run_or_here("array-finish", [f = std::move(file)]() mutable {
                        return f.finish();
                      })});
  }

  template <class T>
  void write_later(std::string rel, std::filesystem::path path, std::span<const T> values) {
    items_.push_back({std::move(rel), threads::run_or_here("array-write", [p = std::move(path), values] {
                        return array::write_file<T>(p, values);
                      })});
  }

  // Takes the array over and frees it once written.
  template <class T>
  void write_owned(std::string rel, std::filesystem::path path, Buffer<T>&& values) {
    items_.push_back({std::move(rel), threads::run_or_here("array-write", [p = std::move(path), v = std::move(values)] {
                        return array::write_file<T>(p, v.values());
                      })});
  }

  // Waits for all and records each file; the first failure is returned.
  DatasetResult<void> record_all(bundle::StagedDir& staged) {
    DatasetResult<void> first;
    for (auto& item : items_) {
      auto sum = item.sum.get();
      if (!first) continue;
      if (!sum) {
        first = fail(std::move(sum.error()));
      } else if (auto r = staged.record_file(item.rel, *sum); !r) {
        first = std::move(r);
      }
    }
    items_.clear();
    return first;
  }

 private:
  struct Item {
    std::string rel;
    threads::Task<DatasetResult<std::uint64_t>> sum;
  };

  void wait_all() {
    for (auto& item : items_) {
      if (item.sum.valid()) item.sum.wait();
    }
  }

  std::vector<Item> items_;
};

}  // namespace zorva::store::csr::detail
