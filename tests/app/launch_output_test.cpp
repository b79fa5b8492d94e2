/*
 * Checks which port is read from the text a starting service prints, with 8080 as the answer when
 * none can be used.
 */
#include <gtest/gtest.h>

#include "service/contract.hpp"

namespace corvane::service {
namespace {

TEST(LaunchOutput, LastPortLineDecides) {
  struct Case {
    std::string output;
    std::int64_t port;
  };
  // An unusable last PORT line does not fall back to an earlier one: 8123 followed by "abc" gives
  // 8080. Signs are accepted, but a space or a carriage return spoils the number.
  const Case cases[] = {
      {"", 8080},
      {"starting\nPORT=8123\n", 8123},
      {"PORT=8123", 8123},
      {"PORT=8123\nPORT=9000\n", 9000},
      {"PORT=8123\nPORT=abc\n", 8080},
      {"PORT=8123\nPORT=\n", 8080},
      {"PORT=8123\r\n", 8080},
      {"no port here\n", 8080},
      {"PORT=+42\n", 42},
      {"PORT=-1\n", -1},
      {"PORT= 42\n", 8080},
      {"PORT=99999999999999999999\n", 8080},
      {"port=42\n", 8080},
      {" PORT=42\n", 8080},
      {"PORT=42\n\n\nlog line\n", 42},
      {std::string("PORT=42\n\xff\n"), 8080},  // output that is not UTF-8 counts as empty
      {"caf\xc3\xa9\nPORT=7\n", 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(portFromLaunchOutput(c.output), c.port) << ::testing::PrintToString(c.output);
  }
}

}  // namespace
}  // namespace corvane::service
