/*
 * Checks the XML reader from single values up to whole files: color channels, error text and name
 * prefixes first, then streaming and the GraphML entry point. The streaming tests write a document
 * into a temporary directory, run it through the parser into a handler that records each event as
 * a string, and compare those strings, the byte counter or the reported error offset.
 */
#include "zorva/import/xml.h"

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
  // Blanks around the number are trimmed, the UTF-8 no-break space included, and leading zeros are
  // accepted, so `0255` gives 255 while `256` is out of range and gives nothing.
  const C cases[] = {
      {"12", 12},     {" \t12 ", 12}, {"\xC2\xA0" "12\xC2\xA0", 12}, {"0255", 255}, {"+0", 0},
      {"007", 7},     {"255", 255},   {"256", std::nullopt},         {"-0", std::nullopt},
      {"12.5", std::nullopt}, {"1e2", std::nullopt}, {"ff", std::nullopt}, {"+", std::nullopt},
      {"", std::nullopt}, {"  ", std::nullopt}, {"1 2", std::nullopt}, {"99999999999", std::nullopt},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.value);
    // The neighbours pin down which attribute is read: ignoring case would return 1 and taking the
    // last match would return 3. A first `r` that does not parse gives nothing, with no fallback
    // to the 3.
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
  EXPECT_EQ(xml::local_name("a:b:c"), "b:c");
  EXPECT_EQ(xml::local_name("node"), "node");
}

// Records the events of the stream as text.
class Events : public xml::EventHandler {
 public:
  std::vector<std::string> out;
  DatasetResult<void> start(std::string_view name, std::span<const xml::Attr> attrs,
                            bool self_closing) override {
    std::string s = (self_closing ? "empty " : "start ") + std::string(name);
    for (auto& a : attrs) s += " " + std::string(a.name) + "=" + std::string(a.value);
    out.push_back(std::move(s));
    return {};
  }
  DatasetResult<void> end(std::string_view name) override {
    out.push_back("end " + std::string(name));
    return {};
  }
  DatasetResult<void> text(std::string_view t) override {
    // Joins text that directly follows text, so a run delivered in several pieces, or split around
    // a CDATA section, still counts as one entry.
    if (!out.empty() && out.back().rfind("text ", 0) == 0) out.back() += t;
    else out.push_back("text " + std::string(t));
    return {};
  }
};

TEST(Xml, SelfClosingIsOneEvent) {
  testing::TempDir dir;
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
    std::string pad(static_cast<std::size_t>(i % 13), 'p');
    // For i = 15 this appends `<e k='&v1;&amp;'>pp&t;<![CDATA[&c;]]>&lt;</e>`, which must be
    // recorded as `start e k=&v1;&`, then `text pp&t;&c;<`, then `end e`. The varying pad shifts
    // where each piece falls in a read.
    doc += "<e k='&v" + std::to_string(i % 7) + ";&amp;'>" + pad + "&t;<![CDATA[&c;]]>&lt;</e>";
  }
  doc += "</r>";
  testing::TempDir dir;
  auto p = dir.write("a.xml", doc);
  Events ev;
  auto counter = sources::make_counter();
  auto r = xml::stream(p, counter, ev);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(counter->load(), doc.size());
  // Start, text and end for each `e`, plus the start and end of `r`. The sum holds only because
  // the handler joins text.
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
  // Offset of the `<` of the wrong end tag, counted from zero: 3 + 30000 * 3 = 90003.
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

TEST(Xml, GzipStreamErrorNamesTheFile) {
  testing::TempDir dir;
  std::string gz = testing::gzip("<graphml><graph><node id='1'/></graph></graphml>");
  gz.resize(gz.size() / 2);
  auto p = dir.write("a.graphml.gz", gz);
  testing::Recorder rec;
  auto r = xml::read_graphml(p, sources::make_counter(), rec);
  ASSERT_FALSE(r);
  // Only the beginning is compared, so the wording after `gzip stream: ` may vary.
  EXPECT_EQ(r.error().text().rfind("format error: " + p.string() + ": gzip stream: ", 0), 0u)
      << r.error().text();
}

}  // namespace
}  // namespace zorva::import
