#pragma once

#include <QFileDialog>

class QCheckBox;
class QComboBox;

// A folder dialog with option rows below Qt's own: an optional DVD row
// (split into discs of a chosen size) and the player-software check box.
class OptionFileDialog : public QFileDialog
{
    Q_OBJECT
public:
    OptionFileDialog(QWidget *parent, bool withDvdRow);

    // Each may be null (no row, or a layout the rows could not join).
    QCheckBox *dvd_box() const { return dvdBox; }
    QComboBox *dvd_format_box() const { return dvdFormat; }
    QCheckBox *software_box() const { return softwareBox; }

private:
    QCheckBox *dvdBox = nullptr;
    QComboBox *dvdFormat = nullptr;
    QCheckBox *softwareBox = nullptr;
};
