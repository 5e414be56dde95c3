#include "player/KW_Player_presentation.h"

#include "app/Log.h"

KW_Player_presentation::KW_Player_presentation(QWidget *parent)
    : QWidget(parent)
{
}

void KW_Player_presentation::stop_player()
{
    log("[INFO] KW_Player_presentation :: stop player");
}
