#include "player/KWVideoFileSystemModel.h"
#include "player/KW_Player_presentation.h"
#include "player/TreeProxyModel.h"
#include "recordings/KWStreamReadAndControl.h"
#include "support/GuiHoldProbe.h"
#include "support/SiteDay.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QFile>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

using ostrel::test::GuiHoldProbe;
using ostrel::test::scaled;
using ostrel::test::waitUntil;

// A site's day in the widget player: 32 cameras recording every minute
// (46,080 recordings). A click into a camera's timeline, another camera's
// rows and the step to the next minute at a minute's end hold the window
// no longer than a few frames, however large the day.
class TestPlayerWindowSiteDay : public QObject
{
    Q_OBJECT
    ostrel::test::SiteDay m_site;

    // The day opened as a click in the tree does, its rows filled.
    bool open_day(KW_Player_presentation &w)
    {
        const QString folder = m_site.day().dayFolder();
        KWVideoFileSystemModel *model = w.get_file_system_model();
        model->index(folder);
        model->fetchMore(model->index(QFileInfo(folder).path()));
        if (!waitUntil([&] { return model->index(folder).isValid(); }, scaled(20000)))
            return false;
        const QModelIndex index = w.get_tree_proxy_model()->mapFromSource(model->index(folder));
        if (!index.isValid())
            return false;
        w.tree_entered(index);
        return waitUntil([&] { return !w.is_filling(); }, scaled(60000));
    }

    static QString seek_of(const QString &video)
    {
        return QString(video).replace(QStringLiteral(".kwvideo"), QStringLiteral(".kwseek"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_site.build(scaled(300000)), qPrintable(m_site.error()));
    }

    void actions_on_a_site_day_hold_the_window_briefly_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("click into the timeline") << "click";
        QTest::newRow("another camera's rows") << "camera";
        QTest::newRow("next minute past one gone") << "chain";
    }

    void actions_on_a_site_day_hold_the_window_briefly()
    {
        QFETCH(QString, action);
        KW_Player_presentation w;
        w.resize(1258, 675);
        w.show();
        QVERIFY(open_day(w));
        w.change_timelines_from_cameraid(1);
        QVERIFY(waitUntil([&] { return !w.is_filling(); }, scaled(60000)));
        w.timeline_send_click(QStringLiteral("12:00:30"), 1);
        QCOMPARE(w.get_current_file(), m_site.day().videoFile(1, QTime(12, 0)));

        QString expected;
        GuiHoldProbe probe;
        if (action == "click") {
            QTimer::singleShot(0, &w, [&] { w.timeline_send_click(QStringLiteral("12:01:15"), 1); });
            expected = m_site.day().videoFile(1, QTime(12, 1));
        } else if (action == "camera") {
            QTimer::singleShot(0, &w, [&] { w.change_timelines_from_cameraid(17); });
            QVERIFY(waitUntil([&] { return w.is_filling(); }, scaled(5000)));
            QVERIFY(waitUntil([&] { return !w.is_filling(); }, scaled(60000)));
            QTimer::singleShot(0, &w, [&] { w.timeline_send_click(QStringLiteral("12:00:30"), 17); });
            expected = m_site.day().videoFile(17, QTime(12, 0));
        } else {
            // The next minute's index went after the day was read: the one
            // after it is played.
            const QString gone = seek_of(m_site.day().videoFile(1, QTime(12, 1)));
            QVERIFY(QFile::rename(gone, gone + QStringLiteral(".aside")));
            QTimer::singleShot(0, &w, [&] { w.set_next_file(); });
            expected = m_site.day().videoFile(1, QTime(12, 2));
            ostrel::test::spin(150);
            QVERIFY(QFile::rename(gone + QStringLiteral(".aside"), gone));
        }
        ostrel::test::spin(150);
        const double held = probe.stop();
        QCOMPARE(w.get_current_file(), expected);
        // Twice the 50 ms a user feels, which the day benchmark reports
        // against: on a machine loaded by the other suites an action that
        // measures well under it there may pass it, and a day looked at
        // whole at each action (over 120 ms) still fails.
        QVERIFY2(held < scaled(100), qPrintable(QStringLiteral("the window was held %1 ms").arg(held)));
        w.get_reader()->stop();
    }
};

OSTREL_TEST(TestPlayerWindowSiteDay)
#include "tst_siteday.moc"
