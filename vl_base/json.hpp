#pragma once
// Strict JSON kit: a parser that keeps every value's kind, position and source text, typed readers
// with field-mapped records, and an ordered writer.
//
// Strictness: a byte-order mark, trailing text, a record's field given twice, and numbers of the wrong
// kind (3.0 or -1 for an unsigned field, 2^64 for any integer) are errors. A key the record does not
// know is skipped with its value unread, whatever that value holds; a value kept whole is checked
// for repeated keys at every depth with `check_unique_keys`.
// Error texts follow the common forms ("missing field `x`", "duplicate field `x`",
// "invalid type: string \"a\", expected u8", ...) and end with " at line L column C".
#include <cstdint>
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
  uint32_t column = 0;  // column of the last character consumed, 1-based; 0 before the first
};

struct Error {
  std::string text;  // without position
  Pos pos;
  bool has_pos = true;
  // "{text} at line {line} column {column}"
  std::string message() const;
};

enum class Kind : uint8_t { Null, Bool, UInt, Int, Float, String, Array, Object };

struct Member;

struct Value {
  Kind kind = Kind::Null;
  bool boolean = false;
  uint64_t uint = 0;  // UInt: non-negative integers up to 2^64-1
  int64_t sint = 0;   // Int: negative integers down to -2^63
  double real = 0;    // Float: anything with a fraction or exponent, or an integer out of range
  std::string str;    // String (decoded)
  std::vector<Value> items;     // Array
  std::vector<Member> members;  // Object, in source order, duplicates kept
  Pos end;                      // position after the value
  size_t offset = 0;            // source text of the value: [offset, offset + length)
  size_t length = 0;

  bool is_null() const { return kind == Kind::Null; }
  // The first member with this key, if any.
  const Value* find(std::string_view key) const;
};

struct Member {
  std::string key;
  Pos key_end;
  Value value;
};

// Parses one JSON value that fills the whole text (white space around it allowed).
std::expected<Value, Error> parse(std::string_view text);

// Source text of a value parsed from `text`.
inline std::string_view raw(std::string_view text, const Value& v) { return text.substr(v.offset, v.length); }

// ---------------------------------------------------------------------------------------------
// Reading. `read(v, out)` overloads return Result; records use `read_record` with a field visitor.

using Result = std::expected<void, Error>;

Error error_at(const Value& v, std::string text);
// "invalid type: {what v is}, expected {expected}"
Error invalid_type(const Value& v, std::string_view expected);
// "string \"x\"", "integer `5`", "floating point `1.5`", "boolean `true`", "null", "sequence", "map"
std::string describe(const Value& v);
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
  if (v.kind != Kind::Array) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<T> tmp;
  tmp.reserve(v.items.size());
  for (const Value& item : v.items) {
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
  if (v.kind != Kind::Object) return std::unexpected(invalid_type(v, "a map"));
  std::map<std::string, T> tmp;
  for (const Member& m : v.members) {
    T t{};
    if (auto r = read(m.value, t); !r) return r;
    tmp[m.key] = std::move(t);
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

  const std::vector<Entry>& entries() const { return entries_; }

private:
  std::vector<Entry> entries_;
};

// Reads a record given as an object (keys in any order, unknown keys skipped with their values unread,
// a known key given twice refused)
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
  auto v = parse(text);
  if (!v) return std::unexpected(v.error());
  T out{};
  if (auto r = read(*v, out); !r) return std::unexpected(r.error());
  return out;
}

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
