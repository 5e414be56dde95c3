#pragma once

#include <QScrollArea>
#include <QString>

// The scroll area of the favourites page's list blocks. A favourite dropped
// on its free space, outside every table and title, leaves its list.
class DropableScrollArea : public QScrollArea
{
    Q_OBJECT
public:
    explicit DropableScrollArea(QWidget *parent = nullptr);

    // Set before the area can receive a drag.
    void set_page(QWidget *owner) { m_page = owner; }
    QWidget *page() const { return m_page; }

    void set_dragged_name(const QString &key);
    QString dragged_name() const { return m_dragged_name; }

signals:
    void change_favoris_group(QString favourite_key, QString list, int position);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    QWidget *m_page = nullptr;
    QString m_dragged_name;
};
