#pragma once

#include "downloads/Presentation_Interface.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>

#include "export/ff_export.h"

// The downloads panel row of one export from the player: it starts its
// ff_export thread, follows its progress as pairs of times, and ends with
// the file, an error, or the user's stop. Kind "kwplayer".
//
// The row shows the exporter's own outcome: a stopped export is a failure
// with "Arrêt de l'utilisateur.", never a success; the user's Stop asks the
// exporter, whose end decides (one that found its file whole as the Stop
// came is told whole, as it stands on disk). A failed export ends its row
// at once; a whole one that begins later than its range says from when.
// The row owns its exporter: it is stopped and deleted once its thread has
// ended.
class EncodeItem_Presentation : public Presentation_Interface
{
    Q_OBJECT
public:
    // `creator` is not a parent: the panel's list adopts the row.
    EncodeItem_Presentation(QObject *creator, const QString &file_name);
    ~EncodeItem_Presentation() override;

    void init() override;
    void setFinished() override;
    void setStarted() override;
    QString fileName() const override { return m_fileName; }
    void updateInfoLabel() override;
    QString sizeString(qint64 bytes) const override;

    void set_exporter(ff_export *exporter);
    ff_export *exporter() const { return m_exporter; }
    void set_file_name(const QString &name) { m_fileName = name; }

    using Presentation_Interface::error;

public slots:
    void finished() override;
    void start_downloading_item() override;
    void downloadReadyRead() override;
    void error(QNetworkReply::NetworkError code) override;
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal) override;
    void metaDataChanged() override;
    void stop() override;
    void tryAgain() override;
    void open() override;
    void openRep() override;

    // current: "yyyyMMddHHmmsszzz"; end: "HHmmss" of the same day, "240000"
    // for its end.
    void frame_downloaded_encoded(const QString &current, const QString &end);
    void error(int code);
    void destroy_exporter();

signals:
    void stop_button_pressed();
    void tryAgainFromError(QString kind);

private:
    void fail(int code);

    QString m_sizeKib;
    qint64 m_bytesReceived = 0;
    QElapsedTimer m_downloadTime;
    QFile m_output;
    QString m_fileName;
    int m_totalSeconds = -1;
    bool m_paused = false;
    bool m_connected = false;
    // The user's Stop is asked: the row says so until the exporter's end.
    bool m_stopping = false;
    QPointer<ff_export> m_exporter;
};
