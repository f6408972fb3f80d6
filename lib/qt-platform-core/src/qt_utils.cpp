/*
 * Names the system time zone by its long standard-time name in the default locale.
 */
#include "qt-platform-core/qt_utils.h"

#include <QLocale>
#include <QTimeZone>

namespace QtUtils {

std::string getTimeZone()
{
    return QTimeZone::systemTimeZone().displayName(QTimeZone::StandardTime, QTimeZone::LongName, QLocale()).toStdString();
}

} // namespace QtUtils
