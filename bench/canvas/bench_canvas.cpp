// Canvas costs per frame.
//  fisheye_unwrap_1080p: our CPU time to unwrap a 1920x1080 fisheye picture,
//    against ffmpeg's v360 fisheye-to-flat filter on one thread over the same
//    picture (its input read and output discarded; a run with the null filter
//    is taken away). Also printed: our milliseconds per frame.
//  overlay_paint: a player canvas paint (a 1080p picture scaled into a
//    960x540 widget) carrying 100 drawing commands that follow moving
//    objects, so that every paint has a header of its own, against the same
//    paint without commands. Also printed: repaints of one unchanged header.
//  overlay_paint_moving / _sizes / _texts: the commands alone painted over
//    a 960x540 picture, every frame's header its own, objects that move,
//    that also change size, and that also change text, against the same
//    headers drawn directly (no pictures kept). Also printed: the bytes the
//    kept pictures hold. overlay_paint_huge_box: one box of 12000x12000
//    picture pixels growing 2 a frame, the same way.
//  picture_paint_tile / picture_paint_small_stream_full_screen: a new
//    picture painted stretched to its widget (160x90 in a 160x160 strip
//    tile; a 352x288 stream in a 1920x1080 window, as the display thread
//    hands a stream it never makes larger): the painting thread's CPU
//    milliseconds a picture, then the whole process's (Qt's pool threads).
#include "canvas/Canvas.h"
#include "canvas/OverlayCommands.h"
#include "canvas/FisheyeUnwrap.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

namespace {

double cpu_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double children_cpu_ms()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A round picture whose colour turns with the angle around its centre.
QImage fisheye_picture(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double a = std::atan2(y - h / 2.0, x - w / 2.0) * 180.0 / M_PI + 180.0;
            image.setPixelColor(x, y, QColor::fromHsv(int(a) % 360, 200, 100 + (x * 100 / w)));
        }
    return image;
}

// CPU ms per frame that ffmpeg spends on `filter` over `frames` copies.
double ffmpeg_ms(const QString &raw, int frames, const QString &filter)
{
    const double before = children_cpu_ms();
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            {"-v", "error", "-threads", "1", "-filter_threads", "1", "-f", "rawvideo", "-pix_fmt", "gbrap", "-s",
             "1920x1080", "-stream_loop", QString::number(frames - 1), "-i", raw, "-vf", filter, "-f", "null", "-"});
    if (!p.waitForFinished(600000) || p.exitCode() != 0)
        return -1;
    return (children_cpu_ms() - before) / frames;
}

void bench_unwrap()
{
    const int W = 1920, H = 1080, frames = 40;
    const QImage picture = fisheye_picture(W, H);
    FisheyeUnwrap unwrap;
    unwrap.setup(W, H);
    const FisheyeUnwrap::View view = unwrap.compute_unwrap_view(30.0f, 20.0f, 70.0f);
    unwrap.unwrap_frame(picture.constBits(), int(picture.bytesPerLine()), W, H, view);
    std::vector<double> ours;
    for (int round = 0; round < 5; ++round) {
        const double t0 = cpu_ms();
        for (int i = 0; i < frames; ++i)
            unwrap.unwrap_frame(picture.constBits(), int(picture.bytesPerLine()), W, H, view);
        ours.push_back((cpu_ms() - t0) / frames);
    }

    QTemporaryDir dir;
    const QString bgra = dir.filePath(QStringLiteral("fisheye.bgra"));
    const QString gbrap = dir.filePath(QStringLiteral("fisheye.gbrap"));
    QFile out(bgra);
    if (!out.open(QIODevice::WriteOnly))
        return;
    for (int y = 0; y < H; ++y)
        out.write(reinterpret_cast<const char *>(picture.constScanLine(y)), W * 4);
    out.close();
    // The filter's own planar format, so the baseline converts nothing.
    QProcess::execute(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgra", "-s",
                                                 "1920x1080", "-i", bgra, "-pix_fmt", "gbrap", "-f", "rawvideo", gbrap});
    std::vector<double> theirs;
    for (int round = 0; round < 3; ++round) {
        const double filtered = ffmpeg_ms(gbrap, frames, QStringLiteral("v360=input=fisheye:output=flat:w=1920:h=1080"));
        const double bare = ffmpeg_ms(gbrap, frames, QStringLiteral("null"));
        if (filtered < 0 || bare < 0) {
            std::fprintf(stderr, "fisheye_unwrap_1080p: ffmpeg failed\n");
            return;
        }
        theirs.push_back(std::max(0.001, filtered - bare));
    }
    const double a = median(ours);
    const double b = median(theirs);
    std::printf("BENCH fisheye_unwrap_1080p %.3f %.3f %.3f\n", a, b, a / b);
    std::printf("fisheye_unwrap_1080p: %.2f ms a frame (target under 15)\n", a);
}

// 100 drawing commands of objects moved by (dx, dy) picture pixels, grown
// by grow pixels, their texts ending with tag.
QString overlay_header(int dx, int dy, int grow = 0, const QString &tag = QString())
{
    QString commands;
    for (int i = 0; i < 100; ++i) {
        const int x = 20 + (i % 10) * 180 + dx;
        const int y = 20 + (i / 10) * 100 + dy;
        const int g = grow;
        switch (i % 5) {
        case 0:
            commands += QStringLiteral("LINE{x1=%1;y1=%2;x2=%3;y2=%4;border-color=#ff0000;border-size=2}:")
                            .arg(x).arg(y).arg(x + 150 + g).arg(y + 60 + g);
            break;
        case 1:
            commands += QStringLiteral("TEXT{x=%1;y=%2;value=Zone%3%4;color=#ffffff;font-size=14}:")
                            .arg(x).arg(y).arg(i).arg(tag);
            break;
        case 2:
            commands += QStringLiteral("F_RECT{x1=%1;y1=%2;x2=%3;y2=%4;border-color=#00ff00;border-size=2;"
                                       "color=#0000ff;alpha=80}:")
                            .arg(x).arg(y).arg(x + 120 + g).arg(y + 60 + g);
            break;
        case 3:
            commands += QStringLiteral("L_RECT{x1=%1;y1=%2;x2=%3;y2=%4;border-color=#ffff00;border-size=3}:")
                            .arg(x).arg(y).arg(x + 120 + g).arg(y + 60 + g);
            break;
        default:
            commands += QStringLiteral("L_CIRC{x=%1;y=%2;w=%3;h=%4;border-color=#00ffff;border-size=2}:")
                            .arg(x + 60).arg(y + 30).arg(80 + g).arg(50 + g);
        }
    }
    return commands;
}

void bench_overlay()
{
    // The headers of 30 successive frames: each object a few pixels on.
    QStringList moving;
    for (int i = 0; i < 30; ++i)
        moving << overlay_header((i * 7) % 40, (i * 3) % 20);
    const QString still = moving.first();
    // A player's canvas: the decoded 1080p picture handed as it is and scaled
    // into a 960x540 widget by the paint (the commands, in the picture's
    // pixels, land inside it at half size).
    const QImage frame = fisheye_picture(1920, 1080);
    // One canvas a side, all alive; rounds alternate between them so that
    // a change of the machine's load hits them alike.
    struct Side
    {
        Canvas c;
        QImage target{960, 540, QImage::Format_ARGB32_Premultiplied};
        QStringList headers;
    };
    const auto make_side = [&](Side &s, const QStringList &headers) {
        s.headers = headers;
        s.c.resize(960, 540);
        s.c.set_videobuffer(500);
        s.c.set_fullscreen(true);
        s.c.set_player_mode();
        s.c.set_drawoverlay(true);
        s.c.render(&s.target);
        s.c.setup_codecSize(1920, 1080);
        s.c.setup_resize(960, 540);
        s.c.displayFrame(const_cast<uint8_t *>(frame.constBits()), int(frame.bytesPerLine()), 1920, 1080,
                         QStringLiteral("2026-01-01 10:00:00.100"), headers.value(0), false, 1, 25.0, true);
        s.c.render(&s.target);
    };
    // CPU milliseconds a paint over 30 paints, each with its frame's header
    // (one header for all on the still side).
    const auto round_ms = [](Side &s) {
        const double t0 = cpu_ms();
        for (int i = 0; i < 30; ++i) {
            s.c.set_frame_drawoverlay(s.headers.value(i % s.headers.size()));
            s.c.render(&s.target);
        }
        return (cpu_ms() - t0) / 30;
    };
    Side moving_side, without_side, still_side;
    make_side(moving_side, moving);
    make_side(without_side, {QString()});
    make_side(still_side, {still});
    std::vector<double> with, without, unchanged, ratios;
    for (int round = 0; round < 21; ++round) {
        with.push_back(round_ms(moving_side));
        without.push_back(round_ms(without_side));
        unchanged.push_back(round_ms(still_side));
        ratios.push_back(with.back() / without.back());
    }
    // Both sides painted the picture, and the commands were painted over it.
    const QImage &a = moving_side.target;
    const QImage &b = without_side.target;
    int changed = 0;
    for (int y = 0; y < 540; y += 2)
        for (int x = 0; x < 960; x += 2)
            changed += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
    if (changed < 2000 || b.pixel(480, 270) == qRgb(0, 0, 0)) {
        std::fprintf(stderr, "overlay_paint: the paints do not show the picture and its commands (%d pixels differ)\n",
                     changed);
        return;
    }
    std::printf("BENCH overlay_paint %.3f %.3f %.3f\n", median(with), median(without), median(ratios));
    std::printf("overlay_paint: %.3f ms a paint when one header is painted again and again\n", median(unchanged));
}

// The commands alone, cached against drawn directly, for headers that
// change every frame in the way given.
void bench_overlay_scene(const char *name, const std::function<QString(int)> &header_of)
{
    // As many headers as frames painted a side: none is met twice.
    QStringList headers;
    for (int i = 0; i < 15 * 30; ++i)
        headers << header_of(i);
    OverlayMapping m;
    m.frame_width = 1920;
    m.frame_height = 1080;
    m.display_width = 960;
    m.display_height = 540;
    const QImage frame = fisheye_picture(960, 540).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage target = frame;
    OverlayScene kept;
    OverlayScene direct;
    direct.set_cache_enabled(false);
    int next = 0;
    qint64 most = 0;
    const auto round_ms = [&](OverlayScene &scene, int first) {
        const double t0 = cpu_ms();
        for (int i = 0; i < 30; ++i) {
            QPainter p(&target);
            p.drawImage(0, 0, frame);
            scene.set_text(headers.at((first + i) % headers.size()));
            scene.paint(&p, m);
        }
        return (cpu_ms() - t0) / 30;
    };
    std::vector<double> cached, drawn, ratios;
    for (int round = 0; round < 15; ++round) {
        cached.push_back(round_ms(kept, next));
        most = std::max(most, kept.cache_bytes());
        drawn.push_back(round_ms(direct, next));
        next += 30;
        ratios.push_back(cached.back() / drawn.back());
    }
    std::printf("BENCH %s %.3f %.3f %.3f\n", name, median(cached), median(drawn), median(ratios));
    std::printf("%s: %lld bytes of kept pictures at most (bound %lld)\n", name, static_cast<long long>(most),
                static_cast<long long>(OverlayScene::kCacheBytes));
}

} // namespace

double thread_cpu_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

void bench_picture_paint(const char *name, QSize picture, QSize widget)
{
    Canvas c;
    c.set_aspect_ratio(false);
    c.resize(widget);
    c.set_videobuffer(500);
    c.set_fullscreen(true);
    c.set_player_mode();
    QImage target(widget, QImage::Format_ARGB32_Premultiplied);
    c.render(&target);
    // Two pictures in turn: each paint has a new one.
    QImage pictures[2] = {fisheye_picture(picture.width(), picture.height()),
                          fisheye_picture(picture.width(), picture.height()).mirrored(true, false)};
    const auto hand = [&](int i) {
        const QImage &p = pictures[i % 2];
        c.displayFrame(const_cast<uint8_t *>(p.constBits()), int(p.bytesPerLine()), p.width(), p.height(),
                       QStringLiteral("2026-01-01 10:00:00.100"), QString(), false, i + 1, 25.0, true);
    };
    hand(0);
    c.render(&target);
    std::vector<double> painting, process;
    for (int round = 0; round < 21; ++round) {
        const double t0 = thread_cpu_ms();
        const double p0 = cpu_ms();
        for (int i = 0; i < 25; ++i) {
            hand(round * 25 + i + 1);
            c.render(&target);
        }
        painting.push_back((thread_cpu_ms() - t0) / 25);
        process.push_back((cpu_ms() - p0) / 25);
    }
    if (c.last_picture_rect() != QRect(QPoint(0, 0), widget)) {
        std::fprintf(stderr, "%s: the picture does not fill its widget\n", name);
        return;
    }
    std::printf("BENCH %s %.3f %.3f\n", name, median(painting), median(process));
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bench_unwrap();
    bench_overlay();
    bench_overlay_scene("overlay_paint_moving", [](int i) { return overlay_header((i * 7) % 40, (i * 3) % 20); });
    bench_overlay_scene("overlay_paint_sizes",
                        [](int i) { return overlay_header((i * 7) % 40, (i * 3) % 20, (2 * i) % 300); });
    bench_overlay_scene("overlay_paint_texts", [](int i) {
        return overlay_header((i * 7) % 40, (i * 3) % 20, (2 * i) % 300, QString::number(i));
    });
    // One box of 12000x12000 picture pixels, growing 2 a frame.
    bench_overlay_scene("overlay_paint_huge_box", [](int i) {
        return QStringLiteral("F_RECT{x1=-10000;y1=-10000;x2=%1;y2=%1;border-color=#00ff00;border-size=2;"
                              "color=#0000ff;alpha=80}:")
            .arg(2000 + 2 * i);
    });
    bench_picture_paint("picture_paint_tile", QSize(160, 90), QSize(160, 160));
    bench_picture_paint("picture_paint_small_stream_full_screen", QSize(352, 288), QSize(1920, 1080));
}
