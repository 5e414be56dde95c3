#include "app/Digest.h"
#include "app/Encrypt.h"
#include "export/IntegrityCheck.h"
#include "export/IntegrityDialog.h"
#include "qmlplayer/KWPlayerInferfaceController.h"
#include "support/RecordingFixture.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>

using ostrel::test::waitUntil;

namespace {

QList<IntegrityDialog *> open_dialogs()
{
    QList<IntegrityDialog *> out;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<IntegrityDialog *>(w); d && !d->isHidden())
            out.append(d);
    return out;
}

// A downloaded day: two recordings and the enciphered hash.json that lists them.
QString make_day(const QTemporaryDir &tmp)
{
    const QString root = tmp.filePath(ostrel::test::RecordingFixture::treeName());
    const QString day = root + "/2024-05-12";
    QJsonArray entries;
    for (int i = 0; i < 2; ++i) {
        const QString rel = QStringLiteral("120000/1_20240512_12000%1.kwvideo").arg(i);
        QDir().mkpath(day + "/120000");
        QFile f(day + "/" + rel);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(4096 + i, char('a' + i)));
        f.close();
        entries.append(QJsonObject{{"file", QFileInfo(rel).fileName()}, {"date", "2024-05-12"}, {"time", "12:00:00"},
                                   {"absolutepath", day + "/" + rel}, {"path", rel},
                                   {"sha256", Digest::hexFile(day + "/" + rel, Digest::Sha256)}});
    }
    Encrypt().encrypt_to_file(QJsonDocument(entries).toJson(QJsonDocument::Compact), day + "/hash.json");
    return root;
}

} // namespace

// The integrity check of the selected day, started from the controller.
class TestPlayerIntegrity : public QObject
{
    Q_OBJECT

private slots:
    void oneCheckAtATimeOnTheDayFolder()
    {
        QTemporaryDir tmp;
        const QString root = make_day(tmp);
        KWPlayerInferfaceController c;
        QCOMPARE(c.get_available_days(root), QStringList{"2024-05-12"});
        c.check_integrity();
        QPointer<QThread> check = c.get_integrity_check();
        QPointer<QDialog> dialog = c.get_integrity_dialog();
        QVERIFY(check && dialog);
        c.check_integrity();
        QCOMPARE(c.get_integrity_check(), check.data());
        QCOMPARE(open_dialogs().size(), 1);
        // The window names the day folder itself.
        bool named = false;
        for (QLabel *l : dialog->findChildren<QLabel *>())
            named |= l->text().contains("[" + root + "/2024-05-12]");
        QVERIFY(named);
        QVERIFY(check->wait(20000));
        dialog->close();
        QVERIFY(waitUntil([&] { return check.isNull() && dialog.isNull(); }, 5000));
        QVERIFY(!c.get_integrity_dialog());
        // A new check can start.
        c.check_integrity();
        QVERIFY(c.get_integrity_check());
        QVERIFY(c.get_integrity_check()->wait(20000));
    }

    void closingMidCheckStopsThenFreesTheThread()
    {
        QTemporaryDir tmp;
        const QString root = make_day(tmp);
        KWPlayerInferfaceController c;
        QVERIFY(!c.get_available_days(root).isEmpty());
        // The check holds on its first file until the window has gone; held
        // from before its thread starts, so that the hold's own state is
        // handed over by the start, not by a connection made meanwhile.
        std::atomic<bool> closed{false};
        std::atomic<bool> held{false};
        connect(&c, &KWPlayerInferfaceController::integrityCheckMade, this, [&](QThread *made) {
            connect(static_cast<IntegrityCheck *>(made), &IntegrityCheck::begin_check_file, made, [&](QString) {
                held = true;
                for (int i = 0; i < 500 && !closed; ++i)
                    QThread::msleep(10);
            }, Qt::DirectConnection);
        });
        c.check_integrity();
        QPointer<QThread> check = c.get_integrity_check();
        QPointer<QDialog> dialog = c.get_integrity_dialog();
        QVERIFY(waitUntil([&] { return held.load(); }, 20000));
        dialog->close();
        closed = true;
        QVERIFY(!c.get_integrity_dialog());
        QVERIFY(waitUntil([&] { return check.isNull(); }, 10000));
    }

    // The controller's end never waits for a running check: the check is
    // told to stop and goes by itself once its thread has ended.
    void destroyingTheControllerLeavesNoCheckBehind()
    {
        QTemporaryDir tmp;
        const QString root = make_day(tmp);
        auto *c = new KWPlayerInferfaceController;
        QVERIFY(!c->get_available_days(root).isEmpty());
        c->check_integrity();
        QPointer<QThread> check = c->get_integrity_check();
        QVERIFY(!check.isNull());
        delete c;
        QVERIFY(waitUntil([&] { return check.isNull(); }, 10000));
    }
};

OSTREL_TEST(TestPlayerIntegrity)
#include "tst_integrity.moc"
