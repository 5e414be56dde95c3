// libFuzzer target for the files the client reads from its own disk that a
// deployment, an earlier version or another user may have written. The
// first byte says what the rest is:
//   0  a file under the file cipher (any bytes, decipherment errors)
//   1  a text under the stream cipher (deployment and favourite keys)
//   2  the deciphered text of the deployment configuration
//   3  the deployment line files (pin.conf, ext.conf) and shortcuts.conf
//   4  a favourites export (".kwfav") to import, then read back as favourites
#include "FuzzSupport.h"

#include "BuildSecrets.h"
#include "app/Encrypt.h"
#include "app/ExternalConfiguration.h"
#include "app/ExternalPincode.h"
#include "app/ExternalServer.h"
#include "app/ExternalShortcuts.h"
#include "app/ExternalUrls.h"
#include "app/StreamCipher.h"
#include "connection/SettingsImportExport.h"
#include "settings/Settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const fuzz::Input in = fuzz::input(data, size, 5);
    if (in.empty)
        return 0;
    const QByteArray &content = in.content;
    // The deployment files are looked for under external/ of the working folder.
    QDir(QStringLiteral("external")).removeRecursively();
    QDir().mkpath(QStringLiteral("external"));

    switch (in.kind) {
    case 0: {
        const QString path = fuzz::write_file(QStringLiteral("journal.json"), content);
        (void)Encrypt().decrypt_file(path);
        break;
    }
    case 1: {
        const QString text = QString::fromLatin1(content);
        (void)StreamCipher(BuildSecrets::streamKeyDeployment).decrypt_to_string(text);
        (void)StreamCipher(BuildSecrets::streamKeyFavorites).decrypt_to_bytes(content);
        break;
    }
    case 2: {
        Encrypt().encrypt_to_file(content, QStringLiteral("external/kwconfiguration.bin"));
        ExternalConfiguration deployment;
        for (ExternalServer *server : deployment.get_server_list()) {
            (void)server->get_address();
            (void)server->get_port();
        }
        break;
    }
    case 3: {
        for (const char *name : {"external/pin.conf", "external/ext.conf", "external/shortcuts.conf"}) {
            QFile f(QString::fromLatin1(name));
            if (f.open(QIODevice::WriteOnly))
                f.write(content);
        }
        ExternalPincode pin;
        ExternalUrls urls;
        ExternalShortcuts shortcuts;
        (void)shortcuts.get_shortcuts();
        shortcuts.parse_shortcuts_list(QString::fromUtf8(content).split(QLatin1Char('\n')));
        break;
    }
    case 4: {
        const QString path = fuzz::write_file(QStringLiteral("export.kwfav"), content);
        (void)import_settings_from(path);
        fuzz::settle();
        Settings settings;
        for (const QString &group : settings.get_favoris_group_names())
            (void)settings.get_favoris_list_for_group(group);
        for (const QString &key : settings.get_favoris_keys())
            (void)settings.get_favoris(key);
        (void)settings.get_global_favorites_groupnames();
        break;
    }
    }
    fuzz::settle();
    return 0;
}
