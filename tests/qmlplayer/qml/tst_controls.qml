import QtQuick
import QtTest
import PlayerOstrel 1.0

TestCase {
    id: testCase
    name: "Controls"
    width: 1200
    height: 300
    visible: true
    when: windowShown

    Component {
        id: controlsComponent
        Item {
            width: 1200
            height: 300
            property alias bar: bar
            Controls { id: bar; y: 200 }
        }
    }

    Component {
        id: timeCodeComponent
        Loader { source: "qrc:/qml/Kwplayer/PlayerOstrel/TimeCode.qml" }
    }

    function lastCalls(n) { return videoWidget.calls.slice(-n) }

    function makeControls() {
        videoWidget.reset()
        var holder = createTemporaryObject(controlsComponent, testCase)
        return holder.bar
    }

    function test_disabledUntilTheControllerHasData() {
        var c = makeControls()
        verify(!findChild(c, "playPause").enabled)
        c.togglePlayPause()
        c.seekForward(5)
        compare(videoWidget.calls.length, 0)
        videoWidget.dataChanged()
        verify(c.hasVideo)
        verify(!c.isPlaying)
        compare(lastCalls(1), ["set_playback_rate:1"])
        verify(findChild(c, "playPause").enabled)
        compare(findChild(c, "playPause").iconSource, "play")
    }

    // The highlighted speed (1x at start) keeps a label that stands out
    // from its fill, disabled (grey) as well as enabled (white); the host
    // test checks the pixels.
    function test_highlightedSpeedLabelIsReadable_data() {
        return [
            { tag: "disabled", withData: false, label: "gray" },
            { tag: "enabled", withData: true, label: "white" }
        ]
    }
    function test_highlightedSpeedLabelIsReadable(data) {
        var c = makeControls()
        if (data.withData)
            videoWidget.dataChanged()
        var one = findChild(c, "speed1")
        verify(one.isHighlighted)
        compare(one.enabled, data.withData)
        var label = findChild(one, "buttonLabel")
        compare(label.text, "1x")
        verify(Qt.colorEqual(label.color, data.label))
        var fill = one.background.color
        var most = Math.max(Math.abs(fill.r - label.color.r), Math.abs(fill.g - label.color.g),
                            Math.abs(fill.b - label.color.b))
        verify(most * 255 >= 60, "label against its fill: " + Math.round(most * 255))
    }

    function test_startReadShowsPauseAndTheStreams() {
        var c = makeControls()
        videoWidget.streams = ["1", "2"]
        videoWidget.startRead()
        verify(c.isPlaying && c.hasVideo)
        compare(c.options, ["1", "2"])
        compare(findChild(c, "playPause").iconSource, "pause")
        mouseClick(findChild(c, "playPause"))
        compare(lastCalls(1), ["pause_button"])
        mouseClick(findChild(c, "playPause"))
        compare(lastCalls(1), ["start_button"])
        videoWidget.streams = ["3"]
        videoWidget.updateStreams()
        compare(c.options, ["3"])
    }

    // The button shows what the engine does: Play on a time with nothing
    // recorded leaves it on "play"; an engine that stops by itself says so.
    function test_playShowsTheEnginesState() {
        var c = makeControls()
        videoWidget.dataChanged()
        videoWidget.playing = false
        mouseClick(findChild(c, "playPause"))
        compare(lastCalls(1), ["start_button"])
        verify(!c.isPlaying)
        compare(findChild(c, "playPause").iconSource, "play")

        videoWidget.playing = true
        mouseClick(findChild(c, "playPause"))
        verify(c.isPlaying)
        compare(findChild(c, "playPause").iconSource, "pause")
        videoWidget.stopRead()
        verify(!c.isPlaying)
        compare(findChild(c, "playPause").iconSource, "play")

        // A relative seek or a speed into nothing recorded: still stopped.
        videoWidget.playing = false
        mouseClick(findChild(c, "more30"))
        verify(!c.isPlaying)
        mouseClick(findChild(c, "speed2"))
        compare(lastCalls(1), ["set_playback_rate:2"])
        verify(!c.isPlaying)
    }

    // Relative seeks go as "HHmmss" from the read time; before midnight, or
    // before the day's first recording, is clamped, past the day is passed on.
    function test_relativeSeeks_data() {
        return [
            { tag: "back 30 at 00:00:10", read: 10000, button: "minus30", sent: "000000" },
            { tag: "back 5 at the first recording", read: 21600000, first: 21600000, button: "minus5", sent: "060000" },
            { tag: "back 30 past the first recording", read: 21610000, first: 21600000, button: "minus30", sent: "060000" },
            { tag: "back 5 after the first recording", read: 21610000, first: 21600000, button: "minus5", sent: "060005" },
            { tag: "back 5", read: 34230000, button: "minus5", sent: "093025" },
            { tag: "forward 5 at 00:01:40", read: 100000, button: "more5", sent: "000145" },
            { tag: "forward 10", read: 34230000, button: "more10", sent: "093040" },
            { tag: "forward 30 at 23:59:50", read: 86390000, button: "more30", sent: "86420000" }
        ]
    }
    function test_relativeSeeks(data) {
        var c = makeControls()
        videoWidget.dataChanged()
        videoWidget.readTimeMs = data.read
        videoWidget.firstRecordingMs = data.first !== undefined ? data.first : -1
        mouseClick(findChild(c, data.button))
        compare(lastCalls(1), ["set_kwstream_reader_read_timestamp:" + data.sent])
        verify(c.isPlaying)
    }

    function test_speedsStepsAndTools() {
        var c = makeControls()
        videoWidget.dataChanged()
        mouseClick(findChild(c, "speed-8"))
        compare(lastCalls(1), ["set_playback_rate:-8"])
        verify(findChild(c, "speed-8").isHighlighted)
        verify(!findChild(c, "speed1").isHighlighted)
        compare(findChild(c, "speed-8").tooltipText, "Lecture en retour arrière à vitesse -8x")
        compare(findChild(c, "speed4").tooltipText, "Lecture en vitesse 4x")
        compare(findChild(c, "speed4").labelText, "4x")
        mouseClick(findChild(c, "stepForward"))
        compare(lastCalls(1), ["next_frame_button"])
        verify(!c.isPlaying)
        mouseClick(findChild(c, "stepBackward"))
        compare(lastCalls(1), ["previous_frame_button"])
        mouseClick(findChild(c, "snapshot"))
        mouseClick(findChild(c, "checkIntegrity"))
        mouseClick(findChild(c, "export"))
        compare(lastCalls(3), ["snapshot_full_button", "check_integrity", "video_export"])
        compare(findChild(c, "checkIntegrity").tooltipText, "Vérification de l'intégrité des données vidéo")
        compare(findChild(c, "settings").tooltipText, "Paramêtres")
        // A reload goes back to 1x.
        videoWidget.dataChanged()
        verify(findChild(c, "speed1").isHighlighted)
    }

    function test_streamPopup() {
        var c = makeControls()
        videoWidget.dataChanged()
        var settings = findChild(c, "settings")
        mouseClick(settings)
        tryVerify(function() { return c.streamPopup.opened && !c.popupWaiting }, 2000)
        compare(findChild(c.streamPopup.contentItem, "streamTitle").text, "Aucun flux vidéo disponible")
        verify(!findChild(c.streamPopup.contentItem, "stream1"))
        // Right of the button, bottoms level.
        var p = settings.mapToItem(c, 0, 0)
        compare(c.streamPopup.x, p.x + settings.width)
        compare(c.streamPopup.y + c.streamPopup.height, p.y + settings.height)
        keyClick(Qt.Key_Escape)
        tryVerify(function() { return !c.streamPopup.visible }, 2000)

        videoWidget.streams = ["1", "2"]
        videoWidget.updateStreams()
        mouseClick(findChild(c, "speed2"))
        mouseClick(settings)
        tryVerify(function() { return c.streamPopup.opened && !c.popupWaiting }, 2000)
        compare(findChild(c.streamPopup.contentItem, "streamTitle").text, "Choix du flux vidéo")
        var second = findChild(c.streamPopup.contentItem, "stream2")
        compare(second.text, "Vidéo 2")
        verify(findChild(c.streamPopup.contentItem, "stream1").checked)
        mouseClick(second)
        tryVerify(function() { return !c.streamPopup.visible }, 2000)
        compare(c.selectedOption, "2")
        compare(lastCalls(2), ["set_playback_rate:1", "set_selected_videostream:2"])
    }

    function test_timeCode_data() {
        return [
            { tag: "midnight", ms: 0, text: "00:00:00" },
            { tag: "afternoon", ms: 51906000, text: "14:25:06" },
            { tag: "end of day", ms: 86400000, text: "00:00:00" },
            { tag: "last ms", ms: 86399999, text: "23:59:59" }
        ]
    }
    function test_timeCode(data) {
        var loader = createTemporaryObject(timeCodeComponent, testCase)
        tryVerify(function() { return loader.status === Loader.Ready }, 5000)
        var code = loader.item
        code.currentPosition = data.ms
        compare(findChild(code, "timeCodeText").text, data.text)
        videoWidget.readTimeMs = 3723000
        videoWidget.timeChanged()
        compare(findChild(code, "timeCodeText").text, "01:02:03")
    }
}
