import QtQuick
import QtTest
import PlayerOstrel 1.0

TestCase {
    id: testCase
    name: "Timeline"
    width: 1000
    height: 200
    visible: true
    when: windowShown

    Component {
        id: timelineComponent
        Loader {
            width: 1000
            height: 160
            y: 20
            source: "qrc:/qml/Kwplayer/PlayerOstrel/Timeline.qml"
        }
    }

    // The preview pop-up as the timeline calls it.
    QtObject {
        id: popup
        property var shown: []
        property int hidden: 0
        function showAtGlobal(x, y, path, text) { shown.push({ x: x, y: y, path: path, text: text }) }
        function hidePopup() { hidden++ }
    }

    function seeks() {
        var out = []
        for (var i = 0; i < videoWidget.calls.length; ++i) {
            var c = videoWidget.calls[i]
            if (c.indexOf("set_kwstream_reader_read_timestamp:") === 0)
                out.push(c.substring(c.indexOf(":") + 1))
        }
        return out
    }

    function makeTimeline(setup) {
        videoWidget.reset()
        if (setup)
            setup()
        var loader = createTemporaryObject(timelineComponent, testCase)
        tryVerify(function() { return loader.status === Loader.Ready }, 5000)
        var t = loader.item
        t.popup = popup
        popup.shown = []
        popup.hidden = 0
        compare(t.barWidth, 1000)
        return t
    }

    function test_mapping() {
        var t = makeTimeline()
        compare(t.xToMs(0), 0)
        compare(t.xToMs(500), 43200000)
        compare(t.xToMs(1000), 86400000)
        compare(t.xToMs(-40), 0)
        compare(t.xToMs(1200), 86400000)
        compare(t.msToX(43200000), 500)
        compare(t.timeOfDay("20240502093020"), 9 * 3600000 + 30 * 60000 + 20000)
        compare(t.hms(t.xToMs(1000)), "00:00:00")
        t.zoomFactor = 4
        t.timelineOffsetX = 100          // out of bounds: at most 0
        t.applyBounds()
        compare(t.timelineOffsetX, 0)
        t.timelineOffsetX = -5000        // at least W - W * zoom
        t.applyBounds()
        compare(t.timelineOffsetX, -3000)
        compare(t.xToMs(500), Math.floor((500 + 3000) / 4000 * 86400000))
    }

    function test_rulerStep_data() {
        return [
            { tag: "no width", px: 0, step: 3600000 },
            { tag: "not a number", px: NaN, step: 3600000 },
            { tag: "zoom 1 on 1000 px", px: 1000, step: 7200000 },
            // A 1280-wide window's bar, and narrower ones: hours still.
            { tag: "zoom 1 on 900 px", px: 900, step: 10800000 },
            { tag: "zoom 1 on 600 px", px: 600, step: 14400000 },
            { tag: "zoom 1 on 400 px", px: 400, step: 21600000 },
            { tag: "zoom 1 on 200 px", px: 200, step: 43200000 },
            { tag: "zoom 4", px: 4000, step: 1800000 },
            { tag: "zoom 100", px: 100000, step: 120000 },
            { tag: "very wide", px: 1e7, step: 60000 },
            { tag: "tiny bar", px: 40, step: 86400000 }
        ]
    }
    function test_rulerStep(data) {
        var t = makeTimeline()
        compare(t.rulerStepFor(data.px), data.step)
    }

    // The ruler labels every tick across the bar, and only those, each one
    // inside the ruler: midnight's starts at the left edge instead of being
    // cut. A pan keeps that true as ticks come and go.
    function test_rulerLabelsStayInsideTheRuler_data() {
        return [
            { tag: "zoom 1", zoom: 1, offsets: [0] },
            { tag: "zoom 10 panned", zoom: 10, offsets: [-5000, -5040, -5100, -5230, -4900, -9000, 0] },
            { tag: "zoom 100 at the end of the day", zoom: 100, offsets: [-99000, -98950, -98000] }
        ]
    }
    function test_rulerLabelsStayInsideTheRuler(data) {
        var t = makeTimeline()
        var ruler = findChild(t, "ruler")
        t.zoomFactor = data.zoom
        for (var o = 0; o < data.offsets.length; ++o) {
            t.timelineOffsetX = t.clampOffset(data.offsets[o])
            var shown = []
            for (var i = 0; i < ruler.children.length; ++i) {
                var tick = ruler.children[i]
                if (tick.objectName !== "rulerTick" || !tick.visible)
                    continue
                var label = findChild(tick, "rulerLabel")
                if (!label.visible)
                    continue
                var p = label.mapToItem(ruler, 0, 0)
                verify(p.x >= 0 && p.x + label.width <= ruler.width, label.text + " at " + p.x)
                verify(label.width > 20)
                // Centred on its tick unless an edge is near.
                if (tick.x >= label.width / 2 && tick.x <= ruler.width - label.width / 2)
                    verify(Math.abs(p.x + label.width / 2 - tick.x) < 0.01)
                shown.push(Math.round(tick.tick))
            }
            shown.sort(function(a, b) { return a - b })
            var expected = []
            for (var k = 0; k * t.rulerStep < t.dayMs; ++k) {
                var x = t.msToX(k * t.rulerStep)
                if (x >= 0 && x <= t.barWidth)
                    expected.push(Math.round(k * t.rulerStep))
            }
            compare(shown, expected, "offset " + t.timelineOffsetX)
        }
        if (t.timelineOffsetX === 0) {
            var first = null
            for (var j = 0; j < ruler.children.length; ++j) {
                if (ruler.children[j].objectName === "rulerTick" && ruler.children[j].tickIndex === 0)
                    first = findChild(ruler.children[j], "rulerLabel")
            }
            compare(first.text, "00:00")
            compare(first.mapToItem(ruler, 0, 0).x, 0)
        }
    }

    function test_wheelZoomKeepsTheTimeUnderThePointer() {
        var t = makeTimeline()
        verify(!t.wheelZoom(250, -120))            // zoom 1: out does nothing
        compare(t.zoomFactor, 1)
        var before = t.xToMs(250)
        verify(t.wheelZoom(250, 120))
        compare(t.zoomFactor, 1.24)
        verify(Math.abs(t.xToMs(250) - before) <= 1)
        // The steps shrink towards 100 until they are dropped.
        var steps = 0
        while (steps < 5000 && t.wheelZoom(250, 1000))
            ++steps
        verify(steps < 5000)
        verify(t.zoomFactor > 99 && t.zoomFactor < 100)
        verify(t.timelineOffsetX <= 0 && t.timelineOffsetX >= 1000 - 1000 * t.zoomFactor)
        t.zoomFactor = 100
        verify(!t.wheelZoom(250, 120))             // zoom 100: in does nothing
        // Near the top the steps shrink by (1 - n)^2 and tiny ones are dropped.
        t.zoomFactor = 99.9999
        verify(!t.wheelZoom(250, 120))
        compare(t.zoomFactor, 99.9999)
        verify(t.wheelZoom(250, -120))
        compare(t.zoomFactor, 99.9999 / 1.24)
    }

    function test_wheelThroughThePointerArea() {
        var t = makeTimeline()
        var area = findChild(t, "pointerArea")
        mouseWheel(area, 500, area.height - 5, 0, 120)
        compare(t.zoomFactor, 1.24)
        mouseClick(area, 500, area.height - 5, Qt.RightButton)
        compare(t.zoomFactor, 1)
        compare(t.timelineOffsetX, 0)
    }

    function test_clickSeeksAfterTheDoubleClickDelay() {
        var t = makeTimeline()
        var area = findChild(t, "pointerArea")
        mouseClick(area, 250, area.height - 5)
        compare(seeks().length, 0)                  // not before 200 ms
        tryVerify(function() { return seeks().length === 1 }, 2000)
        compare(seeks()[0], "060000")               // 06:00:00 as HHmmss
        verify(t.cursorShown)
        // The right end passes the end of the day.
        t.clickAt(t.barWidth)
        tryVerify(function() { return seeks().length === 2 }, 2000)
        compare(seeks()[1], "86400000")
    }

    function test_doubleClickFitsThePreviewsAndSeeksNowhere() {
        var t = makeTimeline(function() {
            videoWidget.previews = [{ ms: 36000000, url: "" }, { ms: 37800000, url: "" }, { ms: 39600000, url: "" }]
        })
        var area = findChild(t, "pointerArea")
        mouseDoubleClickSequence(area, 400, area.height - 5)
        wait(400)
        compare(seeks().length, 0)
        var span = 3600000
        compare(t.zoomFactor, 86400000 / (span * 1.1))
        var centre = 37800000
        compare(t.timelineOffsetX, t.clampOffset(500 - centre / 86400000 * 1000 * t.zoomFactor))
        verify(Math.abs(t.xToMs(500) - centre) < 1000)
    }

    function test_fitNeedsTwoDistinctPreviews_data() {
        return [
            { tag: "one", previews: [{ ms: 36000000, url: "" }] },
            { tag: "same time", previews: [{ ms: 36000000, url: "" }, { ms: 36000000, url: "" }] },
            { tag: "none", previews: [] }
        ]
    }
    function test_fitNeedsTwoDistinctPreviews(data) {
        var t = makeTimeline(function() { videoWidget.previews = data.previews })
        verify(!t.fitToPreviews())
        compare(t.zoomFactor, 1)
        compare(t.previewSlots.length, 0)
        compare(findChild(t, "previewStrip").visible, data.previews.length > 0)
    }

    function test_panOnlyWhenZoomedAndADragIsNoClick() {
        var t = makeTimeline()
        var area = findChild(t, "pointerArea")
        var y = area.height - 5
        // Zoom 1: a press never pans.
        mousePress(area, 500, y)
        verify(!t.isDragging)
        mouseRelease(area, 500, y)
        tryVerify(function() { return seeks().length === 1 }, 2000)

        t.zoomFactor = 4
        t.timelineOffsetX = -1500
        mousePress(area, 500, y)
        verify(t.isDragging)
        mouseMove(area, 520, y)
        compare(t.timelineOffsetX, -1480)
        verify(t.dragMoved)
        mouseRelease(area, 520, y)
        verify(!t.isDragging)
        wait(400)
        compare(seeks().length, 1)                  // the drag did not seek

        // After a reset, a single click seeks again.
        mouseClick(area, 520, y, Qt.RightButton)
        compare(t.zoomFactor, 1)
        mouseClick(area, 500, y)
        tryVerify(function() { return seeks().length === 2 }, 2000)
        compare(seeks()[1], "120000")
    }

    function test_segmentsMarksAndCursorFollowTheController() {
        var t = makeTimeline(function() {
            videoWidget.timestamps = [34200000, 34260000, 34380000]
            videoWidget.tags = [{ tag_datetime: "20240502093020", tag_name: "Colis", tag_description: "" },
                                { tag_datetime: "20240501120000", tag_name: "Quai", tag_description: "Arrivée" }]
            videoWidget.alarms = [{ datetime: "20240501093012", thumbnail: "/t.jpg", image: "/i.jpg" }]
        })
        compare(t.videoSegments.length, 3)
        compare(t.videoSegments[1].label, "Segment 2")
        compare(t.videoSegments[2].end, 34440000)
        compare(t.markers.length, 2)
        compare(t.alarms.length, 1)
        verify(!findChild(t, "playCursor").visible)

        videoWidget.readTimeMs = 43200000
        videoWidget.timeChanged()
        compare(t.currentPosition, 43200000)
        verify(t.cursorShown)
        compare(t.cursorPosition, 500)
        verify(findChild(t, "playCursor").visible)

        // A reload hides the cursor until the next read time.
        videoWidget.timestamps = []
        t.zoomFactor = 3
        videoWidget.dataChanged()
        compare(t.videoSegments.length, 0)
        compare(t.zoomFactor, 1)
        compare(t.currentPosition, 0)
        verify(!t.cursorShown)
        verify(!findChild(t, "playCursor").visible)
    }

    function test_markClicksAndAlarmPreview() {
        var t = makeTimeline(function() {
            videoWidget.tags = [{ tag_datetime: "20240501060000", tag_name: "Colis" }]
            videoWidget.alarms = [{ datetime: "20240501180000", thumbnail: "/t.jpg", image: "/i.jpg" }]
        })
        waitForRendering(t)
        var tag = findChild(t, "tagMark")
        var alarm = findChild(t, "alarmMark")
        verify(tag && alarm)
        compare(tag.x + 3 + 2, 250)                 // centred on 06:00
        compare(tag.y, -(25 + 2))                   // no previews: just above the bar
        mouseClick(tag, 3, 10)
        compare(seeks(), ["20240501060000"])

        mouseMove(alarm, 3, 10)
        tryVerify(function() { return popup.shown.length === 1 }, 2000)
        compare(popup.shown[0].path, "/thumbs/20240501180000.jpg")
        compare(popup.shown[0].text, "20240501180000")
        compare(t.thumbnailDatetime, "20240501180000")
        mouseMove(t, 10, t.height - 4)
        tryVerify(function() { return popup.hidden >= 1 }, 2000)
    }

    // A mark whose time cannot be read has no place on the day: it is left
    // out, never drawn at midnight.
    function test_unreadableMarkTimesAreLeftOut() {
        var t = makeTimeline(function() {
            videoWidget.tags = [{ tag_datetime: "2024-05-01 09:30:20", tag_name: "Tirets" },
                                { tag_datetime: "", tag_name: "Vide" },
                                { tag_datetime: "20240501246000", tag_name: "Hors jour" },
                                { tag_name: "Sans date" },
                                { tag_datetime: "20240501093020", tag_name: "Colis" }]
            videoWidget.alarms = [{ datetime: "invalid", thumbnail: "/t.jpg" },
                                  { datetime: "20240501180000", thumbnail: "/t.jpg" }]
        })
        compare(t.markers.length, 1)
        compare(t.markers[0].tag_name, "Colis")
        compare(t.alarms.length, 1)
        compare(t.timeOfDay("20240501000000"), 0)
        compare(t.timeOfDay("2024050100000"), -1)
        waitForRendering(t)
        var tag = findChild(t, "tagMark")
        fuzzyCompare(tag.x + 3 + 2, 34220000 / 86400000 * 1000, 0.01)
    }

    // The recording blocks under an item, and the part of one that its
    // clipping parents leave to be seen, in the item's coordinates.
    function blocksUnder(item, out) {
        for (var i = 0; i < item.children.length; ++i) {
            var c = item.children[i]
            if (c.color !== undefined && Qt.colorEqual(c.color, "#B81414"))
                out.push(c)
            blocksUnder(c, out)
        }
        return out
    }
    function shownSpan(item, root) {
        var left = item.mapToItem(root, 0, 0).x
        var right = left + item.width
        for (var p = item.parent; p && p !== root; p = p.parent) {
            if (!p.clip)
                continue
            var at = p.mapToItem(root, 0, 0).x
            left = Math.max(left, at)
            right = Math.min(right, at + p.width)
        }
        return { left: left, right: right }
    }

    // The day's first minutes lie on the bar's first pixels and are drawn;
    // so are its last ones.
    function test_firstAndLastMinutesOfTheDayAreShown() {
        var t = makeTimeline(function() {
            videoWidget.timestamps = [0, 60000, 86340000]
        })
        var bar = findChild(t, "timelineBar")
        var blocks = blocksUnder(t, [])
        compare(blocks.length, 2)
        var first = shownSpan(blocks[0], t)
        fuzzyCompare(first.left, bar.x, 0.01)
        fuzzyCompare(first.right, bar.x + 120000 / 86400000 * bar.width, 0.01)
        var last = shownSpan(blocks[1], t)
        fuzzyCompare(last.left, bar.x + 86340000 / 86400000 * bar.width, 0.01)
        verify(last.right - last.left >= 0.69)
    }

    function test_tagTooltipAfterADelay() {
        var t = makeTimeline(function() {
            videoWidget.tags = [{ tag_datetime: "20240501060000" }]
        })
        var tag = findChild(t, "tagMark")
        var tip = findChild(tag, "tagTip")
        mouseMove(tag, 3, 10)
        verify(!tip.opened)
        tryVerify(function() { return tip.opened }, 2000)
        compare(tip.contentItem.text, " - Marqueur standard")
        mouseMove(t, 900, t.height - 4)
        tryVerify(function() { return !tip.opened }, 2000)
    }

    // 200 previews over the day: slots exist only for the window ± 200 px.
    function test_previewSlotsCoverOnlyTheVisibleWindow() {
        var t = makeTimeline(function() {
            var list = []
            for (var i = 0; i < 200; ++i)
                list.push({ ms: i * 432000, url: "" })
            videoWidget.previews = list
        })
        var dt = 96 / 1000 * 86400000
        verify(t.previewSlots.length > 0)
        verify(t.previewSlots.length <= Math.ceil(1400 / 96) + 1)
        t.zoomFactor = 50
        t.timelineOffsetX = t.clampOffset(500 - 43200000 / 86400000 * 50000)
        var from = t.xToMs(-200)
        var to = t.xToMs(1200)
        var slots = t.previewSlots
        verify(slots.length > 0 && slots.length <= Math.ceil(1400 / 96) + 1)
        for (var i = 0; i < slots.length; ++i)
            verify(slots[i] + 96 / 50000 * 86400000 >= from && slots[i] <= to)
        // The items drawn are those slots, placed at their times.
        var band = findChild(t, "previewBand")
        var strip = findChild(t, "previewStrip")
        function shownSlots() {
            var out = {}
            for (var c = 0; c < band.children.length; ++c) {
                var item = band.children[c]
                if (item.objectName === "previewSlot" && item.visible)
                    out[item.time] = item
            }
            return out
        }
        var shown = shownSlots()
        compare(Object.keys(shown).length, slots.length)
        for (var j = 0; j < slots.length; ++j) {
            var slotItem = shown[slots[j]]
            verify(slotItem, "slot " + slots[j])
            verify(Math.abs(slotItem.mapToItem(strip, 0, 0).x - (t.msToX(slots[j]) - strip.x)) <= 1)
        }
        verify(band.children.length <= t.slotPoolSize + 1)
        // A pan of three slots keeps the items of the slots still in the
        // window: only those leaving give their place.
        t.timelineOffsetX -= 3 * 96
        var after = shownSlots()
        compare(Object.keys(after).length, t.previewSlots.length)
        var kept = 0
        for (var k = 0; k < t.previewSlots.length; ++k) {
            var time = t.previewSlots[k]
            verify(after[time], "slot " + time)
            if (shown[time]) {
                verify(after[time] === shown[time])
                ++kept
            }
        }
        verify(kept >= slots.length - 4)
        // The nearest preview within a minute gives the picture.
        var t2 = makeTimeline(function() {
            videoWidget.previews = [{ ms: 1000000, url: "file:///a.jpg" }, { ms: 1100000, url: "file:///b.jpg" }]
        })
        compare(t2.previewUrlAt(1040000), "file:///a.jpg")
        compare(t2.previewUrlAt(1050000), "file:///a.jpg")    // a tie: the first
        compare(t2.previewUrlAt(1070000), "file:///b.jpg")
        compare(t2.previewUrlAt(1300000), "")
        compare(t2.previewUrlAt(940001), "file:///a.jpg")
        compare(t2.previewUrlAt(940000), "")                  // a minute away is too far
        // Out of order and repeated times: still the first nearest of the list.
        var t3 = makeTimeline(function() {
            videoWidget.previews = [{ ms: 1100000, url: "file:///b.jpg" }, { ms: 1000000, url: "file:///a.jpg" },
                                    { ms: 1100000, url: "file:///c.jpg" }]
        })
        compare(t3.previewUrlAt(1050000), "file:///b.jpg")
        compare(t3.previewUrlAt(1100000), "file:///b.jpg")
        compare(t3.previewUrlAt(990000), "file:///a.jpg")
    }

    // Another camera's previews come in: no slot ever asks for a picture
    // that is not the one of its time, not even between the two lists
    // coming in (the new pictures read by the old times showed camera B's
    // 05:00 picture at 00:00 for a moment, and loaded it).
    function test_anotherCamerasPreviewsNeverShowAPictureAtAnotherTime() {
        function minutes(from, tag) {
            var list = []
            for (var i = from; i < 1440; ++i)
                list.push({ ms: i * 60000, url: "file:///" + tag + "/" + i + ".jpg" })
            return list
        }
        var t = makeTimeline(function() { videoWidget.previews = minutes(0, "a") })
        verify(t.previewSlots.length > 0)
        var band = findChild(t, "previewBand")
        var seen = []
        for (var c = 0; c < band.children.length; ++c) {
            var item = band.children[c]
            if (item.objectName !== "previewSlot")
                continue
            item.sourceChanged.connect(function(slot) {
                return function() { seen.push({ time: slot.time, source: String(slot.source) }) }
            }(item))
        }
        // Camera B recorded from 05:00 on.
        videoWidget.previews = minutes(300, "b")
        t.loadPreviews()
        compare(t.slotFirst, 300 * 60000)
        verify(seen.length > 0)
        for (var k = 0; k < seen.length; ++k) {
            var s = seen[k].source
            if (s === "")
                continue
            var m = /^file:\/\/\/b\/(\d+)\.jpg$/.exec(s)
            verify(m, "slot at " + seen[k].time + " asked for " + s)
            verify(Math.abs(Number(m[1]) * 60000 - seen[k].time) < 60000,
                   "slot at " + seen[k].time + " asked for " + s)
        }
    }

    function test_hoverShowsTheTimeUnderThePointer() {
        var t = makeTimeline()
        var area = findChild(t, "pointerArea")
        var tip = findChild(t, "hoverTip")
        mouseMove(area, 100, area.height - 5)
        mouseMove(area, 500, area.height - 5)
        tryVerify(function() { return tip.visible })
        compare(tip.text, "12:00:00")
        mouseMove(area, 999, area.height - 5)
        compare(tip.text, "23:58:33")
        mouseMove(area, 999, 0)
        mouseMove(testCase, 500, 5)
        tryVerify(function() { return !tip.visible })
    }
}
