#pragma once
// The randomizer's one error type. Only the retry kind makes the driver start a new attempt.
#include <cstdint>
#include <expected>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "vl_base/format.hpp"

namespace vl_rando {

class RandoError {
 public:
  enum class Kind : uint8_t { Rom, Flags, Retry, Exhausted, Asm, Text, Ips, Ownership, Plain };

  static RandoError rom(std::string text) { return {Kind::Rom, std::move(text)}; }
  static RandoError flags(std::string text) { return {Kind::Flags, std::move(text)}; }
  static RandoError retry(std::string text) { return {Kind::Retry, std::move(text)}; }
  static RandoError exhausted(uint32_t attempts, std::string last) {
    RandoError e{Kind::Exhausted, std::move(last)};
    e.attempts_ = attempts;
    return e;
  }
  static RandoError asm_(std::string text) { return {Kind::Asm, std::move(text)}; }
  static RandoError text(std::string text) { return {Kind::Text, std::move(text)}; }
  static RandoError ips(std::string text) { return {Kind::Ips, std::move(text)}; }
  static RandoError ownership(std::string text) { return {Kind::Ownership, std::move(text)}; }
  static RandoError plain(std::string text) { return {Kind::Plain, std::move(text)}; }

  Kind kind() const { return kind_; }

  std::string message() const {
    switch (kind_) {
      case Kind::Rom: return "ROM: " + text_;
      case Kind::Flags: return "flags: " + text_;
      case Kind::Retry: return "retry: " + text_;
      case Kind::Exhausted: return fmt::format("no valid seed after {} attempts (last: {})", attempts_, text_);
      case Kind::Asm: return "patch assembly: " + text_;
      case Kind::Text: return "text: " + text_;
      case Kind::Ips: return "IPS: " + text_;
      case Kind::Ownership:
      case Kind::Plain: return text_;
    }
    return text_;
  }

  bool operator==(const RandoError&) const = default;

 private:
  RandoError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
  uint32_t attempts_ = 0;
};

template <class T>
using Result = std::expected<T, RandoError>;

}  // namespace vl_rando

template <>
inline constexpr bool vl_base::format_by_message<vl_rando::RandoError> = true;
