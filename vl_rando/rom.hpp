#pragma once
// The randomizer's working copy of the game body. Every byte remembers the writer (pass) that
// wrote it last; a second writer overwriting it is recorded as a conflict unless the pair is
// allowed to share that byte. Free padding of the vanilla game is kept in pools.
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vl_rando/asm.hpp"

namespace vl_rando::rom {

inline constexpr size_t kBankSize = 0x4000;
inline constexpr size_t kMaxConflicts = 64;

struct Error {
  std::string text;
  const std::string& message() const { return text; }
  bool operator==(const Error&) const = default;
};
template <class T>
using Result = std::expected<T, Error>;

enum class Area : uint8_t { Prg, Chr };

// Key of a free-space pool. Shared has no name.
struct Owner {
  enum class Kind : uint8_t { Shared, Reserved, Pool };
  Kind kind = Kind::Shared;
  std::string name;

  static Owner shared() { return {}; }
  static Owner reserved(std::string name) { return {Kind::Reserved, std::move(name)}; }
  static Owner pool(std::string name) { return {Kind::Pool, std::move(name)}; }
  auto operator<=>(const Owner&) const = default;
};

// CPU-address range [start, end).
struct Span {
  uint32_t start = 0;
  uint32_t end = 0;
  bool operator==(const Span&) const = default;
};

// Per bank, ascending free CPU-address ranges, kept sorted and merged.
struct FreeSpace {
  std::map<uint8_t, std::vector<Span>> banks;

  // Adds [start, end); an empty range does nothing. Touching ranges merge.
  void free(uint8_t bank, uint16_t start, uint32_t end);
  bool operator==(const FreeSpace&) const = default;
};

// A row of the static free-range table.
struct FreeRange {
  Owner::Kind kind;
  std::string_view owner;  // empty for shared rows
  std::string_view description;
  uint8_t bank;
  uint16_t start;
  uint32_t end;
};
std::span<const FreeRange> free_range_table();
// The owner of the reserved rows under the game program's hooks on free fixed-bank bytes
// ($D3BB, $D3BE): no pass is given or writes them.
inline constexpr std::string_view kHookBytesOwner = "enhancement hooks";

struct ClaimedRange {
  uint8_t bank;
  uint16_t start;
  uint32_t end;
  bool operator==(const ClaimedRange&) const = default;
};
// The rows owned by exactly `owner`, in table order.
std::vector<ClaimedRange> claimed_ranges(const Owner& owner);

// Whether a PRG offset lies in the CPU range [start, end) of a bank. A range of the fixed bank 7
// covers both the 128 KiB and the 256 KiB position of that bank.
bool prg_range_covers(uint8_t bank, uint32_t start, uint32_t end, uint32_t offset);

// Whether the allowance table lets `later` overwrite a byte that `earlier` wrote.
bool shared_write_allowed(Area area, uint32_t offset, std::string_view earlier, std::string_view later);

struct WriteConflict {
  std::string first;   // the earlier writer
  std::string second;  // the later writer
  uint32_t offset = 0;
  bool chr = false;

  // "PRG byte 0x1C000 written by start and then by items"
  std::string message() const;
  bool operator==(const WriteConflict&) const = default;
};

struct WriteRun {
  std::string writer;
  uint32_t offset = 0;
  uint32_t len = 0;
  bool chr = false;
  bool operator==(const WriteRun&) const = default;
};

// iNES header of a mapper-1 image: "NES" 1A, the unit counts, 0x10, zeros.
std::array<uint8_t, 16> ines_header(uint8_t prg_units, uint8_t chr_units);

class Rom {
 public:
  // A 0x40000-byte body (128 KiB PRG + 128 KiB CHR) or a 0x60000-byte one (256 KiB PRG).
  static Result<Rom> from_body(std::span<const uint8_t> body);

  std::vector<uint8_t> prg, chr;
  std::vector<std::string> writers;  // a writer's tag is its position + 1
  std::vector<uint8_t> prg_owner, chr_owner;
  uint8_t writer = 0;  // current writer's tag; 0 = none
  std::vector<WriteConflict> conflicts;
  std::map<Owner, FreeSpace> pools;
  FreeSpace expansion_free;

  // Looks `name` up in the writer list, appending it when new, and returns its tag.
  uint8_t writer_tag(std::string_view name);
  // Makes `name` the current writer (registering it when new).
  void set_writer(std::string_view name) { writer = writer_tag(name); }
  // The name of a tag, "?" when it has none.
  std::string_view writer_name(uint8_t tag) const;

  size_t banks() const { return prg.size() / kBankSize; }
  // PRG offset of the fixed bank seen at $C000-$FFFF.
  size_t last_bank_start() const;

  Result<uint8_t> read(uint32_t offset) const;
  Result<std::span<const uint8_t>> read_slice(uint32_t offset, size_t len) const;
  Result<uint32_t> cpu_offset(uint8_t bank, uint16_t addr) const;
  Result<uint8_t> read_cpu(uint8_t bank, uint16_t addr) const;

  Result<void> write(uint32_t offset, std::span<const uint8_t> bytes);
  Result<void> write_cpu(uint8_t bank, uint16_t addr, std::span<const uint8_t> bytes);
  Result<void> write_chr(uint32_t offset, std::span<const uint8_t> bytes);
  // Writes every chunk in order with write_cpu; stops at the first error.
  Result<void> apply_asm(uint8_t bank, const asm_::Assembled& patch);

  // Records the current writer as the owner of the range; the range must lie inside the area.
  void claim(Area area, uint32_t offset, size_t len);

  // Takes `len` bytes of vanilla padding in `bank` (the writer's own pool first, then the shared
  // one) and returns their CPU address. The bytes are neither written nor claimed.
  Result<uint16_t> alloc_vanilla(uint8_t bank, size_t len);

  // PRG offset of a file offset of the vanilla iNES image.
  Result<uint32_t> prg_from_ines(size_t file_offset) const;

  std::vector<WriteRun> write_runs() const;
  Rom clone() const { return *this; }
};

}  // namespace vl_rando::rom
