#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// What a source file's own name says: whether it is a picture, and the
// date and time it may carry. Only the name's last component and its own
// extension count: a folder named "Export.jpg" holds videos like any other.
namespace SourceNames {

// The picture extensions, lower case, without the dot.
const QStringList &picture_extensions();
// "*.jpg" ... for file dialogs and folder scans (matched without case).
QStringList picture_filters();
// The file's own extension is a picture's, in any case.
bool is_picture(const QString &path);
// The file's own extension is a TIFF's.
bool is_tiff(const QString &path);
// The name after the last "/", without its own extension.
QString base_name(const QString &path);

// The date and time a name "<prefix>_yyyyMMdd_HHmmss[zzz]" or
// "<a>_<b>_yyyyMMdd_HHmmss[zzz]" carries ("VID_20240315_100537.mp4",
// "cam_20240315_101112.jpg"), or a part "yyyyMMddHHmmss"; invalid when the
// name holds none that reads.
QDateTime time_in_name(const QString &path);

} // namespace SourceNames
