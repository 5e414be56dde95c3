#pragma once

#include <QWidget>

// The send list's drop zone: takes every drag, and hands each line of a
// dropped text (one "file://" URL a line from a file manager) to the page.
class KW_drop_enable : public QWidget
{
    Q_OBJECT
public:
    explicit KW_drop_enable(QWidget *parent = nullptr);

signals:
    void drop_event(const QString &line);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
};
