#pragma once

#include <QString>
#include <QWidget>

// The title row of a named favourites list. A favourite dropped on it goes
// to the end of that list; while a favourite is dragged over it, the row
// shows a light border.
class TitleDropWidget : public QWidget
{
    Q_OBJECT
public:
    TitleDropWidget(QObject *page, const QString &list, QWidget *parent = nullptr);

    void set_group_name(const QString &name) { group = name; }
    QString group_name() const { return group; }
    bool has_dragged_name() const;
    void set_highlight(bool on);
    bool is_highlighted() const { return highlighted; }

signals:
    void dropOnTitle(QString favourite_key, QString list);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    QString page_dragged_name() const;

    QObject *page = nullptr;
    QString group;
    bool highlighted = false;
    QString plain_style;
};
