#pragma once

#include <QAbstractButton>

class QMenu;

// The magnifier on the left of a search field, with an optional menu.
class SearchButton : public QAbstractButton
{
    Q_OBJECT
public:
    explicit SearchButton(QWidget *parent = nullptr);
    QMenu *m_menu = nullptr;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};
