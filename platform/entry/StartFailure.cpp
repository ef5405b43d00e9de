/*
 * Reads, clears and shows the environment's failure reason in a centred modal box.
 */
#include "entry/StartFailure.h"

#include <QCoreApplication>
#include <QMessageBox>

#include "win/ScreenCentring.h"

namespace entry {

bool ShowStartFailure() {
    static const char kVariable[] = "ORVANE_START_FAILURE";
    if (!qEnvironmentVariableIsSet(kVariable)) return false;
    const QString reason = qEnvironmentVariable(kVariable);
    // Cleared first so that processes started later do not inherit it.
    qunsetenv(kVariable);
    QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), reason, QMessageBox::Ok);
    // Plain text, so markup in the reason shows as written.
    box.setTextFormat(Qt::PlainText);
    win::CentreOnScreen(box);
    box.exec();
    return true;
}

}  // namespace entry
