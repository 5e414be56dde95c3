#pragma once

// What a reader of the log could make of a line by decoding it: the line
// itself, then every percent-encoded form undone (also when encoded twice)
// and every Base64 run (either alphabet, padding optional) that decodes to
// text, and so on inside what was decoded, a few levels deep.
//
//   for (const QString &line : logs.lines())
//       QVERIFY(!ostrel::test::decodedLogText(line).contains(password));

#include <QString>
#include <QStringList>

namespace ostrel::test {

QString decodedLogText(const QString &line);

// The secrets of `secrets` found in any line of `lines` once decoded; empty
// when none.
QStringList secretsInLog(const QStringList &lines, const QStringList &secrets);

} // namespace ostrel::test
