#pragma once

#include <QSize>
#include <QString>

// A picture rescaled to the page's picture profile and written as JPEG into
// a transmission work folder, where the uploader deletes it once sent. The
// chosen picture itself is never changed. Each source gets its own work
// folder, so two pictures of the same name never overwrite each other.
class KW_PictureConversion
{
public:
    // "MEDIUM (1280x960)" gives 1280x960; no "(WxH)" gives -1x-1 (the
    // picture's own size); an empty number -1, a non-number 0.
    static QSize target_size(const QString &profile);
    // The converted file's path ("<name>_<W>x<H>.jpeg" in work_folder),
    // empty when the picture cannot be read or written, with *failure
    // (when given) saying why, in French, and *not_written (when given)
    // true when the picture read but its copy could not be written (a full
    // disk): worth trying again, unlike a damaged picture. The copy takes
    // its name only once whole. Any thread.
    static QString convert_jpeg(const QString &path, const QString &profile, const QString &work_folder,
                                QString *failure = nullptr, bool *not_written = nullptr);
};
