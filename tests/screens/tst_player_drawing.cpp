#include "app/BrowserApplication.h"
#include "app/Main.h"
#include "browser/MainWindow.h"
#include "support/TempHome.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"
#include "support/WindowManager.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWidget>
#include <QScreen>
#include <QtTest>

using namespace ostrel::test;

namespace {

QQuickWidget *side_panel_view(MainWindow *window)
{
    for (QQuickWidget *view : window->findChildren<QQuickWidget *>())
        if (QQuickItem *root = view->rootObject(); root && root->objectName() == QLatin1String("sidePanel"))
            return view;
    return nullptr;
}

qreal shown_opacity(const QQuickItem *item)
{
    qreal opacity = 1.0;
    for (; item; item = item->parentItem())
        opacity *= item->opacity();
    return opacity;
}

// What of the item the user can see: its scene rectangle cut by every
// clipping item above it (a list, a stack), in the scene's coordinates.
QRectF shown_rect(const QQuickItem *item)
{
    QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    for (const QQuickItem *above = item->parentItem(); above; above = above->parentItem())
        if (above->clip())
            rect &= above->mapRectToScene(QRectF(0, 0, above->width(), above->height()));
    return rect;
}

// The texts and pictures a user reads on the panel, as the scene lays them out.
void collect_marks(QQuickItem *item, QList<QQuickItem *> *marks)
{
    if (!item->isVisible() || shown_opacity(item) < 0.5)
        return;
    const bool text = item->inherits("QQuickText") && !item->property("text").toString().trimmed().isEmpty();
    const bool picture = item->inherits("QQuickImage") && item->property("status").toInt() == 1; // Image.Ready
    if (text || picture)
        marks->append(item);
    for (QQuickItem *child : item->childItems())
        collect_marks(child, marks);
}

// A text or icon drawn leaves more than one shade under it; a block the
// renderer filled flat (black, or the background with nothing on it) has one.
bool flat(const QImage &image, const QRect &area)
{
    int lowest = 255, highest = 0;
    const QRect inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const int grey = qGray(image.pixel(x, y));
            lowest = qMin(lowest, grey);
            highest = qMax(highest, grey);
        }
    return inside.isEmpty() || highest - lowest < 24;
}

} // namespace

// The player's side panel as the user sees it on the screen (grabbed from
// the X server), drawn with the renderer the program chooses for that
// display, at the scale ctest runs it under (QT_SCALE_FACTOR): every text
// and icon the scene lays out shows on it. Under the software renderer a
// layered item at 125 % lost the calendar's month title, arrows, weekdays
// and first days over a black block, and at 200 % the calendar, the folder
// button and the index line were one black rectangle; OpenGL drew them
// whole. ctest runs it with both renderers.
class TestPlayerDrawsWhole : public QObject
{
    Q_OBJECT
private:
    QPointer<MainWindow> window;
    QQuickWidget *view = nullptr;
    TempHome *home = nullptr;

private slots:
    void initTestCase()
    {
        if (!underWindowManager())
            QSKIP("the panel is grabbed from a private X server under openbox");
        qInfo("%s, scale %s", qPrintable(Startup::renderer_log_line(Startup::reported_graphics_api())),
              qPrintable(qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1"))));
        home = new TempHome;
        window = BrowserApplication::instance()->newMainWindow(true);
        QVERIFY(QTest::qWaitForWindowExposed(window, scaled(10000)));
        window->display_kwplayer_new_version();
        QVERIFY(waitUntil([&] {
            view = side_panel_view(window);
            return view && view->isVisible() && view->rootObject()->width() > 0;
        }, scaled(10000)));
    }

    void cleanupTestCase()
    {
        if (window) {
            window->close();
            QTRY_VERIFY_WITH_TIMEOUT(!window, scaled(10000));
        }
        delete home;
    }

    void every_text_and_icon_shows_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<bool>("open");
        // The home tab is the calendar's, shown open in the panel.
        QTest::newRow("home, calendar open") << 0 << true;
        QTest::newRow("alarms") << 1 << true;
        QTest::newRow("markers") << 2 << true;
        QTest::newRow("panel collapsed") << 0 << false;
    }
    void every_text_and_icon_shows()
    {
        QFETCH(int, tab);
        QFETCH(bool, open);
        QQuickItem *panel = view->rootObject();
        if (open)
            QMetaObject::invokeMethod(panel, "selectTab", Q_ARG(QVariant, tab));
        else
            QMetaObject::invokeMethod(panel, "collapse");
        // The panel's width animates (300 ms), and the window follows it.
        spin(scaled(1000));
        QTRY_COMPARE_WITH_TIMEOUT(panel->property("panelOpen").toBool(), open, scaled(5000));
        spin(scaled(500));

        const QRect on_screen(view->mapToGlobal(QPoint(0, 0)), view->size());
        QScreen *screen = view->screen();
        const QImage image = screen->grabWindow(0, on_screen.x() - screen->geometry().x(),
                                                on_screen.y() - screen->geometry().y(), on_screen.width(),
                                                on_screen.height())
                                 .toImage();
        QVERIFY(!image.isNull());
        const qreal ratio = qreal(image.width()) / on_screen.width();

        QList<QQuickItem *> marks;
        collect_marks(panel, &marks);
        QStringList missing;
        int seen = 0;
        for (QQuickItem *mark : std::as_const(marks)) {
            const QRectF shown = shown_rect(mark) & QRectF(QPointF(0, 0), QSizeF(view->size()));
            if (shown.width() < 4 || shown.height() < 4)
                continue;
            ++seen;
            const QRect device(qRound(shown.x() * ratio), qRound(shown.y() * ratio), qRound(shown.width() * ratio),
                               qRound(shown.height() * ratio));
            if (flat(image, device)) {
                const QString name = mark->objectName().isEmpty() ? QString::fromLatin1(mark->metaObject()->className())
                                                                  : mark->objectName();
                const QString what = mark->inherits("QQuickText") ? mark->property("text").toString()
                                                                  : mark->property("source").toString();
                missing << QStringLiteral("%1 \"%2\" at %3,%4").arg(name, what).arg(shown.x()).arg(shown.y());
            }
        }
        QVERIFY2(seen >= 3, qPrintable(QStringLiteral("only %1 texts or icons on the panel").arg(seen)));
        if (!missing.isEmpty()) {
            const QString saved = QDir::temp().filePath(QStringLiteral("player-panel-%1-%2.png")
                                                            .arg(QString::fromLatin1(QTest::currentDataTag()))
                                                            .arg(qEnvironmentVariable("QT_SCALE_FACTOR")));
            image.save(saved);
            QFAIL(qPrintable(QStringLiteral("%1 of %2 texts or icons drawn as a flat block (grab in %3): ")
                                 .arg(missing.size())
                                 .arg(seen)
                                 .arg(saved)
                             + missing.join(QStringLiteral("; "))));
        }
    }
};

OSTREL_TEST(TestPlayerDrawsWhole)
#include "tst_player_drawing.moc"
