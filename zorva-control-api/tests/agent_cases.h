#pragma once
// The request cases of tests/data/agent_requests.tsv, shared by the decoding test and the
// schema peer test.
#include <fstream>
#include <string>
#include <vector>

namespace zorva::agent::test {

struct RequestCase {
  int line = 0;
  std::string tool;
  std::string args;      // JSON text; "-" for a call without arguments
  std::string expected;  // "OK {...}" or "ERR CODE message"
  std::string schema;    // "valid", "invalid" or "-"
};

inline std::vector<RequestCase> request_cases() {
  std::vector<RequestCase> out;
  std::ifstream f(std::string(ZORVA_TEST_DATA) + "/agent_requests.tsv");
  std::string line;
  for (int n = 1; std::getline(f, line); ++n) {
    if (line.empty() || line[0] == '#') continue;
    RequestCase c;
    c.line = n;
    std::size_t a = line.find('\t'), b = line.find('\t', a + 1), d = line.find('\t', b + 1);
    c.tool = line.substr(0, a);
    c.args = line.substr(a + 1, b - a - 1);
    c.expected = line.substr(b + 1, d - b - 1);
    c.schema = d == std::string::npos ? "-" : line.substr(d + 1);
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace zorva::agent::test
