// Reading captured command outputs under tests/fixtures/<ostype>/.
#pragma once
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

// A missing file fails the test without stopping it: the text returned is then empty, and the
// caller parses that.
inline std::string fixture(const std::string& os, const std::string& name) {
  std::ifstream in(std::string(TQ_FIXTURES) + "/" + os + "/" + name);
  EXPECT_TRUE(in.good()) << "missing fixture " << os << "/" << name;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
