/*
 * These tests script answers into a DialogAnswerer, open real Qt dialogs and then read back what
 * it recorded about each one. The script has to be in place first, because exec() and the static
 * getters hold the test thread until something answers from inside their loop. Scripted answers
 * are used up one per dialog, including a dialog that opens on top of another. A dialog without a
 * usable answer is rejected, so the test goes on instead of hanging.
 */
#include "support/DialogAnswerer.h"
#include "support/TempHome.h"
#include "support/TestRegistry.h"

#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QtTest>

using namespace ostrel::test;

namespace {

// The kind of question the program asks when a window closes.
QString askSave()
{
    // The box and its buttons live on the stack, so the answer has to be read from clickedButton()
    // before returning. Each button maps to one word, and "none" means the box ended without a
    // click on one of the three.
    QMessageBox box(QMessageBox::Question, "Fermeture", "Voulez-vous enregistrer la disposition ?");
    box.setInformativeText("Les changements seront perdus.");
    // The ampersand marks the keyboard mnemonic. The recorded name is expected without it, as
    // plain "Oui".
    QPushButton *yes = box.addButton("&Oui", QMessageBox::YesRole);
    QPushButton *no = box.addButton("Non", QMessageBox::NoRole);
    QPushButton *both = box.addButton("Oui et sauvegarder", QMessageBox::AcceptRole);
    box.exec();
    if (box.clickedButton() == yes)
        return "yes";
    if (box.clickedButton() == no)
        return "no";
    if (box.clickedButton() == both)
        return "both";
    return "none";
}

} // namespace

class TestDialogAnswererHarness : public QObject
{
    Q_OBJECT
private slots:
    void message_boxes_get_the_scripted_buttons_and_texts_are_recorded()
    {
        DialogAnswerer answerer;
        answerer.pressButton("Oui et sauvegarder");
        // The second argument is a word from the box's text. Both answers are queued before the
        // first box opens, so the first call gives "both" and the second "no".
        answerer.pressButton("Non", "disposition");
        QCOMPARE(askSave(), QString("both"));
        QCOMPARE(askSave(), QString("no"));
        QCOMPARE(answerer.count(), 2);
        const DialogAnswerer::Seen first = answerer.seen().first();
        QCOMPARE(first.className, QString("QMessageBox"));
        QCOMPARE(first.title, QString("Fermeture"));
        QCOMPARE(first.text, QString("Voulez-vous enregistrer la disposition ?"));
        QCOMPARE(first.informativeText, QString("Les changements seront perdus."));
        QVERIFY(first.buttons.contains("Oui"));
        QVERIFY(first.buttons.contains("Oui et sauvegarder"));
        QCOMPARE(first.answer, QString("Oui et sauvegarder"));
        QVERIFY(first.scripted);
    }

    void input_and_file_dialogs_are_filled_in()
    {
        TempHome home;
        DialogAnswerer answerer;
        answerer.enterText("Caméra 4");
        const QString target = home.external("export.mkv");
        answerer.chooseFile(target);
        bool ok = false;
        const QString name = QInputDialog::getText(nullptr, "Renommer", "Nouveau nom :", QLineEdit::Normal, "old", &ok);
        QVERIFY(ok);
        QCOMPARE(name, QString("Caméra 4"));
        // Qt's own dialog is forced because a platform dialog would not be made of widgets that
        // code in this process can find and fill in.
        const QString chosen = QFileDialog::getSaveFileName(nullptr, "Exporter", home.external(), "Vidéo (*.mkv)",
                                                            nullptr, QFileDialog::DontUseNativeDialog);
        QCOMPARE(chosen, target);
        QCOMPARE(answerer.seen().at(0).label, QString("Nouveau nom :"));
        QCOMPARE(answerer.seen().at(0).inputValue, QString("old"));
        QCOMPARE(answerer.seen().at(1).nameFilters, QStringList{"Vidéo (*.mkv)"});

        // Saving over an existing file asks again, from inside the first dialog.
        QFile existing(target);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.close();
        // One getSaveFileName() call uses two answers here: the path for the file dialog, then
        // accept() for the overwrite question. That takes the count from 2 to 4 and makes the
        // message box the last one seen.
        answerer.chooseFile(target);
        answerer.accept();
        const QString again = QFileDialog::getSaveFileName(nullptr, "Exporter", home.external(), {}, nullptr,
                                                           QFileDialog::DontUseNativeDialog);
        QCOMPARE(again, target);
        QCOMPARE(answerer.count(), 4);
        QCOMPARE(answerer.last().className, QString("QMessageBox"));
        QVERIFY(answerer.last().text.contains("export.mkv"));
        QCOMPARE(answerer.last().answer, QString("accepted"));
    }

    // A question shown without a loop of its own (open(), read by its
    // finished signal) is answered by the time it is counted, also when a
    // turn of the loop outlasts waitUntil's slice (a loaded machine, a
    // sanitized build): the row reads what the answer did.
    void a_dialog_counted_is_answered_already()
    {
        QTimer busy;
        // A zero interval fires on every turn of the loop, so with the sleep each turn takes at
        // least 6 ms.
        busy.setInterval(0);
        connect(&busy, &QTimer::timeout, [] { QThread::msleep(6); });
        busy.start();
        DialogAnswerer answerer;
        answerer.pressButton("Non");
        auto *box = new QMessageBox(QMessageBox::Warning, "Attention", "Transmettre les 1 autre(s) ?");
        // The box deletes itself once closed, so neither it nor its buttons may be touched after
        // the wait. The finished handler copies the result into a string while both still exist.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->addButton("Oui", QMessageBox::ActionRole);
        QPushButton *no = box->addButton("Non", QMessageBox::ActionRole);
        QString heard;
        connect(box, &QMessageBox::finished, [&heard, box, no] { heard = box->clickedButton() == no ? "no" : "other"; });
        box->open();
        QVERIFY(answerer.waitForDialogs(1));
        QCOMPARE(heard, QString("no"));
        QCOMPARE(answerer.last().answer, QString("Non"));
    }

    void unscripted_dialog_is_rejected_after_the_time_out()
    {
        // Nothing is scripted, so only the answerer's own limit can end the question. The 5000 ms
        // bound is wide on purpose: it tells an ended wait from a hang without depending on the
        // machine's speed.
        DialogAnswerer answerer(100);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(QMessageBox::question(nullptr, "Question", "Continuer ?"), QMessageBox::No);
        QVERIFY(timer.elapsed() < 5000);
        QCOMPARE(answerer.last().answer, QString("rejected (nobody answered)"));
        QVERIFY(!answerer.last().scripted);

        // A button that does not exist: rejected as well, and said so.
        answerer.pressButton("Peut-être");
        // None of the three buttons was clicked, so askSave() falls through to its last return.
        QCOMPARE(askSave(), QString("none"));
        QVERIFY(answerer.last().answer.startsWith("Peut-être (not possible"));
    }
};

OSTREL_TEST(TestDialogAnswererHarness)
#include "tst_dialogs.moc"
