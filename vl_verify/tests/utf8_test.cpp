/*
 * These tests run each byte string through check(), which finds the first fault and its byte
 * index, and through lossy(), which puts U+FFFD in place of bad bytes. One table holds both
 * results, so the two must agree on what is valid.
 */
#include "vl_verify/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vl_verify::utf8 {
namespace {

// The span borrows the string's bytes, so the string must outlive it.
std::span<const uint8_t> bytes_of(const std::string& s) {
  return std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

TEST(Utf8, FaultsAndLossyText) {
  struct Case {
    std::string in;
    std::string fault;  // empty: valid
    std::string lossy;
  };
  // A cut-off sequence that began well is one fault and one replacement: E2 82 before "y" counts
  // as 2 bytes. After E0, ED or F4 a second byte outside the allowed range spoils the lead byte
  // alone, and each following byte is replaced separately. Input that ends inside a sequence is
  // called incomplete instead of invalid.
  const Case cases[] = {
      {"", "", ""},
      {"plain \xC3\xA9 \xF0\x9F\x98\x80", "", "plain \xC3\xA9 \xF0\x9F\x98\x80"},
      {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2", "ab\xEF\xBF\xBD"},
      {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"x\xE2\x82y", "invalid utf-8 sequence of 2 bytes from index 1", "x\xEF\xBF\xBDy"},
      {"\xF0\x9F\x98z", "invalid utf-8 sequence of 3 bytes from index 0", "\xEF\xBF\xBDz"},
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"ok\xE2\x82", "incomplete utf-8 byte sequence from index 2", "ok\xEF\xBF\xBD"},
      {"\xC3", "incomplete utf-8 byte sequence from index 0", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    auto fault = check(bytes_of(c.in));
    EXPECT_EQ(fault ? fault->describe() : "", c.fault) << c.in;
    EXPECT_EQ(lossy(bytes_of(c.in)), c.lossy) << c.in;
  }
}

}  // namespace
}  // namespace vl_verify::utf8
