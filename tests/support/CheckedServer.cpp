/*
 * Registers the check's reply on the server before starting a ConnectionTest against its base
 * address, then waits until that address counts as tested; the ConnectionTest is a local that
 * lives through the wait.
 */
#include "support/CheckedServer.h"

#include "connection/ConnectionTest.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"

namespace ostrel::test {

bool passConnectionCheck(TestHttpServer &server, int timeoutMs)
{
    static const QString check = QStringLiteral("/bin/kwservercheck.php");
    server.on("POST", check, HttpReply::json(R"({"state":"ready"})"));
    const QUrl base = server.baseUrl();
    ConnectionTest test;
    test.set_ssl_check(true);
    test.urlExists(base.toString(), check, timeoutMs, base.scheme() == QLatin1String("https"));
    return waitUntil([&] { return ConnectionTest::is_tested_server(base); }, timeoutMs);
}

} // namespace ostrel::test
