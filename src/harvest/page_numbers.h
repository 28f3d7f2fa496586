// The numbers of a fetched page: up to its first zero byte, with full-width
// digits read in the page's encoding. A page is scanned whole, or piece by
// piece as its bytes arrive, with the same numbers either way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "harvest/number_scan.h"
#include "net/body_sink.h"
#include "net/page_encoding.h"

namespace zorvek {

// The encoding the number forms read a page in: the declared one, else the
// detector's when full-width characters could change what is found.
PageEncoding scanEncoding(std::string_view contentType, std::string_view text);

// Every number of a whole page's body.
std::vector<FoundNumber> findPageNumbers(std::string_view contentType, std::string_view body,
                                         const NumberRules& rules);

// The same scan over a body handed over in pieces. It keeps a few bytes
// between pieces (kPlainLookAhead for the plain scan, the widest form's reach
// for the others), and, when the rules need the page's encoding, the page's
// first kEncodingWindowBytes until they have all come.
class StreamedPageScan : public BodySink {
 public:
  // With `firstOfEachNumber`, a number found again is not listed again
  // (a large page may repeat one number thousands of times).
  explicit StreamedPageScan(NumberRules rules, bool firstOfEachNumber = false);

  // A new body begins (the first, or one fetched again): what came before is forgotten.
  void restart(std::string_view contentType) override;
  void take(std::string_view bytes) override;
  // The body has ended: its numbers, as findPageNumbers gives them. Once.
  std::vector<FoundNumber> finish();

  // The bytes held between pieces.
  std::size_t carried() const { return buffer_.size(); }

 private:
  void settleEncoding();
  void scan(bool toTheEnd);
  void forget(std::size_t bytes);

  NumberRules rules_;
  std::string contentType_;
  PageEncoding encoding_ = PageEncoding::Unknown;
  bool encodingKnown_ = false;
  bool ended_ = false;       // the first zero byte has come
  std::string buffer_;       // the body's bytes from base_ on
  std::size_t base_ = 0;     // offset of buffer_[0] in the body
  std::size_t resume_ = 0;   // everything before it is settled (body offset)
  std::size_t lastEnd_ = 0;  // where the last number found ended (body offset)
  bool alignedBase_ = true;  // buffer_[0] starts a character of code page 936 text
  std::vector<FoundNumber> found_;
  bool firstOfEachNumber_;
  std::unordered_set<std::uint64_t> listed_;  // with firstOfEachNumber_: the numbers in found_
};

}  // namespace zorvek
