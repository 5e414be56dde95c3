#pragma once

#include <QList>
#include <QString>

// One export format offered to users: the name shown, the encoder name handed
// to KWStreamEncoder ("raw" selects the raw copy instead), the file extension
// with its point and the short name used inside default file names.
struct ExportFormat
{
    QString display_name;
    QString encoder_name;
    QString extension;
    QString short_name;

    bool operator==(const ExportFormat &o) const
    {
        return display_name == o.display_name && encoder_name == o.encoder_name && extension == o.extension
            && short_name == o.short_name;
    }
};

// The program-wide read-only table, H.264 first (the default row).
const QList<ExportFormat> &export_format_table();

// The row shown under `display_name`; the H.264 row when none matches.
ExportFormat export_format_by_display_name(const QString &display_name);
