#include "app/command_line.h"

#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <clocale>
#include <cstdio>
#include <exception>
#include <string>

#include "app/console_view.h"
#include "app/end_signals.h"
#include "catalogue/catalogue_tables.h"
#include "catalogue/main_author_fill.h"
#include "platform/db/component.h"
#include "platform/db/session.h"
#include "platform/text/cp1251.h"
#include "structure/check_plan.h"
#include "structure/structure_check.h"
#include "translations/l10n.h"

#ifndef BOOKDB_VERSION
#define BOOKDB_VERSION "0"
#endif

namespace app {
namespace {

using l10n::Tr;

const char kDefaultDescription[] = "bookdb.ini";
const char kDefaultAlias[] = "BooksDB";
// The report of an exception that is not a std::exception, as the window's.
const char kUnknownError[] = QT_TRANSLATE_NOOP("bookdb", "Unknown error");

void Print(std::FILE* out, const QString& s) {
  std::fputs(s.toLocal8Bit().constData(), out);
  std::fflush(out);
}

int UsageError(const QString& message, const QString& command) {
  Print(stderr, "bookdb: " + message + "\n" +
                    Tr("bookdb", "Try 'bookdb %1--help' for more information.\n")
                        .arg(command.isEmpty() ? QString() : command + " "));
  return kExitUsage;
}

std::string Local(const QString& s) {
  return s.toLocal8Bit().toStdString();
}

// The help, its usage line naming the program as "bookdb" however it was
// started.
void PrintHelp(const QCommandLineParser& parser) {
  QString text = parser.helpText();
  const QString started = QCoreApplication::arguments().first();
  const QString usage = Tr("QCommandLineParser", "Usage: %1");
  if (text.startsWith(usage.arg(started))) {
    text.replace(0, usage.arg(started).size(), usage.arg("bookdb"));
  }
  Print(stdout, text);
}

// An error's message on standard error: the program's name, then the
// message in the user's language (l10n::Message), code page 1251 as the
// view takes it.
std::string ErrorLine(const std::string& message) {
  return text::NameToCp1251("bookdb: " + l10n::Message(text::Cp1251ToUtf8(message)));
}

// Runs `command` with the view; an error that leaves it is reported as the
// window's error box would report it, in one line on standard error.
template <typename F>
int Guarded(ConsoleView& view, F command) {
  try {
    return command();
  } catch (const std::exception& e) {
    view.Line(ErrorLine(e.what()));
  } catch (...) {
    view.Line(text::NameToCp1251("bookdb: " + Local(Tr("bookdb", kUnknownError))));
  }
  return kExitError;
}

// The window's session for the structure check, "Main", and its catalogue
// tables for the fill, made in the window's order.
struct Catalogue {
  db::TComponent components;
  catalogue::CatalogueTables tables;
  db::TSession* session = nullptr;

  Catalogue() {
    tables = catalogue::MakeCatalogueTables(&components);
    session = new db::TSession(&components);
    session->SetName("Main_sess");
    session->SetSessionName("Main");
    session->SetActive(true);
  }
};

int Check(const std::string& description, const std::string& alias) {
  ConsoleView view(stderr, isatty(fileno(stderr)) != 0);
  return Guarded(view, [&] {
    Catalogue c;
    structure::StructureCheck check(view, *c.session);
    const bool done = check.SyncStructure(description, alias, /*CheckOnly=*/false);
    view.Finish();
    if (!done) return kExitError;  // the description file is missing; it was said
    view.Line(text::NameToCp1251(Local(Tr("bookdb", "Ok."))));
    // A change committed with its files written later is done; its note
    // says when the files get it.
    for (const std::string& note : db::TakeCommittedNotes()) view.Line(note);
    return kExitDone;
  });
}

// The check with CheckOnly set, then its plan on standard output.
int Plan(const std::string& description, const std::string& alias, bool json) {
  ConsoleView view(stderr, isatty(fileno(stderr)) != 0);
  return Guarded(view, [&] {
    Catalogue c;
    structure::StructureCheck check(view, *c.session);
    const bool done = check.SyncStructure(description, alias, /*CheckOnly=*/true);
    view.Finish();
    if (!done) return kExitError;
    const structure::CheckPlan plan = structure::MakePlan(check, *c.session, alias);
    const std::string report = json ? structure::PlanJson(plan) : structure::PlanText(plan);
    std::fwrite(report.data(), 1, report.size(), stdout);
    std::fflush(stdout);
    return plan.HasChanges() ? kExitChanges : kExitDone;
  });
}

int Fill() {
  ConsoleView view(stderr, isatty(fileno(stderr)) != 0);
  return Guarded(view, [&] {
    Catalogue c;
    catalogue::FillMainAuthors(c.components, c.tables, view);
    view.Finish();
    return kExitDone;
  });
}

int RunCheck(const QStringList& args) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      Tr("bookdb",
         "Brings the catalogue's tables into line with the description file: creates the tables\n"
         "that are missing, alters those whose fields differ, and declares every table's key\n"
         "and indexes again.  Progress and messages go to standard error."));
  parser.addPositionalArgument("check", Tr("bookdb", "The structure check."), "check");
  const QCommandLineOption help({"h", "help"}, Tr("bookdb", "Shows this help."));
  const QCommandLineOption description(
      "description", Tr("bookdb", "The description file (default %1).").arg(kDefaultDescription),
      Tr("bookdb", "FILE"), kDefaultDescription);
  const QCommandLineOption alias(
      "alias", Tr("bookdb", "The catalogue's alias (default %1).").arg(kDefaultAlias),
      Tr("bookdb", "NAME"), kDefaultAlias);
  const QCommandLineOption plan(
      "plan",
      Tr("bookdb",
         "Changes nothing: prints what the check would do (states, fields with the number of "
         "values a change would cut, fail to carry over or leave empty, statements, copies, "
         "key and indexes).  Exit status 3 when the check would change something, 0 when "
         "not."));
  const QCommandLineOption json("json",
                                Tr("bookdb", "With --plan: the plan as one JSON document."));
  parser.addOptions({help, description, alias, plan, json});
  if (!parser.parse(args)) return UsageError(parser.errorText(), "check");
  if (parser.isSet(help)) {
    PrintHelp(parser);
    return kExitDone;
  }
  if (parser.positionalArguments().size() > 1) {
    return UsageError(
        Tr("bookdb", "unexpected argument: %1").arg(parser.positionalArguments().at(1)), "check");
  }
  if (parser.isSet(json) && !parser.isSet(plan)) {
    return UsageError(Tr("bookdb", "--json needs --plan"), "check");
  }
  if (parser.isSet(plan)) {
    return Plan(Local(parser.value(description)), Local(parser.value(alias)), parser.isSet(json));
  }
  return Check(Local(parser.value(description)), Local(parser.value(alias)));
}

int RunFill(const QStringList& args) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      Tr("bookdb",
         "Fills the main-author text of every book that has none from its author links.\n"
         "Progress and the final message go to standard error."));
  parser.addPositionalArgument("fill", Tr("bookdb", "The main-author fill."), "fill");
  const QCommandLineOption help({"h", "help"}, Tr("bookdb", "Shows this help."));
  parser.addOption(help);
  if (!parser.parse(args)) return UsageError(parser.errorText(), "fill");
  if (parser.isSet(help)) {
    PrintHelp(parser);
    return kExitDone;
  }
  if (parser.positionalArguments().size() > 1) {
    return UsageError(
        Tr("bookdb", "unexpected argument: %1").arg(parser.positionalArguments().at(1)), "fill");
  }
  return Fill();
}

}  // namespace

int RunCommandLine(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  // Qt takes the whole locale from the environment; numbers are read and
  // written with a decimal point whatever the user's language.
  std::setlocale(LC_NUMERIC, "C");
  // A signal asking the program to end stops the command at its next step.
  EndSignals end_signals([] {});
  QCoreApplication::setApplicationName("bookdb");
  QCoreApplication::setApplicationVersion(BOOKDB_VERSION);
  l10n::Load();

  QCommandLineParser parser;
  parser.setApplicationDescription(
      Tr("bookdb",
         "The book catalogue's maintenance tool.  Without arguments it opens its window;\n"
         "with a command it runs without one.  It reads the description file \"bookdb.ini\"\n"
         "from the current directory and finds the catalogue through the alias \"BooksDB\"\n"
         "(see pdx(1) for the alias configuration).\n"
         "\n"
         "Commands:\n"
         "  check   bring the tables' structure into line with the description\n"
         "  fill    fill each book's main authors from its author links\n"
         "\n"
         "'bookdb COMMAND --help' describes a command's options.  Exit status: 0 done,\n"
         "1 an error (its message on standard error), 2 a usage error, 3 a plan\n"
         "(check --plan) with changes, 128+N stopped cleanly by signal N (130 for\n"
         "SIGINT, 143 for SIGTERM)."));
  parser.addPositionalArgument("command", Tr("bookdb", "check or fill."),
                               Tr("bookdb", "COMMAND [OPTIONS]"));
  const QCommandLineOption help({"h", "help"}, Tr("bookdb", "Shows this help."));
  const QCommandLineOption version({"v", "version"}, Tr("bookdb", "Shows the version."));
  parser.addOptions({help, version});
  // Whatever follows the command is the command's own.
  parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
  if (!parser.parse(QCoreApplication::arguments())) return UsageError(parser.errorText(), "");
  if (parser.isSet(help)) {
    PrintHelp(parser);
    return kExitDone;
  }
  if (parser.isSet(version)) {
    Print(stdout, QStringLiteral("bookdb %1\n").arg(BOOKDB_VERSION));
    return kExitDone;
  }
  const QStringList positional = parser.positionalArguments();
  if (positional.isEmpty()) return UsageError(Tr("bookdb", "no command given"), "");
  const QString command = positional.first();
  // The command's parser sees "bookdb COMMAND ARGS...".
  const QStringList args = QStringList{QCoreApplication::arguments().first()} + positional;
  int status = kExitUsage;
  if (command == "check") {
    status = RunCheck(args);
  } else if (command == "fill") {
    status = RunFill(args);
  } else {
    return UsageError(Tr("bookdb", "unknown command: %1").arg(command), "");
  }
  // A command stopped by a signal ends with the status a shell gives a
  // program the signal ended, so that scripts see why it stopped.
  return ExitStatusAfterSignal(status);
}

}  // namespace app
