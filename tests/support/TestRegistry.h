#pragma once

#include <QObject>

#include <functional>
#include <vector>

// Test classes register themselves with OSTREL_TEST(Class); the shared main
// of each test executable runs every registered class, or only the classes
// named on the command line (e.g. `tst_app TestLogging -v2`), all but those
// left out with `-except Class` or `-except Class::function`.
namespace ostrel::test {

using TestFactory = std::function<QObject *()>;

int register_test(const char *name, TestFactory factory, const QMetaObject *meta);

struct RegisteredTest
{
    const char *name;
    TestFactory factory;
    const QMetaObject *meta; // its test functions, without making one
};
const std::vector<RegisteredTest> &registered_tests();

} // namespace ostrel::test

#define OSTREL_TEST(Class) \
    static const int ostrel_test_registration_##Class = \
        ::ostrel::test::register_test(#Class, [] { return static_cast<QObject *>(new Class); }, &Class::staticMetaObject);
