/*
 * Each command makes one static WorkQueue call with the server's URL and a string for the reason.
 * When the call gives back false or an empty optional, that reason goes to stderr and the caller
 * gets 1 or nothing; the failed-page list alone goes to stdout, so it can be piped apart from the
 * errors.
 */
#include "cli/campaign_commands.h"

#include <cstdio>

namespace zorvek::cli {

int stopCampaign(const std::string& url, const std::string& session) {
  std::string error;
  if (!WorkQueue::stop(url, session, &error)) {
    std::fprintf(stderr, "zorvek-cli: cannot stop the campaign of session %s: %s\n", session.c_str(), error.c_str());
    return 1;
  }
  return 0;
}

int printFailedPages(const std::string& url, const std::string& session) {
  std::string error;
  const std::optional<std::vector<FailedTask>> failed = WorkQueue::failed(url, session, &error);
  if (!failed) {
    std::fprintf(stderr, "zorvek-cli: cannot read the failed pages of session %s: %s\n", session.c_str(),
                 error.c_str());
    return 1;
  }
  // The list is put together first and written in one call. A session without failed pages prints
  // nothing and still returns 0.
  std::string out;
  for (const FailedTask& task : *failed) {
    out += task.url + '\t' + std::to_string(task.attempts) + '\t' + task.reason + '\n';
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return 0;
}

std::optional<std::map<std::string, CampaignProgress>> campaignProgress(const std::string& url) {
  std::string error;
  const auto campaigns = WorkQueue::progress(url, &error);
  if (!campaigns) {
    std::fprintf(stderr, "zorvek-cli: cannot read the campaigns' progress: %s\n", error.c_str());
    return std::nullopt;
  }
  return std::map<std::string, CampaignProgress>(campaigns->begin(), campaigns->end());
}

}  // namespace zorvek::cli
