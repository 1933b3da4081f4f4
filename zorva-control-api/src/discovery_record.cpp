#include "zorva/control-api/discovery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "zorva/base/fs.h"
#include "zorva/base/json.h"

namespace zorva::paths {

namespace stdfs = std::filesystem;

std::optional<DiscoveryRecord> parse_discovery_record(std::string_view text) {
  auto r = json::from_text<DiscoveryRecord>(text);
  if (!r) return std::nullopt;
  return std::move(*r);
}

std::string discovery_record_text(const DiscoveryRecord& record) { return json::to_pretty(record); }

std::vector<DiscoveryRecord> scan_instances(const stdfs::path& runtime) {
  std::vector<DiscoveryRecord> out;
  std::error_code ec;
  stdfs::directory_iterator it(runtime / "instances", ec);
  if (ec) return out;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const stdfs::path& p = it->path();
    // The extension must be exactly "json"; a leading dot starts no extension.
    const std::string name = p.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "json") continue;
    // A record names the socket a client sends its credential to: only a plain file of this
    // user that nobody else may write is believed.
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      continue;
    }
    auto text = fs::read_whole(p);
    if (!text) continue;
    if (auto rec = parse_discovery_record(*text)) out.push_back(std::move(*rec));
  }
  std::sort(out.begin(), out.end(),
            [](const DiscoveryRecord& a, const DiscoveryRecord& b) {
              return a.instance_id < b.instance_id;
            });
  return out;
}

}  // namespace zorva::paths
