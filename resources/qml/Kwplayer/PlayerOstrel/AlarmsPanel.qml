import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import PlayerOstrel 1.0
import "components"

// The alarms tab: the day's alarm pictures of the chosen camera.
Item {
    id: alarmsPanel
    property var videoWidget: null
    property alias rows: alarmModel
    property alias list: alarmList

    ListModel { id: alarmModel }

    // A file URL of a local path, whatever its characters.
    function fileUrl(path) {
        if (!path)
            return ""
        var absolute = path.charAt(0) === "/" ? path : "/" + path
        return "file://" + absolute.split("/").map(encodeURIComponent).join("/")
    }

    function loadAlarms() {
        if (!videoWidget || typeof videoWidget.day_alarm_list_string !== "function") {
            console.warn("[AlarmsPanel] videoWidget non valide")
            return
        }
        var alarms = videoWidget.day_alarm_list_string()
        alarmModel.clear()
        if (!alarms || alarms.length === 0) {
            console.log("[AlarmsPanel] Aucune alarme à afficher")
            return
        }
        for (var i = 0; i < alarms.length; ++i) {
            var a = alarms[i]
            if (!a || !a.datetime || !a.thumbnail)
                continue
            alarmModel.append({
                timestamp: String(a.datetime),
                type: a.type !== undefined ? String(a.type) : "",
                severity: a.severity !== undefined ? String(a.severity) : "",
                imagePath: a.image !== undefined ? String(a.image) : "",
                thumbnailPath: String(a.thumbnail),
                cameraId: a.cameraId !== undefined ? String(a.cameraId) : ""
            })
        }
    }

    Connections {
        target: AppState
        function onCurrentAlarmsChanged() { alarmsPanel.loadAlarms() }
    }
    Connections {
        target: alarmsPanel.videoWidget
        ignoreUnknownSignals: true
        function onDataChanged() { alarmsPanel.loadAlarms() }
    }

    Rectangle {
        anchors.fill: parent
        color: "#1a1a1a"
        radius: 10
        clip: true

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 10
            spacing: 15

            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                color: "#444444"
            }

            ListView {
                id: alarmList
                objectName: "alarmList"
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: 12
                clip: true
                rightMargin: 8
                model: alarmModel

                delegate: Item {
                    id: row
                    width: alarmList.width - 8
                    height: width * 9 / 16

                    Rectangle {
                        id: rowFrame
                        anchors.fill: parent
                        radius: 12
                        clip: true
                        color: "black"

                        Image {
                            anchors.fill: parent
                            source: alarmsPanel.fileUrl(thumbnailPath)
                            fillMode: Image.PreserveAspectCrop
                            asynchronous: true
                            cache: true
                            sourceSize: Qt.size(row.width, row.height)
                        }
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: if (alarmsPanel.videoWidget) alarmsPanel.videoWidget.set_kwstream_reader_read_timestamp(timestamp)
                        }
                        Rectangle {
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.bottom: parent.bottom
                            height: 32
                            color: "#333333"
                            opacity: 0.8
                        }
                        RowLayout {
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.bottom: parent.bottom
                            height: 32
                            anchors.leftMargin: 8
                            anchors.rightMargin: 8
                            spacing: 8
                            Text { text: AppState.datePart(timestamp); color: "white"; font.pixelSize: 14 }
                            Text { text: AppState.timePart(timestamp); color: "white"; font.pixelSize: 14 }
                            Item { Layout.fillWidth: true }
                            Rectangle {
                                objectName: "openAlarmButton"
                                width: 24
                                height: 24
                                radius: 12
                                color: "transparent"
                                border.color: Qt.rgba(1, 1, 1, 0.4)
                                border.width: 1
                                Text { anchors.centerIn: parent; text: "↓"; color: "white"; font.pixelSize: 16 }
                                MouseArea {
                                    anchors.fill: parent
                                    cursorShape: Qt.PointingHandCursor
                                    onClicked: if (alarmsPanel.videoWidget) alarmsPanel.videoWidget.open_alarm_popup(imagePath)
                                }
                            }
                        }
                    }
                }
            }
        }

        ScrollBarOstrel {
            flickable: alarmList
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            anchors.margins: 10
            anchors.topMargin: 26
        }
    }

    Component.onCompleted: console.log("[AlarmsPanel] Initialisation - En attente de sélection de date et caméra")
}
