#include "recordings/MinuteBefore.h"

#include "recordings/RecordingName.h"

#include <QDir>
#include <QDirIterator>

namespace {

// One minute file apart.
constexpr qint64 kMaxApartSecs = 60;

bool leads_up(const RecordingName &before, const RecordingName &first)
{
    if (!before.valid || !first.valid || before.camera != first.camera || before.rest != first.rest)
        return false;
    const QDateTime a = before.start();
    const QDateTime b = first.start();
    if (!a.isValid() || !b.isValid())
        return false;
    const qint64 apart = a.secsTo(b);
    return apart > 0 && apart <= kMaxApartSecs;
}

} // namespace

QFileInfo MinuteBefore::in_list(const QList<QFileInfo> &files, const QFileInfo &first)
{
    // By path: QFileInfo's own comparison falls back on canonical paths,
    // a look at the disk for each entry before `first` (and two files the
    // disk no longer holds would be the same one).
    qsizetype at = -1;
    for (qsizetype i = 0; i < files.size() && at < 0; ++i)
        if (files.at(i).filePath() == first.filePath())
            at = i;
    if (at <= 0)
        return QFileInfo();
    const QFileInfo &before = files.at(at - 1);
    return leads_up(RecordingName::parse(before.fileName()), RecordingName::parse(first.fileName())) ? before
                                                                                                     : QFileInfo();
}

QFileInfo MinuteBefore::on_disk_before_day(const QFileInfo &first)
{
    const RecordingName name = RecordingName::parse(first.fileName());
    if (!name.valid || name.ms_of_day() >= kMaxApartSecs * 1000)
        return QFileInfo();
    // <tree>/<yyyy-MM-dd>/[<time folder>/]<file>: the day folder is the
    // nearest one above named after the file's date.
    const QString day_text = name.date.toString(QStringLiteral("yyyy-MM-dd"));
    QDir day = first.dir();
    if (day.dirName() != day_text && !day.cdUp())
        return QFileInfo();
    if (day.dirName() != day_text || !day.cdUp())
        return QFileInfo();
    const QString before_day = day.filePath(name.date.addDays(-1).toString(QStringLiteral("yyyy-MM-dd")));
    const QString wanted = name.camera + QLatin1Char('_') + name.date.addDays(-1).toString(QStringLiteral("yyyyMMdd"))
                           + QStringLiteral("_23*") + name.rest;
    QFileInfo best;
    RecordingName best_name;
    QDirIterator it(before_day, {wanted}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo candidate(it.next());
        const RecordingName parsed = RecordingName::parse(candidate.fileName());
        if (leads_up(parsed, name) && (!best_name.valid || RecordingName::before(best_name, parsed))) {
            best = candidate;
            best_name = parsed;
        }
    }
    return best;
}
