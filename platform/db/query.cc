/*
 * Runs a statement in its named session, with the driver and at the location that the alias
 * resolves to.
 */
#include "platform/db/query.h"

#include "platform/db/database_error.h"
#include "platform/db/session.h"
#include "platform/db/table_storage.h"
#include "platform/text/strings.h"

namespace db {

void TQuery::ExecSQL() {
  std::string statement = sql_.Text();
  if (text::Trim(statement).empty()) throw EDatabaseError("No SQL statement available");
  TSession& session = SessionByName(session_name_);
  session.Open();
  std::string dir = session.AliasLocation(database_name_);
  Driver& driver = session.AliasDriver(database_name_);
  // CommittedIsDone sits inside, so a change already committed becomes a note before EngineCall
  // can see an exception.
  EngineCall(
      [&] { CommittedIsDone(session.Work(), [&] { driver.ExecuteSql(dir, statement, env_); }); });
}

}  // namespace db
