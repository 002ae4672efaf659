#include "fuzzing.h"

#include <QGuiApplication>

namespace fuzzing {

void makeApplication()
{
    if (QGuiApplication::instance())
        return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Warnings of a decoder about a broken file are expected by the thousand; they would only
    // slow the run and bury libFuzzer's own report.
    qputenv("QT_LOGGING_RULES", "*=false");
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = { name, nullptr };
    new QGuiApplication(argc, argv);
}

} // namespace fuzzing
