/*
 * Drives a private database cluster through shell commands. The constructor finds the programs,
 * makes the folder, settles who owns it, runs initdb and starts the server, in that order; the
 * first step that fails leaves its reason in error_ and running_ false. Data, log and socket all
 * live in folder_, so the destructor stops the server before deleting it.
 */
#include "support/postgres_server.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zorvek::test {
namespace {

namespace fs = std::filesystem;

// Debian keeps the server's programs under /usr/lib/postgresql/VERSION/bin.
std::string serverBinaries() {
  // With an error_code, a missing directory gives an empty loop instead of an exception, and the
  // caller gets an empty string.
  std::error_code error;
  for (const fs::directory_entry& version : fs::directory_iterator("/usr/lib/postgresql", error)) {
    const fs::path bin = version.path() / "bin";
    if (fs::exists(bin / "initdb") && fs::exists(bin / "pg_ctl")) return bin.string();
  }
  return {};
}

}  // namespace

PostgresServer::PostgresServer() {
  binaries_ = serverBinaries();
  if (binaries_.empty()) {
    error_ = "no PostgreSQL server programs under /usr/lib/postgresql (scripts/setup installs them)";
    return;
  }
  // Short: the socket's path must fit in 107 bytes.
  char folder[] = "/tmp/zorvek-pg-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    error_ = "mkdtemp failed";
    return;
  }
  // Set only once the directory exists: the destructor takes an empty folder_ to mean there is
  // nothing to remove.
  folder_ = folder;
  // The server refuses to run as root: it runs as the postgres user then.
  asPostgresUser_ = geteuid() == 0;
  if (asPostgresUser_) {
    const passwd* postgres = getpwnam("postgres");
    // mkdtemp gives access to the creator alone, so the postgres user could write nothing here
    // without this change of owner.
    if (postgres == nullptr || chown(folder, postgres->pw_uid, postgres->pw_gid) != 0) {
      error_ = "no postgres user to run the server as";
      return;
    }
  }
  if (!runAsOwner(binaries_ + "/initdb --no-sync --auth=trust --username=zorvek --encoding=UTF8 --locale=C -D " +
                  folder_ + "/data > " + folder_ + "/initdb.log 2>&1")) {
    error_ = "initdb failed, see " + folder_ + "/initdb.log";
    return;
  }
  running_ = start();
}

PostgresServer::~PostgresServer() {
  if (running_) stop();
  std::error_code ignored;
  if (!folder_.empty()) fs::remove_all(folder_, ignored);
}

std::string PostgresServer::url(const std::string& database) const {
  // The host goes in the query because it is a directory: libpq takes a host starting with a slash
  // as a socket folder.
  return "postgresql://zorvek@/" + database + "?host=" + folder_;
}

bool PostgresServer::createDatabase(const std::string& name) {
  return runAsOwner(binaries_ + "/createdb --host=" + folder_ + " --username=zorvek " + name + " >> " + folder_ +
                    "/server.log 2>&1");
}

bool PostgresServer::start() {
  // No TCP at all; fsync off, as nothing here outlives the test.
  running_ = runAsOwner(binaries_ + "/pg_ctl -w -t 60 -D " + folder_ + "/data -l " + folder_ +
                        "/server.log -o \"-k " + folder_ + " -c listen_addresses= -c fsync=off\" start > /dev/null");
  if (!running_) error_ = "the server did not start, see " + folder_ + "/server.log";
  return running_;
}

bool PostgresServer::stop() {
  // Fast mode disconnects clients instead of waiting for them to leave.
  const bool stopped = runAsOwner(binaries_ + "/pg_ctl -w -t 60 -m fast -D " + folder_ + "/data stop > /dev/null");
  if (stopped) running_ = false;
  return stopped;
}

std::string PostgresServer::log() const {
  std::ifstream in(folder_ + "/server.log", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool PostgresServer::runAsOwner(const std::string& commandLine) const {
  std::fflush(nullptr);
  // commandLine lands inside single quotes here, so it must contain none of its own.
  const std::string command =
      asPostgresUser_ ? "runuser -u postgres -- sh -c 'cd /tmp && " + commandLine + "'" : commandLine;
  return std::system(command.c_str()) == 0;
}

}  // namespace zorvek::test
