#pragma once
// The randomizer's one error type. Only `Retry` makes the driver start a new whole-run attempt;
// every other kind ends the run.
#include <cstdint>
#include <expected>
#include <string>

#include "vl_base/format.hpp"
#include "vl_rando/asm.hpp"
#include "vl_rando/ips.hpp"
#include "vl_rando/rom.hpp"

namespace vl_rando {

namespace sideview {
struct SideviewError;
}

struct RandoError {
  enum class Kind : uint8_t {
    Rom,        // "ROM: {}"
    Flags,      // "flags: {}"
    Retry,      // "retry: {}"
    Exhausted,  // "no valid seed after {} attempts (last: {})"
    Asm,        // "patch assembly: {}"
    Text,       // "text: {}"
    Ips,        // "IPS: {}"
    Ownership,  // the text alone
    Plain,      // the text alone
  };

  Kind kind = Kind::Plain;
  std::string text;       // for Exhausted: the last retry text
  uint32_t attempts = 0;  // Exhausted only

  RandoError(Kind kind, std::string text, uint32_t attempts = 0)
      : kind(kind), text(std::move(text)), attempts(attempts) {}
  // ROM-model errors keep their own text.
  RandoError(const rom::Error& e) : RandoError(Kind::Rom, e.text) {}
  // "asm line {}: {}"
  RandoError(const asm_::AsmError& e) : RandoError(Kind::Asm, e.text()) {}
  RandoError(const ips::Error& e) : RandoError(Kind::Ips, e.text) {}
  // "ROM: {}" with the scene format's text.
  RandoError(const sideview::SideviewError& e);

  static RandoError retry(std::string text) { return {Kind::Retry, std::move(text)}; }
  static RandoError plain(std::string text) { return {Kind::Plain, std::move(text)}; }
  static RandoError rom(std::string text) { return {Kind::Rom, std::move(text)}; }

  std::string message() const;
  bool operator==(const RandoError&) const = default;
};

template <class T>
using Result = std::expected<T, RandoError>;

}  // namespace vl_rando

template <>
inline constexpr bool vl_base::format_by_message<vl_rando::RandoError> = true;
