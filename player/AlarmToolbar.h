#pragma once

#include "player/Vignette.h"

#include <QImage>
#include <QString>
#include <QWidget>

// A painted tile for one alarm picture: its date and time on top, the
// picture below. A left click hands the tile's alarm entry to listeners.
class AlarmToolbar : public QWidget
{
    Q_OBJECT
public:
    explicit AlarmToolbar(QWidget *parent = nullptr);

    QSize sizeHint() const override { return QSize(140, 120); }

    void set_vignette(const Vignette &vignette) { m_vignette = vignette; }
    Vignette vignette() const { return m_vignette; }
    void set_label(const QString &label) { m_label = label; }
    QString label() const { return m_label; }
    // Decoded once here, scaled to fit 110 x 80: painting never reads the file.
    void set_image(const QString &path);
    QImage image() const { return m_image; }
    void set_name(const QString &file_name);
    QString stamp() const { return m_stamp; }
    QString date_text() const { return m_date_text; }

signals:
    void send(Vignette vignette);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_date_text;
    QString m_label;
    QString m_stamp;
    QImage m_image;
    QImage m_fallback_image;
    Vignette m_vignette;
};
