// Every row of json_cases.tsv: a type, a reading mode, an input and the exact result (the
// compact JSON written back, or the error text with its position).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "json_test_types.h"

namespace zorva::json_test {
namespace {

std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char c = s[i + 1];
      if (c == 'n') {
        out += '\n';
        i += 2;
      } else if (c == 't') {
        out += '\t';
        i += 2;
      } else if (c == 'r') {
        out += '\r';
        i += 2;
      } else if (c == '\\') {
        out += '\\';
        i += 2;
      } else if (c == 'x') {
        out += static_cast<char>(std::stoi(s.substr(i + 2, 2), nullptr, 16));
        i += 4;
      } else {
        out += s[i++];
      }
    } else {
      out += s[i++];
    }
  }
  return out;
}

TEST(JsonConformance, EveryCaseOfTheTable) {
  std::ifstream f(std::string(ZORVA_SOURCE_DIR) + "/zorva-base/tests/json_cases.tsv");
  ASSERT_TRUE(f.good());
  std::string line;
  int rows = 0;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    std::string type, mode, input, expected;
    std::getline(ls, type, '\t');
    std::getline(ls, mode, '\t');
    std::getline(ls, input, '\t');
    std::getline(ls, expected);
    ++rows;
    EXPECT_EQ(run_case(type, mode, unescape(input)), expected) << type << " " << mode << " " << input;
  }
  EXPECT_GT(rows, 1000);
}

}  // namespace
}  // namespace zorva::json_test
