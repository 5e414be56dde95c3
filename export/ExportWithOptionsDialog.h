#pragma once

#include <QDialog>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class FolderSidebar;
class QCheckBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QNetworkAccessManager;
class QNetworkReply;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class QWidget;
template <typename T> class QFutureWatcher;

// The window in which the user picks the destination folder of a raw
// recording or archive download and decides whether a build of the player
// software goes with it, and which one. The folder half is an embedded
// folder picker whose sidebar lists the home folder and the removable drives;
// the other half lists the player packages the server offers, grouped by
// operating system, with the one for this machine preselected.
class ExportWithOptionsDialog : public QDialog
{
    Q_OBJECT
public:
    // One software package, as a loader or the options reply describes it.
    struct SelectedDownload
    {
        QUrl url;
        QString name;   // the package's file name
        QString arch;
        QString sha256; // expected digest, passed through untouched
        QString os;     // may be empty: the group is then found from the other fields
    };
    struct Selection
    {
        QString folder;
        QStringList options;
        QList<SelectedDownload> downloads;

        // What the download of the chosen packages needs, by package file
        // name (a later package of the same name replaces an earlier one):
        // where to fetch each, and the digest it must match once fetched.
        QHash<QString, QString> packageUrls() const;
        QHash<QString, QString> packageDigests() const;
    };
    using Loader = std::function<QList<SelectedDownload>()>;

    explicit ExportWithOptionsDialog(QWidget *parent);
    ~ExportWithOptionsDialog() override;

    // Must be installed before the dialog's event loop first runs to serve
    // the first load; runs on the global thread pool, may block.
    void setOptionsLoader(Loader loader);
    void setOptionsUrl(const QUrl &url);
    Selection selection() const { return outcome; }
    QString selectedFolder() const { return outcome.folder; }
    QStringList selectedOptions() const { return outcome.options; }
    QList<SelectedDownload> selectedDownloads() const { return outcome.downloads; }
    void setDirectory(const QString &path);

    // Runs a dialog (with the loader, when one is given); on acceptance moves
    // its result into `out` and returns true, otherwise leaves `out` alone.
    static bool exec_and_get_selection(QWidget *parent, Selection &out, Loader loader = {});

    // ---- the package list's text rules ----
    static QString currentOsName();
    static int ltsNumber(const QString &text);
    static QString osLabelFor(const SelectedDownload &package);
    static QString displayLabel(const QString &fileName);
    static QString displayLabelForUrl(const QUrl &url);

    // The package boxes and option boxes currently listed (for the host and tests).
    QList<QCheckBox *> listedBoxes() const { return checkBoxes; }
    bool isLoaded() const { return loaded; }
    bool isLoading() const { return loading; }

signals:
    void requestOptionsLoad();
    void optionsBecameReady(bool ok);

public slots:
    void setAvailableOptions(const QStringList &options);
    void accept() override;
    void onToggleOptions(bool expanded);
    void onNetworkFinished(QNetworkReply *reply);
    void onIntegrateOsToggled(bool on);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildFolderPicker();
    void buildOptionsArea(QVBoxLayout *main);
    void refreshSidebar();
    void expandOptions(bool expanded);
    void acceptFolder();
    void keepPickerShown();

    void setAcceptEnabled(bool enabled);
    void setLoadingOptions(bool on);
    void setOptionsAvailable(bool available);
    void adjustOptionsHeight();
    void adjustOptionsHeightSoon();
    void collectSelection();

    // The package list (loading, layout, preselection).
    void startLoadingOptions();
    void loaderFinished();
    bool waitForOptions();
    void ensureDownloadSelected();
    void preselectOsOption();
    void clearList();
    void insertInList(QWidget *widget);
    void buildOptionBoxes(const QStringList &options);
    void buildDownloadBoxes(const QList<SelectedDownload> &packages);

    QFileDialog *picker = nullptr;
    QPushButton *acceptButton = nullptr;
    FolderSidebar *sidebar = nullptr;
    QToolButton *optionsButton = nullptr;
    QGroupBox *optionsGroup = nullptr;
    QScrollArea *optionsScroll = nullptr;
    QWidget *listContainer = nullptr;
    QVBoxLayout *listLayout = nullptr;
    QLabel *loadingLabel = nullptr;
    QCheckBox *integrateOsBox = nullptr;
    Selection outcome;
    QNetworkAccessManager *network = nullptr;
    QUrl optionsUrl;
    bool loaded = false;
    bool loading = false;
    bool acceptAllowed = false;
    bool lastLoadOk = false;
    QList<QCheckBox *> checkBoxes;
    // Headers, lines and notices of the last fill, replaced by the next one.
    QList<QWidget *> listDecorations;
    Loader loader;
    QFutureWatcher<QList<SelectedDownload>> *loadWatcher = nullptr;
};
