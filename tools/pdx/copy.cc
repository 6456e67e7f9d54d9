/*
 * Moves whole tables between two stores picked from the command's arguments. Names are checked
 * against both stores first, and only then does each table go across: its shape is read from the
 * source, then the destination's Write runs the transfer and gets its records by calling back into
 * the source's Read, so no table is gathered in memory here. Tables are separate steps: when one
 * fails, those already written stay in the destination.
 */
#include "tools/pdx/copy.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>

#include "platform/engine/alias_config.h"
#include "platform/engine/filename.h"
#include "platform/text/cp1251.h"
#include "platform/text/strings.h"
#include "tools/pdx/copy_store.h"
#include "translations/l10n.h"

namespace pdxtool {
namespace {

using l10n::Tr;

// A text of pdx in the user's language with its %1, %2 ... filled in (UTF-8).
std::string Fill(const QString& tr, const std::string& a) {
  return tr.arg(QString::fromStdString(a)).toStdString();
}
// Both values go into one arg call, which fills the places in a single pass: a "%2" inside the
// first value is left as it is.
std::string Fill(const QString& tr, const std::string& a, const std::string& b) {
  return tr.arg(QString::fromStdString(a), QString::fromStdString(b)).toStdString();
}

// "BOOKS.DB", "books.db" and "BOOKS" all name the table BOOKS.
std::string BareName(const std::string& name) {
  const size_t dot = name.rfind('.');
  // Just a .DB ending is cut; any other dot belongs to the name, so "A.B" stays "A.B".
  if (dot != std::string::npos && text::SameText(name.substr(dot), ".DB")) {
    return name.substr(0, dot);
  }
  return name;
}

// Progress of one table on standard error, at most once a second: a line
// redrawn in place on a terminal, else plain lines.
class Progress {
 public:
  Progress(std::string table, uint64_t total)
      : table_(std::move(table)),
        total_(total),
        tty_(isatty(2) != 0),
        next_(std::chrono::steady_clock::now() + std::chrono::seconds(1)) {}
  void Step() {
    ++done_;
    // The clock is read once in 1024 records, when the low ten bits of the count are zero, so a
    // table of 1000 records shows nothing before its final line.
    if ((done_ & 1023) != 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_) return;
    next_ = now + std::chrono::seconds(1);
    Show();
    shown_ = true;
  }
  void Done() {
    // The redrawn line has no line end of its own; without this one the total would be appended to
    // it.
    if (shown_ && tty_) std::cerr << "\n";
    std::cerr << Fill(Tr("pdx", "%1: %2 records copied"), table_, std::to_string(done_)) << "\n";
  }

 private:
  void Show() {
    std::cerr << (tty_ ? "\r" : "");
    if (total_ > 0) {
      std::cerr << Tr("pdx", "%1: %2 of %3")
                       .arg(QString::fromStdString(table_), QString::number(done_),
                            QString::number(total_))
                       .toStdString();
    } else {
      std::cerr << table_ << ": " << done_;
    }
    std::cerr << (tty_ ? "" : "\n") << std::flush;
  }

  std::string table_;
  uint64_t total_;
  uint64_t done_ = 0;
  bool tty_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point next_;
};

}  // namespace

std::unique_ptr<Store> OpenStore(const std::string& arg, bool as_destination) {
  if (arg.rfind("sqlite:", 0) == 0) {
    if (arg.size() == 7) {
      throw CopyUsageError(Tr("pdx", "sqlite: needs a file name (sqlite:FILE)").toStdString());
    }
    return OpenSqliteStore(arg.substr(7), as_destination);
  }
  if (!arg.empty() && arg[0] == ':') {
    const std::string alias = arg.substr(1);
    // The alias's type picks the store; any type but PostgreSQL is opened as a directory by its
    // path.
    if (pdx::AliasTypeOf(alias) == pdx::AliasType::kPostgresql) {
      return OpenPostgresqlStore(alias);
    }
    return OpenParadoxStore(pdx::AliasPath(alias));
  }
  return OpenParadoxStore(arg);
}

void FailAtRecord(const std::string& table, uint64_t record, const std::string& what) {
  throw std::runtime_error(
      text::NameToCp1251(Fill(Tr("pdx", "%1, record %2"), table, std::to_string(record))) + ": " +
      what);
}

int Copy(std::vector<std::string> args) {
  bool replace = false;
  auto it = std::find(args.begin(), args.end(), "--replace");
  if (it != args.end()) {
    replace = true;
    // Taken out so that the positions below hold wherever it stood; a second --replace stays and
    // is refused as an unknown option.
    args.erase(it);
  }
  for (const std::string& a : args) {
    if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
      throw CopyUsageError(Fill(Tr("pdx", "unknown option %1"), a));
    }
  }
  if (args.size() < 2) {
    throw CopyUsageError(Fill(Tr("pdx", "wrong number of arguments for %1"), "copy"));
  }
  std::unique_ptr<Store> from = OpenStore(args[0], false);
  std::unique_ptr<Store> to = OpenStore(args[1], true);
  std::vector<std::string> tables;
  for (size_t k = 2; k < args.size(); ++k) tables.push_back(BareName(args[k]));
  if (tables.empty()) tables = from->Tables();
  // Every check before the first write, so that a refusal changes nothing.
  for (const std::string& t : tables) {
    if (!from->Has(t)) {
      throw std::runtime_error(
          text::NameToCp1251(Fill(Tr("pdx", "%1: no table %2"), from->Label(), t)));
    }
    if (!to->Has(t)) continue;
    if (!replace) {
      throw std::runtime_error(text::NameToCp1251(
          Fill(Tr("pdx", "%1: table %2 exists (to overwrite it, add --replace)"), to->Label(), t)));
    }
    if (!to->ReplacesAtomically()) {
      // Moving a directory's table out and the copy in is several renames:
      // a kill between them would leave the catalogue without the table.
      throw std::runtime_error(text::NameToCp1251(
          Fill(Tr("pdx",
                  "%1: table %2 exists, and a table in a directory is not overwritten by a copy; "
                  "remove it first (pdx sql DIR \"DROP TABLE %2\"), then copy"),
               to->Label(), t)));
    }
  }
  for (const std::string& t : tables) {
    TableShape shape = from->Shape(t);
    Progress progress(t, shape.records);
    // Control runs inside out: Write calls the outer function with its sink, Read feeds that sink,
    // and a record is counted once the sink has returned. An exception from Read or the sink
    // passes up through Write, which lets the destination drop what it had begun.
    to->Write(shape, [&](const RowSink& sink) {
      from->Read(shape, [&](const pdx::Record& r) {
        sink(r);
        progress.Step();
      });
    });
    progress.Done();
  }
  return 0;
}

}  // namespace pdxtool
