/*
 * Turns a RandoError into the text shown for it, choosing by kind whether a prefix or the attempt
 * count goes with the stored text.
 */
#include "vl_rando/error.hpp"

#include <fmt/format.h>

#include "vl_rando/sideview.hpp"

namespace vl_rando {

// Defined here because the header only forward-declares SideviewError, and calling e.message()
// needs the complete type.
RandoError::RandoError(const sideview::SideviewError& e) : RandoError(Kind::Rom, e.message()) {}

std::string RandoError::message() const {
  switch (kind) {
    case Kind::Rom: return fmt::format("ROM: {}", text);
    case Kind::Flags: return fmt::format("flags: {}", text);
    case Kind::Retry: return fmt::format("retry: {}", text);
    case Kind::Exhausted: return fmt::format("no valid seed after {} attempts (last: {})", attempts, text);
    case Kind::Asm: return fmt::format("patch assembly: {}", text);
    case Kind::Text: return fmt::format("text: {}", text);
    case Kind::Ips: return fmt::format("IPS: {}", text);
    case Kind::Ownership:
    case Kind::Plain: return text;
  }
  return text;
}

}  // namespace vl_rando
