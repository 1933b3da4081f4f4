/*
 * Drives the writer through a StringSink and compares the collected bytes with exact expected
 * strings, so a change in layout, escaping or buffering shows up as a test failure. Elements are
 * opened and closed as a stack, and a flush comes before any check of the complete output. The
 * escaping helpers are also tested on their own, against fixed pairs and against a simple
 * per-character mapping. The last test builds the same elements once through Writer and once
 * through Fragment and demands identical text.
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
  // A started element without children still gets its end tag on a line of its own, unlike
  // `empty`, which closes itself, and `text_element`, which keeps both tags on one line even for
  // an empty string.
  ASSERT_TRUE(w.start("empty"));
  ASSERT_TRUE(w.end("empty"));
  ASSERT_TRUE(w.end("list"));
  ASSERT_TRUE(w.text_element("data", key, ""));
  ASSERT_TRUE(w.end("root"));
  ASSERT_TRUE(w.flush());
  // The line break comes before each element or end tag, not after it, which is why nothing
  // follows `</root>`.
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
  // Tab, line feed and carriage return become character references because an XML parser turns
  // literal ones in an attribute value into spaces. The two UTF-8 bytes of the accented letter
  // pass through unchanged.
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
  // In text, tab and line feed survive parsing and stay literal. Only the carriage return needs a
  // reference, since parsers normalise a raw one to a line feed.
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
  // The refused call must leave `a` open, so the right name still closes it. After that no element
  // is open, and a second end fails too.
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
  // No flush has run yet. Of the 201,803 bytes written so far (3 + 200 * 1009), more than 100,000
  // must already be in the sink.
  EXPECT_GT(sink.data().size(), 100000u);
  ASSERT_TRUE(w.end("r"));
  ASSERT_TRUE(w.flush());
  // `<r>` is 3 bytes; each child is a line break and one space (2), `<v>` (3), the payload (1000)
  // and `</v>` (4); the closing line break and `</r>` add 5.
  EXPECT_EQ(sink.data().size(), 3 + 200 * (2 + 3 + 1000 + 4) + 5);
  EXPECT_EQ(sink.data().substr(sink.data().size() - 5), "\n</r>");
}

// Every special character at every position of a long value, across the sixteen-byte
// runs the scan takes at a time, against a plain per-character mapping; the sizes found
// without writing agree.
TEST(XmlWriter, EscapesAtEveryPosition) {
  auto entity = [](char c, bool attr) -> std::string {
    switch (c) {
      case '&': return "&amp;";
      case '<': return "&lt;";
      case '>': return "&gt;";
      case '"': return "&quot;";
      case '\'': return "&apos;";
      case '\r': return "&#13;";
      case '\t': return attr ? "&#9;" : "\t";
      case '\n': return attr ? "&#10;" : "\n";
      default: return std::string(1, c);
    }
  };
  for (char special : std::string("&<>\"'\r\t\n")) {
    // Lengths on both sides of 16, plus several runs with and without a remainder, cover the block
    // scan and its tail.
    for (std::size_t len : {1u, 15u, 16u, 17u, 33u, 48u}) {
      for (std::size_t at = 0; at < len; ++at) {
        std::string in(len, 'x');
        in[at] = special;
        // The ampersand moves from the end back to the middle at half speed: for length 33 it goes
        // from index 32 to 16. It never lands on `at` for 33 or 48, so these inputs always hold
        // two characters to escape, in either order.
        if (len > 20) in[len - 1 - at / 2] = '&';  // sometimes a second one
        for (bool attr : {true, false}) {
          std::string want;
          for (char c : in) want += entity(c, attr);
          // The existing content shows that the helpers append and do not overwrite; the size
          // functions count only the escaped value, without these four bytes.
          std::string got = "kept";
          if (attr) {
            append_escaped_attr(got, in);
          } else {
            append_escaped_text(got, in);
          }
          EXPECT_EQ(got, "kept" + want) << int(special) << " at " << at << " of " << len;
          EXPECT_EQ(attr ? zorva::xml::escaped_attr_size(in) : zorva::xml::escaped_text_size(in), want.size())
              << int(special) << " at " << at << " of " << len;
        }
      }
    }
  }
}

// Elements formatted apart and handed over as fragments read exactly as the writer's own.
TEST(XmlWriter, FragmentsMatchTheWriter) {
  const Attr id[] = {{"id", "a&b"}, {"n", "1"}};
  const Attr key[] = {{"key", "k<"}};
  StringSink direct;
  {
    Writer w(direct);
    ASSERT_TRUE(w.start("root"));
    ASSERT_TRUE(w.start("list"));
    ASSERT_TRUE(w.start("item", id));
    ASSERT_TRUE(w.empty("leaf", key));
    ASSERT_TRUE(w.text_element("data", key, "t\tx\r"));
    ASSERT_TRUE(w.end("item"));
    ASSERT_TRUE(w.empty("item", id));
    ASSERT_TRUE(w.end("list"));
    ASSERT_TRUE(w.end("root"));
    ASSERT_TRUE(w.flush());
  }
  StringSink pieces;
  {
    Writer w(pieces);
    ASSERT_TRUE(w.start("root"));
    ASSERT_TRUE(w.start("list"));
    std::string lines;
    // Taking the depth after `root` and `list` are open makes the fragment's first element indent
    // by two spaces, as the writer would.
    Fragment f(lines, w.depth());
    f.open("item");
    f.attr("id", "a&b");
    // The value can be appended straight to the output between `attr_name` and `attr_end`. It gets
    // no escaping on this path, which is fine for a plain digit.
    f.attr_name("n");
    f.out() += "1";
    f.attr_end();
    f.close_start();
    f.open("leaf");
    f.attr("key", "k<");
    f.close_empty();
    f.open("data");
    f.attr("key", "k<");
    f.close_text("data", "t\tx\r");
    f.end("item");
    f.open("item");
    f.attr("id", "a&b");
    f.attr("n", "1");
    f.close_empty();
    // The text must go in while `list` is still the open element, or it would land outside it.
    ASSERT_TRUE(w.fragment(lines));
    ASSERT_TRUE(w.end("list"));
    ASSERT_TRUE(w.end("root"));
    ASSERT_TRUE(w.flush());
  }
  EXPECT_EQ(pieces.data(), direct.data());
}

}  // namespace
}  // namespace zorva::import::xml_writer
