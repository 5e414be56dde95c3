/*
 * Holds the fixed list of export formats and finds a row by its exact, case-sensitive display
 * name; the fallback to the first row relies on the list never being empty.
 */
#include "export/ExportFormat.h"

const QList<ExportFormat> &export_format_table()
{
    // Built on the first call and shared by later ones, so the returned reference stays valid
    // while the program runs.
    static const QList<ExportFormat> table{
        {QStringLiteral("H.264"), QStringLiteral("libx264"), QStringLiteral(".mp4"), QStringLiteral("H264")},
        {QStringLiteral("H.265"), QStringLiteral("hevc"), QStringLiteral(".mp4"), QStringLiteral("H265")},
        {QStringLiteral("MJPEG"), QStringLiteral("mjpeg"), QStringLiteral(".avi"), QStringLiteral("MJPEG")},
        {QStringLiteral("VP9"), QStringLiteral("vp9"), QStringLiteral(".webm"), QStringLiteral("VP9")},
        {QStringLiteral("RAW"), QStringLiteral("raw"), QStringLiteral(".ostrel"), QStringLiteral("RAW")},
    };
    return table;
}

ExportFormat export_format_by_display_name(const QString &display_name)
{
    const QList<ExportFormat> &table = export_format_table();
    for (const ExportFormat &row : table)
        if (row.display_name == display_name)
            return row;
    return table.first();
}
