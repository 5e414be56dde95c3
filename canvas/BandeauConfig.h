#pragma once

#include "app/CameraDescription.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QFormLayout;
class QLabel;
class QNetworkAccessManager;
class QNetworkReply;
class QVBoxLayout;

// Settings of the camera strip for one server and user ("Configuration du
// bandeau"): how many tiles, which camera in each, orientation, quality and
// three options. It asks the server for its camera list and shows itself
// with the form once the list is there. The strip reads the settings the
// next time it opens.
class BandeauConfig : public QDialog
{
    Q_OBJECT
public:
    BandeauConfig(const QString &session_id, const QString &user_login, const QString &base_url, QWidget *parent);
    ~BandeauConfig() override;

    QString base_url() const { return m_baseUrl; }
    QString strip_key() const { return m_baseUrl + "-" + m_userLogin; }
    QList<CameraDescription> cameras() const { return m_cameras; }
    bool has_form() const { return m_countBox != nullptr; }

    // The form's widgets, null until the camera list built it.
    QComboBox *count_box() const { return m_countBox; }
    QComboBox *orientation_box() const { return m_orientationBox; }
    QComboBox *quality_box() const { return m_qualityBox; }
    QCheckBox *top_box() const { return m_topBox; }
    QCheckBox *overlay_box() const { return m_overlayBox; }
    QCheckBox *motion_box() const { return m_motionBox; }
    QComboBox *thumbnail_row(int i) const { return i >= 0 && i < 8 ? m_rows[i] : nullptr; }
    QDialogButtonBox *button_box() const { return m_buttonBox; }
    // Says which stored cameras the server's list no longer has; null when none.
    QLabel *missing_label() const { return m_missingLabel; }
    // Marks a row's entry for a stored camera that the list no longer has.
    static constexpr int kMissingCameraRole = Qt::UserRole + 1;

    // Stored values as the form offers them: a file edited by hand or
    // written by another version may hold any number. A count past the
    // form's 8 tiles reads as 8 (below 1: never set); an orientation or a
    // quality the form does not offer reads as its default, 0.
    static constexpr int kMaxTiles = 8;
    static int offered_count(int stored);
    static int offered_orientation(int stored);
    static int offered_quality(int stored);

signals:
    void closed();

public slots:
    void getComboIndex(QString text);
    void get_response(QNetworkReply *reply);

public:
    void accept() override;
    void done(int r) override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void send_request(const QString &path, const QString &extra);
    void build_form(int n);
    QFormLayout *build_thumbnail_rows(int n);
    void set_rows_enabled(int n);

    QString m_userLogin;
    QString m_sessionId;
    QString m_baseUrl;
    QNetworkAccessManager *m_manager = nullptr;
    QPointer<QNetworkReply> m_reply;
    QDialogButtonBox *m_buttonBox = nullptr;
    int m_defaultCount = 4;
    QList<CameraDescription> m_cameras;
    QComboBox *m_rows[8] = {};
    QFormLayout *m_thumbnailLayout = nullptr;
    QVBoxLayout *m_layout = nullptr;
    QComboBox *m_countBox = nullptr;
    QComboBox *m_orientationBox = nullptr;
    QComboBox *m_qualityBox = nullptr;
    QCheckBox *m_topBox = nullptr;
    QCheckBox *m_overlayBox = nullptr;
    QCheckBox *m_motionBox = nullptr;
    QLabel *m_missingLabel = nullptr;
};
