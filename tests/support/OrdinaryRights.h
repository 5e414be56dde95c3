#pragma once

// Root passes every permission check, and CI runs the suite as root: a row
// about a folder that refuses its writer would prove nothing there. These
// give the row an ordinary user's rights where it needs them.
//
//   {
//       OrdinaryFileRights rights(folder);   // this thread's file checks
//       QVERIFY2(rights.ok(), qPrintable(rights.why()));
//       ... the code under test, on this thread ...
//   }
//   runAsOrdinaryUser(process);               // a child program, before start()

#include <QByteArray>
#include <QList>
#include <QString>

#include <sys/types.h>

class QProcess;

namespace ostrel::test {

// The user (and group) a row runs as when the suite runs as root.
constexpr uid_t kOrdinaryUid = 65534;
constexpr gid_t kOrdinaryGid = 65534;

// For its lifetime, the file-system checks of the calling thread are an
// ordinary user's (Linux's per-thread file-system ids; the capabilities that
// bypass them go with the change and come back after). `reach` and the
// folders above it are given search rights for others meanwhile, so the
// user gets as far as the folder the row is about. No change when not root.
// A thread started meanwhile takes these rights with it: the row fails when
// one is still there a little after the rights go.
class OrdinaryFileRights
{
public:
    explicit OrdinaryFileRights(const QString &reach = QString());
    ~OrdinaryFileRights();
    OrdinaryFileRights(const OrdinaryFileRights &) = delete;
    OrdinaryFileRights &operator=(const OrdinaryFileRights &) = delete;

    bool ok() const { return m_why.isEmpty(); }
    QString why() const { return m_why; }
    bool changed() const { return m_changed; }

private:
    bool m_changed = false;
    QString m_why;
    struct Opened
    {
        QByteArray path;
        mode_t mode;
    };
    QList<Opened> m_opened;
};

// When root, the child started by `process` gives up root for the ordinary
// user before it runs. Returns whether it will (false when not root).
bool runAsOrdinaryUser(QProcess &process);

} // namespace ostrel::test
