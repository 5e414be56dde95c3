pragma Singleton
import QtQuick

// State shared by the side panel and the timeline (one per QML engine).
QtObject {
    id: state

    property string currentFolder: ""
    property string currentCamera: ""
    property var currentAlarms: []
    property var currentMarkers: []
    property var currentVideos: []
    property string currentVideo: ""
    property int currentPosition: 0
    property bool isPlaying: false
    property int videoStartTime: 0
    property int elapsedTime: 0
    property var startPlayTime: null
    property int pausedElapsedTime: 0
    // 23:59:59.999 in ms: the position never reaches it.
    readonly property int dayModulo: 86399999
    readonly property int calculatedPosition: (videoStartTime + elapsedTime) % dayModulo
    property int updateCounter: 0

    signal seekTo(int timestamp)

    // The controller reads a six-digit text as a time of day and a longer
    // number as milliseconds: times of the day go as "HHmmss" so a small
    // number of ms is never mistaken for a clock time; times past the day
    // stay a number, which cannot be read as one.
    function controllerTime(ms) {
        var value = Math.max(0, Math.floor(Number(ms)))
        if (isNaN(value))
            value = 0
        if (value >= 86400000)
            return String(value)
        var seconds = Math.floor(value / 1000)
        function two(n) { return (n < 10 ? "0" : "") + n }
        return two(Math.floor(seconds / 3600)) + two(Math.floor(seconds / 60) % 60) + two(seconds % 60)
    }

    // The clock time of a "yyyyMMddHHmmss" text in milliseconds since
    // midnight; -1 for any other text.
    function clockMs(ts) {
        var t = String(ts)
        if (!/^[0-9]{14}$/.test(t))
            return -1
        var h = Number(t.substring(8, 10))
        var m = Number(t.substring(10, 12))
        var s = Number(t.substring(12, 14))
        if (h > 23 || m > 59 || s > 59)
            return -1
        return h * 3600000 + m * 60000 + s * 1000
    }

    // "yyyyMMddHHmmss" as "YYYY-MM-DD HH:MM:SS"; "Invalid" for anything else.
    function formatDateTime(ts) {
        if (ts === undefined || ts === null || String(ts).length !== 14)
            return "Invalid"
        var t = String(ts)
        return t.substring(0, 4) + "-" + t.substring(4, 6) + "-" + t.substring(6, 8) + " "
               + t.substring(8, 10) + ":" + t.substring(10, 12) + ":" + t.substring(12, 14)
    }
    function datePart(ts) { return formatDateTime(ts).split(" ")[0] }
    function timePart(ts) {
        var parts = formatDateTime(ts).split(" ")
        return parts.length > 1 ? parts[1] : ""
    }

    function seekController(ms) {
        if (typeof videoWidget !== "undefined" && videoWidget)
            videoWidget.set_kwstream_reader_read_timestamp(controllerTime(ms))
    }

    function startPlaybackAt(startTime) {
        if (typeof startTime !== "number" || isNaN(startTime) || startTime < 0) {
            console.error("[AppState] ERREUR: startTime invalide:", startTime)
            startTime = 28800000
        }
        videoStartTime = startTime
        elapsedTime = 0
        pausedElapsedTime = 0
        startPlayTime = Date.now()
        isPlaying = true
        updateCounter++
        seekController(videoStartTime)
    }

    function seekToPosition(position) {
        videoStartTime = position
        elapsedTime = 0
        pausedElapsedTime = 0
        if (isPlaying)
            startPlayTime = Date.now()
        else
            startPlaybackAt(position)
        seekTo(position)
        seekController(position)
        updateCounter++
    }

    function loadVideo(videoPath, startPosition) {
        if (!videoPath)
            return false
        isPlaying = false
        currentVideo = videoPath
        var start = startPosition === undefined ? 0 : startPosition
        Qt.callLater(function() { state.seekToPosition(start) })
        return true
    }

    function playVideo(videoPath) {
        currentVideo = videoPath
        Qt.callLater(function() { state.isPlaying = true })
    }

    function clearState() {
        currentAlarms = []
        currentMarkers = []
        currentVideos = []
        currentVideo = ""
        currentPosition = 0
        videoStartTime = 0
        elapsedTime = 0
        updateCounter = 0
        startPlayTime = null
        isPlaying = false
    }

    onIsPlayingChanged: {
        if (isPlaying) {
            startPlayTime = Date.now()
            console.log("[AppState] Reprise de la lecture avec elapsedTime:", pausedElapsedTime)
        } else {
            pausedElapsedTime = elapsedTime
            console.log("[AppState] Pause: stockage du temps écoulé:", pausedElapsedTime)
        }
    }

    property Timer playClock: Timer {
        interval: 100
        repeat: true
        running: state.isPlaying
        onTriggered: {
            if (state.startPlayTime !== null) {
                state.elapsedTime = Date.now() - state.startPlayTime + state.pausedElapsedTime
                state.updateCounter++
            }
        }
    }
}
