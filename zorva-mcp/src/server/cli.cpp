/*
 * Turns the command line into one action: serving MCP, checking the setup, or writing the tool
 * schemas. main answers help and version itself, then looks up the first word in the command table
 * and serves if nothing matches. While serving, standard output carries the protocol, so errors go
 * to standard error through report, whose 1 becomes the exit code. The schema writer declares its
 * file names beforehand and can recognise files from an earlier run.
 */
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
  // The precision bounds the print, since a string_view need not end in a null character.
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
  // A failed read gives the error's text in place of the path, so the doctor's line still has
  // something to show.
  return ec ? system_text(ec) : p.string();
}

}  // namespace

std::string version_line() { return fmt::format("zorva-mcp {}\n", version::text()); }

std::string usage_text() {
  std::string text = fmt::format("zorva-mcp {}: MCP adapter for Zorva\n\nusage:\n", version::number());
  for (const Command& c : commands()) {
    // The serving command has no word; the common format would print two spaces for it.
    const std::string line = c.word.empty() ? fmt::format("zorva-mcp {}", c.usage) : fmt::format("zorva-mcp {} {}", c.word, c.usage);
    text += fmt::format("  {:<36}{}\n", line, c.summary);
  }
  return text;
}

Result<std::string, std::string> parse_profile_arg(const std::vector<std::string>& args) {
  std::string profile = "desktop";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--profile") {
      if (i + 1 >= args.size()) return fail(std::string("--profile needs a name"));
      // Steps over the name so that it is not read as an option in its turn. With several profiles
      // given, the last one wins.
      profile = args[++i];
    } else if (args[i].starts_with("--profile=")) {
      // `--profile=` is 10 characters long, so `--profile=lab` gives `lab`.
      profile = args[i].substr(10);
    }
  }
  // Checked once at the end, so both spellings and the default go through the same rule.
  if (!credentials::valid_profile_name(profile)) return fail(std::string(kProfileRule));
  return profile;
}

// Goes on after a failed check, so one run shows as much as it can; a single FAIL line is enough
// to make the result 1.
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
    // Prints where the key lies, not the key itself.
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

  // Filled in directly rather than by serving_settings, so ZORVA_MCP_CLIENT does not change the
  // client name used here.
  bridge::BridgeSettings settings;
  settings.profile = std::string(profile);
  settings.client = "zorva-mcp doctor";
  auto windows = bridge::discover_instances(settings);
  if (!windows || windows->empty()) {
    line(false, "zorva", "no running Zorva serves this profile (open Zorva and enable agent access)");
  } else {
    for (const paths::DiscoveryRecord& w : *windows) {
      // A real call over the socket: an answer shows that the window can be reached and responds
      // to this profile, which the file checks above cannot show.
      auto reply = bridge::call_instance(settings, w, "zorva_sessions", json::Value::object());
      if (!reply) {
        line(false, "zorva", fmt::format("instance {}: {}", w.instance_id, reply.error().message));
        continue;
      }
      // The window answered but did not grant the call. Its own message is shown if there is one,
      // else `refused`; each step of the lookup checks the type first, as any part may be absent.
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
          // count++ yields 0 for the first session only, so two sessions read `: a, b` and count
          // ends at 2; with none the list stays empty.
          list += count++ == 0 ? ": " : ", ";
          list += fmt::format("{} ({} access, writer: {})", text_of("dataset_name"), text_of("access"),
                              compact_text(writer ? *writer : json::Value()));
        }
      }
      line(true, "zorva",
           fmt::format("instance {} (build {}) authenticated; {} session(s){}", w.instance_id, w.build_version, count, list));
      // A window that passed above can still fail the run here: the two version texts must be
      // equal.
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

namespace {

constexpr std::string_view kSchemaDraft = "https://json-schema.org/draft/2020-12/schema";
constexpr std::string_view kKinds[2] = {"input", "output"};

// For example zorva_query.input.json. The kind indexes kKinds, and schema_of must keep the same
// order: 0 for input, 1 for output.
std::string schema_name(const agent::ToolDescriptor& t, int kind) { return fmt::format("{}.{}.json", t.name, kKinds[kind]); }
json::Value schema_of(const agent::ToolDescriptor& t, int kind) { return kind == 0 ? t.input_schema() : t.output_schema(); }
// schema_written compares files with this exact text, so a change of layout or of the final line
// feed makes files written before it unrecognisable.
std::string schema_text(const json::Value& schema) { return pretty_text(schema) + '\n'; }

// Lists the names of all the files before any is written. The command table and write_schemas
// share it, so both declare the same set.
store::output::Request schemas_request(const stdfs::path& dir) {
  store::output::Request request{dir, store::output::Writes::Folder};
  for (const agent::ToolDescriptor& t : agent::tools())
    for (int k = 0; k < 2; ++k) request.holds.push_back(schema_name(t, k));
  request.earlier = schema_written;
  request.by = "schemas";
  return request;
}

int serve(const std::vector<std::string>& args) {
  auto profile = parse_profile_arg(args);
  if (!profile) return report(profile.error());
  auto settings = std::make_shared<const bridge::BridgeSettings>(serving_settings(std::move(*profile)));
  auto served = serve_stdio(settings, STDIN_FILENO, STDOUT_FILENO);
  return served ? 0 : report(served.error());
}

int run_doctor(const std::vector<std::string>& rest) {
  auto profile = parse_profile_arg(rest);
  if (!profile) return report(profile.error());
  return doctor(*profile, stdout);
}

int run_schemas(const std::vector<std::string>& rest) {
  if (rest.empty()) return report("give an output directory");
  auto r = write_schemas(rest.front());
  return r ? 0 : report(r.error());
}

// main falls back to the first entry, so the serving command must stay there. Only `schemas` fills
// the last member, the request for the files it writes.
constexpr Command kCommands[] = {
    {"", "[--profile NAME]", "serve MCP over stdio", serve},
    {"doctor", "[--profile NAME]", "check setup and running Zorva windows", run_doctor},
    {"schemas", "DIR", "write tool JSON Schemas", run_schemas, schemas_request},
};

}  // namespace

std::span<const Command> commands() { return kCommands; }

// A file passes if it bears a schema name, is laid out exactly as schema_text writes it, and has
// this draft and the tool's title. One with an older description still passes; one re-indented by
// hand does not.
bool schema_written(const fs::Place& file) {
  for (const agent::ToolDescriptor& t : agent::tools()) {
    for (int k = 0; k < 2; ++k) {
      if (schema_name(t, k) != file.name) continue;
      auto text = fs::read_entry(file);
      if (!text) return false;
      auto doc = json::parse(*text);
      // Known by what the writer puts in every file, not by what this build's schemas say.
      if (!doc || !doc->is_object() || schema_text(*doc) != *text) return false;
      // Kept in a variable because own_title points into it until the comparison is done.
      const json::Value own = schema_of(t, k);
      const json::Value *draft = doc->find("$schema"), *title = doc->find("title"), *own_title = own.find("title");
      return draft && *draft == json::Value(kSchemaDraft) && title && own_title && *title == *own_title;
    }
  }
  return false;
}

Result<void, std::string> write_schemas(const std::string& dir) {
  // The folder and the files it gets pass the one output check first, as every writer's do.
  auto out = store::output::check(schemas_request(dir));
  if (!out) return fail(out.error().text("schema set"));
  auto folder = out->folder();
  if (!folder) return fail(mcp::socket::error_text(folder.error()));
  for (const agent::ToolDescriptor& t : agent::tools()) {
    for (int k = 0; k < 2; ++k) {
      const fs::Place file(*folder, schema_name(t, k));
      if (auto r = fs::write_atomic(file, schema_text(schema_of(t, k))); !r) return fail(mcp::socket::error_text(r.error()));
    }
  }
  // Reached only after the last file is written; every failure above returns without it.
  out->keep();
  // 14 tools with 2 schemas each make 28; the number is a literal and has to follow the tool
  // table.
  std::fprintf(stderr, "wrote %d schemas to %s\n", 28, dir.c_str());
  return {};
}

int main(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    // Comes before all else, so no command receives invalid text.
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
  // The serving entry is skipped so that an empty first argument does not match it. A match means
  // there is a first argument, so begin() + 1 is valid.
  for (const Command& c : kCommands)
    if (!c.word.empty() && c.word == first) return c.run(std::vector<std::string>(args.begin() + 1, args.end()));
  // Serving gets all the arguments, since the first may itself be `--profile`.
  return kCommands[0].run(args);
}

}  // namespace zorva::mcp::server
