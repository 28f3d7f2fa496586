// The commands of the command line on a shared campaign: stop it, list its
// failed pages, read every campaign's progress for `sessions`.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "session/work_queue.h"

namespace zorvek::cli {

// Exit statuses as the other commands give them: 0, or 1 when the server could not be asked.
int stopCampaign(const std::string& url, const std::string& session);
// One line per failed page: URL, attempts, reason; tab-separated, UTF-8.
int printFailedPages(const std::string& url, const std::string& session);
// Nothing (the reason said on stderr) when the server could not be asked.
std::optional<std::map<std::string, CampaignProgress>> campaignProgress(const std::string& url);

}  // namespace zorvek::cli
