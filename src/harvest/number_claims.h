// Numbers that several processes collect together: before a harvest keeps the
// new numbers of a page it claims them, and a number another process claimed
// first is skipped, so no two processes keep (and print) the same number.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "harvest/result_list.h"

namespace zorvek {

// What a page's claim gave.
struct PageClaim {
  // The numbers this process may keep: the others are held by another
  // process. Numbers whose answer cannot be had (the shared store is out of
  // reach) are given too: kept here rather than lost.
  std::unordered_set<std::string> mine;
  // Numbers the shared store could not settle (it kept refusing the claim):
  // skipped as if another process held them, so none is printed twice.
  int unsettled = 0;
  // Names the open claim for `settle` (0: nothing to settle).
  std::uint64_t id = 0;
};

class NumberClaims {
 public:
  virtual ~NumberClaims() = default;
  // The new numbers of one page, in page order; each row holds everything,
  // its sequence being the one it gets when every number of the page, and
  // of the pages claimed before it and not yet settled, is kept. The claim
  // stays open until `settle`; several pages' claims may be open at once,
  // and claims made at the same moment share one exchange with the store.
  virtual PageClaim claim(const std::vector<ResultRow>& rows) = 0;
  // Ends an open claim: the claimed numbers the page appended become the
  // session's, with the sequences they were appended under; the others (the
  // run stopped before it kept them) are released for any process to take.
  virtual void settle(std::uint64_t claim) = 0;
};

}  // namespace zorvek
