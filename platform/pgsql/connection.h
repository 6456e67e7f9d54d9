// A connection to a PostgreSQL server through libpq, made from an alias's
// settings.  Every statement it sends is fixed text: names go in quoted by
// QuoteIdentifier, values only as parameters (Exec's params) or as rows of
// a COPY, so that no name or value is ever read as SQL.
//
// Messages of the errors it raises are finished texts in code page 1251,
// as every error of this system: "PostgreSQL alias NAME: the server's
// message" (the server's text converted from UTF-8).
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/engine/alias_config.h"

struct pg_conn;    // libpq's PGconn
struct pg_result;  // libpq's PGresult

namespace pgsql {

class Error : public std::runtime_error {
 public:
  enum class Kind {
    kConnect,  // the server cannot be reached, refused the login, ...
    kServer,   // the server refused a statement (its SQLSTATE in sqlstate())
    kInvalid,  // a name or a value this program will not send
  };
  Error(Kind kind, const std::string& message, std::string sqlstate = "")
      : std::runtime_error(message), kind_(kind), sqlstate_(std::move(sqlstate)) {}
  Kind kind() const { return kind_; }
  // The server's five-character code ("23505" a unique key taken, "42P01"
  // no such table ...), empty for errors that did not come from it.
  const std::string& sqlstate() const { return sqlstate_; }

 private:
  Kind kind_;
  std::string sqlstate_;
};

// The rows of a statement's answer, as text (NULL as nullopt).
class Result {
 public:
  int rows() const { return static_cast<int>(cells_.size()); }
  const std::optional<std::string>& at(int row, int column) const {
    return cells_[static_cast<size_t>(row)][static_cast<size_t>(column)];
  }
  std::string text(int row, int column) const { return at(row, column).value_or(""); }

 private:
  friend class Connection;
  std::vector<std::vector<std::optional<std::string>>> cells_;
};

// A text parameter of Exec; nullopt sends NULL.
using Param = std::optional<std::string>;

// Appends one field of a COPY row in text format to `row`: NULL as \N,
// the backslash, tab, newline and carriage return escaped.  The caller ends
// each field but the last with a tab and the row with a newline.
void AppendCopyField(std::string* row, const std::optional<std::string>& value);

class Connection {
 public:
  // Connects with the alias's settings (those left empty are libpq's:
  // environment, then defaults; a password only from ~/.pgpass or
  // PGPASSWORD), with the client encoding UTF8, ISO dates and the alias's
  // schema first on the search path.  Raises Error(kConnect) with libpq's
  // message when the server cannot be reached or refuses the login.
  static std::unique_ptr<Connection> Open(const pdx::PostgresqlAlias& alias);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const pdx::PostgresqlAlias& alias() const { return alias_; }
  // Whether the connection is gone (the server stopped, the backend was
  // ended, the network broke): no statement can be sent on it again.
  bool Broken() const;

  // `name` (UTF-8) as a quoted identifier: "a ""b""".  Raises
  // Error(kInvalid) for an empty name, one holding a NUL, and one longer
  // than the server keeps (63 bytes): the server would cut it and so name
  // another object.
  std::string QuoteIdentifier(const std::string& name) const;
  // schema.table, each part quoted.
  std::string QualifiedName(const std::string& table) const;

  // Runs one statement with `params` as $1, $2 ... (text, UTF-8).
  // Raises Error(kServer) with the server's message.
  Result Exec(const std::string& sql, const std::vector<Param>& params = {});

  // A statement of ExecBatch, with its parameters as Exec takes them.
  struct Statement {
    std::string sql;
    std::vector<Param> params;
  };
  // Runs `statements` in one transaction of their own, sent together
  // (libpq's pipeline mode): one round trip for every kBatchChunk of them.
  // When the server refuses one, the transaction is rolled back and its
  // error raised: none of them took effect.
  void ExecBatch(const std::vector<Statement>& statements);
  static constexpr size_t kBatchChunk = 500;

  // A transaction: Begin, then Commit or Rollback.  Rollback never raises
  // (it is what an error path calls); a connection that is gone has
  // nothing to roll back.
  void Begin();
  void Commit();
  void Rollback() noexcept;

  // COPY ... FROM STDIN: CopyIn starts it, CopyData sends rows (any cut of
  // the COPY stream), EndCopy finishes it and raises the server's error when
  // a row was refused.  AbortCopy ends it with an error of our own, so that
  // the server drops what it received.
  void CopyIn(const std::string& copy_sql);
  void CopyData(const std::string& data);
  void EndCopy();
  void AbortCopy(const std::string& why) noexcept;

  // COPY ... TO STDOUT: CopyOut starts it, ReadCopy gives its rows one
  // buffer at a time (false at the end).
  void CopyOut(const std::string& copy_sql);
  bool ReadCopy(std::string* row);

 private:
  explicit Connection(const pdx::PostgresqlAlias& alias) : alias_(alias) {}
  [[noreturn]] void Fail(Error::Kind kind, const std::string& detail,
                         const std::string& sqlstate = "") const;
  // Raises the error `result` holds unless its status is `ok`; frees it,
  // save an `ok` one the caller will `keep`.
  void Check(pg_result* result, int ok, bool keep = false) const;
  // Sends one statement of a pipeline; false when the connection broke.
  bool Send(const std::string& sql, const std::vector<Param>& params);
  // Reads a pipeline's results up to its sync; the first error, if any.
  std::exception_ptr ReadToSync();

  pdx::PostgresqlAlias alias_;
  pg_conn* conn_ = nullptr;
};

}  // namespace pgsql
