import QtQuick
import QtQuick.Controls.Basic

// The square tab button of the side panel.
TabButton {
    id: control
    property string iconSource: ""
    property color borderColor: "white"
    property color backgroundColor: "transparent"
    property bool noBackground: false

    implicitWidth: 48
    implicitHeight: 48
    width: 48
    height: 48
    padding: 15
    hoverEnabled: true

    background: Rectangle {
        visible: !control.noBackground
        radius: 10
        border.color: control.borderColor
        border.width: 1
        color: (control.checked || control.hovered) ? "#3E3E3E" : control.backgroundColor
    }

    contentItem: Item {
        Image {
            anchors.centerIn: parent
            width: 18
            height: 18
            sourceSize: Qt.size(18, 18)
            fillMode: Image.PreserveAspectFit
            source: control.iconSource
        }
    }
}
