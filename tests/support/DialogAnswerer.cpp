#include "support/DialogAnswerer.h"

#include "support/TestEnv.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressDialog>

namespace ostrel::test {

namespace {

constexpr int kPollMs = 20;

bool matches(const DialogAnswerer::Seen &s, const QString &needle)
{
    return needle.isEmpty() || s.title.contains(needle) || s.text.contains(needle) || s.informativeText.contains(needle)
        || s.label.contains(needle);
}

QList<QAbstractButton *> visibleButtons(QWidget *dialog)
{
    QList<QAbstractButton *> out;
    for (QAbstractButton *b : dialog->findChildren<QAbstractButton *>())
        if (b->isVisibleTo(dialog) && !b->text().isEmpty())
            out << b;
    // Reading order: top to bottom, left to right.
    std::stable_sort(out.begin(), out.end(), [dialog](QAbstractButton *a, QAbstractButton *b) {
        const QPoint pa = a->mapTo(dialog, QPoint(0, 0));
        const QPoint pb = b->mapTo(dialog, QPoint(0, 0));
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    return out;
}

} // namespace

DialogAnswerer::DialogAnswerer(int unscriptedTimeoutMs, QObject *parent)
    : QObject(parent), m_timeoutMs(unscriptedTimeoutMs)
{
    m_timer.setInterval(kPollMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
    m_timer.start();
}

DialogAnswerer::~DialogAnswerer()
{
    // The dialogs this one took and has not answered yet are answered before
    // it goes; what they open meanwhile is still answered by it.
    if (m_due > 0)
        waitUntil([this] { return m_due == 0; }, 5000);
    m_timer.stop();
}

QString DialogAnswerer::withoutMnemonic(QString text)
{
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove('&');
    text.replace(QChar(0x01), QChar('&'));
    return text;
}

void DialogAnswerer::pressButton(const QString &buttonText, const QString &whenContains)
{
    m_answers.append({Answer::Button, buttonText, whenContains, {}});
}

void DialogAnswerer::enterText(const QString &text, const QString &whenContains)
{
    m_answers.append({Answer::Text, text, whenContains, {}});
}

void DialogAnswerer::chooseFile(const QString &path, const QString &whenContains)
{
    m_answers.append({Answer::File, path, whenContains, {}});
}

void DialogAnswerer::accept(const QString &whenContains)
{
    m_answers.append({Answer::Accept, {}, whenContains, {}});
}

void DialogAnswerer::reject(const QString &whenContains)
{
    m_answers.append({Answer::Reject, {}, whenContains, {}});
}

void DialogAnswerer::custom(std::function<void(QWidget *)> action, const QString &whenContains)
{
    m_answers.append({Answer::Custom, {}, whenContains, std::move(action)});
}

bool DialogAnswerer::waitForDialogs(int count, int timeoutMs) const
{
    // A dialog is counted when seen and answered at a later turn of the
    // loop; a test reads what the answer did. A turn longer than the slice
    // waitUntil spins (a loaded machine, a sanitized build) let it return
    // between the two, the question still open.
    return waitUntil([&] { return this->count() >= count && m_due == 0; }, timeoutMs);
}

DialogAnswerer::Seen DialogAnswerer::describe(QWidget *dialog)
{
    Seen s;
    s.className = QString::fromLatin1(dialog->metaObject()->className());
    s.title = dialog->windowTitle();
    if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
        s.text = box->text();
        s.informativeText = box->informativeText();
        s.detailedText = box->detailedText();
    } else if (auto *input = qobject_cast<QInputDialog *>(dialog)) {
        s.label = input->labelText();
        s.text = s.label;
        switch (input->inputMode()) {
        case QInputDialog::IntInput: s.inputValue = QString::number(input->intValue()); break;
        case QInputDialog::DoubleInput: s.inputValue = QString::number(input->doubleValue()); break;
        default: s.inputValue = input->textValue(); break;
        }
    } else if (auto *files = qobject_cast<QFileDialog *>(dialog)) {
        s.nameFilters = files->nameFilters();
        s.directory = files->directory().absolutePath();
    } else {
        QStringList labels;
        for (QLabel *l : dialog->findChildren<QLabel *>())
            if (l->isVisibleTo(dialog) && !l->text().isEmpty())
                labels << l->text();
        s.text = labels.join('\n');
    }
    for (QAbstractButton *b : visibleButtons(dialog))
        s.buttons << withoutMnemonic(b->text());
    return s;
}

void DialogAnswerer::poll()
{

    QList<QWidget *> candidates;
    if (QWidget *modal = QApplication::activeModalWidget())
        candidates << modal;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<QDialog *>(w) && w->isVisible() && !candidates.contains(w))
            candidates << w;

    for (QWidget *w : candidates) {
        if (!qobject_cast<QDialog *>(w) || !w->isVisible() || qobject_cast<QProgressDialog *>(w))
            continue;
        // The download list is a window the program keeps open beside the
        // browser and shows with each download: it asks nothing.
        if (w->objectName() == QLatin1String("DownloadDialog"))
            continue;
        auto it = std::find_if(m_tracked.begin(), m_tracked.end(), [w](const Tracked &t) { return t.dialog == w; });
        if (it == m_tracked.end()) {
            m_seen.append(describe(w));
            m_tracked.append({w, int(m_seen.size()) - 1, QDateTime::currentMSecsSinceEpoch(), false, 0});
            it = m_tracked.end() - 1;
        }
        if (!it->done) {
            handle(w, *it);
        } else if (it->answeredMs > 0 && QDateTime::currentMSecsSinceEpoch() - it->answeredMs > m_timeoutMs) {
            // The answer did not close it (a refused file name, say): never leave a test hanging.
            it->answeredMs = 0;
            m_seen[it->seenIndex].answer += QStringLiteral(" (still open: rejected)");
            qWarning("DialogAnswerer: dialog \"%s\" still open after its answer, rejected", qPrintable(w->windowTitle()));
            dismiss(w);
        }
    }
    // A dialog object reused for a later exec() counts as a new dialog.
    m_tracked.erase(std::remove_if(m_tracked.begin(), m_tracked.end(),
                                   [](const Tracked &t) { return !t.dialog || !t.dialog->isVisible(); }),
                    m_tracked.end());
}

void DialogAnswerer::dismiss(QWidget *dialog)
{
    // What Escape does: a message box answers with its escape button.
    if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(box, &press);
    }
    if (auto *d = qobject_cast<QDialog *>(dialog); d && d->isVisible())
        d->reject();
}

void DialogAnswerer::handle(QWidget *dialog, Tracked &tracked)
{
    const Seen &s = m_seen[tracked.seenIndex];
    const int index = tracked.seenIndex;
    QPointer<QWidget> target(dialog);
    for (int i = 0; i < m_answers.size(); ++i) {
        if (!matches(s, m_answers[i].whenContains))
            continue;
        const Answer answer = m_answers.takeAt(i);
        tracked.done = true;
        tracked.answeredMs = QDateTime::currentMSecsSinceEpoch();
        m_seen[index].scripted = true;
        // Answered from the event loop, not from inside poll(): an answer may
        // open the next dialog (an overwrite question) in a nested loop.
        ++m_due;
        QTimer::singleShot(0, this, [this, target, answer, index] {
            --m_due;
            if (!target)
                return;
            QString what;
            const bool ok = apply(target, answer, &what, /*dryRun=*/true);
            m_seen[index].answer = ok ? what : what + QStringLiteral(" (not possible: rejected)");
            if (!ok) {
                if (auto *d = qobject_cast<QDialog *>(target.data()))
                    d->reject();
                return;
            }
            apply(target, answer, &what, false);
        });
        return;
    }
    if (QDateTime::currentMSecsSinceEpoch() - tracked.firstSeenMs < m_timeoutMs)
        return;
    tracked.done = true;
    m_seen[index].answer = QStringLiteral("rejected (nobody answered)");
    qWarning("DialogAnswerer: unscripted dialog \"%s\" / \"%s\" rejected", qPrintable(s.title), qPrintable(s.text));
    ++m_due;
    QTimer::singleShot(0, this, [this, target] {
        --m_due;
        dismiss(target);
    });
}

bool DialogAnswerer::apply(QWidget *dialog, const Answer &answer, QString *what, bool dryRun)
{
    auto *d = qobject_cast<QDialog *>(dialog);
    switch (answer.kind) {
    case Answer::Button: {
        *what = answer.value;
        const QString wanted = withoutMnemonic(answer.value);
        for (QAbstractButton *b : visibleButtons(dialog)) {
            if (withoutMnemonic(b->text()) == wanted) {
                if (!dryRun)
                    b->click();
                return true;
            }
        }
        if (dryRun)
            qWarning("DialogAnswerer: no button \"%s\" in dialog \"%s\"", qPrintable(answer.value),
                 qPrintable(dialog->windowTitle()));
        return false;
    }
    case Answer::Text: {
        *what = QStringLiteral("text:") + answer.value;
        auto *input = qobject_cast<QInputDialog *>(dialog);
        if (!input)
            return false;
        if (dryRun)
            return true;
        if (input->inputMode() == QInputDialog::IntInput)
            input->setIntValue(answer.value.toInt());
        else if (input->inputMode() == QInputDialog::DoubleInput)
            input->setDoubleValue(answer.value.toDouble());
        else
            input->setTextValue(answer.value);
        input->accept();
        return true;
    }
    case Answer::File: {
        *what = QStringLiteral("file:") + answer.value;
        auto *files = qobject_cast<QFileDialog *>(dialog);
        // A window may hold its picker as an embedded widget.
        if (!files)
            files = dialog->findChild<QFileDialog *>();
        if (!files)
            return false;
        if (dryRun)
            return true;
        // selectFile() leaves the name field alone while it has the focus
        // (it does in a shown dialog): fill the field itself.
        const QFileInfo info(answer.value);
        auto *nameEdit = files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (info.isDir() && files->fileMode() == QFileDialog::Directory) {
            files->setDirectory(info.absoluteFilePath());
            if (nameEdit)
                nameEdit->clear();
        } else if (nameEdit) {
            files->setDirectory(info.absolutePath());
            nameEdit->setText(info.fileName());
        } else {
            files->selectFile(answer.value);
        }
        static_cast<QDialog *>(files)->accept(); // QFileDialog::accept is protected; virtual through QDialog
        return true;
    }
    case Answer::Accept:
    case Answer::Reject: {
        const bool yes = answer.kind == Answer::Accept;
        *what = yes ? QStringLiteral("accepted") : QStringLiteral("rejected");
        if (!d)
            return false;
        if (dryRun)
            return true;
        // A message box answers through its buttons: the first of the wanted role.
        if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
            for (QAbstractButton *b : visibleButtons(box)) {
                const QMessageBox::ButtonRole role = box->buttonRole(b);
                if (yes ? (role == QMessageBox::AcceptRole || role == QMessageBox::YesRole)
                        : (role == QMessageBox::RejectRole || role == QMessageBox::NoRole)) {
                    b->click();
                    return true;
                }
            }
        }
        yes ? d->accept() : d->reject();
        return true;
    }
    case Answer::Custom:
        *what = QStringLiteral("custom");
        if (!dryRun)
            answer.action(dialog);
        return true;
    }
    return false;
}

} // namespace ostrel::test
