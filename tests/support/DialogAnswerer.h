#pragma once

// Answers modal (and other visible) dialogs for a test, in the order they
// appear, and records what each one said so tests can check the exact texts.
// Works with QMessageBox, QInputDialog, the non-native QFileDialog and any
// other QDialog; a dialog nobody scripted is recorded and rejected after a
// time-out, so a test never hangs on one. The program's download list
// (object name "DownloadDialog") is a window, not a question: left alone.
//
//   ostrel::test::DialogAnswerer answerer;
//   answerer.pressButton("Oui et sauvegarder");
//   answerer.enterText("Caméra 4");
//   answerer.chooseFile(home.external("export.mkv"));
//   window.close();                         // runs the dialogs
//   QVERIFY(answerer.waitForDialogs(3, 5000));
//   QCOMPARE(answerer.seen().at(0).text, "Voulez-vous enregistrer ... ?");
//   QCOMPARE(answerer.seen().at(0).buttons, QStringList({"Oui", "Non", "Oui et sauvegarder"}));
//
// Each scripted answer serves one dialog; `whenContains` (optional) limits it
// to a dialog whose title, text, informative text or label contains it. An
// answer taken is given even when the answerer goes right after (its
// destructor spins the event loop for it, bounded).
// Lives in the GUI thread (dialogs do).

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace ostrel::test {

class DialogAnswerer : public QObject
{
public:
    struct Seen
    {
        QString className;       // "QMessageBox", "QInputDialog", "QFileDialog", ...
        QString title;
        QString text;            // message text; other dialogs: their labels, joined by '\n'
        QString informativeText;
        QString detailedText;
        QString label;           // QInputDialog's label
        QString inputValue;      // QInputDialog's value when shown
        QStringList buttons;     // texts without '&' mnemonics, in layout order
        QStringList nameFilters; // QFileDialog
        QString directory;       // QFileDialog
        QString answer;          // what was done: the button pressed, "text:...", "file:...", "rejected (nobody answered)"
        bool scripted = false;
    };

    explicit DialogAnswerer(int unscriptedTimeoutMs = 2000, QObject *parent = nullptr);
    ~DialogAnswerer() override;

    void pressButton(const QString &buttonText, const QString &whenContains = {});
    void enterText(const QString &text, const QString &whenContains = {}); // input dialog: set value, OK
    // File dialog, or a window's embedded picker: select, accept.
    void chooseFile(const QString &path, const QString &whenContains = {});
    // Message boxes: the first Accept/Yes (or Reject/No) button; other dialogs: accept()/reject().
    void accept(const QString &whenContains = {});
    void reject(const QString &whenContains = {});
    void custom(std::function<void(QWidget *dialog)> action, const QString &whenContains = {});

    QList<Seen> seen() const { return m_seen; }
    int count() const { return int(m_seen.size()); }
    Seen last() const { return m_seen.isEmpty() ? Seen() : m_seen.last(); }
    int pendingAnswers() const { return int(m_answers.size()); }
    // At least `count` dialogs seen, and every answer taken given.
    bool waitForDialogs(int count, int timeoutMs = 5000) const;
    void setUnscriptedTimeout(int ms) { m_timeoutMs = ms; }

    // A QDialog's record as the answerer takes it (also useful on its own).
    static Seen describe(QWidget *dialog);
    static QString withoutMnemonic(QString text);

private:
    struct Answer
    {
        enum Kind { Button, Text, File, Accept, Reject, Custom } kind;
        QString value;
        QString whenContains;
        std::function<void(QWidget *)> action;
    };
    struct Tracked
    {
        QPointer<QWidget> dialog;
        int seenIndex;
        qint64 firstSeenMs;
        bool done;
        qint64 answeredMs;
    };

    void poll();
    static void dismiss(QWidget *dialog);
    void handle(QWidget *dialog, Tracked &tracked);
    // dryRun: only tell whether the answer fits the dialog (and what it would do).
    bool apply(QWidget *dialog, const Answer &answer, QString *what, bool dryRun);

    QTimer m_timer;
    int m_timeoutMs;
    // Answers taken but not yet given (they are given from the event loop):
    // the destructor gives them, so a test that ends at once leaves no
    // dialog it answered on screen for the next one.
    int m_due = 0;
    QList<Answer> m_answers;
    QList<Seen> m_seen;
    QList<Tracked> m_tracked;
};

} // namespace ostrel::test
