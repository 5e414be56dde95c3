#pragma once

// A small helper program built next to the test, run to watch how a process
// ends while one of its threads is still at work:
//
//   QProcess helper;
//   QVERIFY(ostrel::test::startHelper(helper, QStringLiteral("audio_open_at_exit"), env));
//   ... // bring the helper's thread where it waits
//   const QString fault = ostrel::test::quitCleanly(helper);
//   QVERIFY2(fault.isEmpty(), qPrintable(fault));

#include <QProcess>
#include <QString>

namespace ostrel::test {

// Starts the helper `name` from the test's own folder under `env`; false if
// it did not start within 5 s.
bool startHelper(QProcess &helper, const QString &name, const QProcessEnvironment &env);

// Writes "quit" to the helper, closes its input and waits for its end, killing
// it after `timeoutMs`. Says what went wrong: it did not end, destroyed a
// locked mutex on its way out (its standard error is given), crashed or ended
// with another code than 0. Empty when it ended cleanly.
QString quitCleanly(QProcess &helper, int timeoutMs = 10000);

} // namespace ostrel::test
