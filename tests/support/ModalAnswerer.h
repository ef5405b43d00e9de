#pragma once

#include <QRect>
#include <QString>

#include <QTimer>
#include <functional>
#include <vector>
#include "support/QtPrint.h"

class QWidget;

// Answers every modal box and dialog that opens while it lives, so that no test
// waits for a person. Each one is recorded before it is answered.
class ModalAnswerer {
public:
    struct Seen {
        QString title;
        QString text;  // message boxes only
        int icon = 0;  // QMessageBox::Icon
        QString className;
        QWidget* owner = nullptr;  // the window it is a child of
        QRect frame;               // where it stood, frame included
    };

    // act runs on each new modal window before it is closed; it may press
    // buttons itself (then the window is not closed again).
    explicit ModalAnswerer(std::function<void(QWidget*)> act = {});
    ~ModalAnswerer();

    const std::vector<Seen>& Windows() const { return seen_; }
    std::vector<QString> Texts() const;

private:
    void Poll();
    void PollOnce();
    bool busy_ = false;
    std::function<void(QWidget*)> act_;
    std::vector<Seen> seen_;
    QTimer timer_;
};
