#pragma once
// {fmt} support for error values: a type opts in with `format_by_message<T> = true` and is then
// formatted as its one-line `message()`.
#include <fmt/format.h>

#include <string_view>

namespace vl_base {

template <class T>
inline constexpr bool format_by_message = false;

}  // namespace vl_base

template <class T>
  requires vl_base::format_by_message<T>
struct fmt::formatter<T> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const T& value, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(value.message(), ctx);
  }
};
