import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Window

// The camera selector of the side panel: a framed combo box whose list opens
// under the button.
Rectangle {
    id: root
    property alias model: combo.model
    property alias currentIndex: combo.currentIndex
    property alias count: combo.count
    property alias displayText: combo.displayText
    property string placeholderText: "Aucune caméra"
    property alias popup: combo.popup
    property alias comboBox: combo
    signal cameraChanged(int index)

    // The list's height: whole rows, at most 8 and half the screen.
    function popupHeight(rows, screenHeight) {
        return Math.min(rows * 48, Math.min(screenHeight * 0.5, 384))
    }

    width: 220
    height: 48
    color: "transparent"
    border.color: "grey"
    border.width: 1
    radius: 10

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 15
        anchors.rightMargin: 15
        spacing: 15

        Item {
            Layout.preferredWidth: 24
            Layout.preferredHeight: 24
            Image {
                anchors.centerIn: parent
                width: 18
                height: 18
                sourceSize: Qt.size(18, 18)
                fillMode: Image.PreserveAspectFit
                source: "qrc:/qml/Kwplayer/resources/icons/camera.svg"
            }
        }
        SeparatorOstrel {
            vertical: true
            Layout.preferredWidth: 1
            Layout.preferredHeight: 30
            height: 30
            borderColor: "grey"
        }
        ComboBox {
            id: combo
            objectName: "cameraCombo"
            Layout.fillWidth: true
            Layout.preferredWidth: root.width - 120
            Layout.rightMargin: 15
            leftPadding: 0
            rightPadding: 0
            topPadding: 4
            bottomPadding: 4
            textRole: "camera"
            enabled: count > 0
            background: null
            indicator: null
            onCurrentIndexChanged: root.cameraChanged(currentIndex)

            contentItem: Text {
                objectName: "cameraText"
                text: combo.count > 0 ? combo.displayText : root.placeholderText
                color: combo.count > 0 ? (area.containsMouse ? "#ffffff" : "#dddddd") : "grey"
                font.pixelSize: 14
                elide: Text.ElideRight
                maximumLineCount: 1
                verticalAlignment: Text.AlignVCenter
            }

            delegate: ItemDelegate {
                width: combo.popup.width
                height: 48
                padding: 0
                highlighted: combo.highlightedIndex === index
                background: Rectangle { color: highlighted ? "#1A1A1A" : "black" }
                contentItem: RowLayout {
                    spacing: 15
                    Item {
                        Layout.leftMargin: 15
                        Layout.preferredWidth: 24
                        Layout.preferredHeight: 24
                        Image {
                            anchors.centerIn: parent
                            width: 18
                            height: 18
                            sourceSize: Qt.size(18, 18)
                            source: "qrc:/qml/Kwplayer/resources/icons/camera.svg"
                        }
                    }
                    SeparatorOstrel {
                        vertical: true
                        Layout.preferredWidth: 1
                        Layout.preferredHeight: 30
                        height: 30
                        borderColor: "white"
                    }
                    Text {
                        Layout.fillWidth: true
                        Layout.rightMargin: 15
                        text: model.camera
                        color: highlighted ? "#ffffff" : "#dddddd"
                        font.pixelSize: 14
                        wrapMode: Text.NoWrap
                        elide: Text.ElideRight
                    }
                }
            }

            popup: Popup {
                parent: root
                x: 0
                y: root.height
                width: root.width
                height: root.popupHeight(combo.count, Screen.height)
                padding: 1
                closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

                contentItem: Rectangle {
                    color: "black"
                    radius: 5
                    clip: true
                    ListView {
                        anchors.fill: parent
                        clip: true
                        model: combo.popup.visible ? combo.delegateModel : null
                        currentIndex: combo.highlightedIndex
                        ScrollBar.vertical: ScrollBar {
                            id: bar
                            policy: ScrollBar.AsNeeded
                            width: 6
                            contentItem: Rectangle {
                                implicitWidth: 6
                                radius: 3
                                color: "white"
                                opacity: (bar.hovered || bar.pressed) ? 1.0 : 0.3
                                Behavior on opacity { NumberAnimation { duration: 200 } }
                            }
                            background: Rectangle { color: "#333333" }
                        }
                    }
                }
                background: Rectangle {
                    color: "transparent"
                    border.color: "white"
                    border.width: 1
                    radius: 5
                    Rectangle {
                        anchors.top: parent.top
                        width: parent.width
                        height: 5
                        color: "black"
                    }
                }
            }
        }
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onEntered: root.color = Qt.rgba(128 / 255, 128 / 255, 128 / 255, 0.15)
        onExited: root.color = "transparent"
        onPressed: root.color = Qt.rgba(128 / 255, 128 / 255, 128 / 255, 0.25)
        onReleased: {
            root.color = containsMouse ? Qt.rgba(128 / 255, 128 / 255, 128 / 255, 0.15) : "transparent"
            if (!combo.enabled)
                return
            if (combo.popup.opened)
                combo.popup.close()
            else
                combo.popup.open()
        }
    }
}
