#pragma once
// Golden texts of the report tests, kept under tests/data/report/.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace zorva::cli::report::testing {

inline std::string golden(const std::string& name) {
  std::ifstream in(std::string(ZORVA_TEST_DATA) + "/report/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing golden file " << name;
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  // The files end with one line feed; the reports carry none of their own.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace zorva::cli::report::testing
