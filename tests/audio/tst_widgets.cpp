/*
 * Checks the level bar by sampling painted pixels, and the text display by its colour lookup and
 * by the time its message stays. The widgets are driven directly through their setters, with no
 * audio source. The text display clears itself from the event loop, so that test has to wait
 * instead of reading the result at once.
 */
#include "audio/QAudioLevel.h"
#include "audio/Recorder_text_display.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QImage>
#include <QtTest>

using namespace ostrel::test;

// The three small audio status widgets.
class TestAudioWidgets : public QObject
{
    Q_OBJECT
private slots:
    // The samples fit a bar that starts at x = 200 and is level times width long. On 400 px, 0.5
    // covers 200 to 400, so 250 and 399 are red; 0.25 covers 200 to 300, so 250 is red and 350
    // grey.
    void theLevelBarFillsItsShareInDarkRed()
    {
        QAudioLevel level;
        level.resize(400, 20);
        level.set_level(0.5);
        QImage image(level.size(), QImage::Format_RGB32);
        image.fill(Qt::black);
        // Without the window background, so what lies left of the bar shows.
        const QWidget::RenderFlags bar_only = QWidget::DrawChildren;
        level.render(&image, QPoint(), QRegion(), bar_only);
        QCOMPARE(QColor(image.pixel(150, 10)), QColor(Qt::black)); // before the 200 px offset
        QCOMPARE(QColor(image.pixel(250, 10)), QColor(Qt::darkRed));
        QCOMPARE(QColor(image.pixel(399, 10)), QColor(Qt::darkRed));
        level.set_level(0.25);
        // Drawn over the first picture without a new black fill: x = 350 was red, so the widget
        // must repaint the unfilled part itself.
        level.render(&image, QPoint(), QRegion(), bar_only);
        QCOMPARE(QColor(image.pixel(250, 10)), QColor(Qt::darkRed));
        QCOMPARE(QColor(image.pixel(350, 10)), QColor(Qt::darkGray));
        QVERIFY(level.minimumHeight() == 5 && level.maximumHeight() == 50);
    }

    void colourNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QColor>("pen");
        QTest::newRow("empty") << "" << QColor(Qt::white);
        QTest::newRow("red") << "RED" << QColor(Qt::red);
        // Names are searched for inside the text, and red is tried before green.
        QTest::newRow("red inside a word, before green") << "DARKREDGREEN" << QColor(Qt::red);
        QTest::newRow("green") << "GREEN" << QColor(Qt::green);
        QTest::newRow("white") << "WHITE" << QColor(Qt::white);
        QTest::newRow("orange") << "ORANGE" << QColor(255, 165, 0);
        // An unknown name gives an invalid QColor, unlike the empty name, which gives white.
        QTest::newRow("lower case is no name") << "red" << QColor();
    }

    void colourNames()
    {
        QFETCH(QString, name);
        QFETCH(QColor, pen);
        QCOMPARE(Recorder_text_display::pen_colour(name), pen);
    }

    void aStatusClearsItselfButRecordingStays()
    {
        Recorder_text_display text;
        text.set_message("ORANGE", "Recording....");
        QVERIFY(!text.clear_pending());
        // The new message replaces the recording one and starts the pending clear that the
        // recording one did not have.
        text.set_message("GREEN", "Audio playing : 4 kB/s");
        QVERIFY(text.clear_pending());
        QVERIFY(waitUntil([&] { return text.message().isEmpty(); }, 5000));
        QVERIFY(text.colour().isEmpty());
        QVERIFY(!text.clear_pending());
    }
};

OSTREL_TEST(TestAudioWidgets)

#include "tst_widgets.moc"
