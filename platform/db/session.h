// Sessions: named scopes in which tables and queries work.  Every session is
// entered in one registry by its SessionName (names compared without regard
// to case); a table or query names its session, and opening it looks the
// name up there.  The layer makes the process's default session, "Default",
// by itself.
#pragma once

#include <string>
#include <vector>

#include "platform/db/component.h"
#include "platform/text/string_list.h"

namespace db {

class TSession : public TComponent {
 public:
  explicit TSession(TComponent* owner = nullptr);
  ~TSession() override;

  const std::string& SessionName() const { return name_; }
  // Raises EDatabaseError when another session has the name already.
  void SetSessionName(const std::string& name);

  bool Active() const { return active_; }
  void SetActive(bool active) { active_ = active; }
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }

  // Empties `list`, then fills it with the alias's parameters, one
  // NAME=value line each, the PATH line first and no TYPE line.  An unknown
  // alias raises EDatabaseError naming it.
  void GetAliasParams(const std::string& alias, text::TStringList& list);
  // The alias's directory.
  std::string AliasPath(const std::string& alias);

 private:
  friend TSession& Session();
  std::string name_;
  bool active_ = false;
};

// The default session, "Default"; made on first use.
TSession& Session();
inline TSession& DefaultSession() {
  return Session();
}

// The session of that name, nullptr when there is none.  The empty name
// stands for the default session.
TSession* FindSession(const std::string& name);
// The same; raises EDatabaseError "Session 'X' not found" when there is none.
TSession& SessionByName(const std::string& name);
// Every session, in the order they were made (the default one once used).
std::vector<TSession*> Sessions();

}  // namespace db
