#include "app/end_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>
#include <QWidget>

#include <atomic>

namespace {

// The pipe that the handler writes the signal's number to; the event loop reads it.
int signalPipe[2] = {-1, -1};
std::atomic<bool> signalled{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void OnEndSignal(int number) {
    // write, _exit and lock-free atomics are async-signal-safe.
    if (signalled.exchange(true)) ::_exit(128 + number);
    const char byte = static_cast<char>(number);
    (void)!::write(signalPipe[1], &byte, 1);
}

}  // namespace

void EndOnSignals(QObject& owner, std::function<void()> end) {
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &owner);
    QObject::connect(notifier, &QSocketNotifier::activated, &owner,
                     [notifier, end = std::move(end)] {
                         char byte = 0;
                         while (::read(signalPipe[0], &byte, 1) == 1) {
                         }
                         notifier->setEnabled(false);
                         end();
                     });
    struct sigaction action {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(number, &action, nullptr);
}

void CloseWithDialogs(QWidget& window) {
    // A popup closed can reveal another one below it; each close removes one.
    for (QWidget* popup = QApplication::activePopupWidget(); popup != nullptr;
         popup = QApplication::activePopupWidget()) {
        if (!popup->close()) break;
    }
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog != nullptr && dialog->isVisible()) dialog->reject();
    }
    window.close();
    // exit, not quit: quit would ask every window again, and a window may refuse.
    QCoreApplication::exit(0);
}
