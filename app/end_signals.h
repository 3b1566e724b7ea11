// The signals that ask a program to end politely (SIGTERM at logout or shutdown, SIGINT from a
// terminal, SIGHUP when the terminal goes): the window ends as closing it does, so that the
// exit routines run and no output is left half-named.
#pragma once

#include <functional>

class QObject;
class QWidget;

// From now on the first of those signals calls `end` on the thread of `owner`'s event loop
// (where `owner` lives), once; a second one ends the process at once with 128 + its number.
// The handlers stay for the life of the process.
void EndOnSignals(QObject& owner, std::function<void()> end);

// Ends the program's run as closing `window` does, whatever is open over it: menus are closed
// and every dialog is rejected first (as its Cancel or Escape would, so that no question is
// taken as agreed), which returns each dialog's own event loop, nested in the program's; then
// the window is closed and the program's event loop told to return, even when the window
// would rather ask first.
void CloseWithDialogs(QWidget& window);
