pragma Singleton
import QtQuick

// A built-in demonstration set with the roles of the controller's day
// lists, used while working on the front end without recordings. The running
// player reads only its (empty) currentFolder.
QtObject {
    id: backend

    property string currentFolder: ""
    property string currentDate: ""
    property string currentCamera: ""
    property var currentData: ({ alarms: [], markers: [], videos: [] })
    property bool dataInitialized: false
    property var datesData: ({})
    property string videoBasePath: "/opt/ostrel/dev/videos/"

    signal dataUpdated()

    // Epoch ms of a local time at UTC+02:00.
    function at(day, hh, mm, ss) {
        return Date.parse(day + "T" + hh + ":" + mm + ":" + ss + "+02:00")
    }

    function cameraData(day, camera, baseHour) {
        var h = (baseHour < 10 ? "0" : "") + baseHour
        var video = "resources/videos/" + camera + "_" + day + ".mp4"
        return {
            alarms: [
                { timestamp: at(day, h, "12", "30"), camera: camera, videoPath: video },
                { timestamp: at(day, h, "47", "05"), camera: camera, videoPath: video }
            ],
            markers: [
                { label: "Entrée", description: "Passage devant la porte", timestamp: at(day, h, "20", "00"),
                  color: "#00FF00", camera: camera, videoPath: video },
                { label: "Livraison", timestamp: at(day, h, "35", "10"), color: "#00FF00",
                  camera: camera, videoPath: video }
            ],
            videos: [
                { start: at(day, h, "00", "00"), end: at(day, h, "59", "59"), videoPath: video, camera: camera }
            ]
        }
    }

    function loadData() {
        var days = ["2025-05-15", "2025-05-16", "2025-05-17"]
        var data = {}
        for (var i = 0; i < days.length; ++i) {
            data[days[i]] = {
                "Caméra Entrée": cameraData(days[i], "Caméra Entrée", 9 + i),
                "Caméra Parking": cameraData(days[i], "Caméra Parking", 14 + i)
            }
        }
        datesData = data
        dataInitialized = true
    }

    function getFolderDates() {
        return Object.keys(datesData).sort()
    }

    function selectFolder(folderPath) {
        if (!dataInitialized)
            loadData()
        currentFolder = folderPath
        var dates = getFolderDates()
        var today = new Date().getTime()
        var best = ""
        var bestGap = Infinity
        for (var i = 0; i < dates.length; ++i) {
            var gap = Math.abs(Date.parse(dates[i]) - today)
            if (gap < bestGap) {
                bestGap = gap
                best = dates[i]
            }
        }
        if (best !== "")
            selectDate(best)
        return dates
    }

    function getCameras() {
        return datesData[currentDate] ? Object.keys(datesData[currentDate]).sort() : []
    }

    function getCamerasForDate(date) {
        return datesData[date] ? Object.keys(datesData[date]).sort() : []
    }

    function selectDate(date) {
        currentDate = date
        var cameras = getCameras()
        selectCamera(cameras.length > 0 ? cameras[0] : "")
    }

    function selectCamera(camera) {
        var cameras = getCameras()
        currentCamera = cameras.indexOf(camera) >= 0 ? camera : (cameras.length > 0 ? cameras[0] : "")
        AppState.currentCamera = currentCamera
        updateCurrentData()
    }

    function updateCurrentData() {
        var day = datesData[currentDate] || {}
        var source = day[currentCamera] || { alarms: [], markers: [], videos: [] }
        currentData = { alarms: source.alarms, markers: source.markers, videos: source.videos }
        AppState.currentAlarms = source.alarms
        AppState.currentMarkers = source.markers
        AppState.currentVideos = source.videos
        dataUpdated()
    }

    function getCurrentAlarms() { return currentData.alarms }
    function getCurrentMarkers() { return currentData.markers }
    function getCurrentVideos() { return currentData.videos }

    function convertVideoPath(path) {
        if (path && path.indexOf("resources/videos/") === 0)
            return videoBasePath + path.substring("resources/videos/".length)
        return path
    }

    Component.onCompleted: {
        AppState.currentAlarms = []
        AppState.currentMarkers = []
        AppState.currentVideos = []
    }
}
