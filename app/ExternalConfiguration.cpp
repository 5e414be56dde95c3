/*
 * Finds the deployment file in a fixed order of places, deciphers it and turns its JSON into a
 * process-wide USB switch and a list of servers. Construction does the whole reading: the search
 * gives a path, the path gives plain text, and the parsed entries go to Http_singleton and to
 * m_servers. A file that is not found or does not decipher leaves the list empty, with no error
 * raised to the caller. The writer builds the same two arrays the reader looks up.
 */
#include "app/ExternalConfiguration.h"

#include "app/Encrypt.h"
#include "app/ExternalServer.h"
#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/LogRedaction.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const char kFileName[] = "kwconfiguration.bin";

// A missing key and a value of another type both give empty text: a port written as 8080 without
// quotes reads as empty, "8080" reads as it stands.
QString text_of(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

} // namespace

ExternalConfiguration::ExternalConfiguration()
{
    const QFileInfo file = search_configuration_file();
    // A search without result gives an empty QFileInfo, for which exists() is false, so nothing is
    // read.
    if (file.exists() && file.isFile())
        get_configuration_array(file.filePath());
}

ExternalConfiguration::~ExternalConfiguration()
{
    // get_server_list() hands out copies of the list that hold these same pointers; they must not
    // be used once this has run.
    qDeleteAll(m_servers);
}

QFileInfo ExternalConfiguration::search_configuration_file() const
{
    log("[INFO] External Configuration :: search and get configuration file");
    const QString name = QLatin1String(kFileName);
    // The deployment folder beside the working directory wins, then the
    // user's data folder, then the working directory itself.
    const QStringList candidates{
        QStringLiteral("external/") + name,
        QDir::homePath() + QStringLiteral("/.") + Http_singleton::instance()->get_data_folder_name() + QLatin1Char('/') + name,
        name,
    };
    // The first name that exists ends the search. Files are not merged, and one that then fails to
    // decipher does not send the reading on to the next place.
    for (const QString &candidate : candidates) {
        const QFileInfo info(candidate);
        if (info.exists())
            return info;
    }
    log("[INFO] External Configuration :: search and get configuration file :: no configuration file detected");
    return QFileInfo();
}

// Appends to m_servers without clearing it, so a second call adds its servers after those of the
// first.
void ExternalConfiguration::get_configuration_array(const QString &path)
{
    log(QStringLiteral("[INFO] External Configuration :: get configuration array ") + path);
    const QByteArray plain = Encrypt().decrypt_file(QFile::encodeName(path).constData());
    // Empty stands for a failure as well as for a file with no content; both leave the switch and
    // the list as they were.
    if (plain.isEmpty()) {
        log(QStringLiteral("[WARN] External Configuration :: get configuration array :: decrypted values empty :: ")
            + QString::fromUtf8(plain));
        return;
    }
    log(QStringLiteral("[INFO] External Configuration :: get configuration array :: decrypted values :: ")
        + LogRedaction::redact_json_text(plain));

    // Text that is not a JSON object becomes an empty object, and a missing key an empty array, so
    // the loops below then run zero times.
    const QJsonObject root = QJsonDocument::fromJson(plain).object();
    for (const QJsonValue &value : root.value(QStringLiteral("kwconfiguration")).toArray()) {
        const QJsonValue flag = value.toObject().value(QStringLiteral("display_only_usb_device_in_transmission"));
        // A missing flag, or one that is not a JSON boolean such as 1 or "true", counts as off.
        // With several entries the last one decides; with none the switch is not touched.
        const bool only = flag.isBool() ? flag.toBool() : false;
        Http_singleton::instance()->set_display_only_usb_device(only);
        log(QStringLiteral("[INFO] External Configuration :: get configuration array :: is "
                           "display_only_usb_device_in_transmission_active active :: ")
            + QLatin1String(only ? "1" : "0"));
    }
    for (const QJsonValue &value : root.value(QStringLiteral("kwserverlist")).toArray()) {
        const QJsonObject object = value.toObject();
        // Made without a parent: the list is the only owner, and the destructor frees it.
        auto *server = new ExternalServer;
        server->set_name(text_of(object, "name"));
        server->set_address(text_of(object, "address"));
        server->set_port(text_of(object, "port"));
        log(QStringLiteral("[INFO] External Configuration :: get configuration array :: server :: ") + server->get_name()
            + QStringLiteral(" // ") + server->get_address() + QLatin1Char(':') + server->get_port());
        m_servers.append(server);
    }
}

void ExternalConfiguration::create_configuration_array(const QString &output_path, const QString &name,
                                                       const QString &address, const QString &port) const
{
    log(QStringLiteral("[INFO] External Configuration :: create configuration array :: output file path    ")
        + output_path);
    // Each part is an array of one object because the reader walks arrays, and the port stays text
    // because the reader takes a number as empty.
    QJsonObject root;
    root.insert(QStringLiteral("kwconfiguration"),
                QJsonArray{QJsonObject{{QStringLiteral("display_only_usb_device_in_transmission"), true}}});
    root.insert(QStringLiteral("kwserverlist"),
                QJsonArray{QJsonObject{{QStringLiteral("name"), name},
                                       {QStringLiteral("address"), address},
                                       {QStringLiteral("port"), port}}});
    const QByteArray json = QJsonDocument(root).toJson(QJsonDocument::Compact);
    log(QStringLiteral("[INFO] External Configuration :: create configuration array :: value  ") + QString::fromUtf8(json));
    Encrypt().encrypt_to_file(json, QFile::encodeName(output_path).constData());
}
