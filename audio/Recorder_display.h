#pragma once

#include <QVBoxLayout>
#include <QWidget>

#include <memory>

// An empty container for the recorder's widgets, with a vertical layout
// kept aside (not installed) for them.
class Recorder_display : public QWidget
{
    Q_OBJECT
public:
    explicit Recorder_display(QWidget *parent = nullptr);
    QVBoxLayout *layout_box() const { return box.get(); }

protected:
    void paintEvent(QPaintEvent *) override {}

private:
    std::unique_ptr<QVBoxLayout> box;
};
