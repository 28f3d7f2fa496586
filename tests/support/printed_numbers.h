// The numbers of the shared-session fixtures, and how often zorvek-cli printed each.
#pragma once

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace zorvek::test {

// Number n (below 10,000) of segment 1380013 (移动 广东 广州).
inline std::string number(int n) {
  std::string digits = std::to_string(n);
  return "1380013" + std::string(4 - digits.size(), '0') + digits;
}

// The tab-separated fields of one printed row.
inline std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> result;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, '\t');) result.push_back(field);
  return result;
}

// How many times each number was printed (column 2 of tsv rows).
inline std::map<std::string, int> printed(const std::string& out) {
  std::map<std::string, int> counts;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const std::size_t tab = line.find('\t');
    ++counts[line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1)];
  }
  return counts;
}

// Numbers first..last (numberOf(n)) each once: what `printed` gives for a run
// that kept every number of those pages once.
inline std::map<std::string, int> numbersOnce(int first, int last, std::string (*numberOf)(int) = number) {
  std::map<std::string, int> counts;
  for (int n = first; n <= last; ++n) counts[numberOf(n)] = 1;
  return counts;
}

}  // namespace zorvek::test
