/*
 * A 5 ms timer polls for the active modal window. For each one it records the title, class, owner
 * window and frame, plus the text and icon for message boxes. It then runs the caller's act on the
 * window and closes it, unless act has already done so.
 */
#include "support/ModalAnswerer.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>

ModalAnswerer::ModalAnswerer(std::function<void(QWidget*)> act) : act_(std::move(act)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start(5);
}

ModalAnswerer::~ModalAnswerer() { timer_.stop(); }

std::vector<QString> ModalAnswerer::Texts() const {
    std::vector<QString> texts;
    for (const Seen& seen : seen_) texts.push_back(seen.text);
    return texts;
}

void ModalAnswerer::Poll() {
    if (busy_) return;  // an act that waits runs the event loop, and this timer with it
    busy_ = true;
    PollOnce();
    busy_ = false;
}

void ModalAnswerer::PollOnce() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible()) return;
    Seen seen;
    seen.title = modal->windowTitle();
    seen.className = QString::fromLatin1(modal->metaObject()->className());
    seen.owner = modal->parentWidget() ? modal->parentWidget()->window() : nullptr;
    seen.frame = modal->frameGeometry();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        seen.text = box->text();
        seen.icon = box->icon();
    }
    seen_.push_back(seen);
    if (act_) act_(modal);
    // The window is closed only if act left it open and it is still the active modal one. A
    // QDialog is rejected so that its exec returns; any other widget is closed.
    if (modal == QApplication::activeModalWidget() && modal->isVisible()) {
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
        else modal->close();
    }
}
