#include "player/PlayerInfo.h"

#include "app/Http_singleton.h"

PlayerInfo &PlayerInfo::instance()
{
    // A function-local static is created once even when threads race to it.
    static PlayerInfo *info = new PlayerInfo;
    return *info;
}

QString PlayerInfo::version()
{
    return Http_singleton::instance()->get_version();
}

QString PlayerInfo::product_name()
{
    return QStringLiteral("OSTREL DEDIZA");
}
