#include "export/RawExport.h"

#include "app/FileInfoCopies.h"
#include "app/Log.h"
#include "downloads/KWDownload_log.h"
#include "export/WorkingFile.h"
#include "recordings/KWSeekFile.h"
#include "recordings/MinuteBefore.h"
#include "recordings/RecordingName.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <cstring>

namespace {

const QString kTreeMark = QStringLiteral("/ostrel_");
// Compared at a time when a redo finds a file already there.
constexpr int kCompareBlock = 1024 * 1024;
// Numbered names tried beside a description of another export, as a free
// name's search goes.
constexpr int kMaxBeside = 999;

} // namespace

RawExport::RawExport() : QThread(nullptr) {}

// Copies of their own: the copy's thread asks them for their sizes and
// dates while the window's lists, whose QFileInfos share a cache with the
// caller's, are read on the GUI thread.
void RawExport::set_destination(const QFileInfo &info)
{
    destination = FileInfoCopies::own(info);
}

void RawExport::set_files(const QList<QFileInfo> &list)
{
    files = FileInfoCopies::own(list);
}

void RawExport::set_start(const QString &hhmmss, const QString &stream_id, const QFileInfo &minute_before)
{
    start_time = hhmmss;
    stream = stream_id;
    lead_file = FileInfoCopies::own(minute_before);
}

namespace {

// The first key picture of a stream in a recording file's index, and whether
// it is that stream's first picture there; empty time when it has none.
struct FirstKey
{
    bool opened = false;
    QString time; // yyyyMMddHHmmsszzz
    bool first_picture = false;
    QString first_time; // the stream's first picture, yyyyMMddHHmmsszzz
};

FirstKey first_key(const QString &path, const QString &stream, const std::atomic<bool> &stop)
{
    FirstKey key;
    const KWSeekFile::Parsed parsed = KWSeekFile::parse(KWSeekFile::classify(path), path, QString(), false, &stop);
    key.opened = parsed.opened;
    bool first = true;
    for (const KWFrame &f : parsed.frames) {
        if (!KWSeekFile::stream_matches(f.stream_id(), stream))
            continue;
        if (first)
            key.first_time = f.timestamp_ref();
        if (f.is_key_loose()) {
            key.time = f.timestamp_ref().left(17);
            key.first_picture = first;
            break;
        }
        first = false;
    }
    return key;
}

// Why the minute before cannot lead a copy up to its first minute, empty
// when it can: its last key picture and every picture of the stream after
// it must be in its data file (not cut short) and run without a hole up to
// `next`, the first minute's first picture; its index alone proves neither.
QString lead_fault(const QString &path, const QString &stream, const QString &next, const std::atomic<bool> &stop)
{
    const KWSeekFile::Parsed parsed = KWSeekFile::parse(KWSeekFile::classify(path), path, QString(), false, &stop);
    if (!parsed.opened)
        return QStringLiteral("its index cannot be read");
    const qsizetype whole = parsed.frames.size() - (parsed.last_line_cut ? 1 : 0);
    QList<KWFrame> lead;
    for (qsizetype i = 0; i < whole; ++i) {
        const KWFrame &f = parsed.frames.at(i);
        if (!KWSeekFile::stream_matches(f.stream_id(), stream))
            continue;
        if (f.is_key_loose())
            lead.clear();
        if (f.is_key_loose() || !lead.isEmpty())
            lead.append(f);
    }
    if (lead.isEmpty())
        return QStringLiteral("no key picture in its index");
    const qint64 size = QFileInfo(path).size();
    for (const KWFrame &f : std::as_const(lead))
        if (f.offset() < 0 || f.size() < 0 || f.offset() > size - f.size())
            return QStringLiteral("its data file (%1 bytes) is shorter than its index, picture %2 past its end")
                .arg(size)
                .arg(f.timestamp_ref());
    if (!KWSeekFile::runs_without_gap(lead, next))
        return QStringLiteral("its pictures from %1 to %2 do not run without a gap up to %3")
            .arg(lead.first().timestamp_ref(), lead.last().timestamp_ref(), next);
    return QString();
}

} // namespace

void RawExport::settle_lead()
{
    unplayable.clear();
    if (start_time.isEmpty() || files.isEmpty())
        return;
    const QFileInfo first = files.first();
    const RecordingName name = RecordingName::parse(first.fileName());
    if (!name.valid)
        return;
    // Whole date-times: 23:59 of the day before is before 00:00:03. To the
    // millisecond: a key picture at 12:01:00.200 comes after a start at
    // 12:01:00, whose picture of 12:01:00.000 needs the minute before.
    const QString start_key = name.date.toString(QStringLiteral("yyyyMMdd")) + start_time + QStringLiteral("000");
    const FirstKey own = first_key(first.filePath(), stream, stop_asked);
    // An index that cannot be read is told by its copy.
    if (!own.opened || (!own.time.isEmpty() && (own.time <= start_key || own.first_picture)))
        return;
    QFileInfo lead = lead_file.filePath().isEmpty() ? MinuteBefore::on_disk_before_day(first) : lead_file;
    if (!lead.filePath().isEmpty() && lead.exists()) {
        const QString fault = lead_fault(lead.filePath(), stream, own.first_time, stop_asked);
        if (fault.isEmpty()) {
            log(QStringLiteral("[INFO] KWPlayer Raw Exporter :: the start %1 follows a key picture of the minute "
                               "before, copied too :: ")
                    .arg(start_time)
                + lead.filePath());
            files.prepend(lead);
            return;
        }
        log(QStringLiteral("[WARN] KWPlayer Raw Exporter :: the minute before cannot lead up to the start %1 (%2), "
                           "not copied :: ")
                .arg(start_time, fault)
            + lead.filePath());
    }
    // Up to its first key picture, to the millisecond when it is not on a
    // whole second; one without any, its whole first minute.
    const QString until = own.time.isEmpty() ? name.time.addSecs(60).toString(QStringLiteral("HHmmss")) : own.time.mid(8);
    unplayable = until.left(2) + QLatin1Char(':') + until.mid(2, 2) + QLatin1Char(':') + until.mid(4, 2);
    if (until.size() >= 9 && QStringView(until).mid(6, 3) != QLatin1String("000"))
        unplayable += QLatin1Char('.') + until.mid(6, 3);
    log(QStringLiteral("[WARN] KWPlayer Raw Exporter :: no key picture at or before the start %1 in the copy, it "
                       "cannot be played up to %2 :: ")
            .arg(start_time, unplayable)
        + first.filePath());
}

QString RawExport::tree_part(const QString &path) const
{
    const int at = path.indexOf(kTreeMark, 0, Qt::CaseInsensitive);
    if (at >= 0)
        return path.mid(at);
    // Outside a recording tree: kept under its own folder's name.
    const QFileInfo info(path);
    return QLatin1Char('/') + info.dir().dirName() + QLatin1Char('/') + info.fileName();
}

void RawExport::set_stop()
{
    stop_asked = true;
}

bool RawExport::same_content(const QString &a, const QString &b) const
{
    QFile first(a);
    QFile second(b);
    if (first.size() != second.size() || !first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly))
        return false;
    QByteArray x(kCompareBlock, Qt::Uninitialized);
    QByteArray y(kCompareBlock, Qt::Uninitialized);
    while (!stop_asked) {
        const qint64 n = first.read(x.data(), x.size());
        const qint64 m = second.read(y.data(), y.size());
        if (n != m || n < 0)
            return false;
        if (n == 0)
            return true;
        if (std::memcmp(x.constData(), y.constData(), size_t(n)) != 0)
            return false;
    }
    return false;
}

bool RawExport::copy(const QString &source, const QString &target)
{
    log(QStringLiteral("[INFO] KWPlayer Raw Exporter :: copy File ") + source + QStringLiteral(" to ") + target);
    if (!QFileInfo::exists(source)) {
        log(QStringLiteral("[ERROR] KWPlayer Raw Exporter :: copy File :: ") + source + QStringLiteral(" missing."));
        return false;
    }
    if (QFileInfo::exists(target)) {
        // An export redone into the same folder (after a crash, a stop) finds
        // what it already copied: the same bytes are that file done. Anything
        // else there is never replaced.
        if (QFileInfo(target).isFile() && same_content(source, target)) {
            log(QStringLiteral("[INFO] KWPlayer Raw Exporter :: copy File :: ") + target
                + QStringLiteral(" already there, identical"));
            return true;
        }
        log(QStringLiteral("[ERROR] KWPlayer Raw Exporter :: copy File :: failed to copy ") + source
            + QStringLiteral(" to ") + target + QStringLiteral(" :: already there"));
        return false;
    }
    const QString folder = QFileInfo(target).absolutePath();
    if (!QDir(folder).exists()) {
        log(QStringLiteral("[INFO] KWPlayer Raw Exporter :: copy File :: create dir ") + folder);
        if (!QDir().mkpath(folder)) {
            log(QStringLiteral("[ERROR] KWPlayer Raw Exporter :: copy File :: failed to create ") + folder);
            return false;
        }
    }
    // Hidden until whole: a copy cut short (a stop, a full disk) never
    // stands under a recording's name. Its own name: another export into
    // this folder never writes into, nor removes, this one's.
    const QString working = WorkingFile::create_beside(target);
    if (working.isEmpty())
        return false;
    const WorkingFile::Copied copied = WorkingFile::copy_into(source, working, stop_asked);
    // Never replaces: a target that appeared meanwhile stays. Another copy
    // of the same range into this folder may have named it while this one
    // copied it: the same bytes there are this copy done.
    const bool whole = copied == WorkingFile::Copied::Whole
        && WorkingFile::publish(working, target, WorkingFile::Existing::Keep);
    if (!whole && copied == WorkingFile::Copied::Whole && QFileInfo(target).isFile() && same_content(working, target)) {
        log(QStringLiteral("[INFO] KWPlayer Raw Exporter :: copy File :: ") + target
            + QStringLiteral(" named meanwhile by another copy, identical"));
        QFile::remove(working);
        return true;
    }
    if (!whole) {
        if (copied != WorkingFile::Copied::Stopped)
            log(QStringLiteral("[ERROR] KWPlayer Raw Exporter :: copy File :: failed to copy ") + source
                + QStringLiteral(" to ") + target);
        QFile::remove(working);
    }
    return whole;
}

bool RawExport::copy_description(const QString &source, const QString &target)
{
    // A tree's or a day's description (the camera list, the day's
    // "index.kwnfo") already there with other bytes is an earlier export's
    // of another recorder (a reused stick): it stays, and this one goes
    // beside it under the first free numbered name, which the player reads
    // with it (it reads every "index" file of a day), or is done when one of
    // those holds its bytes already. Only the minutes make the copy whole.
    for (int n = 1; n <= kMaxBeside && !stop_asked; ++n) {
        const QString name = n == 1 ? target : WorkingFile::numbered_name(target, n);
        if (!QFileInfo::exists(name)) {
            if (copy(source, name)) {
                if (n > 1)
                    log(QStringLiteral("[WARN] KWPlayer Raw Exporter :: copy File :: ") + target
                        + QStringLiteral(" holds another export's description, this one written beside as ") + name);
                return true;
            }
            if (!QFileInfo::exists(name))
                return false; // the copy itself failed, not the name
            continue; // named meanwhile by another copy, with other bytes
        }
        if (QFileInfo(name).isFile() && same_content(source, name)) {
            log(QStringLiteral("[INFO] KWPlayer Raw Exporter :: copy File :: ") + name
                + QStringLiteral(" already there, identical"));
            return true;
        }
    }
    log(QStringLiteral("[ERROR] KWPlayer Raw Exporter :: copy File :: no free name beside ") + target);
    return false;
}

bool RawExport::copy_or_note(const QString &source, const QString &target, bool description)
{
    if (description ? copy_description(source, target) : copy(source, target))
        return true;
    if (!stop_asked)
        failed.append(source);
    return false;
}

QList<QPair<QString, QString>> RawExport::plan() const
{
    const QString base = destination.path();
    QList<QPair<QString, QString>> copies;
    for (const QFileInfo &file : std::as_const(files)) {
        const QString data = file.absoluteFilePath();
        copies.append({data, base + tree_part(data)});
        QString index = data;
        index.replace(QLatin1String(".kwvideo"), QLatin1String(".kwseek"));
        copies.append({index, base + tree_part(index)});
    }
    return copies;
}

void RawExport::journal(const QList<QPair<QString, QString>> &left) const
{
    QJsonArray names;
    for (const auto &copy : left)
        names.append(copy.second);
    KWDownload_log::register_work(journal_key, kJournalKind,
                                  QJsonObject{{QStringLiteral("is_downloading"), true},
                                              {QStringLiteral("folder"), destination.path()},
                                              {QStringLiteral("not_exported"), names}});
}

void RawExport::run()
{
    failed.clear();
    settle_lead();
    const QString base = destination.path();
    log(QStringLiteral("[INFO] KWPlayer Raw Exporter :: export path ") + base);
    const QList<QPair<QString, QString>> copies = plan();
    journal_key = KWDownload_log::new_work_key(destination.absoluteFilePath());
    // Kept while it runs, and kept current as files complete: an export cut
    // by a quit (or a crash) is told at the next start with exactly what is
    // not there. A copy that failed stays in it.
    QList<QPair<QString, QString>> left = copies;
    journal(left);
    const int n = int(files.size());
    int done = 0;
    for (; done < copies.size() && !stop_asked; ++done) {
        const bool copied = copy_or_note(copies.at(done).first, copies.at(done).second);
        // A copy cut by the stop is still to make; one whole before it is done.
        if (stop_asked && !copied)
            break;
        if (copied)
            left.removeOne(copies.at(done));
        // Two copies per file, a data file and its index: the record is
        // written once per file.
        if (done % 2 == 1 || done + 1 == copies.size())
            journal(left);
        const int file = done / 2;
        emit valueChanged(done % 2 == 0 ? (200 * file + 100) / (2 * n) : (200 * (file + 1)) / (2 * n));
    }

    if (!stop_asked && !files.isEmpty()) {
        const QString first = files.first().absoluteFilePath();
        const int at = first.indexOf(kTreeMark, 0, Qt::CaseInsensitive);
        if (at >= 0) {
            const int end = first.indexOf(QLatin1Char('/'), at + 1);
            const QString root = end < 0 ? first : first.left(end);
            QDirIterator it(root, {QStringLiteral("*.kwnfo")}, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext() && !stop_asked) {
                const QString info = it.next();
                copy_or_note(info, base + info.mid(at), true);
            }
        } else {
            log(QStringLiteral("[WARN] KWPlayer Raw Exporter :: no recording tree above ") + first
                + QStringLiteral(", camera files not copied"));
        }
    }

    if (stop_asked) {
        if (left.isEmpty()) // stopped among the camera files
            left.append({QString(), base + QStringLiteral("/…/*.kwnfo")});
        log(QStringLiteral("[WARN] KWPlayer Raw Exporter :: stopped before its end :: %1 file(s) not exported, "
                           "told at the next start")
                .arg(left.size()));
        journal(left);
        emit error(kInterrupted);
        emit endingsignal();
        return;
    }
    // Ended: the user is told now what failed, not again at the next start.
    KWDownload_log::remove_work(journal_key);
    if (!failed.isEmpty()) {
        log(QStringLiteral("[ERROR] KWPlayer Raw Exporter :: %1 file(s) not copied").arg(failed.size()));
        emit error(-9);
    }
    emit endingsignal();
}
