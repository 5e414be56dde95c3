// The QML player as a user meets it: the real host, its two QML views on the
// software back end, the controller and the canvas, over a generated day.
#include "canvas/Canvas.h"
#include "export/PopupExport.h"
#include "qmlplayer/KWFolderDialog.h"
#include "qmlplayer/KWPlayerInferfaceController.h"
#include "qmlplayer/KW_Player_qmlpresentation.h"
#include "recordings/KWStreamReadAndControl.h"
#include "support/DialogAnswerer.h"
#include "support/LogCapture.h"
#include "support/MediaFixtures.h"
#include "support/QuickItems.h"
#include "support/RecordingDay.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QComboBox>
#include <QLabel>
#include <QQmlProperty>
#include <QTimeEdit>
#include <QQuickItem>
#include <QQuickWidget>
#include <QMessageBox>
#include <QSignalSpy>
#include <QSplitter>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace ostrel::test;

namespace {

QQuickItem *find(QQuickItem *from, const QString &name)
{
    return findQuickItem(from, name);
}

QQuickItem *item(QQuickWidget *view, const char *name)
{
    return find(view->rootObject(), QString::fromLatin1(name));
}

// The centre of an item, in its view's coordinates.
QPoint centre(QQuickItem *i)
{
    return i->mapToScene(QPointF(i->width() / 2, i->height() / 2)).toPoint();
}

// The folder picker answers with `root`: the button is clicked as a user
// does and the latest day comes up with its first camera.
bool open_folder(QQuickWidget *panel, KWPlayerInferfaceController *controller, const QString &root)
{
    DialogAnswerer answerer(20000);
    answerer.custom([root](QWidget *dialog) {
        auto *picker = qobject_cast<KWFolderDialog *>(dialog);
        if (!picker)
            return;
        picker->setDirectory(root);
        waitUntil([&] { return QDir::cleanPath(picker->selectedFiles().value(0)) == QDir::cleanPath(root); }, 10000);
        picker->validateAndAccept();
    });
    QQuickItem *folderButton = find(panel->rootObject(), QStringLiteral("folderButton"));
    if (!folderButton)
        return false;
    QTest::mouseClick(panel, Qt::LeftButton, {}, folderButton->mapToScene(QPointF(folderButton->width() / 2,
                                                                                  folderButton->height() / 2)).toPoint());
    return answerer.waitForDialogs(1, 20000)
           && waitUntil([&] { return !controller->selected_camera().isEmpty(); }, 30000);
}

bool near(QColor a, QColor b, int tolerance = 24)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
           && qAbs(a.blue() - b.blue()) <= tolerance;
}

// "Entrée Nord" on 2024-05-01 and on the day after, in the one folder both
// days are built in: the two days the player's calendar goes between.
bool build_two_days(RecordingDay &one, const QList<QTime> &firstMinutes, RecordingDay &two,
                    const QList<QTime> &secondMinutes)
{
    RecordingDaySpec first;
    first.day = QDate(2024, 5, 1);
    first.cameras = {{3, QStringLiteral("Entrée Nord"), firstMinutes}};
    RecordingDaySpec second = first;
    second.day = QDate(2024, 5, 2);
    second.cameras = {{3, QStringLiteral("Entrée Nord"), secondMinutes}};
    return one.build(first) && two.build(second);
}

} // namespace

class TestQmlPlayerHost : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    std::unique_ptr<RecordingDay> m_day;

private slots:
    void initTestCase()
    {
        RecordingDaySpec plan;
        plan.day = QDate(2024, 5, 1);
        plan.cameras = {{3, QStringLiteral("Entrée Nord"), {QTime(9, 30), QTime(9, 31)}},
                        {4, QStringLiteral("Quai"), {QTime(9, 30)}}};
        plan.alarms = {{3, 10, QTime(9, 30, 12)}};
        plan.previews = {{3, QTime(9, 30, 0)}, {3, QTime(9, 31, 0)}};
        plan.tags = {{3, 7, QTime(9, 30, 20), QStringLiteral("Colis"), QStringLiteral("Livraison")}};
        m_day = std::make_unique<RecordingDay>(m_dir.path());
        QVERIFY2(m_day->build(plan), qPrintable(m_day->error()));
    }

    void buildsItsViewsWithoutQmlErrors()
    {
        LogCapture logs;
        KW_Player_qmlpresentation host;
        QCOMPARE(host.get_side_panel_view()->status(), QQuickWidget::Ready);
        QCOMPARE(host.get_timeline_view()->status(), QQuickWidget::Ready);
        QCOMPARE(host.get_timeline_view()->minimumHeight(), 250);
        QCOMPARE(host.get_timeline_view()->maximumHeight(), 250);
        QVERIFY2(!logs.contains("[QML]"), qPrintable(logs.lines().join('\n')));
        QVERIFY(!host.get_splitter()->handle(1)->isEnabled());
        QVERIFY(!host.get_splitter()->childrenCollapsible());
    }

    // Before any day is open every button is disabled and 1x is the
    // highlighted speed: its grey label must still stand out from its fill.
    // The ruler's first label, midnight, starts at the bar's left edge.
    void idleBarIsReadable()
    {
        KW_Player_qmlpresentation host;
        host.resize(1600, 900);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QQuickWidget *view = host.get_timeline_view();
        QQuickItem *one = item(view, "speed1");
        QVERIFY(one);
        QVERIFY(!one->isEnabled());
        QVERIFY(QQmlProperty::read(one, "isHighlighted").toBool());
        QQuickItem *label = find(one, "buttonLabel");
        QVERIFY(label);
        QVERIFY(waitUntil([&] { return !view->grabFramebuffer().isNull() && label->width() > 0; }, 5000));
        const QImage frame = view->grabFramebuffer();
        // The fill between the round end and the label, and the label's
        // pixel that differs most from it.
        const QPoint fillAt = one->mapToScene(QPointF(8, one->height() / 2)).toPoint();
        const QColor fill = frame.pixelColor(fillAt);
        const QRect labelRect = label->mapRectToScene(QRectF(0, 0, label->width(), label->height())).toAlignedRect();
        int most = 0;
        for (int y = labelRect.top(); y <= labelRect.bottom(); ++y)
            for (int x = labelRect.left(); x <= labelRect.right(); ++x) {
                const QColor c = frame.pixelColor(x, y);
                most = qMax(most, qMax(qAbs(c.red() - fill.red()), qMax(qAbs(c.green() - fill.green()), qAbs(c.blue() - fill.blue()))));
            }
        QVERIFY2(most >= 60, qPrintable(QString("label against %1: %2").arg(fill.name()).arg(most)));

        QQuickItem *ruler = item(view, "ruler");
        QVERIFY(ruler);
        QQuickItem *midnight = nullptr;
        for (QQuickItem *tick : ruler->childItems())
            if (tick->objectName() == QLatin1String("rulerTick") && QQmlProperty::read(tick, "tickIndex").toInt() == 0)
                midnight = find(tick, "rulerLabel");
        QVERIFY(midnight && midnight->isVisible());
        QCOMPARE(midnight->property("text").toString(), QString("00:00"));
        const QRectF shown = midnight->mapRectToItem(ruler, QRectF(0, 0, midnight->width(), midnight->height()));
        QCOMPARE(shown.left(), 0.0);
    }

    // The panel's own button resizes the splitter: 350 open, 100 closed.
    void panelWidthFollowsThePanel()
    {
        KW_Player_qmlpresentation host;
        host.resize(1600, 900);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QQuickWidget *panel = host.get_side_panel_view();
        QQuickItem *collapse = item(panel, "collapseButton");
        QVERIFY(collapse);
        QTest::mouseClick(panel, Qt::LeftButton, {}, centre(collapse));
        // The handle takes its width from the right side.
        const int handle = host.get_splitter()->handleWidth();
        QVERIFY2(waitUntil([&] { return host.get_splitter()->sizes() == QList<int>({100, 1500 - handle}); }, 5000),
                 qPrintable(QString("%1 %2").arg(host.get_splitter()->sizes().value(0)).arg(host.get_splitter()->sizes().value(1))));
        QQuickItem *homeTab = item(panel, "closedTabButton0");
        QVERIFY(homeTab);
        QVERIFY(waitUntil([&] { return homeTab->isVisible() && homeTab->width() > 0; }, 5000));
        QTest::mouseClick(panel, Qt::LeftButton, {}, centre(homeTab));
        QVERIFY(waitUntil([&] { return host.get_splitter()->sizes() == QList<int>({350, 1250 - handle}); }, 5000));
    }

    // Folder, day, camera and play as a user does, then the picture and the
    // timeline's colours.
    void playsADayFromTheSidePanel()
    {
        LogCapture logs;
        KW_Player_qmlpresentation host;
        host.resize(1600, 900);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        KWPlayerInferfaceController *controller = host.get_controller();
        QQuickWidget *panel = host.get_side_panel_view();
        QQuickWidget *timelineView = host.get_timeline_view();

        // The folder picker answers with the recording set.
        DialogAnswerer answerer(20000);
        const QString root = m_day->root();
        answerer.custom([root](QWidget *dialog) {
            auto *picker = qobject_cast<KWFolderDialog *>(dialog);
            if (!picker)
                return;
            // The user enters the recording set and chooses it.
            picker->setDirectory(root);
            waitUntil([&] { return QDir::cleanPath(picker->selectedFiles().value(0)) == QDir::cleanPath(root); }, 10000);
            picker->validateAndAccept();
        });
        QQuickItem *folderButton = item(panel, "folderButton");
        QVERIFY(folderButton);
        QTest::mouseClick(panel, Qt::LeftButton, {}, centre(folderButton));
        QVERIFY(answerer.waitForDialogs(1, 20000));
        QCOMPARE(answerer.seen().at(0).title, QString("Choisir un dossier"));
        QCOMPARE(folderButton->property("text").toString(), "/" + QFileInfo(root).fileName());

        // The latest day is chosen and its first camera; then the user picks
        // "Entrée Nord" in the camera selector.
        QVERIFY(waitUntil([&] { return !controller->selected_camera().isEmpty(); }, 30000));
        QCOMPARE(controller->selected_date(), QString("2024-05-01"));
        QQuickItem *combo = item(panel, "cameraCombo");
        QVERIFY(combo);
        QStringList names;
        for (int i = 0; i < combo->property("count").toInt(); ++i) {
            QString text;
            QMetaObject::invokeMethod(combo, "textAt", Q_RETURN_ARG(QString, text), Q_ARG(int, i));
            names << text;
        }
        QCOMPARE(QSet<QString>(names.begin(), names.end()), QSet<QString>({"Entrée Nord", "Quai"}));
        combo->setProperty("currentIndex", names.indexOf("Entrée Nord"));
        QCOMPARE(controller->selected_camera(), QString("Entrée Nord"));
        QQuickItem *play = item(timelineView, "playPause");
        QVERIFY(play);
        QVERIFY(waitUntil([&] { return play->isEnabled(); }, 5000));
        QCOMPARE(play->property("iconSource").toString(), QString("play"));
        // No frame on screen yet: the export button opens nothing.
        QQuickItem *exportButton = item(timelineView, "export");
        QVERIFY(exportButton && exportButton->isEnabled());
        QTest::mouseClick(timelineView, Qt::LeftButton, {}, centre(exportButton));
        QVERIFY(!controller->get_export_popup());

        QList<QString> shownTimes;
        connect(controller->get_kwstream_reader(), &KWStreamReadAndControl::set_display_frame, this,
                [&](uint8_t *, int, int, int, QString ts, QString, bool, int, double, bool) { shownTimes << ts; },
                Qt::DirectConnection);
        QTest::mouseClick(timelineView, Qt::LeftButton, {}, centre(play));
        QVERIFY(waitUntil([&] { return shownTimes.size() >= 3; }, 20000));
        QVERIFY(waitUntil([&] { return play->property("iconSource").toString() == QLatin1String("pause"); }, 5000));
        QTest::mouseClick(timelineView, Qt::LeftButton, {}, centre(play));
        QCOMPARE(controller->get_play_state(), 2);
        // The engine works in this thread: once paused it sends nothing more.
        const int sentBeforePause = shownTimes.size();
        QVERIFY(waitUntil([&] { return play->property("iconSource").toString() == QLatin1String("play"); }, 5000));

        // The canvas holds the frame last sent, as ffmpeg decodes it: the
        // frames reach it queued, so the wait is for the last one's arrival.
        Canvas *canvas = host.get_canvas();
        const QString last = shownTimes.last();
        QVERIFY2(waitUntil([&] { return canvas->get_error_message() == last && !canvas->front_picture().isNull(); }, 10000),
                 qPrintable(canvas->get_error_message() + " != " + last));
        QCOMPARE(shownTimes.size(), sentBeforePause);
        RecordedLine line;
        for (const RecordedLine &l : m_day->lines(3))
            if (QDateTime::fromString(l.time, "yyyyMMddHHmmsszzz").toString("yyyy-MM-dd HH:mm:ss.zzz") == last)
                line = l;
        QVERIFY2(!line.file.isEmpty(), qPrintable(last));
        const QByteArray reference = m_day->reference(3, line.sourceIndex);
        const QImage front = canvas->front_picture().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(front.size(), QSize(160, 120));
        QVERIFY(MediaFixtures::compareBgra(QByteArray(reinterpret_cast<const char *>(front.constBits()), front.sizeInBytes()),
                                           reference, 8, 0.02).matches);
        // The video area as painted: the picture's centre, scaled up.
        const QImage painted = canvas->grab().toImage();
        const QImage expected(reinterpret_cast<const uchar *>(reference.constData()), 160, 120, QImage::Format_ARGB32);
        QVERIFY2(near(painted.pixelColor(painted.width() / 2, painted.height() / 2), expected.pixelColor(80, 60), 40),
                 qPrintable(painted.pixelColor(painted.width() / 2, painted.height() / 2).name()));

        // The timeline: zoom on the two recorded minutes, then the segment's
        // red and the cursor's cyan in the bar.
        QQuickItem *timeline = item(timelineView, "timeline");
        QVERIFY(timeline);
        QCOMPARE(QQmlProperty::read(timeline, "videoSegments").toList().size(), 2);
        // The strip's pictures as the controller lists them: the one nearest
        // a time is that minute's own.
        const QVariantList previewTimes = QQmlProperty::read(timeline, "previewTimes").toList();
        QCOMPARE(previewTimes.size(), 2);
        QCOMPARE(previewTimes.at(0).toLongLong(), 34200000);
        QCOMPARE(previewTimes.at(1).toLongLong(), 34260000);
        for (const DayPreview &p : QList<DayPreview>{{3, QTime(9, 30, 0)}, {3, QTime(9, 31, 0)}}) {
            QVariant url;
            QMetaObject::invokeMethod(timeline, "previewUrlAt", Q_RETURN_ARG(QVariant, url),
                                      Q_ARG(QVariant, QVariant(p.time.msecsSinceStartOfDay() + 10000.0)));
            QCOMPARE(QFileInfo(QUrl(url.toString()).toLocalFile()).canonicalFilePath(),
                     QFileInfo(m_day->previewPicture(p)).canonicalFilePath());
        }
        QVERIFY(waitUntil([&] { return QQmlProperty::read(timeline, "cursorShown").toBool(); }, 5000));
        const double width = timeline->width();
        QQmlProperty::write(timeline, "zoomFactor", 100.0);
        const double dayPixels = width * 100.0;
        QQmlProperty::write(timeline, "timelineOffsetX", width / 2 - 34230000.0 / 86400000.0 * dayPixels);
        QMetaObject::invokeMethod(timeline, "updateCursor");
        QQuickItem *bar = item(timelineView, "timelineBar");
        const QImage frame = timelineView->grabFramebuffer();
        const int barY = int(bar->mapToScene(QPointF(0, bar->height() / 2)).y());
        const double offset = QQmlProperty::read(timeline, "timelineOffsetX").toDouble();
        const int segmentX = int(timeline->mapToScene(QPointF(offset + 34215000.0 / 86400000.0 * dayPixels, 0)).x());
        QVERIFY2(near(frame.pixelColor(segmentX, barY), QColor("#B81414"), 12), qPrintable(frame.pixelColor(segmentX, barY).name()));
        const int gapX = int(timeline->mapToScene(QPointF(offset + 34350000.0 / 86400000.0 * dayPixels, 0)).x());
        QVERIFY2(near(frame.pixelColor(gapX, barY), QColor("#484848"), 12), qPrintable(frame.pixelColor(gapX, barY).name()));
        const int cursorX = int(timeline->mapToScene(QPointF(QQmlProperty::read(timeline, "cursorPosition").toInt(), 0)).x());
        QVERIFY2(near(frame.pixelColor(cursorX, barY), QColor("#21F3F3"), 12), qPrintable(frame.pixelColor(cursorX, barY).name()));

        // Export from the bar: the dialog opens, modal, on the day's files of
        // the camera shown, its stream and the time on screen; it goes when
        // its export ends.
        QTest::mouseClick(timelineView, Qt::LeftButton, {}, centre(exportButton));
        QPointer<PopupExport> popup = qobject_cast<PopupExport *>(controller->get_export_popup());
        QVERIFY(popup);
        QVERIFY(popup->isVisible() && popup->isModal());
        QCOMPARE(popup->date_box()->text(), QString("2024-05-01"));
        QCOMPARE(popup->selected_camera(), 3);
        QCOMPARE(popup->camera_box()->currentText(), QString("Entrée Nord"));
        QCOMPARE(popup->selected_stream(), QString::number(controller->get_selected_videostream()));
        QCOMPARE(popup->start_box()->time().toString("HH:mm:ss"), canvas->get_error_message().mid(11, 8));
        QStringList files;
        for (const QFileInfo &f : popup->day_files())
            files << f.absoluteFilePath();
        files.sort();
        QStringList recorded;
        for (int camera : {3, 4})
            for (const QString &f : m_day->videoFiles(camera))
                recorded << QFileInfo(f).absoluteFilePath();
        recorded.sort();
        QCOMPARE(files, recorded);
        QCOMPARE(recorded.size(), 3);
        answerer.pressButton("OK", "Votre exportation est terminée.");
        emit popup->endingsignal();
        // The answerer sees the export dialog itself too: look for the box.
        auto answered = [&] {
            QStringList out;
            for (const DialogAnswerer::Seen &seen : answerer.seen())
                out << seen.className + " " + seen.title + " " + seen.text + " -> " + seen.answer;
            return out;
        };
        // Shown, not waited for: the box is answered after the signal returns.
        QVERIFY2(waitUntil([&] { return answered().contains("QMessageBox Information Votre exportation est terminée. -> OK"); },
                           10000),
                 qPrintable(answered().join('\n')));
        QVERIFY(waitUntil([&] { return popup.isNull(); }, 10000));
        QVERIFY(!controller->get_export_popup());

        QVERIFY2(!logs.contains("[QML]"), qPrintable(logs.lines().join('\n')));
    }

    // A day picked in the calendar while another plays, then Play: the new
    // day starts at its own first minute. The QML answers the camera's
    // reselection with the speed reset, which must not bring the old day's
    // frames back on screen nor leave its time of day to resume at.
    void dayChangeInTheCalendarThenPlay()
    {
        QTemporaryDir dir;
        RecordingDay dayOne(dir.path());
        RecordingDay dayTwo(dir.path());
        QVERIFY2(build_two_days(dayOne, {QTime(9, 30), QTime(9, 31)}, dayTwo, {QTime(6, 0), QTime(6, 1)}),
                 qPrintable(dayOne.error() + dayTwo.error()));

        LogCapture logs;
        KW_Player_qmlpresentation host;
        host.resize(1600, 900);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        KWPlayerInferfaceController *controller = host.get_controller();
        KWStreamReadAndControl *engine = controller->get_kwstream_reader();
        QQuickWidget *panel = host.get_side_panel_view();
        QQuickWidget *timelineView = host.get_timeline_view();
        QVERIFY(open_folder(panel, controller, dayOne.root()));
        QCOMPARE(controller->selected_date(), QString("2024-05-02"));
        QQuickItem *calendar = item(panel, "calendar");
        QQuickItem *play = item(timelineView, "playPause");
        QVERIFY(calendar && play);
        QStringList shown;
        connect(engine, &KWStreamReadAndControl::set_display_frame, this,
                [&](uint8_t *, int, int, int, QString ts, QString, bool, int, double, bool) { shown << ts; },
                Qt::DirectConnection);
        const auto pick = [&](QDate d) {
            QSignalSpy changed(controller, &KWPlayerInferfaceController::dataChanged);
            QMetaObject::invokeMethod(calendar, "dateSelected", Q_ARG(QDateTime, QDateTime(d, QTime(12, 0))));
            const bool ok = waitUntil([&] { return changed.count() >= 1 && controller->selected_date() == d.toString("yyyy-MM-dd")
                                          && controller->selected_camera() == QString("Entrée Nord")
                                          && play->isEnabled(); }, 30000);
            if (!ok)
                qWarning() << "pick" << d << changed.count() << controller->selected_date() << controller->selected_camera();
            return ok;
        };

        // Day 1 plays from 09:30.
        QVERIFY2(pick(QDate(2024, 5, 1)), qPrintable(controller->selected_date() + " " + controller->selected_camera() + " "
                                                      + QString::number(play->isEnabled())));
        QTest::mouseClick(timelineView, Qt::LeftButton, {}, centre(play));
        QVERIFY(waitUntil([&] { return shown.size() >= 3; }, 20000));
        QVERIFY2(shown.last().startsWith("2024-05-01 09:30"), qPrintable(shown.last()));
        QVERIFY(controller->is_playing());

        // Day 2 in the calendar: nothing plays, nothing of day 1 is shown.
        QVERIFY(pick(QDate(2024, 5, 2)));
        const int before = shown.size();
        QTest::qWait(600);
        QCOMPARE(shown.size(), before);
        QVERIFY(engine->frames().isEmpty());
        QVERIFY(!controller->is_playing());
        QCOMPARE(controller->get_play_state(), 0);
        QVERIFY(waitUntil([&] { return play->property("iconSource").toString() == QLatin1String("play"); }, 5000));

        // Play: day 2's first minute, and the button says it plays.
        QTest::mouseClick(timelineView, Qt::LeftButton, {}, centre(play));
        QVERIFY2(waitUntil([&] { return shown.size() >= before + 3; }, 20000), qPrintable(logs.lines().join('\n')));
        QVERIFY2(shown.last().startsWith("2024-05-02 06:0"), qPrintable(shown.last()));
        QCOMPARE(controller->get_current_file(), dayTwo.videoFile(3, QTime(6, 0)));
        QCOMPARE(controller->get_play_state(), 1);
        QVERIFY(waitUntil([&] { return play->property("iconSource").toString() == QLatin1String("pause"); }, 5000));
        QVERIFY2(!logs.contains("read on empty file"), qPrintable(logs.lines().join('\n')));
    }

    // After a day change nothing of the new day is shown: −5 s starts it
    // at its first recording, not five seconds before it (nothing there).
    void backFiveSecondsAfterADayChange()
    {
        QTemporaryDir dir;
        RecordingDay dayOne(dir.path());
        RecordingDay dayTwo(dir.path());
        QVERIFY2(build_two_days(dayOne, {QTime(9, 30)}, dayTwo, {QTime(6, 0)}),
                 qPrintable(dayOne.error() + dayTwo.error()));

        LogCapture logs;
        KW_Player_qmlpresentation host;
        host.resize(1600, 900);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        KWPlayerInferfaceController *controller = host.get_controller();
        QQuickWidget *panel = host.get_side_panel_view();
        QQuickWidget *timelineView = host.get_timeline_view();
        QVERIFY(open_folder(panel, controller, dayOne.root()));
        QQuickItem *calendar = item(panel, "calendar");
        QQuickItem *play = item(timelineView, "playPause");
        QQuickItem *back5 = item(timelineView, "minus5");
        QVERIFY(calendar && play && back5);
        QStringList shown;
        connect(controller->get_kwstream_reader(), &KWStreamReadAndControl::set_display_frame, this,
                [&](uint8_t *, int, int, int, QString ts, QString, bool, int, double, bool) { shown << ts; },
                Qt::DirectConnection);
        const auto pick = [&](QDate d) {
            QSignalSpy changed(controller, &KWPlayerInferfaceController::dataChanged);
            QMetaObject::invokeMethod(calendar, "dateSelected", Q_ARG(QDateTime, QDateTime(d, QTime(12, 0))));
            return waitUntil([&] { return changed.count() >= 1 && controller->selected_date() == d.toString("yyyy-MM-dd")
                                          && controller->selected_camera() == QString("Entrée Nord")
                                          && play->isEnabled() && back5->isEnabled(); }, 30000);
        };
        QVERIFY(pick(QDate(2024, 5, 1)));
        QTest::mouseClick(timelineView, Qt::LeftButton, {}, centre(play));
        QVERIFY(waitUntil([&] { return shown.size() >= 3; }, 20000));
        QVERIFY(pick(QDate(2024, 5, 2)));
        QVERIFY(waitUntil([&] { return !controller->is_playing(); }, 5000));
        const qsizetype before = shown.size();

        QTest::mouseClick(timelineView, Qt::LeftButton, {}, centre(back5));
        QVERIFY2(waitUntil([&] { return shown.size() >= before + 3; }, 20000), qPrintable(logs.lines().join('\n')));
        QVERIFY2(shown.last().startsWith("2024-05-02 06:00"), qPrintable(shown.last()));
        QCOMPARE(controller->get_current_file(), dayTwo.videoFile(3, QTime(6, 0)));
        QVERIFY(controller->is_playing());
        QVERIFY(!logs.contains("timeline get datetime :: file not found"));
        QVERIFY(waitUntil([&] { return play->property("iconSource").toString() == QLatin1String("pause"); }, 5000));
    }

    // A day whose index could not be saved: the box says so, and the status
    // line under the calendar ends on the failure, never on a success.
    void statusLineAfterAFailedSave()
    {
        QTemporaryDir dir;
        RecordingDaySpec plan;
        plan.day = QDate(2024, 5, 9);
        plan.video.minutes = 1;
        plan.cameras = {{2, QStringLiteral("Parking"), {QTime(8, 0)}}};
        plan.buildIndex = false;
        RecordingDay day(dir.path());
        QVERIFY2(day.build(plan), qPrintable(day.error()));
        // The index folder's place is taken by a file: nothing can be saved.
        QFile blocker(day.root() + "/.kwindex");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        KW_Player_qmlpresentation host;
        host.resize(1600, 900);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        KWPlayerInferfaceController *controller = host.get_controller();
        QQuickWidget *panel = host.get_side_panel_view();
        QSignalSpy generated(controller, &KWPlayerInferfaceController::indexGenerated);
        QVERIFY(open_folder(panel, controller, day.root()));
        QQuickItem *status = item(panel, "statusText");
        QVERIFY(status);
        QVERIFY(waitUntil([&] { return generated.count() >= 1; }, 30000));
        // The day is still listed (from the index kept in memory) and its
        // camera chosen again once the rebuild has ended.
        QVERIFY(waitUntil([&] { return controller->selected_camera() == QString("Parking")
                                       && !controller->day_video_list().isEmpty(); }, 30000));
        ostrel::test::spin(300);
        QVERIFY(status->isVisible());
        QCOMPARE(status->property("text").toString(), QString("Échec de l’indexation"));
        QVERIFY(controller->get_index_warning() && controller->get_index_warning()->isVisible());
        QVERIFY(controller->get_index_warning()->text().contains("n'a pas pu être enregistré"));
        controller->get_index_warning()->close();
    }
};

OSTREL_TEST(TestQmlPlayerHost)
#include "tst_host.moc"
