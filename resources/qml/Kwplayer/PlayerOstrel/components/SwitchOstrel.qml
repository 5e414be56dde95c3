import QtQuick
import QtQuick.Controls.Basic

// A switch with an icon on its knob and no text.
Switch {
    id: control
    property bool customChecked: checked
    property string iconSource: "qrc:/qml/Kwplayer/resources/icons/double-chevron.svg"
    property int animationDuration: 150
    signal stateToggled(bool state)

    text: ""
    onToggled: stateToggled(checked)

    function toggle() {
        checked = !checked
        stateToggled(checked)
    }

    indicator: Rectangle {
        implicitWidth: 35
        implicitHeight: 18
        x: control.leftPadding
        y: parent.height / 2 - height / 2
        radius: 9
        color: "transparent"
        border.color: "white"
        border.width: 1

        Rectangle {
            x: control.checked ? parent.width - width : 0
            width: 18
            height: 18
            radius: 9
            color: "white"
            Behavior on x { NumberAnimation { duration: control.animationDuration } }
            Image {
                anchors.centerIn: parent
                width: 9
                height: 9
                sourceSize: Qt.size(9, 9)
                visible: control.iconSource !== ""
                source: control.iconSource
            }
        }
    }
    contentItem: Item {}
}
