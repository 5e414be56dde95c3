import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import PlayerOstrel 1.0
import "components"

// The markers tab: the day's tags of the chosen camera.
Item {
    id: markersPanel
    property var videoWidget: null
    property alias rows: markerModel
    property alias list: markerList

    ListModel { id: markerModel }

    function loadMarkers() {
        if (!videoWidget || typeof videoWidget.day_tags_list_string !== "function") {
            console.warn("[MarkersPanel] videoWidget non valide")
            return
        }
        var tags = videoWidget.day_tags_list_string()
        markerModel.clear()
        if (!tags || tags.length === 0) {
            console.log("[MarkersPanel] Aucun marqueur à afficher")
            return
        }
        for (var i = 0; i < tags.length; ++i) {
            var t = tags[i]
            // Only tags with a readable time are listed: one without cannot
            // be shown or sought.
            if (!t || AppState.clockMs(t.tag_datetime) < 0)
                continue
            markerModel.append({
                timestamp: String(t.tag_datetime),
                label: t.tag_name ? String(t.tag_name) : "Marqueur",
                description: t.tag_description ? String(t.tag_description) : "Marqueur standard"
            })
        }
    }

    onVideoWidgetChanged: loadMarkers()

    Connections {
        target: markersPanel.videoWidget
        ignoreUnknownSignals: true
        function onDataChanged() { markersPanel.loadMarkers() }
    }

    Rectangle {
        anchors.fill: parent
        color: "#1A1A1A"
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
                id: markerList
                objectName: "markerList"
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: 0
                clip: true
                rightMargin: 8
                model: markerModel

                delegate: Item {
                    id: row
                    width: markerList.width - 8
                    height: 120

                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: if (markersPanel.videoWidget) markersPanel.videoWidget.set_kwstream_reader_read_timestamp(timestamp)
                    }

                    Column {
                        anchors.top: parent.top
                        anchors.left: parent.left
                        anchors.leftMargin: 10
                        spacing: 10

                        Rectangle {
                            width: 175
                            height: 32
                            color: "#4848484D"
                            border.color: "#D9D9D9"
                            border.width: 1
                            radius: 10
                            Row {
                                anchors.centerIn: parent
                                spacing: 24
                                Text { text: AppState.datePart(timestamp); color: "white"; font.pixelSize: 12; font.bold: true; font.family: "Inter" }
                                Text { text: AppState.timePart(timestamp); color: "white"; font.pixelSize: 12; font.bold: true; font.family: "Inter" }
                            }
                        }

                        Row {
                            width: row.width - 20
                            height: 40
                            spacing: 10
                            Item {
                                width: 17
                                height: 40
                                Image {
                                    anchors.centerIn: parent
                                    width: 23
                                    height: 15
                                    sourceSize: Qt.size(23, 15)
                                    fillMode: Image.PreserveAspectFit
                                    asynchronous: true
                                    cache: true
                                    source: "qrc:/qml/Kwplayer/resources/icons/mark.svg"
                                }
                            }
                            Text {
                                objectName: "markerText"
                                width: row.width - 27
                                height: 40
                                verticalAlignment: Text.AlignVCenter
                                text: label + " - " + description
                                color: "white"
                                font.pixelSize: 12
                                font.family: "Inter"
                                wrapMode: Text.NoWrap
                                elide: Text.ElideRight
                            }
                        }

                        SeparatorOstrel {
                            width: row.width
                            opacity: 0.5
                            visible: index < markerList.count - 1
                        }
                    }
                }
            }
        }

        ScrollBarOstrel {
            flickable: markerList
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            anchors.margins: 10
            anchors.topMargin: 26
        }
    }

    Component.onCompleted: if (videoWidget) loadMarkers()
}
