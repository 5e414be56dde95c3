#pragma once

#include <QTabWidget>

// The widget player's side tabs (tree, timelines, alarms, tags), drawn as
// pictures by its own tab bar.
class KWPlayer_TabWidget : public QTabWidget
{
    Q_OBJECT
public:
    explicit KWPlayer_TabWidget(QWidget *parent = nullptr);
};
