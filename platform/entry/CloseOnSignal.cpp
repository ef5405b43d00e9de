#include "entry/CloseOnSignal.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>
#include <cerrno>
#include <csignal>

#include "capture/recording/Recording.h"
#include "vcl/Forms.h"

namespace entry {
namespace {

int signalPipe = -1;
// Set by a close signal until the message loop takes it from the pipe.
volatile std::sig_atomic_t closePending = 0;

void OnSignal(int number) {
    const int saved = errno;
    // A hang-up can come twice (from the terminal and from the shell that
    // loses it), so only SIGTERM or SIGINT counts as asking again.
    if (closePending != 0 && number != SIGHUP) {
        // Asked again and the loop has not taken the first: it is stuck, so
        // the process ends at once, as the signal ends a program without a
        // handler. The signal is blocked in its handler and lands on return.
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        sigaction(number, &fallback, nullptr);
        ::raise(number);
        errno = saved;
        return;
    }
    closePending = 1;
    const char byte = static_cast<char>(number);
    // Nothing but a write is safe here; a full pipe already has a close on its way.
    [[maybe_unused]] const ssize_t n = ::write(signalPipe, &byte, 1);
    errno = saved;
}

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

}  // namespace

CloseOnSignal::CloseOnSignal() {
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    signalPipe = pipe_[1];
    notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        while (::read(pipe_[0], bytes, sizeof bytes) > 0) {}
        closePending = 0;
        Close();
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // One close signal at a time: the handler reads and sets closePending.
    for (int number : kSignals) sigaddset(&action.sa_mask, number);
    action.sa_flags = SA_RESTART;
    for (int number : kSignals) sigaction(number, &action, nullptr);
}

CloseOnSignal::~CloseOnSignal() {
    if (pipe_[0] < 0) return;
    for (int number : kSignals) std::signal(number, SIG_DFL);
    notifier_.reset();
    signalPipe = -1;
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

void CloseOnSignal::Close() {
    capture::Recording::StopAll();
    // A box opened before the message loop runs (the camera's connect failure,
    // say) has a loop of its own that no quit ends, the application's loop not
    // having begun: closed, it lets the program go on to that loop, which the
    // closed main form then ends at once.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isModal() && window->isVisible()) window->close();
    if (Application && Application->MainForm()) Application->MainForm()->Close();
    else QCoreApplication::quit();
}

}  // namespace entry
