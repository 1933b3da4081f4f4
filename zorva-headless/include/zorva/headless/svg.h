#pragma once
// A small SVG document model: elements with a name, attributes and ordered children (elements
// or text), and the one serialisation every SVG the program writes follows:
//  - no XML declaration, no indentation, no line feed after the root's closing tag;
//  - attributes in ascending byte order of their names, whatever order they were set in;
//  - in attribute values & < > become &amp; &lt; &gt;, then " and ' become &quot; &apos;;
//    in text only the first three;
//  - an element without children is self-closed ("/>");
//  - an element child is preceded by a line feed, a text child is not, and a line feed comes
//    before a closing tag whose last child is an element.
//
//   svg::Element root("svg");
//   root.set("width", "10").add(svg::Element("rect").set("fill", "#000000"));
//   std::string text = svg::serialize(root);
//
// Element and attribute names are string literals (they are kept as views); values and
// text are owned.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorva::headless::svg {

class Element {
 public:
  explicit Element(std::string_view name) : name_(name) {}
  // With room for `attributes` attributes, for the many small elements of a drawing.
  Element(std::string_view name, std::size_t attributes) : name_(name) { attrs_.reserve(attributes); }

  // Sets an attribute, replacing an earlier value of the same name. On a temporary the
  // calls chain by moving, so a chain ending in add() copies nothing.
  Element& set(std::string_view name, std::string value) &;
  Element& add(Element child) &;
  Element& add_text(std::string text) &;
  Element&& set(std::string_view name, std::string value) && { return std::move(set(name, std::move(value))); }
  Element&& add(Element child) && { return std::move(add(std::move(child))); }
  Element&& add_text(std::string text) && { return std::move(add_text(std::move(text))); }
  void reserve_children(std::size_t n);
  // Appends `n` element children named `name` and returns them, to be filled in place (by
  // several threads at once, each child by one).
  std::span<Element> grow(std::size_t n, std::string_view name);

  std::string_view name() const { return name_; }
  const std::vector<std::pair<std::string_view, std::string>>& attributes() const { return attrs_; }
  // The value of an attribute, or nullptr.
  const std::string* attribute(std::string_view name) const;
  // Element and text children in order; a text child has is_text() and its text().
  const std::vector<Element>& children() const { return children_; }
  bool is_text() const { return is_text_; }
  const std::string& text() const { return text_; }

 private:
  std::string_view name_;
  std::vector<std::pair<std::string_view, std::string>> attrs_;
  std::vector<Element> children_;
  std::string text_;
  bool is_text_ = false;
};

// The document's text by the rules above. A root with many children is written in blocks
// on the data-parallel pool; the text is the same.
std::string serialize(const Element& root);
void serialize(std::string& out, const Element& element);

// Number texts of SVG output: a 32-bit float with exactly two decimals (ties to even on the
// exact value: 812.35, 16.00).
std::string num(float v);

}  // namespace zorva::headless::svg
