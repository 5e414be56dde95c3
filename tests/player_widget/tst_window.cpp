#include "player/KW_Player_presentation.h"
#include "player/Ui_KW_Player_presentation.h"
#include "support/TestRegistry.h"

#include <QComboBox>
#include <QLabel>
#include <QTabWidget>
#include <QtTest>

class TestPlayerWindow : public QObject
{
    Q_OBJECT

private slots:
    void construction()
    {
        KW_Player_presentation w;
        Ui::KW_Player_presentation *ui = w.form();
        QCOMPARE(ui->rateBox->currentText(), QString("1.0x"));
        QCOMPARE(ui->lbl_timestamp->text(), QString("00:00:00:000"));
    }
};

OSTREL_TEST(TestPlayerWindow)
#include "tst_window.moc"
