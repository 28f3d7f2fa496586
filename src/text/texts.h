// The system's texts: messages, titles, status and log lines, in code page 936.
// The words themselves live in texts.cpp, written there as readable Chinese;
// each is converted once, on first use. Texts that take values have one
// helper each, which places code page 936 values into the converted text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zorvek::texts {

// ---- Message boxes ----
const std::string& messageTitle();  // a message box given no title
const std::string& errorTitle();    // the refusals of Start

// ---- Start refused ----
const std::string& fillInKeywords();
const std::string& noPageVariable();
const std::string& zeroStep();
const std::string& templateTooLong();
const std::string& templateNotInCodePage();  // the window, before anything is fetched
const std::string& settingsUnusable();       // the window's heading above the refused settings
std::string databaseUnusable(std::string_view problem);
// Why the segment database cannot serve; the system's own words follow in the message.
const std::string& databaseCannotOpen();
const std::string& databaseNoListTable();
const std::string& databaseNotADatabase();
const std::string& databaseDamaged();
const std::string& databaseLocked();
const std::string& databaseNoAccess();
const std::string& databaseError();
// An added engine number that has no [engineN] section of its own.
std::string engineSectionMissing(std::string_view section);
// A section of the engine settings that lacks a key, or holds a value that cannot be used.
std::string engineKeyMissing(std::string_view section, std::string_view key);
std::string engineValueInvalid(std::string_view section, std::string_view key);

// ---- A run: status line, Stop caption, log lines ----
const std::string& searching();
const std::string& stopCaption();
std::string rowsFound(int rows);                       // status after a row, no page left to search
std::string rowsFoundStillSearching(int rows, int active);  // status after a row, pages still searched
std::string completion(int rows, long long seconds);
std::string stopped(int rows);
std::string pageLogLine(std::string_view url, int rows);
std::string failedPageLogLine(std::string_view url, std::string_view reason);
std::string pauseLogLine(std::string_view interval, std::string_view seconds);
// The carrier type the segment database gives numbers it does not know.
const std::string& unknownType();

// ---- Why a page could not be fetched ----
const std::string& reasonNetworkError();
const std::string& reasonBadUrl();
const std::string& reasonRefused();
const std::string& reasonConnectTimeout();
const std::string& reasonTransferTimeout();
const std::string& reasonReset();
const std::string& reasonNameNotResolved();
const std::string& reasonBadCertificate();
const std::string& reasonTlsFailed();
const std::string& reasonTooManyRedirects();
// The server asked to be asked again only after that many seconds, longer than a run waits.
std::string reasonRetryLater(long long seconds);

// ---- Export ----
const std::string& exportFileName();  // the save dialog's first proposal
const std::string& exportRunActive();
const std::string& exportRunActiveTitle();
const std::string& exportNoRows();
const std::string& exportNoRowsTitle();
const std::string& exportNoLineTemplate();
const std::string& provincePlaceholder();  // what a region kind puts into the region box
const std::string& cityPlaceholder();
const std::string& placeholderMark();      // the part of both that marks the box as not filled in
const std::string& provinceNotEntered();
const std::string& cityNotEntered();
std::string noRowsInRegion(std::string_view region);
std::string exported(std::string_view path);
const std::string& exportFailedTitle();
std::string exportFailed(std::string_view path, std::string_view reason);

// ---- Why an export file could not be written ----
const std::string& notARegularFile();
const std::string& noWritePermission();
const std::string& noSuchFolder();
const std::string& isAFolder();
const std::string& diskFull();
const std::string& diskReadOnly();
const std::string& fileNameTooLong();
const std::string& fileInUse();
std::string systemError(int code, std::string_view words);

// ---- The window's result list ----
const std::string& clearListQuestion();
const std::string& clearListTitle();
const std::string& nothingToRestore();
std::string restored(int rows);
const std::string& listCleared();
// At start: the list's session of the last time holds rows that were never exported.
std::string unexportedRowsWaiting(long long rows);
std::string deleteSessionQuestion(std::string_view name);
const std::string& deleteSessionTitle();
std::string deleteSessionFailed(std::string_view name);

// ---- A session shared on a server: log lines (its label and the local spool file as values) ----
std::string sessionServerLost(std::string_view server, std::string_view spoolFile);
std::string sessionServerBack(std::string_view server);
// A worker of a shared campaign: its server went away (it finishes the pages it holds, then waits), and came back.
std::string campaignServerWaiting(std::string_view server);
std::string campaignServerBack(std::string_view server);
// A worker of a shared campaign learnt that the campaign was stopped: it ends once the pages it holds are done.
std::string campaignStopping();
// A worker's status text in a shared campaign: the pages of the whole campaign done, failed and left.
std::string campaignTotals(long long done, long long failed, long long left);
// The window's Start, refused while the shared session's server is out of reach.
std::string sessionServerUnreachable(std::string_view server);
// Numbers of a page the server could not settle (it kept refusing the claim): skipped, not kept here.
std::string claimsUnsettled(std::string_view url, int numbers);
// Rows that could not be stored in the session (the reason as value): said once, on stderr, in the log and the status bar.
std::string sessionRecordFailed(std::string_view reason);

// ---- Command line ----
std::string failedPagesCount(std::size_t count);
// The fields of the live progress line on a terminal; values in digits.
std::string progressRows(std::string_view rows);
std::string progressPages(std::string_view done, std::string_view total);
std::string progressFailed(std::string_view failed);
std::string progressRate(std::string_view pagesPerSecond);
std::string progressTimeLeft(std::string_view time);

}  // namespace zorvek::texts
