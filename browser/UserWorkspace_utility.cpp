#include "browser/UserWorkspace_utility.h"

#include "app/Log.h"

UserWorkspace_utility::UserWorkspace_utility(const QString &protocol, const QString &address, const QString &port)
{
    if (protocol.isEmpty() || address.isEmpty() || port.isEmpty()) {
        log("[WARN] UserWorkspace_utility :: url server failed to allocate");
        return;
    }
    url_server = protocol + "://" + address + ":" + port;
}

void UserWorkspace_utility::restore_user_workspace(QWidget *, const QString &)
{
    log("[INFO] UserWorkspace_utility :: restore user workspace :: not available in this build");
}
