#include "vl_rando/trap_policy.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <string_view>

#include "vl_rando/asm.hpp"

namespace vl_rando::trap_policy {

namespace {

constexpr uint32_t kBankStart = 0xC000;
constexpr uint32_t kBankEnd = 0x10000;

constexpr std::array<uint16_t, 20> kIgnored{0xC359, 0xC9EA, 0xC9EB, 0xC9EC, 0xC9ED, 0xCCB0, 0xCCC4,
                                            0xCCCB, 0xDE0F, 0xDE19, 0xDF9C, 0xDFA2, 0xDFA6, 0xDFAB,
                                            0xDFB0, 0xDFB5, 0xE2FE, 0xE300, 0xE304, 0xE8A0};

constexpr bool in_padding(uint32_t a) {
  return (a >= kPadding1Start && a < kPadding1End) || (a >= kPadding2Start && a < kPadding2End);
}

// What an instruction does to the flow of control and which byte it depends on.
enum class Flow : uint8_t {
  Next,    // runs on to the next instruction
  Read,    // runs on; reads its absolute operand
  Branch,  // either way
  Jsr,     // into the target and, on return, past it
  Jmp,     // into the target
  JmpInd,  // through the pointer at its operand: the target is unknown
  End,     // RTS, RTI, BRK
};

struct Op {
  uint8_t size = 0;  // 0: not a documented opcode
  Flow flow = Flow::Next;
};

using OpTable = std::array<Op, 256>;

// Stores and read-modify-write instructions at $8000-$FFFF are mapper writes, not reads of the
// bank.
bool reads_operand(std::string_view mnemonic) {
  for (std::string_view w : {"STA", "STX", "STY", "ASL", "LSR", "ROL", "ROR", "INC", "DEC", "JMP", "JSR"})
    if (mnemonic == w) return false;
  return true;
}

OpTable op_table() {
  using asm_::Mode;
  OpTable t{};
  for (const asm_::Opcode& o : asm_::opcode_table()) {
    Op& op = t[o.byte];
    op.size = uint8_t(asm_::mode_size(o.mode));
    if (o.mode == Mode::Relative) {
      op.flow = Flow::Branch;
    } else if (o.mnemonic == "JSR") {
      op.flow = Flow::Jsr;
    } else if (o.mnemonic == "JMP") {
      op.flow = o.mode == Mode::Indirect ? Flow::JmpInd : Flow::Jmp;
    } else if (o.mnemonic == "RTS" || o.mnemonic == "RTI" || o.mnemonic == "BRK") {
      op.flow = Flow::End;
    } else if ((o.mode == Mode::Absolute || o.mode == Mode::AbsoluteX || o.mode == Mode::AbsoluteY) &&
               reads_operand(o.mnemonic)) {
      op.flow = Flow::Read;
    }
  }
  return t;
}

// A bank seen at $C000: bytes past its end, or past $FFFF, read as absent.
struct Bank {
  std::span<const uint8_t> bytes;
  OpTable ops = op_table();
  mutable std::array<uint8_t, kFixedBankSize> dispatcher{};  // 0 not known yet, 1 no, 2 yes

  bool holds(uint32_t a) const { return a >= kBankStart && a < kBankEnd && a - kBankStart < bytes.size(); }
  uint8_t at(uint32_t a) const { return bytes[a - kBankStart]; }
  uint16_t word(uint32_t a) const { return uint16_t(at(a) | at(a + 1) << 8); }
  // The documented instruction at `a` that lies wholly in the bank, else size 0.
  Op op(uint32_t a) const {
    if (!holds(a)) return {};
    Op o = ops[at(a)];
    if (o.size == 0 || !holds(a + o.size - 1)) return {};
    return o;
  }
};

// The control-flow target of a decoded instruction (branch, JSR, JMP), or none.
std::optional<uint32_t> flow_target(const Bank& bank, uint32_t a, const Op& o) {
  switch (o.flow) {
    case Flow::Branch: return uint16_t(a + 2 + int8_t(bank.at(a + 1)));
    case Flow::Jsr:
    case Flow::Jmp: return bank.word(a + 1);
    default: return std::nullopt;
  }
}

// The bank byte an instruction reads as data: the absolute operand of a reading instruction, the
// pointer of JMP (ind).
std::optional<uint32_t> data_operand(const Bank& bank, uint32_t a, const Op& o) {
  if (o.flow != Flow::Read && o.flow != Flow::JmpInd) return std::nullopt;
  const uint16_t operand = bank.word(a + 1);
  if (operand < kBankStart) return std::nullopt;
  return operand;
}

// A dispatcher pulls its return address (two PLA) and jumps through a pointer before any RTS or
// RTI: a JSR to it is followed by an inline table of targets, not by code.
bool is_dispatcher(const Bank& bank, uint32_t t) {
  if (!bank.holds(t)) return false;
  uint8_t& known = bank.dispatcher[t - kBankStart];
  if (known == 0) {
    known = 1;
    int pulls = 0;
    for (int n = 0; n < 64; ++n) {
      const Op o = bank.op(t);
      if (o.size == 0 || o.flow == Flow::End) break;
      if (bank.at(t) == 0x68) ++pulls;  // PLA
      if (o.flow == Flow::JmpInd) {
        if (pulls >= 2) known = 2;
        break;
      }
      t = o.flow == Flow::Jmp ? bank.word(t + 1) : t + o.size;
    }
  }
  return known == 2;
}

bool dispatches(const Bank& bank, uint32_t a, const Op& o) {
  return o.flow == Flow::Jsr && is_dispatcher(bank, bank.word(a + 1));
}

// The bank targets of the inline table after a dispatcher call at `a`: PRG addresses, word after
// word, up to the first target that lies after the table.
template <class F>
void inline_targets(const Bank& bank, uint32_t a, F&& fn) {
  uint32_t end = kBankEnd;
  for (uint32_t p = a + 3, n = 0; n < 128 && p < end && bank.holds(p + 1); p += 2, ++n) {
    const uint16_t w = bank.word(p);
    if (w < 0x8000) break;
    if (!bank.holds(w)) continue;
    if (w > a && w < end) end = w;
    fn(w);
  }
}

bool runs_on(const Bank& bank, uint32_t a, const Op& o) {
  return o.flow != Flow::Jmp && o.flow != Flow::JmpInd && o.flow != Flow::End && !dispatches(bank, a, o);
}

// Every byte a derived row depends on besides itself: where control can go next and what it reads.
template <class F>
void dependencies(const Bank& bank, uint32_t a, const Op& o, F&& fn) {
  if (auto t = flow_target(bank, a, o)) fn(*t);
  if (auto d = data_operand(bank, a, o)) fn(*d);
  if (dispatches(bank, a, o)) inline_targets(bank, a, fn);
  if (runs_on(bank, a, o)) fn(a + o.size);
}

// Range end of row i: up to the next row's start, never into a padding area.
uint32_t range_end(std::span<const Routine> rows, size_t i) {
  const uint32_t e = uint32_t(rows[i].start) + rows[i].len;
  uint32_t extended = i + 1 < rows.size() ? std::max<uint32_t>(e, rows[i + 1].start) : e;
  if (e <= kPadding1Start && extended > kPadding1Start) {
    extended = kPadding1Start;
  } else if (e > kPadding1Start && e <= kPadding2Start && extended > kPadding2Start) {
    extended = kPadding2Start;
  }
  return extended;
}

// Whether control may run on from a row into the next: its instructions, read linearly from its
// first byte, do not end exactly at its end with RTI, JMP, RTS or JMP (ind).
bool falls_into_next(const Bank& bank, const Routine& r) {
  if (!r.falls_through) return false;
  const uint32_t end = uint32_t(r.start) + r.len;
  uint32_t pos = r.start;
  uint8_t last = 0;
  while (pos < end) {
    if (!bank.holds(pos) || bank.ops[bank.at(pos)].size == 0) return true;
    last = bank.at(pos);
    pos += bank.ops[last].size;
  }
  const bool ends = last == 0x40 || last == 0x4C || last == 0x60 || last == 0x6C;
  return !(pos == end && ends);
}

// Index of the row with the greatest start <= address.
std::optional<size_t> row_holding(std::span<const Routine> rows, uint32_t address) {
  auto it = std::upper_bound(rows.begin(), rows.end(), address,
                             [](uint32_t a, const Routine& r) { return a < r.start; });
  if (it == rows.begin()) return std::nullopt;
  return size_t(it - rows.begin() - 1);
}

std::optional<size_t> row_starting(std::span<const Routine> rows, uint16_t start) {
  auto it = std::lower_bound(rows.begin(), rows.end(), start,
                             [](const Routine& r, uint16_t s) { return r.start < s; });
  if (it == rows.end() || it->start != start) return std::nullopt;
  return size_t(it - rows.begin());
}

// The rows a row leads to: the one it runs on into, then its callees.
template <class F>
void successors(const Bank& bank, std::span<const Routine> rows, size_t i, F&& fn) {
  if (i + 1 < rows.size() && falls_into_next(bank, rows[i])) fn(i + 1);
  for (uint16_t c : rows[i].callees)
    if (auto j = row_starting(rows, c)) fn(*j);
}

}  // namespace

std::span<const uint16_t> ignored_addrs() { return kIgnored; }

std::optional<std::span<const uint8_t>> fixed_bank(std::span<const uint8_t> body) {
  if (body.size() == 0x40000) return body.subspan(0x1C000, kFixedBankSize);
  if (body.size() == 0x60000) return body.subspan(0x3C000, kFixedBankSize);
  return std::nullopt;
}

std::vector<uint16_t> changed_fixed_bank_addrs(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  std::vector<uint16_t> out;
  if (a.size() != kFixedBankSize || b.size() != kFixedBankSize) return out;
  for (size_t i = 0; i < kFixedBankSize; ++i)
    if (a[i] != b[i]) out.push_back(uint16_t(kBankStart + i));
  return out;
}

std::vector<uint16_t> fixed_bank_changes(std::span<const uint8_t> body_a, std::span<const uint8_t> body_b) {
  auto a = fixed_bank(body_a);
  auto b = fixed_bank(body_b);
  if (!a || !b) return {};
  return changed_fixed_bank_addrs(*a, *b);
}

std::vector<Routine> derive_routines(std::span<const uint8_t> bank_bytes, std::span<const uint16_t> entries) {
  const Bank bank{bank_bytes};
  std::array<uint8_t, kFixedBankSize> size_at{};  // size of the instruction decoded there, 0 if none
  std::bitset<kFixedBankSize> starts;
  auto add_start = [&](uint32_t a) {
    if (bank.holds(a) && !in_padding(a)) starts.set(a - kBankStart);
  };

  // Walk: every path through the code from the entries and the vectors.
  std::vector<uint32_t> work;
  add_start(kBankStart);
  for (uint16_t e : entries) {
    if (e < kBankStart) continue;
    add_start(e);
    work.push_back(e);
  }
  for (uint32_t v : {0xFFFAu, 0xFFFCu, 0xFFFEu})
    if (bank.holds(v + 1)) work.push_back(bank.word(v));
  while (!work.empty()) {
    uint32_t a = work.back();
    work.pop_back();
    while (bank.holds(a) && size_at[a - kBankStart] == 0) {
      const Op o = bank.op(a);
      if (o.size == 0) break;
      size_at[a - kBankStart] = o.size;
      if (auto t = flow_target(bank, a, o); t && bank.holds(*t)) {
        if (o.flow != Flow::Branch) add_start(*t);
        work.push_back(*t);
      }
      if (auto d = data_operand(bank, a, o)) add_start(*d);
      if (dispatches(bank, a, o)) {
        inline_targets(bank, a, [&](uint32_t t) {
          add_start(t);
          work.push_back(t);
        });
      }
      if (!runs_on(bank, a, o)) break;
      a += o.size;
    }
  }
  // Code after a padding area starts a row, so that no code lies in the clamped range before it.
  add_start(kPadding1End);
  add_start(kPadding2End);

  std::vector<Routine> rows;
  std::array<uint16_t, kFixedBankSize> row_of{};
  for (size_t i = 0; i < bank.bytes.size() && i < kFixedBankSize; ++i) {
    if (starts[i]) rows.push_back({uint16_t(kBankStart + i), 0, 0, {}});
    row_of[i] = uint16_t(rows.size() - 1);
  }
  // Instructions decoded before a row's next start or a padding area belong to the row.
  auto limit = [&](size_t r) {
    uint32_t l = r + 1 < rows.size() ? rows[r + 1].start : kBankEnd;
    for (uint32_t p : {uint32_t(kPadding1Start), uint32_t(kPadding2Start)})
      if (rows[r].start < p) l = std::min(l, p);
    return l;
  };
  std::vector<uint32_t> code_end(rows.size(), 0);
  for (uint32_t a = kBankStart; bank.holds(a); ++a) {
    const uint8_t n = size_at[a - kBankStart];
    if (n == 0) continue;
    const size_t r = row_of[a - kBankStart];
    if (a < limit(r)) code_end[r] = std::max(code_end[r], a + n);
  }
  for (size_t r = 0; r < rows.size(); ++r) {
    Routine& row = rows[r];
    row.falls_through = code_end[r] != 0;
    const uint32_t end = r + 1 == rows.size() ? kBankEnd : row.falls_through ? code_end[r] : row.start + 1u;
    row.len = uint16_t(end - row.start);
  }
  for (uint32_t a = kBankStart; bank.holds(a); ++a) {
    if (size_at[a - kBankStart] == 0) continue;
    const size_t r = row_of[a - kBankStart];
    if (a >= limit(r)) continue;
    Routine& row = rows[r];
    dependencies(bank, a, bank.op(a), [&](uint32_t t) {
      if (!bank.holds(t) || (t >= row.start && t < uint32_t(row.start) + row.len)) return;
      const uint16_t callee = rows[row_of[t - kBankStart]].start;
      if (callee != row.start) row.callees.push_back(callee);
    });
  }
  for (Routine& row : rows) {
    std::ranges::sort(row.callees);
    row.callees.erase(std::unique(row.callees.begin(), row.callees.end()), row.callees.end());
  }
  return rows;
}

std::vector<Range> trap_coverage(uint16_t address, std::span<const uint8_t> bank_bytes,
                                 std::span<const Routine> rows) {
  const auto first = row_holding(rows, address);
  if (!first) return {{address, uint32_t(address) + 1}};
  const Bank bank{bank_bytes};
  std::vector<Range> ranges;
  std::vector<bool> visited(rows.size(), false);
  std::vector<size_t> work{*first};
  while (!work.empty()) {
    const size_t i = work.back();
    work.pop_back();
    if (visited[i]) continue;
    visited[i] = true;
    ranges.push_back({rows[i].start, range_end(rows, i)});
    successors(bank, rows, i, [&](size_t j) { work.push_back(j); });
  }
  std::ranges::sort(ranges, [](const Range& a, const Range& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  return ranges;
}

std::vector<Range> trap_coverage(uint16_t address, std::span<const uint8_t> bank) {
  const uint16_t entry[1] = {address};
  return trap_coverage(address, bank, derive_routines(bank, entry));
}

std::vector<uint16_t> untrap_list(std::span<const uint16_t> traps, std::span<const uint8_t> input_body,
                                  std::span<const uint8_t> randomized_body) {
  // The input's own fixed bank, also for a 0x60000-byte input.
  const auto input_bank = fixed_bank(input_body);
  std::vector<uint16_t> changed = fixed_bank_changes(input_body, randomized_body);
  std::erase_if(changed, [](uint16_t a) { return std::ranges::binary_search(kIgnored, a); });
  if (changed.empty()) return {};

  std::vector<uint16_t> candidates;
  for (uint16_t t : traps)
    if (t >= kBankStart) candidates.push_back(t);
  std::ranges::sort(candidates);
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

  // A candidate is kept when its row reaches a row whose range holds a changed byte: mark those
  // rows, then everything that leads to them.
  const Bank bank{*input_bank};
  const std::vector<Routine> rows = derive_routines(*input_bank, candidates);
  std::array<uint16_t, kFixedBankSize + 1> changed_before{};  // changed bytes below $C000 + i
  {
    size_t k = 0;
    for (size_t i = 0; i < kFixedBankSize; ++i) {
      changed_before[i] = uint16_t(k);
      if (k < changed.size() && changed[k] == kBankStart + i) ++k;
    }
    changed_before[kFixedBankSize] = uint16_t(k);
  }
  std::vector<std::vector<size_t>> leads_here(rows.size());
  std::vector<size_t> work;
  std::vector<bool> tainted(rows.size(), false);
  for (size_t i = 0; i < rows.size(); ++i) {
    successors(bank, rows, i, [&](size_t j) { leads_here[j].push_back(i); });
    const uint32_t end = range_end(rows, i);
    if (changed_before[end - kBankStart] != changed_before[rows[i].start - kBankStart]) {
      tainted[i] = true;
      work.push_back(i);
    }
  }
  while (!work.empty()) {
    const size_t j = work.back();
    work.pop_back();
    for (size_t i : leads_here[j]) {
      if (tainted[i]) continue;
      tainted[i] = true;
      work.push_back(i);
    }
  }
  std::vector<uint16_t> out;
  for (uint16_t c : candidates)
    if (auto r = row_holding(rows, c); r && tainted[*r]) out.push_back(c);
  return out;
}

}  // namespace vl_rando::trap_policy
