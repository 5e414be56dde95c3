import QtQuick
import PlayerOstrel 1.0

// The read time, HH:MM:SS.
Rectangle {
    id: timeCode
    property int currentPosition: AppState.calculatedPosition
    property var controller: typeof videoWidget !== "undefined" ? videoWidget : null

    width: 120
    height: 40
    radius: 5
    color: "transparent"

    function formatTime(ms) {
        var s = Math.floor((Number(ms) % 86400000) / 1000)
        function two(n) { return (n < 10 ? "0" : "") + n }
        return two(Math.min(23, Math.floor(s / 3600))) + ":" + two(Math.floor(s / 60) % 60) + ":" + two(s % 60)
    }

    Text {
        id: label
        objectName: "timeCodeText"
        anchors.centerIn: parent
        text: "00:00:00"
        color: "white"
        font.pixelSize: 16
        font.bold: true
    }

    onCurrentPositionChanged: label.text = formatTime(currentPosition)
    Component.onCompleted: label.text = formatTime(currentPosition)

    Connections {
        target: timeCode.controller
        ignoreUnknownSignals: true
        function onTimeChanged() { timeCode.currentPosition = timeCode.controller.get_current_read_time_is_ms() }
    }
}
