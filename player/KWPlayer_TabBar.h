#pragma once

#include <QHash>
#include <QPixmap>
#include <QTabBar>

// The widget player's side tab bar: each tab shows its picture, at most
// 36 x 36 and centred, under the style sheet's frames.
class KWPlayer_TabBar : public QTabBar
{
    Q_OBJECT
public:
    explicit KWPlayer_TabBar(const QHash<int, QPixmap> &pictures, QWidget *parent = nullptr);

    QSize tab_picture_size() const { return QSize(40, 40); }
    QSize tab_minimum_size() const { return QSize(40, 40); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void tabInserted(int index) override;
    void tabRemoved(int index) override;

private:
    QHash<int, QPixmap> m_pictures;
};
