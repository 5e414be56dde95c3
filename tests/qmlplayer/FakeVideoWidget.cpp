/*
 * Answers QML calls from scripted fields in place of a working player. reset() puts the fields
 * back to their start values, a test fills in the ones it needs, and the methods reply from them.
 * Calls that act or ask with an argument mostly go through record(), which appends one text to
 * calls and emits callsChanged; plain queries leave calls alone.
 */
#include "FakeVideoWidget.h"

void FakeVideoWidget::reset()
{
    calls.clear();
    timestamps.clear();
    alarms.clear();
    tags.clear();
    previews.clear();
    streams.clear();
    days.clear();
    date.clear();
    camera.clear();
    readTimeMs = 0;
    firstRecordingMs = -1;
    playing = true;
    ostrelDirectory.clear();
    // Emitted last, so a handler that runs on it finds all the fields already reset.
    emit callsChanged();
}

void FakeVideoWidget::record(const QString &name, const QString &argument)
{
    // A null argument leaves the bare name, while an empty but non-null one still adds the colon:
    // "name" against "name:".
    calls << (argument.isNull() ? name : name + QLatin1Char(':') + argument);
    emit callsChanged();
}

bool FakeVideoWidget::is_ostrel_directory(QString directory)
{
    // After reset() the scripted folder is empty, and without the first check an empty path would
    // match it.
    return !directory.isEmpty() && directory == ostrelDirectory;
}

QStringList FakeVideoWidget::get_available_days(QString root)
{
    record(QStringLiteral("get_available_days"), root);
    return days;
}

void FakeVideoWidget::set_selected_date(QString d)
{
    date = d;
    record(QStringLiteral("set_selected_date"), d);
}

void FakeVideoWidget::get_cameras_for_date_async(QString d)
{
    record(QStringLiteral("get_cameras_for_date_async"), d);
}

void FakeVideoWidget::set_selected_camera(QString c)
{
    camera = c;
    record(QStringLiteral("set_selected_camera"), c);
}

void FakeVideoWidget::set_kwstream_reader_read_timestamp(QString timestamp)
{
    record(QStringLiteral("set_kwstream_reader_read_timestamp"), timestamp);
}

QString FakeVideoWidget::get_alarm_thumbnail_path(QString datetime)
{
    record(QStringLiteral("get_alarm_thumbnail_path"), datetime);
    return QStringLiteral("/thumbs/") + datetime + QStringLiteral(".jpg");
}

// As the controller gives them: the previews' times and pictures apart.
QVariantList FakeVideoWidget::day_preview_times()
{
    // A preview without "ms" gives 0 instead of being skipped, so index i here belongs to index i
    // of day_preview_urls().
    QVariantList out;
    for (const QVariant &p : previews)
        out.append(p.toMap().value(QStringLiteral("ms")).toLongLong());
    return out;
}

QStringList FakeVideoWidget::day_preview_urls()
{
    QStringList out;
    for (const QVariant &p : previews)
        out.append(p.toMap().value(QStringLiteral("url")).toString());
    return out;
}
