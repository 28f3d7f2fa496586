#include "cli/campaign_definition.h"

#include <map>
#include <sstream>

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

std::string unescaped(const std::string& value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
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

std::string campaignDefinition(const CliOptions& options, const AppSettings& settings) {
  const std::pair<const char*, std::string> fields[] = {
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
      {"prefixes", options.prefixes.value_or(settings.numberPrefixes).toList()},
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
  if (fields["mode"] != "navigation") {
    error = "the campaign's mode \"" + fields["mode"] + "\" is not one this program works on";
    return false;
  }
  std::string prefixError;
  const std::optional<NumberPrefixes> prefixes = NumberPrefixes::parse(fields["prefixes"], prefixError);
  if (!prefixes) {
    error = "the campaign's prefixes: " + prefixError;
    return false;
  }
  options.mode = Mode::Navigate;
  options.listTemplate = fields["template"];
  options.startPage = fields["start"];
  options.endPage = fields["end"];
  options.step = fields["step"];
  options.listOnly = fields["listOnly"] == "yes";
  options.linkFilter = fields["filter"];
  options.pauseEvery = fields["pauseEvery"];
  options.pauseSeconds = fields["pauseSeconds"];
  options.followHttps = fields["followHttps"] == "yes";
  options.followRelative = fields["followRelative"] == "yes";
  options.prefixes = prefixes;
  return true;
}

}  // namespace zorvek::cli
