// The window and its folder half: the embedded picker, its sidebar, the
// options area around the package list, acceptance and the result.
#include "export/ExportWithOptionsDialog.h"

#include "qmlplayer/FolderSidebar.h"
#include "settings/StoreView.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QStandardPaths>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace {

const QString kLastDirKey = QStringLiteral("export/lastDir");
const QString kGeometryKey = QStringLiteral("export/geometry");

// The store held in memory: the dialog never waits for the disk to read
// its folder and place, nor to write them (the store's writer does).
std::unique_ptr<StoreView> settingsStore()
{
    return std::make_unique<StoreView>();
}

// Tries the remembered folder, then Downloads if none is remembered, and ends with the home
// folder. A remembered path that is no longer a folder, such as one on an unplugged drive, goes
// straight to home without trying Downloads.
QString startingFolder()
{
    QString folder = settingsStore()->value(kLastDirKey).toString();
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    return folder;
}

// The picker enables its own accept button whenever the typed or selected
// folder is usable; while the package list loads the button must stay off.
class AcceptGate : public QObject
{
public:
    // Parented to the button, so it lives as long as the button does. It keeps a pointer to the
    // dialog's flag, not a copy, and therefore sees each change made by setAcceptEnabled.
    AcceptGate(QPushButton *button, const bool *allowed) : QObject(button), button(button), allowed(allowed)
    {
        button->installEventFilter(this);
    }

protected:
    // Disabling is put off to the next turn of the event loop so that it does not run inside the
    // button's own change event. The flag is read again there because a load may have ended in
    // between. Disabling raises another EnabledChange, but the button is then off and the test
    // stops the cycle. Returning false lets the button handle the event as usual.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == button && event->type() == QEvent::EnabledChange && !*allowed && button->isEnabled())
            QTimer::singleShot(0, button, [b = button, a = allowed] {
                if (!*a)
                    b->setEnabled(false);
            });
        return false;
    }

private:
    QPushButton *button;
    const bool *allowed;
};

} // namespace

// The fully encoded form keeps percent escapes, so a space in a path stays %20 and the text parses
// back to the same URL.
QHash<QString, QString> ExportWithOptionsDialog::Selection::packageUrls() const
{
    QHash<QString, QString> urls;
    for (const SelectedDownload &d : downloads)
        urls.insert(d.name, d.url.toString(QUrl::FullyEncoded));
    return urls;
}

// Keys match those of packageUrls. A package listed without a digest still gets an entry, with an
// empty value.
QHash<QString, QString> ExportWithOptionsDialog::Selection::packageDigests() const
{
    QHash<QString, QString> digests;
    for (const SelectedDownload &d : downloads)
        digests.insert(d.name, d.sha256);
    return digests;
}

ExportWithOptionsDialog::ExportWithOptionsDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(tr("Exporter — Choisir un dossier et des options"));
    setModal(true);

    auto *main = new QVBoxLayout(this);
    main->setContentsMargins(12, 12, 12, 12);
    main->setSpacing(10);

    // The picker has to exist before the options area, which places it in the main layout as the
    // first item.
    buildFolderPicker();
    buildOptionsArea(main);

    integrateOsBox = new QCheckBox(tr("Intégration du logiciel d’exploitation"), this);
    integrateOsBox->setChecked(false);
    // Off until a load brings at least one package; setOptionsAvailable then ticks and enables it.
    integrateOsBox->setEnabled(false);
    // Index 1 puts the box between the picker and the row with the options button, both already
    // added by buildOptionsArea.
    main->insertWidget(1, integrateOsBox);
    optionsButton->setEnabled(false);

    connect(integrateOsBox, &QCheckBox::toggled, this, &ExportWithOptionsDialog::onIntegrateOsToggled);
    // The first load starts as soon as the dialog's event loop runs.
    QTimer::singleShot(0, this, [this] { onIntegrateOsToggled(true); });
    network = new QNetworkAccessManager(this);
    connect(network, &QNetworkAccessManager::finished, this, &ExportWithOptionsDialog::onNetworkFinished);
    connect(optionsButton, &QToolButton::toggled, this, &ExportWithOptionsDialog::expandOptions);
    connect(picker, &QFileDialog::accepted, this, &ExportWithOptionsDialog::acceptFolder);
    // Cancelling in the embedded picker closes the whole window.
    connect(picker, &QFileDialog::rejected, this, &ExportWithOptionsDialog::reject);
    restoreGeometry(settingsStore()->value(kGeometryKey).toByteArray());
    // finished follows both acceptance and cancelling, so the window's place is kept either way.
    connect(this, &QDialog::finished, this, [this] { settingsStore()->setValue(kGeometryKey, saveGeometry()); });
    // A load ends with this signal whether it succeeded or not, and the accept button comes back
    // in both cases: a failed package list must not stop the user from choosing a folder.
    // waitForOptions reads lastLoadOk for a load that ended before it could listen.
    connect(this, &ExportWithOptionsDialog::optionsBecameReady, this, [this](bool ok) {
        lastLoadOk = ok;
        setAcceptEnabled(true);
    });
}

ExportWithOptionsDialog::~ExportWithOptionsDialog() = default;

void ExportWithOptionsDialog::buildFolderPicker()
{
    picker = new QFileDialog(this, QString(), QString(), QString());
    // Only Qt's own dialog is made of widgets that can sit in this window and be searched for the
    // button box below.
    picker->setOption(QFileDialog::DontUseNativeDialog, true);
    // Drops the dialog's window flags, which would otherwise make it a window of its own.
    picker->setWindowFlags(Qt::Widget);
    picker->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    picker->setFileMode(QFileDialog::Directory);
    picker->setOption(QFileDialog::ShowDirsOnly, true);
    picker->setAcceptMode(QFileDialog::AcceptOpen);
    picker->setLabelText(QFileDialog::Accept, tr("Choisir ce dossier"));
    picker->setLabelText(QFileDialog::Reject, tr("Annuler"));

    // acceptButton stays null when no button is found, and setAcceptEnabled allows for that.
    if (auto *box = picker->findChild<QDialogButtonBox *>()) {
        acceptButton = box->button(QDialogButtonBox::Open);
        if (!acceptButton)
            acceptButton = box->button(QDialogButtonBox::Save);
    }
    // Installed before the button is first disabled and before the folder is set, so that an
    // enabling by the picker is caught from the start.
    if (acceptButton)
        new AcceptGate(acceptButton, &acceptAllowed);
    setAcceptEnabled(false);

    picker->setDirectory(startingFolder());
    sidebar = new FolderSidebar(picker);
    sidebar->decorate();
}

void ExportWithOptionsDialog::buildOptionsArea(QVBoxLayout *main)
{
    auto *row = new QHBoxLayout;
    optionsButton = new QToolButton(this);
    optionsButton->setObjectName(QStringLiteral("optionsButton"));
    optionsButton->setText(tr("Options…"));
    optionsButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    optionsButton->setCheckable(true);
    optionsButton->setChecked(false);
    optionsButton->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
    row->addWidget(optionsButton);
    row->addStretch();

    optionsGroup = new QGroupBox(tr("Logiciel d'exploitation"), this);
    auto *groupLayout = new QVBoxLayout(optionsGroup);
    groupLayout->setContentsMargins(10, 10, 10, 10);
    groupLayout->setSpacing(8);
    optionsGroup->setObjectName(QStringLiteral("optionsGroup"));
    optionsScroll = new QScrollArea(optionsGroup);
    optionsScroll->setObjectName(QStringLiteral("optionsScroll"));
    optionsScroll->setWidgetResizable(true);
    listContainer = new QWidget;
    listLayout = new QVBoxLayout(listContainer);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(6);
    loadingLabel = new QLabel(tr("Chargement des options…"), listContainer);
    loadingLabel->hide();
    listLayout->addWidget(loadingLabel);
    // insertInList counts on this stretch being the last item; it keeps the boxes packed at the
    // top.
    listLayout->addStretch();
    optionsScroll->setWidget(listContainer);
    groupLayout->addWidget(optionsScroll);
    optionsGroup->hide();

    main->addWidget(picker, 1);
    main->addLayout(row);
    main->addWidget(optionsGroup);
    // Extra height goes to the picker. The stretch factors stay with their items when the
    // constructor later inserts the check box between them.
    main->setStretch(0, 1);
    main->setStretch(2, 0);
    setMinimumSize(800, 520);
}

void ExportWithOptionsDialog::setOptionsLoader(Loader newLoader)
{
    loader = std::move(newLoader);
}

void ExportWithOptionsDialog::setOptionsUrl(const QUrl &url)
{
    // A valid URL takes precedence over an installed loader when the load starts.
    optionsUrl = url;
}

void ExportWithOptionsDialog::setDirectory(const QString &path)
{
    if (path.isEmpty())
        return;
    picker->setDirectory(path);
    refreshSidebar();
}

void ExportWithOptionsDialog::refreshSidebar()
{
    if (sidebar)
        sidebar->refresh();
}

bool ExportWithOptionsDialog::exec_and_get_selection(QWidget *parent, Selection &out, Loader loader)
{
    ExportWithOptionsDialog dialog(parent);
    if (loader)
        dialog.setOptionsLoader(std::move(loader));
    if (dialog.exec() != QDialog::Accepted)
        return false;
    out = std::move(dialog.outcome);
    return true;
}

// Runs for a click as well as for setOptionsAvailable unchecking the button. The group is shown
// before the height is computed, because adjustOptionsHeight does nothing while the group is
// hidden.
void ExportWithOptionsDialog::expandOptions(bool expanded)
{
    onToggleOptions(expanded);
    optionsGroup->setVisible(expanded);
    optionsButton->setIcon(style()->standardIcon(expanded ? QStyle::SP_ArrowUp : QStyle::SP_ArrowDown));
    if (expanded) {
        adjustOptionsHeight();
        adjustOptionsHeightSoon();
    }
}

void ExportWithOptionsDialog::onToggleOptions(bool expanded)
{
    // A load that failed still sets loaded, so opening the area again does not start another one.
    if (expanded && !loaded && !loading)
        startLoadingOptions();
}

void ExportWithOptionsDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    // The limit on the list's height is a share of the window's height and changes with it.
    adjustOptionsHeight();
}

void ExportWithOptionsDialog::setAcceptEnabled(bool enabled)
{
    // Written before the button changes: setEnabled notifies the AcceptGate at once, and the gate
    // must find the new value.
    acceptAllowed = enabled;
    if (acceptButton)
        acceptButton->setEnabled(enabled);
}

void ExportWithOptionsDialog::setLoadingOptions(bool on)
{
    loading = on;
    loadingLabel->setVisible(on);
}

// Ticking the box raises toggled, which runs onIntegrateOsToggled and so preselects a package;
// clearing it unticks the packages. A caller passing true must set loaded first, otherwise that
// slot would start a second load.
void ExportWithOptionsDialog::setOptionsAvailable(bool available)
{
    integrateOsBox->setChecked(available);
    integrateOsBox->setEnabled(available);
    if (!available && optionsButton->isChecked())
        optionsButton->setChecked(false);
    optionsButton->setEnabled(available);
}

// Gives the list its natural height up to 45% of the window's, the limit itself being at least 140
// pixels. In a window 600 high the limit is 270: a list needing 182 gets 182, one needing 402 gets
// 270 and scrolls.
void ExportWithOptionsDialog::adjustOptionsHeight()
{
    if (!optionsGroup || !optionsGroup->isVisible() || !optionsScroll)
        return;
    listContainer->adjustSize();
    // The list's own height plus the scroll area's frame, so that a short
    // list shows whole without a scroll bar.
    const int h = listContainer->sizeHint().height() + 2 * optionsScroll->frameWidth();
    const int cap = qMax(140, int(height() * 0.45));
    const int target = qMin(h, cap);
    // Stops here when nothing changes, so the repeated calls from resizing and from the deferred
    // pass cause no further layout.
    if (target == optionsScroll->height())
        return;
    optionsScroll->setFixedHeight(target);
    optionsScroll->updateGeometry();
    optionsGroup->updateGeometry();
    if (layout())
        layout()->activate();
}

void ExportWithOptionsDialog::adjustOptionsHeightSoon()
{
    // Once more when the layout has taken the new widgets into account.
    QTimer::singleShot(0, this, &ExportWithOptionsDialog::adjustOptionsHeight);
}

void ExportWithOptionsDialog::acceptFolder()
{
    const QStringList files = picker->selectedFiles();
    if (files.isEmpty() || files.first().trimmed().isEmpty()) {
        keepPickerShown();
        return;
    }
    // cleanPath removes detours and a trailing slash: /data/x/../exports/ becomes /data/exports.
    outcome.folder = QDir::cleanPath(files.first());
    // Remembered even when accept then refuses to close the window.
    settingsStore()->setValue(kLastDirKey, outcome.folder);
    accept();
}

void ExportWithOptionsDialog::keepPickerShown()
{
    // The picker ends its own view when its accept button is used; while the
    // window stays open the folder side must stay usable.
    if (picker && !picker->isVisible() && isVisible())
        picker->show();
}

// With the integration box ticked, the window closes only once at least one package is selected;
// each refusal shows a message and brings the picker back. Without it no load is awaited and
// whatever is ticked is collected. outcome.folder was filled by acceptFolder beforehand and is
// left alone here.
void ExportWithOptionsDialog::accept()
{
    if (integrateOsBox && integrateOsBox->isChecked()) {
        if (!waitForOptions()) {
            QMessageBox::warning(this, tr("Téléchargement"), tr("Impossible de récupérer la liste des logiciels."),
                                 QMessageBox::Ok);
            keepPickerShown();
            return;
        }
        // Has to come before collectSelection, which only reads the ticks.
        ensureDownloadSelected();
        collectSelection();
        if (outcome.downloads.isEmpty()) {
            QMessageBox::warning(this, tr("Téléchargement"), tr("Aucun logiciel n’a pu être sélectionné."),
                                 QMessageBox::Ok);
            keepPickerShown();
            return;
        }
    } else {
        collectSelection();
    }
    QDialog::accept();
}

void ExportWithOptionsDialog::collectSelection()
{
    // Both lists are emptied first because accept can run again after a refusal.
    outcome.options.clear();
    outcome.downloads.clear();
    for (QCheckBox *box : qAsConst(checkBoxes)) {
        if (!box->isChecked())
            continue;
        const QUrl url = box->property("url").toUrl();
        // The URL decides the kind: option boxes carry no url property, which reads as an empty
        // QUrl, so they give their text instead.
        if (url.isValid() && !url.isEmpty()) {
            outcome.downloads << SelectedDownload{url, box->property("name").toString(),
                                                 box->property("arch").toString(),
                                                 box->property("sha256").toString(), box->property("os").toString()};
        } else {
            outcome.options << box->text();
        }
    }
}
