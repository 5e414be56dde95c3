#include "qmlplayer/KW_Player_qmlpresentation.h"

KW_Player_qmlpresentation::KW_Player_qmlpresentation(QWidget *parent)
    : QWidget(parent)
{
}
