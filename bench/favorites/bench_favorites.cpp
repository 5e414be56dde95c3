// Listing a large favourites store as the favourites page does: every group's
// list (with its repair checks) and every favourite's record. The baseline
// reads the same file's values with the settings library alone, without
// deciphering or repairs.
#include "app/Http_singleton.h"
#include "app/StreamCipher.h"
#include "BuildSecrets.h"
#include "settings/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Generates one settings file with enciphered favourites spread over groups, then times two ways
// of reading it for several rounds. Each side of each round gets its own copy of the same bytes in
// its own folder. Our side goes through the store, group by group and record by record; the
// baseline walks the raw keys. The run fails if the store did not list every favourite in the last
// round, so a quick but incomplete listing yields no figure.
constexpr int kFavourites = 1000;
// 1000 favourites over 20 groups makes 50 in each.
constexpr int kGroups = 20;
constexpr int kRounds = 7;

// Used both for the group definitions and for each favourite's serv_group, so the two match by
// text; group 3 is "Groupe 03".
QString group_name(int g)
{
    return QStringLiteral("Groupe %1").arg(g, 2, 10, QLatin1Char('0'));
}

// The fixture file, written once with the settings library in the store's layout.
QByteArray make_fixture(const QString &folder)
{
    const QString path = folder + QStringLiteral("/fixture.conf");
    {
        // The settings object writes its file when it is destroyed, so this scope must end before
        // the file is read back below.
        QSettings ini(path, QSettings::IniFormat);
        const StreamCipher cipher(BuildSecrets::streamKeyFavorites);
        for (int g = 0; g < kGroups; ++g) {
            ini.setValue(QStringLiteral("favoris_group/%1/group_name").arg(g), group_name(g));
            ini.setValue(QStringLiteral("favoris_group/%1/group_color").arg(g), QStringLiteral("#336699"));
        }
        for (int i = 0; i < kFavourites; ++i) {
            const QString ip = QStringLiteral("127.0.%1.%2").arg(i / 250).arg(i % 250 + 1);
            const QString login = QStringLiteral("operateur%1").arg(i);
            // The trailing slash makes each favourite a settings group of its own, which the
            // baseline later finds through childGroups().
            const QString key = QStringLiteral("favoris/%1-%2-%3/").arg(i).arg(ip, login);
            ini.setValue(key + "0", i);
            // Fields 1 to 5 are enciphered; the index, group, position and auto-connect values are
            // stored in plain form.
            ini.setValue(key + "1", cipher.encrypt_to_string(login));
            ini.setValue(key + "2", cipher.encrypt_to_string(QStringLiteral("Site n°%1").arg(i)));
            ini.setValue(key + "3", cipher.encrypt_to_string(ip));
            ini.setValue(key + "4", cipher.encrypt_to_string(QStringLiteral("https://%1/index.php?key=%2").arg(ip).arg(i * 7919)));
            ini.setValue(key + "5", cipher.encrypt_to_string(QStringLiteral("mot-de-passe-%1").arg(i)));
            // Favourite 251 goes to group 251 % 20 = 11 at position 251 / 20 = 12, so positions in
            // a group run from 0 to 49 without gaps or duplicates.
            ini.setValue(key + "serv_group", group_name(i % kGroups));
            ini.setValue(key + "serv_group_position", i / kGroups);
            ini.setValue(key + "serv_auto_connect", QStringLiteral("false"));
        }
    }
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// A fresh copy per round, so each round parses the file from disk.
QString place_copy(const QString &folder, int round, const QByteArray &bytes)
{
    const QString base = folder + QStringLiteral("/round%1/").arg(round);
    QDir().mkpath(base + QStringLiteral("external"));
    QFile out(base + QStringLiteral("external/config.conf"));
    out.open(QIODevice::WriteOnly);
    out.write(bytes);
    return base;
}

// Needs at least one value. With the seven rounds used here it returns the fourth smallest.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    const QByteArray fixture = make_fixture(folder.path());

    std::vector<double> ours;
    std::vector<double> baseline;
    int listed = 0;
    for (int round = 0; round < kRounds; ++round) {
        // Even folder numbers belong to our side and odd ones to the baseline: round 3 uses round6
        // and round7.
        const QString base = place_copy(folder.path(), 2 * round, fixture);
        // The path has to be set before the store below is constructed, so that it works on this
        // round's copy.
        Http_singleton::instance()->set_external_path(base);
        QElapsedTimer timer;
        timer.start();
        {
            Settings store;
            listed = 0;
            for (const QString &name : store.get_favoris_group_names()) {
                // A record counts only if its hostname comes back non-empty, so an unreadable one
                // shows up as a shortfall in the final check.
                for (const QString &key : store.get_favoris_list_for_group(name))
                    listed += !store.get_favoris(key).hostname.isEmpty();
            }
        }
        ours.push_back(timer.nsecsElapsed() / 1e6);
        // No event loop runs here, so objects released with deleteLater() would pile up over the
        // rounds; they are deleted outside the timed part.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        const QString plainBase = place_copy(folder.path(), 2 * round + 1, fixture);
        timer.restart();
        {
            QSettings ini(plainBase + QStringLiteral("external/config.conf"), QSettings::IniFormat);
            ini.beginGroup(QStringLiteral("favoris"));
            int read = 0;
            // The list of groups is taken before the prefix changes, and each beginGroup needs its
            // endGroup, or the next key would be looked up inside the previous favourite.
            for (const QString &key : ini.childGroups()) {
                ini.beginGroup(key);
                for (const QString &name : ini.childKeys())
                    read += !ini.value(name).toString().isEmpty();
                ini.endGroup();
            }
            ini.endGroup();
            if (read == 0)
                std::fprintf(stderr, "baseline read nothing\n");
        }
        baseline.push_back(timer.nsecsElapsed() / 1e6);
    }
    if (listed != kFavourites) {
        std::fprintf(stderr, "listed %d favourites instead of %d\n", listed, kFavourites);
        return 1;
    }
    const double a = median(ours);
    const double b = median(baseline);
    std::printf("BENCH favorites_list_1000_in_20_groups_ms %.2f %.2f %.2f\n", a, b, a / b);
    return 0;
}
