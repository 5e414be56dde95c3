/*
 * Builds the player's widget tree, ties the controller, the canvas and the QML scenes together,
 * and takes them apart again in a fixed order. Decoded pictures reach the canvas through a queued
 * signal of the controller's stream reader, while the QML scenes call the same controller through
 * context names. The constructor has to publish those names before it loads a scene that uses
 * them. Panel changes come back from QML as a signal and only move the splitter. The destructor
 * first cuts the incoming signals, then frees views, helpers and engine by hand.
 */
#include "qmlplayer/KW_Player_qmlpresentation.h"

#include "app/Log.h"
#include "canvas/Canvas.h"
#include "qmlplayer/AppInfo.h"
#include "qmlplayer/KWFolderDialogController.h"
#include "qmlplayer/KWPlayerInferfaceController.h"
#include "qmlplayer/PreviewPopup.h"
#include "recordings/KWStreamReadAndControl.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSplitter>
#include <QVBoxLayout>
#include <QtDebug>

namespace {
// Ends with a slash because the QML file names are appended to it as they are.
const char *const kQmlFolder = "qrc:/qml/Kwplayer/PlayerOstrel/";
}

KW_Player_qmlpresentation::KW_Player_qmlpresentation(QWidget *parent)
    : QWidget(parent)
{
    setStyleSheet(QStringLiteral("background-color:black"));

    qml_engine = new QQmlEngine(this);
    qml_engine->addImportPath(QStringLiteral("qrc:/qml/Kwplayer/"));
    // With this as context object, the connection ends with the widget even if the engine outlives
    // it for a moment.
    connect(qml_engine, &QQmlEngine::warnings, this, [](const QList<QQmlError> &warnings) {
        for (const QQmlError &error : warnings)
            qWarning().noquote() << "[QML][warning]" << error.toString();
    });

    canvas = new Canvas(this);
    canvas->setStream_start(false);
    canvas->set_zoom(true);
    canvas->set_player_mode();
    canvas->set_fullscreen_enable(false);
    canvas->set_aspect_ratio(true);

    // The controller, the pop-up and the folder dialog controller get no parent here, so the
    // destructor has to delete them.
    controller = new KWPlayerInferfaceController;
    preview_popup = new PreviewPopup;
    app_info = new AppInfo(this);
    folder_dialog_controller = new KWFolderDialogController;

    controller->set_canvas(canvas);
    // The cast picks the ten-argument displayFrame. Being queued, the slot runs later from the
    // canvas thread's event loop, and only the buffer's pointer is stored in the event, not its
    // pixels.
    connect(controller->get_kwstream_reader(), &KWStreamReadAndControl::set_display_frame, canvas,
            qOverload<uint8_t *, int, int, int, QString, QString, bool, int, double, bool>(&Canvas::displayFrame),
            Qt::QueuedConnection);

    QQmlContext *root = qml_engine->rootContext();
    // Both videoController and videoWidget lead to the same controller object.
    root->setContextProperty(QStringLiteral("videoController"), controller);
    root->setContextProperty(QStringLiteral("videoWidget"), controller);
    root->setContextProperty(QStringLiteral("previewPopup"), preview_popup);
    root->setContextProperty(QStringLiteral("KWFolderDialogController"), folder_dialog_controller);
    root->setContextProperty(QStringLiteral("AppInfo"), app_info);

    timeline_view = makeView(QUrl(QLatin1String(kQmlFolder) + QStringLiteral("TimelineView.qml")),
                             {QStringLiteral("videoController")});
    // Equal minimum and maximum pin the timeline to 250 px, so the canvas takes all the height
    // left over.
    timeline_view->setMinimumHeight(250);
    timeline_view->setMaximumHeight(250);

    side_panel_view = makeView(QUrl(QLatin1String(kQmlFolder) + QStringLiteral("SidePanel.qml")),
                               {QStringLiteral("videoController"), QStringLiteral("previewPopup")});
    side_panel_view->rootContext()->setContextProperty(QStringLiteral("mainWindow"), this);
    // The signal is declared in QML, so it can only be connected by its text. The root object is
    // null when the scene failed to load.
    if (QQuickItem *panel = side_panel_view->rootObject())
        connect(panel, SIGNAL(panelStateChanged(bool)), this, SLOT(onPanelStateChanged(bool)));

    auto *right = new QWidget(this);
    auto *column = new QVBoxLayout(right);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(canvas, 1);
    column->addWidget(timeline_view, 0);

    splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(side_panel_view);
    splitter->addWidget(right);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setCollapsible(0, false);
    splitter->setCollapsible(1, false);
    // Handle 1 lies between the two panes. Disabled, it cannot be dragged, and the widths change
    // only through setSizes.
    splitter->handle(1)->setEnabled(false);
    splitter->setSizes({350, 900});

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(splitter);
}

// Sets the names before the source, so that the scene's bindings find them while it loads. A view
// is returned even when loading fails; its root object is then null, which callers have to check.
QQuickWidget *KW_Player_qmlpresentation::makeView(const QUrl &source, const QStringList &contextNames)
{
    auto *view = new QQuickWidget(qml_engine, this);
    view->setResizeMode(QQuickWidget::SizeRootObjectToView);
    view->setClearColor(Qt::transparent);
    view->setAttribute(Qt::WA_OpaquePaintEvent, false);
    view->setAttribute(Qt::WA_TranslucentBackground, false);
    for (const QString &name : contextNames) {
        // Any name other than previewPopup is bound to the controller, so a new kind of object
        // needs its own case here.
        QObject *object = name == QLatin1String("previewPopup") ? static_cast<QObject *>(preview_popup)
                                                                 : static_cast<QObject *>(controller);
        view->rootContext()->setContextProperty(name, object);
    }
    view->setSource(source);
    if (view->status() == QQuickWidget::Error) {
        for (const QQmlError &error : view->errors())
            qWarning().noquote() << "[QML] Error loading" << source.toString() << ":" << error.toString();
    }
    return view;
}

void KW_Player_qmlpresentation::onPanelStateChanged(bool isOpen)
{
    if (!side_panel_view || !splitter)
        return;
    // Before the widget has a width, 1250 stands in, the sum of the constructor's 350 and 900.
    // Closing the panel at that width gives 100 and 1150.
    const int total = width() > 0 ? width() : 1250;
    const int side = isOpen ? 350 : 100;
    splitter->setSizes({side, total - side});
}

KW_Player_qmlpresentation::~KW_Player_qmlpresentation()
{
    log("[INFO] Kwplayer Presentation :: destroy");
    // From here on a scene being torn down can no longer call onPanelStateChanged.
    if (side_panel_view && side_panel_view->rootObject())
        disconnect(side_panel_view->rootObject(), nullptr, this, nullptr);
    // Stops new pictures from being queued; those already posted to the canvas are discarded when
    // it is deleted.
    if (controller && controller->get_kwstream_reader() && canvas)
        disconnect(controller->get_kwstream_reader(), &KWStreamReadAndControl::set_display_frame, canvas, nullptr);

    // The views go before the objects their QML names, and the engine last.
    // Qt's software scene graph (no GPU) frees a picture's texture only at a
    // scene sync after the picture has left the image cache, and a view that
    // goes leaves the others behind: the scenes are emptied, the pictures
    // they showed dropped from the cache, and each view synced once more.
    QQuickWindow *scene = nullptr;
    for (QQuickWidget *view : {timeline_view, side_panel_view}) {
        if (!view)
            continue;
        view->setSource(QUrl());
        scene = view->quickWindow();
    }
    if (scene)
        scene->releaseResources();
    // Goes through the members' addresses so that each one can be set to null once its view is
    // deleted.
    for (QQuickWidget **view : {&timeline_view, &side_panel_view}) {
        if (!*view)
            continue;
        QQuickWindow *window = (*view)->quickWindow();
        // Grabbing renders the emptied scene, which forces the sync that frees the textures; only
        // the software renderer needs it.
        if (window && window->rendererInterface()
            && window->rendererInterface()->graphicsApi() == QSGRendererInterface::Software)
            (*view)->grabFramebuffer();
        delete *view;
        *view = nullptr;
    }
    // The controller outlives the canvas by a few lines, so it has to let go of the pointer first.
    if (controller)
        controller->set_canvas(nullptr);
    // Deleting a child takes it out of its parent's list, so the QWidget destructor does not
    // delete it a second time.
    delete canvas;
    canvas = nullptr;
    delete folder_dialog_controller;
    folder_dialog_controller = nullptr;
    delete preview_popup;
    preview_popup = nullptr;
    delete app_info;
    app_info = nullptr;
    delete controller;
    controller = nullptr;
    delete qml_engine;
    qml_engine = nullptr;
}
