// The export controls of the command line: kind, region and template from the
// options, the save dialog answered by --export FILE, messages on stderr.
#pragma once

#include <string>

#include "cli/cli_front_end.h"
#include "cli/terminal_updates.h"
#include "crawl/run_controller.h"
#include "export/export_command.h"

namespace zorvek::cli {

struct ExportControls {
  RegionKind kind = RegionKind::Any;
  std::string regionText;    // code page 936
  std::string lineTemplate;  // code page 936
  std::string path;          // as given on the command line
};

class CliExportFrontEnd : public ExportFrontEnd {
 public:
  CliExportFrontEnd(ExportControls controls, RunController& controller, CliFrontEnd& frontEnd,
                    TerminalUpdates& updates);

  bool runActive() override;
  RegionKind regionKind() override { return controls_.kind; }
  std::string regionText() override { return controls_.regionText; }
  std::string lineTemplate() override { return controls_.lineTemplate; }
  void showMessage(const std::string& text, const std::string& title, int style) override;
  void focusRegionBoxSelectAll() override {}
  void focusTemplateBox() override {}
  std::optional<std::string> askSavePath() override { return controls_.path; }
  void processEvents() override;
  void statusText(const std::string& ansi) override;
  // main reports a failed write itself, with its own line and exit status.
  void showWriteFailure(const std::string&, const std::string&) override {}

 private:
  const ExportControls controls_;
  RunController& controller_;
  CliFrontEnd& frontEnd_;
  TerminalUpdates& updates_;
};

}  // namespace zorvek::cli
