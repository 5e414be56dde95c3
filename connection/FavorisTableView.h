#pragma once

#include <QPointer>
#include <QString>
#include <QTableView>

// The table of one favourites list: a grid of cards. Every drag of a
// favourite starts here, and a drop on it moves the dragged favourite into
// its list, before the favourite under the pointer.
//
// The dragged favourite travels as its settings key in the page's
// dragged_name, never in the drag payload: the payload could leave the
// program, the key stays inside it.
class FavorisTableView : public QTableView
{
    Q_OBJECT
public:
    // `page` is the favourites page: the parent, and the holder of the
    // shared dragged key.
    explicit FavorisTableView(QWidget *page);

    void set_group_name(const QString &name) { group = name; }
    QString group_name() const { return group; }

    void set_dragged_name(const QString &key);
    QString dragged_name() const { return m_dragged_name; }

    QSize sizeHint() const override;

signals:
    void change_favoris_group(QString favourite_key, QString list, int position);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    QPointer<QWidget> page;
    QString group;
    QString m_dragged_name;
};
