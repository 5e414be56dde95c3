// Extracts an archive into its own folder as a download job does, the files
// it replaces forgotten first and those it writes recorded in their day's
// journal at its end. Given a size in bytes, a file written past it kills
// the process (SIGXFSZ) in the middle of that file, as a kill would.
#include "downloads/ArchiveExtractor.h"
#include "downloads/DownloadFileEntry.h"
#include "downloads/ExtractedFilesJournal.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <csignal>
#include <cstdio>

#include <sys/resource.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2)
        return 2;
    const QString archive = args.at(1);
    if (args.size() > 2) {
        const rlimit no_core = {0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        const rlim_t bytes = args.at(2).toULongLong();
        const rlimit size = {bytes, bytes};
        std::signal(SIGXFSZ, SIG_DFL);
        if (::setrlimit(RLIMIT_FSIZE, &size) != 0)
            return 3;
    }
    ArchiveExtractor extractor(archive, QFileInfo(archive).absolutePath());
    extractor.setRemoveArchive(true);
    const auto journal = ExtractedFilesJournal::follow(&extractor, DownloadFileEntry(archive));
    bool success = false;
    QObject::connect(&extractor, &ArchiveExtractor::extractionFinished, &extractor,
                     [&success](bool ok) { success = ok; }, Qt::DirectConnection);
    extractor.startExtraction();
    std::printf("%s\n", extractor.errorString().toUtf8().constData());
    return success ? 0 : 1;
}
