import QtQuick
import QtQuick.Layouts
import PlayerOstrel 1.0

// Under the video: the day's timeline, the read time and the playback bar.
Item {
    id: timelineView
    objectName: "timelineView"
    property alias timeline: timelineLoader.item
    property alias timeCode: timeCode
    property alias controls: controls

    Rectangle {
        anchors.fill: parent
        color: "#1E1E1E"
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 5
        // The ruler hangs 20 px under the bar; the column keeps room for it
        // above the playback bar, and the marks above the preview strip
        // stay inside the view.
        anchors.bottomMargin: 10
        spacing: 0

        Loader {
            id: timelineLoader
            objectName: "timelineLoader"
            Layout.fillWidth: true
            Layout.fillHeight: true
            source: "Timeline.qml"
        }

        Item {
            Layout.fillWidth: true
            Layout.topMargin: 20
            Layout.preferredHeight: controls.implicitHeight

            TimeCode {
                id: timeCode
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
            }
            Controls {
                id: controls
                anchors.centerIn: parent
                reservedLeft: timeCode.width
            }
        }
    }

    Timer {
        interval: 500
        repeat: true
        running: AppState.isPlaying
        onTriggered: AppState.updateCounter++
    }

    Component.onCompleted: console.log("[TimelineView] Initialisation de la vue et synchronisation des états")
}
