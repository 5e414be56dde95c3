/*
 * Runs the crash report window: it takes a description and an e-mail address, then either hands
 * them with the dump's path to a DumpSender or has the dump removed. build() creates the form and
 * wires its controls, and both constructors call it before anything else touches m_ui's widgets.
 * sendReport() checks the input, turns the buttons off and returns; the result comes back later
 * through reportDone(), which closes the window. m_sending marks the time between the two.
 * showDetails() reads the same fields to list what a report contains.
 */
#include "update/ReporterWidget.h"

#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/LogRedaction.h"
#include "update/DetailDialog.h"
#include "update/DumpSender.h"
#include "update/ReporterWidgetForm.h"

#include <QEvent>
#include <QFileInfo>
#include <QMessageBox>
#include <QNetworkReply>
#include <QSysInfo>

#include <cerrno>
#include <cstring>
#include <unistd.h>

ReporterWidget::ReporterWidget(const QString &dumpFileName, const QString &dumpPath, QWidget *parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::ReporterWidget>()), m_dumpFileName(dumpFileName), m_dumpPath(dumpPath)
{
    // Has to come first: it creates the label set below, and its translation step writes a bare
    // date prefix there that the next statement replaces, or clears when there is no dump.
    build();
    m_ui->crashdateLabel->setText(m_dumpPath.isEmpty()
                                      ? QString()
                                      : QStringLiteral("Date de génération du fichier dump : ") + dumpDate());
}

ReporterWidget::ReporterWidget(QWidget *parent) : QWidget(parent), m_ui(std::make_unique<Ui::ReporterWidget>())
{
    build();
}

// Defined here, where the form's class is complete: the header only declares it, and the
// unique_ptr cannot delete an incomplete type.
ReporterWidget::~ReporterWidget() = default;

void ReporterWidget::build()
{
    m_ui->setupUi(this);
    // Connected after the form set its rich text, which is no user edit.
    connect(m_ui->restartButton, &QPushButton::clicked, this, &ReporterWidget::sendReport);
    connect(m_ui->quitButton, &QPushButton::clicked, this, &ReporterWidget::discardReport);
    connect(m_ui->detailButton, &QPushButton::clicked, this, &ReporterWidget::showDetails);
    connect(m_ui->commentTextEdit, &QTextEdit::textChanged, this, &ReporterWidget::onCommentTextChanged);
    // textEdited fires for the user's typing but not for setText(), so text set by the program is
    // not announced as a new address.
    connect(m_ui->emailLineEdit, &QLineEdit::textEdited, this, &ReporterWidget::emailAdressChanged);
}

QString ReporterWidget::dumpDate() const
{
    // The file's last modification time serves as the crash date. A file that no longer exists has
    // no valid time and gives an empty string.
    return QFileInfo(m_dumpPath).lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

void ReporterWidget::sendReport()
{
    // The flag is raised by the editor's textChanged signal, so this asks whether the text was
    // ever changed, before the address is looked at.
    if (!m_descriptionEdited) {
        QMessageBox::warning(this, QStringLiteral("Détails non fournis"),
                             QStringLiteral("Veuillez entrer un descriptif de la cause du plantage avant de soumettre le rapport."),
                             QMessageBox::Ok, QMessageBox::NoButton);
        return;
    }
    if (m_ui->emailLineEdit->text().isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("Adresse e-mail non fournis"),
                             QStringLiteral("Veuillez entrer une adresse e-mail avant de soumettre le rapport."),
                             QMessageBox::Ok, QMessageBox::NoButton);
        return;
    }
    if (m_sending)
        return;
    // The sender lives until the service has answered (or the upload timed
    // out); the window stays, its buttons off, to tell the outcome.
    auto *sender = new DumpSender;
    sender->set_comment(m_ui->commentTextEdit->toPlainText());
    sender->set_email(m_ui->emailLineEdit->text());
    // Zero means that nobody chose a limit here, and the sender then keeps its own default.
    if (m_uploadTimeoutMs > 0)
        sender->set_upload_timeout_ms(m_uploadTimeoutMs);
    // Connected before send() so that no early outcome is missed. With this window as the
    // receiver, Qt drops the connection if the window is destroyed first.
    connect(sender, &DumpSender::report_done, this, &ReporterWidget::reportDone);
    // Set before send(): were reportDone() to run inside that call, setting the flag afterwards
    // would leave the window marked as sending for good.
    m_sending = true;
    m_ui->restartButton->setEnabled(false);
    m_ui->quitButton->setEnabled(false);
    sender->send(m_dumpPath);
}

void ReporterWidget::reportDone(bool sent, const QString &reason, bool offeredAgain)
{
    // The state is restored before the message box, whose own event loop keeps delivering events
    // while it is open.
    m_sending = false;
    m_ui->restartButton->setEnabled(true);
    m_ui->quitButton->setEnabled(true);
    if (!sent) {
        // Promised again only when the dump stays where the next start looks.
        QMessageBox::warning(this, QStringLiteral("Rapport non envoyé"),
                             QStringLiteral("Le rapport de plantage n'a pas été envoyé : ") + reason + QStringLiteral(".")
                                 + (offeredAgain ? QStringLiteral(" Il vous sera proposé à nouveau au prochain démarrage.")
                                                 : QString()),
                             QMessageBox::Ok, QMessageBox::NoButton);
    }
    close();
}

void ReporterWidget::discardReport()
{
    DumpSender sender;
    sender.remove_dump(m_dumpPath);
    close();
}

QString ReporterWidget::log_unavailable_reason()
{
    // What the log itself met when it opened its file, else what reading it
    // for the report meets now (a link planted since, another user's file).
    const QString said = LogFile::unavailable_reason();
    if (!said.isEmpty())
        return said;
    // Opening the log is the test itself: a descriptor of zero or more means it can be read, and
    // it is closed at once because nothing is read here.
    int error = 0;
    const int fd = LogFile::open_for_reading(LogFile::path(), &error);
    if (fd >= 0) {
        ::close(fd);
        return QString();
    }
    // A log that does not exist yet is no failure and gives an empty reason; other errors are told
    // in the system's words.
    return error == ENOENT ? QString() : QString::fromLocal8Bit(std::strerror(error));
}

void ReporterWidget::showDetails()
{
    // The text is composed when the dialog is created; while that dialog exists, later calls show
    // it again as it is. The QPointer turns null if the dialog is deleted, and the next call then
    // builds a new one.
    if (!m_details) {
        m_details = new DetailDialog(this);
        Http_singleton *state = Http_singleton::instance();
        const auto tr = [](const char *text) { return QCoreApplication::translate("ReporterWidget", text); };
        QString text = tr("Les informations suivantes seront envoyées:") + QStringLiteral("\n\n");
        // The parts are joined with underscores: "ubuntu", "6.8.0" and "x86_64" give "OS
        // ubuntu_6.8.0_x86_64".
        text += tr("OS : %1").arg(QStringLiteral("OS ") + QSysInfo::productType() + QLatin1Char('_')
                                  + QSysInfo::kernelVersion() + QLatin1Char('_') + QSysInfo::currentCpuArchitecture())
                + QLatin1Char('\n');
        text += tr("Nom produit : %1").arg(state->get_product_name()) + QLatin1Char('\n');
        text += tr("Version : %1").arg(state->get_version()) + QLatin1Char('\n');
        // The whole log file goes with the report: the user is told so.
        text += tr("Fichier journal : %1").arg(state->get_log_file_name()) + QLatin1Char('\n');
        // Named only when the report can read it as the log's own file (not
        // a link, a folder or another user's file planted at its name).
        const int older = LogFile::open_for_reading(LogFile::older_path());
        if (older >= 0) {
            ::close(older);
            text += tr("Fichier journal précédent : %1").arg(QFileInfo(LogFile::older_path()).fileName())
                + QLatin1Char('\n');
        }
        const QString missing = log_unavailable_reason();
        if (!missing.isEmpty())
            text += tr("Fichier journal non joint : %1").arg(missing) + QLatin1Char('\n');
        if (!m_dumpPath.isEmpty())
            text += tr("Date du dump : %1").arg(dumpDate()) + QLatin1Char('\n');
        if (!m_ui->emailLineEdit->text().isEmpty())
            text += tr("Email: %1").arg(m_ui->emailLineEdit->text()) + QLatin1Char('\n');
        if (m_descriptionEdited)
            text += tr("Commentaires: %1").arg(m_ui->commentTextEdit->toPlainText()) + QLatin1Char('\n');
        m_details->setText(text);
    }
    // A minimized window still counts as visible in Qt, so show() would not bring it back;
    // showNormal() does.
    if (m_details->isVisible())
        m_details->showNormal();
    else
        m_details->show();
}

void ReporterWidget::onCommentTextChanged()
{
    m_descriptionEdited = true;
    emit commentChanged(m_ui->commentTextEdit->toPlainText());
}

void ReporterWidget::onNetworkError(int code)
{
    // sender() is the object whose signal is being handled. On a direct call it is null, and the
    // method then does nothing, as it does for code 0, which is Qt's NoError.
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (code == 0 || !reply)
        return;
    m_ui->commentTextEdit->setReadOnly(true);
    m_ui->commentTextEdit->setPlainText(LogRedaction::shown_network_error(reply));
}

void ReporterWidget::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Qt sends this event when a translator is installed or removed; other changes, such as style
    // or font, leave the texts alone.
    if (event->type() == QEvent::LanguageChange)
        m_ui->retranslateUi(this);
}
