/*
 * The script that sums up failed tests is run on real ctest output, and its text is checked for
 * what it must and must not say. Each data row gives a shell command that fails in its own way;
 * digest_of() puts it in a throwaway CMake project beside a passing test with misleading output.
 * It then configures the project, runs ctest and runs the script, in that order, as each step
 * reads what the one before left in the build directory. A step that goes wrong gives an empty
 * digest and a reason.
 */
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace ostrel::test;

namespace {

// A test that passes while saying what a failure would: Qt Test's own
// messages and the program's log, naming time-outs, exceptions and a
// failure line of its own.
const char *const kNoisyPass =
    "printf 'PASS   : Noisy::a()\\n"
    "QWARN  : Noisy::a() curl said Timeout was reached\\n"
    "QSYSTEM: Noisy::a() Timeout on a socket\\n"
    "QDEBUG : Noisy::a() Exception: none\\n"
    "[17/12/2026 22:00:00.000] {Warning} Timeout was reached\\n"
    "FAIL!  : Quoted::fails() in a passing test\\n'";

// Runs ctest on a project of the noisy passing test and `command` (cut
// after `timeout` seconds) as make test does, then the digest.
QString digest_of(const QString &command, int timeout, QString &why)
{
    // The project and its build directory vanish on return, so the digest is handed back as text.
    QTemporaryDir dir;
    QFile lists(dir.filePath("CMakeLists.txt"));
    if (!lists.open(QIODevice::WriteOnly)) {
        why = "no project";
        return {};
    }
    // Makes a CMake string literal. Backslashes are doubled first; done after the quotes, that
    // step would also double the ones just put before them. A \n in the command becomes \\n here
    // and reaches printf as \n again.
    const auto quoted = [](QString text) { return '"' + text.replace('\\', "\\\\").replace('"', "\\\"") + '"'; };
    // NONE asks for no language, so configuring needs no compiler. The two texts are filled in by
    // one arg() call, so a place marker inside the first is not taken for the second's.
    lists.write(QStringLiteral("cmake_minimum_required(VERSION 3.16)\nproject(digest NONE)\nenable_testing()\n"
                               "add_test(NAME noisy_pass COMMAND sh -c %1)\n"
                               "add_test(NAME the_test COMMAND sh -c %2)\n"
                               "set_tests_properties(the_test PROPERTIES TIMEOUT %3)\n")
                    .arg(quoted(kNoisyPass), quoted(command))
                    .arg(timeout)
                    .toUtf8());
    lists.close();
    const QString build = dir.filePath("build");
    QProcess run;
    run.start("cmake", {"-S", dir.path(), "-B", build});
    if (!run.waitForFinished(60000) || run.exitCode() != 0) {
        why = "configure: " + QString::fromUtf8(run.readAllStandardError());
        return {};
    }
    run.setWorkingDirectory(build);
    // The output file goes below the build directory, which is the only thing the script is told.
    run.start("ctest", {"--output-on-failure", "-j", "2", "-O", "Testing/Temporary/LastTestOutput.log"});
    // Success is the error here: one test is meant to fail, so exit code 0 means the command did
    // not do its part.
    if (!run.waitForFinished(60000) || run.exitCode() == 0) {
        why = "ctest did not fail";
        return {};
    }
    // The script itself has to exit with 0, even though it reports failures.
    run.start("bash", {sourceDir() + "/scripts/test-failures.sh", build});
    if (!run.waitForFinished(30000) || run.exitCode() != 0) {
        why = "digest: " + QString::fromUtf8(run.readAllStandardError());
        return {};
    }
    return QString::fromUtf8(run.readAllStandardOutput());
}

} // namespace

class TestTestFailureDigest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Skipping in initTestCase() skips every test of the class, so a machine without these
        // tools shows no failure.
        if (QStandardPaths::findExecutable("ctest").isEmpty() || QStandardPaths::findExecutable("cmake").isEmpty())
            QSKIP("no cmake here");
    }

    // After a failed run the digest tells each failed test and why, a
    // crash or a time-out included, and nothing a passing test said.
    void tells_why_and_only_for_failed_tests_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<QStringList>("shown");
        // The failure line is followed by the indented lines that belong to it, and all of them
        // have to be shown. The debug line ahead of it and the later pass must not be.
        QTest::newRow("comparison failed")
            << "printf 'PASS   : T::a()\\nQDEBUG : T::b() before\\nFAIL!  : T::b(row) Compared values are not the same\\n"
               "   Actual   (x): 1\\n   Expected (y): 2\\n   Loc: [t.cpp(12)]\\nPASS   : T::c()\\n'; exit 1"
            << 60
            << QStringList{"the_test (Failed)", "FAIL!  : T::b(row) Compared values are not the same",
                           "   Actual   (x): 1", "   Expected (y): 2", "   Loc: [t.cpp(12)]"};
        // $$ is the shell's own process id, so the command dies by the signal and ctest reports an
        // abort instead of an exit code.
        QTest::newRow("fatal message")
            << "printf 'PASS   : T::a()\\nQFATAL : T::b() ASSERT: \"ready\" in file t.cpp, line 7\\n'; kill -ABRT $$"
            << 60
            << QStringList{"the_test (Subprocess aborted)", "QFATAL : T::b() ASSERT: \"ready\" in file t.cpp, line 7"};
        // Nothing was printed about the crash, so the digest can only name the last result before
        // it.
        QTest::newRow("crash") << "printf 'PASS   : T::a()\\n'; kill -SEGV $$" << 60
                               << QStringList{"the_test (SEGFAULT)", "last result: PASS   : T::a()"};
        // The sleep of 30 seconds outlasts the limit of 1. With no failure line to quote, the
        // digest gives the last result and what was said after it.
        QTest::newRow("time-out") << "printf 'PASS   : T::a()\\nQDEBUG : T::b() waiting\\n'; sleep 30" << 1
                                  << QStringList{"the_test (Timeout)", "last result: PASS   : T::a()",
                                                 "| QDEBUG : T::b() waiting"};
    }
    void tells_why_and_only_for_failed_tests()
    {
        QFETCH(QString, command);
        QFETCH(int, timeout);
        QFETCH(QStringList, shown);
        QString why;
        const QString digest = digest_of(command, timeout, why);
        // An empty digest mostly means that a step of digest_of() failed, and why then says which
        // one.
        QVERIFY2(!digest.isEmpty(), qPrintable(why));
        // Told indented: this test's own failure must not read as a failure line.
        const QString told = "  > " + QString(digest).replace('\n', "\n  > ");
        for (const QString &line : shown)
            QVERIFY2(digest.contains(line), qPrintable(line + "\nnot in:\n" + told));
        // The first four come from the noisy passing test. The last two are printed only by the
        // comparison row, yet checking them on every row costs nothing.
        for (const char *never : {"Noisy::", "Quoted::", "{Warning}", "noisy_pass", "PASS   : T::c()", "before"})
            QVERIFY2(!digest.contains(QLatin1String(never)), qPrintable(QString(never) + "\nin:\n" + told));
    }
};

OSTREL_TEST(TestTestFailureDigest)
#include "tst_test_failures.moc"
