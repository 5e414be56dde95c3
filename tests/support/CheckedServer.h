#pragma once

// Makes a test server one the user connected to: it answers the client's
// connection check as a server does, and a real connection check runs
// against it. Only such a server's pages may use the session (page bridge,
// saved workspaces, client certificate).
//
//   QVERIFY(ostrel::test::passConnectionCheck(server));

namespace ostrel::test {

class TestHttpServer;

bool passConnectionCheck(TestHttpServer &server, int timeoutMs = 15000);

} // namespace ostrel::test
