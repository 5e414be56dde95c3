/*
 * Asks the server for its camera list and, once the answer arrives, lets the user set up a strip
 * of camera thumbnails: how many, which camera in each, and how they are laid out and shown.
 * Construction only sends the request; the reply handler builds the form and shows the dialog, so
 * no widget of the form exists before then. Stored settings, looked up by the strip's key, prefill
 * the form, and accepting writes them back. The camera list kept from the reply links both ends,
 * since a row's position in its combo is also a position in that list.
 */
#include "canvas/BandeauConfig.h"

#include "app/Http_singleton.h"
#include "app/JSONparser.h"
#include "app/Log.h"
#include "app/LogRedaction.h"
#include "settings/Settings.h"
#include "update/UpdateNetwork.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

// The dialog is not shown here: it stays hidden until get_response() has an answer to build the
// form from.
BandeauConfig::BandeauConfig(const QString &session_id, const QString &user_login, const QString &base_url,
                             QWidget *parent)
    : QDialog(parent)
    , m_userLogin(user_login)
    , m_sessionId(session_id)
    , m_baseUrl(base_url)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("BandeauConfig"));
    resize(472, 352);
    // Created before the form because accept and reject are wired here; build_form() later moves
    // it into the layout, which then replaces this fixed geometry.
    m_buttonBox = new QDialogButtonBox(this);
    m_buttonBox->setObjectName(QStringLiteral("buttonBox"));
    m_buttonBox->setGeometry(140, 290, 171, 32);
    m_buttonBox->setOrientation(Qt::Horizontal);
    m_buttonBox->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(m_buttonBox, &QDialogButtonBox::accepted, this, &BandeauConfig::accept);
    connect(m_buttonBox, &QDialogButtonBox::rejected, this, &BandeauConfig::reject);
    // Nothing to write until the form exists.
    m_buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
    // Used when the store holds no count of at least 1.
    m_defaultCount = 4;
    log("[INFO] Bandeau Configuration :: construct :: " + base_url);
    m_manager = new QNetworkAccessManager(this);
    setWindowTitle(QStringLiteral("Configuration du bandeau"));
    send_request(QStringLiteral("/ctrl/cameras"), QString());
}

BandeauConfig::~BandeauConfig()
{
    log("[INFO] Bandeau Configuration :: delete");
    emit closed();
}

// `extra` is appended straight after the key, so it must be empty or begin with "&".
void BandeauConfig::send_request(const QString &path, const QString &extra)
{
    log("[INFO] Bandeau Configuration :: send request :: " + path + " " + extra);
    const QString domain = Http_singleton::instance()->get_vpn_domain();
    const QString query = domain.isEmpty() ? "?key=" + m_sessionId : "?kwvpndomain=" + domain + "&key=" + m_sessionId;
    const QString text = m_baseUrl + path + query + extra;
    // The address carries the session id in its query, hence the redacted form in the log.
    log("[INFO] Bandeau Configuration :: send request :: url send :: " + LogRedaction::redact_url(text));
    QNetworkRequest request(QUrl(text, QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    request.setSslConfiguration(UpdateNetwork::tlsConfiguration());
    // A server that never answers ends the request as a failure.
    request.setTransferTimeout(15000);
    m_reply = m_manager->get(request);
    // The manager's signal is connected, not the reply's, so the unique connection keeps a further
    // request from running get_response() twice for each reply.
    connect(m_manager, &QNetworkAccessManager::finished, this, &BandeauConfig::get_response, Qt::UniqueConnection);
}

void BandeauConfig::get_response(QNetworkReply *reply)
{
    // Deletion waits for the event loop, so the reply can still be read below.
    reply->deleteLater();
    const QByteArray body = reply->readAll();
    const QString text = QString::fromUtf8(body);
    JSONparser parser;
    m_cameras = parser.parse_cameras(parser.parse(text));
    log("[INFO] Bandeau Configuration :: get response :: " + LogRedaction::redact_json_text(body));
    if (text.isEmpty()) {
        const QPointer<BandeauConfig> self(this);
        QMessageBox::warning(this, tr("Erreur(s)"), tr("Problème réseau détecté, veuillez recommencer."),
                             QMessageBox::Ok);
        // The strip (and this dialog with it) may have gone under the box.
        if (!self)
            return;
        // Without a form there is nothing to set: the dialog ends, so that the
        // user can ask again.
        hide();
        emit closed();
        return;
    }
    // The braces matter: with QString() this line would declare a function instead of an object.
    Settings settings(QString{});
    // A stored 6 gives 6 rows and becomes the default; a stored 0 or -1 falls back to the default
    // of 4.
    int n = offered_count(settings.get_bandeau_ActiveCams(strip_key()));
    if (n < 1)
        n = m_defaultCount;
    else
        m_defaultCount = n;
    build_form(n);
    m_buttonBox->button(QDialogButtonBox::Ok)->setEnabled(true);
    show();
}

// The widgets are created without a parent; setLayout() at the end hands them all to the dialog.
void BandeauConfig::build_form(int n)
{
    m_layout = new QVBoxLayout;
    auto *form = new QFormLayout;
    m_countBox = new QComboBox;
    for (int i = 1; i <= 8; ++i)
        m_countBox->addItem(QString::number(i));
    // Item 0 reads "1", so a count of 4 selects index 3. This is set before the signal is
    // connected, as the rows it would enable do not exist yet.
    m_countBox->setCurrentIndex(std::clamp(n, 1, 8) - 1);
    connect(m_countBox, &QComboBox::currentTextChanged, this, &BandeauConfig::getComboIndex);
    form->addRow(QStringLiteral("Nombre caméras "), m_countBox);
    m_orientationBox = new QComboBox;
    m_orientationBox->addItems({QStringLiteral("Horizontale"), QStringLiteral("Verticale")});
    form->addRow(QStringLiteral("Orientation "), m_orientationBox);
    m_qualityBox = new QComboBox;
    m_qualityBox->addItems({QStringLiteral("Par défaut"), QStringLiteral("Qualité réduite (WAN)"),
                            QStringLiteral("Qualité mobile (MOBILE)"), QStringLiteral("Qualité optimale (LAN)")});
    form->addRow(QStringLiteral("Qualité vidéo "), m_qualityBox);
    m_topBox = new QCheckBox;
    m_topBox->setChecked(true);
    form->addRow(QStringLiteral("Premier plan "), m_topBox);
    m_overlayBox = new QCheckBox;
    m_overlayBox->setChecked(true);
    form->addRow(QStringLiteral("Nom de la caméra incrusté "), m_overlayBox);
    m_motionBox = new QCheckBox;
    m_motionBox->setChecked(false);
    form->addRow(QStringLiteral("Vidéo sur détection "), m_motionBox);

    Settings settings(QString{});
    m_orientationBox->setCurrentIndex(offered_orientation(settings.get_bandeau_orientation(strip_key())));
    m_qualityBox->setCurrentIndex(offered_quality(settings.get_bandeau_qualite(strip_key())));
    // Only 0 and 1 override the boxes; with any other value the defaults set above stay: on, on
    // and off.
    const std::pair<QCheckBox *, int> stored[] = {{m_topBox, settings.get_bandeau_top(strip_key())},
                                                  {m_overlayBox, settings.get_bandeau_overlay(strip_key())},
                                                  {m_motionBox, settings.get_bandeau_motion(strip_key())}};
    for (const auto &[box, value] : stored) {
        if (value == 0)
            box->setChecked(false);
        else if (value == 1)
            box->setChecked(true);
    }
    m_layout->addLayout(form);
    m_layout->addLayout(build_thumbnail_rows(n));
    m_layout->addWidget(m_buttonBox);
    setLayout(m_layout);
}

QFormLayout *BandeauConfig::build_thumbnail_rows(int n)
{
    m_thumbnailLayout = new QFormLayout;
    // All eight rows are made whatever the count, so changing the count later only enables or
    // disables them. Cameras are added in list order, which accept() relies on to turn a row's
    // index back into a camera.
    for (int i = 0; i < 8; ++i) {
        auto *row = new QComboBox;
        for (const CameraDescription &camera : std::as_const(m_cameras))
            row->addItem(camera.name);
        row->setEnabled(i < n);
        m_rows[i] = row;
        m_thumbnailLayout->addRow("Vignette " + QString::number(i + 1), row);
    }
    // Each row comes back to its stored camera by id: the server's list can
    // have lost or gained cameras since, and a list position would then
    // name another camera without a word. A stored camera that the list no
    // longer has stays chosen, said as missing, until the user picks another.
    Settings settings(QString{});
    // Bounds the loop below, which indexes m_rows directly: kMaxTiles must not exceed the eight
    // rows.
    const int stored = offered_count(settings.get_bandeau_ActiveCams(strip_key()));
    QStringList missing;
    for (int i = 0; i < stored; ++i) {
        const int id = settings.get_bandeau_camera_id(strip_key(), i);
        if (id < 0) {
            // Written before ids were kept: the position is all there is.
            m_rows[i]->setCurrentIndex(settings.get_bandeau_camera_index(strip_key(), i));
            continue;
        }
        int found = -1;
        for (int c = 0; c < m_cameras.size() && found < 0; ++c) {
            bool ok = false;
            // `ok` is needed because an id that is not a number converts to 0 and would match a
            // stored camera 0.
            if (m_cameras.at(c).id.toInt(&ok) == id && ok)
                found = c;
        }
        if (found >= 0) {
            m_rows[i]->setCurrentIndex(found);
            continue;
        }
        log(QStringLiteral("[WARN] Bandeau Configuration :: thumbnail %1 :: camera %2 no longer in the server's list")
                .arg(i + 1)
                .arg(id));
        m_rows[i]->addItem(QStringLiteral("Caméra %1 (absente)").arg(id), id);
        // The mark by which accept() recognises this entry, which sits past the end of m_cameras.
        m_rows[i]->setItemData(m_rows[i]->count() - 1, true, kMissingCameraRole);
        m_rows[i]->setCurrentIndex(m_rows[i]->count() - 1);
        missing << QStringLiteral("vignette %1 (caméra %2)").arg(i + 1).arg(id);
    }
    if (!missing.isEmpty()) {
        m_missingLabel = new QLabel(QStringLiteral("Caméra(s) absente(s) de la liste du serveur : ") + missing.join(", "));
        m_missingLabel->setWordWrap(true);
        m_missingLabel->setStyleSheet(QStringLiteral("color: #c0392b;"));
        // Placed above the first thumbnail; m_rows keeps its numbering, being separate from the
        // layout's rows.
        m_thumbnailLayout->insertRow(0, m_missingLabel);
    }
    return m_thumbnailLayout;
}

// Caps the top only: zero and negative values pass through, and callers treat them as nothing
// stored.
int BandeauConfig::offered_count(int stored)
{
    return std::min(stored, kMaxTiles);
}

int BandeauConfig::offered_orientation(int stored)
{
    return stored == 1 ? 1 : 0;
}

// Values index the quality combo, so 3 stays 3, while -1 or 7 becomes 0, its first entry.
int BandeauConfig::offered_quality(int stored)
{
    return stored >= 0 && stored <= 3 ? stored : 0;
}

// Text that is not a number counts as 0 and disables every row.
void BandeauConfig::getComboIndex(QString text)
{
    bool ok = false;
    const int n = text.toInt(&ok, 10);
    set_rows_enabled(ok ? n : 0);
}

void BandeauConfig::set_rows_enabled(int n)
{
    for (int i = 0; i < 8; ++i)
        if (m_rows[i])
            m_rows[i]->setEnabled(i < n);
}

// Settings are written before QDialog::accept(), which ends in done() and its closed() signal, so
// a listener that reads the store then finds the new values.
void BandeauConfig::accept()
{
    log("[INFO] Bandeau Configuration :: Validation");
    // Before the camera list came there is no choice to write.
    if (!has_form())
        return;
    Settings settings(QString{});
    int count = 0;
    for (int i = 0; i < 8; ++i) {
        QComboBox *row = m_rows[i];
        if (!row || !row->isEnabled())
            continue;
        const int index = row->currentIndex();
        // Still on a camera missing from the list: what is stored is kept as it is.
        if (row->itemData(index, kMissingCameraRole).toBool()) {
            // Counted though not rewritten: with three rows enabled and the second missing, the
            // count saved is 3 and the second camera's stored entry is untouched.
            ++count;
            continue;
        }
        // A row with nothing selected has index -1 and gets an empty description instead of an
        // out-of-range read.
        const CameraDescription camera = index >= 0 && index < m_cameras.size() ? m_cameras.at(index)
                                                                                : CameraDescription{};
        settings.set_bandeau_camera(strip_key(), i, row->currentText(), camera.id, index);
        ++count;
    }
    settings.set_bandeau_config(strip_key(), count, m_orientationBox->currentIndex(), m_qualityBox->currentIndex(),
                                m_topBox->isChecked() ? 1 : 0, m_overlayBox->isChecked() ? 1 : 0,
                                m_motionBox->isChecked() ? 1 : 0);
    settings.set_bandeau_geometry(strip_key(), -1, -1, -1, -1);
    QDialog::accept();
}

// Both accept and reject pass through here, so either button emits closed(). The destructor emits
// it too, so listeners must bear hearing it more than once.
void BandeauConfig::done(int r)
{
    QDialog::done(r);
    emit closed();
}

// QDialog's own handler, which would call reject(), is not called, so done() does not run on this
// path and closed() is emitted here.
void BandeauConfig::closeEvent(QCloseEvent *event)
{
    emit closed();
    event->accept();
}
