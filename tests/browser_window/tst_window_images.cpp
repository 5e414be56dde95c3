/*
 * Checks that the shell's images are compiled in, can be decoded and really get painted. One test
 * scans the source folders for resource paths and makes a row of each, which is then loaded as a
 * font or an image. The others open a real window, render its icon bar buttons or tab bar to an
 * image, and count pixels. Those counts are compared with small minimums, so that a few stray
 * pixels do not pass for a picture.
 */
#include "browser/MainToolbar.h"
#include "browser/MainWindow.h"
#include "browser/TabBar.h"
#include "browser/TabWidget.h"
#include "support/TempHome.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QAction>
#include <QDirIterator>
#include <QFontDatabase>
#include <QImage>
#include <QNetworkProxyFactory>
#include <QRegularExpression>
#include <QSet>
#include <QToolButton>
#include <QtTest>

using namespace ostrel::test;

namespace {

// Pixels an image shows (alpha above a faint edge).
int visible_pixels(const QImage &source)
{
    // The threshold excludes alpha 32 itself. An opaque 4x2 image gives 8, a null image 0.
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 32)
                ++count;
    return count;
}

int differing_pixels(const QImage &a, const QImage &b)
{
    // Images of different sizes count as wholly different: a 24x24 `a` against a 20x20 `b` gives
    // 576.
    if (a.size() != b.size())
        return a.width() * a.height();
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                ++count;
    return count;
}

QImage grab_of(QWidget *widget)
{
    // RGB32 drops the alpha channel, so two grabs are compared by colour alone.
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Every built-in image the shell's sources name: a missing one leaves a blank
// button or tab.
QStringList named_images()
{
    // Only paths written out in full are found; one pieced together at run time is not. A path in
    // a source comment counts too.
    static const QRegularExpression pattern(QStringLiteral(R"(:/imgs/[A-Za-z0-9_./-]+\.(?:svg|png|ttf))"));
    QSet<QString> names;
    for (const char *folder : {"app", "browser", "connection", "settings", "bridge"}) {
        QDirIterator it(sourcePath(QString::fromLatin1(folder)), {"*.cpp", "*.h"}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromUtf8(file.readAll());
            for (auto m = pattern.globalMatch(text); m.hasNext();)
                names.insert(m.next().captured(0));
        }
    }
    // The set keeps one entry for an image named in several files, but has no fixed order; sorting
    // keeps the test rows stable between runs.
    QStringList sorted(names.begin(), names.end());
    sorted.sort();
    return sorted;
}

} // namespace

class TestWindowImages : public QObject
{
    Q_OBJECT

private slots:
    void every_image_the_shell_names_is_built_in_data()
    {
        QTest::addColumn<QString>("name");
        const QStringList names = named_images();
        // Guards against a scan that finds little or nothing, which would leave images unchecked
        // without a failure.
        QVERIFY(names.size() > 20);
        for (const QString &name : names)
            QTest::newRow(qPrintable(name)) << name;
    }

    void every_image_the_shell_names_is_built_in()
    {
        QFETCH(QString, name);
        QVERIFY2(QFile::exists(name), qPrintable(name + " is not among the built-in files"));
        // A font is no image: it is checked by registering it, which gives -1 on failure, and the
        // row ends there.
        if (name.endsWith(QLatin1String(".ttf"))) {
            const int id = QFontDatabase::addApplicationFont(name);
            QVERIFY(id >= 0);
            QVERIFY(!QFontDatabase::applicationFontFamilies(id).isEmpty());
            return;
        }
        const QImage image(name);
        QVERIFY2(!image.isNull(), qPrintable(name + " cannot be read (image plug-in missing?)"));
        QVERIFY2(visible_pixels(image) >= 8, qPrintable(name + " shows nothing"));
    }

    void every_icon_bar_entry_shows_its_image_data()
    {
        QTest::addColumn<bool>("full");
        QTest::addColumn<bool>("system_proxy");
        QTest::newRow("full bar") << true << true;
        QTest::newRow("full bar, proxy off") << true << false;
        QTest::newRow("connection page bar") << false << true;
    }

    void every_icon_bar_entry_shows_its_image()
    {
        QFETCH(bool, full);
        QFETCH(bool, system_proxy);
        TempHome home;
        // This setting is process-wide. It is set before the window is built and put back before
        // the loop, whose checks leave the function when they fail.
        const bool proxy_before = QNetworkProxyFactory::usesSystemConfiguration();
        QNetworkProxyFactory::setUseSystemConfiguration(system_proxy);
        MainWindow window;
        window.setConnection(false);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        if (full)
            window.on_menuAlt_triggered();
        else
            window.adjustLocation();
        QNetworkProxyFactory::setUseSystemConfiguration(proxy_before);

        int entries = 0;
        for (QAction *action : window.icon_bar()->actions()) {
            if (action->isSeparator())
                continue;
            ++entries;
            const QString what = action->text();
            const QSize size = window.icon_bar()->iconSize();
            QVERIFY2(visible_pixels(action->icon().pixmap(size).toImage()) >= 8, qPrintable(what + ": blank image"));

            auto *button = qobject_cast<QToolButton *>(window.icon_bar()->widgetForAction(action));
            QVERIFY2(button, qPrintable(what));
            QVERIFY(waitUntil([&] { return button->isVisible() && button->width() > 0; }, 5000));
            const QImage shown = grab_of(button);
            const QIcon icon = action->icon();
            // A transparent icon of the same size, not a null one, keeps the button from falling
            // back to its text. The two grabs then differ only by the icon's own pixels.
            QPixmap nothing(size);
            nothing.fill(Qt::transparent);
            action->setIcon(QIcon(nothing));
            const QImage blank = grab_of(button);
            action->setIcon(icon);
            QVERIFY2(differing_pixels(shown, blank) >= 8, qPrintable(what + ": button shows no image"));
        }
        // Without this minimum, an empty bar would pass, as the loop would check nothing.
        QVERIFY(entries >= (full ? 10 : 4));
    }

    void tabs_show_their_icon_and_close_cross()
    {
        TempHome home;
        MainWindow window;
        window.setConnection(false);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        TabWidget *tabs = window.tab_widget();
        QVERIFY(tabs->count() >= 1);
        QVERIFY(visible_pixels(tabs->tabIcon(0).pixmap(16, 16).toImage()) >= 8);

        const int index = tabs->addTab(new QWidget, QStringLiteral("Page"));
        tabs->setCurrentIndex(index);
        TabBar *bar = tabs->tab_bar();
        // The style decides on which side of the tab the close button sits, so both are tried.
        QWidget *close = bar->tabButton(index, QTabBar::RightSide);
        if (!close)
            close = bar->tabButton(index, QTabBar::LeftSide);
        QVERIFY(close);
        QVERIFY(waitUntil([&] { return close->isVisible() && close->width() > 0; }, 5000));
        // The cross is white on the grey tab: count near-white pixels where the button sits.
        const QImage shown = grab_of(bar);
        // The button's geometry is in the bar's coordinates, like the grab; the intersection keeps
        // pixel() within the image.
        const QRect area = close->geometry().intersected(shown.rect());
        int white = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QRgb p = shown.pixel(x, y);
                // All three channels must exceed 200: a grey of 200,200,200 is not counted.
                if (qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200)
                    ++white;
            }
        QVERIFY2(white >= 6, qPrintable(QString::number(white)));
    }
};

// The class is declared in a .cpp, so its moc output has to be included here for the test to link.
OSTREL_TEST(TestWindowImages)
#include "tst_window_images.moc"
