/*
 * Tests the streaming XML reader: the events it sends, how it decodes text and attributes, and the
 * byte offset and wording of its errors. Most tests write a document to a temporary folder, run
 * `xml::stream` over it with an `Events` handler, and compare the recorded lines. `events_of`
 * wraps those steps for the tables of cases. The last test goes through the GraphML reader
 * instead, to see a decompression failure reported with the file's name.
 */
#include "graphfile/xml.h"

#include <gtest/gtest.h>

#include "graphfile_recorder.h"
#include "test_files.h"

namespace zorva::import {
namespace {

TEST(Xml, ColorChannel) {
  struct C {
    const char* value;
    std::optional<int> want;
  };
  // Accepted values are whole decimal numbers from 0 to 255 after trimming, which covers tabs and
  // the no-break space (bytes C2 A0) as well as spaces. Leading zeros and a plus sign are allowed.
  // A minus sign is refused even for zero.
  const C cases[] = {
      {"12", 12},     {" \t12 ", 12}, {"\xC2\xA0" "12\xC2\xA0", 12}, {"0255", 255}, {"+0", 0},
      {"007", 7},     {"255", 255},   {"256", std::nullopt},         {"-0", std::nullopt},
      {"12.5", std::nullopt}, {"1e2", std::nullopt}, {"ff", std::nullopt}, {"+", std::nullopt},
      {"", std::nullopt}, {"  ", std::nullopt}, {"1 2", std::nullopt}, {"99999999999", std::nullopt},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.value);
    // The neighbours check the lookup: `R` must not match `r`, and the first `r` decides. With
    // "256" the result is no value, not the 3 of the second `r`.
    xml::Attr attrs[] = {{"R", "1"}, {"r", c.value}, {"r", "3"}};
    auto got = xml::color_channel(attrs, 'r');
    if (c.want) {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, *c.want);
    } else {
      EXPECT_FALSE(got);
    }
  }
  xml::Attr upper[] = {{"R", "1"}};
  EXPECT_FALSE(xml::color_channel(upper, 'r'));
}

TEST(Xml, ErrorAtAndLocalName) {
  EXPECT_EQ(xml::error_at("a.graphml", 17, "mismatched tag").text(),
            "format error: a.graphml: XML error near byte 17: mismatched tag");
  EXPECT_EQ(xml::local_name("g:node"), "node");
  // The cut is made at the first colon only, so further colons stay in the name.
  EXPECT_EQ(xml::local_name("a:b:c"), "b:c");
  EXPECT_EQ(xml::local_name("node"), "node");
}

// Records the events of the stream as text.
class Events : public xml::EventHandler {
 public:
  std::vector<std::string> out;
  // Returns true so that the stream goes on. An element closed in its own tag is recorded here as
  // "empty", and no `end` call follows it.
  bool start(std::string_view name, std::span<const xml::Attr> attrs, bool self_closing) override {
    std::string s = self_closing ? "empty " : "start ";
    s += name;
    for (auto& a : attrs) {
      s += ' ';
      s += a.name;
      s += '=';
      s += a.value;
    }
    out.push_back(std::move(s));
    return true;
  }
  bool end(std::string_view name) override {
    out.push_back("end " + std::string(name));
    return true;
  }
  // One run of text can arrive in several calls, split where a read buffer ended. Joining it to
  // the previous text line makes the recorded events independent of those splits.
  bool text(std::string_view t) override {
    if (!out.empty() && out.back().rfind("text ", 0) == 0) out.back() += t;
    else out.push_back("text " + std::string(t));
    return true;
  }
};

TEST(Xml, SelfClosingIsOneEvent) {
  testing::TempDir dir;
  // The line feed before `/>` must not hide that the tag closes itself, while `<c></c>` counts as
  // a start and an end although nothing is inside.
  auto p = dir.write("a.xml", "<a><b/><c></c><d x='1'\n/></a>");
  Events ev;
  ASSERT_TRUE(xml::stream(p, sources::make_counter(), ev));
  EXPECT_EQ(ev.out, (std::vector<std::string>{"start a", "empty b", "start c", "end c",
                                               "empty d x=1", "end a"}));
}

TEST(Xml, UndeclaredReferencesSurviveChunkBoundaries) {
  // Enough elements that references, tags and CDATA sections straddle every read size.
  std::string doc = "<r>";
  std::string want;
  for (int i = 0; i < 20000; ++i) {
    // Padding of 0 to 12 bytes changes the element length, so read boundaries fall at shifting
    // places inside the elements.
    std::string pad(static_cast<std::size_t>(i % 13), 'p');
    // The undeclared `&v0;` to `&v6;` and `&t;` must come through as written, while `&amp;` and
    // `&lt;` are decoded. Inside CDATA, `&c;` is plain text.
    doc += "<e k='&v" + std::to_string(i % 7) + ";&amp;'>" + pad + "&t;<![CDATA[&c;]]>&lt;</e>";
  }
  doc += "</r>";
  testing::TempDir dir;
  auto p = dir.write("a.xml", doc);
  Events ev;
  auto counter = sources::make_counter();
  auto r = xml::stream(p, counter, ev);
  ASSERT_TRUE(r) << r.error().text();
  // The counter reports bytes of the file, not of the decoded text, so at the end it equals the
  // document's size.
  EXPECT_EQ(counter->load(), doc.size());
  // Two events belong to `r`, and each `e` gives a start, one joined text and an end. The start of
  // element `i` is therefore at index 1 + 3 * i.
  ASSERT_EQ(ev.out.size(), 2u + 3u * 20000u);
  for (int i = 0; i < 20000; i += 997) {
    std::string pad(static_cast<std::size_t>(i % 13), 'p');
    EXPECT_EQ(ev.out[1 + 3 * i], "start e k=&v" + std::to_string(i % 7) + ";&");
    EXPECT_EQ(ev.out[2 + 3 * i], "text " + pad + "&t;&c;<");
  }
}

TEST(Xml, ErrorOffsetsCountFileBytes) {
  // The offset after a rewritten reference still counts the bytes of the file.
  std::string doc = "<r>";
  for (int i = 0; i < 30000; ++i) doc += "&x;";
  // The bad tag starts at 3 + 30,000 * 4 = 120,003, and the error has to give that number whatever
  // the parser did to the references before it.
  std::size_t bad = doc.size();
  doc += "</q></r>";
  testing::TempDir dir;
  auto p = dir.write("a.xml", doc);
  Events ev;
  auto r = xml::stream(p, sources::make_counter(), ev);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            p.string() + ": XML error near byte " + std::to_string(bad) + ": mismatched tag");
}

// The events of a document as text, or the error's message after the path.
std::vector<std::string> events_of(std::string_view doc, std::string* error = nullptr) {
  testing::TempDir dir;
  auto p = dir.write("a.xml", doc);
  Events ev;
  auto r = xml::stream(p, sources::make_counter(), ev);
  if (!r && error) *error = r.error().message().substr(p.string().size());
  if (!r && !error) ADD_FAILURE() << r.error().text();
  return ev.out;
}

TEST(Xml, LineEndsAttributeWhiteSpaceAndEncodings) {
  struct C {
    std::string doc;
    std::vector<std::string> want;
  };
  // A literal tab or a CR LF pair in an attribute becomes one space, but `&#9;` stays a tab. The
  // byte order mark is skipped, and Latin-1 E9 becomes the UTF-8 bytes C3 A9. An entity
  // declaration inside a DTD comment is ignored. Brackets in text are fine as long as they do not
  // form `]]>`.
  const C cases[] = {
      // Line ends become line feeds in text and CDATA; white space in attribute values
      // becomes spaces, except what character references wrote.
      {"<a x=\"1\t2\n3\r\n4\r5&#10;6&#9;\">l1\r\nl2\rl3<![CDATA[c\r\nd]]></a>",
       {"start a x=1 2 3 4 5\n6\t", "text l1\nl2\nl3c\nd", "end a"}},
      {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>", {"empty a"}},
      {"<?xml version='1.0' encoding='iso-8859-1'?>\n<a b='\xE9'>\xE9&#233;</a>",
       {"start a b=\xC3\xA9", "text \xC3\xA9\xC3\xA9", "end a"}},
      {"<!DOCTYPE a [<!-- ]> <!ENTITY --><?pi ]>?><!ELEMENT a ANY>]><a>&ent;</a>",
       {"start a", "text &ent;", "end a"}},
      {"<a  b = 'x\"y' c=\"x'y\" >&lt;&gt;&amp;&apos;&quot;&#x1F600;]]]x]></a><!-- after -->\n",
       {"start a b=x\"y c=x'y", "text <>&'\"\xF0\x9F\x98\x80]]]x]>", "end a"}},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.doc);
    EXPECT_EQ(events_of(c.doc), c.want);
  }
}

TEST(Xml, Faults) {
  struct C {
    const char* doc;
    const char* error;  // after the path
  };
  // Offsets give the start of the token at fault, not the exact bad byte: in `<a>x]]>y</a>` the
  // answer is 3, where the text begins, not 4. The surrogate D800 and 1114112, one past the last
  // code point 10FFFF, are refused as character numbers. In the first DTD case the comment is
  // skipped, so the error is at 13 + 11 = 24.
  const C cases[] = {
      {"<a></a><b/>", ": XML error near byte 7: junk after document element"},
      {"<a/>x", ": XML error near byte 4: junk after document element"},
      {"x<a/>", ": XML error near byte 0: not well-formed (invalid token)"},
      {"<a>x]]>y</a>", ": XML error near byte 3: not well-formed (invalid token)"},
      {"<a><!-- x -- y --></a>", ": XML error near byte 3: not well-formed (invalid token)"},
      {"<a>\x01</a>", ": XML error near byte 3: not well-formed (invalid token)"},
      {"<a>\xC3</a>", ": XML error near byte 3: not well-formed (invalid token)"},
      {"<a>\xEF\xBF\xBF</a>", ": XML error near byte 3: not well-formed (invalid token)"},
      {"<a>\xED\xA0\x80</a>", ": XML error near byte 3: not well-formed (invalid token)"},
      {"<a>&#xD800;</a>", ": XML error near byte 3: reference to invalid character number"},
      {"<a>&#1114112;</a>", ": XML error near byte 3: reference to invalid character number"},
      {"<a>&#;</a>", ": XML error near byte 3: not well-formed (invalid token)"},
      {"<a>& b</a>", ": XML error near byte 3: not well-formed (invalid token)"},
      {"<a b='<'/>", ": XML error near byte 0: not well-formed (invalid token)"},
      {"<a b='1'c='2'/>", ": XML error near byte 0: not well-formed (invalid token)"},
      {"<a b='\x01'/>", ": XML error near byte 0: not well-formed (invalid token)"},
      {"<a b/>", ": XML error near byte 0: not well-formed (invalid token)"},
      {"<a><?xml version='1.0'?></a>", ": XML error near byte 3: XML or text declaration not at start of entity"},
      {" <?xml version='1.0'?><a/>", ": XML error near byte 1: XML or text declaration not at start of entity"},
      {"<?xml version='1.0' encoding='windows-1252'?><a/>", ": XML error near byte 0: unknown encoding"},
      {"<a>", ": XML error near byte 3: no element found"},
      {"<a><b", ": XML error near byte 3: unclosed token"},
      {"<a><![CDATA[x</a>", ": XML error near byte 3: unclosed CDATA section"},
      {"<a></b>", ": XML error near byte 3: mismatched tag"},
      {"<!DOCTYPE a [<!-- ]> --><!ENTITY x 'y'>]><a/>",
       ": XML error near byte 24: entity declarations are not allowed"},
      {"<!DOCTYPE a [<!ENTITY % p SYSTEM 'http://example.invalid/p.dtd'> %p;]><a/>",
       ": XML error near byte 13: entity declarations are not allowed"},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.doc);
    std::string error;
    events_of(c.doc, &error);
    // A document that parses leaves `error` empty, so it fails here too.
    EXPECT_EQ(error, c.error);
  }
}

TEST(Xml, LongTextArrivesWholeAcrossPieces) {
  // Text far longer than the read buffer, with multibyte characters, references and
  // line ends at every offset a piece could end at.
  std::string doc = "<a>", want;
  for (int i = 0; i < 120000; ++i) {
    // The three patterns take 9, 10 and 5 bytes, so the text is 40,000 * 24 = 960,000 bytes long.
    // A CR LF pair and a lone CR must both end up as one line feed, even when a piece ends between
    // the two characters.
    doc += (i % 3 == 0) ? "\xC3\xA9&amp;\r\n" : (i % 3 == 1) ? "&#x4E2D;x\r" : "\xF0\x9F\x98\x80y";
    want += (i % 3 == 0) ? "\xC3\xA9&\n" : (i % 3 == 1) ? "\xE4\xB8\xADx\n" : "\xF0\x9F\x98\x80y";
  }
  doc += "</a>";
  auto out = events_of(doc);
  ASSERT_EQ(out.size(), 3u);
  // Comparing inside `EXPECT_TRUE` keeps a failure from printing both long strings.
  EXPECT_TRUE(out[1] == "text " + want);
}

TEST(Xml, GzipStreamErrorNamesTheFile) {
  testing::TempDir dir;
  std::string gz = testing::gzip("<graphml><graph><node id='1'/></graph></graphml>");
  // Half of the compressed bytes are cut off, so the failure comes from decompression and must not
  // be reported as an XML error.
  gz.resize(gz.size() / 2);
  auto p = dir.write("a.graphml.gz", gz);
  testing::Recorder rec;
  auto r = xml::read_graphml(p, sources::make_counter(), rec);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text().rfind("format error: " + p.string() + ": gzip stream: ", 0), 0u)
      << r.error().text();
}

}  // namespace
}  // namespace zorva::import
