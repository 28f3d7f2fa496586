// What a shared campaign works by, stored with its session: the processes
// that join it read it back instead of their own options.
#pragma once

#include <string>

#include "cli/cli_options.h"
#include "crawl/app_settings.h"

namespace zorvek::cli {

// The run's definition as text, one "key=value" a line, as typed (UTF-8):
// navigation's template, range, filter, pauses and follow settings (the
// settings file's where the command line leaves them open), or the keyword
// search's engine, pages and keyword text (`keywordText`, in UTF-8); the prefixes.
std::string campaignDefinition(const CliOptions& options, const AppSettings& settings,
                               const std::string& keywordText);

// Sets the definition's fields in `options`; false (with `error`) when it cannot be read.
bool applyCampaignDefinition(const std::string& definition, CliOptions& options, std::string& error);

}  // namespace zorvek::cli
