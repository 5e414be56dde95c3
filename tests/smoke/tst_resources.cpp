#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtTest>

using namespace ostrel::test;

// Every built-in resource the program's code names (":/…", "qrc:/…",
// url(:/…) in style sheets, and ":name.png" at the root, which Qt reads as
// ":/name.png") is in the resources the library carries: a renamed or
// forgotten picture shows as an empty icon only at run time.
class TestResourcePaths : public QObject
{
    Q_OBJECT

    // Resource paths named in the program's own sources, with where each is named.
    static QMap<QString, QStringList> named_paths()
    {
        // A name without a slash is taken only with a file's extension: a
        // colon before a word is common in code and texts.
        static const QRegularExpression pattern(QStringLiteral(
            "(?:qrc:|[\"'(>\\s]:)(/{1,3}[A-Za-z_][^\"'()<>;,\\s]*"
            "|[A-Za-z_][A-Za-z0-9_.\\-]*\\.(?:png|svg|jpe?g|gif|ico|ttf|otf|qml|js|crt|pem|json|qss)(?=[\"')<]))"));
        static const QStringList notProgram{"tests", "bench", "scripts", "cmake"};
        QMap<QString, QStringList> found;
        const QDir root(sourceDir());
        for (const QString &top : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (notProgram.contains(top) || top.startsWith(QLatin1String("build")))
                continue;
            QDirIterator it(root.filePath(top), {"*.cpp", "*.h", "*.qml", "*.js", "*.ui", "*.qss"}, QDir::Files,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString file = it.next();
                QFile f(file);
                if (!f.open(QIODevice::ReadOnly))
                    continue;
                const QString text = QString::fromUtf8(f.readAll());
                for (auto m = pattern.globalMatch(text); m.hasNext();) {
                    QString path = m.next().captured(1);
                    if (!path.startsWith(QLatin1Char('/')))
                        path.prepend(QLatin1Char('/'));
                    path.replace(QRegularExpression(QStringLiteral("^/+")), QStringLiteral("/"));
                    found[path] << root.relativeFilePath(file);
                }
            }
        }
        return found;
    }

private slots:
    void everyNamedResourceIsBuiltIn()
    {
        const QMap<QString, QStringList> named = named_paths();
        // The scan itself works: the built-in authority is always named, and
        // so is the web tabs' fallback icon, in the form without a slash.
        QVERIFY2(named.contains(QStringLiteral("/files/pelbrinca.crt")), qPrintable(sourceDir()));
        QVERIFY(named.contains(QStringLiteral("/text-html.png")));
        QStringList missing;
        for (auto it = named.begin(); it != named.end(); ++it) {
            if (!QFileInfo::exists(QLatin1Char(':') + it.key()))
                missing << it.key() + QStringLiteral(" (") + it.value().join(QStringLiteral(", ")) + QLatin1Char(')');
        }
        QVERIFY2(missing.isEmpty(), qPrintable("not built in: " + missing.join(QStringLiteral("; "))));
    }
};

OSTREL_TEST(TestResourcePaths)
#include "tst_resources.moc"
