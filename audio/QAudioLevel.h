#pragma once

#include <QWidget>

// A level bar: the level's share of the width in dark red (or dark
// green), the rest in dark grey.
class QAudioLevel : public QWidget
{
    Q_OBJECT
public:
    explicit QAudioLevel(QWidget *parent = nullptr, int x_offset = 200, int y_offset = 0, int bar_height = 0,
                         bool red = true);

    void set_level(double level);
    double level() const { return m_level; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_x_offset;
    int m_y_offset;
    int m_bar_height;
    bool m_red;
    double m_level = 0.0;
};
