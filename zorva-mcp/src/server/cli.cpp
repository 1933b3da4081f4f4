#include "server/cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>

#include <fmt/core.h>

#include "bridge/socket.h"
#include "server/envelopes.h"
#include "server/rpc.h"
#include "zorva/base/fs.h"
#include "zorva/base/utf8.h"
#include "zorva/base/version.h"
#include "zorva/control-api/agent/envelope.h"
#include "zorva/control-api/agent/request.h"
#include "zorva/control-api/credentials.h"
#include "zorva/core/paths.h"
#include "zorva/store/output.h"
#include "zorva/control-api/discovery.h"

namespace zorva::mcp::server {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kProfileRule = "a profile name is 1–32 letters, digits, `-` or `_`";

int report(std::string_view message) {
  std::fprintf(stderr, "Error: %.*s\n", static_cast<int>(message.size()), message.data());
  return 1;
}

std::string system_text(const std::error_code& ec) { return fmt::format("{} (os error {})", ec.message(), ec.value()); }

bridge::BridgeSettings serving_settings(std::string profile) {
  bridge::BridgeSettings s;
  s.profile = std::move(profile);
  // An unset variable, or one that is not UTF-8 text, gives the default name.
  if (const char* c = std::getenv("ZORVA_MCP_CLIENT"); c && utf8::valid(c)) s.client = c;
  return s;
}

std::string executable_path() {
  std::error_code ec;
  stdfs::path p = stdfs::read_symlink("/proc/self/exe", ec);
  return ec ? system_text(ec) : p.string();
}

}  // namespace

std::string version_line() { return fmt::format("zorva-mcp {}\n", version::text()); }

std::string usage_text() {
  return fmt::format(
      "zorva-mcp {}: MCP adapter for Zorva\n"
      "\n"
      "usage:\n"
      "  zorva-mcp [--profile NAME]          serve MCP over stdio\n"
      "  zorva-mcp doctor [--profile NAME]   check setup and running Zorva windows\n"
      "  zorva-mcp schemas DIR               write tool JSON Schemas\n",
      version::number());
}

Result<std::string, std::string> parse_profile_arg(const std::vector<std::string>& args) {
  std::string profile = "desktop";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--profile") {
      if (i + 1 >= args.size()) return fail(std::string("--profile needs a name"));
      profile = args[++i];
    } else if (args[i].starts_with("--profile=")) {
      profile = args[i].substr(10);
    }
  }
  if (!credentials::valid_profile_name(profile)) return fail(std::string(kProfileRule));
  return profile;
}

int doctor(std::string_view profile, std::FILE* out) {
  bool all_clear = true;
  auto line = [&](bool ok, std::string_view label, std::string_view detail) {
    if (!ok) all_clear = false;
    std::string text = fmt::format("{} {}: {}\n", ok ? "ok  " : "FAIL", label, detail);
    std::fwrite(text.data(), 1, text.size(), out);
  };
  line(true, "adapter", fmt::format("zorva-mcp {}, control API {}", version::number(), agent::kApiVersion));
  line(true, "executable", executable_path());

  // The key is judged as the bridge reads it: what it would not send fails here too.
  if (auto path = credentials::key_path(profile); !path) {
    line(false, "credential", mcp::socket::error_text(path.error()));
  } else if (auto key = credentials::stored_key_path(profile); key) {
    line(true, "credential", fmt::format("profile `{}` at {}", profile, key->string()));
  } else if (key.error().code() == std::errc::no_such_file_or_directory) {
    line(false, "credential", fmt::format("profile `{}` has none yet; enable it in Zorva (File ▸ Agent Access)", profile));
  } else {
    line(false, "credential", key.error().text());
  }

  if (auto runtime = paths::runtime_dir()) {
    line(true, "runtime directory", runtime->string());
  } else {
    line(false, "runtime directory", mcp::socket::error_text(runtime.error()));
  }

  bridge::BridgeSettings settings;
  settings.profile = std::string(profile);
  settings.client = "zorva-mcp doctor";
  auto windows = bridge::discover_instances(settings);
  if (!windows || windows->empty()) {
    line(false, "zorva", "no running Zorva serves this profile (open Zorva and enable agent access)");
  } else {
    for (const paths::DiscoveryRecord& w : *windows) {
      auto reply = bridge::call_instance(settings, w, "zorva_sessions", json::Value::object());
      if (!reply) {
        line(false, "zorva", fmt::format("instance {}: {}", w.instance_id, reply.error().message));
        continue;
      }
      if (!envelope_ok(*reply)) {
        const json::Value* error = reply->is_object() ? reply->find("error") : nullptr;
        const json::Value* message = error && error->is_object() ? error->find("message") : nullptr;
        line(false, "zorva", fmt::format("instance {}: {}", w.instance_id,
                                         message && message->is_string() ? message->as_string() : "refused"));
        continue;
      }
      const json::Value* data = reply->find("data");
      const json::Value* sessions = data && data->is_object() ? data->find("sessions") : nullptr;
      std::string list;
      std::size_t count = 0;
      if (sessions && sessions->is_array()) {
        for (const json::Value& s : sessions->as_array()) {
          auto text_of = [&](std::string_view key) -> std::string {
            const json::Value* v = s.is_object() ? s.find(key) : nullptr;
            return v && v->is_string() ? v->as_string() : "?";
          };
          const json::Value* writer = s.is_object() ? s.find("writer") : nullptr;
          list += count++ == 0 ? ": " : ", ";
          list += fmt::format("{} ({} access, writer: {})", text_of("dataset_name"), text_of("access"),
                              compact_text(writer ? *writer : json::Value()));
        }
      }
      line(true, "zorva",
           fmt::format("instance {} (build {}) authenticated; {} session(s){}", w.instance_id, w.build_version, count, list));
      if (w.build_version != version::number()) {
        line(false, "versions",
             fmt::format("Zorva build {} differs from adapter {}; use the adapter shipped with it", w.build_version,
                         version::number()));
      }
    }
  }
  const std::string_view note =
      "note: GPU previews are rendered by Zorva itself; zorva_view_preview reports GPU_UNAVAILABLE when it cannot.\n";
  std::fwrite(note.data(), 1, note.size(), out);
  std::fflush(out);
  return all_clear ? 0 : 1;
}

Result<void, std::string> write_schemas(const std::string& dir) {
  const char* kinds[2] = {"input", "output"};
  // The folder and the files it gets pass the one output check first, as every writer's do.
  store::output::Request request{dir, store::output::Writes::Folder};
  for (const agent::ToolDescriptor& t : agent::tools())
    for (const char* kind : kinds) request.holds.push_back(fmt::format("{}.{}.json", t.name, kind));
  auto out = store::output::check(request);
  if (!out) return fail(out.error().text("schema set"));
  auto folder = out->folder();
  if (!folder) return fail(mcp::socket::error_text(folder.error()));
  for (const agent::ToolDescriptor& t : agent::tools()) {
    const json::Value schemas[2] = {t.input_schema(), t.output_schema()};
    for (int k = 0; k < 2; ++k) {
      std::string text = pretty_text(schemas[k]);
      text += '\n';
      const fs::Place file(*folder, fmt::format("{}.{}.json", t.name, kinds[k]));
      if (auto r = fs::write_atomic(file, text); !r) return fail(mcp::socket::error_text(r.error()));
    }
  }
  out->keep();
  std::fprintf(stderr, "wrote %d schemas to %s\n", 28, dir.c_str());
  return {};
}

int main(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (!utf8::valid(a)) return report("an argument is not valid UTF-8 text");
  }
  const std::string first = args.empty() ? std::string() : args.front();
  if (first == "-h" || first == "--help") {
    std::fputs(usage_text().c_str(), stdout);
    return 0;
  }
  if (first == "-V" || first == "--version") {
    std::fputs(version_line().c_str(), stdout);
    return 0;
  }
  if (first == "doctor") {
    auto profile = parse_profile_arg(std::vector<std::string>(args.begin() + 1, args.end()));
    if (!profile) return report(profile.error());
    return doctor(*profile, stdout);
  }
  if (first == "schemas") {
    if (args.size() < 2) return report("give an output directory");
    auto r = write_schemas(args[1]);
    return r ? 0 : report(r.error());
  }
  auto profile = parse_profile_arg(args);
  if (!profile) return report(profile.error());
  auto settings = std::make_shared<const bridge::BridgeSettings>(serving_settings(std::move(*profile)));
  auto served = serve_stdio(settings, STDIN_FILENO, STDOUT_FILENO);
  return served ? 0 : report(served.error());
}

}  // namespace zorva::mcp::server
