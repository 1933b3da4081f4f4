#pragma once
// A named pipe standing where a user's file belongs, with text already waiting in it and a
// writer holding it open: a reader that trusts it gets the text and then waits for more
// until release() closes the writer. A reader that refuses pipes returns at once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string_view>
#include <utility>

namespace zorva::testkit {

class FilledPipe {
 public:
  FilledPipe(const std::filesystem::path& path, std::string_view text) {
    if (::mkfifo(path.c_str(), 0600) != 0) return;
    // Read-write so that neither side's open waits; the text fits the pipe's buffer.
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ >= 0 && ::write(fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) release();
  }
  ~FilledPipe() { release(); }
  FilledPipe(const FilledPipe&) = delete;
  FilledPipe& operator=(const FilledPipe&) = delete;

  bool ready() const { return fd_ >= 0; }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Runs `read` against the pipe; a reader still waiting after a generous bound is let
  // go by closing the writer, so a trusting reader ends with what it read, not a hang.
  template <class Read>
  auto read_with(Read&& read) {
    auto result = std::async(std::launch::async, std::forward<Read>(read));
    if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) release();
    return result.get();
  }

 private:
  int fd_ = -1;
};

}  // namespace zorva::testkit
