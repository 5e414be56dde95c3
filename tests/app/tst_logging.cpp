#include "app/Http_singleton.h"
#include "app/Log.h"
#include "support/TestRegistry.h"

#include <QtTest>

class TestLogging : public QObject
{
    Q_OBJECT
private slots:
    void state_object_is_one_per_process()
    {
        QCOMPARE(Http_singleton::instance(), Http_singleton::instance());
    }
};

OSTREL_TEST(TestLogging)
#include "tst_logging.moc"
