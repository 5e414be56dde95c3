#pragma once

// A player export of camera 1's stream as the downloads panel runs it, and
// the recording a suite of such exports reads, for the export suites.

#include "export/EncodeItem_Presentation.h"
#include "export/ff_export.h"
#include "support/RecordingFixture.h"
#include "support/TempHome.h"
#include "support/TestEnv.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

// A player export of camera 1's stream, without burnt-in text, to hand to
// the downloads panel's row that runs it (the row owns it from then on).
inline ff_export *player_export(const QFileInfoList &files, const QFileInfo &lead, const QString &start,
                                const QString &end, const QString &out)
{
    auto *exporter = new ff_export;
    exporter->set_files(files);
    exporter->set_lead_file(lead);
    exporter->set_start_time(start);
    exporter->set_end_time(end);
    exporter->set_stream_id(QStringLiteral("1"));
    exporter->set_encode_parameters(out, QStringLiteral("libx264"), 2048, -1, -1, false, QStringLiteral("normal"));
    return exporter;
}

// `exporter` run by `row` to its end; false when it did not end in time.
inline bool run_in_row(EncodeItem_Presentation &row, ff_export *exporter)
{
    row.setType(QStringLiteral("kwplayer"));
    row.set_exporter(exporter);
    row.start_downloading_item();
    return ostrel::test::waitUntil([&] { return row.isFinished(); }, 120000);
}

// The recording a suite's exports read, their outputs' folder, and the
// download journal they keep in a home of the suite's own, never the user's.
struct ExportSuiteFolders
{
    ostrel::test::TempHome home;
    QTemporaryDir recorded;
    QTemporaryDir out;
    std::unique_ptr<ostrel::test::RecordingFixture> fx;

    bool build(const ostrel::test::RecordingRecipe &recipe)
    {
        fx = std::make_unique<ostrel::test::RecordingFixture>(recorded.path());
        return fx->build(recipe);
    }
};
