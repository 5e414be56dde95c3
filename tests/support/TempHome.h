#pragma once

// A throw-away HOME for one test: HOME, XDG_CONFIG_HOME, XDG_DATA_HOME,
// XDG_CACHE_HOME, XDG_RUNTIME_DIR and the working directory all point into a
// fresh temporary folder, and are put back when it goes out of scope.
//
//   ostrel::test::TempHome home;
//   QVERIFY(home.isValid());
//   writeFile(home.external("cameras.xml"), ...);   // <work dir>/external/cameras.xml
//   runCodeThatSaves();
//   QVERIFY(QFile::exists(home.dataFolder() + "/kwlogfile.log"));  // ~/.DUZivera

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QTemporaryDir>

namespace ostrel::test {

class TempHome
{
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome &) = delete;
    TempHome &operator=(const TempHome &) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString root() const { return m_dir.path(); }      // holds home/ and work/
    QString home() const;                              // $HOME
    QString workDir() const;                           // the current directory meanwhile
    QString path(const QString &relativeToHome) const; // $HOME/<relative>
    // <work dir>/external (made on first call), or a file inside it.
    QString external(const QString &fileName = {}) const;
    // $HOME/.<data folder of the program> (made on first call).
    QString dataFolder() const;
    QString configHome() const;
    QString dataHome() const;
    QString cacheHome() const;
    QString runtimeDir() const;

private:
    QTemporaryDir m_dir;
    QString m_previousWorkDir;
    QList<QPair<QByteArray, QByteArray>> m_saved; // variables that were set: name, value
    QList<QByteArray> m_unset;
};

} // namespace ostrel::test
