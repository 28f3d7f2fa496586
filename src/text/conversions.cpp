#include "text/conversions.h"

#include <unicode/ucnv.h>

#include <cstring>
#include <memory>

#include "text/ansi_text.h"

namespace zorvek {

namespace {

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

Converter open(const char* name) {
  UErrorCode status = U_ZERO_ERROR;
  Converter c(ucnv_open(name, &status));
  if (U_FAILURE(status)) return nullptr;
  return c;
}

// ICU converters keep conversion state and must not be shared between
// threads, so every thread that converts gets its own pair, opened on first use.
// "windows-936-2000" is Microsoft's table for code page 936; unmappable
// characters become its substitution byte "?".
struct ThreadConverters {
  Converter ansi = open("windows-936-2000");
  Converter utf8 = open("UTF-8");
};

ThreadConverters& converters() {
  thread_local ThreadConverters instance;
  return instance;
}

// Converts with ICU's pivoting converter, directly from one charset to the
// other. Invalid input is substituted (U+FFFD on the Unicode side, "?" on the
// code page 936 side), never refused.
std::string convert(UConverter* target, UConverter* source, std::string_view input,
                    std::size_t reserve) {
  std::string out;
  if (input.empty() || target == nullptr || source == nullptr) return out;
  ucnv_reset(target);
  ucnv_reset(source);
  out.resize(reserve);
  UChar pivot[1024];
  UChar* pivotSource = pivot;
  UChar* pivotTarget = pivot;
  const char* in = input.data();
  const char* inEnd = in + input.size();
  std::size_t written = 0;
  while (true) {
    char* outStart = out.data() + written;
    char* outPtr = outStart;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_convertEx(target, source, &outPtr, out.data() + out.size(), &in, inEnd, pivot,
                   &pivotSource, &pivotTarget, pivot + sizeof pivot / sizeof pivot[0],
                   /*reset=*/false, /*flush=*/true, &status);
    written += static_cast<std::size_t>(outPtr - outStart);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(out.size() * 2 + 16);
      continue;
    }
    if (U_FAILURE(status)) written = 0;
    break;
  }
  out.resize(written);
  return out;
}

std::string fromUnits(std::u16string_view units) {
  std::string out;
  UConverter* ansi = converters().ansi.get();
  if (units.empty() || ansi == nullptr) return out;
  ucnv_resetFromUnicode(ansi);
  // Code page 936 needs at most two bytes for one code unit.
  out.resize(units.size() * 2);
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = ucnv_fromUChars(ansi, out.data(), static_cast<int32_t>(out.size()),
                                    reinterpret_cast<const UChar*>(units.data()),
                                    static_cast<int32_t>(units.size()), &status);
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return {};
  out.resize(static_cast<std::size_t>(n));
  return out;
}

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

}  // namespace

std::string utf8ToAnsi(std::string_view bytes) {
  const std::string_view input = text::untilZero(bytes);
  ThreadConverters& c = converters();
  // Every UTF-8 sequence becomes at most two bytes, except an invalid byte,
  // which becomes one "?": the input length is always enough.
  return convert(c.ansi.get(), c.utf8.get(), input, input.size());
}

std::string utf16ToAnsi(std::u16string_view units) {
  const std::size_t zero = units.find(u'\0');
  return fromUnits(zero == std::u16string_view::npos ? units : units.substr(0, zero));
}

std::string percentDecode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    if (text[i] == '%') {
      // The escape takes the next two bytes whatever they are (fewer at the
      // end of the text) and always yields exactly one byte.
      const std::string_view digits = text.substr(i + 1, 2);
      decoded.push_back(static_cast<char>(hexToInt(digits) & 0xFF));
      i += 3;
    } else {
      decoded.push_back(text[i]);
      ++i;
    }
  }
  return utf8ToAnsi(decoded);
}

std::int32_t hexToInt(std::string_view text) {
  // Unsigned arithmetic: long texts wrap around like 32-bit integers do.
  std::uint32_t value = 0;
  for (const char c : text) value = value * 16u + static_cast<std::uint32_t>(hexValue(c));
  return static_cast<std::int32_t>(value);
}

std::string percentEncodeUtf8(std::string_view ansi) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : ansiToUtf8(ansi)) {
    const auto b = static_cast<unsigned char>(c);
    const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                            b == '.' || b == '_' || b == '~';
    if (unreserved) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[b >> 4];
      encoded += kHex[b & 0x0F];
    }
  }
  return encoded;
}

std::string ansiToUtf8(std::string_view ansi) {
  // ANSI text ends at its first zero byte.
  const std::string_view input = text::untilZero(ansi);
  ThreadConverters& c = converters();
  // A single byte becomes at most three UTF-8 bytes.
  return convert(c.utf8.get(), c.ansi.get(), input, input.size() * 3 / 2 + 16);
}

bool isValidUtf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // Skip ASCII eight bytes at a time.
    if (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, s + i, 8);
      if ((w & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    unsigned char low = 0x80;  // allowed range of the second byte
    unsigned char high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;         // no overlong forms
      else if (c == 0xED) high = 0x9F;   // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;         // no overlong forms
      else if (c == 0xF4) high = 0x8F;   // nothing past U+10FFFF
    } else {
      return false;
    }
    if (n - i < length) return false;
    if (s[i + 1] < low || s[i + 1] > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace zorvek
