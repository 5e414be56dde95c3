import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import PlayerOstrel 1.0
import "components"

// The playback bar: speeds, relative seeks, frame steps, play and pause,
// stream choice, snapshot, integrity check and export.
Rectangle {
    id: controls
    objectName: "controls"
    property var controller: typeof videoWidget !== "undefined" ? videoWidget : null
    property bool isPlaying: false
    property bool hasVideo: false
    property var options: []
    property string selectedOption: "1"
    readonly property var speeds: [-8, -4, -2, -1, 1, 2, 4, 8]
    property int selectedSpeedIndex: 4
    property alias streamPopup: streamPopup
    // What lies on the bar's left (the read time): the buttons stay
    // centred, but never over it.
    property real reservedLeft: 0
    // Narrow gaps between the groups: a 1280-wide window, its side panel
    // open, leaves the bar no room for the wide ones beside the read time.
    readonly property bool compact: width < reservedLeft + wideRowWidth
    readonly property int buttonGap: compact ? 4 : 10
    readonly property int groupGap: compact ? 16 : 40
    readonly property int endGap: compact ? 8 : 20
    // The row at its wide gaps, whichever it shows: its groups, two group
    // gaps, the end gap and the two plain gaps between the three seek rows.
    readonly property real wideRowWidth: speedGroup.width + seekBackGroup.width + stepGroup.width
                                         + seekForwardGroup.width + toolGroup.width + checkGroup.width
                                         + 2 * 40 + 20 + 2 * 10

    color: "transparent"
    width: parent ? parent.width : 0
    height: 60
    implicitHeight: 60

    function readTime() { return controller ? controller.get_current_read_time_is_ms() : 0 }
    function seekTo(ms) {
        if (controller)
            controller.set_kwstream_reader_read_timestamp(AppState.controllerTime(ms))
    }

    // What the engine does, not what was asked: a time with nothing
    // recorded leaves it stopped.
    function enginePlays() {
        return controller && typeof controller.is_playing === "function" ? controller.is_playing() : true
    }
    function togglePlayPause() {
        if (!hasVideo || !controller)
            return
        if (isPlaying) {
            controller.pause_button()
            isPlaying = false
        } else {
            controller.start_button()
            isPlaying = enginePlays()
        }
        console.log("[Controls] PlayPause toggle : " + isPlaying)
    }
    function seekForward(seconds) {
        if (!hasVideo)
            return
        seekTo(readTime() + seconds * 1000)
        isPlaying = enginePlays()
    }
    // Never before the day's first recording: there is nothing to show
    // there, and a seek that finds nothing leaves a black picture.
    function firstRecording() {
        return controller && typeof controller.get_first_recording_time_ms === "function"
                ? controller.get_first_recording_time_ms() : 0
    }
    function seekBackward(seconds) {
        if (!hasVideo)
            return
        seekTo(Math.max(0, firstRecording(), readTime() - seconds * 1000))
        isPlaying = enginePlays()
    }
    function selectSpeed(index) {
        selectedSpeedIndex = index
        console.log("Vitesse sélectionnée :", speeds[index])
        if (controller)
            controller.set_playback_rate(speeds[index])
        isPlaying = enginePlays()
    }
    function resetSpeed() {
        selectedSpeedIndex = 4
        if (controller)
            controller.set_playback_rate(1)
    }
    function chooseStream(id) {
        selectedOption = String(id)
        console.log("Flux sélectionné:", selectedOption)
        streamPopup.close()
        resetSpeed()
        if (controller)
            controller.set_selected_videostream(parseInt(selectedOption))
    }
    function reloadStreams() {
        var list = controller ? controller.get_videostreams_list() : []
        options = list ? list : []
    }

    Connections {
        target: controls.controller
        ignoreUnknownSignals: true
        function onStartRead() {
            controls.isPlaying = true
            controls.hasVideo = true
            controls.reloadStreams()
        }
        function onStopRead() { controls.isPlaying = false }
        function onUpdateStreams() { controls.reloadStreams() }
        function onDataChanged() {
            controls.hasVideo = true
            controls.resetSpeed()
            controls.isPlaying = false
        }
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Item { Layout.preferredWidth: Math.max(controls.reservedLeft, (controls.width - buttonRow.width) / 2) }

        Row {
            id: buttonRow
            objectName: "buttonRow"
            Layout.alignment: Qt.AlignVCenter
            spacing: controls.buttonGap

            Column {
                id: speedGroup
                anchors.verticalCenter: parent.verticalCenter
                spacing: 5
                Repeater {
                    model: 2
                    Row {
                        id: speedRow
                        property int rowIndex: index
                        spacing: 5
                        Repeater {
                            model: 4
                            ButtonControl {
                                readonly property int speedIndex: speedRow.rowIndex * 4 + index
                                readonly property int speed: controls.speeds[speedIndex]
                                objectName: "speed" + speed
                                width: 40
                                height: 20
                                implicitHeight: 20
                                labelText: speed + "x"
                                isHighlighted: controls.selectedSpeedIndex === speedIndex
                                enabled: controls.hasVideo
                                tooltipText: speedRow.rowIndex === 0 ? "Lecture en retour arrière à vitesse " + speed + "x"
                                                            : "Lecture en vitesse " + speed + "x"
                                onClicked: controls.selectSpeed(speedIndex)
                            }
                        }
                    }
                }
            }

            Item { width: controls.groupGap - 2 * buttonRow.spacing; height: 1 }

            Row {
                id: seekBackGroup
                anchors.verticalCenter: parent.verticalCenter
                spacing: 5
                ButtonControl { objectName: "minus30"; iconSource: "minus-30"; enabled: controls.hasVideo; tooltipText: "Reculer de 30 secondes"; onClicked: controls.seekBackward(30) }
                ButtonControl { objectName: "minus10"; iconSource: "minus-10"; enabled: controls.hasVideo; tooltipText: "Reculer de 10 secondes"; onClicked: controls.seekBackward(10) }
                ButtonControl { objectName: "minus5"; iconSource: "minus-5"; enabled: controls.hasVideo; tooltipText: "Reculer de 5 secondes"; onClicked: controls.seekBackward(5) }
            }

            Row {
                id: stepGroup
                anchors.verticalCenter: parent.verticalCenter
                spacing: 5
                ButtonControl {
                    objectName: "stepBackward"
                    iconSource: "step_backward"
                    enabled: controls.hasVideo
                    tooltipText: "Image précédente"
                    onClicked: {
                        if (controls.controller)
                            controls.controller.previous_frame_button()
                        controls.isPlaying = false
                    }
                }
                ButtonControl {
                    objectName: "playPause"
                    iconSource: controls.isPlaying ? "pause" : "play"
                    enabled: controls.hasVideo
                    onClicked: controls.togglePlayPause()
                }
                ButtonControl {
                    objectName: "stepForward"
                    iconSource: "step_forward"
                    enabled: controls.hasVideo
                    tooltipText: "Image suivante"
                    onClicked: {
                        if (controls.controller)
                            controls.controller.next_frame_button()
                        controls.isPlaying = false
                    }
                }
            }

            Row {
                id: seekForwardGroup
                anchors.verticalCenter: parent.verticalCenter
                spacing: 5
                ButtonControl { objectName: "more5"; iconSource: "more-5"; enabled: controls.hasVideo; tooltipText: "Avancer de 5 secondes"; onClicked: controls.seekForward(5) }
                ButtonControl { objectName: "more10"; iconSource: "more-10"; enabled: controls.hasVideo; tooltipText: "Avancer de 10 secondes"; onClicked: controls.seekForward(10) }
                ButtonControl { objectName: "more30"; iconSource: "more-30"; enabled: controls.hasVideo; tooltipText: "Avancer de 30 secondes"; onClicked: controls.seekForward(30) }
            }

            Item { width: controls.groupGap - 2 * buttonRow.spacing; height: 1 }

            Row {
                id: toolGroup
                anchors.verticalCenter: parent.verticalCenter
                spacing: 5
                ButtonControl {
                    id: settingsButton
                    objectName: "settings"
                    iconSource: "settings"
                    enabled: controls.hasVideo
                    tooltipText: "Paramêtres"
                    onClicked: controls.openStreamPopup()
                }
                ButtonControl {
                    objectName: "snapshot"
                    iconSource: "screenshot"
                    enabled: controls.hasVideo
                    tooltipText: "Capture"
                    onClicked: {
                        console.log("[Controls] Snapshot full")
                        if (controls.controller)
                            controls.controller.snapshot_full_button()
                    }
                }
            }

            Item { width: controls.endGap - 2 * buttonRow.spacing; height: 1 }

            Row {
                id: checkGroup
                anchors.verticalCenter: parent.verticalCenter
                spacing: 5
                ButtonControl {
                    objectName: "checkIntegrity"
                    iconSource: "check"
                    enabled: controls.hasVideo
                    tooltipText: "Vérification de l'intégrité des données vidéo"
                    onClicked: if (controls.controller) controls.controller.check_integrity()
                }
                ButtonControl {
                    objectName: "export"
                    iconSource: "export"
                    enabled: controls.hasVideo
                    tooltipText: "Exportation vidéo"
                    onClicked: if (controls.controller) controls.controller.video_export()
                }
            }
        }

        Item { Layout.fillWidth: true }
    }

    // The stream pop-up is placed once its height has settled.
    property bool popupWaiting: false
    property real lastPopupHeight: -1

    function openStreamPopup() {
        popupWaiting = true
        lastPopupHeight = -1
        streamPopup.visible = true
        settleTimer.start()
    }

    Timer {
        id: settleTimer
        interval: 10
        repeat: true
        onTriggered: {
            if (!controls.popupWaiting) {
                stop()
                return
            }
            var h = streamPopup.implicitHeight
            if (h !== controls.lastPopupHeight) {
                controls.lastPopupHeight = h
                return
            }
            controls.popupWaiting = false
            stop()
            var p = settingsButton.mapToItem(controls, 0, 0)
            streamPopup.x = p.x + settingsButton.width
            streamPopup.y = p.y - streamPopup.height + settingsButton.height
            streamPopup.open()
        }
    }

    Popup {
        id: streamPopup
        objectName: "streamPopup"
        modal: false
        focus: true
        closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
        padding: 0
        width: streamColumn.implicitWidth + 20
        height: streamColumn.implicitHeight

        background: Rectangle { color: "white"; radius: 4 }
        contentItem: Item {
            Column {
                id: streamColumn
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 0
                Text {
                    objectName: "streamTitle"
                    anchors.horizontalCenter: parent.horizontalCenter
                    topPadding: 3
                    bottomPadding: 3
                    leftPadding: 3
                    rightPadding: 3
                    text: controls.options.length > 0 ? "Choix du flux vidéo" : "Aucun flux vidéo disponible"
                    font.bold: controls.options.length > 0
                    font.italic: controls.options.length === 0
                    color: controls.options.length > 0 ? "black" : "gray"
                }
                ButtonGroup { id: streamGroup; exclusive: true }
                Repeater {
                    model: controls.options
                    RadioButton {
                        objectName: "stream" + modelData
                        text: "Vidéo " + modelData
                        topPadding: 2
                        bottomPadding: 2
                        checked: String(modelData) === controls.selectedOption
                        ButtonGroup.group: streamGroup
                        onClicked: controls.chooseStream(modelData)
                    }
                }
            }
        }
    }
}
