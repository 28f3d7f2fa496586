/*
 * Settles a page's encoding from up to three sources, tried in turn: the Content-Type value, a
 * meta element, then ICU's detector. Each source yields a charset name, and encodingOfCharsetName
 * turns it into the enum. Only Unknown passes the question on to the next source; Other counts as
 * an answer and ends the search. No state is kept between calls.
 */
#include "net/page_encoding.h"

#include <unicode/ucsdet.h>

#include <algorithm>
#include <memory>
#include <string>

#include "text/ansi_text.h"

namespace zorvek {

namespace {

constexpr std::size_t kMetaWindow = 4096;
// Enough Chinese text for the detector to tell GBK from UTF-8; more only
// costs time (about 0.1 ms a kilobyte).
constexpr std::size_t kDetectorSample = kEncodingWindowBytes;
// Keeps the header's promise that bytes past kEncodingWindowBytes change no answer, should the
// meta window ever grow.
static_assert(kMetaWindow <= kEncodingWindowBytes);

bool isNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == ':';
}

// The value after "charset" at `at` in `text`: "charset = \"gbk\"" -> gbk.
std::string_view charsetValueAt(std::string_view text, std::size_t at) {
  std::size_t i = at + 7;  // past "charset"
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  // An empty result tells the callers to look further: in "charsets=gbk" an 's' stands where '='
  // must be.
  if (i >= text.size() || text[i] != '=') return {};
  ++i;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '"' || text[i] == '\'')) ++i;
  std::size_t end = i;
  while (end < text.size() && isNameByte(text[end])) ++end;
  return text.substr(i, end - i);
}

}  // namespace

PageEncoding encodingOfCharsetName(std::string_view name) {
  if (name.empty()) return PageEncoding::Unknown;
  const std::string lower = text::lowerAscii(name);
  for (const char* gbk : {"gbk", "gb2312", "gb18030", "gb_2312-80", "x-gbk", "cp936", "windows-936", "ms936",
                          "euc-cn", "x-euc-cn", "csgb2312", "chinese"}) {
    if (lower == gbk) return PageEncoding::Gbk;
  }
  if (lower == "utf-8" || lower == "utf8") return PageEncoding::Utf8;
  return PageEncoding::Other;
}

PageEncoding encodingFromContentType(std::string_view contentType) {
  const std::string lower = text::lowerAscii(contentType);
  // Goes on past a "charset" without a value: in "charset; charset=gbk" the first gives nothing
  // and the second gives gbk.
  for (std::size_t at = lower.find("charset"); at != std::string::npos; at = lower.find("charset", at + 1)) {
    const std::string_view value = charsetValueAt(contentType, at);
    if (!value.empty()) return encodingOfCharsetName(value);
  }
  return PageEncoding::Unknown;
}

PageEncoding encodingFromMeta(std::string_view page) {
  const std::string_view window = page.substr(0, std::min(page.size(), kMetaWindow));
  const std::string lower = text::lowerAscii(window);
  for (std::size_t meta = lower.find("<meta"); meta != std::string::npos; meta = lower.find("<meta", meta + 5)) {
    const std::size_t close = lower.find('>', meta);
    const std::string_view tag =
        std::string_view(lower).substr(meta, close == std::string::npos ? std::string::npos : close - meta);
    const std::size_t at = tag.find("charset");
    if (at == std::string_view::npos) continue;
    // Offsets found in the lowered copy are used on the original bytes, so lowerAscii must keep
    // the length. Cutting at the tag's end stops the value from being read out of later markup.
    const std::string_view value = charsetValueAt(window.substr(meta, tag.size()), at);
    if (!value.empty()) return encodingOfCharsetName(value);
  }
  return PageEncoding::Unknown;
}

PageEncoding detectedEncoding(std::string_view page) {
  if (page.empty()) return PageEncoding::Unknown;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCharsetDetector, decltype(&ucsdet_close)> detector(ucsdet_open(&status), &ucsdet_close);
  if (U_FAILURE(status)) return PageEncoding::Unknown;
  ucsdet_enableInputFilter(detector.get(), true);  // markup says nothing of the text's encoding
  // ICU reads the caller's bytes in place, so `page` must outlive the detection. The sample bound
  // also keeps the size within int32_t. A failure here stays in `status`, makes the next call do
  // nothing and is caught by the check after it.
  ucsdet_setText(detector.get(), page.data(), static_cast<int32_t>(std::min(page.size(), kDetectorSample)), &status);
  const UCharsetMatch* match = ucsdet_detect(detector.get(), &status);
  if (U_FAILURE(status) || match == nullptr) return PageEncoding::Unknown;
  const char* name = ucsdet_getName(match, &status);
  if (U_FAILURE(status) || name == nullptr) return PageEncoding::Unknown;
  // The name belongs to the detector, so it is mapped before the detector closes.
  return encodingOfCharsetName(name);
}

PageEncoding declaredEncoding(std::string_view contentType, std::string_view page) {
  // A header with charset=big5 gives Other, and a meta element naming gbk is then not consulted.
  if (PageEncoding header = encodingFromContentType(contentType); header != PageEncoding::Unknown) return header;
  return encodingFromMeta(page);
}

PageEncoding pageEncoding(std::string_view contentType, std::string_view page) {
  if (PageEncoding declared = declaredEncoding(contentType, page); declared != PageEncoding::Unknown) return declared;
  return detectedEncoding(page);
}

}  // namespace zorvek
