/*
 * Extends Qt's folder dialog by appending rows to the grid it laid out. All the work is done in
 * the constructor; without a grid it stops early and the box pointers stay null.
 */
#include "bridge/OptionFileDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QtDebug>

OptionFileDialog::OptionFileDialog(QWidget *parent, bool withDvdRow)
    : QFileDialog(parent, QString(), QString(), QString())
{
    // Must precede layout(): a native dialog offers no grid to extend.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setOption(QFileDialog::ShowDirsOnly, true);
    setOption(QFileDialog::DontResolveSymlinks, true);

    auto *grid = qobject_cast<QGridLayout *>(layout());
    if (!grid) {
        qWarning("OptionFileDialog: grid layout not found (native dialog?)");
        return;
    }
    const auto addRow = [grid] {
        auto *row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        // rowCount() is one past the last row, so each call lands below the previous one, across
        // all columns.
        grid->addLayout(row, grid->rowCount(), 0, 1, grid->columnCount());
        return row;
    };
    if (withDvdRow) {
        QHBoxLayout *row = addRow();
        dvdBox = new QCheckBox(tr("Format DVD"), this);
        dvdFormat = new QComboBox(this);
        dvdFormat->addItems({tr("DVD-5 — 4,7 Go"), tr("DVD-9 — 8,5 Go"), tr("DVD-10 — 9,4 Go"), tr("DVD-18 — 17 Go")});
        // Matches the box, which starts unchecked; toggled keeps them together afterwards.
        dvdFormat->setEnabled(false);
        connect(dvdBox, &QCheckBox::toggled, dvdFormat, &QComboBox::setEnabled);
        row->addWidget(dvdBox);
        row->addWidget(dvdFormat);
        row->addStretch();
    }
    QHBoxLayout *row = addRow();
    softwareBox = new QCheckBox(tr("Intégration du logiciel d'exploitation"), this);
    row->addWidget(softwareBox);
}
