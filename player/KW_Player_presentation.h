#pragma once

#include <QWidget>

// The older widget front end of the recordings player.
class KW_Player_presentation : public QWidget
{
    Q_OBJECT
public:
    explicit KW_Player_presentation(QWidget *parent = nullptr);

    // Stops playback as the player's stop button does.
    void stop_player();
};
