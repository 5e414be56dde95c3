#include "recordings/KWSeekFile.h"

#include "app/Log.h"
#include "app/TimeText.h"
#include "recordings/RecordingFileAccess.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTimeZone>

#include <algorithm>

namespace {

int digits(const char *p, int n)
{
    int v = 0;
    for (int i = 0; i < n; ++i)
        v = v * 10 + (p[i] - '0');
    return v;
}

// Parses a decimal size field; false for anything that is not a
// non-negative 32-bit number (surrounding blanks allowed).
bool parse_size(QByteArrayView field, qint32 *out)
{
    field = field.trimmed();
    if (field.isEmpty() || field.size() > 10)
        return false;
    qint64 v = 0;
    for (char c : field) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    if (v > std::numeric_limits<qint32>::max())
        return false;
    *out = static_cast<qint32>(v);
    return true;
}

// Keeps one QString per distinct field text so that the records of a file
// share their repeated texts instead of allocating them per line.
struct TextCache
{
    QByteArray last;
    QString text;
    const QString &get(QByteArrayView v)
    {
        if (text.isNull() || last != v) {
            last = v.toByteArray();
            text = QString::fromUtf8(v);
        }
        return text;
    }
};

QString strip_kind(QString id, const QString &kind)
{
    id.remove(QStringLiteral("video"));
    id.remove(QStringLiteral("audio"));
    Q_UNUSED(kind);
    return id;
}

} // namespace

KWSeekFile::Paths KWSeekFile::classify(const QString &path)
{
    Paths p;
    auto replaced = [&](const char *from, const char *to) {
        QString s = path;
        return s.replace(QLatin1String(from), QLatin1String(to));
    };
    if (path.contains(QLatin1String(".kwvideo"))) {
        p = {true, QStringLiteral("video"), replaced("kwvideo", "kwseek"), path};
    } else if (path.contains(QLatin1String(".kwseek"))) {
        p = {true, QStringLiteral("video"), path, replaced("kwseek", "kwvideo")};
    } else if (path.contains(QLatin1String(".kwaudioseek"))) {
        p = {true, QStringLiteral("audio"), path, replaced("kwaudioseek", "kwaudio")};
    } else if (path.contains(QLatin1String(".kwaudio"))) {
        p = {true, QStringLiteral("audio"), replaced("kwaudio", "kwaudioseek"), path};
    }
    return p;
}

QString KWSeekFile::normalise_codec(const QString &codec)
{
    if (codec.contains(QLatin1String("264")))
        return QStringLiteral("libx264");
    if (codec.contains(QLatin1String("mpeg4"), Qt::CaseInsensitive))
        return QStringLiteral("mpeg4");
    if (codec.contains(QLatin1String("265")) || codec.contains(QLatin1String("hevc"), Qt::CaseInsensitive))
        return QStringLiteral("hevc");
    if (codec.contains(QLatin1String("aac"), Qt::CaseInsensitive))
        return QStringLiteral("aac");
    if (codec.contains(QLatin1String("av1"), Qt::CaseInsensitive))
        return QStringLiteral("av1");
    if (codec.contains(QLatin1String("vp9"), Qt::CaseInsensitive))
        return QStringLiteral("vp9");
    return QStringLiteral("mjpeg");
}

bool KWSeekFile::is_valid_time(QByteArrayView t)
{
    if (t.size() != 17)
        return false;
    for (char c : t)
        if (c < '0' || c > '9')
            return false;
    const char *p = t.data();
    const int y = digits(p, 4), mo = digits(p + 4, 2), d = digits(p + 6, 2);
    const int h = digits(p + 8, 2), mi = digits(p + 10, 2), s = digits(p + 12, 2);
    return QDate::isValid(y, mo, d) && h < 24 && mi < 60 && s < 60;
}

bool KWSeekFile::stream_matches(const QString &stream_id, const QString &wanted)
{
    return wanted.isEmpty() || stream_id == wanted;
}

QList<KWFrame> KWSeekFile::of_stream(const QList<KWFrame> &frames, const QString &wanted, bool in_range_only)
{
    auto keep = [&](const KWFrame &f) {
        return stream_matches(f.stream_id(), wanted) && (!in_range_only || f.in_range() == 1);
    };
    qsizetype n = 0;
    for (const KWFrame &f : frames)
        n += keep(f) ? 1 : 0;
    if (n == frames.size())
        return frames;
    QList<KWFrame> out;
    out.reserve(n);
    for (const KWFrame &f : frames)
        if (keep(f))
            out.append(f);
    return out;
}

QString KWSeekFile::camera_id_text(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    const int us = name.indexOf(QLatin1Char('_'));
    return us < 0 ? name : name.left(us);
}

double KWSeekFile::estimate_fps(const QList<KWFrame> &frames)
{
    if (frames.isEmpty())
        return kFallbackFps;
    QSet<QStringView> seconds;
    seconds.reserve(frames.size() / 8 + 1);
    for (const KWFrame &f : frames) {
        const QString &ts = f.timestamp_ref();
        seconds.insert(QStringView(ts).left(qMax(0, ts.size() - 3)));
    }
    const double fps = double(frames.size()) / double(qMax(qsizetype(1), seconds.size()));
    return fps > 0 ? fps : kFallbackFps;
}

qint64 KWSeekFile::clock_ms(QStringView time)
{
    const QDateTime t = TimeText::read_utc(time, u"yyyyMMddHHmmsszzz");
    return t.isValid() ? t.toMSecsSinceEpoch() : -1;
}

namespace {

// Whether two of the recorder's clock readings (as clock_ms gives them) lie
// at most `longest` apart in time. The readings are the local clock's: over
// a clock change they leap by its size (an hour forward in spring, back in
// autumn) while the pictures follow each other as ever.
bool steps_within(qint64 from, qint64 to, qint64 longest)
{
    const qint64 step = to - from;
    if (qAbs(step) <= longest)
        return true;
    // Readings are at most 14 h from the moments they name.
    constexpr qint64 kWidestOffsetMs = 14 * 3600 * 1000;
    const QTimeZone zone = QTimeZone::systemTimeZone();
    const auto changes =
        zone.transitions(QDateTime::fromMSecsSinceEpoch(qMin(from, to) - kWidestOffsetMs, QTimeZone::utc()),
                         QDateTime::fromMSecsSinceEpoch(qMax(from, to) + kWidestOffsetMs, QTimeZone::utc()));
    for (const QTimeZone::OffsetData &change : changes) {
        const qint64 before = zone.offsetFromUtc(change.atUtc.addMSecs(-1));
        const qint64 leap = (qint64(change.offsetFromUtc) - before) * 1000;
        if (leap != 0 && qAbs(step - leap) <= longest)
            return true;
    }
    return false;
}

} // namespace

bool KWSeekFile::runs_without_gap(const QList<KWFrame> &frames, QStringView next)
{
    const double rate = steady_rate(frames);
    const qint64 longest = qMax<qint64>(kLongestStepMs, rate > 0 ? qint64(4000.0 / rate) : 0);
    qint64 previous = -1;
    const auto follows = [&](QStringView time) {
        const qint64 at = clock_ms(time);
        // A time that cannot be read places nothing: no proof that it follows.
        if (at < 0 || (previous >= 0 && !steps_within(previous, at, longest)))
            return false;
        previous = at;
        return true;
    };
    for (const KWFrame &f : frames)
        if (!follows(f.timestamp_ref()))
            return false;
    return follows(next);
}

double KWSeekFile::steady_rate(const QList<KWFrame> &frames)
{
    // Each step after a picture, with the pictures of one time before it
    // (its run of nothing).
    struct Step
    {
        qint64 ms;
        qsizetype alike;
    };
    QList<Step> steps;
    steps.reserve(frames.size());
    qint64 previous = -1;
    qsizetype alike = 0;
    for (const KWFrame &f : frames) {
        const qint64 at = clock_ms(f.timestamp_ref());
        if (at < 0)
            continue;
        if (previous >= 0 && at == previous) {
            ++alike;
        } else if (previous >= 0 && at > previous) {
            steps.append({at - previous, alike});
            alike = 0;
        } else {
            alike = 0; // a clock set back: no step
        }
        previous = at;
    }
    // The usual step is the median of those between distinct times, each
    // shared by the pictures of its run (a step of 400 ms after two
    // pictures of one time is 200 ms a picture); the mean of the steps up
    // to a bit above it gives the rate its fraction (33, 33, 34 ms are 30 a
    // second), and a longer one (a picture lost, a pause) says nothing of
    // the rate. Two pictures of one time are two pictures (a recorder's
    // clock coarser than its camera): their step of nothing counts, or 25 a
    // second stamped in pairs would be 12.5; but only when the step that
    // ends their run covers them at about the usual step. A clock that
    // stood for seconds leaves a run ended by a long step (the clock set
    // right), or by a usual one (the clock going on from where it stood):
    // counted, 5 s of a clock that stood at 5 a second made the rate 10.
    QList<double> sorted;
    sorted.reserve(steps.size());
    for (const Step &step : std::as_const(steps))
        sorted.append(double(step.ms) / double(1 + step.alike));
    if (sorted.isEmpty())
        return 0;
    // Of two middle steps, the shorter: a pause is longer than the usual
    // step, never shorter, and the two steps of three pictures with one pause
    // between them would otherwise make the pause the rate (0.35 a second
    // for pictures recorded at 5).
    const qsizetype middle = (sorted.size() - 1) / 2;
    std::nth_element(sorted.begin(), sorted.begin() + middle, sorted.end());
    const double median = sorted.at(middle);
    qint64 sum = 0;
    qsizetype n = 0;
    for (const Step &step : std::as_const(steps)) {
        const double each = double(step.ms) / double(1 + step.alike);
        if (2 * each > 3 * median)
            continue;
        sum += step.ms;
        // A run whose step is too short for its pictures is a clock that
        // stood: the step alone is one of the usual ones.
        n += step.alike > 0 && 3 * each < 2 * median ? 1 : 1 + step.alike;
    }
    return n > 0 && sum > 0 ? 1000.0 * double(n) / double(sum) : 0;
}

KWSeekFile::Parsed KWSeekFile::parse(const Paths &paths, const QString &record_path,
                                     const QString &camera_name, bool normalise,
                                     const std::atomic<bool> *stop)
{
    Parsed out;
    if (!paths.matched)
        return out;
    QByteArray data;
    if (!RecordingFileAccess::readBounded(paths.index_path, RecordingFileAccess::kMaxIndexBytes, &data, "KWSeekFile"))
        return out;
    out.opened = true;

    const bool video = paths.media_kind == QLatin1String("video");
    TextCache streamRaw, codecText, resolution, key;
    QString lastStreamRaw, lastStreamId, lastCodecIn, lastCodecOut;
    qint64 offset = 0;
    int lineNo = 0, firstBad = 0;
    out.frames.reserve(int(data.size() / 48) + 1);

    qsizetype pos = 0;
    const qsizetype n = data.size();
    while (pos < n) {
        if (stop && stop->load(std::memory_order_relaxed))
            break;
        qsizetype end = data.indexOf('\n', pos);
        const bool ended = end >= 0;
        if (end < 0)
            end = n;
        QByteArrayView line = QByteArrayView(data.constData() + pos, end - pos).trimmed();
        pos = end + 1;
        ++lineNo;
        if (line.isEmpty())
            continue;

        QByteArrayView fields[7];
        int count = 0;
        qsizetype start = 0;
        for (qsizetype i = 0; i <= line.size() && count < 7; ++i) {
            if (i == line.size() || line[i] == ':') {
                fields[count++] = line.sliced(start, i - start);
                start = i + 1;
            }
        }
        // Lines with an invalid time are not payloads: skipped silently.
        if (!is_valid_time(fields[0]))
            continue;

        const int sizeField = video ? 5 : 3;
        qint32 size = 0;
        if (count > sizeField && !fields[sizeField].isEmpty()) {
            if (!parse_size(fields[sizeField], &size)) {
                // A negative or garbled size would shift every later offset.
                ++out.skipped;
                if (!firstBad)
                    firstBad = lineNo;
                continue;
            }
        }

        KWFrame f;
        f.set_timestamp(QString::fromLatin1(fields[0]));
        f.set_media_kind(paths.media_kind);
        f.set_file_path(record_path);
        f.set_camera_name(camera_name);
        f.set_in_range(1);
        if (count > 1 && !fields[1].isEmpty()) {
            const QString &raw = streamRaw.get(fields[1]);
            if (raw.constData() != lastStreamRaw.constData()) {
                lastStreamRaw = raw;
                lastStreamId = strip_kind(raw, paths.media_kind);
            }
            f.set_stream_id(lastStreamId);
            if (!lastStreamId.isEmpty() && !out.streams.contains(lastStreamId))
                out.streams.append(lastStreamId);
        }
        if (count > 2 && !fields[2].isEmpty()) {
            const QString &c = codecText.get(fields[2]);
            if (normalise && video) {
                if (c.constData() != lastCodecIn.constData()) {
                    lastCodecIn = c;
                    lastCodecOut = normalise_codec(c);
                }
                f.set_codec(lastCodecOut);
            } else {
                f.set_codec(c);
            }
        }
        if (video) {
            if (count > 3 && !fields[3].isEmpty())
                f.set_resolution(resolution.get(fields[3]));
            if (count > 4 && !fields[4].isEmpty())
                f.set_key_frame(key.get(fields[4]));
        }
        f.set_size(size);
        f.set_offset(offset);
        offset += size;
        out.frames.append(std::move(f));
        out.last_line_cut = !ended;
    }
    if (out.skipped)
        log(QStringLiteral("[WARN] KWSeekFile :: parse :: skipped %1 malformed line(s) in %2, first at line %3")
                .arg(out.skipped).arg(paths.index_path).arg(firstBad));
    return out;
}
