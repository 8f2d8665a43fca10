#pragma once
// Strict JSON kit: a parser into a compact tree over the text, typed readers with field-mapped
// records, and an ordered writer.
//
// Strictness: a byte-order mark, trailing text, a record's field given twice, and numbers of the wrong
// kind (3.0 or -1 for an unsigned field, 2^64 for any integer) are errors. A key the record does not
// know is skipped with its value unread, whatever that value holds; a record that refuses any key
// twice says so (`Repeats::Any`). A value kept whole (`RawValue`) is checked for
// repeated keys at every depth with `check_unique_keys`.
// Error texts follow the common forms ("missing field `x`", "duplicate field `x`",
// "invalid type: string \"a\", expected u8", ...) and end with " at line L column C".
//
// The tree: one 16-byte node per value in a flat array, in source order, each container followed
// by its children; strings point into the text, or into a side buffer when they hold escapes.
// Positions are byte offsets, turned into a line and column only for an error.
#include <cstdint>
#include <cstring>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vl_base::json {

struct Pos {
  uint32_t line = 1;
  uint32_t column = 0;  // column of the last byte consumed, 1-based; 0 before the first
};

// The position after the first `offset` bytes of the text.
Pos pos_at(std::string_view text, size_t offset);

struct Error {
  std::string text;  // without position
  Pos pos;
  bool has_pos = true;
  // "{text} at line {line} column {column}"
  std::string message() const;
};

enum class Kind : uint8_t { Null, Bool, UInt, Int, Float, String, Array, Object };

// Texts longer than this are refused before parsing (node offsets are 28 bits).
inline constexpr size_t kMaxText = (size_t(1) << 28) - 1;

class Value;
class Document;

namespace detail {
struct Node {
  uint64_t payload = 0;  // the number's bits; a string's {offset, length}; a container's {count, next node}
  uint32_t end = 0;      // offset in the text after the value
  uint32_t meta = 0;     // kind (bits 0-2), string in the side buffer (bit 3), source length (bits 4-31)
};
static_assert(sizeof(Node) == 16);
class Parser;
struct Access;
}  // namespace detail

// A parsed text: the nodes and the decoded strings that held escapes. The text itself is not
// copied and must outlive the document and every value taken from it.
class Document {
public:
  Document(Document&&) = default;
  Document& operator=(Document&&) = default;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  Value root() const;
  std::string_view text() const { return text_; }
  size_t node_count() const { return nodes_.size(); }

private:
  friend class Value;
  friend class detail::Parser;
  explicit Document(std::string_view text) : text_(text) {}
  std::string_view text_;
  std::vector<detail::Node> nodes_;
  std::string decoded_;
};

struct Member;

// One value of a document; a small handle, cheap to copy, valid while the document lives.
class Value {
public:
  Kind kind() const { return Kind(node().meta & 7); }
  bool is_null() const { return kind() == Kind::Null; }
  bool boolean() const { return node().payload != 0; }
  uint64_t uint() const { return node().payload; }  // UInt: non-negative integers up to 2^64-1
  int64_t sint() const { return int64_t(node().payload); }  // Int: negative integers down to -2^63
  double real() const {  // Float: anything with a fraction or exponent, or an integer out of range
    double d;
    std::memcpy(&d, &node().payload, sizeof d);
    return d;
  }
  std::string_view str() const;  // String, decoded
  size_t size() const { return kind() >= Kind::Array ? uint32_t(node().payload) : 0; }  // items or members

  template <class T>
  class Children;
  using Items = Children<Value>;
  using Members = Children<Member>;
  Items items() const;      // Array
  Members members() const;  // Object, in source order, repeats kept
  // The first member with this key, if any.
  std::optional<Value> find(std::string_view key) const;

  std::string_view raw() const;  // the value's source text
  size_t end_offset() const { return node().end; }
  Pos end() const { return pos_at(doc_->text_, node().end); }  // position after the value

private:
  friend class Document;
  friend struct detail::Access;
  Value(const Document* doc, uint32_t index) : doc_(doc), index_(index) {}
  const detail::Node& node() const { return doc_->nodes_[index_]; }
  // The node after this value and everything inside it.
  uint32_t next() const { return kind() >= Kind::Array ? uint32_t(node().payload >> 32) : index_ + 1; }

  const Document* doc_;
  uint32_t index_;
};

struct Member {
  Value name;  // the key as a string value; `name.end()` is the position after it
  Value value;
  std::string_view key() const { return name.str(); }
};

// The children of a container in source order: items as values, members as their key and value.
template <class T>
class Value::Children {
  static constexpr uint32_t kKey = std::is_same_v<T, Member> ? 1 : 0;  // a member's value follows its key

public:
  class iterator {
  public:
    T operator*() const {
      if constexpr (kKey)
        return {Value(doc_, at_), Value(doc_, at_ + 1)};
      else
        return Value(doc_, at_);
    }
    iterator& operator++() {
      at_ = Value(doc_, at_ + kKey).next();
      return *this;
    }
    bool operator==(const iterator& o) const { return at_ == o.at_; }

  private:
    friend class Children;
    iterator(const Document* doc, uint32_t at) : doc_(doc), at_(at) {}
    const Document* doc_;
    uint32_t at_;
  };
  iterator begin() const { return {doc_, first_}; }
  iterator end() const { return {doc_, last_}; }
  T front() const { return *begin(); }

private:
  friend class Value;
  Children(const Document* doc, uint32_t first, uint32_t last) : doc_(doc), first_(first), last_(last) {}
  const Document* doc_;
  uint32_t first_, last_;
};

inline Value Document::root() const { return Value(this, 0); }

inline std::string_view Value::str() const {
  const detail::Node& n = node();
  const std::string_view from = n.meta & 8 ? std::string_view(doc_->decoded_) : doc_->text_;
  return from.substr(uint32_t(n.payload), uint32_t(n.payload >> 32));
}

inline std::string_view Value::raw() const {
  const detail::Node& n = node();
  const uint32_t length = n.meta >> 4;
  return doc_->text_.substr(n.end - length, length);
}

inline Value::Items Value::items() const {
  return kind() == Kind::Array ? Items(doc_, index_ + 1, next()) : Items(doc_, index_, index_);
}

inline Value::Members Value::members() const {
  return kind() == Kind::Object ? Members(doc_, index_ + 1, next()) : Members(doc_, index_, index_);
}

// Parses one JSON value that fills the whole text (white space around it allowed).
std::expected<Document, Error> parse(std::string_view text);
// The document keeps a view of the text, so a temporary string is refused.
template <class S>
  requires std::is_same_v<S, std::string>
std::expected<Document, Error> parse(S&& text) = delete;

// A value kept whole: its kind and its source text, read with its keys checked at every depth and
// written back laid out by the writer.
struct RawValue {
  Kind kind = Kind::Null;
  std::string text;
  bool operator==(const RawValue&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Reading. `read(v, out)` overloads return Result; records use `read_record` with a field visitor.

using Result = std::expected<void, Error>;

Error error_at(const Value& v, std::string text);
// "invalid type: {what v is}, expected {expected}"
Error invalid_type(const Value& v, std::string_view expected);
// "string \"x\"", "integer `5`", "floating point `1.5`", "boolean `true`", "null", "sequence", "map"
std::string describe(const Value& v);
// What `describe` calls a value of that kind, without the value: "string", "integer", …
std::string_view kind_name(Kind kind);
// Every object inside `v` has unique keys; else "duplicate field `x`" at the first repeat in source
// order. For values kept whole; a record's own fields are checked by `read_fields`.
Result check_unique_keys(const Value& v);

Result read(const Value& v, bool& out);
Result read(const Value& v, uint8_t& out);
Result read(const Value& v, uint16_t& out);
Result read(const Value& v, uint32_t& out);
Result read(const Value& v, uint64_t& out);
Result read(const Value& v, int8_t& out);
Result read(const Value& v, int16_t& out);
Result read(const Value& v, int32_t& out);
Result read(const Value& v, int64_t& out);
Result read(const Value& v, float& out);   // any JSON number
Result read(const Value& v, double& out);  // any JSON number
Result read(const Value& v, std::string& out);
Result read(const Value& v, RawValue& out);
// A text that may hold a secret (a password, a TURN credential): a value of the wrong kind is named
// by its kind alone, "invalid type: integer, expected a string", never with the value.
Result read_secret(const Value& v, std::string& out);
Result read_secret(const Value& v, std::optional<std::string>& out);  // null: none

template <class T>
Result read(const Value& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  T t{};
  if (auto r = read(v, t); !r) return r;
  out = std::move(t);
  return {};
}

template <class T>
Result read(const Value& v, std::vector<T>& out) {
  if (v.kind() != Kind::Array) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<T> tmp;
  tmp.reserve(v.size());
  for (const Value item : v.items()) {
    T t{};
    if (auto r = read(item, t); !r) return r;
    tmp.push_back(std::move(t));
  }
  out = std::move(tmp);
  return {};
}

// A name map: an object whose keys may repeat, the later value winning.
template <class T>
Result read(const Value& v, std::map<std::string, T>& out) {
  if (v.kind() != Kind::Object) return std::unexpected(invalid_type(v, "a map"));
  std::map<std::string, T> tmp;
  for (const Member m : v.members()) {
    T t{};
    if (auto r = read(m.value, t); !r) return r;
    tmp.insert_or_assign(std::string(m.key()), std::move(t));
  }
  out = std::move(tmp);
  return {};
}

// An enumeration without data: the variant's name as a string, or {"name": null}.
// `names` lists the variants in declaration order; the result is the index.
// Errors: "unknown variant `x`, expected one of `a`, `b`"; another kind is "expected enum {name}".
Result read_variant(const Value& v, std::string_view name, std::span<const std::string_view> names,
                    size_t& index);

template <class E>
  requires std::is_enum_v<E>
Result read_enum(const Value& v, std::string_view name, std::span<const std::string_view> names, E& out) {
  size_t i = 0;
  if (auto r = read_variant(v, name, names, i); !r) return r;
  out = static_cast<E>(i);
  return {};
}

// Which keys a record refuses when given twice at its own level: only its fields, or any key.
enum class Repeats : uint8_t { Known, Any };

// Field visitor for records: the visitor names every field in field order, each with the place
// to read it into; `read_record` then reads the given object or array against that list.
class Fields {
public:
  using Reader = std::function<Result(const Value&)>;
  struct Entry {
    std::string_view key;
    bool required;
    Reader reader;
  };

  // Optional field: a missing key (or a missing trailing array element) keeps the current value.
  template <class T>
  Fields& operator()(std::string_view key, T& out) {
    entries_.push_back({key, false, [&out](const Value& v) { return read(v, out); }});
    return *this;
  }
  // Required field: "missing field `key`" when absent.
  template <class T>
  Fields& required(std::string_view key, T& out) {
    entries_.push_back({key, true, [&out](const Value& v) { return read(v, out); }});
    return *this;
  }
  // A field read by a function of one `const Value&` returning Result.
  Fields& custom(std::string_view key, bool is_required, Reader fn) {
    entries_.push_back({key, is_required, std::move(fn)});
    return *this;
  }

  // The keys refused when given twice; by default only the fields.
  Fields& repeats(Repeats r) {
    repeats_ = r;
    return *this;
  }

  const std::vector<Entry>& entries() const { return entries_; }
  Repeats repeats() const { return repeats_; }

private:
  std::vector<Entry> entries_;
  Repeats repeats_ = Repeats::Known;
};

// Reads a record given as an object (keys in any order, unknown keys skipped with their values unread,
// a known key given twice refused, or any key with `Repeats::Any`)
// or as an array of the values in field order (missing trailing values keep their defaults unless
// required; extra values refused). `name` names the record in messages ("struct {name}").
Result read_fields(const Value& v, std::string_view name, const Fields& fields);

template <class F>
Result read_record(const Value& v, std::string_view name, F&& visit) {
  Fields f;
  visit(f);
  return read_fields(v, name, f);
}

// Untagged choice failure: "data did not match any variant of untagged enum {name}".
Error no_variant_matched(const Value& v, std::string_view name);

// Parse and read in one step.
template <class T>
std::expected<T, Error> from_text(std::string_view text) {
  auto doc = parse(text);
  if (!doc) return std::unexpected(doc.error());
  T out{};
  if (auto r = read(doc->root(), out); !r) return std::unexpected(r.error());
  return out;
}

// One copy's changes carried into another: `live` where it differs from `base`, else `theirs`,
// key by key through nested objects. The three texts come from the same writer, so equal values
// have equal texts. An object's entry that `live` left as it was in `base` is theirs, dropped when
// they have none; one they added is kept. The result joins pieces of the three texts: read it back
// to get a record. The parser's error when one of them does not parse.
std::expected<std::string, Error> merge_changes(std::string_view base, std::string_view live,
                                                std::string_view theirs);

// ---------------------------------------------------------------------------------------------
// Writing: keys in the order they are written; compact, or pretty with two-space indent and ": ".

class Writer {
public:
  explicit Writer(bool pretty = false) : pretty_(pretty) {}

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view k);
  Writer& null();
  Writer& boolean(bool b);
  Writer& uint(uint64_t u);
  Writer& sint(int64_t i);
  Writer& real(double d);    // shortest text that reads back to the same double; ".0" on whole numbers
  Writer& real32(float f);   // shortest text that reads back to the same float
  Writer& string(std::string_view s);
  Writer& raw(std::string_view json);  // a value already in JSON form

  template <class T>
  Writer& field(std::string_view k, const T& v) {
    key(k);
    write(*this, v);
    return *this;
  }

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

private:
  void before_value();
  bool pretty_;
  std::string out_;
  struct Level {
    bool object;
    bool empty;
  };
  std::vector<Level> stack_;
  bool after_key_ = false;
};

inline void write(Writer& w, bool v) { w.boolean(v); }
inline void write(Writer& w, uint8_t v) { w.uint(v); }
inline void write(Writer& w, uint16_t v) { w.uint(v); }
inline void write(Writer& w, uint32_t v) { w.uint(v); }
inline void write(Writer& w, uint64_t v) { w.uint(v); }
inline void write(Writer& w, int8_t v) { w.sint(v); }
inline void write(Writer& w, int16_t v) { w.sint(v); }
inline void write(Writer& w, int32_t v) { w.sint(v); }
inline void write(Writer& w, int64_t v) { w.sint(v); }
inline void write(Writer& w, float v) { w.real32(v); }
inline void write(Writer& w, double v) { w.real(v); }
inline void write(Writer& w, const std::string& v) { w.string(v); }
inline void write(Writer& w, std::string_view v) { w.string(v); }
inline void write(Writer& w, const char* v) { w.string(v); }
// Any parsed value, as it was given; a kept value the same way.
void write(Writer& w, const Value& v);
void write(Writer& w, const RawValue& v);

template <class T>
void write(Writer& w, const std::optional<T>& v) {
  if (v)
    write(w, *v);
  else
    w.null();
}

template <class T>
void write(Writer& w, const std::vector<T>& v) {
  w.begin_array();
  for (const T& x : v) write(w, x);
  w.end_array();
}

template <class T>
void write(Writer& w, const std::map<std::string, T>& v) {
  w.begin_object();
  for (const auto& [k, x] : v) w.field(k, x);
  w.end_object();
}

// Shortest round-trip texts, as the writer emits them ("0.1", "1.0", "1e20", "NaN" never: null).
std::string format_double(double d);
std::string format_float(float f);
// A JSON string literal with the standard escapes.
std::string quote(std::string_view s);

}  // namespace vl_base::json
