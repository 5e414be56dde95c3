import QtQuick
import QtTest
import PlayerOstrel 1.0

TestCase {
    name: "AppState"

    function init() {
        videoWidget.reset()
        AppState.isPlaying = false
        AppState.clearState()
    }

    function test_calculatedPositionWrapsBeforeMidnight_data() {
        return [
            { tag: "plain", start: 3600000, elapsed: 1500, expected: 3601500 },
            { tag: "past the modulo", start: 86399000, elapsed: 2000, expected: 1001 },
            { tag: "exactly the modulo", start: 86399999, elapsed: 0, expected: 0 },
            { tag: "last value", start: 86399998, elapsed: 0, expected: 86399998 }
        ]
    }
    function test_calculatedPositionWrapsBeforeMidnight(data) {
        AppState.videoStartTime = data.start
        AppState.elapsedTime = data.elapsed
        compare(AppState.calculatedPosition, data.expected)
    }

    // Times reach the controller as "HHmmss", never as a bare number of ms
    // that it could read as a clock time.
    function test_controllerTime_data() {
        return [
            { tag: "midnight", ms: 0, text: "000000" },
            { tag: "six-digit ms", ms: 123456, text: "000203" },
            { tag: "whole seconds", ms: 34230999, text: "093030" },
            { tag: "last second", ms: 86399999, text: "235959" },
            { tag: "end of day", ms: 86400000, text: "86400000" },
            { tag: "past the day", ms: 86420000, text: "86420000" },
            { tag: "negative", ms: -5, text: "000000" }
        ]
    }
    function test_controllerTime(data) {
        compare(AppState.controllerTime(data.ms), data.text)
    }

    function test_formatDateTime_data() {
        return [
            { tag: "valid", ts: "20240131142501", text: "2024-01-31 14:25:01", date: "2024-01-31", time: "14:25:01" },
            { tag: "short", ts: "2024013114", text: "Invalid", date: "Invalid", time: "" },
            { tag: "missing", ts: undefined, text: "Invalid", date: "Invalid", time: "" }
        ]
    }
    function test_formatDateTime(data) {
        compare(AppState.formatDateTime(data.ts), data.text)
        compare(AppState.datePart(data.ts), data.date)
        compare(AppState.timePart(data.ts), data.time)
    }

    function test_startPlaybackAtFallsBackToEightOClock() {
        AppState.startPlaybackAt(-5)
        compare(AppState.videoStartTime, 28800000)
        verify(AppState.isPlaying)
        compare(videoWidget.calls[videoWidget.calls.length - 1], "set_kwstream_reader_read_timestamp:080000")
        AppState.isPlaying = false
    }

    function test_seekAndLoadVideo() {
        verify(!AppState.loadVideo("", 1000))
        compare(AppState.currentVideo, "")

        var seeks = []
        var onSeek = function(p) { seeks.push(p) }
        AppState.seekTo.connect(onSeek)
        verify(AppState.loadVideo("/rec/video.kwvideo", 45000))
        compare(AppState.currentVideo, "/rec/video.kwvideo")
        tryVerify(function() { return seeks.length === 1 }, 2000)
        compare(seeks[0], 45000)
        compare(AppState.videoStartTime, 45000)
        verify(videoWidget.calls.indexOf("set_kwstream_reader_read_timestamp:000045") >= 0)
        AppState.seekTo.disconnect(onSeek)
        AppState.isPlaying = false
    }

    function test_clearStateKeepsFolderAndCamera() {
        AppState.currentFolder = "/media/usb/ostrel_0a1b-2c3d-4e5f-6789"
        AppState.currentCamera = "Quai"
        AppState.currentAlarms = [{ datetime: "20240501093012" }]
        AppState.currentVideo = "x"
        AppState.pausedElapsedTime = 1200
        AppState.clearState()
        compare(AppState.currentFolder, "/media/usb/ostrel_0a1b-2c3d-4e5f-6789")
        compare(AppState.currentCamera, "Quai")
        compare(AppState.currentAlarms.length, 0)
        compare(AppState.currentVideo, "")
        compare(AppState.pausedElapsedTime, 1200)
        compare(AppState.startPlayTime, null)
    }

    function test_playClockCountsAndPauses() {
        AppState.videoStartTime = 1000
        AppState.isPlaying = true
        tryVerify(function() { return AppState.elapsedTime >= 200 }, 3000)
        AppState.isPlaying = false
        var kept = AppState.pausedElapsedTime
        compare(kept, AppState.elapsedTime)
        verify(AppState.calculatedPosition >= 1200)
    }

    function test_styleSingletons() {
        compare(Colors.timelineCursor, Qt.color("#4CAF50"))
        compare(Colors.background, Colors.primary)
        compare(Typography.fontSize.huge, 32)
        compare(Theme.radius.round, 999)
        compare(Theme.components.card.radius, 8)
        compare(Theme.shadows.elevated[0].radius, 8)
        compare(MockBackend.currentFolder, "")
    }
}
