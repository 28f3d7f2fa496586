// Numbers that several processes collect together: before a harvest keeps the
// new numbers of a page it claims them, and a number another process claimed
// first is skipped, so no two processes keep (and print) the same number.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "harvest/result_list.h"

namespace zorvek {

class NumberClaims {
 public:
  virtual ~NumberClaims() = default;
  // The new numbers of one page, in one exchange; each row holds everything
  // but the sequence. Gives the numbers this process may keep: the others
  // are held by another process. Numbers whose answer cannot be had (the
  // shared store is out of reach) are given too: kept here rather than lost.
  virtual std::unordered_set<std::string> claim(const std::vector<ResultRow>& rows) = 0;
};

}  // namespace zorvek
