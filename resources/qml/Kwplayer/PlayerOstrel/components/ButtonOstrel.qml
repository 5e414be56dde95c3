import QtQuick
import QtQuick.Layouts

// The wide button of the side panel: icon, divider and text.
Rectangle {
    id: button
    property string text: "Texte par défaut"
    property string iconSource: ""
    property bool showDivider: true
    signal clicked()

    width: 220
    height: 48
    color: "#121212"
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
            visible: button.iconSource !== ""
            Image {
                anchors.centerIn: parent
                width: 18
                height: 18
                sourceSize: Qt.size(18, 18)
                fillMode: Image.PreserveAspectFit
                source: button.iconSource !== "" ? "qrc:/qml/Kwplayer/resources/icons/" + button.iconSource + ".svg" : ""
            }
        }
        SeparatorOstrel {
            vertical: true
            visible: button.showDivider
            Layout.preferredWidth: 1
            Layout.preferredHeight: 30
            height: 30
            borderColor: "white"
        }
        Text {
            objectName: "buttonText"
            text: button.text
            color: "white"
            font.pixelSize: 14
            horizontalAlignment: Text.AlignLeft
            elide: Text.ElideRight
            maximumLineCount: 1
            Layout.fillWidth: true
            Layout.preferredWidth: button.width - 120
            Layout.rightMargin: 15
        }
    }

    MouseArea {
        objectName: "buttonArea"
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onEntered: button.color = Qt.rgba(128 / 255, 128 / 255, 128 / 255, 0.15)
        onExited: button.color = "transparent"
        onPressed: button.color = Qt.rgba(128 / 255, 128 / 255, 128 / 255, 0.25)
        onReleased: button.color = containsMouse ? Qt.rgba(128 / 255, 128 / 255, 128 / 255, 0.15) : "transparent"
        onClicked: button.clicked()
    }
}
