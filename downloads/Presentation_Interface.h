#pragma once

#include <QString>
#include <QWidget>

class QLabel;

// One row of the downloads panel: its kind ("single", "multi", ...), the
// file it writes and a status line. A row is active while its download runs.
class Presentation_Interface : public QWidget
{
    Q_OBJECT
public:
    explicit Presentation_Interface(QWidget *parent = nullptr);

    void setType(const QString &type) { m_type = type; }
    QString type() const { return m_type; }
    void setFileName(const QString &name);
    QString fileName() const { return m_fileName; }
    bool is_active() const { return m_active; }
    void set_active(bool active) { m_active = active; }
    QString status_text() const;

public slots:
    void show_status(const QString &text);

signals:
    void status_changed(QString text);
    void error_raised(QString text);

private:
    QString m_type;
    QString m_fileName;
    bool m_active = false;
    QLabel *m_name = nullptr;
    QLabel *m_status = nullptr;
};
