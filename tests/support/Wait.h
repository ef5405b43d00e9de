#pragma once

#include <QApplication>
#include <QTest>
#include <functional>

// Runs the event loop until done() holds. The limit only keeps a broken build
// from hanging; it measures nothing. The answer must be checked: a wait that
// runs out means the test goes on from the wrong state.
[[nodiscard]] inline bool WaitFor(const std::function<bool()>& done, int limitMs = 20000) { return QTest::qWaitFor(done, limitMs); }

// Modal boxes are answered from the event loop; this waits until the last one
// has been closed.
[[nodiscard]] inline bool WaitForNoModalBox() {
    return WaitFor([] { return !QApplication::activeModalWidget(); });
}
