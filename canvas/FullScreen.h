#pragma once

#include <QFrame>
#include <QString>

class QCloseEvent;
class QKeyEvent;

// A dark stay-on-top frame for showing a video alone. Kept for the
// meta-type registry only: no window of the program opens one.
class FullScreen : public QFrame
{
    Q_OBJECT
public:
    FullScreen();

signals:
    void reload();

public slots:
    void close_fullscreen();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    QString m_title;
};
