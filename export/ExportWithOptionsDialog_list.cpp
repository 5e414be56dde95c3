// The list of software packages: where it comes from (a loader on the
// thread pool, an options URL, or a host), how each package is grouped by
// operating system and labelled, and which one is preselected.
#include "export/ExportWithOptionsDialog.h"

#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/LogRedaction.h"
#include "update/UpdateAsset.h"

#include <QCheckBox>
#include <QEventLoop>
#include <QFileInfo>
#include <QFrame>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMetaMethod>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <algorithm>

namespace {

const QStringList &osLabels()
{
    // This order is the order of the groups on screen. The texts must match the labels osLabelFor
    // returns, since buildDownloadBoxes looks its groups up by them.
    static const QStringList labels{QStringLiteral("Windows"), QStringLiteral("MacOS"), QStringLiteral("Linux"),
                                    QStringLiteral("Android"), QStringLiteral("iOS"), QStringLiteral("Autre")};
    return labels;
}

// A package is one only with somewhere to fetch it from.
bool isPackageUrl(const QUrl &url)
{
    return url.isValid() && !url.isEmpty();
}

} // namespace

// ---- text rules -------------------------------------------------------------------

QString ExportWithOptionsDialog::currentOsName()
{
    return QStringLiteral("Linux");
}

// The program's version and the package names both go through this function, so preselectOsOption
// compares numbers obtained the same way.
int ExportWithOptionsDialog::ltsNumber(const QString &text)
{
    return ltsReleaseFromText(text);
}

// A non-blank os field wins and is returned as given. Otherwise the words are searched in the
// name, architecture and URL together, and the first matching row of the table decides:
// player.tar.gz gives Linux, while a .exe stored under a linux folder gives Windows because that
// row is tried first.
QString ExportWithOptionsDialog::osLabelFor(const SelectedDownload &package)
{
    if (!package.os.trimmed().isEmpty())
        return package.os;
    // The words in the table are lower case, so the searched text has to be as well.
    const QString t = (package.name + QLatin1Char(' ') + package.arch + QLatin1Char(' ') + package.url.toString())
                          .toLower();
    static const QList<QPair<QString, QStringList>> words{
        {QStringLiteral("Windows"), {"windows", ".exe", ".msi"}},
        {QStringLiteral("MacOS"), {"mac", "macos", "darwin", "osx", ".dmg", ".pkg"}},
        {QStringLiteral("Linux"), {"linux", ".appimage", ".deb", ".rpm", ".tar.gz", ".tar.xz", "glibc", "musl"}},
        {QStringLiteral("Android"), {"android", ".apk"}},
        {QStringLiteral("iOS"), {"ios", "iphone", ".ipa"}},
    };
    for (const auto &entry : words)
        for (const QString &word : entry.second)
            if (t.contains(word))
                return entry.first;
    return QStringLiteral("Autre");
}

// Builds a short label from the file name's parts: player-1.2.3_24LTS_standalone.exe becomes
// PLAYER 1.2.3 24LTS STANDALONE. A name without a recognisable version keeps its base name
// unchanged.
QString ExportWithOptionsDialog::displayLabel(const QString &fileName)
{
    if (fileName.isEmpty())
        return QString();
    QString base = QFileInfo(fileName).completeBaseName();
    // A name such as .player has nothing before its only point, so the whole file name is used.
    if (base.isEmpty())
        base = QFileInfo(fileName).fileName();
    // The replacement works on a copy, because base may still be returned with its dashes in
    // place. Dashes and underscores separate alike, and doubled ones add no empty part.
    const QStringList parts = QString(base).replace(QLatin1Char('-'), QLatin1Char('_')).split(QLatin1Char('_'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return base;

    // Accepts 1.2.3, or 1.2.3.DEV followed by exactly twelve digits, as a whole part.
    static const QRegularExpression versionPattern(QStringLiteral("^(?:\\d+\\.\\d+\\.\\d+(?:\\.DEV\\d{12})?)$"),
                                                   QRegularExpression::CaseInsensitiveOption);
    // The client's own LTS base is tagged "DID" as well as "LTS".
    static const QRegularExpression ltsPattern(QStringLiteral("^\\d{2}(?:LTS|DID)$"),
                                               QRegularExpression::CaseInsensitiveOption);
    // The first part that is a version splits the name: the product stands before it, the tags
    // after it.
    int at = -1;
    for (int i = 0; i < parts.size() && at < 0; ++i)
        if (versionPattern.match(parts.at(i)).hasMatch())
            at = i;
    // player_1.2.3.tar.gz ends here: only .gz is removed, and 1.2.3.tar is not a version. The
    // label is then player_1.2.3.tar.
    if (at < 0)
        return base;

    const QString product = parts.mid(0, at).join(QLatin1Char(' ')).trimmed().toUpper();
    QString lts;
    bool standalone = false;
    bool launcher = false;
    // Tags are found in whatever order they stand and are written in a fixed one. Only the first
    // LTS tag counts, and other parts, such as an architecture, are left out of the label.
    for (int i = at + 1; i < parts.size(); ++i) {
        const QString part = parts.at(i).toUpper();
        if (lts.isEmpty() && ltsPattern.match(part).hasMatch())
            lts = part;
        else if (part == QLatin1String("STANDALONE"))
            standalone = true;
        else if (part == QLatin1String("LAUNCHER"))
            launcher = true;
    }
    QString label = product.isEmpty() ? QString() : product + QLatin1Char(' ');
    label += parts.at(at);
    if (!lts.isEmpty())
        label += QLatin1Char(' ') + lts;
    if (standalone)
        label += QStringLiteral(" STANDALONE");
    if (launcher)
        label += QStringLiteral(" LAUNCHER");
    return label;
}

// Only the last segment of the decoded path counts, so a query after the file name does not reach
// the label.
QString ExportWithOptionsDialog::displayLabelForUrl(const QUrl &url)
{
    return displayLabel(QFileInfo(url.path(QUrl::FullyDecoded)).fileName());
}

// ---- loading ----------------------------------------------------------------------

void ExportWithOptionsDialog::startLoadingOptions()
{
    // Starts one load from the first source present: the options URL, the loader, or the host
    // through requestOptionsLoad. Each way ends in optionsBecameReady, which gives the accept
    // button back. Callers check loaded and loading first, so that two loads do not overlap.
    loaded = false;
    setLoadingOptions(true);
    setAcceptEnabled(false);

    if (optionsUrl.isValid()) {
        QNetworkRequest request(optionsUrl);
        request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("ExportWithOptionsDialog/1.0"));
        // A server that never answers ends the load as a failure.
        request.setTransferTimeout(15000);
        // The reply comes back through the manager's finished signal to onNetworkFinished, which
        // also deletes it.
        network->get(request);
        return;
    }
    if (!loader) {
        setOptionsAvailable(false);
        // A directly connected host may call setAvailableOptions during this emit, and loading is
        // then already false below. A host that answers later leaves the load open until it makes
        // that call.
        emit requestOptionsLoad();
        // Nobody to answer: the load ends now with nothing to offer, so the
        // folder can still be chosen.
        if (loading && !isSignalConnected(QMetaMethod::fromSignal(&ExportWithOptionsDialog::requestOptionsLoad)))
            setAvailableOptions(QStringList());
        return;
    }
    if (!loadWatcher) {
        loadWatcher = new QFutureWatcher<QList<SelectedDownload>>(this);
        // Connected before setFuture, so that even a loader that returns at once is noticed.
        connect(loadWatcher, &QFutureWatcherBase::finished, this, &ExportWithOptionsDialog::loaderFinished);
    }
    // The pool thread runs its own copy of the loader, so replacing the member during the load
    // does not disturb it.
    loadWatcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), Loader(loader)));
}

void ExportWithOptionsDialog::loaderFinished()
{
    auto *watcher = loadWatcher;
    const QList<SelectedDownload> list = watcher ? watcher->result() : QList<SelectedDownload>();
    setLoadingOptions(false);
    buildDownloadBoxes(list);
    // Must be set before setOptionsAvailable, which ticks the box and so runs
    // onIntegrateOsToggled; with loaded still false that slot would start another load.
    loaded = true;
    setOptionsAvailable(!list.isEmpty());
    emit optionsBecameReady(!list.isEmpty());
    // A box that was already ticked raised no toggled signal above, so the choice is made here.
    // After a fresh tick this only selects the same package again.
    if (integrateOsBox && integrateOsBox->isChecked())
        preselectOsOption();
    // The watcher is still emitting its signal here, so it is deleted later; the cleared pointer
    // makes a later load create a new one.
    if (watcher)
        watcher->deleteLater();
    loadWatcher = nullptr;
    adjustOptionsHeight();
    adjustOptionsHeightSoon();
}

// Ends a load made through the options URL. An error shows one line of text in the list; packages
// are listed as such; a reply without packages shows its plain strings. Each outcome sets loaded,
// clears loading and emits optionsBecameReady, so the accept button returns even after a failure.
void ExportWithOptionsDialog::onNetworkFinished(QNetworkReply *reply)
{
    ::log("[INFO] EXPORT DIALOG :: network request finished");
    if (reply->error() != QNetworkReply::NoError) {
        setLoadingOptions(false);
        buildOptionBoxes({tr("⚠ Erreur de chargement (%1)").arg(LogRedaction::shown_network_error(reply))});
        reply->deleteLater();
        loaded = true;
        emit optionsBecameReady(false);
        adjustOptionsHeight();
        adjustOptionsHeightSoon();
        return;
    }
    const QByteArray body = reply->readAll();
    reply->deleteLater();
    ::log("[INFO] EXPORT DIALOG :: network request finished :: " + LogRedaction::redact_json_text(body));

    QStringList options;
    QList<SelectedDownload> packages;
    // A body that is not valid JSON, or whose top level is not an array, gives an empty array here
    // and ends as a reply with nothing to offer.
    const QJsonDocument document = QJsonDocument::fromJson(body);
    // A string element is a plain option and an object is a package; other kinds are skipped.
    for (const QJsonValue &element : document.array()) {
        if (element.isString()) {
            options << element.toString();
            continue;
        }
        if (!element.isObject())
            continue;
        const QJsonObject o = element.toObject();
        const QString urlText = o.value(QLatin1String("url")).toString();
        const QString name = o.value(QLatin1String("name")).toString();
        ::log("[INFO] EXPORT DIALOG :: network request finished :: " + name + " :: "
              + LogRedaction::redact_url(urlText));
        const QUrl url(urlText, QUrl::TolerantMode);
        // An object without a url gives an empty QUrl and is dropped here.
        if (!isPackageUrl(url))
            continue;
        // Missing fields become empty strings; an empty os is worked out later by osLabelFor.
        packages << SelectedDownload{url, name, o.value(QLatin1String("arch")).toString(),
                                     o.value(QLatin1String("sha256")).toString(),
                                     o.value(QLatin1String("os")).toString()};
    }

    setLoadingOptions(false);
    // One package is enough to make this a package list; plain strings in the same reply are then
    // not shown.
    if (!packages.isEmpty()) {
        buildDownloadBoxes(packages);
        loaded = true;
        setOptionsAvailable(true);
        emit optionsBecameReady(true);
        if (integrateOsBox && integrateOsBox->isChecked())
            preselectOsOption();
    } else {
        if (options.isEmpty())
            options << tr("Aucune option disponible");
        buildOptionBoxes(options);
        loaded = true;
        setOptionsAvailable(false);
        emit optionsBecameReady(false);
    }
    adjustOptionsHeight();
    adjustOptionsHeightSoon();
}

// The host's answer to requestOptionsLoad, also used when no host is connected. An empty list
// still ends the load: it shows a notice, reports false and lets the folder be chosen.
void ExportWithOptionsDialog::setAvailableOptions(const QStringList &options)
{
    setLoadingOptions(false);
    buildOptionBoxes(options);
    loaded = true;
    emit optionsBecameReady(!options.isEmpty());
    adjustOptionsHeight();
    adjustOptionsHeightSoon();
}

// Returns true at once when a load has already ended, even a failed one; accept then finds no
// package to collect. Otherwise it starts a load if none is running and blocks in a nested event
// loop until the outcome is known.
bool ExportWithOptionsDialog::waitForOptions()
{
    if (loaded)
        return true;
    if (!loading)
        startLoadingOptions();
    // The load may have ended inside startLoadingOptions. Its signal has then already passed, and
    // waiting for it would last until the window closed.
    if (!loading)
        return loaded && lastLoadOk;
    QEventLoop loop;
    bool ok = false;
    // The slot writes to a local variable by reference, so it is disconnected before this method
    // returns.
    const QMetaObject::Connection ready = connect(this, &ExportWithOptionsDialog::optionsBecameReady, &loop,
                                                  [&](bool flag) {
                                                      ok = flag;
                                                      loop.quit();
                                                  });
    // Closing the window ends the wait too.
    const QMetaObject::Connection closed = connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
    loop.exec();
    disconnect(ready);
    disconnect(closed);
    // Closing the window leaves ok false, so the caller does not go on.
    return ok && loaded;
}

// ---- the list ---------------------------------------------------------------------

void ExportWithOptionsDialog::clearList()
{
    // deleteLater acts only once the event loop runs again, so the widgets are hidden now and take
    // no room beside the new ones. The loading label and the stretch are in neither list and stay.
    for (QCheckBox *box : qAsConst(checkBoxes)) {
        box->hide();
        box->deleteLater();
    }
    checkBoxes.clear();
    // Headers, lines and notices of an earlier fill go with its boxes.
    for (QWidget *widget : qAsConst(listDecorations)) {
        widget->hide();
        widget->deleteLater();
    }
    listDecorations.clear();
}

void ExportWithOptionsDialog::insertInList(QWidget *widget)
{
    // Just before the trailing stretch.
    listLayout->insertWidget(listLayout->count() - 1, widget);
}

void ExportWithOptionsDialog::buildOptionBoxes(const QStringList &options)
{
    clearList();
    if (options.isEmpty()) {
        // A label, not a check box, so it can be neither ticked nor collected.
        auto *notice = new QLabel(tr("Aucune option à afficher."), listContainer);
        listDecorations << notice;
        insertInList(notice);
        return;
    }
    for (const QString &text : options) {
        auto *box = new QCheckBox(text, listContainer);
        // Keeps preselection and the unticking in onIntegrateOsToggled away from plain options.
        box->setProperty("isDownload", false);
        insertInList(box);
        checkBoxes << box;
    }
    adjustOptionsHeightSoon();
}

// Fills the list with one headed group per operating system, in the order of osLabels, with a line
// between groups.
void ExportWithOptionsDialog::buildDownloadBoxes(const QList<SelectedDownload> &packages)
{
    clearList();
    if (packages.isEmpty()) {
        auto *notice = new QLabel(tr("Aucune URL de téléchargement disponible."), listContainer);
        listDecorations << notice;
        insertInList(notice);
        return;
    }

    // The box carries its package in properties, from which collectSelection rebuilds it. os holds
    // the label from osLabelFor, and lts is worked out now for preselectOsOption to compare.
    const auto addBox = [this](const SelectedDownload &p) {
        auto *box = new QCheckBox(displayLabel(p.name), listContainer);
        box->setProperty("url", p.url);
        box->setProperty("name", p.name);
        box->setProperty("arch", p.arch);
        box->setProperty("sha256", p.sha256);
        box->setProperty("os", osLabelFor(p));
        box->setProperty("isDownload", true);
        box->setProperty("lts", ltsNumber(p.name));
        insertInList(box);
        checkBoxes << box;
    };

    // The hash has no useful order of its own; the loop over osLabels below gives the order shown.
    QHash<QString, QList<SelectedDownload>> groups;
    for (const SelectedDownload &p : packages)
        groups[osLabelFor(p)] << p;

    bool anyShown = false;
    for (const QString &label : osLabels()) {
        if (!groups.contains(label))
            continue;
        if (anyShown) {
            auto *line = new QFrame(listContainer);
            line->setFrameShape(QFrame::HLine);
            line->setFrameShadow(QFrame::Sunken);
            listDecorations << line;
            insertInList(line);
        }
        anyShown = true;
        auto *header = new QLabel(label, listContainer);
        QFont bold = header->font();
        bold.setWeight(QFont::Bold);
        header->setFont(bold);
        listDecorations << header;
        insertInList(header);

        QList<SelectedDownload> group = groups.value(label);
        // Sorts by architecture, then by name, both without regard to case: arm64 comes before
        // x64, and two x64 packages follow their names. Full ties keep the order received. The
        // order also matters to preselectOsOption, which falls back on the first box listed.
        std::stable_sort(group.begin(), group.end(), [](const SelectedDownload &a, const SelectedDownload &b) {
            const int byArch = a.arch.compare(b.arch, Qt::CaseInsensitive);
            if (byArch != 0)
                return byArch < 0;
            return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
        });
        for (const SelectedDownload &p : group)
            addBox(p);
    }
    // When no package has a label known to osLabels, they are listed without headings, in the
    // order received.
    if (!anyShown)
        for (const SelectedDownload &p : packages)
            addBox(p);
    adjustOptionsHeight();
    adjustOptionsHeightSoon();
}

// ---- choice -----------------------------------------------------------------------

void ExportWithOptionsDialog::preselectOsOption()
{
    // Ticks one package, in order of preference: this system with the program's own LTS number,
    // the first for this system, the first of the list. With program number 24 and Windows 24,
    // Linux 23, Linux 24 listed, Linux 24 is ticked; without that last one, Linux 23. Other ticks
    // are left as they are.
    const QString current = currentOsName();
    const int app = ltsNumber(Http_singleton::instance()->get_version());
    QCheckBox *fallback = nullptr;
    QCheckBox *osMatch = nullptr;
    for (QCheckBox *box : qAsConst(checkBoxes)) {
        if (!box->property("isDownload").toBool())
            continue;
        if (!fallback)
            fallback = box;
        QString os = box->property("os").toString();
        if (os.isEmpty()) {
            const QString arch = box->property("arch").toString();
            if (arch.startsWith(QLatin1String("Windows"), Qt::CaseInsensitive))
                os = QStringLiteral("Windows");
            else if (arch.startsWith(QLatin1String("Macos"), Qt::CaseInsensitive))
                os = QStringLiteral("Macos");
            else if (arch.startsWith(QLatin1String("linux"), Qt::CaseInsensitive))
                os = QStringLiteral("Linux");
        }
        // Case is ignored because osLabelFor passes a package's own os text through, which may
        // read linux.
        if (os.compare(current, Qt::CaseInsensitive) != 0)
            continue;
        // A program number of zero or less cannot match, so two unknown numbers do not count as
        // equal.
        if (app > 0 && box->property("lts").toInt() == app) {
            box->setChecked(true);
            ::log("[INFO] EXPORT DIALOG :: preselect OS option :: check perfect match :: "
                  + box->property("name").toString());
            return;
        }
        if (!osMatch)
            osMatch = box;
    }
    if (osMatch) {
        ::log("[INFO] EXPORT DIALOG :: preselect OS option :: check only match :: "
              + osMatch->property("name").toString());
        osMatch->setChecked(true);
    } else if (fallback) {
        fallback->setChecked(true);
    }
}

// Also called with true by the constructor's timer, without the box being ticked, to start the
// first load. Switching off unticks the packages but leaves plain options alone.
void ExportWithOptionsDialog::onIntegrateOsToggled(bool on)
{
    if (!on) {
        for (QCheckBox *box : qAsConst(checkBoxes))
            if (box->property("isDownload").toBool())
                box->setChecked(false);
        return;
    }
    if (!loaded) {
        // The end of the running load makes the choice itself, so there is nothing to do here.
        if (loading)
            return;
        startLoadingOptions();
        // Goes on only if the load ended inside the call, as it can when a host answers at once.
        if (!loaded)
            return;
    }
    preselectOsOption();
}

// Leaves the user's own choice alone and preselects only when no package is ticked. The result may
// still be empty, for example when the list holds only plain options, so accept checks it after
// collecting.
void ExportWithOptionsDialog::ensureDownloadSelected()
{
    for (QCheckBox *box : qAsConst(checkBoxes))
        if (box->property("isDownload").toBool() && box->isChecked())
            return;
    preselectOsOption();
}
