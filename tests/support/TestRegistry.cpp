/*
 * Holds the process-wide list of test classes, in registration order.
 */
#include "support/TestRegistry.h"

#include <vector>

namespace ostrel::test {

static std::vector<RegisteredTest> &registry()
{
    // Built on first call, so static initialisers in other files can register in whatever order
    // they run.
    static std::vector<RegisteredTest> tests;
    return tests;
}

int register_test(const char *name, TestFactory factory, const QMetaObject *meta)
{
    registry().push_back({name, std::move(factory), meta});
    return int(registry().size());
}

const std::vector<RegisteredTest> &registered_tests()
{
    return registry();
}

} // namespace ostrel::test
