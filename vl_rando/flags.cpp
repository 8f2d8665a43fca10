/*
 * Turns an options record into its flag string and back, and lists the options that differ from
 * their defaults. Writing goes from the record to one bit section per group, then to a single
 * stream of length-prefixed sections, then to text with six bits per character. Reading runs the
 * same steps backwards and ends at the first error without returning a record. Missing bits are
 * read as 0, and 0 means the default, so what was cut from the end of a section or of the text
 * comes back by itself.
 */
#include "vl_rando/flags.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "vl_base/text.hpp"

namespace vl_rando::flags {

namespace {

// The position of a character is its digit value. 'A' being 0 is what allows encode_sections to
// drop trailing A characters.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kVersion = '1';
// Must equal the number of groups for_each_group walks, as from_flag_string takes one section per
// group by index.
constexpr size_t kGroups = 12;
constexpr size_t kMaxSectionBits = 4096;
constexpr int kMaxLengthGroups = 5;

int digit_value(char c) {
  size_t p = kAlphabet.find(c);
  return p == std::string_view::npos ? -1 : int(p);
}

uint8_t clamp_count(uint8_t v, uint8_t min, uint8_t max) { return std::clamp(v, min, max); }

// The digits of a flag-string body as a bit stream; bits past the end read as 0.
class BitStream {
 public:
  explicit BitStream(std::vector<uint8_t> digits) : digits_(std::move(digits)) {}
  uint8_t bit() {
    size_t d = pos_ / 6;
    // The first bit is a digit's top bit: position 8 lies in digit 1 and is shifted by 5 - 2 = 3.
    // Reading 0 past the last digit restores the A characters the encoder dropped.
    uint8_t b = d < digits_.size() ? (digits_[d] >> (5 - pos_ % 6)) & 1 : 0;
    ++pos_;
    return b;
  }
  uint32_t bits(unsigned n) {
    uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i) v = (v << 1) | bit();
    return v;
  }

 private:
  std::vector<uint8_t> digits_;
  size_t pos_ = 0;
};

FlagError simple_error(FlagError::Kind kind, std::string character = {}) {
  FlagError e;
  e.kind = kind;
  e.character = std::move(character);
  return e;
}

// Collects the fields that differ from their defaults.
class Describe {
 public:
  void group(std::string_view key) { group_ = key; }
  template <class T>
  void value(std::string_view name, const T& field, const T& def) {
    if (!(field == def)) changes.push_back({group_, name, FlagValue<T>::describe(field)});
  }
  void range(std::string_view name, const uint8_t& field, uint8_t, uint8_t, uint8_t def) {
    if (field != def) changes.push_back({group_, name, std::to_string(field)});
  }
  std::vector<Change> changes;

 private:
  std::string_view group_;
};

}  // namespace

std::string FlagValue<NesColor>::describe(NesColor v) {
  switch (v.kind) {
    case NesColor::Kind::Default: return "Default";
    case NesColor::Kind::Random: return "Random";
    case NesColor::Kind::Color: break;
  }
  return fmt::format("${:02X}", v.index);
}

std::string FlagError::message() const {
  switch (kind) {
    case Kind::Empty: return "the flag string is empty";
    case Kind::UnsupportedVersion:
      return fmt::format("flag string version {} is not supported (this build reads '{}')",
                         vl_base::text::quote_bounded(character, "'"), kVersion);
    case Kind::BadCharacter:
      return fmt::format("{} is not a flag-string character", vl_base::text::quote_bounded(character, "'"));
    case Kind::InvalidValue: return fmt::format("{}.{} has an invalid value ({})", group, field, value);
    case Kind::BadSectionLength: return "the flag string is malformed (bad section length)";
  }
  return "the flag string is malformed";
}

void Flags::normalize() {
  auto at_least_one = [](uint8_t& v) { v = v == 0 ? 1 : std::min<uint8_t>(v, 8); };
  for (uint8_t* v : {&start.heart_containers_min, &start.heart_containers_max, &start.magic_containers_min,
                     &start.magic_containers_max, &start.attack_level, &start.magic_level, &start.life_level,
                     &stats.attack_level_cap, &stats.magic_level_cap, &stats.life_level_cap})
    at_least_one(*v);
  palaces.palaces_to_complete_min = std::min<uint8_t>(palaces.palaces_to_complete_min, 6);
  palaces.palaces_to_complete_max = std::min<uint8_t>(palaces.palaces_to_complete_max, 6);
  auto order = [](uint8_t min, uint8_t& max) { max = std::max(min, max); };
  order(start.heart_containers_min, start.heart_containers_max);
  order(start.magic_containers_min, start.magic_containers_max);
  order(palaces.palaces_to_complete_min, palaces.palaces_to_complete_max);
}

void WriteVisitor::put(uint32_t code, unsigned width) {
  Bits& s = sections_.back();
  for (unsigned i = width; i-- > 0;) s.push_back((code >> i) & 1);
}

void WriteVisitor::range(std::string_view, const uint8_t& field, uint8_t min, uint8_t max, uint8_t def) {
  // Clamping first keeps the code within three bits: a heart count of 12 that was not normalised
  // is written as 8, (8 - 1) ^ (4 - 1) = 4.
  put(uint32_t(clamp_count(field, min, max) - min) ^ uint32_t(def - min), 3);
}

uint32_t ReadVisitor::take(unsigned width) {
  uint32_t v = 0;
  for (unsigned i = 0; i < width; ++i, ++pos_) v = (v << 1) | (pos_ < bits_.size() ? bits_[pos_] & 1 : 0);
  return v;
}

void ReadVisitor::fail(std::string_view field, uint32_t value) {
  FlagError e;
  e.kind = FlagError::Kind::InvalidValue;
  e.group = std::string(group_);
  e.field = std::string(field);
  e.value = value;
  error_ = std::move(e);
}

void ReadVisitor::range(std::string_view name, uint8_t& field, uint8_t min, uint8_t max, uint8_t def) {
  uint32_t v = min + (take(3) ^ uint32_t(def - min));
  if (error_) return;
  if (v > max) return fail(name, v);
  field = uint8_t(v);
}

std::vector<Bits> sections_of(const Flags& flags, bool with_qol_cosmetic) {
  std::vector<Bits> sections;
  WriteVisitor w(sections);
  flags.visit(w, with_qol_cosmetic);
  // Only the zeros after the last 1 go, and ReadVisitor::take supplies them again. A group at its
  // defaults becomes empty.
  for (Bits& s : sections) {
    while (!s.empty() && s.back() == 0) s.pop_back();
  }
  return sections;
}

std::string encode_sections(const std::vector<Bits>& sections) {
  Bits stream;
  for (const Bits& s : sections) {
    size_t n = s.size();
    // The length goes out five bits at a time, lowest group first, each followed by a bit that
    // says whether another comes. Length 37 gives 00101 1, then 00001 0. The do-while writes a
    // group even for length 0, so an empty section still holds its place in the stream.
    do {
      uint8_t more = n >= 32 ? 1 : 0;
      for (int i = 4; i >= 0; --i) stream.push_back((n >> i) & 1);
      stream.push_back(more);
      n >>= 5;
    } while (n != 0);
    stream.insert(stream.end(), s.begin(), s.end());
  }
  std::string text(1, kVersion);
  // Six bits make one digit, with zeros filling up the last. A first section of bits 01 followed
  // by eleven empty ones gives 000100 010000 and then zeros, digits 4 and 16, so the text is
  // "1EQ".
  for (size_t i = 0; i < stream.size(); i += 6) {
    unsigned v = 0;
    for (size_t k = i; k < i + 6; ++k) v = (v << 1) | (k < stream.size() ? stream[k] : 0);
    text.push_back(kAlphabet[v]);
  }
  while (text.size() > 1 && text.back() == 'A') text.pop_back();
  return text;
}

std::string Flags::to_flag_string() const { return encode_sections(sections_of(*this, true)); }

std::string Flags::seed_flag_string() const { return encode_sections(sections_of(*this, false)); }

std::expected<Flags, FlagError> Flags::from_flag_string(std::string_view text) {
  using Kind = FlagError::Kind;
  text = vl_base::text::trim(text);
  if (text.empty()) return std::unexpected(simple_error(Kind::Empty));

  // A byte that starts no UTF-8 sequence is reported as the replacement character.
  auto character = [&](size_t at, size_t end) {
    std::string_view c = text.substr(at, end - at);
    return vl_base::text::utf8_valid(c) ? std::string(c) : std::string("\uFFFD");
  };
  size_t pos = 0;
  vl_base::text::utf8_next(text, pos);
  if (text.substr(0, pos) != std::string_view(&kVersion, 1))
    return std::unexpected(simple_error(Kind::UnsupportedVersion, character(0, pos)));

  std::vector<uint8_t> digits;
  digits.reserve(text.size() - pos);
  while (pos < text.size()) {
    size_t at = pos;
    vl_base::text::utf8_next(text, pos);
    // Only one-byte characters can be digits; a longer one is reported whole, not byte by byte.
    int d = pos - at == 1 ? digit_value(text[at]) : -1;
    if (d < 0) return std::unexpected(simple_error(Kind::BadCharacter, character(at, pos)));
    digits.push_back(uint8_t(d));
  }

  BitStream stream(std::move(digits));
  std::vector<Bits> sections(kGroups);
  for (Bits& s : sections) {
    size_t n = 0;
    for (int g = 0;; ++g) {
      // Undoes the encoder's split: the groups 5 and 1 give 5 | 1 << 5 = 37.
      n |= size_t(stream.bits(5)) << (5 * g);
      if (!stream.bit()) break;
      if (g + 1 == kMaxLengthGroups) return std::unexpected(simple_error(Kind::BadSectionLength));
    }
    // Checked before the resize, as five length groups could otherwise ask for up to 2^25 - 1
    // bits.
    if (n > kMaxSectionBits) return std::unexpected(simple_error(Kind::BadSectionLength));
    s.resize(n);
    for (uint8_t& b : s) b = stream.bit();
  }

  Flags flags;
  size_t i = 0;
  std::optional<FlagError> error;
  // Groups come in the order they were written, so section i belongs to group i. The walk has no
  // way to stop early, so after an error the remaining calls return at once.
  for_each_group(flags, [&]<class G>(std::string_view key, G& g) {
    if (error) return;
    auto r = read_group<G>(key, sections[i++]);
    if (r) {
      g = *r;
    } else {
      error = r.error();
    }
  });
  if (error) return std::unexpected(*error);
  return flags;
}

std::vector<Change> Flags::describe_changes() const {
  Describe d;
  visit(d);
  // The move is written out because changes is a member of d, and a plain return would copy it.
  return std::move(d.changes);
}

}  // namespace vl_rando::flags
