// The QML player's front-end logic under Qt Quick Test, over the compiled
// PlayerOstrel module and a scripted controller.
#include "FakeVideoWidget.h"
#include "qmlplayer/AppInfo.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

class Setup : public QObject
{
    Q_OBJECT
public slots:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qml/Kwplayer/"));
        auto *fake = new FakeVideoWidget(engine);
        engine->rootContext()->setContextProperty(QStringLiteral("videoWidget"), fake);
        // The program's own object, so that the module's library is loaded.
        engine->rootContext()->setContextProperty(QStringLiteral("AppInfo"), new AppInfo(engine));
    }
};

QUICK_TEST_MAIN_WITH_SETUP(tst_qmlplayer_quick, Setup)

#include "tst_qmlplayer_quick.moc"
