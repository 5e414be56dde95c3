// libFuzzer target for the manifests of downloaded recordings, which travel
// with the recordings and may have been edited: the deciphered text of a day
// folder's digest journal ("hash.json", read by the integrity check and by
// the journal writer before it adds a line) and the download journal of the
// download manager. The first byte says which; the rest is the text.
#include "FuzzSupport.h"

#include "app/Encrypt.h"
#include "app/JSONparser.h"
#include "downloads/KWDownload_log.h"
#include "export/IntegrityCheck.h"

namespace {

// IntegrityCheck runs on its own thread in the program; run() is called here
// directly on this one.
class CheckRun : public IntegrityCheck
{
public:
    using IntegrityCheck::IntegrityCheck;
    void now() { run(); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const fuzz::Input in = fuzz::input(data, size, 2);
    if (in.empty)
        return 0;
    const QByteArray &content = in.content;
    if (in.kind == 0) {
        const QString day = fuzz::scratch() + QStringLiteral("/2026-12-01");
        QDir().mkpath(day + QStringLiteral("/10"));
        fuzz::write_file(QStringLiteral("2026-12-01/10/3_1_20261201100000.kwvideo"), "video");
        fuzz::write_file(QStringLiteral("2026-12-01/10/3_1_20261201100000.kwseek"), "seek");
        fuzz::write_file(QStringLiteral("outside.kwvideo"), "elsewhere");
        Encrypt().encrypt_to_file(content, day + QStringLiteral("/hash.json"));
        CheckRun check(day);
        check.now();
        (void)JSONparser().get_json_array(day + QStringLiteral("/hash.json"));
    } else {
        QDir().mkpath(KWDownload_log::folder_path());
        QFile journal(KWDownload_log::file_path());
        if (journal.open(QIODevice::WriteOnly | QIODevice::Truncate))
            journal.write(content);
        journal.close();
        (void)KWDownload_log::pending_files();
        KWDownload_log::set_downloading(QStringLiteral("k1"), false);
        KWDownload_log::clear_finished();
    }
    fuzz::settle();
    return 0;
}
