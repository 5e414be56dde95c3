#pragma once

#include <QString>
#include <QWidget>

class QTimer;

// One line of coloured status text ("RED", "GREEN", "WHITE", "ORANGE" as
// the audio decoder names them) that clears itself after 3 s, except the
// lasting "Recording....".
class Recorder_text_display : public QWidget
{
    Q_OBJECT
public:
    explicit Recorder_text_display(QWidget *parent = nullptr);

    QString message() const { return m_message; }
    QString colour() const { return m_colour; }
    bool clear_pending() const { return m_timer != nullptr; }
    // The pen a colour name gives; invalid for the painter's default.
    static QColor pen_colour(const QString &name);

public slots:
    void set_message(QString colour, QString message);
    void timeout();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void cancel_timer();

    QString m_message;
    QString m_colour;
    QTimer *m_timer = nullptr;
};
