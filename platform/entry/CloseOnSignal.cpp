#include "entry/CloseOnSignal.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

#include "capture/recording/Recording.h"
#include "vcl/Forms.h"

namespace entry {
namespace {

int signalPipe = -1;

void OnSignal(int number) {
    const int saved = errno;
    const char byte = static_cast<char>(number);
    // Nothing but a write is safe here; a full pipe already has a close on its way.
    [[maybe_unused]] const ssize_t n = ::write(signalPipe, &byte, 1);
    errno = saved;
}

constexpr int kSignals[] = {SIGTERM, SIGINT};

}  // namespace

CloseOnSignal::CloseOnSignal() {
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    signalPipe = pipe_[1];
    notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        while (::read(pipe_[0], bytes, sizeof bytes) > 0) {}
        Close();
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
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
    if (Application && Application->MainForm()) Application->MainForm()->Close();
    else QCoreApplication::quit();
}

}  // namespace entry
