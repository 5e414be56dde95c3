import QtQuick
import QtQuick.Controls.Basic

// The square button of the playback bar and the home tab.
Button {
    id: control
    property string iconSource: ""
    property int iconSize: 20
    property bool isHighlighted: false
    property string labelText: ""
    property string tooltipText: ""

    implicitWidth: 40
    implicitHeight: 40
    padding: 0
    hoverEnabled: true

    background: Rectangle {
        radius: 10
        border.color: "grey"
        border.width: 1
        // A highlighted button that is disabled gets a darker fill, so that
        // its grey label stays readable.
        color: control.isHighlighted ? (control.enabled ? "grey" : "#3A3A3A")
                                     : (control.hovered ? Qt.rgba(128 / 255, 128 / 255, 128 / 255, 0.15) : "transparent")
        opacity: control.pressed ? 0.7 : 1.0
    }

    contentItem: Item {
        Image {
            anchors.centerIn: parent
            visible: control.iconSource !== ""
            width: control.iconSize
            height: control.iconSize
            sourceSize: Qt.size(control.iconSize, control.iconSize)
            source: control.iconSource !== "" ? "qrc:/qml/Kwplayer/resources/icons/" + control.iconSource + ".svg" : ""
            opacity: control.enabled ? 1.0 : 0.5
        }
        Text {
            objectName: "buttonLabel"
            anchors.centerIn: parent
            visible: control.iconSource === ""
            text: control.labelText
            font.pixelSize: 11
            font.bold: true
            color: control.enabled ? "white" : "gray"
        }
    }

    ToolTip.visible: hovered && tooltipText !== ""
    ToolTip.text: tooltipText
    ToolTip.delay: 500
    ToolTip.timeout: 2000
}
