#include "app/Main.h"
#include "support/RunningProgram.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// What the X server's OpenGL is, as the program's own probe reads it.
QString gl_renderer_here()
{
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!surface.isValid() || !context.create() || !context.makeCurrent(&surface))
        return QString();
    const auto *name = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
    const QString renderer = QString::fromLatin1(name ? name : "");
    context.doneCurrent();
    return renderer;
}

} // namespace

// The renderer the real program takes on a private X server, whose only
// OpenGL is Mesa's software rasteriser: its own software renderer in the
// default mode, said in one line; what the user names (the stored render
// mode, Qt's own variables in the environment) kept, whatever that OpenGL.
class TestStartupRenderer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X server (run_on_private_display.sh)");
        const QString renderer = gl_renderer_here();
        if (!Startup::is_software_rasteriser(renderer))
            QSKIP(qPrintable(QStringLiteral("the X server's OpenGL is not a software rasteriser: ") + renderer));
    }

    void theRendererFollowsTheUserThenTheOpenGL_data()
    {
        QTest::addColumn<QString>("renderSetting");
        QTest::addColumn<QString>("variable"); // NAME=value, or nothing
        QTest::addColumn<QString>("renderer"); // what the renderer line says
        QTest::addColumn<int>("told");         // lines telling the software rasteriser was avoided
        QTest::newRow("default mode") << "" << "" << "Software" << 1;
        QTest::newRow("the stored render mode OpenGL") << "OpenGL" << "" << "OpenGL" << 0;
        QTest::newRow("QSG_RHI_BACKEND=opengl") << "" << "QSG_RHI_BACKEND=opengl" << "OpenGL" << 0;
        QTest::newRow("QT_QUICK_BACKEND=rhi") << "" << "QT_QUICK_BACKEND=rhi" << "OpenGL" << 0;
        QTest::newRow("QT_QUICK_BACKEND=software") << "" << "QT_QUICK_BACKEND=software" << "Software" << 0;
    }
    void theRendererFollowsTheUserThenTheOpenGL()
    {
        QFETCH(QString, renderSetting);
        QFETCH(QString, variable);
        QFETCH(QString, renderer);
        QFETCH(int, told);
        QTemporaryDir home;
        if (!renderSetting.isEmpty()) {
            QDir().mkpath(home.path() + QStringLiteral("/external"));
            QSettings ini(home.path() + QStringLiteral("/external/config.conf"), QSettings::IniFormat);
            ini.setValue(QStringLiteral("hardware_decode/hardware_decoder"), renderSetting);
        }
        // Only the row's own variable, whatever the run's environment holds.
        QList<QPair<QString, QString>> environment{{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")},
                                                   {QStringLiteral("QT_QUICK_BACKEND"), QString()},
                                                   {QStringLiteral("QSG_RHI_BACKEND"), QString()},
                                                   {QStringLiteral("QMLSCENE_DEVICE"), QString()}};
        if (!variable.isEmpty())
            environment << qMakePair(variable.section('=', 0, 0), variable.section('=', 1));
        RunningProgram program(home.path(), {QStringLiteral("--disable_autoupdate")}, environment);
        QVERIFY2(program.waitForLog(QStringLiteral("[INFO] Application :: new window :: show")), qPrintable(program.logText()));
        const QString log = program.logText();
        // The line ends with the name: "renderer :: OpenGL" also begins the
        // line that tells the software rasteriser.
        QVERIFY2(log.contains(QStringLiteral("[INFO] MAIN :: renderer :: ") + renderer + QLatin1Char('"')), qPrintable(log));
        QCOMPARE(log.count(QStringLiteral("is a software rasteriser (")), told);
    }
};

OSTREL_TEST(TestStartupRenderer)
#include "tst_startup_renderer.moc"
