#pragma once

#include <QTableView>

// A table whose current row goes with Delete or Backspace: the model decides
// whether the row may go (rows still running stay).
class EditTableView : public QTableView
{
    Q_OBJECT
public:
    explicit EditTableView(QWidget *parent = nullptr);

public slots:
    void removeOne();
    void removeAll();

protected:
    void keyPressEvent(QKeyEvent *event) override;
};
