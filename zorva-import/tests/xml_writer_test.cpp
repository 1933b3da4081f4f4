/*
 * Checks the XML writer against exact output: indentation, escaping, tag matching and buffering.
 * Each writer test drives one writer into a string sink, and the sink is complete only after the
 * final flush. The escaping test calls the two append functions directly, without a writer.
 */
#include "zorva/import/xml_writer.h"

#include <gtest/gtest.h>

namespace zorva::import::xml_writer {
namespace {

TEST(XmlWriter, IndentsOneSpacePerLevel) {
  StringSink sink;
  Writer w(sink);
  const Attr root[] = {{"a", "1"}, {"b", "x y"}};
  const Attr key[] = {{"key", "k"}};
  ASSERT_TRUE(w.declaration());
  ASSERT_TRUE(w.start("root", root));
  ASSERT_TRUE(w.text_element("title", {}, "hello"));
  ASSERT_TRUE(w.start("list"));
  ASSERT_TRUE(w.empty("item", key));
  ASSERT_TRUE(w.start("empty"));
  ASSERT_TRUE(w.end("empty"));
  ASSERT_TRUE(w.end("list"));
  // Empty text still gives an opening and a closing tag on one line, unlike `empty`, which writes
  // the self-closing form.
  ASSERT_TRUE(w.text_element("data", key, ""));
  ASSERT_TRUE(w.end("root"));
  ASSERT_TRUE(w.flush());
  EXPECT_EQ(sink.data(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<root a=\"1\" b=\"x y\">\n"
            " <title>hello</title>\n"
            " <list>\n"
            "  <item key=\"k\"/>\n"
            "  <empty>\n"
            "  </empty>\n"
            " </list>\n"
            " <data key=\"k\"></data>\n"
            "</root>");
}

TEST(XmlWriter, Escaping) {
  // Tab and line feed become character references here because an XML parser turns the raw
  // characters into spaces inside attribute values.
  const std::pair<const char*, const char*> attrs[] = {
      {"a&b", "a&amp;b"},
      {"<x>", "&lt;x&gt;"},
      {"\"q\" 'a'", "&quot;q&quot; &apos;a&apos;"},
      {"t\tl\nc\r", "t&#9;l&#10;c&#13;"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (auto [in, out] : attrs) {
    std::string s;
    append_escaped_attr(s, in);
    EXPECT_EQ(s, out) << in;
  }
  // In text, tab and line feed stay raw. A carriage return is still escaped, as a parser would
  // otherwise read it back as a line feed.
  const std::pair<const char*, const char*> texts[] = {
      {"a&b<c>", "a&amp;b&lt;c&gt;"}, {"t\tl\n", "t\tl\n"}, {"c\r", "c&#13;"}, {"\"'", "&quot;&apos;"}};
  for (auto [in, out] : texts) {
    std::string s;
    append_escaped_text(s, in);
    EXPECT_EQ(s, out) << in;
  }
}

TEST(XmlWriter, RefusesAMismatchedEndTag) {
  StringSink sink;
  Writer w(sink);
  ASSERT_TRUE(w.start("a"));
  auto r = w.end("b");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "end tag `b` does not match the open element `a`");
  // The refused call left `a` open, so its own end tag still succeeds. After that nothing is open
  // and a further end tag is refused.
  EXPECT_TRUE(w.end("a"));
  EXPECT_FALSE(w.end("a"));
}

// Large documents reach the sink before the final flush, in order.
TEST(XmlWriter, StreamsLargeDocuments) {
  StringSink sink;
  Writer w(sink);
  ASSERT_TRUE(w.start("r"));
  const std::string payload(1000, 'x');
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(w.text_element("v", {}, payload));
  EXPECT_GT(sink.data().size(), 100000u);
  ASSERT_TRUE(w.end("r"));
  ASSERT_TRUE(w.flush());
  // Each element takes a newline and one space, `<v>`, the payload and `</v>`, 1009 bytes; with
  // `<r>` and the closing newline and tag the total is 201808.
  EXPECT_EQ(sink.data().size(), 3 + 200 * (2 + 3 + 1000 + 4) + 5);
  EXPECT_EQ(sink.data().substr(sink.data().size() - 5), "\n</r>");
}

}  // namespace
}  // namespace zorva::import::xml_writer
