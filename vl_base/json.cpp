/*
 * Parses JSON text into a flat list of nodes, reads typed values from it, merges three versions of
 * a text and writes JSON. The parser puts a container's node before those of its children, so
 * values are indexes into one array rather than separate objects. Readers take such a value, check
 * its kind and range, and return an error placed by the value's end. Errors travel upward as
 * `std::expected` and the first one stops the work. The writer works apart from the nodes,
 * tracking open containers on a stack, and needs its begin, key, value and end calls in a valid
 * order.
 */
#include "vl_base/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <numeric>

#include "vl_base/hash.hpp"
#include "vl_base/text.hpp"

namespace vl_base::json {

std::string Error::message() const {
  if (!has_pos) return text;
  return fmt::format("{} at line {} column {}", text, pos.line, pos.column);
}

// Columns count the bytes between the last newline and `offset`, not characters. For "ab\ncd" and
// offset 4 the newline moves `line_start` to 3, giving column 1. The text is scanned from its
// start, a cost paid only when a position is asked for.
Pos pos_at(std::string_view text, size_t offset) {
  const std::string_view before = text.substr(0, offset);
  Pos p;
  size_t line_start = 0;
  for (size_t i = before.find('\n'); i != std::string_view::npos; i = before.find('\n', i + 1)) {
    ++p.line;
    line_start = i + 1;
  }
  p.column = uint32_t(before.size() - line_start);
  return p;
}

// A scan from the front: the first of several equal keys wins, and an absent key costs a walk over
// all members.
std::optional<Value> Value::find(std::string_view key) const {
  for (const Member m : members())
    if (m.key() == key) return m.value;
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Parser

namespace detail {

// The node places behind values, for the repeat check.
struct Access {
  static uint32_t index(const Value& v) { return v.index_; }
  // The new value refers to the same document as `in`, so the index must be one of that document's
  // nodes.
  static Value at(const Value& in, uint32_t index) { return Value(in.doc_, index); }
};

namespace {
// Bounds the recursion of the parser, and with it the stack used. The outermost container is met
// at depth 0, so 128 may nest and the next one inside is refused.
constexpr int kMaxDepth = 128;
// A flag in a node's `meta`, between the kind in the low bits and the text length that starts at
// bit 4. It tells that a string's offset counts in `decoded_` rather than in the source text.
constexpr uint32_t kDecoded = 8;
// Packs two 32-bit numbers into one payload: offset and size for a string, member count and
// following node for a container.
constexpr uint64_t pair(uint32_t lo, uint32_t hi) { return uint64_t(lo) | uint64_t(hi) << 32; }
}  // namespace

// A recursive descent parser with one cursor, `i_`, and no backtracking. Each method begins at the
// first byte of its construct and leaves the cursor just past it. After an error the cursor and
// the nodes are left as they are, since `run` then hands out no document.
class Parser {
public:
  explicit Parser(std::string_view s) : s_(s), doc_(s) {}

  std::expected<Document, Error> run() {
    if (s_.size() > kMaxText)
      return std::unexpected(
          Error{fmt::format("text too long ({} bytes, at most {})", s_.size(), kMaxText), {}, false});
    // A value takes two bytes of text at least, its separator included: one allocation, touched
    // only as far as it is filled.
    doc_.nodes_.reserve(s_.size() / 2 + 2);
    skip_ws();
    if (auto r = value(0); !r) return std::unexpected(r.error());
    skip_ws();
    if (i_ < s_.size()) {
      // Steps over the offending byte so that the reported column counts it. The other methods
      // consume a wrong byte before calling `err` for the same reason.
      ++i_;
      return std::unexpected(err("trailing characters"));
    }
    return std::move(doc_);
  }

private:
  using Result = std::expected<void, Error>;

  Error err(std::string text) const { return Error{std::move(text), pos_at(s_, i_), true}; }

  bool eof() const { return i_ >= s_.size(); }
  char peek() const { return s_[i_]; }
  char bump() { return s_[i_++]; }
  void skip_ws() {
    while (!eof()) {
      char c = peek();
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
        ++i_;
      else
        break;
    }
  }

  // Appends a node with no end or length yet; `close` supplies them once the text of the value has
  // been consumed. Callers keep the index rather than a reference, as further nodes are appended
  // behind it.
  uint32_t push(Kind kind, uint64_t payload = 0) {
    doc_.nodes_.push_back(Node{payload, 0, uint32_t(kind)});
    return uint32_t(doc_.nodes_.size() - 1);
  }
  // Records where the value's text ends and how long it is, which together give its span. The
  // length is or-ed into bits that are still zero, so a node may be closed only once.
  void close(uint32_t node, size_t start) {
    Node& n = doc_.nodes_[node];
    n.end = uint32_t(i_);
    n.meta |= uint32_t(i_ - start) << 4;
  }

  // Picks the parser from the first byte alone. `depth` is the number of containers around this
  // value; scalars are accepted at the limit, while another container is not.
  Result value(int depth) {
    if (eof()) return std::unexpected(err("EOF while parsing a value"));
    const size_t start = i_;
    uint32_t node = 0;
    Result r;
    switch (peek()) {
      case 'n':
        r = literal("null");
        // Pushed even if the literal was misspelled; the check of `r` after the switch then drops
        // the whole parse.
        node = push(Kind::Null);
        break;
      case 't':
        r = literal("true");
        node = push(Kind::Bool, 1);
        break;
      case 'f':
        r = literal("false");
        node = push(Kind::Bool, 0);
        break;
      case '"': r = string(node); break;
      case '[':
        if (depth >= kMaxDepth) return std::unexpected(err("recursion limit exceeded"));
        r = array(node, depth + 1);
        break;
      case '{':
        if (depth >= kMaxDepth) return std::unexpected(err("recursion limit exceeded"));
        r = object(node, depth + 1);
        break;
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
          r = number(node);
        } else {
          bump();
          return std::unexpected(err("expected value"));
        }
    }
    if (!r) return r;
    close(node, start);
    return {};
  }

  // The caller has matched the first letter, so comparison starts at the second. Text ending
  // inside the word gets the EOF error, a different letter "expected ident".
  Result literal(std::string_view word) {
    bump();
    for (size_t k = 1; k < word.size(); ++k) {
      if (eof()) return std::unexpected(err("EOF while parsing a value"));
      if (bump() != word[k]) return std::unexpected(err("expected ident"));
    }
    return {};
  }

  // Checks the JSON grammar by hand first, because `from_chars` alone would accept forms such as
  // "01" or "1.". Only then is the token converted: to an integer if it has neither fraction nor
  // exponent and fits 64 bits, else to a double.
  Result number(uint32_t& node) {
    size_t start = i_;
    bool negative = false;
    if (peek() == '-') {
      bump();
      negative = true;
    }
    if (eof()) return std::unexpected(err("EOF while parsing a value"));
    char c = peek();
    if (c < '0' || c > '9') {
      bump();
      return std::unexpected(err("invalid number"));
    }
    bool is_float = false;
    bump();
    if (c == '0') {
      // A leading zero must stand alone before a fraction or exponent: "0.5" passes, "05" is
      // refused at the 5.
      if (!eof() && peek() >= '0' && peek() <= '9') {
        bump();
        return std::unexpected(err("invalid number"));
      }
    } else {
      while (!eof() && peek() >= '0' && peek() <= '9') bump();
    }
    if (!eof() && peek() == '.') {
      is_float = true;
      bump();
      if (eof()) return std::unexpected(err("EOF while parsing a value"));
      if (peek() < '0' || peek() > '9') {
        bump();
        return std::unexpected(err("invalid number"));
      }
      while (!eof() && peek() >= '0' && peek() <= '9') bump();
    }
    if (!eof() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      bump();
      if (!eof() && (peek() == '+' || peek() == '-')) bump();
      if (eof()) return std::unexpected(err("EOF while parsing a value"));
      if (peek() < '0' || peek() > '9') {
        bump();
        return std::unexpected(err("invalid number"));
      }
      while (!eof() && peek() >= '0' && peek() <= '9') bump();
    }
    std::string_view tok = s_.substr(start, i_ - start);
    if (!is_float) {
      // The sign is cut off because `from_chars` takes no minus for an unsigned type. Magnitudes
      // too big for 64 bits fail here and go on to the float conversion, as 18446744073709551616
      // does.
      std::string_view digits = negative ? tok.substr(1) : tok;
      uint64_t u = 0;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), u);
      if (ec == std::errc() && p == digits.data() + digits.size()) {
        if (!negative) {
          node = push(Kind::UInt, u);
          return {};
        }
        // Negative integers reach down to -2^63. For "-5", u is 5 and the payload is 2^64 - 5, the
        // bits of -5 as a signed number. `Kind::Int` therefore holds only negative values, and
        // non-negative ones are `Kind::UInt`.
        if (u != 0 && u <= uint64_t(1) << 63) {
          node = push(Kind::Int, uint64_t(0) - u);  // two's complement of -u
          return {};
        }
        // "-0" is a floating-point zero; larger magnitudes fall through to a float.
      }
    }
    double d = 0;
    auto [p, ec] = std::from_chars(tok.data(), tok.data() + tok.size(), d);
    if (ec == std::errc::result_out_of_range) {
      // Underflow reads as zero; overflow is an error.
      bool tiny = false;
      // `from_chars` reports both directions with the same code, so the exponent's sign decides:
      // "1e-400" becomes zero, "1e400" is refused. The search begins at the e, so a minus before
      // the digits does not count.
      for (size_t k = 0; k < tok.size(); ++k)
        if (tok[k] == 'e' || tok[k] == 'E') tiny = tok.find('-', k) != std::string_view::npos;
      if (!tiny) return std::unexpected(err("number out of range"));
      d = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || p != tok.data() + tok.size() || !std::isfinite(d)) {
      return std::unexpected(err("number out of range"));
    }
    uint64_t bits;
    // The payload is an integer field, so the double's bits are copied unchanged; a numeric
    // conversion would lose the fraction.
    std::memcpy(&bits, &d, sizeof bits);
    node = push(Kind::Float, bits);
    return {};
  }

  // Reads exactly four hex digits of either case, most significant first: "00e9" gives 14 * 16 + 9
  // = 233. On failure `out` holds a partial value that callers must not use.
  Result hex4(uint32_t& out) {
    out = 0;
    for (int k = 0; k < 4; ++k) {
      if (eof()) return std::unexpected(err("EOF while parsing a string"));
      char c = bump();
      uint32_t d;
      if (c >= '0' && c <= '9')
        d = uint32_t(c - '0');
      else if (c >= 'a' && c <= 'f')
        d = uint32_t(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        d = uint32_t(c - 'A' + 10);
      else
        return std::unexpected(err("invalid escape"));
      out = out * 16 + d;
    }
    return {};
  }

  // A string node: its bytes in the text when it holds no escape, else decoded into the side buffer.
  Result string(uint32_t& node) {
    bump();  // opening quote
    const size_t begin = i_;
    // Scans for the first byte that needs attention. If that is the closing quote, the string can
    // stay where it is and nothing is copied.
    while (!eof()) {
      const auto c = uint8_t(peek());
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++i_;
    }
    if (!eof() && peek() == '"') {
      const std::string_view body = s_.substr(begin, i_ - begin);
      bump();
      if (!text::utf8_valid(body)) return std::unexpected(err("invalid unicode code point"));
      node = push(Kind::String, pair(uint32_t(begin), uint32_t(body.size())));
      return {};
    }
    // The slow path goes on from where the scan stopped. `run` marks the start of plain bytes not
    // yet copied; set to `begin`, it also covers the part already scanned. An unfinished string or
    // a control character comes this way too and gets its error in the loop.
    std::string& out = doc_.decoded_;
    const size_t first = out.size();
    size_t run = begin;
    while (true) {
      if (eof()) return std::unexpected(err("EOF while parsing a string"));
      char c = peek();
      if (c == '"') {
        out.append(s_.substr(run, i_ - run));
        bump();
        break;
      }
      if (uint8_t(c) < 0x20) {
        bump();
        return std::unexpected(err("control character (\\u0000-\\u001F) found while parsing a string"));
      }
      if (c != '\\') {
        bump();
        continue;
      }
      // Flushes the plain bytes ahead of the backslash before the escape's own character is added,
      // which keeps the output in order.
      out.append(s_.substr(run, i_ - run));
      bump();
      if (eof()) return std::unexpected(err("EOF while parsing a string"));
      char e = bump();
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          uint32_t cp;
          if (auto r = hex4(cp); !r) return r;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return std::unexpected(err("lone leading surrogate in hex escape"));
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u')
              return std::unexpected(err("unexpected end of hex escape"));
            bump();
            bump();
            uint32_t lo;
            if (auto r = hex4(lo); !r) return r;
            if (lo < 0xDC00 || lo > 0xDFFF) return std::unexpected(err("lone leading surrogate in hex escape"));
            // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          text::utf8_append(out, char32_t(cp));
          break;
        }
        default: return std::unexpected(err("invalid escape"));
      }
      run = i_;
    }
    const std::string_view decoded = std::string_view(out).substr(first);
    // Checked after decoding, so raw bytes copied from the text are covered along with the escaped
    // characters.
    if (!text::utf8_valid(decoded)) return std::unexpected(err("invalid unicode code point"));
    node = push(Kind::String, pair(uint32_t(first), uint32_t(decoded.size())));
    doc_.nodes_[node].meta |= kDecoded;
    return {};
  }

  // Fills in a container's count and the node after its last descendant.
  void finish(uint32_t node, uint32_t count) {
    // Storing the following node lets a nested container be skipped in one step. In [1,[2]] the
    // nodes are 0 to 3: the outer array gets count 2, the inner one count 1, and both get 4 as the
    // next node. Call it only after the last child has been parsed.
    doc_.nodes_[node].payload = pair(count, uint32_t(doc_.nodes_.size()));
  }

  Result array(uint32_t& node, int depth) {
    // Pushed before any child so that the container precedes its contents; count and next node are
    // not known until `finish`.
    node = push(Kind::Array);
    bump();
    skip_ws();
    if (eof()) return std::unexpected(err("EOF while parsing a list"));
    uint32_t count = 0;
    if (peek() == ']') {
      bump();
      finish(node, count);
      return {};
    }
    while (true) {
      if (auto r = value(depth); !r) return r;
      ++count;
      skip_ws();
      if (eof()) return std::unexpected(err("EOF while parsing a list"));
      char c = bump();
      if (c == ']') break;
      if (c != ',') return std::unexpected(err("expected `,` or `]`"));
      skip_ws();
      if (eof()) return std::unexpected(err("EOF while parsing a value"));
      // Looked for here because `value` would report a closing bracket after a comma only as
      // "expected value".
      if (peek() == ']') {
        bump();
        return std::unexpected(err("trailing comma"));
      }
    }
    finish(node, count);
    return {};
  }

  // Each member adds its key node directly followed by the value's node, while `count` grows by
  // one per pair. Repeated keys are accepted here; `check_unique_keys` and `read_fields` are where
  // they are refused.
  Result object(uint32_t& node, int depth) {
    node = push(Kind::Object);
    bump();
    skip_ws();
    if (eof()) return std::unexpected(err("EOF while parsing an object"));
    uint32_t count = 0;
    if (peek() == '}') {
      bump();
      finish(node, count);
      return {};
    }
    while (true) {
      if (eof()) return std::unexpected(err("EOF while parsing an object"));
      if (peek() != '"') {
        bump();
        return std::unexpected(err("key must be a string"));
      }
      const size_t key_start = i_;
      uint32_t key = 0;
      if (auto r = string(key); !r) return r;
      // Keys do not pass through `value`, so their end and length have to be filled in here.
      // Errors about a key and the merge's copy of its source text depend on this.
      close(key, key_start);
      skip_ws();
      if (eof()) return std::unexpected(err("EOF while parsing an object"));
      if (bump() != ':') return std::unexpected(err("expected `:`"));
      skip_ws();
      if (auto r = value(depth); !r) return r;
      ++count;
      skip_ws();
      if (eof()) return std::unexpected(err("EOF while parsing an object"));
      char c = bump();
      if (c == '}') break;
      if (c != ',') return std::unexpected(err("expected `,` or `}`"));
      skip_ws();
      if (eof()) return std::unexpected(err("EOF while parsing a value"));
      if (peek() == '}') {
        bump();
        return std::unexpected(err("trailing comma"));
      }
    }
    finish(node, count);
    return {};
  }

  std::string_view s_;
  size_t i_ = 0;
  Document doc_;
};

}  // namespace detail

std::expected<Document, Error> parse(std::string_view text) { return detail::Parser(text).run(); }

namespace {
// Three-way merge of one value. For base {"a":1,"b":2}, live {"a":1,"b":3} and theirs
// {"a":5,"b":2,"c":4} the result is {"a":5,"b":3,"c":4}: a value untouched in live takes theirs, a
// changed one stays. Values are compared by source text, so other spacing or number spelling
// counts as a change.
void merge_values(std::string& out, Value base, Value live, Value theirs) {
  if (live.raw() == base.raw()) {
    out += theirs.raw();
    return;
  }
  // Only objects can be merged member by member. Where any side is something else, arrays
  // included, the live value is kept whole.
  if (live.kind() != Kind::Object || base.kind() != Kind::Object || theirs.kind() != Kind::Object) {
    out += live.raw();
    return;
  }
  bool first = true;
  auto member = [&](const Member& m) {
    out += first ? "{" : ",";
    first = false;
    // The key is copied as it is written in the source, quotes and escapes included, so it needs
    // no quoting again.
    out += m.name.raw();
    out += ':';
  };
  for (const Member m : live.members()) {
    std::optional<Value> was = base.find(m.key()), their = theirs.find(m.key());
    // Removed by theirs and unchanged in live, so the removal is taken. If live had changed the
    // value, it would be kept.
    if (!their && was && was->raw() == m.value.raw()) continue;
    member(m);
    if (was && their)
      merge_values(out, *was, m.value, *their);
    else
      out += m.value.raw();
  }
  for (const Member m : theirs.members()) {
    // Only members new in theirs are added, after the live ones. A key that base has and live
    // lacks was removed in live and stays removed.
    if (live.find(m.key()) || base.find(m.key())) continue;
    member(m);
    out += m.value.raw();
  }
  // With no member written, the opening brace is still missing, hence both braces at once.
  out += first ? "{}" : "}";
}
}  // namespace

std::expected<std::string, Error> merge_changes(std::string_view base, std::string_view live,
                                                std::string_view theirs) {
  auto was = parse(base);
  if (!was) return std::unexpected(was.error());
  auto now = parse(live);
  if (!now) return std::unexpected(now.error());
  auto their = parse(theirs);
  if (!their) return std::unexpected(their.error());
  std::string out;
  // The values refer to the three parsed documents, which must stay alive until the merge has
  // copied its text into `out`.
  merge_values(out, was->root(), now->root(), their->root());
  return out;
}

// ---------------------------------------------------------------------------------------------
// Readers

namespace {
std::string layout(std::string_view sci, int max_kk, int min_kk);

// Shortest round-trip digits without an exponent ("18446744073709552000.0"), as messages show floats.
std::string plain_decimal(double d) {
  if (!std::isfinite(d)) return std::isnan(d) ? "NaN" : (d < 0 ? "-inf" : "inf");
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  // A double's decimal exponent stays well within 400 in either direction, so these limits never
  // let `layout` choose the exponent form.
  return layout(std::string_view(buf, size_t(r.ptr - buf)), 400, -400);
}
}  // namespace

Error error_at(const Value& v, std::string text) { return Error{std::move(text), v.end(), true}; }

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return "boolean";
    case Kind::UInt:
    case Kind::Int: return "integer";
    case Kind::Float: return "floating point";
    case Kind::String: return "string";
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "value";
}

// Shows scalars with their value but containers and null by kind alone, and strings through a
// bounded quote, so the message cannot grow with the input.
std::string describe(const Value& v) {
  const std::string_view kind = kind_name(v.kind());
  switch (v.kind()) {
    case Kind::Bool: return fmt::format("{} `{}`", kind, v.boolean());
    case Kind::UInt: return fmt::format("{} `{}`", kind, v.uint());
    case Kind::Int: return fmt::format("{} `{}`", kind, v.sint());
    case Kind::Float: return fmt::format("{} `{}`", kind, plain_decimal(v.real()));
    case Kind::String: return fmt::format("{} {}", kind, text::debug_quote_bounded(v.str()));
    default: return std::string(kind);
  }
}

Error invalid_type(const Value& v, std::string_view expected) {
  return error_at(v, fmt::format("invalid type: {}, expected {}", describe(v), expected));
}

Error no_variant_matched(const Value& v, std::string_view name) {
  return error_at(v, fmt::format("data did not match any variant of untagged enum {}", name));
}

namespace {

// Objects and records up to this size are searched by a plain scan.
constexpr size_t kScanSize = 16;

Error duplicate_field(const Member& m) {
  return Error{fmt::format("duplicate field {}", text::quote_bounded(m.key(), "`")), m.name.end(), true};
}

// The positions 0 to n-1 sorted by their keys, equal keys by position.
template <class KeyAt>
std::vector<size_t> order_by_key(size_t n, KeyAt key_at) {
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), size_t(0));
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    // The position breaks ties, because `std::sort` gives no order to equal elements and a lookup
    // must find the first of several equal keys.
    const int c = std::string_view(key_at(a)).compare(key_at(b));
    return c < 0 || (c == 0 && a < b);
  });
  return order;
}

// The place of the first member whose key repeats an earlier member's key, or the member count.
size_t first_repeat(const Value& object) {
  const size_t n = object.size();
  if (n <= kScanSize) {
    std::string_view keys[kScanSize];
    size_t i = 0;
    for (const Member m : object.members()) {
      // Compares each key with those before it, so the first hit is also the earliest repeat. With
      // at most 16 keys this needs no allocation.
      keys[i] = m.key();
      for (size_t k = 0; k < i; ++k)
        if (keys[k] == keys[i]) return i;
      ++i;
    }
    return n;
  }
  // Each key's hash (high half) with the place of its node (low half, in source order), sorted: a
  // repeat sits among the keys of its hash. Those are sorted again by key, so keys made to share a
  // hash cost a sort, never a comparison of all pairs.
  std::vector<uint64_t> keys;
  keys.reserve(n);
  for (const Member m : object.members())
    keys.push_back(hash::fnv1a64(m.key()) >> 32 << 32 | detail::Access::index(m.name));
  std::sort(keys.begin(), keys.end());
  auto key_of = [&](uint64_t k) { return detail::Access::at(object, uint32_t(k)).str(); };
  uint32_t first = UINT32_MAX;  // the place of the first repeating key
  for (size_t i = 0, j = 0; i < n; i = j) {
    while (++j < n && keys[j] >> 32 == keys[i] >> 32) {}
    if (j - i < 2) continue;
    std::sort(keys.begin() + ptrdiff_t(i), keys.begin() + ptrdiff_t(j), [&](uint64_t a, uint64_t b) {
      const int c = key_of(a).compare(key_of(b));
      return c < 0 || (c == 0 && uint32_t(a) < uint32_t(b));
    });
    // Equal keys are now neighbours in source order, so each entry equal to the one before it is a
    // later copy. The smallest node among all groups is the earliest repeat: for keys a, b, a, b
    // it is the second a, at place 2.
    for (size_t k = i + 1; k < j; ++k)
      if (key_of(keys[k]) == key_of(keys[k - 1])) first = std::min(first, uint32_t(keys[k]));
  }
  size_t place = 0;
  for (const Member m : object.members()) {
    // Turns the node index back into a member's place. Without a repeat `first` is still
    // UINT32_MAX, no member matches and the count is returned.
    if (detail::Access::index(m.name) == first) return place;
    ++place;
  }
  return n;
}

}  // namespace

// Covers nested containers too, so the error is the first one in reading order at any level.
// Without a repeat the place equals the member count, which the loop never reaches.
Result check_unique_keys(const Value& v) {
  if (v.kind() == Kind::Array) {
    for (const Value item : v.items())
      if (auto r = check_unique_keys(item); !r) return r;
  } else if (v.kind() == Kind::Object) {
    // In source order: the values before the first repeated key, then that key.
    const size_t repeat = first_repeat(v);
    size_t i = 0;
    for (const Member m : v.members()) {
      if (i++ == repeat) return std::unexpected(duplicate_field(m));
      if (auto r = check_unique_keys(m.value); !r) return r;
    }
  }
  return {};
}

Result read(const Value& v, bool& out) {
  if (v.kind() != Kind::Bool) return std::unexpected(invalid_type(v, "a boolean"));
  out = v.boolean();
  return {};
}

namespace {

// Converts only when the value fits and leaves `out` alone otherwise: 300 read as u8 gives
// "invalid value: integer `300`, expected u8". Floats are refused even when whole, so 1.0 is an
// invalid type here.
template <class T>
Result read_int(const Value& v, T& out, std::string_view name) {
  if (v.kind() == Kind::UInt) {
    if (v.uint() > uint64_t(std::numeric_limits<T>::max()))
      return std::unexpected(error_at(v, fmt::format("invalid value: integer `{}`, expected {}", v.uint(), name)));
    out = T(v.uint());
    return {};
  }
  if (v.kind() == Kind::Int) {
    // `Kind::Int` is always negative in a parsed document, so an unsigned target can refuse it
    // without looking at the value.
    if constexpr (std::is_unsigned_v<T>) {
      return std::unexpected(error_at(v, fmt::format("invalid value: integer `{}`, expected {}", v.sint(), name)));
    } else {
      if (v.sint() < int64_t(std::numeric_limits<T>::min()))
        return std::unexpected(error_at(v, fmt::format("invalid value: integer `{}`, expected {}", v.sint(), name)));
      out = T(v.sint());
      return {};
    }
  }
  return std::unexpected(invalid_type(v, name));
}

// Call it only after `is_number`, since any other kind would be read as a float. Integers beyond
// 2^53 may be rounded to the nearest double.
double number_value(const Value& v) {
  switch (v.kind()) {
    case Kind::UInt: return double(v.uint());
    case Kind::Int: return double(v.sint());
    default: return v.real();
  }
}

bool is_number(const Value& v) {
  return v.kind() == Kind::UInt || v.kind() == Kind::Int || v.kind() == Kind::Float;
}

}  // namespace

Result read(const Value& v, uint8_t& out) { return read_int(v, out, "u8"); }
Result read(const Value& v, uint16_t& out) { return read_int(v, out, "u16"); }
Result read(const Value& v, uint32_t& out) { return read_int(v, out, "u32"); }
Result read(const Value& v, uint64_t& out) { return read_int(v, out, "u64"); }
Result read(const Value& v, int8_t& out) { return read_int(v, out, "i8"); }
Result read(const Value& v, int16_t& out) { return read_int(v, out, "i16"); }
Result read(const Value& v, int32_t& out) { return read_int(v, out, "i32"); }
Result read(const Value& v, int64_t& out) { return read_int(v, out, "i64"); }

Result read(const Value& v, float& out) {
  if (!is_number(v)) return std::unexpected(invalid_type(v, "f32"));
  // A number beyond single precision would become infinite, which no JSON text can hold.
  const float f = float(number_value(v));
  if (std::isinf(f)) return std::unexpected(error_at(v, fmt::format("invalid value: {}, expected f32", describe(v))));
  out = f;
  return {};
}

Result read(const Value& v, double& out) {
  if (!is_number(v)) return std::unexpected(invalid_type(v, "f64"));
  out = number_value(v);
  return {};
}

Result read(const Value& v, std::string& out) {
  if (v.kind() != Kind::String) return std::unexpected(invalid_type(v, "a string"));
  out.assign(v.str());
  return {};
}

// Differs from the plain string reader in its error, which names the kind alone: `describe` would
// put a number or boolean into the message.
Result read_secret(const Value& v, std::string& out) {
  if (v.kind() != Kind::String)
    return std::unexpected(error_at(v, fmt::format("invalid type: {}, expected a string", kind_name(v.kind()))));
  out.assign(v.str());
  return {};
}

Result read_secret(const Value& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  // Read into a local first, so `out` keeps its old content when the value has the wrong kind.
  std::string text;
  if (auto r = read_secret(v, text); !r) return r;
  out = std::move(text);
  return {};
}

// Takes the value unread, as its source text, so repeated keys are refused now, while their
// positions are still known.
Result read(const Value& v, RawValue& out) {
  if (auto r = check_unique_keys(v); !r) return r;
  out.kind = v.kind();
  out.text.assign(v.raw());
  return {};
}

// Accepts a variant as a plain string or as an object with one key and a null value: "x" and
// {"x":null} select the same index. An unknown name is reported at the end of the name itself,
// with the names allowed; `index` is set only on success.
Result read_variant(const Value& v, std::string_view name, std::span<const std::string_view> names,
                    size_t& index) {
  std::string_view given;
  Pos at;
  if (v.kind() == Kind::String) {
    given = v.str();
    at = v.end();
  } else if (v.kind() == Kind::Object && v.size() == 1) {
    given = v.members().front().key();
    at = v.members().front().name.end();
  } else {
    return std::unexpected(invalid_type(v, fmt::format("enum {}", name)));
  }
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] != given) continue;
    if (v.kind() == Kind::Object && !v.members().front().value.is_null())
      return std::unexpected(invalid_type(v.members().front().value, "unit variant"));
    index = i;
    return {};
  }
  std::string list;
  for (size_t i = 0; i < names.size(); ++i) list += fmt::format("{}`{}`", i ? ", " : "", names[i]);
  const std::string shown = text::quote_bounded(given, "`");
  std::string text = names.empty() ? fmt::format("unknown variant {}, there are no variants", shown)
                                   : fmt::format("unknown variant {}, expected one of {}", shown, list);
  return std::unexpected(Error{std::move(text), at, true});
}

namespace {

// A record's field by key: a scan, or a search of the keys sorted once for a large record read
// from a large object.
class FieldIndex {
public:
  FieldIndex(const std::vector<Fields::Entry>& entries, size_t members) : entries_(entries) {
    // Sorting pays off only when both sides are large. Otherwise `sorted_` stays empty, which is
    // how `find` knows to scan.
    if (entries.size() <= kScanSize || members <= kScanSize) return;
    sorted_ = order_by_key(entries.size(), [&](size_t i) { return entries[i].key; });
  }

  // The first field with this key, or entries.size().
  size_t find(std::string_view key) const {
    if (sorted_.empty()) {
      size_t e = 0;
      while (e < entries_.size() && entries_[e].key != key) ++e;
      return e;
    }
    auto it = std::lower_bound(sorted_.begin(), sorted_.end(), key,
                               [&](size_t e, std::string_view k) { return entries_[e].key < k; });
    // `lower_bound` stops at the first key not less than the one sought, so equality still has to
    // be checked. The result is the field's place in the record, not in the sorted list.
    return it != sorted_.end() && entries_[*it].key == key ? *it : entries_.size();
  }

private:
  const std::vector<Fields::Entry>& entries_;
  std::vector<size_t> sorted_;
};

}  // namespace

// Reads a record from an array by position or from an object by key. Readers run in the order of
// the input, so when one fails, earlier fields may already have been written. Missing required
// fields are looked for last, in the record's own order.
Result read_fields(const Value& v, std::string_view name, const Fields& fields) {
  const auto& entries = fields.entries();
  if (v.kind() == Kind::Array) {
    const size_t given = v.size();
    if (given > entries.size())
      return std::unexpected(error_at(v, fmt::format("invalid length {}, expected fewer elements in array", given)));
    size_t i = 0;
    for (const Value item : v.items())
      if (auto r = entries[i++].reader(item); !r) return r;
    // A short array is fine as long as the fields left over are optional; their readers are not
    // run.
    for (; i < entries.size(); ++i)
      if (entries[i].required)
        return std::unexpected(error_at(
            v, fmt::format("invalid length {}, expected struct {} with {} elements", given, name, entries.size())));
    return {};
  }
  if (v.kind() != Kind::Object) return std::unexpected(invalid_type(v, fmt::format("struct {}", name)));
  // With any repeat refused, the members before the first repeat are read, then it is reported.
  const size_t stop = fields.repeats() == Repeats::Any ? first_repeat(v) : v.size();
  std::vector<bool> done(entries.size(), false);
  const FieldIndex index(entries, v.size());
  size_t at = 0;
  for (const Member m : v.members()) {
    if (at++ == stop) return std::unexpected(duplicate_field(m));
    const size_t e = index.find(m.key());
    if (e == entries.size()) continue;  // an unknown key is skipped with its value, unread
    // A repeated known key is refused under either repeat setting; `stop` extends this to unknown
    // keys.
    if (done[e]) return std::unexpected(duplicate_field(m));
    done[e] = true;
    if (auto r = entries[e].reader(m.value); !r) return r;
  }
  for (size_t e = 0; e < entries.size(); ++e)
    if (entries[e].required && !done[e])
      return std::unexpected(error_at(v, fmt::format("missing field `{}`", entries[e].key)));
  return {};
}

// ---------------------------------------------------------------------------------------------
// Writer

namespace {

// Lays out shortest round-trip digits the way common JSON writers do: plain decimals for moderate
// exponents, "1e20"-style otherwise. `sci` is std::to_chars' scientific form ("d.ddde+XX").
std::string layout(std::string_view sci, int max_kk, int min_kk) {
  std::string out;
  size_t i = 0;
  if (sci[0] == '-') {
    out.push_back('-');
    i = 1;
  }
  std::string digits;
  // For "1.2345e+03" the digits are 12345 and the exponent 3, so kk = 4 and k = -1, which gives
  // "1234.5". For "1e-03" kk is -2, and two zeros after "0." give "0.001".
  size_t e = sci.find('e');
  for (size_t k = i; k < e; ++k)
    if (sci[k] != '.') digits.push_back(sci[k]);
  int exp10 = 0;
  // The plus sign is skipped because `from_chars` does not accept one.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exp10);
  int length = int(digits.size());
  int kk = exp10 + 1;        // 10^(kk-1) <= |v| < 10^kk
  int k = kk - length;       // |v| = digits * 10^k
  if (k >= 0 && kk <= max_kk) {
    out += digits;
    out.append(size_t(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= max_kk) {
    out += digits.substr(0, size_t(kk));
    out.push_back('.');
    out += digits.substr(size_t(kk));
  } else if (kk > min_kk && kk <= 0) {
    out += "0.";
    out.append(size_t(-kk), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out += fmt::format("e{}", kk - 1);
  }
  return out;
}

}  // namespace

std::string format_double(double d) {
  // JSON has no infinity or NaN, so null takes their place.
  if (!std::isfinite(d)) return "null";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  // 1e15 is written "1000000000000000.0" and 1e16 "1e16"; at the small end 1e-5 is written
  // "0.00001" and 1e-6 "1e-6".
  return layout(std::string_view(buf, size_t(r.ptr - buf)), 16, -5);
}

std::string format_float(float f) {
  if (!std::isfinite(f)) return "null";
  char buf[64];
  // Converted as a float, not widened first, so 0.1f gives "0.1" and not the longer digits of its
  // double value.
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  return layout(std::string_view(buf, size_t(r.ptr - buf)), 13, -6);
}

// Escapes only what JSON requires. Bytes from 0x80 up are copied unchanged, so the result is valid
// UTF-8 only if the input is.
std::string quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (char ch : s) {
    uint8_t c = uint8_t(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

// Writes what separates a value from the one before it. A key runs this as well and sets
// `after_key_`, so the value after it adds neither comma nor line break. At the top level nothing
// is written.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  Level& l = stack_.back();
  if (!l.empty) out_.push_back(',');
  l.empty = false;
  if (pretty_) {
    out_.push_back('\n');
    out_.append(stack_.size() * 2, ' ');
  }
}

Writer& Writer::begin_object() {
  // Runs before the push, so that the brace is separated and indented as an element of the
  // enclosing container.
  before_value();
  out_.push_back('{');
  stack_.push_back({true, true});
  return *this;
}

Writer& Writer::end_object() {
  // Needs a matching begin call, since the stack must not be empty. The level is popped before
  // indenting, which lines the bracket up with its parent, and an empty container stays on one
  // line.
  bool empty = stack_.back().empty;
  stack_.pop_back();
  if (pretty_ && !empty) {
    out_.push_back('\n');
    out_.append(stack_.size() * 2, ' ');
  }
  out_.push_back('}');
  return *this;
}

Writer& Writer::begin_array() {
  before_value();
  out_.push_back('[');
  stack_.push_back({false, true});
  return *this;
}

Writer& Writer::end_array() {
  bool empty = stack_.back().empty;
  stack_.pop_back();
  if (pretty_ && !empty) {
    out_.push_back('\n');
    out_.append(stack_.size() * 2, ' ');
  }
  out_.push_back(']');
  return *this;
}

Writer& Writer::key(std::string_view k) {
  before_value();
  out_ += quote(k);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
  return *this;
}

Writer& Writer::null() {
  before_value();
  out_ += "null";
  return *this;
}

Writer& Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
  return *this;
}

Writer& Writer::uint(uint64_t u) {
  before_value();
  out_ += fmt::format("{}", u);
  return *this;
}

Writer& Writer::sint(int64_t i) {
  before_value();
  out_ += fmt::format("{}", i);
  return *this;
}

Writer& Writer::real(double d) {
  before_value();
  out_ += format_double(d);
  return *this;
}

Writer& Writer::real32(float f) {
  before_value();
  out_ += format_float(f);
  return *this;
}

Writer& Writer::string(std::string_view s) {
  before_value();
  out_ += quote(s);
  return *this;
}

// Inserts the text unchecked and without indenting it; the caller answers for its being one JSON
// value.
Writer& Writer::raw(std::string_view json) {
  before_value();
  out_ += json;
  return *this;
}

// Members keep their order and repeated keys are kept. Strings and floats are formatted anew, so
// 1.50 comes out as 1.5.
void write(Writer& w, const Value& v) {
  switch (v.kind()) {
    case Kind::Null: w.null(); break;
    case Kind::Bool: w.boolean(v.boolean()); break;
    case Kind::UInt: w.uint(v.uint()); break;
    case Kind::Int: w.sint(v.sint()); break;
    case Kind::Float: w.real(v.real()); break;
    case Kind::String: w.string(v.str()); break;
    case Kind::Array:
      w.begin_array();
      for (const Value item : v.items()) write(w, item);
      w.end_array();
      break;
    case Kind::Object:
      w.begin_object();
      for (const Member m : v.members()) {
        w.key(m.key());
        write(w, m.value);
      }
      w.end_object();
      break;
  }
}

void write(Writer& w, const RawValue& v) {
  // The text was read as one value, so it parses again; by hand it might not, and goes as it is.
  if (auto doc = parse(std::string_view(v.text)))
    write(w, doc->root());
  else
    w.raw(v.text);
}

}  // namespace vl_base::json
