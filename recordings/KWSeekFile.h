#pragma once

#include "recordings/KWFrame.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>

// Reading side of the seek files (".kwseek", ".kwaudioseek"): one line per
// payload, fields separated by ':'. Shared by the frame reader thread and
// the playback engine, which differ only in how they filter the records.
class KWSeekFile
{
public:
    // What a recording path names: its media kind, its index file and its
    // payload file. Replacements apply to every occurrence in the path.
    struct Paths
    {
        bool matched = false;
        QString media_kind;
        QString index_path;
        QString payload_path;
    };
    static Paths classify(const QString &path);

    // Decoder name for a recorded codec text. Case is ignored: writers use
    // "frame/mpeg4" and older ones "MPEG4".
    static QString normalise_codec(const QString &codec);

    // 17 digits "yyyyMMddHHmmsszzz" naming a real calendar date and time.
    static bool is_valid_time(QByteArrayView text);

    // An empty wanted id takes every stream; otherwise ids must be equal
    // ("1" must not pick up "10").
    static bool stream_matches(const QString &stream_id, const QString &wanted);
    // The records of one stream; shares the list itself when all match.
    static QList<KWFrame> of_stream(const QList<KWFrame> &frames, const QString &wanted, bool in_range_only = false);

    // Camera id text of a recording file: the name before its first '_'.
    static QString camera_id_text(const QString &path);

    // Frames divided by the distinct seconds they cover; never zero or
    // infinite, so pacing and encoding always get a usable rate.
    static double estimate_fps(const QList<KWFrame> &frames);
    static constexpr double kFallbackFps = 25.0;

    // The moment of a picture time "yyyyMMddHHmmsszzz" as milliseconds of
    // its clock reading (no zone: a clock change is a jump of the reading).
    // -1 for a text that is no time.
    static qint64 clock_ms(QStringView time);
    // Pictures a second of a run of pictures, from the times between
    // consecutive ones: pauses (pictures lost, the camera offline, a clock
    // change) and a clock going back are no interval of the run; pictures of
    // one time are pictures all the same when the usual interval ends their
    // run (a coarse clock), not when a pause does (a clock that stood). 0
    // when it has no interval at all (fewer than two pictures, or all of one
    // time).
    static double steady_rate(const QList<KWFrame> &frames);
    // Whether a run of pictures (a stream's, in order) follows on without a
    // hole up to `next`, the time of the picture after it: a step longer
    // than 2 s and than four of the run's usual steps is one (an index cut
    // short, minutes missing), over which a decoder would build the later
    // pictures on references they were not made from.
    static bool runs_without_gap(const QList<KWFrame> &frames, QStringView next);
    static constexpr qint64 kLongestStepMs = 2000;

    struct Parsed
    {
        bool opened = false;
        QList<KWFrame> frames;   // every valid line, all streams, with offsets
        QStringList streams;     // stream ids in order of first appearance
        int skipped = 0;         // malformed lines (bad size, cut lines...)
        // The last frame's line has no line end: every line is written with
        // one, so its writer was still at it (or stopped) in the middle.
        bool last_line_cut = false;
    };

    // Parses a whole index file. Each record gets file_path = record_path,
    // the camera name given, in_range 1 and its payload offset (the sum of
    // the sizes of the earlier valid lines). Reading stops early when stop
    // is set.
    static Parsed parse(const Paths &paths, const QString &record_path,
                        const QString &camera_name, bool normalise,
                        const std::atomic<bool> *stop = nullptr);

    // Largest payload the readers accept: a sane bound against index lines
    // that would make them allocate without limit.
    static constexpr qint64 kMaxPayloadBytes = 64ll * 1024 * 1024;
};
