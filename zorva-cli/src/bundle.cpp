/*
 * Commands reach a bundle through these helpers, which turn store and headless errors into command
 * errors. A bundle is either opened afresh or taken over as the handle that reading the default
 * view already produced. After work on it, check_read tells whether its files stayed as mapped,
 * and both read_failure forms put that answer ahead of the error they were given. Two environment
 * variables add a pause and read reports for tests, and do nothing when unset.
 */
#include "bundle.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace zorva::cli {

namespace {

// Holds the command until standard input ends or a read fails; the bytes read are thrown away. The
// flush comes before the wait, so the line is out while the command is held.
void say_opened_and_wait() {
  std::fputs("opened\n", stderr);
  std::fflush(stderr);
  char buf[64];
  while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
  }
}

// The file ZORVA_TEST_OPENED names, if it names one.
std::string_view test_file() {
  const char* on = std::getenv("ZORVA_TEST_OPENED");
  const std::string_view named = on == nullptr ? "" : on;
  // The slash decides the mode: "1" gives an empty view and leaves the wait at the open, while
  // "./nodes.csv" is returned and moves the wait to the read of that file.
  return named.find('/') == std::string_view::npos ? std::string_view() : named;
}

}  // namespace

void wait_for_test() {
  const char* on = std::getenv("ZORVA_TEST_OPENED");
  if (on == nullptr || *on == '\0' || !test_file().empty()) return;
  say_opened_and_wait();
}

void watch_reads_for_tests() {
  const std::filesystem::path file(test_file());
  const char* reads = std::getenv("ZORVA_TEST_READS");
  const bool list = reads != nullptr && *reads != '\0';
  if (file.empty() && !list) return;
  // The callback outlives this call, so the flag is shared with it rather than held on this stack.
  auto waited = std::make_shared<std::atomic<bool>>(false);
  store::dataset::watch_reads([file, list, waited](const std::filesystem::path& read) {
    if (list) {
      std::fputs(("read " + read.string() + "\n").c_str(), stderr);
      std::fflush(stderr);
    }
    // The exchange comes last, so a read of some other file leaves the one wait unspent. Comparing
    // normal forms lets "a/./b" match "a/b".
    if (!file.empty() && read.lexically_normal() == file.lexically_normal() && !waited->exchange(true))
      say_opened_and_wait();
  });
}

CommandResult<store::dataset::Dataset> open_bundle(const std::filesystem::path& bundle,
                                                   store::array::ValueChecks when) {
  auto opened = store::dataset::open(bundle, when);
  if (!opened) return fail(error::from_open_error(bundle, std::move(opened.error())));
  wait_for_test();
  return std::move(*opened);
}

CommandResult<> check_read(const store::dataset::Dataset& ds) {
  if (auto ok = store::dataset::check_unchanged(ds); !ok) return fail(error::from_dataset_error(std::move(ok.error())));
  return {};
}

CommandError read_failure(const store::dataset::Dataset& ds, DatasetError e) {
  return read_failure(ds, error::from_dataset_error(std::move(e)));
}

CommandError read_failure(const store::dataset::Dataset& ds, CommandError e) {
  if (auto ok = check_read(ds); !ok) return std::move(ok.error());
  return e;
}

CommandResult<store::dataset::DatasetHandle> bundle_to_draw(const std::filesystem::path& bundle,
                                                            store::dataset::DatasetHandle opened) {
  if (opened) {
    // This path skips open_bundle, and with it the wait made there.
    wait_for_test();
    return opened;
  }
  auto ds = open_bundle(bundle);
  if (!ds) return fail(std::move(ds.error()));
  return std::make_shared<const store::dataset::Dataset>(std::move(*ds));
}

CommandResult<headless::HeadlessView> view_to_draw(const std::optional<std::filesystem::path>& view,
                                                   const std::filesystem::path& bundle,
                                                   store::dataset::DatasetHandle& opened) {
  // With a view file `opened` is left as the caller passed it; if that is empty, bundle_to_draw
  // later opens the bundle itself.
  auto read = view ? headless::read_view(*view) : headless::open_default_view(bundle, opened);
  if (read) return std::move(*read);
  if (view) return fail(error::view_file_error(*view, "--view", std::move(read.error())));
  return fail(error::unless_no_bundle(bundle, error::from_headless_error(std::move(read.error()))));
}

CommandResult<store::dataset::WriterLock> lock_bundle(const std::filesystem::path& bundle, const char* owner) {
  auto lock = store::dataset::acquire_writer_lock(bundle, owner);
  if (!lock) return fail(writer_lock_error(bundle, lock.error()));
  return std::move(*lock);
}

}  // namespace zorva::cli
