/*
 * Pins down what the command-line parser accepts and the exact layout of the usage text. Each
 * parse result, whether settings, help or an error, is flattened to one string, so a single table
 * can compare them all. The usage text is split into lines and checked for wording and column
 * alignment.
 */
#include "vl_signal/cli.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vl_signal {
namespace {

struct ArgsCase {
  std::vector<std::string> args;
  std::string want;  // "help", "run <addr> <verbose>", or the usage error
};

// An error comes back unchanged, so the table must hold its full wording. Help is ruled out first
// because std::get throws if the command doesn't hold a Config.
std::string show(const std::expected<Command, std::string>& r) {
  if (!r) return r.error();
  if (std::holds_alternative<ShowHelp>(*r)) return "help";
  const auto& c = std::get<Config>(*r);
  return "run " + addr_text(c.bind) + (c.verbose ? " verbose" : "");
}

TEST(ParseArgs, Cases) {
  const std::string addr_err = "invalid socket address syntax (expected IP:PORT)";
  // Order matters in these rows: the last --bind wins, while the first help flag or unknown
  // argument settles the result. --bind takes whatever follows as its address, so "--bind
  // --verbose" is a bad address.
  const std::vector<ArgsCase> cases = {
      {{}, "run 0.0.0.0:3536"},
      {{"--verbose"}, "run 0.0.0.0:3536 verbose"},
      {{"--bind", "127.0.0.1:0"}, "run 127.0.0.1:0"},
      {{"--bind", "127.0.0.1:1", "--bind", "[::1]:2"}, "run [::1]:2"},
      {{"--verbose", "--help"}, "help"},
      {{"-h", "--nonsense"}, "help"},
      {{"--nonsense", "--help"}, "unknown argument --nonsense"},
      {{"--bind"}, "--bind expects ADDR (e.g. 0.0.0.0:3536)"},
      {{"--bind", "--verbose"}, "--bind --verbose: " + addr_err},
      {{"--bind", "127.0.0.1"}, "--bind 127.0.0.1: " + addr_err},
      {{"--bind", "localhost:3536"}, "--bind localhost:3536: " + addr_err},
      {{"--bind", ":3536"}, "--bind :3536: " + addr_err},
      {{"--bind", "127.0.0.1:65536"}, "--bind 127.0.0.1:65536: " + addr_err},
      {{"--bind", "127.0.0.1:+5"}, "--bind 127.0.0.1:+5: " + addr_err},
      {{"--bind", "::1:5"}, "--bind ::1:5: " + addr_err},
      {{"--bind", "[::1]"}, "--bind [::1]: " + addr_err},
      {{"--bind", "1.2.3:5"}, "--bind 1.2.3:5: " + addr_err},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(show(parse_args(c.args)), c.want) << joined;
  }
}

TEST(Usage, ShapeAndColumns) {
  std::vector<std::string> lines;
  std::string_view rest = kUsage;
  for (size_t nl; (nl = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(nl + 1))
    lines.emplace_back(rest.substr(0, nl));
  // The text after the last newline is a line too, so a trailing newline in kUsage would give a
  // ninth, empty line and fail the count.
  lines.emplace_back(rest);
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "usage: vl-signal [--bind ADDR] [--verbose] [--help]");
  EXPECT_EQ(lines[1], "  --bind ADDR   listen address (default 0.0.0.0:3536)");
  EXPECT_TRUE(lines[2].starts_with("  --verbose     ")) << lines[2];
  // The prefix above is 16 characters, so index 16 is where the description must start, level with
  // the other options.
  EXPECT_NE(lines[2][16], ' ');
  EXPECT_EQ(lines[3], "  --help        show this help");
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[5], "Rooms are URL paths: ws://HOST:3536/vl-<room>, two peers per room.");
  EXPECT_TRUE(lines[6].starts_with("No TLS: for wss:// put vl-signal behind a TLS reverse proxy"));
  EXPECT_TRUE(lines[6].ends_with("."));
  EXPECT_EQ(lines[7], "exit: 0 ok, 1 bind/serve error, 2 usage error");
}

}  // namespace
}  // namespace vl_signal
