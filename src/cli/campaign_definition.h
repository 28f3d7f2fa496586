// What a shared campaign works by, stored with its session: the processes
// that join it read it back instead of their own options.
#pragma once

#include <string>

#include "cli/cli_options.h"
#include "crawl/app_settings.h"

namespace zorvek::cli {

// The run's definition as text, one "key=value" a line: mode, template,
// range, filter, pauses, prefixes and follow settings (the settings file's
// where the command line leaves them open), as typed (UTF-8).
std::string campaignDefinition(const CliOptions& options, const AppSettings& settings);

// Sets the definition's fields in `options`; false (with `error`) when it cannot be read.
bool applyCampaignDefinition(const std::string& definition, CliOptions& options, std::string& error);

}  // namespace zorvek::cli
