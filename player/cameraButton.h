#pragma once

#include <QPushButton>
#include <QString>

// A push button with a short text in its top-left corner that announces its
// value when pressed.
class cameraButton : public QPushButton
{
    Q_OBJECT
public:
    explicit cameraButton(const QString &text);

    QString corner_text() const { return m_text; }
    QString value() const { return m_value; }

signals:
    void send(QString value);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    QString m_value;
};
