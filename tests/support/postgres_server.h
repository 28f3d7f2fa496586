// A throwaway PostgreSQL server for the tests: a cluster made by initdb in a
// fresh folder under /tmp, listening on a Unix socket in that folder only (no
// TCP). Run as root, the server runs as the postgres user. Stopped and
// removed when the object goes.
#pragma once

#include <string>

namespace zorvek::test {

class PostgresServer {
 public:
  PostgresServer();
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // False (and why) when the server could not be made or started.
  bool running() const { return running_; }
  const std::string& error() const { return error_; }

  // A libpq URL of a database on this server; `createDatabase` makes a new one.
  std::string url(const std::string& database = "postgres") const;
  // The Unix socket the server listens on (for a proxy in front of it).
  std::string socketPath() const { return folder_ + "/.s.PGSQL.5432"; }
  bool createDatabase(const std::string& name);

  // Stops the server (its clients lose their connections) and starts it again on the same socket.
  bool stop();
  bool start();

  // What the server has written to its log so far (such as "deadlock detected").
  std::string log() const;

 private:
  // Runs a program of the server's binaries as the user the cluster belongs to.
  bool runAsOwner(const std::string& commandLine) const;

  std::string folder_, binaries_;
  bool asPostgresUser_ = false;
  bool running_ = false;
  std::string error_;
};

}  // namespace zorvek::test
