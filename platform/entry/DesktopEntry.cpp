/*
 * Names the application after its one bundled .desktop resource.
 */
#include "entry/DesktopEntry.h"

#include <QDir>
#include <QGuiApplication>

namespace entry {

void BelongToDesktopEntry() {
    const QStringList entries = QDir(QStringLiteral(":/desktop")).entryList({QStringLiteral("*.desktop")}, QDir::Files);
    // Zero or several entries keep the default; sizeof counts the terminator, hence the minus one.
    if (entries.size() == 1) QGuiApplication::setDesktopFileName(entries.first().chopped(int(sizeof ".desktop") - 1));
}

}  // namespace entry
