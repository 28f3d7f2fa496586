#include "harvest/page_numbers.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "text/ansi_text.h"

namespace zorvek {

namespace {

std::uint64_t asInteger(const FoundNumber& number) {
  std::uint64_t value = 0;
  for (char digit : number.digits) value = value * 10 + static_cast<std::uint64_t>(digit - '0');
  return value;
}

}  // namespace

// The detector costs about a tenth of a millisecond a kilobyte, so an
// undeclared page is only looked at when its full-width characters could
// change what the scan finds.
PageEncoding scanEncoding(std::string_view contentType, std::string_view text) {
  const PageEncoding declared = declaredEncoding(contentType, text);
  if (declared != PageEncoding::Unknown || !fullWidthCouldMatter(text)) return declared;
  return detectedEncoding(text);
}

std::vector<FoundNumber> findPageNumbers(std::string_view contentType, std::string_view body,
                                         const NumberRules& rules) {
  const std::string_view text = text::untilZero(body);
  const PageEncoding encoding = rules.needsEncoding() ? scanEncoding(contentType, text) : PageEncoding::Unknown;
  return findNumbers(text, rules, encoding);
}

StreamedPageScan::StreamedPageScan(NumberRules rules, bool firstOfEachNumber)
    : rules_(std::move(rules)), firstOfEachNumber_(firstOfEachNumber) {
  restart({});
}

void StreamedPageScan::restart(std::string_view contentType) {
  contentType_ = contentType;
  encoding_ = PageEncoding::Unknown;
  encodingKnown_ = !rules_.needsEncoding();
  ended_ = false;
  buffer_.clear();
  base_ = resume_ = lastEnd_ = 0;
  alignedBase_ = true;
  found_.clear();
  listed_.clear();
}

void StreamedPageScan::take(std::string_view bytes) {
  if (ended_) return;
  if (const void* zero = std::memchr(bytes.data(), '\0', bytes.size())) {
    bytes = bytes.substr(0, static_cast<std::size_t>(static_cast<const char*>(zero) - bytes.data()));
    ended_ = true;
  }
  buffer_.append(bytes);
  if (!encodingKnown_) {
    if (buffer_.size() < kEncodingWindowBytes) return;
    settleEncoding();
  }
  scan(false);
}

std::vector<FoundNumber> StreamedPageScan::finish() {
  ended_ = true;
  if (!encodingKnown_) settleEncoding();
  scan(true);
  return std::move(found_);
}

// The page's first window decides as the whole page would: when full-width
// characters cannot matter anywhere, every encoding finds the same numbers,
// so the detector's answer over the window does no harm.
void StreamedPageScan::settleEncoding() {
  const PageEncoding declared = declaredEncoding(contentType_, buffer_);
  encoding_ = declared != PageEncoding::Unknown ? declared : detectedEncoding(buffer_);
  encodingKnown_ = true;
}

void StreamedPageScan::scan(bool toTheEnd) {
  const bool plain = rules_.plainScan();
  const std::size_t ahead = plain ? kPlainLookAhead : kScanLookAhead;
  ScanWindow window;
  window.from = resume_ - base_;
  window.lastEnd = lastEnd_ > base_ ? lastEnd_ - base_ : 0;
  window.alignedStart = alignedBase_;
  if (!toTheEnd) {
    if (buffer_.size() <= window.from + ahead) return;  // nothing can be settled yet
    window.limit = buffer_.size() - ahead;
  }
  WindowScanResult result = findNumbersInWindow(buffer_, rules_, encoding_, window);
  for (FoundNumber& number : result.found) {
    number.begin += base_;
    number.end += base_;
    lastEnd_ = number.end;
    if (firstOfEachNumber_ && !listed_.insert(asInteger(number)).second) continue;
    found_.push_back(number);
  }
  resume_ = base_ + result.resume;
  if (toTheEnd) return;
  const std::size_t behind = plain ? 0 : kScanLookBehind;
  const std::size_t keepFrom = std::max(base_, resume_ > behind ? resume_ - behind : 0);
  forget(keepFrom - base_);
}

// Drops the buffer's first bytes, following the characters of code page 936
// text across them.
void StreamedPageScan::forget(std::size_t bytes) {
  if (bytes == 0) return;
  if (encoding_ == PageEncoding::Gbk) {
    std::size_t k = alignedBase_ ? 0 : 1;
    while (k < bytes) k += static_cast<unsigned char>(buffer_[k]) >= 0x81 ? 2 : 1;
    alignedBase_ = k == bytes;
  }
  buffer_.erase(0, bytes);
  base_ += bytes;
}

}  // namespace zorvek
