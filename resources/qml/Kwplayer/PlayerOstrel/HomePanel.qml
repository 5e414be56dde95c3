import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import PlayerOstrel 1.0
import "components"

// The home tab: recording folder, calendar of recorded days and re-indexing.
Item {
    id: homePanel

    // The side panel whose controller copy, camera selector and rows this tab uses.
    property Item hostPanel: null
    readonly property var controller: hostPanel ? hostPanel._videoWidget : null

    property string selectedDate: ""
    property string selectedCamera: ""
    property var availableDates: []
    property bool indexing: false
    property bool camerasLoading: false
    property string buttonText: "Aucun dossier sélectionné"

    property alias calendar: calendar
    property alias indexButton: indexButton
    property alias statusText: statusText
    property alias blinkingText: blinkingText

    function getFolderDisplayName(path) {
        if (!path)
            return "Aucun dossier sélectionné"
        return "/" + path.substring(path.lastIndexOf("/") + 1)
    }

    function formatDate(date) {
        function two(n) { return (n < 10 ? "0" : "") + n }
        return date.getFullYear() + "-" + two(date.getMonth() + 1) + "-" + two(date.getDate())
    }

    function clearLists() {
        AppState.currentAlarms = []
        AppState.currentMarkers = []
        AppState.currentVideos = []
        AppState.currentVideo = ""
    }

    // The index button and the calendar follow every camera answer: a failed
    // or empty answer must not leave the user unable to pick another day.
    function setControlsEnabled(enabled) {
        indexButton.enabled = enabled
        calendar.enabled = enabled
    }

    function openFolder() {
        var path = KWFolderDialogController.openFolderDialog()
        selectFolder(path ? String(path) : "")
    }

    function selectFolder(folderPath) {
        buttonText = getFolderDisplayName(folderPath)
        AppState.currentFolder = folderPath
        var dates = controller ? controller.get_available_days(folderPath) : []
        availableDates = dates
        calendar.availableDates = JSON.stringify(dates)
        var day = controller ? controller.selected_date() : ""
        if (day !== "") {
            selectedDate = day
            var parts = day.split("-")
            if (parts.length === 3) {
                var d = new Date(Number(parts[0]), Number(parts[1]) - 1, Number(parts[2]))
                calendar.selectedDate = d
                calendar.currentMonth = new Date(d.getFullYear(), d.getMonth(), 1)
            }
            loadCameras()
        } else {
            selectedDate = ""
            selectedCamera = ""
            hostPanel.cameraModel.clear()
            buttonText = "Aucun dossier sélectionné"
        }
        clearLists()
    }

    function onDateSelected(date) {
        selectedDate = formatDate(date)
        if (controller)
            controller.set_selected_date(selectedDate)
        loadCameras()
    }

    function loadCameras() {
        if (selectedDate === "") {
            console.log("[HomePanel] Impossible de charger les caméras : aucune date sélectionnée")
            return
        }
        selectedCamera = controller ? controller.selected_camera() : ""
        camerasLoading = true
        hostPanel.cameraModel.clear()
        setControlsEnabled(false)
        if (controller)
            controller.get_cameras_for_date_async(selectedDate)
    }

    function onCameraSelected(camera) {
        selectedCamera = camera
        if (!controller)
            return
        controller.set_selected_camera(camera)
        AppState.currentVideos = controller.day_timestamp_list()
        AppState.currentAlarms = controller.day_alarm_list_string()
        AppState.currentMarkers = controller.day_tags_list_string()
        console.log("[HomePanel] Marqueurs chargés:", JSON.stringify(AppState.currentMarkers))
    }

    function camerasReady(cameras) {
        camerasLoading = false
        var model = hostPanel.cameraModel
        model.clear()
        if (cameras && cameras.length > 0) {
            hostPanel.fillingRows = true
            for (var i = 0; i < cameras.length; ++i)
                model.append({ camera: String(cameras[i]) })
            hostPanel.fillingRows = false
            var row = -1
            if (selectedCamera !== "") {
                for (var j = 0; j < model.count; ++j) {
                    if (model.get(j).camera === selectedCamera) {
                        row = j
                        break
                    }
                }
                if (row < 0)
                    console.warn("[HomePanel] Caméra \"" + selectedCamera
                                 + "\" non trouvée. Sélection de la première caméra par défaut.")
            }
            if (row < 0)
                row = 0
            // The camera goes to the controller once, from here.
            hostPanel.fillingRows = true
            hostPanel.cameraSelector.currentIndex = row
            hostPanel.fillingRows = false
            onCameraSelected(model.get(row).camera)
        } else {
            clearLists()
        }
        setControlsEnabled(true)
    }

    function camerasFailed(message) {
        camerasLoading = false
        console.warn("[HomePanel] Erreur lors du chargement des caméras :", message)
        hostPanel.cameraModel.clear()
        clearLists()
        setControlsEnabled(true)
    }

    function startBlinking() {
        fadeOut.stop()
        blinking.restart()
    }

    function stopBlinking(success) {
        blinking.stop()
        fadeOut.restart()
        setControlsEnabled(true)
        statusText.text = success ? "Indexation terminée" : "Échec de l’indexation"
        statusText.color = success ? "white" : "#FF0000"
        statusText.opacity = 1
        statusText.visible = true
        statusTimer.restart()
    }

    Connections {
        target: homePanel.controller
        ignoreUnknownSignals: true
        function onCamerasForDateReady(cameras) { homePanel.camerasReady(cameras) }
        function onCamerasForDateError(message) { homePanel.camerasFailed(message) }
        function onStartIndexGeneration() {
            homePanel.startBlinking()
            homePanel.indexing = true
        }
        // A rebuild that failed for a day ends failed: the day is read
        // again all the same (it may be listed from the index kept in
        // memory), but the line says what happened.
        function onIndexGenerated(complete) {
            homePanel.loadCameras()
            homePanel.stopBlinking(complete)
            homePanel.indexing = false
        }
        function onIndexFailed(dayFolder, why) {
            homePanel.stopBlinking(false)
            homePanel.indexing = false
        }
    }

    Rectangle {
        id: background
        anchors.fill: parent
        color: "#1A1A1A"
        radius: 10
        // No layer here: Qt Quick's software renderer (the program's choice
        // over a software OpenGL) drew this panel's layer on a scaled screen
        // shifted out of its place and black below it. The clip and the
        // square-topped inner rectangle give the same rounded bottom.
        clip: true

        Rectangle {
            anchors.fill: parent
            anchors.bottomMargin: 10
            color: "#1A1A1A"
        }

        ColumnLayout {
            anchors.fill: parent
            spacing: 0
            clip: true

            ColumnLayout {
                Layout.alignment: Qt.AlignTop
                Layout.fillWidth: true
                Layout.leftMargin: 10
                Layout.rightMargin: 10
                spacing: 0

                CustomCalendar {
                    id: calendar
                    objectName: "calendar"
                    compact: true
                    Layout.fillWidth: true
                    Layout.preferredHeight: implicitHeight
                    onDateSelected: function(d) { homePanel.onDateSelected(d) }
                }

                Item { Layout.preferredHeight: 8 }

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8

                    ButtonControl {
                        id: indexButton
                        objectName: "indexButton"
                        Layout.preferredWidth: 40
                        Layout.preferredHeight: 40
                        Layout.maximumWidth: 40
                        Layout.maximumHeight: 40
                        iconSource: "refresh"
                        text: "Re-générer l’index"
                        tooltipText: "Re-générer l’indexation des fichiers"
                        enabled: false
                        onClicked: {
                            homePanel.startBlinking()
                            if (homePanel.controller)
                                homePanel.controller.regenerate_index()
                            homePanel.setControlsEnabled(false)
                        }
                    }

                    Item {
                        Layout.fillWidth: true
                        Layout.preferredHeight: 24
                        Text {
                            id: blinkingText
                            objectName: "blinkingText"
                            anchors.left: parent.left
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Indexation en cours..."
                            color: "white"
                            font.bold: true
                            opacity: 0
                        }
                        Text {
                            id: statusText
                            objectName: "statusText"
                            anchors.left: parent.left
                            anchors.verticalCenter: parent.verticalCenter
                            color: "white"
                            font.bold: true
                            visible: false
                        }
                    }
                }
            }

            Item { Layout.preferredHeight: 15 }

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 10
                Layout.rightMargin: 10
                ButtonOstrel {
                    id: folderButton
                    objectName: "folderButton"
                    Layout.fillWidth: true
                    text: homePanel.buttonText
                    iconSource: "folder_white"
                    onClicked: homePanel.openFolder()
                }
            }

            Item { Layout.fillHeight: true }
        }
    }

    SequentialAnimation {
        id: blinking
        loops: Animation.Infinite
        NumberAnimation { target: blinkingText; property: "opacity"; from: 0; to: 1; duration: 1000 }
        NumberAnimation { target: blinkingText; property: "opacity"; from: 1; to: 0; duration: 1000 }
    }
    NumberAnimation { id: fadeOut; target: blinkingText; property: "opacity"; to: 0; duration: 800 }

    Timer {
        id: statusTimer
        interval: 5000
        onTriggered: statusFade.restart()
    }
    SequentialAnimation {
        id: statusFade
        NumberAnimation { target: statusText; property: "opacity"; to: 0; duration: 800 }
        ScriptAction {
            script: {
                statusText.visible = false
                statusText.opacity = 1
            }
        }
    }

    // While the index is rebuilt, the tab takes no click.
    MouseArea {
        objectName: "indexingBlocker"
        anchors.fill: parent
        z: 100
        enabled: homePanel.indexing
        acceptedButtons: Qt.AllButtons
        cursorShape: enabled ? Qt.BusyCursor : Qt.ArrowCursor
        hoverEnabled: enabled
    }

    Component.onCompleted: {
        var appDir = typeof AppInfo !== "undefined" && AppInfo ? AppInfo.appDir : ""
        var ostrelDir = typeof AppInfo !== "undefined" && AppInfo ? AppInfo.parentOstrelDir : ""
        var appIsSet = controller ? controller.is_ostrel_directory(appDir) : false
        var parentIsSet = controller ? controller.is_ostrel_directory(ostrelDir) : false
        console.log("[HomePanel] Dossier courant:", AppState.currentFolder)
        console.log("[HomePanel] appDir:", appDir, appIsSet)
        console.log("[HomePanel] parentOstrelDir:", ostrelDir, parentIsSet)
        if (AppState.currentFolder === "" && appIsSet)
            selectFolder(appDir)
        else if (AppState.currentFolder === "" && parentIsSet)
            selectFolder(ostrelDir)
    }
}
