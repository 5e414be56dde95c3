/*
 * Holds process-wide state and derives values from it: deployment paths, settings read from INI
 * files, service addresses and the User-Agent text. The external path and the nonce are read at
 * the time of each call, so they have to be set before the getters that depend on them. The nonce
 * enters the User-Agent twice, in clear and inside the hashed key.
 */
#include "app/Http_singleton.h"

#include "BuildSecrets.h"
#include "app/Log.h"
#include "app/LogRedaction.h"

#include <QAtomicPointer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QRandomGenerator>
#include <QSettings>
#include <QSysInfo>
#include <QUrl>

namespace {
// Stored with a double underscore for one blank, as the packaging tools keep it.
const char kStoredProductName[] = "OSTREL__DEDIZA";
}

Http_singleton *Http_singleton::instance()
{
    static QAtomicPointer<Http_singleton> self;
    // Never destroyed, as the instance itself: asked for from any thread,
    // until the process's very end.
    static QMutex *const creationLock = new QMutex;
    // Fast path without the lock. The acquire load pairs with the release store below, so a thread
    // that sees the pointer also sees a fully built object.
    if (Http_singleton *existing = self.loadAcquire())
        return existing;
    QMutexLocker locker(creationLock);
    // Another thread may have created the object while this one waited. The mutex already orders
    // the two, so a relaxed load is enough.
    if (!self.loadRelaxed())
        self.storeRelease(new Http_singleton);
    return self.loadRelaxed();
}

void Http_singleton::set_standalone(bool standalone)
{
    m_standalone = standalone;
    m_standaloneIsSet = true;
}

// With isSet false, get_use_vpn_domain answers false whatever value says.
void Http_singleton::set_use_vpn_domain(bool isSet, bool value)
{
    m_vpnDomainFlagIsSet = isSet;
    m_vpnDomainFlag = value;
}

QString Http_singleton::get_product_name() const
{
    return QString::fromLatin1(kStoredProductName).replace(QStringLiteral("__"), QStringLiteral(" "));
}

// Standalone is also the state before set_standalone is called, so the name is "config" until
// set_standalone(false).
QString Http_singleton::get_organization_name() const
{
    return is_standalone() ? QStringLiteral("config") : get_data_dir_name();
}

// The config file's value wins over the build default, and whichever is chosen must pass the same
// check. A refused override gives an empty text; it does not fall back to the default.
QString Http_singleton::https_setting(const QString &key, const QString &buildDefault) const
{
    const QString path = get_config_file_path();
    QString value = buildDefault;
    if (QFile::exists(path)) {
        QSettings conf(path, QSettings::IniFormat);
        value = conf.value(key, buildDefault).toString().trimmed();
    }
    // Strict mode rejects malformed text instead of repairing it. An http address fails on the
    // scheme, and an https one without a host fails on the host.
    const QUrl url(value, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 || url.host().isEmpty()) {
        log(QStringLiteral("[ERROR] Http_singleton :: ") + key + QStringLiteral(" :: refused, an https address is required :: ")
            + LogRedaction::redact_text(value));
        return QString();
    }
    return value;
}

QString Http_singleton::get_apps_url() const
{
    return https_setting(QStringLiteral("update/apps_url"),
                         QStringLiteral("https://%1/kwapps/").arg(QString::fromLatin1(BuildSecrets::storeHost)));
}

QString Http_singleton::get_crash_url() const
{
    return https_setting(QStringLiteral("update/crash_url"), QString::fromLatin1(BuildSecrets::crashUrl));
}

QString Http_singleton::get_data_dir_path() const
{
    return QDir::homePath() + QStringLiteral("/.") + get_data_dir_name();
}

// Each character is one hexadecimal digit, so a length of 16 carries 64 random bits from the
// system's generator. Zero or a negative length clears the nonce.
void Http_singleton::generate_nonce(int length)
{
    static const char digits[] = "0123456789abcdef";
    QString nonce;
    if (length > 0) {
        nonce.reserve(length);
        QRandomGenerator *secure = QRandomGenerator::system();
        for (int i = 0; i < length; ++i)
            nonce.append(QLatin1Char(digits[secure->bounded(16)]));
    }
    m_nonce = nonce;
}

QString Http_singleton::get_config_file_path() const
{
    return m_externalPath + QStringLiteral("external/config.conf");
}

QString Http_singleton::get_icon_path() const
{
    return m_externalPath + QStringLiteral("external/icon.png");
}

// A file that does not exist and a key that is absent both give the fallback.
QString Http_singleton::app_conf_value(const QString &key, const QString &fallback) const
{
    const QString path = m_externalPath + QStringLiteral("external/app.conf");
    if (!QFile::exists(path))
        return fallback;
    QSettings conf(path, QSettings::IniFormat);
    return conf.value(key, fallback).toString();
}

QString Http_singleton::get_background_color() const
{
    return app_conf_value(QStringLiteral("background"), QStringLiteral("#555555"));
}

QString Http_singleton::get_line_favorite_color() const
{
    return app_conf_value(QStringLiteral("line-favorite"), QStringLiteral("#FFFFFF"));
}

QString Http_singleton::hash_sha256(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// The time is taken once and handed on, because the same text must appear in clear and inside the
// key.
QString Http_singleton::get_user_agent(const QString &value, bool withValue) const
{
    const QString accessTime = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"));
    return build_user_agent(accessTime, value, withValue);
}

QString Http_singleton::build_user_agent(const QString &accessTime, const QString &value, bool withValue) const
{
    // The parts are joined without separators in this order: product, time, nonce, secret, then
    // the optional value. Any change of order or format changes the key, and the server's
    // recomputed one would no longer match.
    QString keyInput = QStringLiteral("OSTREL-DEDIZA") + accessTime + m_nonce
        + QString::fromLatin1(BuildSecrets::userAgentSecret);
    // An empty value gives the same key as withValue false.
    if (withValue && !value.isEmpty())
        keyInput += value;

    return QStringLiteral("OSTREL-DEDIZA-") + get_version()
        + QStringLiteral(" (")
        + QStringLiteral("OS ") + QSysInfo::productType() + QLatin1Char('_') + QSysInfo::kernelVersion()
        + QLatin1Char('_') + QSysInfo::currentCpuArchitecture()
        + QStringLiteral("; ravevu_time ") + accessTime
        + QStringLiteral("; nonce ") + m_nonce
        + QStringLiteral("; ravevu_key ") + hash_sha256(keyInput)
        + QStringLiteral(")");
}
