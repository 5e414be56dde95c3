#pragma once

#include <QWidget>

class AppInfo;
class Canvas;
class KWFolderDialogController;
class KWPlayerInferfaceController;
class PreviewPopup;
class QQmlEngine;
class QQuickWidget;
class QSplitter;
class QUrl;

// The QML player of the "KWPLAYER" tab: one QML engine serving two views, the
// side panel on the left and the timeline under the video canvas on the
// right, around the player controller and its helpers, which QML reaches by
// name.
class KW_Player_qmlpresentation : public QWidget
{
    Q_OBJECT
public:
    explicit KW_Player_qmlpresentation(QWidget *parent = nullptr);
    ~KW_Player_qmlpresentation() override;

    // For the tests and the container.
    KWPlayerInferfaceController *get_controller() const { return controller; }
    Canvas *get_canvas() const { return canvas; }
    PreviewPopup *get_preview_popup() const { return preview_popup; }
    QQuickWidget *get_side_panel_view() const { return side_panel_view; }
    QQuickWidget *get_timeline_view() const { return timeline_view; }
    QSplitter *get_splitter() const { return splitter; }
    QQmlEngine *get_qml_engine() const { return qml_engine; }

public slots:
    // The side panel opened (350 px) or closed (100 px).
    void onPanelStateChanged(bool isOpen);

private:
    QQuickWidget *makeView(const QUrl &source, const QStringList &contextNames);

    QQmlEngine *qml_engine = nullptr;
    QQuickWidget *timeline_view = nullptr;
    QQuickWidget *side_panel_view = nullptr;
    QSplitter *splitter = nullptr;
    Canvas *canvas = nullptr;
    KWPlayerInferfaceController *controller = nullptr;
    PreviewPopup *preview_popup = nullptr;
    AppInfo *app_info = nullptr;
    KWFolderDialogController *folder_dialog_controller = nullptr;
};
