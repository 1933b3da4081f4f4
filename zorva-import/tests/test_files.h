#pragma once
// Small file fixtures made in the test: a private temporary folder, gzip encoding, and a
// call on a named pipe that must not wait for a writer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include "zorva/testkit/temp_dir.h"

namespace zorva::import::testing {

using testkit::TempDir;

// One gzip member holding `data`.
inline std::string gzip(std::string_view data) {
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// `call()`, which opens the named pipe at `pipe`; when it is still waiting for a writer
// after a minute, a writer that comes and goes lets the open go (and what it reads then
// ends at once), so that the test fails instead of hanging.
template <class Call>
auto without_waiting_on(const std::filesystem::path& pipe, Call&& call) {
  auto run = std::async(std::launch::async, std::forward<Call>(call));
  if (run.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
    ADD_FAILURE() << "the open of " << pipe << " waited for a writer";
    while (run.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
      const int w = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (w >= 0) ::close(w);
    }
  }
  return run.get();
}

}  // namespace zorva::import::testing
