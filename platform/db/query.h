// A query component for statements that return no rows (CREATE TABLE, ALTER
// TABLE, DROP TABLE, CREATE INDEX, DROP INDEX, INSERT ...), run by the
// alias DatabaseName's driver (the engine's local SQL on the alias's
// directory).
#pragma once

#include <string>

#include "platform/db/component.h"
#include "platform/engine/env.h"
#include "platform/text/string_list.h"

namespace db {

class TQuery : public TComponent {
 public:
  explicit TQuery(TComponent* owner = nullptr) : TComponent(owner) {}

  // The statement's lines; the engine receives SQL().Text(), every line
  // followed by CR LF.
  text::TStringList& SQL() { return sql_; }
  const text::TStringList& SQL() const { return sql_; }

  const std::string& DatabaseName() const { return database_name_; }
  void SetDatabaseName(const std::string& alias) { database_name_ = alias; }
  const std::string& SessionName() const { return session_name_; }
  void SetSessionName(const std::string& name) { session_name_ = name; }

  // The file system the engine works through (see TTable::SetEnv).
  void SetEnv(pdx::Env* env) { env_ = env; }

  // A statement returns no rows, so a query is never left open; Close is
  // there for the callers that close before they change the text.
  bool Active() const { return false; }
  void Close() {}

  // Runs the statement.  The engine's refusal comes out as EDatabaseError
  // with its message; an empty text raises "No SQL statement available".
  void ExecSQL();

 private:
  text::TStringList sql_;
  std::string database_name_;
  std::string session_name_;
  pdx::Env* env_ = pdx::Env::Default();
};

}  // namespace db
