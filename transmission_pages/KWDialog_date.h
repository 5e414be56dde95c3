#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QTimeEdit;

// One day folder of own recordings offered by the folder import dialog:
// ticked or not, one camera of that day, and the period to send. The
// dialog and the send list read the members directly.
class KWDialog_date : public QWidget
{
    Q_OBJECT
public:
    explicit KWDialog_date(QWidget *parent = nullptr);

    QCheckBox *m_checkbox = nullptr;
    QHBoxLayout *layout = nullptr;
    QComboBox *m_camera_combobox = nullptr;
    QTimeEdit *m_start_time = nullptr;
    QTimeEdit *m_end_time = nullptr;

signals:
    void camera_text_changed(const QString &text);

public slots:
    void combobox_camera_text_changed(const QString &text);
};
