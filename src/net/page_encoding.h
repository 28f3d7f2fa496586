// The encoding of a fetched page, as far as the number scan needs it: code
// page 936 (GBK and its supersets), UTF-8, another one, or not known.
#pragma once

#include <cstddef>
#include <string_view>

namespace zorvek {

enum class PageEncoding { Unknown, Gbk, Utf8, Other };

// The bytes at a page's start that the functions below read: whatever
// follows them changes no answer.
inline constexpr std::size_t kEncodingWindowBytes = 16 * 1024;

// "GB2312", "gbk", "GB18030", "cp936" ... -> Gbk; "UTF-8", "utf8" -> Utf8;
// any other name -> Other; an empty one -> Unknown. Case does not matter.
PageEncoding encodingOfCharsetName(std::string_view name);

// The charset parameter of a Content-Type value ("text/html; charset=gbk").
PageEncoding encodingFromContentType(std::string_view contentType);

// The first <meta charset="..."> or <meta http-equiv ... content="...; charset=...">
// in the first 4 KB of the page.
PageEncoding encodingFromMeta(std::string_view page);

// ICU's charset detector over the start of the page.
PageEncoding detectedEncoding(std::string_view page);

// The header's charset, else the page's meta element; Unknown when neither names one.
PageEncoding declaredEncoding(std::string_view contentType, std::string_view page);

// The declared encoding, else the detector's.
PageEncoding pageEncoding(std::string_view contentType, std::string_view page);

}  // namespace zorvek
