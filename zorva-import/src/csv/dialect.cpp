/*
 * Works out from a sample how an edge-list text is laid out. detect goes in order, later steps
 * resting on earlier ones: lines, comment characters, direction hint and skipped lines, delimiter
 * and width, quoting, header, ID type, then extra columns with a weight hint. check_columns
 * decides whether a delimiter fits, and split_fields cuts lines into views, so the line's bytes
 * must outlive the fields. infer_column_type stands apart from detect and proposes a type for one
 * column of cells. The to_json methods append the result as JSON text.
 */
#include "zorva/import/dialect.h"

#include <algorithm>
#include <cstdint>
#include <array>
#include <map>
#include <unordered_set>

#include "values/convert.h"
#include "zorva/base/json/writer.h"
#include "values/value_rules.h"
#include "values/text.h"

namespace zorva::import::dialect {
namespace {

// Blank lines count towards this number too.
constexpr std::size_t kMaxLines = 20'000;
constexpr std::size_t kMaxCommentLines = 200;
// Bounds the delimiter search, check_columns and the quote test; the header, ID type and extra
// column steps look at all gathered rows.
constexpr std::size_t kCheckLines = 2'000;
constexpr std::size_t kCutLimit = 67'108'863;

// Words are in lower case here and in the two lists below, since they are compared after
// normalize_header. The array size must match the number of words: a larger one would add empty
// entries, and an empty header field would then pass as an alias.
constexpr std::array<std::string_view, 39> kAliases = {
    "source", "target", "src", "dst", "dest", "from", "to", "node1", "node2", "node_1",
    "node_2", "nodea", "nodeb", "node_a", "node_b", "id1", "id2", "source_id", "target_id",
    "sourceid", "targetid", "fromnodeid", "tonodeid", "from_id", "to_id", "head", "tail",
    "sender", "receiver", "u", "v", "i", "j", "start", "end", "in", "out", "left", "right"};

constexpr std::array<std::string_view, 11> kTimeWords = {
    "t", "ts", "time", "date", "epoch", "unixts", "created", "datetime", "timestamp",
    "unix_time", "created_at"};

struct WeightWord {
  std::string_view word;
  decl::WeightKind kind;
};
constexpr std::array<WeightWord, 19> kWeightWords = {{
    {"n", decl::WeightKind::Count},          {"freq", decl::WeightKind::Count},
    {"count", decl::WeightKind::Count},      {"times", decl::WeightKind::Count},
    {"frequency", decl::WeightKind::Count},  {"sim", decl::WeightKind::Similarity},
    {"similarity", decl::WeightKind::Similarity}, {"w", decl::WeightKind::Strength},
    {"wt", decl::WeightKind::Strength},      {"value", decl::WeightKind::Strength},
    {"score", decl::WeightKind::Strength},   {"weight", decl::WeightKind::Strength},
    {"weights", decl::WeightKind::Strength}, {"strength", decl::WeightKind::Strength},
    {"len", decl::WeightKind::Distance},     {"dist", decl::WeightKind::Distance},
    {"length", decl::WeightKind::Distance},  {"distance", decl::WeightKind::Distance},
    {"cost", decl::WeightKind::Cost},
}};

template <std::size_t N>
bool in_list(const std::array<std::string_view, N>& list, std::string_view w) {
  return std::find(list.begin(), list.end(), w) != list.end();
}

std::string_view strip_marks(std::string_view s) {
  while (!s.empty() && (s.front() == '%' || s.front() == '#')) s.remove_prefix(1);
  return s;
}

// Trim, drop leading '%'/'#', trim, lower-case: how header texts are compared.
std::string normalize_header(std::string_view s) {
  // The second trim takes the blank that follows a mark: `# Source ` becomes `# Source`, `
  // Source`, `Source` and at last `source`.
  return utf8::ascii_lower(utf8::trim_white_space(strip_marks(utf8::trim_white_space(s))));
}

// First byte that is not ASCII white space, or 0 for a blank line.
char first_byte(std::string_view line) {
  for (char c : line)
    if (!text::is_ascii_ws(static_cast<unsigned char>(c))) return c;
  return 0;
}

bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

// Blank text gives an empty view. Leading white space is skipped by its length in bytes, as one
// such character can take several in UTF-8.
std::string_view first_word(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t k = utf8::white_space_at(s, i);
    if (k == 0) break;
    i += k;
  }
  std::size_t j = i;
  while (j < s.size() && utf8::white_space_at(s, j) == 0) ++j;
  return s.substr(i, j - i);
}

// Tries a format header in the first comment line, then the wording of the kept comment lines,
// then the file name; the first hit wins. The result pairs whether edges are directed with the
// reason as text, and is empty without a hit. skip_lines is written only for Matrix Market.
std::optional<std::pair<bool, std::string>> direction_hint(
    const std::vector<std::string>& comment_lines, std::string_view display_name,
    std::uint64_t& skip_lines) {
  if (!comment_lines.empty()) {
    std::string first = utf8::ascii_lower(comment_lines.front());
    if (first.size() >= 14 && first.starts_with("%%matrixmarket")) {
      // In a Matrix Market file the first line after the comments gives the matrix dimensions, not
      // an edge.
      skip_lines = 1;
      if (contains(first, "symmetric")) return std::pair{false, std::string("Matrix Market header says `symmetric`")};
      return std::pair{true, std::string("Matrix Market header says `general`")};
    }
    if (first.starts_with("%")) {
      std::string_view w = first_word(std::string_view(first).substr(1));
      if (w == "asym") return std::pair{true, std::string("KONECT header `% asym`")};
      if (w == "sym") return std::pair{false, std::string("KONECT header `% sym`")};
    }
  }
  for (const auto& line : comment_lines) {
    std::string lower = utf8::ascii_lower(line);
    std::optional<bool> directed;
    // `undirected` contains `directed`, so it has to be tested first.
    if (contains(lower, "unordered pair") || contains(lower, "undirected")) directed = false;
    else if (contains(lower, "directed")) directed = true;
    if (!directed) continue;
    std::string_view r = line;
    while (!r.empty() && (r.front() == ' ' || r.front() == '#' || r.front() == '%')) r.remove_prefix(1);
    return std::pair{*directed, "header comment `" + std::string(utf8::trim_white_space(r)) + "`"};
  }
  // A name can only speak for undirected edges, as in `x.ungraph.txt`.
  if (contains(utf8::ascii_lower(display_name), "ungraph"))
    return std::pair{false, "the file name `" + std::string(display_name) + "`"};
  return std::nullopt;
}

std::size_t count_fields(std::string_view line, Delimiter d, std::vector<std::string_view>& tmp) {
  split_fields(line, d, tmp);
  return tmp.size();
}

char delimiter_byte(Delimiter d) {
  switch (d) {
    case Delimiter::Tab: return '\t';
    case Delimiter::Comma: return ',';
    case Delimiter::Semicolon: return ';';
    case Delimiter::Pipe: return '|';
    case Delimiter::Whitespace: break;
  }
  return ' ';
}

// Rows may be shorter than the width; a missing cell reads as empty.
std::string_view field_at(const std::vector<std::string_view>& row, std::size_t i) {
  return i < row.size() ? row[i] : std::string_view{};
}

}  // namespace

// `field` must be a view into `line`, as split_fields gives it: the stripped quotes are found by
// looking at the bytes on either side of it. A view cannot leave out inner bytes, so doubled
// quotes are reduced here: with line `"a""b",c` and field `a""b` the result is `a"b`.
std::string unquoted(std::string_view line, std::string_view field) {
  const char* begin = line.data();
  const char* end = begin + line.size();
  const bool was_quoted = field.data() > begin && field.data()[-1] == '"' && field.data() + field.size() < end &&
                          field.data()[field.size()] == '"';
  if (!was_quoted) return std::string(field);
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    out += field[i];
    if (field[i] == '"' && i + 1 < field.size() && field[i + 1] == '"') ++i;
  }
  return out;
}

// Null and empty cells are counted but have no say in the type. Bool, int64 and float64 are tried
// in that order, and every other value must fit. reads_as, if given, is asked only once the values
// fit; when it declines, the next type is tried.
ColumnPreview infer_column_type(std::string_view name,
                                std::span<const std::optional<std::string_view>> cells, const ReadsAs& reads_as) {
  ColumnPreview p;
  p.name = std::string(name);
  std::vector<std::string_view> values;
  for (const auto& c : cells) {
    if (!c) ++p.nulls;
    else if (c->empty()) ++p.empties;
    else values.push_back(*c);
  }
  // The set holds views, so the cells' text must stay alive while it is used.
  std::unordered_set<std::string_view> distinct(values.begin(), values.end());
  p.distinct = distinct.size();
  for (std::size_t i = 0; i < values.size() && i < 5; ++i) p.samples.emplace_back(values[i]);
  auto all = [&](auto pred) { return std::all_of(values.begin(), values.end(), pred); };
  auto read = [&](PropType::Kind kind) { return !reads_as || reads_as(PropType::of(kind)); };
  if (values.empty()) {
    p.proposed = "utf8";
  } else if (all([](std::string_view v) { return v == "true" || v == "false"; }) && read(PropType::Kind::Bool)) {
    p.proposed = "bool";
  } else if (all([](std::string_view v) {
               // A value like `007` rules out int64 for the column, since its leading zeros would
               // be lost; a lone `0` does not.
               return convert::parse_signed_int(v) && !(v.size() >= 2 && v[0] == '0');
             }) &&
             read(PropType::Kind::I64)) {
    p.proposed = "int64";
  } else if (all([](std::string_view v) { return convert::parse_float_text(v).has_value(); }) &&
             read(PropType::Kind::F64)) {
    p.proposed = "float64";
  } else if (p.distinct >= 1 && p.distinct <= 1000 &&
             static_cast<double>(p.distinct) < 0.2 * static_cast<double>(values.size())) {
    // Fewer than one distinct value in five: of 100 values 19 distinct ones pass and 20 do not.
    // With five values or fewer this is never reached.
    p.proposed = "categorical";
  } else {
    p.proposed = "utf8";
  }
  return p;
}

// Compares the whole text, so detect has to return these three constants unchanged for its callers
// to tell a short sample from other errors.
bool too_few_rows(std::string_view message) {
  return message == kFileEmpty || message == kOnlyComments || message == kNoDataRows;
}

std::string_view delimiter_name(Delimiter d) {
  switch (d) {
    case Delimiter::Tab: return "tab";
    case Delimiter::Comma: return "comma";
    case Delimiter::Semicolon: return "semicolon";
    case Delimiter::Pipe: return "pipe";
    case Delimiter::Whitespace: return "whitespace";
  }
  return "whitespace";
}

void split_fields(std::string_view line, Delimiter delimiter, std::vector<std::string_view>& out) {
  split_fields(line, delimiter, out, SIZE_MAX);
}

// Fills `out` with at most `keep` views into `line` but returns the count of all fields. For
// Whitespace a run of spaces and tabs separates once and quotes are plain bytes, so a blank line
// has no fields. With a delimiter byte `a,,b` has three fields and an empty line has one.
std::size_t split_fields(std::string_view line, Delimiter delimiter, std::vector<std::string_view>& out,
                         std::size_t keep) {
  out.clear();
  std::size_t total = 0;
  if (delimiter == Delimiter::Whitespace) {
    std::size_t i = 0, n = line.size();
    while (i < n) {
      while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
      std::size_t s = i;
      while (i < n && line[i] != ' ' && line[i] != '\t') ++i;
      if (i > s) {
        if (total++ < keep) out.push_back(line.substr(s, i - s));
      }
    }
    return total;
  }
  const char d = delimiter_byte(delimiter);
  auto finish = [&](std::string_view f) {
    if (total++ >= keep) return;
    // Trimming comes before the quotes are taken off, so blanks inside them stay: ` " a "` gives `
    // a `.
    f = text::trim_ascii_ws(f);
    if (f.size() >= 2 && f.front() == '"' && f.back() == '"') f = f.substr(1, f.size() - 2);
    out.push_back(f);
  };
  // Without a quote in the line every delimiter separates, so the search for closing quotes is not
  // needed.
  if (line.find('"') == std::string_view::npos) {
    std::size_t s = 0;
    for (;;) {
      std::size_t e = line.find(d, s);
      if (e == std::string_view::npos) {
        finish(line.substr(s));
        return total;
      }
      finish(line.substr(s, e - s));
      s = e + 1;
    }
  }
  std::size_t start = 0, n = line.size();
  for (;;) {
    std::size_t p = start;
    while (p < n && line[p] == ' ') ++p;
    // Only a quote at the field's start, after spaces at most, hides delimiters. In `"a,b",c` the
    // closing quote is at index 4, so the search starts there and finds the delimiter at 5, not
    // the one at 2.
    std::size_t search = start;
    if (p < n && line[p] == '"') {
      std::size_t q = p + 1;
      while (q < n) {
        if (line[q] == '"') {
          if (q + 1 < n && line[q + 1] == '"') {
            q += 2;
            continue;
          }
          break;
        }
        ++q;
      }
      if (q >= n) {  // an unclosed quote runs to the end of the line
        finish(line.substr(start));
        return total;
      }
      search = q;
    }
    std::size_t e = line.find(d, search);
    if (e == std::string_view::npos) {
      finish(line.substr(start));
      return total;
    }
    finish(line.substr(start, e - start));
    start = e + 1;
  }
}

// Tests whether a delimiter splits the lines evenly. Lines of one field (m) may be at most a
// quarter of the d lines looked at, and nine tenths of the others must share the modal width. With
// d = 100 and m = 20, 320 >= 300 holds and the modal width needs 72 lines. Without lines the test
// fails, as `multi` stays false.
ColumnCheck check_columns(std::span<const std::string_view> data_lines, std::size_t count,
                          Delimiter delimiter) {
  std::size_t d = std::min({count, data_lines.size(), kCheckLines});
  std::map<std::size_t, std::size_t> by_width;
  std::vector<std::string_view> tmp;
  std::size_t m = 0;
  bool multi = false;
  for (std::size_t i = 0; i < d; ++i) {
    std::size_t w = count_fields(data_lines[i], delimiter, tmp);
    if (w == 1) {
      ++m;
      continue;
    }
    if (w > 1) multi = true;
    ++by_width[w];
  }
  std::size_t modal = 0, modal_n = 0;
  for (auto [w, k] : by_width)
    if (k >= modal_n) modal = w, modal_n = k;  // ascending widths: ties go to the larger
  ColumnCheck r;
  r.width = modal;
  r.passes = multi && modal >= 2 && 4 * (d - m) >= 3 * d && 10 * modal_n >= 9 * (d - m);
  return r;
}

// One field that is no alias refuses them all. An empty span passes, so detect makes sure of two
// fields before asking.
bool are_header_aliases(std::span<const std::string_view> fields) {
  for (auto f : fields) {
    std::string n = normalize_header(utf8::lossy(f));
    if (!in_list(kAliases, n)) return false;
  }
  return true;
}

// `column` counts from 1. Leading marks are dropped, so a header field `# src` names `src`; a
// field that is then blank gives nothing, which lets the caller use its default.
std::optional<std::string> header_name(const std::optional<std::vector<std::string>>& header,
                                       std::size_t column) {
  if (!header || column == 0 || header->size() < column) return std::nullopt;
  std::string_view s = utf8::trim_white_space(strip_marks((*header)[column - 1]));
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

Result<Dialect, std::string> detect(std::string_view sample, std::string_view display_name,
                                    const DialectChoices& choices) {
  // 1-2: cut off a partial last line; refuse binary data.
  if (sample.size() <= kCutLimit) {
    std::size_t last = sample.rfind('\n');
    if (last != std::string_view::npos) sample = sample.substr(0, last + 1);
  }
  if (sample.find('\0') != std::string_view::npos)
    return fail(std::string("the file contains NUL bytes, so it is not text"));

  // 3-4: lines, then the non-blank ones.
  std::vector<std::string_view> nonblank;
  {
    std::size_t pos = 0, lines = 0;
    while (pos < sample.size() && lines < kMaxLines) {
      std::size_t nl = sample.find('\n', pos);
      std::size_t end = nl == std::string_view::npos ? sample.size() : nl;
      std::string_view line = sample.substr(pos, end - pos);
      // Splitting on Whitespace breaks at spaces and tabs only, so a carriage return left here
      // would stay in the last field.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      ++lines;
      if (!text::is_blank_ascii(line)) nonblank.push_back(line);
      if (nl == std::string_view::npos) break;
      pos = nl + 1;
    }
  }
  if (nonblank.empty()) return fail(std::string(kFileEmpty));

  Dialect dl;
  // 5: comment characters.
  for (char c : {'#', '%'}) {
    std::size_t k = 0;
    for (auto l : nonblank) k += first_byte(l) == c;
    if (k == 0) continue;
    // Of 10 non-blank lines, 5 starting with `#` make it a comment character and 6 make it data.
    // Below five lines it is taken as a comment character however many start with it.
    if (nonblank.size() >= 5 && 2 * k > nonblank.size()) {
      dl.notes.push_back(std::string("most lines start with `") + c +
                         "`, so it is read as data, not as a comment");
    } else {
      dl.comments += c;
    }
  }
  // 6: comment lines.
  std::vector<std::string> comment_lines;
  std::vector<std::string_view> data;
  for (auto l : nonblank) {
    char f = first_byte(l);
    if (!dl.comments.empty() && dl.comments.find(f) != std::string::npos) {
      // The limit is on the text kept for the direction hint; comment lines beyond it are still
      // left out of `data`.
      if (comment_lines.size() < kMaxCommentLines) comment_lines.push_back(utf8::lossy(l));
    } else {
      data.push_back(l);
    }
  }
  // 7-8: direction hint, then the data lines after the skipped ones.
  dl.directed_hint = direction_hint(comment_lines, display_name, dl.skip_lines);
  // Keeps the erase below within range and leaves at least one line, which `rows.front()` and
  // `data[0]` rely on further down.
  if (data.size() <= dl.skip_lines) return fail(std::string(kOnlyComments));
  data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(dl.skip_lines));

  // 9: delimiter and width.
  if (choices.delimiter) {
    // A delimiter chosen by the caller is checked too; if it does not fit, no other is tried.
    ColumnCheck c = check_columns(data, data.size(), *choices.delimiter);
    if (!c.passes)
      return fail("splitting on " + std::string(delimiter_name(*choices.delimiter)) +
                  " does not give at least two columns on most lines");
    dl.delimiter = *choices.delimiter;
    dl.width = c.width;
  } else {
    std::size_t n = std::min(data.size(), kCheckLines);
    bool chosen = false;
    // The first delimiter that passes wins, so the order matters. Whitespace comes after these
    // because fields may hold spaces: `New York,10` also splits into two columns on blanks, but
    // into `New` and `York,10`.
    for (Delimiter d : {Delimiter::Tab, Delimiter::Comma, Delimiter::Semicolon, Delimiter::Pipe}) {
      char b = delimiter_byte(d);
      std::size_t k = 0;
      for (std::size_t i = 0; i < n; ++i) k += data[i].find(b) != std::string_view::npos;
      // A byte missing from more than half of the lines is passed over without splitting them.
      if (2 * k < n) continue;
      ColumnCheck c = check_columns(data, data.size(), d);
      if (c.passes) {
        dl.delimiter = d, dl.width = c.width, chosen = true;
        break;
      }
    }
    if (!chosen) {
      ColumnCheck c = check_columns(data, data.size(), Delimiter::Whitespace);
      if (!c.passes)
        return fail(std::string(
            "no delimiter (tab, comma, semicolon, pipe or spaces) splits the lines into at least two columns"));
      dl.delimiter = Delimiter::Whitespace, dl.width = c.width;
    }
  }

  // 10: quoting.
  if (dl.delimiter != Delimiter::Whitespace) {
    // Whitespace splitting gives quotes no meaning, so `quoted` is not set for it.
    std::size_t n = std::min(data.size(), kCheckLines);
    for (std::size_t i = 0; i < n && !dl.quoted; ++i)
      dl.quoted = data[i].find('"') != std::string_view::npos;
  }

  // 11-12: rows and the header row.
  std::vector<std::vector<std::string_view>> rows(data.size());
  // `rows` and `data` share their indexes; the header step needs this to hand unquoted the line
  // its fields point into.
  for (std::size_t i = 0; i < data.size(); ++i) split_fields(data[i], dl.delimiter, rows[i]);
  bool has_header = false;
  switch (choices.header) {
    case HeaderChoice::No: break;
    case HeaderChoice::Yes: has_header = true; break;
    case HeaderChoice::Detect: {
      // Numbers under a column tell a header only when there are rows under it; two
      // names that are both aliases tell it alone, so a file holding only `src,dst` is a
      // header without data, not an edge from `src` to `dst`.
      const auto& first = rows.front();
      std::size_t cols = rows.size() < 2 ? 0 : std::min<std::size_t>(first.size(), dl.width);
      std::vector<std::string_view> values(rows.size() - 1);
      for (std::size_t c = 0; c < cols && !has_header; ++c) {
        for (std::size_t r = 1; r < rows.size(); ++r) values[r - 1] = field_at(rows[r], c);
        auto t = convert::infer_sample_type(values).kind();
        // Numbers under a first cell that is not one tell a header: `src,dst,w` over `1,2,0.5`
        // does so in column 1. An empty first cell tells nothing.
        if ((t == PropType::Kind::I64 || t == PropType::Kind::F64) && !first[c].empty() &&
            !is_number_text(first[c]))
          has_header = true;
      }
      if (!has_header && first.size() >= 2)
        has_header = are_header_aliases(std::span(first).first(2));
      break;
    }
  }
  std::span<const std::vector<std::string_view>> body(rows);
  if (has_header) {
    std::vector<std::string> h;
    for (auto f : rows.front()) h.emplace_back(utf8::trim_white_space(utf8::lossy(unquoted(data[0], f))));
    dl.header = std::move(h);
    body = body.subspan(1);
    if (body.empty()) return fail(std::string(kNoDataRows));
  }

  // 13: ID type.
  bool ints = true;
  for (const auto& r : body) {
    if (r.size() < 2) continue;
    // One endpoint that is refused here makes both ID columns text. Rows with fewer than two
    // fields have no say.
    if (!parse_canonical_int(r[0]) || !parse_canonical_int(r[1])) {
      ints = false;
      break;
    }
  }
  dl.id_type = ints ? decl::IdType::I64 : decl::IdType::Utf8;

  // 14: extra columns and the weight hint.
  std::vector<std::string_view> values(body.size());
  // The names given so far, so a file of many columns costs the same per column.
  std::unordered_set<std::string> used;
  // `c` counts from 1, as header_name does; columns 1 and 2 are the endpoints.
  for (std::size_t c = 3; c <= dl.width; ++c) {
    for (std::size_t r = 0; r < body.size(); ++r) values[r] = field_at(body[r], c - 1);
    PropType ty = convert::infer_sample_type(values);
    bool numeric = ty.kind() == PropType::Kind::I64 || ty.kind() == PropType::Kind::F64;
    auto hname = header_name(dl.header, c);
    // Unix times are numbers as well, so they are told apart here to keep them from being taken
    // for a weight.
    bool epoch = numeric && convert::looks_like_epoch_seconds(values);
    std::string name;
    if (hname) name = *hname;
    else if (c == 3 && numeric && !epoch) name = "weight";
    else name = "col" + std::to_string(c);
    // A column named `id` gets its number added, and so does a repeated name: columns 3 and 4 both
    // headed `x` become `x` and `x_4`.
    if (name == "id" || used.contains(name)) name += "_" + std::to_string(c);
    used.insert(name);
    dl.extra.push_back(ExtraColumn{name, ty});
    if (c != 3 || !numeric) continue;
    if (!hname) {
      // No name is in use yet at column 3, so without a header name it is `weight` exactly when
      // the values do not look like Unix times.
      if (name == "weight") dl.weight = std::pair{name, decl::WeightKind::Strength};
      else
        dl.notes.push_back("column 3 looks like Unix times, so it is the property `" + name +
                           "`, not a weight");
    } else {
      std::string word = normalize_header(*hname);
      // A time word rules out a weight whatever the values look like.
      if (in_list(kTimeWords, word)) continue;
      auto it = std::find_if(kWeightWords.begin(), kWeightWords.end(),
                             [&](const WeightWord& w) { return w.word == word; });
      // A listed word sets the kind even if the values look like Unix times; an unlisted one gives
      // Strength only if they do not. So `Cost` gives Cost, and `foo` over small numbers gives
      // Strength.
      if (it != kWeightWords.end()) dl.weight = std::pair{name, it->kind};
      else if (!epoch) dl.weight = std::pair{name, decl::WeightKind::Strength};
    }
  }

  // 15-16.
  dl.source_name = header_name(dl.header, 1).value_or("source");
  dl.target_name = header_name(dl.header, 2).value_or("target");
  // The header row is not counted.
  dl.sampled_rows = body.size();
  return dl;
}

void ExtraColumn::to_json(std::string& out) const {
  out += "{\"name\":";
  json::append_json_string(out, name);
  out += ",\"ty\":";
  json::append_json_string(out, type_name(ty));
  out += '}';
}

// Appends one object with its keys in a fixed order; directed_hint is null or a pair of the flag
// and its reason. The delimiter and ID type names go in without escaping, so they must hold no
// quote or backslash.
void Dialect::to_json(std::string& out) const {
  out += "{\"delimiter\":\"";
  out += delimiter_name(delimiter);
  out += "\",\"comments\":[";
  for (std::size_t i = 0; i < comments.size(); ++i) {
    if (i) out += ',';
    // `comments` is a string of single characters, and each becomes a JSON string of its own.
    json::append_json_string(out, std::string_view(&comments[i], 1));
  }
  out += "],\"header\":";
  if (header) {
    out += '[';
    for (std::size_t i = 0; i < header->size(); ++i) {
      if (i) out += ',';
      json::append_json_string(out, (*header)[i]);
    }
    out += ']';
  } else {
    out += "null";
  }
  out += ",\"skip_lines\":" + std::to_string(skip_lines);
  out += ",\"quoted\":";
  out += quoted ? "true" : "false";
  out += ",\"width\":" + std::to_string(width);
  out += ",\"id_type\":\"";
  out += decl::id_type_json(id_type);
  out += "\",\"source_name\":";
  json::append_json_string(out, source_name);
  out += ",\"target_name\":";
  json::append_json_string(out, target_name);
  out += ",\"extra\":[";
  for (std::size_t i = 0; i < extra.size(); ++i) {
    if (i) out += ',';
    extra[i].to_json(out);
  }
  out += "],\"directed_hint\":";
  if (directed_hint) {
    out += directed_hint->first ? "[true," : "[false,";
    json::append_json_string(out, directed_hint->second);
    out += ']';
  } else {
    out += "null";
  }
  out += ",\"sampled_rows\":" + std::to_string(sampled_rows);
  out += ",\"notes\":[";
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (i) out += ',';
    json::append_json_string(out, notes[i]);
  }
  out += "]}";
}

}  // namespace zorva::import::dialect
