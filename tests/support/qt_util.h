// What the tests of the window layer and of the main window share: a click
// that travels through the event loop, a call queued for the loop, and a Run
// that cannot hang.
#pragma once

#include <QAbstractButton>
#include <QObject>
#include <chrono>
#include <functional>

namespace bookdb::test {

// Posts a left-button press and release at the button's centre, so that the
// click reaches the button through the event loop as the user's would.
void PostClick(QAbstractButton* button);

// Queues `f` to run when the loop next handles events.  It is bound to
// `context`: if that is deleted first, `f` never runs.
void Later(QObject* context, std::function<void()> f);

// Application->Run(), ended by Terminate if it still runs after `limit`.
// Returns false when the limit ended it.
bool RunWithin(std::chrono::milliseconds limit);

}  // namespace bookdb::test
