// Numbers that several processes collect together: before a harvest keeps a
// new number it claims it, and a number another process claimed first is
// skipped, so no two processes keep (and print) the same number.
#pragma once

#include <string>

#include "harvest/result_list.h"

namespace zorvek {

class NumberClaims {
 public:
  virtual ~NumberClaims() = default;
  // Called in the harvest's locked step for a number it is about to keep;
  // `row` holds everything but the sequence. False: another process holds it.
  // An answer that cannot be had (the shared store is out of reach) is true:
  // the number is kept here rather than lost.
  virtual bool claim(const ResultRow& row) = 0;
};

}  // namespace zorvek
