/*
 * Drives real widgets and reads the outcome back through their accessors, signals, log lines or
 * rendered pixels. The grid fetches its picture from a local HTTP server, the enlarged view is
 * handed a frame directly, and the full-screen frame is closed by a key press or a slot call. The
 * class has no members, so no test passes objects on to the next. Within a test, LogCapture has to
 * exist before the widget whose construction lines are checked.
 */
#include "canvas/DetachedSelectionView.h"
#include "canvas/FullScreen.h"
#include "canvas/SDL_Displayer.h"
#include "canvas/SelectableCanvas.h"

#include "support/LogCapture.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"

#include <QBuffer>
#include <QItemSelectionModel>
#include <QMetaType>
#include <QNetworkAccessManager>
#include <QPainter>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <SDL2/SDL.h>

using namespace ostrel::test;

namespace {

// Called twice by the grid test, once to serve and once to compare, so it relies on the same
// colour and quality 95 giving the same bytes both times.
QByteArray jpeg(const QColor &colour)
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 95);
    return bytes;
}

} // namespace

// The selection grid over a server image, the SDL test widget and the
// detached enlarged view.
class TestSelectionWidgets : public QObject
{
    Q_OBJECT
private slots:
    void the_grid_reads_and_sets_cell_numbers()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("GET", "/img/snap.jpg", HttpReply::ok(jpeg(Qt::darkGreen), "image/jpeg"));
        QNetworkAccessManager manager;
        LogCapture logs;
        const QString base = "http://127.0.0.1:" + QString::number(server.port());
        SelectableCanvas canvas(base, "/img/snap.jpg", &manager);
        QVERIFY(logs.contains("SelectableCanvas :: INIT p_image_source  " + server.urlString("/img/snap.jpg")));
        QVERIFY(waitUntil([&] { return !canvas.image_bytes().isEmpty(); }, 10000));
        QCOMPARE(canvas.image_bytes(), jpeg(Qt::darkGreen));
        // Cells are numbered along the rows, 8 rows of 10, so they run from 0 to 79 and row 1,
        // column 2 is 1 * 10 + 2 = 12.
        QCOMPARE(canvas.model()->rowCount(), 8);
        QCOMPARE(canvas.model()->columnCount(), 10);
        QCOMPARE(canvas.model()->headerData(0, Qt::Horizontal, Qt::SizeHintRole).toSize(), QSize(64, 60));

        canvas.set_matrix("0,15,79");
        QStringList cells = canvas.get_matrix().split(',');
        std::sort(cells.begin(), cells.end());
        QCOMPARE(cells, QStringList({"0", "15", "79"}));
        // Compared as a whole string, because splitting an empty string gives a list with one
        // empty entry, not an empty list.
        canvas.set_matrix("");
        QCOMPARE(canvas.get_matrix(), QString());
        // Malformed entries are not refused: between them, x and the empty entry after the last
        // comma yield cell 0, listed once, beside the valid 3.
        canvas.set_matrix("x,3,");
        cells = canvas.get_matrix().split(',');
        std::sort(cells.begin(), cells.end());
        QCOMPARE(cells, QStringList({"0", "3"}));

        // A press toggles the cell under the pointer and tells the owner.
        canvas.resize(400, 320);
        canvas.show();
        QVERIFY(QTest::qWaitForWindowExposed(&canvas));
        canvas.set_matrix("");
        QSignalSpy changed(&canvas, &SelectableCanvas::onchange);
        // An item view takes mouse events on its viewport, and visualRect gives the cell in
        // viewport coordinates, so the presses are sent there and not to the table.
        QWidget *cells_area = canvas.table()->viewport();
        const QRect cell = canvas.table()->visualRect(canvas.model()->index(1, 2));
        QTest::mousePress(cells_area, Qt::LeftButton, {}, cell.center());
        QTest::mouseRelease(cells_area, Qt::LeftButton, {}, cell.center());
        QCOMPARE(canvas.get_matrix(), QString("12"));
        QVERIFY(changed.size() >= 2);
        QTest::mousePress(cells_area, Qt::LeftButton, {}, cell.center());
        QCOMPARE(canvas.get_matrix(), QString());
    }

    void the_sdl_widget_reports_what_sdl_gives_it()
    {
        QVERIFY(SDL_InitSubSystem(SDL_INIT_VIDEO) == 0);
        QWidget target;
        target.resize(320, 240);
        target.show();
        LogCapture logs;
        {
            // Lives in its own block so that it is destroyed, and its last line logged, while logs
            // and target still exist.
            SDL_Displayer displayer(&target);
            QVERIFY(logs.contains("SDL_Displayer :: construct"));
            // The dummy video driver takes no foreign window: nothing is drawn
            // and that is said once, never a crash.
            if (!displayer.has_renderer()) {
                QVERIFY(logs.contains("[WARN] SDL_Displayer :: construct :: no renderer"));
                // Leaves time for a drawing loop to run, so that the zero below does not just mean
                // it was read too early.
                spin(60);
                QCOMPARE(displayer.frames_drawn(), 0);
            } else {
                QVERIFY(waitUntil([&] { return displayer.frames_drawn() > 2; }, 5000));
            }
        }
        QVERIFY(logs.contains("SDL_Displayer :: destroy"));
    }

    void the_detached_view_enlarges_the_selection()
    {
        DetachedSelectionView view;
        QCOMPARE(view.minimumSize(), QSize(320, 240));
        view.resize(480, 240);
        QImage frame(200, 100, QImage::Format_RGB32);
        frame.fill(Qt::blue);
        view.onFrameUpdated(frame, "2026-12-16 10:00:00", false, 0, "H.264 1920x1080", 10);
        QVERIFY(view.source_rect().isEmpty()); // no selection: black only
        view.set_selection(QRect(20, 10, 100, 80));
        // The selection's centre is (70, 50). Zoom 2 halves 100x80 to 50x40, and the 2:1 view cuts
        // the height to 25, so the left edge is 70 - 25 = 45 and the top 50 - 12.5 = 37.5.
        view.set_zoom(2);
        // Half the selection about its centre, shrunk to the view's 2:1 shape.
        QCOMPARE(view.source_rect(), QRectF(45, 37.5, 50, 25));
        QImage shown(view.size(), QImage::Format_RGB32);
        view.render(&shown);
        QCOMPARE(shown.pixelColor(200, 150), QColor(Qt::blue));
        QCOMPARE(DetachedSelectionView::fit_aspect(QRectF(0, 0, 100, 100), 2.0), QRectF(0, 25, 100, 50));
        QCOMPARE(DetachedSelectionView::clip_to_selection(QRectF(0, 0, 100, 100), QRect(50, 50, 100, 100)),
                 QRectF(50, 50, 50, 50));
    }

    // Widgets no window of the program opens can still be built by name.
    void periphery_widgets_are_known_by_name_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("full-screen frame") << QByteArray("FullScreen");
        QTest::newRow("detached view") << QByteArray("DetachedSelectionView");
        QTest::newRow("grid") << QByteArray("DetectionTableview");
        QTest::newRow("grid model") << QByteArray("ImageModel");
        QTest::newRow("grid delegate") << QByteArray("PixelDelegate");
    }
    void periphery_widgets_are_known_by_name()
    {
        QFETCH(QByteArray, name);
        const QMetaType type = QMetaType::fromName(name);
        QVERIFY2(type.isValid(), name.constData());
        void *built = type.create();
        QVERIFY(built);
        // The cast from void relies on the QObject part lying at the start of the object. The
        // class name shows that the lookup built this very type and not a base of it.
        QCOMPARE(QByteArray(static_cast<QObject *>(built)->metaObject()->className()), name);
        QVERIFY(!static_cast<QObject *>(built)->parent());
        type.destroy(built);
    }

    void the_full_screen_frame_closes_and_goes_data()
    {
        QTest::addColumn<bool>("by_slot");
        QTest::addColumn<QStringList>("lines");
        // The slot logs its own line before the close event's. Escape goes straight to the close
        // event, so its row expects the second line alone.
        QTest::newRow("close slot") << true
                                    << QStringList{"[INFO] FullScreen :: close_fullscreen",
                                                   "[INFO] FullScreen :: Set Close event"};
        QTest::newRow("Escape") << false << QStringList{"[INFO] FullScreen :: Set Close event"};
    }
    void the_full_screen_frame_closes_and_goes()
    {
        QFETCH(bool, by_slot);
        QFETCH(QStringList, lines);
        LogCapture logs;
        QPointer<FullScreen> frame = new FullScreen;
        QVERIFY(frame->isWindow());
        QVERIFY(frame->windowFlags() & Qt::WindowStaysOnTopHint);
        QCOMPARE(frame->styleSheet(), QStringLiteral("background-color:#333333;"));
        frame->show();
        QTest::keyClick(frame, Qt::Key_A); // any other key leaves it open
        QVERIFY(frame->isVisible());
        if (by_slot)
            QMetaObject::invokeMethod(frame, "close_fullscreen");
        else
            QTest::keyClick(frame, Qt::Key_Escape);
        // Deleted on close: nothing else owns it.
        QVERIFY(waitUntil([&] { return frame.isNull(); }, 5000));
        // Each line is cut to start at its [INFO] tag, which drops whatever the logger puts before
        // it. Comparing the whole list also checks the order and that the frame logged nothing
        // more.
        QStringList seen;
        for (const QString &line : logs.lines())
            if (line.contains(QLatin1String("FullScreen ::")))
                seen << line.mid(line.indexOf(QLatin1String("[INFO] FullScreen"))).trimmed();
        QCOMPARE(seen, lines);
    }
};

OSTREL_TEST(TestSelectionWidgets)
#include "tst_selection_widgets.moc"
