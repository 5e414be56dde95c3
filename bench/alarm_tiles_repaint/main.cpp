// The widget player's alarm list with 50 tiles on screen, as the user waits
// for it: the day's alarm pictures listed from their folder, the list's
// model and delegate made, and the first paint (the 50 pictures are
// decoded off the GUI thread, placeholders drawn meanwhile). Each run is a new list (nothing decoded yet); the figure is the
// median of 11 runs against 100 ms. Beside it, the median of the repaints
// once every picture has arrived against one frame (16 ms).
#include "player/AlarmItemDelegate.h"
#include "player/AlarmModel.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QTableView>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v.at(v.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir tmp;
    for (int i = 0; i < 50; ++i) {
        QImage picture(640, 360, QImage::Format_RGB32);
        picture.fill(QColor::fromHsv(i * 7, 200, 200));
        QPainter p(&picture);
        p.drawText(picture.rect(), Qt::AlignCenter, QString::number(i));
        p.end();
        const QString name = QStringLiteral("3_%1_20240501_%2-thumb.jpg").arg(i).arg(QTime(9, 0).addSecs(i * 61).toString("HHmmss"));
        picture.save(tmp.filePath(name), "JPG");
    }

    QList<double> waits, repaints;
    for (int run = 0; run < 11; ++run) {
        QElapsedTimer t;
        t.start();
        // The list as the window builds it: the day's thumbnails, one tile each.
        QList<Vignette> vignettes;
        for (const QFileInfo &f : QDir(tmp.path()).entryInfoList({QStringLiteral("*-thumb.jpg")}, QDir::Files, QDir::Name)) {
            const QStringList parts = f.fileName().split(QLatin1Char('_'));
            Vignette v;
            v.file_name = f.fileName();
            v.file_path = f.filePath();
            v.camera_id = parts.value(0);
            v.date = parts.value(2);
            v.time = parts.value(3).section(QLatin1Char('-'), 0, 0);
            vignettes.append(v);
        }
        auto model = std::make_unique<AlarmModel>(vignettes);
        auto delegate = std::make_unique<AlarmItemDelegate>();
        QTableView view;
        view.setModel(model.get());
        view.setItemDelegate(delegate.get());
        view.horizontalHeader()->hide();
        view.verticalHeader()->hide();
        view.horizontalHeader()->setDefaultSectionSize(200);
        view.verticalHeader()->setDefaultSectionSize(200);
        // One column as the player lays it out, tall enough for every tile.
        view.resize(220, 50 * 200 + 10);
        view.show();
        QImage target(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
        view.viewport()->render(&target);
        waits.append(t.nsecsElapsed() / 1e6);
        // The pictures arrive off the GUI thread; the repaints that follow
        // are measured once every tile has its own (bounded wait).
        QElapsedTimer ready;
        ready.start();
        while (delegate->decoding() > 0 && ready.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        t.restart();
        view.viewport()->render(&target);
        repaints.append(t.nsecsElapsed() / 1e6);
        view.setModel(nullptr);
    }
    const double wait = median(waits), repaint = median(repaints);
    std::printf("BENCH alarm_tiles_repaint %.2f %.2f %.3f\n", wait, 100.0, wait / 100.0);
    std::printf("BENCH alarm_tiles_repaint_warm %.2f %.2f %.3f\n", repaint, 16.0, repaint / 16.0);
    return 0;
}
