#include "ui/debugoutput.h"

#include <QLoggingCategory>
#include <QtGlobal>

void applyDebugOutputChoice()
{
    // Rules set here rank below QT_LOGGING_RULES, so that variable can still open any category.
    if (qEnvironmentVariableIntValue("KX_DEBUG") != 0)
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=true"));
    else
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
}
