/*
 * Reads a Pajek network line by line and reports its vertices and edges to the sink. read()
 * declares the label and weight attributes and opens the input; Reader::run() then sends each line
 * starting with "*" to header(), which switches the section, and other content to data(), which
 * reads it by the current section. The *Vertices count must come before any edge, because every
 * vertex reference is checked against it. Vertices without a line of their own are added when
 * their section ends, ahead of the edges that follow.
 */
#include "graphfile/pajek.h"

#include <cerrno>
#include <new>
#include <optional>

#include "values/convert.h"
#include "values/text.h"

namespace zorva::import::pajek {

using graphfile::AttrValue;
using graphfile::EdgeDirection;
using graphfile::Entity;
using graphfile::ValueKind;

// Splits at white space outside double quotes. A quote toggles the mode and is dropped, so 1 "New
// York" 0.5 gives three fields, and a"b c"d gives the single field ab cd. A quote also begins a
// field, which is how "" yields an empty one. An unclosed quote runs to the end of the line.
std::vector<std::string> split_fields(std::string_view line) {
  std::vector<std::string> fields;
  std::string cur;
  bool begun = false, quoted = false;
  std::size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == '"') {
      quoted = !quoted;
      begun = true;
      ++i;
      continue;
    }
    // The result is the width in bytes, since white space can be a multi-byte character; 0 means
    // there is none at this position.
    if (std::size_t w = utf8::white_space_at(line, i)) {
      if (quoted) {
        cur.append(line.substr(i, w));
      } else if (begun) {
        fields.push_back(std::move(cur));
        cur.clear();
        begun = false;
      }
      i += w;
      continue;
    }
    cur += c;
    begun = true;
    ++i;
  }
  if (begun) fields.push_back(std::move(cur));
  return fields;
}

namespace {

// Optional single "+" then ASCII digits, within u64.
std::optional<std::uint64_t> plus_digits(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so v cannot wrap. At v = 1844674407370955161 a next digit of 5
    // still fits and gives UINT64_MAX, while 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// None holds before the first section and again after *Network; data lines are refused in it.
enum class Section : std::uint8_t { None, Vertices, Arcs, Edges, Arcslist, Edgeslist };

class Reader {
 public:
  Reader(const std::filesystem::path& path, sources::InputReader in,
         graphfile::GraphFileSink& sink)
      : path_(path), in_(std::move(in)), sink_(sink), buf_(65'536) {}

  DatasetResult<void> run() {
    std::string line;
    for (;;) {
      auto got = next_line(line);
      if (!got) return fail(got.error());
      if (!*got) break;
      ++line_no_;
      // Checked on the assembled line, because a character may be split between two buffer fills.
      // Comment lines are checked too.
      if (!utf8::valid(line))
        return fail(sources::read_error(
            path_, IoError::other("stream did not contain valid UTF-8", EILSEQ)));
      std::string_view t = utf8::trim_white_space(line);
      if (t.empty() || t.front() == '%') continue;
      auto r = t.front() == '*' ? header(t.substr(1)) : data(t);
      if (!r) return r;
    }
    // A file may end inside its vertex list, where no further header triggers the completion.
    if (section_ == Section::Vertices)
      if (auto r = add_unlisted(listed_, sink_); !r) return r;
    if (!seen_vertices_)
      return fail(DatasetError::format(path_.string() + ": no *Vertices section"));
    return {};
  }

 private:
  // The next line without its line feed (and a carriage return before it); false at
  // the end of the input.
  DatasetResult<bool> next_line(std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
      // Refills once the buffer is used up. eof_ is remembered so that the input is not read again
      // after it has reported its end.
      if (pos_ == len_) {
        if (eof_) break;
        auto n = in_.read(std::span(buf_.data(), buf_.size()));
        if (!n) return fail(sources::read_error(path_, n.error()));
        pos_ = 0, len_ = *n;
        if (*n == 0) {
          eof_ = true;
          break;
        }
      }
      // Tells a last line without a line feed from the end of input. For "a\nb" the second call
      // returns b with true and the third returns false; a final line feed does not produce an
      // extra empty line.
      any = true;
      std::string_view rest(buf_.data() + pos_, len_ - pos_);
      std::size_t nl = rest.find('\n');
      std::size_t take = nl == std::string_view::npos ? rest.size() : nl;
      // Checked before the append, so the line never grows past the limit. The number is line_no_
      // + 1 because run() counts a line after it has been read.
      if (line.size() + take > kMaxLineBytes)
        return fail(DatasetError::limit(path_.string() + ":" + std::to_string(line_no_ + 1) +
                                        ": a line longer than " +
                                        std::to_string(kMaxLineBytes >> 20) + " MB"));
      line.append(rest.substr(0, take));
      if (nl != std::string_view::npos) {
        pos_ += take + 1;
        // Removed from the assembled line, not the buffer, since the carriage return and its line
        // feed may lie in different fills.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
      }
      pos_ = len_;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return any;
  }

  DatasetError error(std::string_view message) const {
    return DatasetError::format(path_.string() + ":" + std::to_string(line_no_) + ": " +
                                std::string(message));
  }

  // The name is matched in ASCII lower case, and white space after the "*" is allowed. Words after
  // the section name are ignored, except for the count of *Vertices.
  DatasetResult<void> header(std::string_view rest) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < rest.size()) {
      if (std::size_t w = utf8::white_space_at(rest, i)) {
        i += w;
        continue;
      }
      std::size_t b = i;
      while (i < rest.size() && !utf8::white_space_at(rest, i)) ++i;
      words.push_back(rest.substr(b, i - b));
    }
    std::string word = words.empty() ? std::string() : utf8::ascii_lower(words[0]);
    // Leaving the vertex section adds the missing nodes now, before section_ changes and before
    // any edge can refer to them.
    if (section_ == Section::Vertices)
      if (auto r = add_unlisted(listed_, sink_); !r) return r;
    if (word == "arcs") section_ = Section::Arcs;
    else if (word == "edges") section_ = Section::Edges;
    else if (word == "arcslist") section_ = Section::Arcslist;
    else if (word == "edgeslist") section_ = Section::Edgeslist;
    else if (word == "network") section_ = Section::None;
    else if (word == "vertices") {
      std::optional<std::uint64_t> count;
      if (words.size() >= 2) count = plus_digits(words[1]);
      if (!count) return fail(error("*Vertices needs a count"));
      // The limit and the sink's consent both come before the allocation, so a huge count in a
      // tiny file is refused without reserving memory for it.
      if (*count > kMaxVertices)
        return fail(DatasetError::limit(
            path_.string() + ":" + std::to_string(line_no_) + ": *Vertices " +
            std::to_string(*count) + " is more than the " + std::to_string(kMaxVertices) +
            " nodes a dataset can hold"));
      if (auto r = sink_.expect_nodes(*count, path_.string() + ":" + std::to_string(line_no_)); !r)
        return r;
      try {
        // One entry more than the count lets a vertex number serve as the index; entry 0 is
        // unused. The new vector is built before the swap, so a failed allocation leaves listed_
        // as it was.
        std::vector<bool>(*count + 1, false).swap(listed_);
      } catch (const std::bad_alloc&) {
        return fail(DatasetError::limit(path_.string() + ":" + std::to_string(line_no_) +
                                        ": not enough memory for *Vertices " +
                                        std::to_string(*count)));
      }
      n_ = *count;
      seen_vertices_ = true;
      section_ = Section::Vertices;
    } else {
      return fail(DatasetError::unsupported(path_.string() + ":" + std::to_string(line_no_) +
                                            ": Pajek section *" + word + " is not supported"));
    }
    return {};
  }

  // Returns the normalised ID, so "+03" and "3" name the same vertex, and adds the path and line
  // number to a failure.
  DatasetResult<std::string> ref(std::string_view field) {
    auto r = vertex_ref(field, n_);
    if (!r) return fail(error(r.error()));
    return std::move(*r);
  }

  DatasetResult<void> data(std::string_view line) {
    if (section_ == Section::None) return fail(error("data before *Vertices"));
    std::vector<std::string> f = split_fields(line);
    if (f.empty()) return {};  // only quotes that hold nothing but white space
    switch (section_) {
      case Section::Vertices: return vertex(f);
      case Section::Arcs:
      case Section::Edges: {
        if (f.size() < 2) return fail(error("an arc or edge needs two vertices"));
        auto s = ref(f[0]);
        if (!s) return fail(s.error());
        auto t = ref(f[1]);
        if (!t) return fail(t.error());
        values_.clear();
        // The third field becomes the weight only if it reads as a number; otherwise the edge is
        // reported without one. The sink gets the text as written, not the parsed number.
        if (f.size() >= 3 && convert::parse_f64(f[2]))
          values_.push_back(AttrValue{"@weight", f[2], ValueKind::Text});
        return sink_.edge(*s, *t, std::nullopt, values_,
                          section_ == Section::Arcs ? EdgeDirection::Directed
                                                    : EdgeDirection::Undirected);
      }
      // In the list sections the first field is the source and each further one a target: "1 2 3"
      // gives the edges 1-2 and 1-3, and a lone "1" gives none.
      default: {
        auto s = ref(f[0]);
        if (!s) return fail(s.error());
        auto dir = section_ == Section::Arcslist ? EdgeDirection::Directed
                                                 : EdgeDirection::Undirected;
        for (std::size_t i = 1; i < f.size(); ++i) {
          auto t = ref(f[i]);
          if (!t) return fail(t.error());
          if (auto r = sink_.edge(*s, *t, std::nullopt, {}, dir); !r) return r;
        }
        return {};
      }
    }
  }

  DatasetResult<void> vertex(const std::vector<std::string>& f) {
    auto id = ref(f[0]);
    if (!id) return fail(id.error());
    // Cannot be empty, and v is a valid index, because ref() has just produced the ID from a
    // number between 1 and n_.
    std::uint64_t v = *plus_digits(*id);
    if (listed_[v]) return fail(error("vertex " + *id + " is listed twice"));
    listed_[v] = true;
    values_.clear();
    // A label equal to the ID is not reported as a value, so a line such as 3 "3" leaves the label
    // missing.
    if (f.size() >= 2 && f[1] != *id)
      values_.push_back(AttrValue{"@label", f[1], ValueKind::String});
    std::optional<geometry::Position64> pos;
    // Both coordinates must be readable, or the node gets no position. Fields after the second
    // coordinate are not used.
    if (f.size() >= 4) {
      auto x = convert::parse_f64(f[2]), y = convert::parse_f64(f[3]);
      if (x && y) pos = geometry::Position64{*x, *y};
    }
    return sink_.node(*id, values_, pos);
  }

  const std::filesystem::path& path_;
  sources::InputReader in_;
  graphfile::GraphFileSink& sink_;
  std::vector<char> buf_;
  std::size_t pos_ = 0, len_ = 0;
  bool eof_ = false;
  std::uint64_t line_no_ = 0;
  Section section_ = Section::None;
  std::uint64_t n_ = 0;
  bool seen_vertices_ = false;
  // True at v once vertex v was reported, whether from its own line or by add_unlisted().
  std::vector<bool> listed_;
  std::vector<AttrValue> values_;
};

}  // namespace

// The number is written back in plain decimal, giving each vertex one ID however the file spells
// it. With n = 0 every field is refused, which is what happens to edges placed before *Vertices.
Result<std::string, std::string> vertex_ref(std::string_view field, std::uint64_t n) {
  auto v = plus_digits(field);
  if (!v || *v < 1 || *v > n)
    return fail("vertex `" + std::string(field) + "` is not a number between 1 and " +
                std::to_string(n));
  return std::to_string(*v);
}

// With four vertices of which only 2 is listed, this adds 1, 3 and 4, in that order and without
// label or position. Each is marked as it is added, so a second call adds nothing.
DatasetResult<void> add_unlisted(std::vector<bool>& listed, graphfile::GraphFileSink& sink) {
  for (std::size_t v = 1; v < listed.size(); ++v) {
    if (listed[v]) continue;
    listed[v] = true;
    if (auto r = sink.node(std::to_string(v), {}, std::nullopt); !r) return r;
  }
  return {};
}

DatasetResult<void> read(const std::filesystem::path& path, const sources::ByteCounter& counter,
                         graphfile::GraphFileSink& sink) {
  using K = PropType::Kind;
  // The keys must match those that vertex() and data() attach to their values. Both attributes are
  // declared whether or not the file uses them.
  sink.attribute(Entity::Node, "@label", "label", PropType::of(K::Utf8), std::nullopt);
  sink.attribute(Entity::Edge, "@weight", "weight", PropType::of(K::F64), std::nullopt);
  auto in = sources::open_reader(path, counter);
  if (!in) return fail(in.error());
  Reader r(path, std::move(*in), sink);
  return r.run();
}

}  // namespace zorva::import::pajek
