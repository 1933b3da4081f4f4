/*
 * Generates JSON Schema documents from type descriptions. A root type enters through assemble,
 * whose body calls back into the generator for the types it contains; these are either written
 * inline or stored once under definitions and replaced by a $ref. The sets of pending types, names
 * and definitions are shared across those nested calls and are what lets recursive types end. The
 * remaining methods edit a schema in place, adding null, descriptions, properties or a variant
 * tag.
 */
#include "zorva/base/json/schema.h"

#include <algorithm>

#include "zorva/base/hex.h"

namespace zorva::json::schema {

namespace detail {

Value type_schema(std::string_view type) {
  Value s = Value::object();
  s.insert("type", Value(type));
  return s;
}

Value number_schema(std::string_view type, std::string_view format, bool unsigned_min) {
  Value s = type_schema(type);
  s.insert("format", Value(format));
  if (unsigned_min) s.insert("minimum", std::uint64_t{0});
  return s;
}

}  // namespace detail

namespace {

// Accepts both spellings, "type": "null" and a list of types that includes "null".
bool has_null_type(const Value& alt) {
  if (!alt.is_object()) return false;
  const Value* t = alt.find("type");
  if (!t) return false;
  if (t->is_string()) return t->as_string() == "null";
  if (t->is_array()) return std::find(t->as_array().begin(), t->as_array().end(), Value("null")) != t->as_array().end();
  return false;
}

bool contains(const Value::Array& a, const Value& v) { return std::find(a.begin(), a.end(), v) != a.end(); }

// Splits a JSON pointer ("/$defs") into its unescaped tokens.
std::vector<std::string> pointer_tokens(std::string_view path) {
  std::vector<std::string> out;
  // The path may be written as a fragment or end in a slash: "#/a/b/" gives the tokens a and b.
  if (!path.empty() && path.front() == '#') path.remove_prefix(1);
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty() || path.front() != '/') return out;
  std::size_t i = 1;
  for (;;) {
    std::size_t j = path.find('/', i);
    std::string_view raw = path.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
    std::string tok;
    for (std::size_t k = 0; k < raw.size(); ++k) {
      // Both escapes are decoded in a single pass, so "~01" becomes "~1" and not "/".
      if (raw[k] == '~' && k + 1 < raw.size() && (raw[k + 1] == '0' || raw[k + 1] == '1')) {
        tok.push_back(raw[k + 1] == '0' ? '~' : '/');
        ++k;
      } else {
        tok.push_back(raw[k]);
      }
    }
    out.push_back(std::move(tok));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return out;
}

bool fragment_safe(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("@-._:?!$&'()*+,;=").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

// Changes a schema so that it also accepts null, and leaves it alone where it already does. The
// schema true accepts everything, and false accepts nothing, so false becomes plain null.
void Generator::make_nullable(Value& s) {
  if (s.is_bool()) {
    if (!s.as_bool()) s = detail::type_schema("null");
    return;
  }
  if (!s.is_object()) return;
  const auto& m = s.as_object();
  // An anyOf that stands alone and already has a null branch would otherwise be wrapped a second
  // time below.
  if (m.size() == 1 && m[0].first == "anyOf" && m[0].second.is_array()) {
    for (const auto& alt : m[0].second.as_array())
      if (has_null_type(alt)) return;
  }
  // All keywords of a schema apply together, so widening "type" beside one of these would not let
  // null through. The whole schema becomes one branch of a new anyOf and null the other.
  for (const char* k : {"$ref", "allOf", "anyOf", "if", "oneOf"}) {
    if (s.find(k)) {
      Value any_of = Value::array();
      any_of.as_array().push_back(std::move(s));
      any_of.as_array().push_back(detail::type_schema("null"));
      s = Value::object();
      s.insert("anyOf", std::move(any_of));
      return;
    }
  }
  if (Value* t = s.find("type")) {
    if (t->is_string() && t->as_string() != "null") {
      Value pair = Value::array();
      pair.as_array().push_back(std::move(*t));
      pair.as_array().push_back(Value("null"));
      *t = std::move(pair);
    } else if (t->is_array() && !contains(t->as_array(), Value("null"))) {
      t->as_array().push_back(Value("null"));
    }
  }
  // The widened type is not enough while const still pins the value: const "a" becomes enum ["a",
  // null]. A const that is null already needs no change.
  if (Value* c = s.find("const"); c && !c->is_null()) {
    Value e = Value::array();
    e.as_array().push_back(std::move(*c));
    // Value() is the JSON null itself, unlike Value("null") above, which is the name of a type.
    e.as_array().push_back(Value());
    auto& members = s.as_object();
    // c points into these members, so its value had to be moved out before the erase.
    members.erase(std::find_if(members.begin(), members.end(), [](const Value::Member& mm) { return mm.first == "const"; }));
    s.insert("enum", std::move(e));
  } else if (!s.find("const")) {
    if (Value* e = s.find("enum"); e && e->is_array() && !contains(e->as_array(), Value())) e->as_array().push_back(Value());
  }
}

void Generator::add_description(Value& s, std::string_view text) {
  if (text.empty()) return;
  // A boolean schema has no place for members, so it is turned into the object of the same
  // meaning: true into {}, false into {"not": {}}.
  if (s.is_bool()) {
    bool accept = s.as_bool();
    s = Value::object();
    if (!accept) s.insert("not", Value::object());
  }
  s.insert("description", Value(text));
}

// default_text is JSON text, not a plain string, so a string default carries its own quotes. Text
// that does not parse is recorded as a null default.
void Generator::add_field(Value& s, std::string_view name, std::string_view doc, bool optional, Value field,
                          const std::string* default_text) {
  add_description(field, doc);
  if (default_text) {
    auto dv = parse(*default_text);
    field.insert("default", dv ? std::move(*dv) : Value());
  }
  add_property(s, name, optional, std::move(field));
}

void Generator::add_property(Value& s, std::string_view name, bool optional, Value field) {
  Value* props = s.find("properties");
  if (!props) {
    s.insert("properties", Value::object());
    props = s.find("properties");
  }
  props->insert(std::string(name), std::move(field));
  // "required" is created with the first mandatory property, so a type with only optional ones has
  // no such list.
  if (optional) return;
  Value* req = s.find("required");
  if (!req) {
    s.insert("required", Value::array());
    req = s.find("required");
  }
  req->as_array().push_back(Value(name));
}

Value Generator::string_const(std::string_view value) {
  Value s = Value::object();
  s.insert("const", Value(value));
  s.insert("type", "string");
  return s;
}

// Marks one variant of a tagged union by a property that must equal the variant's name. A schema
// that is not an object is replaced by an empty one first.
void Generator::tag_variant(Value& s, std::string_view tag, std::string_view value, bool close) {
  if (!s.is_object()) s = Value::object();
  s.insert("type", "object");
  Value* props = s.find("properties");
  if (!props) {
    s.insert("properties", Value::object());
    props = s.find("properties");
  }
  props->insert(std::string(tag), string_const(value));
  Value* req = s.find("required");
  if (!req) {
    s.insert("required", Value::array());
    req = s.find("required");
  }
  auto& r = req->as_array();
  // The tag goes to the front of the list, before the variant's own required fields.
  r.insert(r.begin(), Value(tag));
  if (close && !s.find("additionalProperties")) s.insert("additionalProperties", false);
}

// Two escapings are combined: ~ and / as JSON pointers need them, and other bytes not allowed in a
// fragment as percent codes. With the path "/$defs", the name "a/b c" gives "#/$defs/a~1b%20c".
std::string Generator::reference_text(std::string_view name) const {
  std::string_view path = settings_.definitions_path;
  if (!path.empty() && path.front() == '#') path.remove_prefix(1);
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string out = "#";
  out.append(path);
  out.push_back('/');
  for (unsigned char c : name) {
    if (c == '~') {
      out.append("~0");
    } else if (c == '/') {
      out.append("~1");
    } else if (fragment_safe(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      hex::append_byte(out, c, true);
    }
  }
  return out;
}

Value Generator::generate(const TypeOps& ops) {
  // Only the call that added the key removes it. A nested call for the same type would otherwise
  // clear the mark while the outer body is still being built.
  const bool added = pending_.insert(ops.key).second;
  Value s = ops.body(*this);
  if (added) pending_.erase(ops.key);
  return s;
}

Value Generator::reference(const TypeOps& ops) {
  // With inlining on, a type met again inside its own body is still pending and falls through to a
  // $ref, which stops the recursion.
  if (ops.always_inline || (settings_.inline_subschemas && !pending_.count(ops.key))) return generate(ops);
  // The root's schema is the document itself, so it is referred to as "#" and gets no definition.
  if (!roots_.empty() && roots_.back() == ops.key) {
    Value r = Value::object();
    r.insert("$ref", "#");
    return r;
  }
  std::string name;
  if (auto it = names_.find(ops.key); it != names_.end()) {
    name = it->second;
  } else {
    const std::string base = ops.name();
    name = base;
    // Distinct types may share a name: the second Item becomes Item2, the third Item3. The choice
    // is kept in names_, so later references agree.
    for (int n = 2; names_in_use_.count(name); ++n) name = base + std::to_string(n);
    names_in_use_.insert(name);
    names_.emplace(ops.key, name);
  }
  if (!definitions_.find(name)) {
    // The placeholder must be in place before the body is generated: a reference back to this type
    // then finds the entry and returns a $ref instead of generating it again.
    definitions_.insert(name, false);
    Value body = generate(ops);
    definitions_.insert(name, std::move(body));
  }
  Value r = Value::object();
  r.insert("$ref", Value(reference_text(name)));
  return r;
}

Value Generator::assemble(const TypeOps& ops) {
  // On the stack only while the body is generated, so that reference can recognise the root.
  roots_.push_back(ops.key);
  Value s = generate(ops);
  roots_.pop_back();
  if (s.is_bool()) {
    bool accept = s.as_bool();
    s = Value::object();
    if (!accept) s.insert("not", Value::object());
  }
  if (!s.find("title")) s.insert("title", Value(ops.name()));
  s.insert("$schema", Value(std::move(settings_.meta_schema)));
  settings_.meta_schema.clear();
  // Taken only after the body is complete, since generating it fills them; the generator is left
  // with an empty set.
  Value defs = std::move(definitions_);
  definitions_ = Value::object();
  if (!defs.as_object().empty()) {
    std::vector<std::string> tokens = pointer_tokens(settings_.definitions_path);
    if (!tokens.empty()) {
      Value* at = &s;
      bool ok = true;
      // Walks to the parent of the last token, creating objects that are absent. A value on the
      // way that is not an object ends the walk, and nothing is added.
      for (std::size_t i = 0; i + 1 < tokens.size() && ok; ++i) {
        Value* next = at->find(tokens[i]);
        if (!next) {
          at->insert(tokens[i], Value::object());
          next = at->find(tokens[i]);
        }
        ok = next->is_object();
        at = next;
      }
      if (ok) {
        Value* holder = at->find(tokens.back());
        if (!holder) {
          at->insert(tokens.back(), Value::object());
          holder = at->find(tokens.back());
        }
        if (holder->is_object()) {
          for (auto& [k, v] : defs.as_object()) holder->insert(k, std::move(v));
        }
      }
    }
  }
  return s;
}

}  // namespace zorva::json::schema
