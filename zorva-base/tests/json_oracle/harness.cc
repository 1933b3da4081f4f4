/*
 * Reads cases from standard input, one per line as type, mode and input separated by tabs, undoes
 * the backslash escapes in the input, and prints the result of run_case for each case in the same
 * order.
 */
#include "json_test_types.h"
#include <iostream>
#include <string>
static std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char c = s[i + 1];
      if (c == 'n') { out += '\n'; i += 2; } else if (c == 't') { out += '\t'; i += 2; } else if (c == 'r') { out += '\r'; i += 2; }
      else if (c == '\\') { out += '\\'; i += 2; }
      else if (c == 'x') { out += (char)std::stoi(s.substr(i + 2, 2), nullptr, 16); i += 4; }
      else { out += s[i]; i += 1; }
    } else { out += s[i]; i += 1; }
  }
  return out;
}
int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    auto t1 = line.find('\t'); auto t2 = line.find('\t', t1 + 1);
    std::string ty = line.substr(0, t1), mode = line.substr(t1 + 1, t2 - t1 - 1);
    // Further tabs stay in the input; without a second tab it is empty.
    std::string input = t2 == std::string::npos ? "" : unescape(line.substr(t2 + 1));
    std::cout << zorva::json_test::run_case(ty, mode, input) << "\n";
  }
}
