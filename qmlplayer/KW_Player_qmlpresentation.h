#pragma once

#include <QWidget>

// The QML player panel of the "KWPLAYER" tab.
class KW_Player_qmlpresentation : public QWidget
{
    Q_OBJECT
public:
    explicit KW_Player_qmlpresentation(QWidget *parent = nullptr);
};
