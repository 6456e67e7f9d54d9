#include "app/console_view.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>

#include "app/end_signals.h"
#include "platform/text/cp1251.h"
#include "translations/l10n.h"

namespace app {
namespace {

// A terminal is redrawn at most this often; the last state of a step that
// names a new status is drawn at once.
constexpr auto kRedrawInterval = std::chrono::milliseconds(50);
constexpr int kBarCells = 24;
// Pending events are let through at most this often.
constexpr auto kEventInterval = std::chrono::milliseconds(16);

int TerminalWidth(std::FILE* out) {
  winsize ws{};
  if (ioctl(fileno(out), TIOCGWINSZ, &ws) == 0 && ws.ws_col >= 20) return ws.ws_col;
  return 80;
}

// The number of characters (not bytes) of a UTF-8 text.
size_t Characters(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// The first `n` characters of a UTF-8 text.
std::string FirstCharacters(const std::string& s, size_t n) {
  size_t seen = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (seen == n) return s.substr(0, i);
      ++seen;
    }
  }
  return s;
}

// "n of m" in the user's language, UTF-8.
std::string OneOf(long n, long m) {
  return l10n::Tr("bookdb", "%1 of %2").arg(n).arg(m).toStdString();
}

}  // namespace

ConsoleView::ConsoleView(std::FILE* out, bool terminal) : out_(out), terminal_(terminal) {}

int ConsoleView::Step() const {
  return std::min(position_ + 1, std::max(max_, 1));
}

void ConsoleView::SetStatus(const std::string& text) {
  status_ = text;  // converted only when it is written out
  turn_step_.clear();
  Show(false);
}

void ConsoleView::SetProgressMax(int max) {
  max_ = max;
  last_percent_ = -1;
}

void ConsoleView::SetProgressPosition(int position) {
  position_ = position;
}

void ConsoleView::StepProgress() {
  ++position_;
  ProcessMessages();
}

void ConsoleView::ProcessMessages() {
  // The events (a signal's notice among them) are looked at every few
  // milliseconds, not at every step: a fill makes a step per book.
  const auto now = std::chrono::steady_clock::now();
  if (QCoreApplication::instance() != nullptr && now - last_events_ >= kEventInterval) {
    last_events_ = now;
    QCoreApplication::processEvents();
  }
  // Asked to end by a signal: the command stops here, between two of its
  // steps (a book of the fill, a table of the check); its tables write what
  // they hold back as they close.
  if (EndRequested()) {
    throw EEndRequested(text::NameToCp1251(
        l10n::Tr("bookdb", "Stopped: the program was asked to end").toStdString()));
  }
}

// Each new status is shown with the step it names.  Plain lines come once
// per status while there are at most a hundred steps, else once per whole
// percent, so that a fill of many books writes a short log.
void ConsoleView::Show(bool force) {
  if (max_ <= 0) return;
  if (terminal_) {
    const auto now = std::chrono::steady_clock::now();
    if (!force && bar_shown_ && Step() < max_ && now - last_draw_ < kRedrawInterval) return;
    last_draw_ = now;
    DrawBar();
    return;
  }
  const int percent = static_cast<int>(100LL * Step() / max_);
  if (max_ > 100 && percent == last_percent_ && !force) return;
  last_percent_ = percent;
  const QString line = l10n::Tr("bookdb", "%1 of %2: %3")
                           .arg(QString::number(Step()), QString::number(max_),
                                QString::fromStdString(text::Cp1251ToUtf8(status_)));
  std::fprintf(out_, "%s\n", line.toStdString().c_str());
  std::fflush(out_);
}

// On a terminal the step is drawn after the table's caption, at the bar's
// pace.  Plain lines leave it out: they are a short log of the tables.
void ConsoleView::ShowTurnStep(const std::string& what, long done, long total) {
  if (!terminal_) return;
  const bool changed = what != turn_step_;
  if (changed) turn_step_ = what;
  turn_done_ = done;
  turn_total_ = total;
  Show(changed || (total > 0 && done == total));
}

void ConsoleView::DrawBar() {
  const int step = Step();
  const int filled = static_cast<int>(static_cast<long long>(kBarCells) * step / max_);
  std::string bar = " [" + std::string(filled, '#') + std::string(kBarCells - filled, '.') + "] " +
                    OneOf(step, max_);
  const int width = TerminalWidth(out_);
  const int bar_width = static_cast<int>(Characters(bar));
  const size_t room = width - 1 > bar_width ? width - 1 - bar_width : 0;
  std::string caption = text::Cp1251ToUtf8(status_);
  if (!turn_step_.empty()) {
    caption += ": " + l10n::Message(text::Cp1251ToUtf8(turn_step_));
    if (turn_total_ > 0) {
      caption += " " + OneOf(turn_done_, turn_total_);
    }
  }
  if (Characters(caption) > room) caption = FirstCharacters(caption, room);
  // Carriage return, then clear to the end of the line.
  std::fprintf(out_, "\r\033[K%s%s", caption.c_str(), bar.c_str());
  std::fflush(out_);
  bar_shown_ = true;
}

void ConsoleView::Finish() {
  if (bar_shown_) {
    std::fputs("\r\033[K", out_);
    std::fflush(out_);
    bar_shown_ = false;
  }
}

void ConsoleView::Line(const std::string& text) {
  Finish();
  std::fprintf(out_, "%s\n", text::Cp1251ToUtf8(text).c_str());
  std::fflush(out_);
}

// A box's message, after the program's name as every message on standard
// error; each of its lines in the user's language (l10n::Message), where
// the window shows them as they are.
void ConsoleView::ShowMessage(const std::string& text) {
  std::string translated;
  size_t from = 0;
  for (size_t end = 0; end != std::string::npos; from = end + 1) {
    end = text.find('\n', from);
    if (from > 0) translated += "\n";
    translated +=
        text::NameToCp1251(l10n::Message(text::Cp1251ToUtf8(text.substr(from, end - from))));
  }
  Line("bookdb: " + translated);
}

}  // namespace app
