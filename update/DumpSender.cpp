#include "update/DumpSender.h"

#include "app/Digest.h"
#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/LogRedaction.h"
#include "export/WorkingFile.h"
#include "update/UpdateNetwork.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QRandomGenerator>
#include <QSysInfo>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {
// The service knows this boundary; it is kept unless a payload contains it.
const char kBoundary[] = "---------------------------10757404324422";
// Names tried beside a dump too large to go before it is left where it is.
constexpr int kSetAsideTries = 16;

QByteArray readCapped(QFile &file, qint64 cap, bool tail, bool *tooLarge)
{
    *tooLarge = file.size() > cap;
    if (*tooLarge) {
        if (!tail)
            return {};
        file.seek(file.size() - cap);
    }
    return file.read(cap);
}

// Opens a file of the report as the log opens its own: a link planted at
// its name (pointing at another file of the user's) is not followed, so
// nothing but the report's own files is sent. A missing file is no error
// to log; `why` gets the errno of any failure.
bool openReportFile(QFile &file, const QString &path, const char *what, int *why = nullptr)
{
    if (why)
        *why = 0;
    if (path.isEmpty())
        return false;
    int error = 0;
    const int fd = LogFile::open_for_reading(path, &error);
    if (fd < 0) {
        if (error != ENOENT)
            log(QStringLiteral("[WARN] VURidoVizadu :: send :: ") + QLatin1String(what) + QStringLiteral(" not read :: ")
                + path + QStringLiteral(" :: ") + QString::fromLocal8Bit(std::strerror(error)));
        if (why)
            *why = error != 0 ? error : EIO;
        return false;
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        if (why)
            *why = EIO;
        return false;
    }
    return true;
}

// Why a dump given to the report could not be read, as the user reads it.
QString dumpReadReason(int error)
{
    switch (error) {
    case ENOENT:
        return QStringLiteral("le fichier dump n'existe plus");
    case ELOOP:
        return QStringLiteral("le fichier dump est un lien symbolique, et seul un fichier écrit sous votre compte "
                              "est envoyé");
    case EPERM:
        return QStringLiteral("le fichier dump a été écrit sous un autre compte, et seul un fichier écrit sous votre "
                              "compte est envoyé");
    case EACCES:
        return QStringLiteral("le fichier dump ne peut pas être lu (accès refusé)");
    case EINVAL:
        return QStringLiteral("le fichier dump n'est pas un fichier ordinaire");
    default:
        return QStringLiteral("le fichier dump ne peut pas être lu (%1)").arg(QString::fromLocal8Bit(std::strerror(error)));
    }
}

// The log's older part (kept when the log reached its limit, often at the
// start after a crash) followed by the log itself: the lines that explain
// the crash are in the first. At most `cap` bytes, the last ones.
QByteArray readLogParts(qint64 cap, bool *opened, bool *tooLarge)
{
    *opened = false;
    *tooLarge = false;
    QByteArray text;
    for (const QString &path : {LogFile::older_path(), LogFile::path()}) {
        QFile part;
        if (!openReportFile(part, path, "log"))
            continue;
        *opened = true;
        bool partTooLarge = false;
        text += readCapped(part, cap, true, &partTooLarge);
        *tooLarge = *tooLarge || partTooLarge;
    }
    if (text.size() > cap) {
        *tooLarge = true;
        text = text.right(cap);
    }
    return text;
}
} // namespace

DumpSender::DumpSender(QObject *parent) : QObject(parent)
{
    const QString base = Http_singleton::instance()->get_crash_url();
    if (!base.isEmpty()) {
        QString text = base;
        while (text.endsWith(QLatin1Char('/')))
            text.chop(1);
        m_serviceUrl = QUrl(text + QStringLiteral("/traitement"));
    }
}

QString DumpSender::log_file_path()
{
    return LogFile::path();
}

QString DumpSender::boundary_for(const QList<QByteArray> &payloads)
{
    const auto clashes = [&payloads](const QByteArray &boundary) {
        for (const QByteArray &payload : payloads)
            if (payload.contains(boundary))
                return true;
        return false;
    };
    QByteArray boundary(kBoundary);
    // A random boundary of 32 digits cannot be hit twice in a row in practice;
    // the loop is bounded all the same.
    for (int attempt = 0; attempt < 16 && clashes(boundary); ++attempt) {
        boundary = QByteArray(27, '-');
        for (int i = 0; i < 32; ++i)
            boundary += char('0' + QRandomGenerator::system()->bounded(10));
    }
    return QString::fromLatin1(boundary);
}

void DumpSender::send(const QString &dumpPath)
{
    m_dumpPath = dumpPath;
    if (!m_serviceUrl.isValid()) {
        log("[ERROR] VURidoVizadu :: send :: no crash-report service address, nothing sent");
        Facts facts;
        facts.dumpGiven = !dumpPath.isEmpty();
        facts.networkError = QStringLiteral("aucune adresse de service de rapport");
        const Verdict result = verdict(facts);
        emit report_done(result.sent, result.reason, result.offeredAgain);
        deleteLater();
        return;
    }
    Http_singleton *state = Http_singleton::instance();
    QFile dump;
    int dumpError = 0;
    const bool dumpOpen = openReportFile(dump, dumpPath, "dump", &dumpError);
    // A dump given and not read leaves the report without what it is for.
    m_dumpReadError = !dumpPath.isEmpty() && !dumpOpen ? dumpError : 0;
    const QString logPath = log_file_path();
    bool logOpen = false;
    bool logTooLarge = false;
    // Decoded and encoded again: an invalid sequence becomes U+FFFD.
    const QByteArray logText = QString::fromUtf8(readLogParts(kMaxLogBytes, &logOpen, &logTooLarge)).toUtf8();

    QHash<QString, QString> fields;
    fields.insert(QStringLiteral("os"), QStringLiteral("OS ") + QSysInfo::productType() + QLatin1Char('_')
                                            + QSysInfo::kernelVersion() + QLatin1Char('_')
                                            + QSysInfo::currentCpuArchitecture());
    fields.insert(QStringLiteral("product_name"), state->get_product_name());
    const QString version = state->get_version();
    fields.insert(QStringLiteral("version"), version.isEmpty() ? QStringLiteral("1.0.0") : version);
    if (dumpOpen)
        fields.insert(QStringLiteral("dumpdate"),
                      QFileInfo(dumpPath).lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    if (!m_email.isEmpty())
        fields.insert(QStringLiteral("email"), m_email);
    if (!m_comment.isEmpty())
        fields.insert(QStringLiteral("comment"), m_comment);

    QByteArray logBytes;
    if (logOpen) {
        logBytes = logText;
        if (logTooLarge)
            log("[WARN] VURidoVizadu :: send :: log file too large, its last part is sent");
        fields.insert(QStringLiteral("sha_log"), Digest::hexHash(logBytes));
    }
    QByteArray dumpBytes;
    bool withDump = dumpOpen;
    if (dumpOpen) {
        bool tooLarge = false;
        dumpBytes = readCapped(dump, kMaxDumpBytes, false, &tooLarge);
        if (tooLarge) {
            withDump = false;
            m_dumpLeftOut = true;
            log(QStringLiteral("[WARN] VURidoVizadu :: send :: dump too large, not sent :: ") + dumpPath);
        }
    }
    m_withDump = withDump;
    if (withDump)
        fields.insert(QStringLiteral("sha_dump"), Digest::hexHash(dumpBytes));
    else if (logOpen)
        fields.insert(QStringLiteral("sha_dump"), Digest::hexHash(logBytes));

    QList<QByteArray> payloads{dumpBytes, logBytes};
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        payloads << it.value().toUtf8();
    const QByteArray boundary = boundary_for(payloads).toLatin1();

    QByteArray body;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        log(QStringLiteral("[INFO] VURidoVizadu :: send :: add to header :: ") + it.key() + QLatin1Char('/') + LogRedaction::redact_text(it.value()));
        body += "--" + boundary + "\r\n";
        body += "Content-Disposition: form-data; name=\"" + it.key().toUtf8() + "\"\r\n\r\n";
        body += it.value().toUtf8() + "\r\n";
    }
    if (withDump) {
        body += "--" + boundary + "\r\n";
        body += "Content-Disposition: form-data; name=\"upload_file_minidump\"; filename=\""
                + form_file_name(QFileInfo(dumpPath).baseName() + QStringLiteral(".dmp")) + "\"\r\n";
        body += "Content-Type: application/octet-stream\r\n\r\n";
        body += dumpBytes + "\r\n";
    }
    if (logOpen) {
        // The service needs the name, not where the user's home is.
        body += "--" + boundary + "\r\n";
        body += "Content-Disposition: form-data; name=\"upload_file_log\"; filename=\""
                + form_file_name(QFileInfo(logPath).fileName()) + "\"\r\n";
        body += "Content-Type: application/octet-stream\r\n\r\n";
        body += logBytes + "\r\n";
    }
    body += "--" + boundary + "--\r\n";

    QNetworkRequest request(m_serviceUrl);
    request.setSslConfiguration(UpdateNetwork::tlsConfiguration());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(m_uploadTimeoutMs);
    request.setRawHeader("Referer", m_serviceUrl.toString().toUtf8());
    request.setRawHeader("Content-Type", "multipart/form-data; boundary=" + boundary);
    request.setRawHeader("Content-Length", QByteArray::number(body.size()));
    m_network = new QNetworkAccessManager(this);
    m_reply = m_network->post(request, body);
    connect(m_reply, &QNetworkReply::finished, this, &DumpSender::slot_send_request_finished);
    connect(m_reply, &QNetworkReply::uploadProgress, this, &DumpSender::slot_uploadprogress);
    connect(m_reply, &QNetworkReply::errorOccurred, this, &DumpSender::slot_error);
}

QByteArray DumpSender::form_file_name(const QString &name)
{
    QByteArray out;
    for (const char c : name.toUtf8()) {
        if (c == '"')
            out += "%22";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out;
}

bool DumpSender::accepted(const QJsonObject &object)
{
    const QString status = object.value(QLatin1String("status")).toString();
    if (status.contains(QLatin1String("OK")))
        return true;
    const QJsonValue code = object.value(QLatin1String("status_info")).toObject().value(QLatin1String("error_code"));
    const int errorCode = code.isDouble() ? code.toInt(-1) : -1;
    return status.contains(QLatin1String("ERROR")) && errorCode == 4;
}

DumpSender::Verdict DumpSender::verdict(const Facts &facts)
{
    Verdict v;
    // The report is its dump: what kept the dump back is said first, even
    // when the log went or the service failed as well.
    if (facts.dumpGiven && facts.dumpReadError != 0) {
        v.reason = dumpReadReason(facts.dumpReadError);
        v.offeredAgain = facts.dumpReadError != ENOENT;
        return v;
    }
    if (facts.dumpTooLarge) {
        // It can never go: said once, with what to do, and not offered again.
        v.reason = QStringLiteral("le fichier dump dépasse %1 Mo, la taille que le service reçoit")
                       .arg(kMaxDumpBytes / (1024 * 1024));
        if (facts.dumpSetAside)
            v.reason += QStringLiteral(". Il ne vous sera plus proposé ; il est gardé sous %1 : transmettez-le au "
                                       "support par un autre moyen, ou supprimez-le")
                            .arg(facts.setAsidePath);
        v.offeredAgain = !facts.dumpSetAside;
        return v;
    }
    v.offeredAgain = facts.dumpGiven;
    if (facts.timedOut) {
        v.reason = QStringLiteral("le service n'a pas répondu en %1 s").arg(facts.timeoutSeconds);
        return v;
    }
    if (!facts.networkError.isEmpty()) {
        v.reason = facts.networkError;
        return v;
    }
    v.sent = facts.withDump ? facts.dumpTaken : facts.logTaken;
    if (!v.sent)
        v.reason = QStringLiteral("le service n'a pas accepté le rapport");
    v.offeredAgain = !v.sent && facts.dumpGiven;
    v.logEmptied = v.sent && facts.logTaken;
    return v;
}

QString DumpSender::set_aside_path(const QString &dumpPath)
{
    return dumpPath + QStringLiteral(".trop-volumineux");
}

void DumpSender::slot_send_request_finished()
{
    if (!m_reply)
        return;
    const QByteArray body = m_reply->readAll();
    const QNetworkReply::NetworkError error = m_reply->error();
    log(QStringLiteral("[INFO] VURidoVizadu :: send_request_finished + ") + LogRedaction::redact_json_text(body));
    // The verdicts count only in a reply that succeeded: a service failing
    // with an error status has not kept what its body claims, so nothing is
    // deleted and the user is told the report will come back.
    const bool delivered = error == QNetworkReply::NoError;
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    Facts facts;
    facts.dumpGiven = !m_dumpPath.isEmpty();
    facts.dumpReadError = m_dumpReadError;
    facts.dumpTooLarge = m_dumpLeftOut;
    facts.withDump = m_withDump;
    // A dump that did not go cannot have been taken, whatever the reply says.
    facts.dumpTaken = delivered && m_withDump
                      && accepted(object.value(QLatin1String("upload_file_minidump")).toObject());
    facts.logTaken = delivered && accepted(object.value(QLatin1String("upload_file_log")).toObject());
    // Nothing here aborts the upload: a cancelled reply is one whose service
    // stayed silent past the time-out, which Qt reports as a cancellation.
    facts.timedOut = error == QNetworkReply::OperationCanceledError;
    facts.timeoutSeconds = qMax(1, (m_uploadTimeoutMs + 999) / 1000);
    if (!delivered && !facts.timedOut) {
        // Qt's text names the whole address: the log keeps it, the user reads the host and the reason.
        log(QStringLiteral("[WARN] VURidoVizadu :: send_request_finished :: ")
            + LogRedaction::redact_text(m_reply->errorString()));
        facts.networkError = LogRedaction::shown_network_error(m_reply);
    }
    if (m_dumpLeftOut) {
        // Out of the files the next start offers, kept for the user to deal
        // with; a name an earlier dump set aside already holds is not replaced.
        // Nor a link standing at it: QFile::rename would copy the dump through
        // a dangling one to wherever it points, and call that a rename.
        for (int n = 1; n <= kSetAsideTries && !facts.dumpSetAside; ++n) {
            facts.setAsidePath = set_aside_path(m_dumpPath) + (n > 1 ? QStringLiteral("-%1").arg(n) : QString());
            const QFileInfo taken(facts.setAsidePath);
            facts.dumpSetAside = !taken.exists() && !taken.isSymLink()
                                 && WorkingFile::publish(m_dumpPath, facts.setAsidePath, WorkingFile::Existing::Keep);
        }
        if (!facts.dumpSetAside)
            log(QStringLiteral("[WARN] VURidoVizadu :: send_request_finished :: too large dump not set aside :: ")
                + m_dumpPath);
    }
    const Verdict result = verdict(facts);
    if (facts.dumpTaken) {
        log(QStringLiteral("[INFO] VURidoVizadu :: send_request_finished :: DUMPFILE IS OK + ") + m_dumpPath);
        if (!m_dumpPath.isEmpty() && QFile::exists(m_dumpPath))
            QFile::remove(m_dumpPath);
    }
    if (result.logEmptied)
        empty_log_file();
    m_reply->deleteLater();
    if (!result.sent)
        log(QStringLiteral("[WARN] VURidoVizadu :: send_request_finished :: report not sent :: ") + result.reason);
    emit finished();
    emit report_done(result.sent, result.reason, result.offeredAgain);
    deleteLater();
}

void DumpSender::slot_manager_request_finished(QNetworkReply *reply)
{
    log(QStringLiteral("[INFO] VURidoVizadu :: slot_manager_request_finished + ")
        + LogRedaction::redact_json_text(reply->readAll()));
}

void DumpSender::slot_uploadprogress(qint64 bytesSent, qint64 bytesTotal)
{
    log(QStringLiteral("[INFO] VURidoVizadu :: upload progress ") + QString::number(bytesSent) + QStringLiteral(" / ")
        + QString::number(bytesTotal));
}

void DumpSender::slot_error(QNetworkReply::NetworkError)
{
}

void DumpSender::empty_log_file()
{
    LogFile::empty();
}

void DumpSender::remove_dump(const QString &dumpPath)
{
    log(QStringLiteral("[INFO] VURidoVizadu :: remove dump :: check file ") + dumpPath);
    if (!dumpPath.isEmpty() && QFile::exists(dumpPath)) {
        log(QStringLiteral("[INFO] VURidoVizadu :: remove dump :: remove file ") + dumpPath);
        QFile::remove(dumpPath);
    }
    empty_log_file();
}

void DumpSender::start_program()
{
    log(QStringLiteral("[WARN] VURidoVizadu :: start_program :: not available on Linux, nothing started"));
}

void DumpSender::start_program_and_quit()
{
    log(QStringLiteral("[WARN] VURidoVizadu :: start_program_and_quit :: not available on Linux, nothing started"));
}
