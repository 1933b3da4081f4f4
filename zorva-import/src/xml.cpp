#include "zorva/import/xml.h"

#include <expat.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "text.h"

namespace zorva::import::xml {

DatasetError error_at(const std::filesystem::path& path, std::uint64_t offset,
                      std::string_view description) {
  std::string m = path.string();
  m += ": XML error near byte ";
  m += std::to_string(offset);
  m += ": ";
  m += description;
  return DatasetError::format(std::move(m));
}

std::optional<std::string_view> find_attr(std::span<const Attr> attrs, std::string_view name) {
  for (const Attr& a : attrs)
    if (a.name == name) return a.value;
  return std::nullopt;
}

std::string_view local_name(std::string_view name) {
  auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::optional<std::uint8_t> color_channel(std::span<const Attr> attrs, char channel) {
  auto v = find_attr(attrs, std::string_view(&channel, 1));
  if (!v) return std::nullopt;
  std::string_view t = text::trim_unicode_ws(*v);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

namespace {

// Rewrites references to undeclared named entities (anything but the five predefined
// ones) in text and attribute values as "&amp;name;", so that they arrive as the literal
// text the file holds instead of failing the parse. Markup, comments, CDATA sections,
// processing instructions and the document type pass unchanged. Inserted bytes are
// remembered so that parser offsets map back to file offsets.
class RefFilter {
 public:
  // Filters `in` into `out`; bytes that need more input to decide are kept back until
  // the next call (or the last one).
  void feed(std::string_view in, bool last, std::string& out) {
    carry_.append(in);
    std::string_view d = carry_;
    std::size_t i = 0;
    while (i < d.size()) {
      // Runs of bytes that cannot change the state are copied whole.
      std::size_t run_end = i;
      if (state_ == State::Content) {
        while (run_end < d.size() && d[run_end] != '<' && d[run_end] != '&') ++run_end;
      } else if (state_ == State::Tag) {
        while (run_end < d.size() && d[run_end] != '"' && d[run_end] != '\'' && d[run_end] != '>')
          ++run_end;
      } else if (state_ == State::Value) {
        while (run_end < d.size() && d[run_end] != quote_ && d[run_end] != '&') ++run_end;
      }
      if (run_end > i) {
        out.append(d.substr(i, run_end - i));
        i = run_end;
        continue;
      }
      char c = d[i];
      switch (state_) {
        case State::Content:
          if (c == '<') {
            if (d.size() - i < 9 && !last) goto hold;
            std::string_view rest = d.substr(i);
            if (rest.starts_with("<!--")) {
              state_ = State::Comment, run_ = 0;
              out.append(rest.substr(0, 4));
              i += 4;
              continue;
            }
            if (rest.starts_with("<![CDATA[")) {
              state_ = State::CData, run_ = 0;
              out.append(rest.substr(0, 9));
              i += 9;
              continue;
            }
            if (rest.starts_with("<?")) state_ = State::Pi, run_ = 0;
            else if (rest.starts_with("<!")) state_ = State::Decl, run_ = 0, quote_ = 0;
            else state_ = State::Tag;
            out += c;
            ++i;
            continue;
          }
          if (c == '&') {
            std::size_t used = reference(d.substr(i), last, out);
            if (used == 0) goto hold;
            i += used;
            continue;
          }
          break;
        case State::Tag:
          if (c == '"' || c == '\'') state_ = State::Value, quote_ = c;
          else if (c == '>') state_ = State::Content;
          break;
        case State::Value:
          if (c == quote_) {
            state_ = State::Tag;
          } else if (c == '&') {
            std::size_t used = reference(d.substr(i), last, out);
            if (used == 0) goto hold;
            i += used;
            continue;
          }
          break;
        case State::Comment:
          if (c == '>' && run_ >= 2) state_ = State::Content;
          run_ = c == '-' ? run_ + 1 : 0;
          break;
        case State::CData:
          if (c == '>' && run_ >= 2) state_ = State::Content;
          run_ = c == ']' ? run_ + 1 : 0;
          break;
        case State::Pi:
          if (c == '>' && run_ == 1) state_ = State::Content;
          run_ = c == '?' ? 1 : 0;
          break;
        case State::Decl:
          if (quote_) {
            if (c == quote_) quote_ = 0;
          } else if (c == '"' || c == '\'') {
            quote_ = c;
          } else if (c == '[') {
            ++run_;
          } else if (c == ']') {
            if (run_ > 0) --run_;
          } else if (c == '>' && run_ == 0) {
            state_ = State::Content;
          }
          break;
      }
      out += c;
      ++i;
    }
  hold:
    carry_.erase(0, i);
  }

  // The file offset of a parser offset. Offsets must be asked for in rising order.
  std::uint64_t original(std::uint64_t filtered) {
    while (!inserts_.empty() && inserts_.front().first <= filtered) {
      shift_ = inserts_.front().second;
      inserts_.pop_front();
    }
    return filtered - shift_;
  }

  // Bytes written so far; the caller adds each output's size.
  void wrote(std::size_t n) { written_ += n; }

 private:
  enum class State : std::uint8_t { Content, Tag, Value, Comment, CData, Pi, Decl };

  // Handles the reference that starts `d` (at "&"): writes it, rewritten when it names
  // an undeclared entity, and returns the bytes used; 0 when more input is needed.
  std::size_t reference(std::string_view d, bool last, std::string& out) {
    constexpr std::size_t kMaxName = 64;
    std::size_t j = 1;
    while (j < d.size() && j <= kMaxName && is_name_byte(d[j])) ++j;
    if (j == d.size() && !last && j <= kMaxName) return 0;
    std::string_view name = d.substr(1, j - 1);
    bool named = j < d.size() && d[j] == ';' && !name.empty() && name[0] != '#' &&
                 !(name[0] >= '0' && name[0] <= '9') && name[0] != '-' && name[0] != '.';
    if (!named || name == "lt" || name == "gt" || name == "amp" || name == "apos" ||
        name == "quot") {
      out += '&';
      return 1;
    }
    out += "&amp;";
    inserted_ += 4;
    inserts_.emplace_back(written_ + out.size(), inserted_);
    out.append(name);
    out += ';';
    return j + 1;
  }

  static bool is_name_byte(char c) {
    auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
           u == '_' || u == ':' || u == '-' || u == '.' || u == '#' || u >= 0x80;
  }

  State state_ = State::Content;
  std::size_t run_ = 0;
  char quote_ = 0;
  std::string carry_;
  std::uint64_t written_ = 0;
  std::uint64_t inserted_ = 0;
  std::uint64_t shift_ = 0;
  // (parser offset after which the shift applies, total bytes inserted up to there)
  std::deque<std::pair<std::uint64_t, std::uint64_t>> inserts_;
};

// Drives expat and turns its callbacks into EventHandler calls. A start tag is held back
// until the next callback so that an empty-element tag (whose end event spans no bytes)
// can be delivered as one self-closing event.
class Stream {
 public:
  Stream(const std::filesystem::path& path, EventHandler& handler)
      : path_(path), handler_(handler), parser_(XML_ParserCreate(nullptr)) {}
  ~Stream() {
    if (parser_) XML_ParserFree(parser_);
  }

  DatasetResult<void> run(sources::InputReader& reader) {
    if (!parser_) return fail(DatasetError::other("out of memory creating the XML parser"));
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &Stream::on_start, &Stream::on_end);
    XML_SetCharacterDataHandler(parser_, &Stream::on_text);
    XML_SetEntityDeclHandler(parser_, &Stream::on_entity_decl);
    XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
    constexpr std::size_t kChunk = 65'536;
    std::vector<char> raw(kChunk);
    std::string filtered;
    for (;;) {
      auto n = reader.read(std::span(raw.data(), raw.size()));
      if (!n) return fail(sources::read_error(path_, n.error()));
      bool last = *n == 0;
      filtered.clear();
      filter_.feed(std::string_view(raw.data(), *n), last, filtered);
      filter_.wrote(filtered.size());
      if (XML_Parse(parser_, filtered.data(), static_cast<int>(filtered.size()), last) !=
          XML_STATUS_OK) {
        // A document without any element: the reader says which root it missed.
        if (!error_ && !any_element_ && XML_GetErrorCode(parser_) == XML_ERROR_NO_ELEMENTS)
          return {};
        return fail(failure());
      }
      if (last) break;
    }
    if (!flush()) return fail(failure());
    return {};
  }

 private:
  static void XMLCALL on_start(void* self, const XML_Char* name, const XML_Char** atts) {
    auto* s = static_cast<Stream*>(self);
    if (!s->flush()) return;
    s->held_ = true;
    s->any_element_ = true;
    s->held_name_ = name;
    s->held_attrs_.clear();
    for (const XML_Char** a = atts; *a; a += 2) {
      s->held_attrs_.emplace_back(a[0]);
      s->held_attrs_.emplace_back(a[1]);
    }
    s->note();
  }

  static void XMLCALL on_end(void* self, const XML_Char* name) {
    auto* s = static_cast<Stream*>(self);
    if (s->held_ && XML_GetCurrentByteCount(s->parser_) == 0) {
      s->deliver_held(true);
      s->note();
      return;
    }
    if (!s->flush()) return;
    s->check(s->handler_.end(name));
    s->note();
  }

  static void XMLCALL on_text(void* self, const XML_Char* data, int len) {
    auto* s = static_cast<Stream*>(self);
    if (!s->flush()) return;
    s->check(s->handler_.text(std::string_view(data, static_cast<std::size_t>(len))));
    s->note();
  }

  static void XMLCALL on_entity_decl(void* self, const XML_Char*, int, const XML_Char*, int,
                                     const XML_Char*, const XML_Char*, const XML_Char*,
                                     const XML_Char*) {
    auto* s = static_cast<Stream*>(self);
    if (s->error_) return;
    s->error_ = error_at(s->path_, s->noted_, "entity declarations are not allowed");
    XML_StopParser(s->parser_, XML_FALSE);
  }

  // The offset reached after the event being handled.
  void note() {
    XML_Index i = XML_GetCurrentByteIndex(parser_);
    if (i >= 0)
      noted_ = filter_.original(static_cast<std::uint64_t>(i) +
                                static_cast<std::uint64_t>(XML_GetCurrentByteCount(parser_)));
  }

  bool flush() {
    if (error_) return false;
    if (held_) deliver_held(false);
    return !error_;
  }

  void deliver_held(bool self_closing) {
    held_ = false;
    attrs_.clear();
    for (std::size_t i = 0; i + 1 < held_attrs_.size(); i += 2)
      attrs_.push_back(Attr{held_attrs_[i], held_attrs_[i + 1]});
    check(handler_.start(held_name_, attrs_, self_closing));
  }

  void check(DatasetResult<void> r) {
    if (r || error_) return;
    error_ = std::move(r.error());
    XML_StopParser(parser_, XML_FALSE);
  }

  DatasetError xml_error() {
    return error_at(path_, noted_, XML_ErrorString(XML_GetErrorCode(parser_)));
  }

  DatasetError failure() {
    if (error_) return std::move(*error_);
    return xml_error();
  }

  const std::filesystem::path& path_;
  EventHandler& handler_;
  XML_Parser parser_;
  RefFilter filter_;
  std::uint64_t noted_ = 0;
  std::optional<DatasetError> error_;
  bool held_ = false;
  bool any_element_ = false;
  std::string held_name_;
  std::vector<std::string> held_attrs_;
  std::vector<Attr> attrs_;
};

}  // namespace

DatasetResult<void> stream(const std::filesystem::path& path, const sources::ByteCounter& counter,
                           EventHandler& handler) {
  auto reader = sources::open_reader(path, counter);
  if (!reader) return fail(reader.error());
  Stream s(path, handler);
  return s.run(*reader);
}

}  // namespace zorva::import::xml
