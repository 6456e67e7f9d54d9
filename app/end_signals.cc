/*
 * Turns SIGTERM, SIGINT and SIGHUP into a flag and a callback run from Qt's event loop. The
 * handler sends the signal's number through a socket pair; the notifier's slot stores it and calls
 * on_request. The query functions read what that slot stored, so a signal shows only after events
 * are processed.
 */
#include "app/end_signals.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <memory>

namespace app {
namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};
int end_socket[2] = {-1, -1};
bool end_requested = false;
int end_signal = 0;

extern "C" void OnEndSignal(int sig) {
  // write may change errno, which the interrupted code may still have to read.
  const int saved = errno;
  const char byte = static_cast<char>(sig);
  [[maybe_unused]] ssize_t n = ::write(end_socket[1], &byte, 1);
  errno = saved;
}

std::unique_ptr<QSocketNotifier> notifier;

}  // namespace

EndSignals::EndSignals(std::function<void()> on_request) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, end_socket) != 0) {
    end_socket[0] = end_socket[1] = -1;
    return;  // the signals keep their default: they end the program at once
  }
  notifier = std::make_unique<QSocketNotifier>(end_socket[0], QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated, [on_request] {
    char buf[16];
    // Non-blocking reads end the loop once the socket is drained; signals waiting together give
    // one on_request call, and the last byte wins.
    ssize_t n;
    while ((n = ::read(end_socket[0], buf, sizeof buf)) > 0) end_signal = buf[n - 1];
    end_requested = true;
    on_request();
  });
  struct sigaction sa {};
  sa.sa_handler = OnEndSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : kEndSignals) ::sigaction(sig, &sa, nullptr);
}

EndSignals::~EndSignals() {
  if (end_socket[0] < 0) return;
  // Handlers go before the sockets close, so none writes to a closed descriptor.
  for (int sig : kEndSignals) std::signal(sig, SIG_DFL);
  notifier.reset();
  ::close(end_socket[0]);
  ::close(end_socket[1]);
  end_socket[0] = end_socket[1] = -1;
}

bool EndRequested() {
  return end_requested;
}

int EndSignal() {
  return end_requested ? end_signal : 0;
}

int ExitStatusAfterSignal(int status) {
  // Replaces an error status too: 1 after SIGHUP (1) becomes 129.
  return EndSignal() > 0 ? 128 + EndSignal() : status;
}

}  // namespace app
