#pragma once

#include <QString>

// A recorded-video request moved to the picture last shown, so a reloaded or
// restarted playback resumes there. Used by the page bridge (reloaded plugin)
// and by the display thread (restarted parser): one rule for both.
namespace PlaybackStartTime {

// "yyyy-MM-dd HH:mm:ss.zzz" read as UTC (the server's clock, never the
// local one: a time inside a local clock change still names one moment), as
// "yyyyMMddHHmmss"; empty when the text is not such a time.
QString request_time(const QString &shown_time);

// The request with the value of its last "starttime" query item replaced by
// request_time(shown_time). Every other byte stays as it was: the path, the
// "?", the other items and their order. Empty when the request has no
// "starttime" item or the time cannot be read.
QString moved_to(const QString &request, const QString &shown_time);

} // namespace PlaybackStartTime
