#pragma once

#include <QObject>
#include <memory>

class QSocketNotifier;

namespace entry {

// While it lives, SIGTERM, SIGINT and SIGHUP (the terminal closed) close the
// program as its user would: a running recording ends as the abort key ends it
// (its file complete under its name), then a modal box and the main form
// close, the message loop ends and the program exits through its normal
// teardown with exit code 0. The handler only writes to a pipe; the work is done in the message loop.
// A second SIGTERM or SIGINT before the loop has taken the first (the thread
// is stuck) ends the process at once, as the signal does by default.
class CloseOnSignal final : public QObject {
public:
    CloseOnSignal();
    ~CloseOnSignal() override;

private:
    void Close();
    int pipe_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace entry
