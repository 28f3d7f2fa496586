/*
 * Turns the raw texts of an [engineN] section into fields of an engine profile. A table pairs each
 * key name with a function that checks a value and stores it. Applying a section walks that table:
 * each given text is unquoted, converted to code page 936 and passed to its function, and
 * afterwards the section is searched for names the table lacks. Problems do not stop the walk; the
 * first one noted is returned.
 */
#include "crawl/engine_sections.h"

#include <functional>
#include <vector>

#include "text/conversions.h"

namespace zorvek {

namespace {

// Changes only the bytes A to Z, whatever the locale, so bytes of non-ASCII characters stay as
// they are.
std::string lowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// An unrecognised word gives nullopt rather than false, so the caller can tell "off" from a typing
// error: "On" is true, "0" is false, "2" is nullopt.
std::optional<bool> parseYesNo(std::string_view value) {
  const std::string word = lowerAscii(value);
  if (word == "yes" || word == "true" || word == "on" || word == "1") return true;
  if (word == "no" || word == "false" || word == "off" || word == "0") return false;
  return std::nullopt;
}

bool setNonEmpty(std::string_view value, std::string& field) {
  if (value.empty()) return false;
  field = value;
  return true;
}

// The field is written only for a recognised word; otherwise it keeps its earlier value.
bool setYesNo(std::string_view value, bool& field) {
  const std::optional<bool> parsed = parseYesNo(value);
  if (parsed) field = *parsed;
  return parsed.has_value();
}

// A host with an optional port: no blanks and nothing of a path.
bool setHost(std::string_view value, std::string& field) {
  if (value.empty() || value.find_first_of(" \t/?#") != std::string_view::npos) return false;
  field = value;
  return true;
}

// One key of a section: its name in the documentation, whether an added engine
// must give it, and how its value (code page 936, unquoted) sets the profile.
struct Key {
  // Also the spelling shown in a reported problem; lookups use its lower-case form.
  const char* name;
  bool required;
  // Returns false for a value it cannot use and then leaves the profile unchanged.
  std::function<bool(std::string_view, EngineProfile&)> apply;
};

// The order of this list decides which problem is reported when a section has several. It is built
// on the first call and shared by later ones.
const std::vector<Key>& keys() {
  static const std::vector<Key> list = {
      {"name", false, [](std::string_view v, EngineProfile& p) { return setNonEmpty(v, p.engine); }},
      {"host", true, [](std::string_view v, EngineProfile& p) { return setHost(v, p.host); }},
      {"queryPath", true,
       [](std::string_view v, EngineProfile& p) { return !v.empty() && v.front() == '/' && setNonEmpty(v, p.queryPath); }},
      {"pageKey", true, [](std::string_view v, EngineProfile& p) { return setNonEmpty(v, p.pageKey); }},
      {"paging", false,
       [](std::string_view v, EngineProfile& p) {
         const std::string word = lowerAscii(v);
         if (word != "offset" && word != "page") return false;
         p.paging = word == "offset" ? Paging::Offset : Paging::PageNumber;
         return true;
       }},
      {"separator", true, [](std::string_view v, EngineProfile& p) { return setNonEmpty(v, p.separator); }},
      {"skipCount", false,
       [](std::string_view v, EngineProfile& p) {
         // Compared as text, so "01" is refused as well as "3".
         if (v != "1" && v != "2") return false;
         p.skipCount = v == "1" ? 1 : 2;
         return true;
       }},
      {"linkStart", true, [](std::string_view v, EngineProfile& p) { return setNonEmpty(v, p.linkStart); }},
      {"linkEnd", true, [](std::string_view v, EngineProfile& p) { return setNonEmpty(v, p.linkEnd); }},
      {"stripQuotes", false, [](std::string_view v, EngineProfile& p) { return setYesNo(v, p.stripQuotes); }},
      {"decodeUtf8", false, [](std::string_view v, EngineProfile& p) { return setYesNo(v, p.decodeUtf8); }},
      {"clearCookies", false, [](std::string_view v, EngineProfile& p) { return setYesNo(v, p.clearCookies); }},
      {"cookieDomain", false,
       [](std::string_view v, EngineProfile& p) {
         p.cookieDomain = v;  // empty: no persistent cookie is removed
         return true;
       }},
      {"keywordEncoding", false,
       [](std::string_view v, EngineProfile& p) {
         const std::string word = lowerAscii(v);
         if (word != "gbk" && word != "utf8" && word != "utf-8") return false;
         p.keywordEncoding = word == "gbk" ? KeywordEncoding::Gbk : KeywordEncoding::Utf8;
         return true;
       }},
  };
  return list;
}

}  // namespace

std::optional<std::string> unquoteSettingValue(std::string_view written) {
  if (written.empty() || written.front() != '"') return std::string(written);
  // The size test catches a lone quote, which is both first and last character; without it, the
  // length below would wrap around and the value would pass as empty.
  if (written.size() < 2 || written.back() != '"') return std::nullopt;
  const std::string_view inner = written.substr(1, written.size() - 2);
  std::string value;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    const char c = inner[i];
    if (c == '"') return std::nullopt;  // a quote inside must be escaped
    if (c != '\\') {
      value += c;
      continue;
    }
    // A backslash right before the closing quote has nothing left to escape.
    if (i + 1 == inner.size()) return std::nullopt;
    // Moving the index on here keeps the escaped character from being read again as a bare quote
    // or a new backslash: a\\b gives a\b.
    const char escaped = inner[++i];
    if (escaped != '"' && escaped != '\\' && escaped != ';') return std::nullopt;
    value += escaped;
  }
  return value;
}

std::optional<EngineSettingProblem> applyEngineSection(int index, const EngineSection* section, bool builtIn,
                                                       EngineProfile& profile) {
  const std::string sectionName = "engine" + std::to_string(index);
  std::optional<EngineSettingProblem> problem;
  // Keeps only the first problem; later calls change nothing, which lets the loops below run on
  // and apply the remaining keys.
  const auto note = [&](std::string key, bool missing) {
    if (!problem) problem = EngineSettingProblem{sectionName, std::move(key), missing};
  };

  for (const Key& key : keys()) {
    const EngineSection::Value* given = nullptr;
    if (section) {
      // The section's map is keyed by lower-case names, so linkStart is looked up as linkstart.
      const auto found = section->values.find(lowerAscii(key.name));
      if (found != section->values.end()) given = &found->second;
    }
    if (!given) {
      // For a built-in engine an absent key simply leaves the row's value in place.
      if (!builtIn && key.required) note(key.name, true);
      continue;
    }
    // The file is UTF-8; markers and texts of the core are code page 936.
    const std::optional<std::string> value = unquoteSettingValue(given->text);
    // Broken quoting and a refused value are both noted as not missing. With skipCount = 3 for
    // engine 2, the problem names skipCount and the profile keeps 2.
    if (!value || !key.apply(utf8ToAnsi(*value), profile)) note(key.name, false);
  }

  // Runs after the key list, so an unknown key is reported only if no listed key had a problem.
  // Among several unknown keys, the first in the map's sorted order is reported, spelled as
  // written.
  if (section) {
    for (const auto& [lowerName, given] : section->values) {
      bool known = false;
      for (const Key& key : keys()) known = known || lowerAscii(key.name) == lowerName;
      if (!known) note(given.key, false);
    }
  }
  return problem;
}

}  // namespace zorvek
