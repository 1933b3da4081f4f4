#pragma once
// A local socket listening where a user's file belongs; with `read`, it takes the first
// connection and keeps what arrives on it until the writer closes, for take() to hand back.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace zorva::testkit {

class ListeningSocket {
 public:
  ListeningSocket(const std::filesystem::path& path, bool read) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (fd_ < 0 || path.native().size() >= sizeof addr.sun_path) {
      close();
      return;
    }
    std::strcpy(addr.sun_path, path.c_str());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 1) != 0) {
      close();
      return;
    }
    if (read) reader_ = std::thread([this] {
      const int conn = ::accept(fd_, nullptr, nullptr);
      if (conn < 0) return;
      char buf[4096];
      for (ssize_t n; (n = ::read(conn, buf, sizeof buf)) > 0;) got_.append(buf, static_cast<std::size_t>(n));
      ::close(conn);
    });
  }
  ~ListeningSocket() {
    take();
    close();
  }
  ListeningSocket(const ListeningSocket&) = delete;
  ListeningSocket& operator=(const ListeningSocket&) = delete;

  bool ready() const { return fd_ >= 0; }
  // Waits for the writer to have closed its connection, then gives what it sent.
  std::string take() {
    if (reader_.joinable()) reader_.join();
    return got_;
  }

 private:
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
  std::thread reader_;
  std::string got_;
};

}  // namespace zorva::testkit
