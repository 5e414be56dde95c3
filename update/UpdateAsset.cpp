/*
 * Turns package names, ids and version texts into comparable values and picks the package to
 * install. fromListingEntry() copies the raw fields; parseVersionFromName() or setVersionText()
 * then adds the version and build stamp. None of these fills suffix, so the caller sets it, for
 * instance with assetSuffix(), before selectBestAsset() can narrow by package type. That function
 * filters by platform, then by name, Ubuntu release and type, and compares versions only among
 * what is left. The track functions work apart from this, on plain "major.minor" strings.
 */
#include "update/UpdateAsset.h"

#include "app/Http_singleton.h"

#include <QLocale>

#include <algorithm>
#include <functional>

namespace {

// The client's LTS base is tagged "22DID" where older builds wrote "22LTS":
// both name the Ubuntu release.
const QRegularExpression &ltsAnyCase()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const QRegularExpression re(QStringLiteral("(\\d{2})(?:LTS|DID)"), QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression &ltsExactCase()
{
    // Upper case only, unlike the pattern above; parseVersionFromName() applies this one to file
    // names.
    static const QRegularExpression re(QStringLiteral("(\\d{2})(?:LTS|DID)"));
    return re;
}

int twoDigits(const QRegularExpression &re, const QString &text)
{
    const QRegularExpressionMatch m = re.match(text);
    // -1 means no match and cannot be confused with a release, as two digits give 0 to 99: "22DID"
    // gives 22.
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

QString lowerSuffix(const QString &fileName)
{
    // The folder part goes first, so a dot in a folder name is not taken for a suffix:
    // "v1.2/readme" gives an empty string, "v1.2/App.DEB" gives "deb".
    const int slash = fileName.lastIndexOf(QLatin1Char('/'));
    const QString base = slash >= 0 ? fileName.mid(slash + 1) : fileName;
    const int dot = base.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 ? base.mid(dot + 1).toLower() : QString();
}

} // namespace

QVersionNumber parseLeadingVersion(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("^(\\d+(?:\\.\\d+){0,2})"));
    const QRegularExpressionMatch m = re.match(text);
    return QVersionNumber::fromString(m.hasMatch() ? m.captured(1) : text);
}

qint64 buildStampFromText(const QString &text)
{
    // The stamp has twelve digits, too many for 32 bits, hence the 64-bit conversions below.
    static const QRegularExpression dev(QStringLiteral("DEV(\\d{12})"));
    static const QRegularExpression dated(QStringLiteral("-(?:dev|testing|proto)\\.(\\d{8})(?:\\.(\\d{4}))?"),
                                          QRegularExpression::CaseInsensitiveOption);
    QRegularExpressionMatch m = dev.match(text);
    if (m.hasMatch())
        return m.captured(1).toLongLong();
    m = dated.match(text);
    if (m.hasMatch()) {
        // A missing time counts as midnight so that both forms have twelve digits and compare as
        // numbers: "-dev.20240115" gives 202401150000, "-dev.20240115.0930" gives 202401150930.
        const QString time = m.captured(2).isEmpty() ? QStringLiteral("0000") : m.captured(2);
        return (m.captured(1) + time).toLongLong();
    }
    return -1;
}

QString formatBuildStamp(qint64 stamp)
{
    const QString digits = QString::number(stamp);
    // 202401150930 reads as 2024-01-15 09:30. A number that is no real date, such as -1, is
    // returned as its plain digits.
    const QDateTime when = QDateTime::fromString(digits, QStringLiteral("yyyyMMddhhmm"));
    if (when.isValid())
        return QLocale().toString(when, QStringLiteral("yyyy-MM-dd HH:mm"));
    return digits;
}

void UpdateAsset::parseVersionFromName()
{
    static const QRegularExpression re(QStringLiteral("(\\d+\\.\\d+\\.\\d+)(?:\\.DEV(\\d{12}))?"));
    const QRegularExpressionMatch inName = re.match(name);
    const QRegularExpressionMatch inId = re.match(id);
    // The name wins over the id for the version and its text. The stamp is looked up separately
    // below, so a name without one can still take the id's.
    const QRegularExpressionMatch &m = inName.hasMatch() ? inName : inId;
    if (!m.hasMatch()) {
        versionText.clear();
        version = QVersionNumber();
        buildStamp = -1;
    } else {
        // The whole match is kept: "App-1.2.3.DEV202401150930.deb" gives this text as
        // "1.2.3.DEV202401150930", version 1.2.3 and stamp 202401150930.
        versionText = m.captured(0);
        version = QVersionNumber::fromString(m.captured(1));
        if (inName.hasMatch() && !inName.captured(2).isEmpty())
            buildStamp = inName.captured(2).toLongLong();
        else if (inId.hasMatch() && !inId.captured(2).isEmpty())
            buildStamp = inId.captured(2).toLongLong();
        else
            buildStamp = -1;
        isDevBuild = buildStamp >= 0;
    }
    ltsRelease = twoDigits(ltsExactCase(), name);
}

void UpdateAsset::setVersionText(const QString &text)
{
    // Three numeric parts at the start are required and the tail is optional, with no anchor at
    // the end. "1.2.3-testing.20240115.0930" gives 1.2.3 and a stamp, while "1.2" does not match
    // and leaves a null version.
    static const QRegularExpression re(
        QStringLiteral("^(\\d+\\.\\d+\\.\\d+)(?:-(dev|testing|proto)\\.\\d{8}(?:\\.\\d{4})?(?:\\.[0-9A-Za-z]+)?|\\.DEV\\d{12})?"),
        QRegularExpression::CaseInsensitiveOption);
    // Stored before matching, so even text that cannot be parsed is kept as given.
    versionText = text;
    const QRegularExpressionMatch m = re.match(text);
    if (m.hasMatch()) {
        version = QVersionNumber::fromString(m.captured(1));
        buildStamp = buildStampFromText(text);
        isDevBuild = buildStamp >= 0;
    } else {
        version = QVersionNumber();
        buildStamp = -1;
        isDevBuild = false;
    }
}

int compareVersionKeys(const VersionKey &a, const VersionKey &b)
{
    // The stamp matters only between equal versions. As -1 stands for none, 1.2.3 without a stamp
    // ranks below 1.2.3 with 202401150930, and both rank below 1.2.4.
    const int c = QVersionNumber::compare(a.first, b.first);
    if (c != 0)
        return c < 0 ? -1 : 1;
    if (a.second == b.second)
        return 0;
    return a.second > b.second ? 1 : -1;
}

QString currentPlatform()
{
    return QStringLiteral("linux/64");
}

QString platformFromSlug(const QString &slug)
{
    // The dash is part of the prefix: "linux-deb" is recognised, "linux" alone is not and gives a
    // null string.
    const QString lower = slug.toLower();
    if (lower.startsWith(QLatin1String("windows-")))
        return QStringLiteral("Windows/64");
    if (lower.startsWith(QLatin1String("macos-")))
        return QStringLiteral("Macos/64");
    if (lower.startsWith(QLatin1String("linux-")))
        return QStringLiteral("linux/64");
    return QString();
}

int ubuntuReleaseFromText(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("ubuntu(\\d{2})"), QRegularExpression::CaseInsensitiveOption);
    return twoDigits(re, text);
}

int ltsReleaseFromText(const QString &text)
{
    return twoDigits(ltsAnyCase(), text);
}

UpdateAsset selectBestAsset(const QList<UpdateAsset> &assets, const QRegularExpression &nameFilter)
{
    // The platform is the one strict condition: without a match the result is a default record,
    // whose url is not valid.
    QList<UpdateAsset> candidates;
    for (const UpdateAsset &asset : assets)
        if (asset.arch.compare(currentPlatform(), Qt::CaseInsensitive) == 0)
            candidates << asset;
    if (candidates.isEmpty())
        return UpdateAsset();

    // Each narrowing step keeps the set when it would empty it.
    const auto narrow = [&candidates](const std::function<bool(const UpdateAsset &)> &keep) {
        QList<UpdateAsset> kept;
        for (const UpdateAsset &asset : candidates)
            if (keep(asset))
                kept << asset;
        if (kept.isEmpty())
            return false;
        candidates = kept;
        return true;
    };

    // An invalid or empty pattern is no filter and skips this step.
    if (nameFilter.isValid() && !nameFilter.pattern().isEmpty())
        narrow([&nameFilter](const UpdateAsset &a) {
            return nameFilter.match(a.name).hasMatch() || nameFilter.match(a.id).hasMatch();
        });

    Http_singleton *state = Http_singleton::instance();
    const int lts = ltsReleaseFromText(state->get_version());
    if (lts > 0)
        narrow([lts](const UpdateAsset &a) { return a.ltsRelease == lts; });

    const QString packetType = state->get_packet_type().trimmed().toLower();
    // byType is false both when the client's type is neither rpm nor deb and when no candidate has
    // it; zip packages are then preferred, if there are any.
    const bool byType = (packetType == QLatin1String("rpm") || packetType == QLatin1String("deb"))
                        && narrow([&packetType](const UpdateAsset &a) {
                               return a.suffix.compare(packetType, Qt::CaseInsensitive) == 0;
                           });
    if (!byType)
        narrow([](const UpdateAsset &a) { return a.suffix.compare(QLatin1String("zip"), Qt::CaseInsensitive) == 0; });

    // Versions are compared after the narrowing, so on a deb client a deb at 1.2.3 wins over a zip
    // at 1.2.4. Among equal keys the first listed stays, because the comparison is strict.
    UpdateAsset best = candidates.first();
    for (const UpdateAsset &asset : candidates)
        if (compareVersionKeys(asset.versionKey(), best.versionKey()) > 0)
            best = asset;
    return best;
}

UpdateAsset UpdateAsset::fromListingEntry(const QJsonObject &entry)
{
    // A key that is absent or does not hold text gives an empty string.
    auto text = [&entry](const char *key) { return entry.value(QLatin1String(key)).toString(); };
    UpdateAsset asset;
    asset.name = text("name");
    asset.url = QUrl(text("url"), QUrl::TolerantMode);
    // A size is written as a number or as text; anything else counts as unknown.
    const QJsonValue size = entry.value(QLatin1String("size"));
    if (size.isDouble()) {
        // A number beyond 64 bits (or below zero) is no size: converting it
        // would be undefined.
        const double value = size.toDouble();
        // The limit lies just under the largest 64-bit value, about 9.22e18. NaN fails both
        // comparisons and so gives 0 too.
        asset.size = value >= 0 && value < 9.2e18 ? qint64(value) : 0;
    } else if (size.isString()) {
        bool ok = false;
        // The whole text has to be a number: " 1500 " gives 1500, "12 MB" gives 0.
        const qint64 value = size.toString().trimmed().toLongLong(&ok);
        asset.size = ok ? value : 0;
    }
    asset.arch = text("arch");
    asset.sha256 = text("sha256");
    asset.id = text("id");
    asset.idSha256 = text("id_sha256");
    return asset;
}

bool isTrackName(const QString &text)
{
    // Exactly two numeric parts: "1.4" passes, "1.4.2" and "v1.4" do not.
    static const QRegularExpression re(QStringLiteral("^\\d+\\.\\d+$"));
    return re.match(text).hasMatch();
}

bool trackLessThan(const QString &a, const QString &b)
{
    // Compared as numbers, so "1.9" comes before "1.10", which plain text order would reverse.
    return QVersionNumber::fromString(a + QStringLiteral(".0")) < QVersionNumber::fromString(b + QStringLiteral(".0"));
}

void sortTracks(QStringList &tracks)
{
    std::sort(tracks.begin(), tracks.end(), trackLessThan);
}

// Returns the wanted track if it is listed, else the nearest one below it, else the newest. With
// 1.2, 1.4 and 1.8, asking for 1.6 gives 1.4 and asking for 1.0 gives 1.8. The list must be in
// sortTracks() order, because the last entry is taken as the newest. An empty list gives the
// wanted name back.
QString chooseTrack(const QStringList &sortedTracks, const QString &wanted)
{
    if (sortedTracks.isEmpty() || sortedTracks.contains(wanted))
        return wanted;
    const QVersionNumber w = QVersionNumber::fromString(wanted + QStringLiteral(".0"));
    QString taken;
    QVersionNumber takenVersion;
    for (const QString &track : sortedTracks) {
        const QVersionNumber v = QVersionNumber::fromString(track + QStringLiteral(".0"));
        if (v <= w && (taken.isNull() || v > takenVersion)) {
            taken = track;
            takenVersion = v;
        }
    }
    return taken.isNull() ? sortedTracks.last() : taken;
}

bool isTestingBuild(qint64 buildStamp, const QString &versionText)
{
    // A stamp of -1 fails the first test, so the text decides. Both markers are matched in this
    // exact case.
    return buildStamp > 0 || versionText.contains(QLatin1String(".DEV")) || versionText.contains(QLatin1String(".patch"));
}

QString assetSuffix(const QString &fileName)
{
    return lowerSuffix(fileName);
}
