#pragma once
// Escaping text for XML documents (GraphML, GEXF, SVG).
#include <cstddef>
#include <string>
#include <string_view>

namespace zorva::xml {

// Markup characters as entities; in attribute values also tab, line feed and carriage
// return as character references, which readers would otherwise turn into spaces.
void append_escaped_attr(std::string& out, std::string_view value);
// Markup characters as entities, and carriage return as a character reference (readers
// turn a bare one into a line feed).
void append_escaped_text(std::string& out, std::string_view text);
// How many bytes append_escaped_attr (append_escaped_text) appends for the value, found
// without writing them.
std::size_t escaped_attr_size(std::string_view value);
std::size_t escaped_text_size(std::string_view text);

}  // namespace zorva::xml
