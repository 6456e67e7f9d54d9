/*
 * Keeps the process's sessions in one registry of plain pointers, entered by the constructor and
 * removed by the destructor, and finds them there by name. The default session is made on the
 * first call of Session(), so code that needs it registered calls that first. An alias is resolved
 * anew on each call, to a driver and to a location in the form that driver expects. Writing goes
 * through the unit of work of every registered session, and a failure in one does not stop the
 * rest.
 */
#include "platform/db/session.h"

#include <algorithm>
#include <exception>

#include "platform/db/database_error.h"
#include "platform/db/paradox_driver.h"
#include "platform/db/postgresql_driver.h"
#include "platform/engine/alias_config.h"
#include "platform/text/strings.h"

namespace db {
namespace {

constexpr const char* kDefaultSessionName = "Default";

std::vector<TSession*>& Registry() {
  static std::vector<TSession*> sessions;
  return sessions;
}

}  // namespace

TSession::TSession(TComponent* owner) : TComponent(owner) {
  Registry().push_back(this);
}

TSession::~TSession() {
  auto& r = Registry();
  r.erase(std::remove(r.begin(), r.end(), this), r.end());
}

void TSession::SetSessionName(const std::string& name) {
  // Only the letters' case can differ here, so no new clash can arise: "Main" may become "MAIN"
  // without a search.
  if (text::SameText(name, name_)) {
    name_ = name;
    return;
  }
  Session();  // so that "Default" is taken from the start
  for (TSession* s : Registry()) {
    if (s != this && text::SameText(s->name_, name)) {
      DatabaseError("Duplicate session name '%s'", name);
    }
  }
  name_ = name;
}

void TSession::GetAliasParams(const std::string& alias, text::TStringList& list) {
  list.Clear();
  for (std::string& line : EngineCall([&] { return pdx::AliasParams(alias); })) {
    list.Add(std::move(line));
  }
}

std::string TSession::AliasPath(const std::string& alias) {
  return EngineCall([&] { return pdx::AliasPath(alias); });
}

Driver& TSession::AliasDriver(const std::string& alias) {
  const pdx::AliasType type = EngineCall([&] { return pdx::AliasTypeOf(alias); });
  return type == pdx::AliasType::kPostgresql ? PostgresqlDriver() : ParadoxDriver();
}

std::string TSession::AliasLocation(const std::string& alias) {
  if (EngineCall([&] { return pdx::AliasTypeOf(alias); }) == pdx::AliasType::kPostgresql) {
    return alias;
  }
  return AliasPath(alias);
}

TSession& Session() {
  // Never destroyed: tables of static lifetime may still name it at exit.
  static TSession* session = [] {
    auto* s = new TSession();
    // Set directly, since SetSessionName calls Session() and would re-enter this static's
    // initialization.
    s->name_ = kDefaultSessionName;
    s->active_ = true;
    return s;
  }();
  return *session;
}

TSession* FindSession(const std::string& name) {
  // A session not yet named has an empty name too, but an empty name never finds it.
  if (name.empty()) return &Session();
  Session();  // the default session is found by its name too
  for (TSession* s : Registry()) {
    if (text::SameText(s->SessionName(), name)) return s;
  }
  return nullptr;
}

TSession& SessionByName(const std::string& name) {
  TSession* s = FindSession(name);
  if (s == nullptr) DatabaseError("Session '%s' not found", name);
  return *s;
}

std::vector<TSession*> Sessions() {
  return Registry();
}

namespace {

template <class W>
void ForEachSession(W write) {
  Session();  // the default session holds the catalogue's tables
  std::exception_ptr first;
  // Sessions() returns a copy, so a session made during a write does not upset the loop.
  for (TSession* s : Sessions()) {
    try {
      write(*s);
    } catch (...) {
      // If the second and third of three sessions fail, both are tried and the second's error is
      // raised.
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

}  // namespace

void WriteDueChanges(std::chrono::milliseconds within) {
  ForEachSession([within](TSession& s) { s.WriteDueChanges(within); });
}

void WriteAllChanges() {
  ForEachSession([](TSession& s) { s.WriteAllChanges(); });
}

std::vector<std::string> TakeCommittedNotes() {
  std::vector<std::string> notes;
  for (TSession* s : Sessions()) {
    for (std::string& note : s->TakeNotes()) notes.push_back(std::move(note));
  }
  return notes;
}

}  // namespace db
