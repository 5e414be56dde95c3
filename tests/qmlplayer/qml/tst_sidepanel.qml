import QtQuick
import QtTest
import PlayerOstrel 1.0

TestCase {
    id: testCase
    name: "SidePanel"
    width: 350
    height: 1000
    visible: true
    when: windowShown

    Component {
        id: panelComponent
        SidePanel { width: 350; height: 1000 }
    }
    SignalSpy { id: panelState; signalName: "panelStateChanged" }

    function makePanel(setup) {
        videoWidget.reset()
        AppState.currentFolder = ""
        if (setup)
            setup()
        var panel = createTemporaryObject(panelComponent, testCase)
        panelState.clear()
        panelState.target = panel
        return panel
    }
    function home(panel) { return findChild(panel, "homePanel") }
    function calls(prefix) {
        return videoWidget.calls.filter(function(c) { return c.indexOf(prefix) === 0 })
    }

    function test_folderDayAndCameras() {
        var panel = makePanel()
        var h = home(panel)
        compare(findChild(h, "folderButton").text, "Aucun dossier sélectionné")
        compare(h.getFolderDisplayName("/media/usb/ostrel_0a1b-2c3d-4e5f-6789"), "/ostrel_0a1b-2c3d-4e5f-6789")

        videoWidget.days = ["2024-05-01", "2024-05-02"]
        videoWidget.date = "2024-05-02"
        videoWidget.camera = "Quai"
        h.selectFolder("/media/usb/ostrel_0a1b-2c3d-4e5f-6789")
        compare(h.buttonText, "/ostrel_0a1b-2c3d-4e5f-6789")
        compare(AppState.currentFolder, "/media/usb/ostrel_0a1b-2c3d-4e5f-6789")
        compare(h.calendar.dayKey(h.calendar.selectedDate), "2024-05-02")
        compare(h.calendar.monthKey(h.calendar.currentMonth), "2024-05")
        compare(calls("get_cameras_for_date_async"), ["get_cameras_for_date_async:2024-05-02"])
        verify(h.camerasLoading)
        verify(!h.calendar.enabled && !h.indexButton.enabled)

        videoWidget.timestamps = [34200000]
        videoWidget.tags = [{ tag_datetime: "20240502093020", tag_name: "Colis" }]
        videoWidget.camerasForDateReady(["Entrée Nord", "Quai"])
        verify(!h.camerasLoading)
        compare(panel.cameraSelector.currentIndex, 1)
        compare(videoWidget.camera, "Quai")
        compare(calls("set_selected_camera"), ["set_selected_camera:Quai"])
        compare(AppState.currentVideos, [34200000])
        compare(AppState.currentMarkers.length, 1)
        verify(h.calendar.enabled && h.indexButton.enabled)

        // Another day without the camera: warning, first camera.
        ignoreWarning("[HomePanel] Caméra \"Quai\" non trouvée. Sélection de la première caméra par défaut.")
        h.onDateSelected(new Date(2024, 4, 1))
        compare(videoWidget.date, "2024-05-01")
        videoWidget.camerasForDateReady(["Entrée Nord", "Parking"])
        compare(panel.cameraSelector.currentIndex, 0)
        compare(videoWidget.camera, "Entrée Nord")

        // The user picks the second camera in the selector.
        panel.cameraSelector.currentIndex = 1
        compare(videoWidget.camera, "Parking")
    }

    // Every answer, an empty list or an error included, gives the calendar
    // and the index button back.
    function test_answersReEnableTheControls_data() {
        return [
            { tag: "empty list", error: false },
            { tag: "error", error: true }
        ]
    }
    function test_answersReEnableTheControls(data) {
        var panel = makePanel()
        var h = home(panel)
        videoWidget.days = ["2024-05-01"]
        videoWidget.date = "2024-05-01"
        h.selectFolder("/data/ostrel_0a1b-2c3d-4e5f-6789")
        AppState.currentAlarms = [{ datetime: "20240501093012" }]
        verify(!h.calendar.enabled)
        if (data.error) {
            ignoreWarning(new RegExp("\\[HomePanel\\] Erreur lors du chargement des caméras : introuvable"))
            videoWidget.camerasForDateError("introuvable")
        } else {
            videoWidget.camerasForDateReady([])
        }
        verify(!h.camerasLoading)
        compare(panel.cameraModel.count, 0)
        compare(AppState.currentAlarms.length, 0)
        verify(!panel.cameraSelector.comboBox.enabled)
        compare(findChild(panel.cameraSelector, "cameraText").text, "Aucune caméra")
        verify(h.calendar.enabled && h.indexButton.enabled)
    }

    function test_cancelledFolderChoice() {
        var panel = makePanel()
        var h = home(panel)
        h.selectFolder("")
        compare(h.buttonText, "Aucun dossier sélectionné")
        compare(Object.keys(h.calendar.availableSet).length, 0)
        compare(calls("get_cameras_for_date_async").length, 0)
        // A day the controller still holds is asked again.
        videoWidget.date = "2024-05-01"
        h.selectFolder("")
        compare(calls("get_cameras_for_date_async"), ["get_cameras_for_date_async:2024-05-01"])
    }

    function test_startFolderFromTheProgramPlace() {
        var panel = makePanel(function() {
            videoWidget.ostrelDirectory = AppInfo.appDir
            videoWidget.days = ["2024-05-01"]
        })
        compare(AppState.currentFolder, AppInfo.appDir)
        compare(calls("get_available_days"), ["get_available_days:" + AppInfo.appDir])
    }

    function test_indexingBlocksTheTab() {
        var panel = makePanel()
        var h = home(panel)
        mouseClick(h.indexButton)             // disabled at start: nothing
        compare(calls("regenerate_index").length, 0)
        h.indexButton.enabled = true
        mouseClick(h.indexButton)
        compare(calls("regenerate_index").length, 1)
        verify(!h.indexButton.enabled && !h.calendar.enabled)
        videoWidget.startIndexGeneration()
        verify(h.indexing)
        verify(findChild(h, "indexingBlocker").enabled)
        videoWidget.indexFailed("/r/2024-05-01", "Aucun enregistrement trouvé dans le dossier /r/2024-05-01")
        verify(!h.indexing)
        verify(h.indexButton.enabled && h.calendar.enabled)
        compare(h.statusText.text, "Échec de l’indexation")
        compare(h.statusText.color, Qt.color("#FF0000"))
        verify(h.statusText.visible)
        videoWidget.startIndexGeneration()
        videoWidget.indexGenerated(true)
        compare(h.statusText.text, "Indexation terminée")
        compare(h.statusText.color, Qt.color("white"))
        // A rebuild whose day could not be saved ends on the failure.
        videoWidget.startIndexGeneration()
        videoWidget.indexFailed("/r/2024-05-01", "L'index du dossier /r/2024-05-01 n'a pas pu être enregistré")
        videoWidget.indexGenerated(false)
        verify(!h.indexing)
        compare(h.statusText.text, "Échec de l’indexation")
        compare(h.statusText.color, Qt.color("#FF0000"))
    }

    function test_collapseAndReopen() {
        var panel = makePanel()
        panel.currentTab = 2
        mouseClick(findChild(panel, "collapseButton"))
        compare(panelState.count, 1)
        compare(panelState.signalArguments[0][0], false)
        verify(!panel.panelOpen)
        compare(panel.currentTab, 0)
        tryVerify(function() { return findChild(panel, "closedTabButton1").visible })
        mouseClick(findChild(panel, "closedTabButton1"))
        compare(panelState.count, 2)
        compare(panelState.signalArguments[1][0], true)
        compare(panel.currentTab, 1)
        // A tab click while open changes the tab only.
        tryVerify(function() { return findChild(panel, "tabButton2").visible })
        mouseClick(findChild(panel, "tabButton2"))
        compare(panel.currentTab, 2)
        compare(panelState.count, 2)
    }

    function test_alarmAndMarkerLists() {
        var panel = makePanel()
        var alarms = findChild(panel, "alarmsPanel")
        var markers = findChild(panel, "markersPanel")
        videoWidget.alarms = [{ datetime: "20240501093012", thumbnail: "/t/a-thumb.jpg", image: "/t/a.jpg", cameraId: 3 },
                              { datetime: "20240501093100", image: "/t/b.jpg" }]
        videoWidget.tags = [{ tag_datetime: "20240501093020", tag_name: "Colis", tag_description: "Livraison" },
                            { tag_datetime: "20240501093105" },
                            { tag_name: "Sans date" },
                            { tag_datetime: "2024-05-01 09:30:20", tag_name: "Pas lu" },
                            { tag_datetime: "20240501250000", tag_name: "Hors jour" }]
        videoWidget.dataChanged()
        compare(alarms.rows.count, 1)
        compare(alarms.rows.get(0).imagePath, "/t/a.jpg")
        compare(alarms.rows.get(0).cameraId, "3")
        compare(markers.rows.count, 2)
        compare(markers.rows.get(0).label + " - " + markers.rows.get(0).description, "Colis - Livraison")
        compare(markers.rows.get(1).label + " - " + markers.rows.get(1).description, "Marqueur - Marqueur standard")

        panel.currentTab = 1
        waitForRendering(alarms)
        var open = findChild(alarms.list, "openAlarmButton")
        mouseClick(open)
        compare(calls("open_alarm_popup"), ["open_alarm_popup:/t/a.jpg"])
        mouseClick(alarms.list, 50, 30)
        compare(calls("set_kwstream_reader_read_timestamp"), ["set_kwstream_reader_read_timestamp:20240501093012"])

        panel.currentTab = 2
        waitForRendering(markers)
        mouseClick(markers.list, 50, 60)
        compare(calls("set_kwstream_reader_read_timestamp").length, 2)
        compare(calls("set_kwstream_reader_read_timestamp")[1], "set_kwstream_reader_read_timestamp:20240501093020")
    }
}
