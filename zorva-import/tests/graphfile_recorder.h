#pragma once
// A graph-file sink that writes every call as one line of text, so reader tests can
// compare whole call sequences with a table of expected lines.
#include <cstdio>
#include <string>
#include <vector>

#include "graphfile/graphfile.h"
#include "test_files.h"

namespace zorva::import::testing {

// Value kinds as one letter: t text, s string, i integer, f float, b boolean.
inline char kind_letter(graphfile::ValueKind k) { return "tsifb"[static_cast<int>(k)]; }

inline std::string values_text(std::span<const graphfile::AttrValue> values) {
  std::string out;
  for (const auto& v : values) {
    out += ' ';
    out += v.key + "=" + v.value + ":" + kind_letter(v.kind);
  }
  return out;
}

inline std::string num(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%g", v);
  return b;
}

class Recorder : public graphfile::GraphFileSink {
 public:
  std::vector<std::string> calls;
  // When set, node() fails with this error at the given ordinal (1-based).
  std::uint64_t fail_at_node = 0;

  void attribute(graphfile::Entity e, std::string_view key, std::string_view name,
                 const std::optional<PropType>& type,
                 const std::optional<std::string_view>& def) override {
    std::string s = e == graphfile::Entity::Node ? "attr node " : "attr edge ";
    s += std::string(key) + " " + std::string(name) + " ";
    s += type ? std::string(type_name(*type)) : "-";
    s += def ? " default=" + std::string(*def) : "";
    calls.push_back(std::move(s));
  }
  void file_direction(bool directed, std::string_view text) override {
    calls.push_back(std::string("direction ") + (directed ? "directed " : "undirected ") +
                    std::string(text));
  }
  void note(std::string_view text) override { calls.push_back("note " + std::string(text)); }
  DatasetResult<void> expect_nodes(std::uint64_t, std::string_view) override { return {}; }
  DatasetResult<void> node(std::string_view id, std::span<const graphfile::AttrValue> values,
                           const std::optional<geometry::Position64>& pos) override {
    std::string s = "node " + std::string(id) + values_text(values);
    if (pos) s += " @(" + num((*pos)[0]) + "," + num((*pos)[1]) + ")";
    calls.push_back(std::move(s));
    if (fail_at_node && ++nodes_ == fail_at_node) return fail(DatasetError::cancelled());
    return {};
  }
  DatasetResult<void> edge(std::string_view s, std::string_view t,
                           const std::optional<std::string_view>& id,
                           std::span<const graphfile::AttrValue> values,
                           graphfile::EdgeDirection d) override {
    std::string out = "edge " + std::string(s) + (d == graphfile::EdgeDirection::Directed ? "->"
                                                  : d == graphfile::EdgeDirection::Undirected
                                                      ? "--"
                                                      : "~~") +
                      std::string(t);
    if (id) out += " #" + std::string(*id);
    out += values_text(values);
    calls.push_back(std::move(out));
    return {};
  }

  // The calls other than attribute declarations.
  std::vector<std::string> body() const {
    std::vector<std::string> out;
    for (const auto& c : calls)
      if (c.rfind("attr ", 0) != 0) out.push_back(c);
    return out;
  }

 private:
  std::uint64_t nodes_ = 0;
};

// Calls a reader and what it returned, with the temporary folder cut from the message.
struct Outcome {
  std::vector<std::string> calls;
  std::string error;  // the full error text, or empty on success
};

inline Outcome read_file(graphfile::Reader reader, const std::string& name,
                         std::string_view content, bool gz = false) {
  TempDir dir;
  auto p = dir.write(name, gz ? gzip(content) : std::string(content));
  Recorder rec;
  auto r = reader(p, sources::make_counter(), rec);
  Outcome out{rec.calls, {}};
  if (!r) {
    out.error = r.error().text();
    auto pos = out.error.find(p.string());
    if (pos != std::string::npos) out.error.replace(pos, p.string().size(), name);
  }
  return out;
}

}  // namespace zorva::import::testing
