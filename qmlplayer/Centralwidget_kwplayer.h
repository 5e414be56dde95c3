#pragma once

#include "player/KW_Player_presentation.h"
#include "qmlplayer/KW_Player_qmlpresentation.h"

#include <QPointer>
#include <QWidget>

// Host of the "KWPLAYER" tab, with the QML player or the older widget one.
class Centralwidget_kwplayer : public QWidget
{
    Q_OBJECT
public:
    explicit Centralwidget_kwplayer(QWidget *parent = nullptr);

    KW_Player_qmlpresentation *qml_player() const { return m_qmlPlayer; }
    void set_qml_player(KW_Player_qmlpresentation *player) { m_qmlPlayer = player; }
    KW_Player_presentation *widget_player() const { return m_widgetPlayer; }
    void set_widget_player(KW_Player_presentation *player) { m_widgetPlayer = player; }

    // The tab is closing: playback stops before the panel goes.
    Q_INVOKABLE void close_page();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPointer<KW_Player_qmlpresentation> m_qmlPlayer;
    QPointer<KW_Player_presentation> m_widgetPlayer;
};
