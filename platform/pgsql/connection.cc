/*
 * Runs statements, batches and COPY streams over one libpq connection and turns failures into
 * Error. Single statements and COPY commands pass their results to Check, which frees them and
 * picks the error kind, while Fail puts the alias's name before each message. ExecBatch queues
 * statements with Send and collects their outcome with ReadToSync. The methods share conn_ and its
 * protocol state, so a COPY or a pipeline has to be finished and its results read before another
 * statement can run.
 */
#include "platform/pgsql/connection.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "platform/text/cp1251.h"

namespace pgsql {
namespace {

// The server keeps identifiers of at most NAMEDATALEN - 1 bytes and cuts
// longer ones without an error.
constexpr size_t kMaxIdentifierBytes = 63;

// A libpq message on one line: without its final newline and the server's
// "FATAL:  " or "ERROR:  " before a line, with the hint libpq puts on
// lines of its own ("\n\tIs the server running ...", "\n\tThis probably
// means ...\n\tbefore or while ...") as a sentence of its own, and the
// messages of a connection that broke ("terminating connection ...\nserver
// closed the connection ...") apart by "; ".
std::string Trimmed(const char* message) {
  // A null message counts as empty, which lets Check pass error fields the server did not send.
  std::string s = message != nullptr ? message : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  // The order matters: severities are found by the newline before them, and indented lines must be
  // joined before the remaining newlines become "; ". "FATAL:  a\nERROR:  b\n" ends as "a; b".
  for (const char* severity : {"FATAL:  ", "ERROR:  "}) {
    const std::string tag = severity;
    if (s.rfind(tag, 0) == 0) s.erase(0, tag.size());
    for (size_t at; (at = s.find("\n" + tag)) != std::string::npos;) s.erase(at + 1, tag.size());
  }
  for (size_t at; (at = s.find("\n\t")) != std::string::npos;) {
    const bool sentence = at + 2 < s.size() && s[at + 2] >= 'A' && s[at + 2] <= 'Z';
    s.replace(at, 2, sentence ? ". " : " ");
  }
  for (size_t at; (at = s.find('\n')) != std::string::npos;) s.replace(at, 1, "; ");
  return s;
}

// One result, freed however the caller leaves.
struct ResultHolder {
  // Set to null to hand the result on to someone else; PQclear ignores a null pointer.
  PGresult* r;
  ~ResultHolder() { PQclear(r); }
};

}  // namespace

// Escaping the backslash keeps a value that is literally \N apart from NULL: it goes out as \\N.
// An empty string appends nothing, which COPY reads as empty text, not as NULL.
void AppendCopyField(std::string* row, const std::optional<std::string>& value) {
  if (!value) {
    row->append("\\N");
    return;
  }
  for (char c : *value) {
    switch (c) {
      case '\\': row->append("\\\\"); break;
      case '\t': row->append("\\t"); break;
      case '\n': row->append("\\n"); break;
      case '\r': row->append("\\r"); break;
      default: row->push_back(c);
    }
  }
}

void Connection::Fail(Error::Kind kind, const std::string& detail,
                      const std::string& sqlstate) const {
  throw Error(kind, text::Utf8ToCp1251("PostgreSQL alias " + alias_.name + ": " + detail),
              sqlstate);
}

std::unique_ptr<Connection> Connection::Open(const pdx::PostgresqlAlias& alias) {
  // Held by the unique_ptr from the start, so that an error below still runs the destructor; libpq
  // wants PQfinish even after a failed connect.
  std::unique_ptr<Connection> c(new Connection(alias));
  // Settings left empty are not passed, so that libpq's environment
  // (PGHOST ...) and defaults apply to them.
  std::vector<std::pair<const char*, std::string>> settings;
  auto add = [&](const char* key, const std::string& value) {
    if (!value.empty()) settings.emplace_back(key, value);
  };
  add("host", alias.host);
  add("port", alias.port);
  add("dbname", alias.dbname);
  add("user", alias.user);
  add("client_encoding", "UTF8");
  // These fix the text form of dates, intervals and floats for the session, whatever the server's
  // defaults are, and keep notices below a warning from being sent.
  add("options",
      "-c DateStyle=ISO -c IntervalStyle=iso_8601 -c extra_float_digits=1 "
      "-c client_min_messages=warning");
  add("application_name", "bookdb");
  std::vector<const char*> keys, values;
  // Pointers are taken only once the list is complete, since a growing vector may move its
  // strings.
  for (const auto& [key, value] : settings) {
    keys.push_back(key);
    values.push_back(value.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  // The final 0 makes libpq take dbname literally instead of expanding it as a connection string.
  c->conn_ = PQconnectdbParams(keys.data(), values.data(), 0);
  if (c->conn_ == nullptr) c->Fail(Error::Kind::kConnect, "cannot connect: out of memory");
  if (PQstatus(c->conn_) != CONNECTION_OK) {
    c->Fail(Error::Kind::kConnect, Trimmed(PQerrorMessage(c->conn_)));
  }
  // Uses set_config because SET takes no parameters; false makes the setting last for the session.
  // Naming pg_catalog second matters, as the server otherwise searches it before the alias's
  // schema. An empty schema is refused by QuoteIdentifier.
  c->Exec("SELECT pg_catalog.set_config('search_path', $1, false)",
          {c->QuoteIdentifier(alias.schema) + ", pg_catalog"});
  return c;
}

Connection::~Connection() {
  if (conn_ != nullptr) PQfinish(conn_);
}

// Reports what libpq has noticed so far and sends nothing, so a lost connection may show only
// after the next statement fails.
bool Connection::Broken() const {
  return PQstatus(conn_) == CONNECTION_BAD;
}

std::string Connection::QuoteIdentifier(const std::string& name) const {
  if (name.empty()) Fail(Error::Kind::kInvalid, "an empty name");
  if (name.find('\0') != std::string::npos) {
    // Not the name itself: the message would end at its NUL.
    Fail(Error::Kind::kInvalid, "a name holds a NUL character");
  }
  // Counts bytes, not characters: 31 Cyrillic letters take 62 bytes and pass, while 32 take 64 and
  // are refused.
  if (name.size() > kMaxIdentifierBytes) {
    Fail(Error::Kind::kInvalid, "the name " + name + " is longer than the server keeps (" +
                                    std::to_string(name.size()) + " bytes, at most " +
                                    std::to_string(kMaxIdentifierBytes) + ")");
  }
  char* quoted = PQescapeIdentifier(conn_, name.data(), name.size());
  if (quoted == nullptr) Fail(Error::Kind::kInvalid, Trimmed(PQerrorMessage(conn_)));
  std::string s = quoted;
  PQfreemem(quoted);
  return s;
}

// The parts are quoted separately, so a dot inside a table name stays part of that name.
std::string Connection::QualifiedName(const std::string& table) const {
  return QuoteIdentifier(alias_.schema) + "." + QuoteIdentifier(table);
}

// The holder frees the result on each way out, including a raised error. With `keep`, an `ok`
// result is released from it and the caller must free it.
void Connection::Check(pg_result* result, int ok, bool keep) const {
  ResultHolder holder{result};
  if (result == nullptr) Fail(Error::Kind::kConnect, Trimmed(PQerrorMessage(conn_)));
  if (PQresultStatus(result) == ok) {
    if (keep) holder.r = nullptr;
    return;
  }
  const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  std::string message = Trimmed(PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY));
  if (message.empty()) message = Trimmed(PQerrorMessage(conn_));
  if (const char* detail = PQresultErrorField(result, PG_DIAG_MESSAGE_DETAIL)) {
    message += " (" + Trimmed(detail) + ")";
  }
  // A connection that broke is not the statement's fault.
  const Error::Kind kind =
      PQstatus(conn_) == CONNECTION_BAD ? Error::Kind::kConnect : Error::Kind::kServer;
  // `state` points into the result, but Fail receives it as a string copy made before the holder
  // frees the result.
  Fail(kind, message, state != nullptr ? state : "");
}

Result Connection::Exec(const std::string& sql, const std::vector<Param>& params) {
  std::vector<const char*> values;
  // The pointers refer to the strings in `params`, which outlive the call; a null pointer sends
  // NULL.
  for (const Param& p : params) values.push_back(p ? p->c_str() : nullptr);
  PGresult* r = PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                             values.data(), nullptr, nullptr, 0);
  // A statement that returns no rows, such as BEGIN, gives an empty Result, just as a query that
  // finds nothing does.
  if (r != nullptr && PQresultStatus(r) == PGRES_COMMAND_OK) {
    PQclear(r);
    return Result();
  }
  Check(r, PGRES_TUPLES_OK, true);
  ResultHolder holder{r};
  Result out;
  const int rows = PQntuples(r), columns = PQnfields(r);
  out.cells_.resize(static_cast<size_t>(rows));
  for (int i = 0; i < rows; ++i) {
    auto& row = out.cells_[static_cast<size_t>(i)];
    for (int j = 0; j < columns; ++j) {
      // Needs its own test because PQgetvalue returns an empty string for NULL too.
      if (PQgetisnull(r, i, j)) {
        row.emplace_back(std::nullopt);
      } else {
        row.emplace_back(
            std::string(PQgetvalue(r, i, j), static_cast<size_t>(PQgetlength(r, i, j))));
      }
    }
  }
  return out;
}

bool Connection::Send(const std::string& sql, const std::vector<Param>& params) {
  std::vector<const char*> values;
  for (const Param& p : params) values.push_back(p ? p->c_str() : nullptr);
  return PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                           values.data(), nullptr, nullptr, 0) == 1;
}

// Keeps only the first error, since the statements queued after it come back as
// PGRES_PIPELINE_ABORTED and say nothing new. It reads on to the sync even after an error, so that
// the pipeline is empty when ExecBatch leaves it.
std::exception_ptr Connection::ReadToSync() {
  std::exception_ptr first;
  for (bool ended_one = false;;) {
    PGresult* r = PQgetResult(conn_);
    if (r == nullptr) {
      // Each statement's results end with a null; two in a row: the
      // connection is gone.
      if (ended_one || PQstatus(conn_) == CONNECTION_BAD) {
        try {
          Fail(Error::Kind::kConnect, Trimmed(PQerrorMessage(conn_)));
        } catch (const Error&) {
          return first ? first : std::current_exception();
        }
      }
      ended_one = true;
      continue;
    }
    ended_one = false;
    const ExecStatusType status = PQresultStatus(r);
    if (status == PGRES_PIPELINE_SYNC) {
      PQclear(r);
      return first;
    }
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK ||
        status == PGRES_PIPELINE_ABORTED || first) {
      PQclear(r);
      continue;
    }
    try {
      // The status is not PGRES_COMMAND_OK here, so Check raises and the error is stored instead
      // of leaving the loop.
      Check(r, PGRES_COMMAND_OK);
    } catch (const Error&) {
      first = std::current_exception();
    }
  }
}

// Must be called outside a transaction: BEGIN inside one only warns, and the COMMIT here would end
// the outer one. For 1200 statements n is 1202, sent as chunks of 500, 500 and 202, the first
// holding BEGIN and 499 statements. The explicit BEGIN keeps the transaction open across the syncs
// between chunks. After an error no further chunk is sent.
void Connection::ExecBatch(const std::vector<Statement>& statements) {
  if (PQenterPipelineMode(conn_) != 1) Fail(Error::Kind::kConnect, Trimmed(PQerrorMessage(conn_)));
  std::exception_ptr failed;
  const size_t n = statements.size() + 2;  // with BEGIN and COMMIT
  for (size_t at = 0; at < n && !failed; at += kBatchChunk) {
    bool sent = true;
    for (size_t k = at; k < std::min(n, at + kBatchChunk) && sent; ++k) {
      if (k == 0) {
        sent = Send("BEGIN", {});
      } else if (k == n - 1) {
        sent = Send("COMMIT", {});
      } else {
        sent = Send(statements[k - 1].sql, statements[k - 1].params);
      }
    }
    if (!sent || PQpipelineSync(conn_) != 1) {
      try {
        Fail(Error::Kind::kConnect, Trimmed(PQerrorMessage(conn_)));
      } catch (const Error&) {
        failed = std::current_exception();
      }
      break;
    }
    failed = ReadToSync();
  }
  // Has to come before Rollback, whose PQexec is not allowed in pipeline mode.
  PQexitPipelineMode(conn_);
  if (failed) {
    Rollback();
    std::rethrow_exception(failed);
  }
}

void Connection::Begin() {
  Exec("BEGIN");
}
void Connection::Commit() {
  Exec("COMMIT");
}

void Connection::Rollback() noexcept {
  if (PQstatus(conn_) != CONNECTION_OK) return;
  // An active status means a command is unfinished, such as a COPY FROM STDIN that an error
  // interrupted; it must end before ROLLBACK can be sent.
  if (PQtransactionStatus(conn_) == PQTRANS_ACTIVE) AbortCopy("rolled back");
  PQclear(PQexec(conn_, "ROLLBACK"));
}

// The result is freed at once, but the connection stays in COPY mode until EndCopy or AbortCopy.
void Connection::CopyIn(const std::string& copy_sql) {
  Check(PQexec(conn_, copy_sql.c_str()), PGRES_COPY_IN);
}

// Success means only that libpq took the data; a row the server refuses is reported by EndCopy.
void Connection::CopyData(const std::string& data) {
  if (PQputCopyData(conn_, data.data(), static_cast<int>(data.size())) != 1) {
    Fail(Error::Kind::kConnect, Trimmed(PQerrorMessage(conn_)));
  }
}

void Connection::EndCopy() {
  if (PQputCopyEnd(conn_, nullptr) != 1)
    Fail(Error::Kind::kConnect, Trimmed(PQerrorMessage(conn_)));
  // The server's verdict on the whole COPY comes here. Reading on to the null leaves the
  // connection idle for the next statement.
  Check(PQgetResult(conn_), PGRES_COMMAND_OK);
  while (PGresult* r = PQgetResult(conn_)) PQclear(r);
}

void Connection::AbortCopy(const std::string& why) noexcept {
  // A non-null message makes the server fail the COPY; the error it answers with is expected and
  // dropped below.
  PQputCopyEnd(conn_, why.c_str());
  while (PGresult* r = PQgetResult(conn_)) PQclear(r);
}

void Connection::CopyOut(const std::string& copy_sql) {
  Check(PQexec(conn_, copy_sql.c_str()), PGRES_COPY_OUT);
}

// Call until it returns false, since the connection takes no other statement before that. Each row
// arrives in text form with its closing newline.
bool Connection::ReadCopy(std::string* row) {
  char* buffer = nullptr;
  const int n = PQgetCopyData(conn_, &buffer, 0);
  if (n >= 0) {
    row->assign(buffer, static_cast<size_t>(n));
    PQfreemem(buffer);
    return true;
  }
  if (n == -2) Fail(Error::Kind::kConnect, Trimmed(PQerrorMessage(conn_)));
  // The end of the data alone does not prove success: the final status is checked first, so false
  // means the COPY completed.
  Check(PQgetResult(conn_), PGRES_COMMAND_OK);
  while (PGresult* r = PQgetResult(conn_)) PQclear(r);
  return false;
}

}  // namespace pgsql
