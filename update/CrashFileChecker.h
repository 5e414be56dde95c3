#pragma once

#include <QObject>
#include <QString>

class QWidget;

// After a crash: offers the newest dump of the dump folder in a crash report
// window and deletes the older ones. Each dump is offered once per process,
// however many main windows are built.
class CrashFileChecker : public QObject
{
    Q_OBJECT
public:
    explicit CrashFileChecker(QObject *parent = nullptr) : QObject(parent) {}

    // ~/.DUZivera/crash_reports/reports
    static QString dump_folder();
    // The crash report window opens over `over` (the main window that
    // asked), on top of it only: not above every program of the desktop.
    static void check(QWidget *over = nullptr);
    static void open_reporter(const QString &dumpFileName, const QString &dumpPath, QWidget *over = nullptr);
};
