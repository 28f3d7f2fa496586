/*
 * Turns a run's options into "key=value" lines and reads such lines back into the options of
 * another process. Values are escaped on writing so that each stays on one line, and unescaped
 * after the lines are split. The mode field decides which of two sets of keys is written and read;
 * the prefixes belong to both, so a key added on one side needs its counterpart on the other.
 */
#include "cli/campaign_definition.h"

#include <map>
#include <sstream>
#include <utility>
#include <vector>

namespace zorvek::cli {
namespace {

// A value on one line: backslashes and line ends escaped.
std::string escaped(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

// Reads left to right and takes a backslash together with the character after it, so an escaped
// backslash followed by n comes back as a backslash and the letter n, not as a line end.
std::string unescaped(const std::string& value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A backslash that ends the value is kept as it is, which also keeps the look at the next
    // character within the string.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    const char next = value[++i];
    out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
  }
  return out;
}

const char* yesNo(bool value) { return value ? "yes" : "no"; }

}  // namespace

std::string campaignDefinition(const CliOptions& options, const AppSettings& settings,
                               const std::string& keywordText) {
  // An option left open is filled from the settings before it is stored, so a joining process
  // doesn't fall back on its own settings file.
  const std::string prefixes = options.prefixes.value_or(settings.numberPrefixes).toList();
  std::vector<std::pair<const char*, std::string>> fields = {
      {"mode", "keywords"},
      {"engine", std::to_string(options.engine)},
      {"pages", options.pages},
      {"keywords", keywordText},
      {"prefixes", prefixes},
  };
  if (options.mode == Mode::Navigate) fields = {
      {"mode", "navigation"},
      {"template", options.listTemplate},
      {"start", options.startPage},
      {"end", options.endPage},
      {"step", options.step},
      {"listOnly", yesNo(options.listOnly)},
      {"filter", options.linkFilter},
      {"pauseEvery", options.pauseEvery},
      {"pauseSeconds", options.pauseSeconds},
      {"followHttps", yesNo(options.followHttps.value_or(settings.links.followHttps))},
      {"followRelative", yesNo(options.followRelative.value_or(settings.links.followRelative))},
      {"prefixes", prefixes},
  };
  std::string text;
  for (const auto& [key, value] : fields) text += std::string(key) + "=" + escaped(value) + "\n";
  return text;
}

bool applyCampaignDefinition(const std::string& definition, CliOptions& options, std::string& error) {
  std::map<std::string, std::string> fields;
  std::istringstream in(definition);
  for (std::string line; std::getline(in, line);) {
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    fields[line.substr(0, equals)] = unescaped(line.substr(equals + 1));
  }
  const std::string mode = fields["mode"];
  if (mode != "navigation" && mode != "keywords") {
    error = "the campaign's mode \"" + mode + "\" is not one this program works on";
    return false;
  }
  std::string prefixError;
  const std::optional<NumberPrefixes> prefixes = NumberPrefixes::parse(fields["prefixes"], prefixError);
  if (!prefixes) {
    error = "the campaign's prefixes: " + prefixError;
    return false;
  }
  options.prefixes = prefixes;
  options.keywordsFile.clear();
  if (mode == "keywords") {
    options.mode = Mode::Keywords;
    const std::string& engine = fields["engine"];
    // Digits only, and at most six of them, so the value is 999999 at the most and std::stoi can't
    // throw.
    if (engine.empty() || engine.find_first_not_of("0123456789") != std::string::npos || engine.size() > 6) {
      error = "the campaign's engine \"" + engine + "\" is not a number";
      return false;
    }
    options.engine = std::stoi(engine);
    options.pages = fields["pages"];
    options.keywords.clear();
    const std::string& text = fields["keywords"];
    // Splits at CR LF: "a\r\nb" ends its first keyword at 1, goes on from 3 and gives "a" and "b".
    // The text after the last line end is added too, so an empty text gives one empty keyword.
    for (std::size_t from = 0;;) {
      const std::size_t end = text.find("\r\n", from);
      options.keywords.push_back(text.substr(from, end == std::string::npos ? std::string::npos : end - from));
      if (end == std::string::npos) break;
      from = end + 2;
    }
    return true;
  }
  options.mode = Mode::Navigate;
  options.listTemplate = fields["template"];
  options.startPage = fields["start"];
  options.endPage = fields["end"];
  options.step = fields["step"];
  // Anything but "yes" reads as false, a missing field included.
  options.listOnly = fields["listOnly"] == "yes";
  options.linkFilter = fields["filter"];
  options.pauseEvery = fields["pauseEvery"];
  options.pauseSeconds = fields["pauseSeconds"];
  options.followHttps = fields["followHttps"] == "yes";
  options.followRelative = fields["followRelative"] == "yes";
  return true;
}

}  // namespace zorvek::cli
