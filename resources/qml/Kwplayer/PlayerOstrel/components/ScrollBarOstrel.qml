import QtQuick

// The slim scroll bar of the alarm and marker lists.
Rectangle {
    id: track
    property Flickable flickable: null

    readonly property real contentHeight: flickable ? flickable.contentHeight : 0
    readonly property real viewHeight: flickable ? flickable.height : 0
    readonly property real maxContentY: Math.max(0, contentHeight - viewHeight)

    width: 6
    radius: 3
    color: "#2a2a2a"
    visible: opacity > 0
    opacity: contentHeight > viewHeight ? 1 : 0
    Behavior on opacity { NumberAnimation { duration: 150 } }

    function scrollTo(y) {
        if (flickable)
            flickable.contentY = Math.max(0, Math.min(y, maxContentY))
    }

    Rectangle {
        id: thumb
        objectName: "scrollThumb"
        width: track.width
        radius: 3
        height: Math.max(40, track.height * (track.contentHeight > 0 ? track.viewHeight / track.contentHeight : 1))
        color: thumbArea.containsMouse ? "#aaaaaa" : "#777777"
        opacity: thumbArea.containsMouse ? 0.9 : 0.5
        y: thumbArea.drag.active || track.contentHeight <= 0 ? y
           : Math.min(track.height - height, track.flickable.contentY / track.contentHeight * track.height)
        Behavior on y {
            enabled: !thumbArea.drag.active
            NumberAnimation { duration: 80; easing.type: Easing.OutCubic }
        }

        MouseArea {
            id: thumbArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.OpenHandCursor
            drag.target: thumb
            drag.axis: Drag.YAxis
            drag.minimumY: 0
            drag.maximumY: track.height - thumb.height
            onPositionChanged: if (drag.active) track.scrollTo(thumb.y / track.height * track.contentHeight)
            onReleased: track.scrollTo(thumb.y / track.height * track.contentHeight)
        }
    }

    WheelHandler {
        onWheel: function(event) {
            track.scrollTo(track.flickable.contentY + (event.angleDelta.y < 0 ? 60 : -60))
        }
    }
}
