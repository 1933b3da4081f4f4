/*
 * Holds an SVG document as a tree of elements and writes it out as text. Attributes are written
 * sorted by name, so the order of set calls does not show in the output. A root with many children
 * is written in blocks on several threads and joined in child order, which gives the same text as
 * the serial path.
 */
#include "zorva/headless/svg.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>

#include "zorva/base/format.h"
#include "zorva/base/xml.h"

namespace zorva::headless::svg {

Element& Element::set(std::string_view name, std::string value) & {
  // A name already present has its value replaced, so names stay unique within an element, as XML
  // requires.
  for (auto& [n, v] : attrs_) {
    if (n == name) {
      v = std::move(value);
      return *this;
    }
  }
  attrs_.emplace_back(name, std::move(value));
  return *this;
}

Element& Element::add(Element child) & {
  children_.push_back(std::move(child));
  return *this;
}

Element& Element::add_text(std::string text) & {
  Element t("");
  t.is_text_ = true;
  t.text_ = std::move(text);
  children_.push_back(std::move(t));
  return *this;
}

void Element::reserve_children(std::size_t n) { children_.reserve(n); }

// The new children can be filled through the span, from several threads if each keeps to its own
// slots. Use it before adding more children, which may move them.
std::span<Element> Element::grow(std::size_t n, std::string_view name) {
  const std::size_t first = children_.size();
  children_.resize(first + n, Element(name));
  return std::span<Element>(children_).subspan(first);
}

const std::string* Element::attribute(std::string_view name) const {
  for (const auto& [n, v] : attrs_)
    if (n == name) return &v;
  return nullptr;
}

namespace {

void open_tag(std::string& out, const Element& e) {
  out.push_back('<');
  out += e.name();
  // Few attributes per element: sort positions by name on the stack when they fit.
  const auto& attrs = e.attributes();
  std::array<std::uint16_t, 16> small{};
  std::vector<std::uint16_t> large;
  std::uint16_t* order = small.data();
  if (attrs.size() > small.size()) {
    large.resize(attrs.size());
    order = large.data();
  }
  for (std::size_t i = 0; i < attrs.size(); ++i) order[i] = static_cast<std::uint16_t>(i);
  // Names are unique, so an unstable sort still has one result: width, height, fill come out as
  // fill, height, width.
  std::sort(order, order + attrs.size(), [&](std::uint16_t a, std::uint16_t b) { return attrs[a].first < attrs[b].first; });
  for (std::size_t i = 0; i < attrs.size(); ++i) {
    const auto& [name, value] = attrs[order[i]];
    out.push_back(' ');
    out += name;
    out += "=\"";
    xml::append_escaped_attr(out, value);
    out.push_back('"');
  }
}

// Text goes in with no line break, because white space added around it would become part of the
// content. Elements recurse through serialize.
void write_child(std::string& out, const Element& c) {
  if (c.is_text()) {
    xml::append_escaped_text(out, c.text());
  } else {
    out.push_back('\n');
    serialize(out, c);
  }
}

// Needs at least one child, since it looks at the last one; both callers have dealt with an empty
// list before this.
void close_tag(std::string& out, const Element& e) {
  if (!e.children().back().is_text()) out.push_back('\n');
  out += "</";
  out += e.name();
  out.push_back('>');
}

constexpr std::size_t kBlock = 4096;

}  // namespace

void serialize(std::string& out, const Element& e) {
  open_tag(out, e);
  if (e.children().empty()) {
    out += "/>";
    return;
  }
  out.push_back('>');
  for (const Element& c : e.children()) write_child(out, c);
  close_tag(out, e);
}

std::string serialize(const Element& root) {
  const auto& children = root.children();
  std::string out;
  if (children.size() <= 2 * kBlock) {
    serialize(out, root);
    return out;
  }
  // Rounds up: 10000 children make 3 blocks, the last covering 8192 to 9999. Each block fills its
  // own string, so no lock is needed.
  const std::size_t blocks = (children.size() + kBlock - 1) / kBlock;
  std::vector<std::string> parts(blocks);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blocks, 1), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t b = r.begin(); b != r.end(); ++b) {
      const std::size_t end = std::min(children.size(), (b + 1) * kBlock);
      for (std::size_t i = b * kBlock; i < end; ++i) write_child(parts[b], children[i]);
    }
  });
  std::size_t total = 64;
  for (const auto& p : parts) total += p.size();
  out.reserve(total + 256);
  open_tag(out, root);
  out.push_back('>');
  for (const auto& p : parts) out += p;
  close_tag(out, root);
  return out;
}

std::string num(float v) { return format::fixed(static_cast<double>(v), 2); }

}  // namespace zorva::headless::svg
