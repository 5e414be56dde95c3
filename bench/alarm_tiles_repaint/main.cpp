// Repaint of the widget player's alarm list with 50 tiles on screen: the
// tiles' pictures are decoded once (first paint), later repaints only draw.
// Reported: a repaint against one frame (16 ms), and the first paint, which
// decodes the 50 pictures, for comparison.
#include "player/AlarmItemDelegate.h"
#include "player/AlarmModel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QTableView>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir tmp;
    QList<Vignette> vignettes;
    for (int i = 0; i < 50; ++i) {
        QImage picture(640, 360, QImage::Format_RGB32);
        picture.fill(QColor::fromHsv(i * 7, 200, 200));
        QPainter p(&picture);
        p.drawText(picture.rect(), Qt::AlignCenter, QString::number(i));
        p.end();
        const QString name = QStringLiteral("3_%1_20240501_%2-thumb.jpg").arg(i).arg(QTime(9, 0).addSecs(i * 61).toString("HHmmss"));
        picture.save(tmp.filePath(name), "JPG");
        Vignette v;
        v.file_name = name;
        v.file_path = tmp.filePath(name);
        vignettes.append(v);
    }
    AlarmModel model(vignettes);
    AlarmItemDelegate delegate;
    QTableView view;
    view.setModel(&model);
    view.setItemDelegate(&delegate);
    view.horizontalHeader()->hide();
    view.verticalHeader()->hide();
    view.horizontalHeader()->setDefaultSectionSize(200);
    view.verticalHeader()->setDefaultSectionSize(200);
    // One column as the player lays it out, tall enough for every tile.
    view.resize(220, 50 * 200 + 10);
    view.show();
    app.processEvents();

    QImage target(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    QElapsedTimer t;
    t.start();
    view.viewport()->render(&target);
    const double first = t.nsecsElapsed() / 1e6;
    double best = 1e18;
    for (int run = 0; run < 20; ++run) {
        t.restart();
        view.viewport()->render(&target);
        best = qMin(best, t.nsecsElapsed() / 1e6);
    }
    std::printf("BENCH alarm_tiles_repaint %.2f %.2f %.3f\n", best, 16.0, best / 16.0);
    std::printf("BENCH alarm_tiles_first_paint %.2f %.2f %.3f\n", first, best, first / best);
    return 0;
}
