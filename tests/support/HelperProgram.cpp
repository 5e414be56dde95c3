/*
 * Starts a helper process and later ends it through its standard input, turning the way it ended
 * into a text that is empty only for a normal exit with code 0.
 */
#include "support/HelperProgram.h"

#include <QCoreApplication>

namespace ostrel::test {

bool startHelper(QProcess &helper, const QString &name, const QProcessEnvironment &env)
{
    helper.setProcessEnvironment(env);
    helper.setProgram(QCoreApplication::applicationDirPath() + QLatin1Char('/') + name);
    helper.start();
    return helper.waitForStarted(5000);
}

QString quitCleanly(QProcess &helper, int timeoutMs)
{
    helper.write("quit\n");
    // The channel closes once the queued bytes are written, so the helper still reads the word
    // before it meets the end of its input.
    helper.closeWriteChannel();
    if (!helper.waitForFinished(timeoutMs)) {
        helper.kill();
        helper.waitForFinished(5000);
        return QStringLiteral("the process did not end");
    }
    const QByteArray errors = helper.readAllStandardError();
    // Looked for before the exit status: Qt only warns about this on standard error, and the
    // process can still end normally with code 0.
    if (errors.contains("destroying locked mutex"))
        return QString::fromLocal8Bit(errors);
    if (helper.exitStatus() != QProcess::NormalExit)
        return QStringLiteral("the process crashed: ") + QString::fromLocal8Bit(errors);
    if (helper.exitCode() != 0)
        return QStringLiteral("the process ended with code %1: ").arg(helper.exitCode()) + QString::fromLocal8Bit(errors);
    return QString();
}

} // namespace ostrel::test
