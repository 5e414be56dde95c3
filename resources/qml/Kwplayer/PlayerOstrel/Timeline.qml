import QtQuick
import QtQuick.Controls.Basic
import PlayerOstrel 1.0

// The day of the chosen camera on a zoomable 24-hour bar: one-minute
// recording blocks, a strip of preview pictures, tag and alarm marks and the
// play cursor. A click seeks, a double-click fits the view to the previews,
// the wheel zooms at the pointer, a drag pans, a right click resets.
Item {
    id: timeline
    objectName: "timeline"
    implicitHeight: 40

    // The controller; tests hand their own.
    property var controller: typeof videoWidget !== "undefined" ? videoWidget : null
    property var popup: typeof previewPopup !== "undefined" ? previewPopup : null

    property int currentPosition: 0
    property int cursorPosition: 0
    property bool cursorShown: false
    property real zoomFactor: 1.0
    readonly property real minZoomFactor: 1.0
    readonly property real maxZoomFactor: 100
    property real timelineOffsetX: 0.0
    readonly property real dayMs: 86400000
    property real minSpacingPx: 80
    property bool isDragging: false
    property bool dragMoved: false
    property real dragLastX: 0
    property int dragThreshold: 5
    property var videoSegments: []
    // What is drawn: touching or overlapping segments joined into one block.
    readonly property var segmentBlocks: {
        var blocks = []
        for (var i = 0; i < videoSegments.length; ++i) {
            var s = videoSegments[i]
            var last = blocks.length > 0 ? blocks[blocks.length - 1] : null
            if (last && s.start <= last.end)
                last.end = Math.max(last.end, s.end)
            else
                blocks.push({ start: s.start, end: s.end })
        }
        return blocks
    }
    property var markers: []
    property var alarms: []
    // The previews' times (ms of the day) and pictures, in the controller's
    // order: two flat lists, not a script object per preview (a site's
    // camera has 1,440 a day, made again at every camera change).
    // Both come in as one: a slot reading the new pictures by the old times
    // asked for another time's picture between the two.
    property var previewDay: ({ times: [], urls: [] })
    readonly property var previewTimes: previewDay.times
    readonly property var previewUrls: previewDay.urls
    property int thumbnailPosition: 0
    property string thumbnailDatetime: ""
    property string currentThumbnailUrl: ""
    property real clickTime: 0

    readonly property real barWidth: bar.width
    readonly property real previewSize: 96
    readonly property real rulerStep: rulerStepFor(barWidth * zoomFactor)
    // Preview slots: slot k stands at the first preview's time + k slot
    // widths; `previewSlots` holds the times of those in the visible window
    // ± 200 px, from slot number `slotStart` on.
    readonly property real slotMs: barWidth * zoomFactor > 0 ? previewSize / (barWidth * zoomFactor) * dayMs : 0
    property var previewSlots: []
    property int slotStart: 0
    property real slotFirst: 0
    property real slotStep: 0
    // Enough slot items for the window ± 200 px, whatever the offset.
    readonly property int slotPoolSize: barWidth > 0 ? Math.ceil((barWidth + 400) / previewSize) + 3 : 0

    readonly property real markY: previewTimes.length > 0 ? -(previewSize + 25 + 10) : -(25 + 2)

    // ---------------------------------------------------------------- mapping

    function xToMs(x) {
        var span = barWidth * zoomFactor
        var r = span > 0 ? (x - timelineOffsetX) / span : 0
        r = Math.max(0, Math.min(1, r))
        return Math.floor(r * dayMs)
    }
    function msToX(ms) { return ms / dayMs * barWidth * zoomFactor + timelineOffsetX }
    function clampOffset(offset) {
        return Math.min(0, Math.max(barWidth - barWidth * zoomFactor, offset))
    }
    function applyBounds() { timelineOffsetX = clampOffset(timelineOffsetX) }
    // The clock time of a "yyyyMMddHHmmss" text in milliseconds, -1 for
    // anything else: such a mark has no place on the day.
    function timeOfDay(text) { return AppState.clockMs(text) }
    function placed(list, key) {
        var out = []
        for (var i = 0; i < list.length; ++i) {
            if (list[i] && timeOfDay(list[i][key]) >= 0)
                out.push(list[i])
        }
        return out
    }
    function hms(ms) {
        var s = Math.floor(ms / 1000)
        function two(n) { return (n < 10 ? "0" : "") + n }
        return two(Math.floor(s / 3600) % 24) + ":" + two(Math.floor(s / 60) % 60) + ":" + two(s % 60)
    }

    // The ruler step: the first round step that keeps ticks minSpacingPx apart.
    // Hours that divide the day up to 12 h: a bar under 960 px (a 1280-wide
    // window) went from 2 h to the whole day, and showed "00:00" alone.
    function rulerStepFor(pixelsPerDay) {
        if (!(pixelsPerDay > 0))
            return 3600000
        var wanted = dayMs / (pixelsPerDay / minSpacingPx)
        var steps = [60000, 120000, 300000, 600000, 900000, 1800000, 3600000, 7200000, 10800000, 14400000,
                     21600000, 43200000, 86400000]
        for (var i = 0; i < steps.length; ++i) {
            if (steps[i] >= wanted)
                return steps[i]
        }
        return 86400000
    }

    function updateCursor() { cursorPosition = Math.round(msToX(currentPosition)) }

    // ------------------------------------------------------------- zoom, pan

    function resetZoom() {
        zoomFactor = 1
        timelineOffsetX = barWidth / 2 - 43200000 / dayMs * barWidth * zoomFactor
        applyBounds()
        updateCursor()
    }

    function centreOnCursor() {
        timelineOffsetX = barWidth / 2 - (msToX(currentPosition) - timelineOffsetX)
        applyBounds()
        updateCursor()
    }

    // Returns true when the zoom changed.
    function wheelZoom(pointerX, deltaY) {
        var zoomIn = deltaY > 0
        if ((zoomIn && zoomFactor >= maxZoomFactor) || (!zoomIn && zoomFactor <= minZoomFactor))
            return false
        var n = (zoomFactor - 1) / 99
        var base = 1 + Math.min(Math.abs(deltaY) / 500, 0.3)
        var factor = zoomIn ? 1 + (base - 1) * (1 - n) * (1 - n) : base
        var next = zoomIn ? Math.min(zoomFactor * factor, maxZoomFactor) : Math.max(zoomFactor / factor, minZoomFactor)
        if (Math.abs(next - zoomFactor) < 0.0001)
            return false
        var span = barWidth * zoomFactor
        var r = span > 0 ? Math.max(0, Math.min(1, (pointerX - timelineOffsetX) / span)) : 0
        zoomFactor = next
        timelineOffsetX = pointerX - r * barWidth * zoomFactor
        applyBounds()
        updateCursor()
        return true
    }

    function pressAt(x) {
        dragMoved = false
        if (zoomFactor > 1) {
            dragLastX = x
            isDragging = true
            pointerArea.cursorShape = Qt.ClosedHandCursor
        }
    }
    function moveTo(x) {
        if (!isDragging)
            return
        var dx = x - dragLastX
        dragLastX = x
        timelineOffsetX = clampOffset(timelineOffsetX + dx)
        if (Math.abs(dx) > dragThreshold)
            dragMoved = true
        updateCursor()
    }
    function releaseAt() {
        isDragging = false
        pointerArea.cursorShape = Qt.PointingHandCursor
    }

    function clickAt(x) {
        clickTime = xToMs(x)
        clickTimer.restart()
    }
    function doubleClickAt() {
        clickTimer.stop()
        fitToPreviews()
    }
    function seek(ms) {
        if (controller)
            controller.set_kwstream_reader_read_timestamp(AppState.controllerTime(ms))
    }

    function fitToPreviews() {
        if (previewTimes.length < 1)
            return false
        var s = Number(previewTimes[0])
        var e = Number(previewTimes[previewTimes.length - 1])
        if (!(e > s))
            return false
        var span = e - s
        zoomFactor = Math.max(minZoomFactor, Math.min(maxZoomFactor, dayMs / (span * 1.1)))
        var centre = ((s - 0.05 * span) + (e + 0.05 * span)) / 2
        timelineOffsetX = barWidth / 2 - centre / dayMs * barWidth * zoomFactor
        applyBounds()
        updateCursor()
        return true
    }

    // ---------------------------------------------------------------- previews

    // The slots of the visible window ± 200 px, one picture width apart:
    // the first one's number, their count, and where slot 0 lies and how
    // far apart they are.
    function slotRange() {
        var out = { start: 0, count: 0, first: 0, step: 0 }
        if (previewTimes.length < 1)
            return out
        var first = Number(previewTimes[0])
        var last = Number(previewTimes[previewTimes.length - 1])
        var dt = slotMs
        if (!(last > first) || barWidth <= 0 || !(dt > 0))
            return out
        var windowStart = xToMs(-200)
        var windowEnd = xToMs(barWidth + 200)
        var k = Math.max(0, Math.floor((windowStart - dt - first) / dt))
        while (first + (k + 1) * dt < windowStart)
            ++k
        var end = k
        while (first + end * dt <= last && first + end * dt <= windowEnd)
            ++end
        out.start = k
        out.count = end - k
        out.first = first
        out.step = dt
        return out
    }
    // Called on every pan step: the slot list changes only when a slot
    // comes into the window or leaves it.
    function refreshSlots() {
        var r = slotRange()
        if (r.start === slotStart && r.count === previewSlots.length && r.first === slotFirst && r.step === slotStep)
            return
        var times = []
        for (var j = 0; j < r.count; ++j)
            times.push(r.first + (r.start + j) * r.step)
        slotFirst = r.first
        slotStep = r.step
        slotStart = r.start
        previewSlots = times
    }
    // The previews' places in `previewTimes`, in the order of their times
    // (a tie by place), for the search of the picture nearest to a slot;
    // the controller's lists come in order, and are not sorted again.
    readonly property var previewOrder: {
        var times = previewDay.times
        var n = times.length
        var order = new Array(n)
        var sorted = true
        for (var i = 0; i < n; ++i) {
            order[i] = i
            if (i > 0 && Number(times[i]) < Number(times[i - 1]))
                sorted = false
        }
        if (!sorted)
            order.sort(function(a, b) { return Number(times[a]) - Number(times[b]) || a - b })
        return order
    }
    // The picture of the preview nearest to t, among those less than a
    // minute away; on a tie, the first one of `previewTimes`.
    function previewUrlAt(t) {
        var order = previewOrder
        var day = previewDay
        var times = day.times
        var urls = day.urls
        function at(k) { return Number(times[order[k]]) }
        var lo = 0
        var hi = order.length
        while (lo < hi) {
            var mid = (lo + hi) >> 1
            if (at(mid) < t)
                lo = mid + 1
            else
                hi = mid
        }
        // The nearest time below t and the one at or above it; the first
        // entry of each time holds its smallest place.
        var below = lo - 1
        while (below > 0 && at(below - 1) === at(below))
            --below
        var gapBelow = below >= 0 ? t - at(below) : Infinity
        var gapAbove = lo < order.length ? at(lo) - t : Infinity
        var gap = Math.min(gapBelow, gapAbove)
        if (!(gap < 60000))
            return ""
        var best = -1
        if (gapBelow === gap)
            best = order[below]
        if (gapAbove === gap && (best < 0 || order[lo] < best))
            best = order[lo]
        return best < urls.length && best < times.length ? String(urls[best]) : ""
    }

    onZoomFactorChanged: refreshSlots()
    onTimelineOffsetXChanged: refreshSlots()
    onPreviewTimesChanged: refreshSlots()
    onBarWidthChanged: {
        refreshSlots()
        centreOnCursor()
    }
    onCurrentPositionChanged: {
        cursorShown = true
        updateCursor()
    }

    // ---------------------------------------------------------------- loading

    function loadSegments() {
        var segments = []
        try {
            var stamps = controller ? controller.day_timestamp_list() : []
            for (var i = 0; i < stamps.length; ++i) {
                var s = Number(stamps[i])
                segments.push({ start: s, end: s + 60000, label: "Segment " + (i + 1), videoPath: "" })
            }
            if (segments.length === 0)
                console.log("[Timeline] Aucun segment vidéo disponible")
        } catch (e) {
            console.error("[Timeline] Erreur lors du chargement des segments vidéo:", e)
            segments = []
        }
        videoSegments = segments
    }
    function loadMarkers() {
        try {
            var list = controller ? controller.day_tags_list_string() : []
            markers = list && list.length > 0 ? placed(list, "tag_datetime") : []
        } catch (e) {
            console.error("[Timeline] loadMarkers :: Erreur lors du chargement des marqueurs:", e)
        }
    }
    function loadAlarms() {
        try {
            var list = controller ? controller.day_alarm_list_string() : []
            alarms = list && list.length > 0 ? placed(list, "datetime") : []
        } catch (e) {
            console.error("[Timeline] loadAlarms :: Erreur lors du chargement des alarmes:", e)
        }
    }
    function loadPreviews() {
        try {
            var times = controller ? controller.day_preview_times() : []
            var some = times && times.length > 0
            previewDay = { times: some ? times : [], urls: some ? controller.day_preview_urls() : [] }
        } catch (e) {
            console.error("[Timeline] loadPreviews :: Erreur lors du chargement des preview:", e)
        }
    }
    function loadAll() {
        loadSegments()
        loadMarkers()
        loadAlarms()
        loadPreviews()
    }

    Connections {
        target: timeline.controller
        ignoreUnknownSignals: true
        function onDataChanged() {
            timeline.videoSegments = []
            timeline.resetZoom()
            timeline.loadAll()
            timeline.currentPosition = 0
            timeline.cursorShown = false
            timeline.updateCursor()
        }
        function onTimeChanged() {
            timeline.currentPosition = timeline.controller.get_current_read_time_is_ms()
        }
    }

    Timer {
        id: clickTimer
        interval: 200
        onTriggered: {
            if (timeline.dragMoved) {
                console.log("Clic ignoré (drag détecté)")
                return
            }
            timeline.seek(timeline.clickTime)
            console.log("Clic détecté à la position:", timeline.clickTime)
            timeline.cursorShown = true
        }
    }

    // ------------------------------------------------------------------ items

    Rectangle {
        id: bar
        objectName: "timelineBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 10
        color: "#484848"
        border.color: "#D9D9D9"
        border.width: 1
        radius: 10
    }

    MouseArea {
        id: pointerArea
        objectName: "pointerArea"
        x: 0
        y: previewStrip.y - 25
        width: timeline.width
        height: timeline.height - y
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        cursorShape: Qt.PointingHandCursor

        onPressed: function(mouse) {
            if (mouse.button === Qt.LeftButton)
                timeline.pressAt(mouse.x)
        }
        onReleased: function(mouse) {
            if (mouse.button === Qt.LeftButton)
                timeline.releaseAt()
        }
        onPositionChanged: function(mouse) {
            hoverTip.text = timeline.hms(timeline.xToMs(mouse.x))
            hoverTip.pointerX = mouse.x
            hoverTip.visible = true
            timeline.moveTo(mouse.x)
        }
        onExited: hoverTip.visible = false
        onClicked: function(mouse) {
            if (mouse.button === Qt.LeftButton)
                timeline.clickAt(mouse.x)
            else if (mouse.button === Qt.RightButton)
                timeline.resetZoom()
        }
        onDoubleClicked: function(mouse) {
            if (mouse.button === Qt.LeftButton)
                timeline.doubleClickAt()
        }
        onWheel: function(wheel) { timeline.wheelZoom(wheel.x, wheel.angleDelta.y) }

        Rectangle {
            id: hoverTip
            objectName: "hoverTip"
            property alias text: tipText.text
            property real pointerX: 0
            visible: false
            color: "transparent"
            radius: 4
            width: tipText.implicitWidth + 10
            height: tipText.implicitHeight + 6
            x: pointerX - width / 2
            y: pointerArea.height - height / 2
            z: 20
            Text {
                id: tipText
                anchors.centerIn: parent
                color: "white"
                font.pixelSize: 12
            }
        }
    }

    Item {
        id: ruler
        objectName: "ruler"
        x: bar.x
        y: bar.y + bar.height
        width: bar.width
        height: 20
        clip: true
        // Only the ticks across the bar have items: a pool in which item i
        // shows the tick whose number is i modulo the pool's size, so that a
        // pan moves the ticks it needs and leaves the others alone.
        readonly property real stepPx: timeline.rulerStep / timeline.dayMs * timeline.barWidth * timeline.zoomFactor
        readonly property int tickCount: Math.ceil(timeline.dayMs / timeline.rulerStep)
        readonly property int poolSize: stepPx > 0 ? Math.min(tickCount, Math.ceil(width / stepPx) + 2) : 0
        readonly property int firstTick: stepPx > 0 ? Math.max(0, Math.floor(-timeline.timelineOffsetX / stepPx)) : 0
        Repeater {
            model: ruler.poolSize
            Item {
                objectName: "rulerTick"
                readonly property int tickIndex: ruler.firstTick
                                                 + ((index - ruler.firstTick % ruler.poolSize) + ruler.poolSize) % ruler.poolSize
                readonly property real tick: tickIndex * timeline.rulerStep
                visible: tickIndex < ruler.tickCount
                x: timeline.msToX(tick)
                Rectangle { width: 1; height: 10; color: "#AAAAAA" }
                Text {
                    objectName: "rulerLabel"
                    y: 10
                    // Centred on its tick but kept inside the ruler, so that
                    // midnight's label is not cut at the left edge; a tick
                    // outside the bar shows no label.
                    x: Math.max(0, Math.min(ruler.width - width, parent.x - width / 2)) - parent.x
                    visible: parent.x >= 0 && parent.x <= ruler.width
                    font.pixelSize: 10
                    color: "#CCCCCC"
                    text: timeline.hms(parent.tick).substring(0, 5)
                }
            }
        }
    }

    // Positions inside the day band: it moves as a whole while panning.
    Item {
        id: contentLayer
        objectName: "contentLayer"
        x: bar.x + 2
        y: bar.y + 2
        width: bar.width - 4
        height: bar.height - 4

        // The band's inset is vertical only: the first minutes of the day
        // lie on the bar's first pixels.
        Item {
            id: segmentClip
            objectName: "segmentClip"
            x: bar.x - contentLayer.x
            width: bar.width
            height: parent.height
            clip: true

            Item {
                id: segmentBand
                objectName: "segmentBand"
                x: timeline.timelineOffsetX
                width: timeline.barWidth * timeline.zoomFactor
                height: parent.height
                Repeater {
                    model: timeline.segmentBlocks
                    Rectangle {
                        objectName: "segmentBlock"
                        readonly property real startX: modelData.start / timeline.dayMs * segmentBand.width
                        x: startX
                        width: Math.max(1, modelData.end / timeline.dayMs * segmentBand.width - startX)
                        height: segmentBand.height
                        color: "#B81414"
                    }
                }
            }
        }
    }

    Item {
        id: previewStrip
        objectName: "previewStrip"
        x: bar.x
        width: bar.width
        height: timeline.previewSize
        y: bar.y - 5 - height
        clip: true
        visible: timeline.previewTimes.length > 0

        // The day at the current zoom, moved as a whole while panning.
        Item {
            id: previewBand
            objectName: "previewBand"
            x: Math.round(timeline.timelineOffsetX - previewStrip.x + bar.x)
            width: timeline.barWidth * timeline.zoomFactor
            height: parent.height

            // A pool of slot items: item i shows the window's slot whose
            // number is i modulo the pool's size, so that a pan hands the
            // slot leaving the window to the one coming in and leaves the
            // others, and their pictures, alone.
            Repeater {
                model: timeline.previewTimes.length > 0 ? timeline.slotPoolSize : 0
                Image {
                    id: slot
                    objectName: "previewSlot"
                    readonly property int pool: timeline.slotPoolSize
                    readonly property int slotIndex: timeline.slotStart
                                                     + ((index - timeline.slotStart % pool) + pool) % pool
                    readonly property bool inWindow: slotIndex - timeline.slotStart < timeline.previewSlots.length
                    readonly property real time: inWindow ? timeline.previewSlots[slotIndex - timeline.slotStart] : -1
                    visible: inWindow
                    // Whole pixels: a picture placed between two is
                    // resampled on every frame.
                    x: Math.round(time / timeline.dayMs * previewBand.width)
                    width: timeline.previewSize
                    height: timeline.previewSize
                    source: inWindow ? timeline.previewUrlAt(time) : ""
                    fillMode: Image.PreserveAspectFit
                    smooth: true
                    asynchronous: true
                    opacity: 0
                    sourceSize: Qt.size(timeline.previewSize, timeline.previewSize)
                    onStatusChanged: if (status === Image.Ready) fadeIn.restart()
                    NumberAnimation on opacity {
                        id: fadeIn
                        running: false
                        from: 0
                        to: 1
                        duration: 250
                        easing.type: Easing.InOutQuad
                    }
                }
            }
        }
    }

    Item {
        id: alarmLayer
        objectName: "alarmLayer"
        x: contentLayer.x
        y: contentLayer.y
        width: contentLayer.width
        height: contentLayer.height
        Repeater {
            model: timeline.alarms
            Rectangle {
                objectName: "alarmMark"
                x: timeline.msToX(timeline.timeOfDay(modelData.datetime)) - contentLayer.x + bar.x - 3
                y: timeline.markY
                width: 6
                height: 25
                color: "#f9EE00"
                MouseArea {
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: if (timeline.controller) timeline.controller.set_kwstream_reader_read_timestamp(String(modelData.datetime))
                    onEntered: {
                        var p = mapToItem(alarmLayer, mouseX, mouseY)
                        timeline.thumbnailPosition = timeline.xToMs(p.x + contentLayer.x - bar.x)
                        timeline.thumbnailDatetime = String(modelData.datetime)
                        timeline.currentThumbnailUrl = timeline.controller
                                ? timeline.controller.get_alarm_thumbnail_path(String(modelData.datetime)) : ""
                        var g = mapToGlobal(mouseX, mouseY)
                        if (timeline.popup)
                            timeline.popup.showAtGlobal(Math.round(g.x), Math.round(g.y), timeline.currentThumbnailUrl,
                                                        String(modelData.datetime))
                    }
                    onExited: if (timeline.popup) timeline.popup.hidePopup()
                }
            }
        }
    }

    Item {
        id: tagLayer
        objectName: "tagLayer"
        x: contentLayer.x
        y: contentLayer.y
        width: contentLayer.width
        height: contentLayer.height
        Repeater {
            model: timeline.markers
            Rectangle {
                id: tagMark
                objectName: "tagMark"
                x: timeline.msToX(timeline.timeOfDay(modelData.tag_datetime)) - contentLayer.x + bar.x - 3
                y: timeline.markY
                width: 6
                height: 25
                color: "#00FF00"
                MouseArea {
                    id: tagArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: if (timeline.controller) timeline.controller.set_kwstream_reader_read_timestamp(String(modelData.tag_datetime))
                    onEntered: tagDelay.restart()
                    onExited: {
                        tagDelay.stop()
                        tagTip.close()
                    }
                }
                Timer {
                    id: tagDelay
                    interval: 400
                    onTriggered: tagTip.open()
                }
                Popup {
                    id: tagTip
                    objectName: "tagTip"
                    padding: 0
                    closePolicy: Popup.NoAutoClose
                    x: tagMark.width / 2 - width / 2 - 1
                    y: tagMark.height
                    width: tipLabel.implicitWidth + 20
                    height: tipLabel.implicitHeight + 20
                    background: Item {
                        Rectangle {
                            anchors.fill: parent
                            radius: 8
                            color: Qt.rgba(80 / 255, 79 / 255, 81 / 255, 0.70)
                        }
                        // The pointer: a square turned 45°, half of it above the bubble.
                        Item {
                            x: parent.width / 2 - 6 + 1
                            y: -6
                            width: 12
                            height: 6
                            clip: true
                            Rectangle {
                                x: 6 - width / 2
                                y: 6 - height / 2 + 3
                                width: 8.5
                                height: 8.5
                                rotation: 45
                                color: Qt.rgba(80 / 255, 79 / 255, 81 / 255, 0.70)
                            }
                        }
                    }
                    contentItem: Text {
                        id: tipLabel
                        text: (modelData.tag_name ? modelData.tag_name : "") + " - "
                              + (modelData.tag_description ? modelData.tag_description : "Marqueur standard")
                        color: "white"
                        font.pixelSize: 13
                        font.family: "Arial"
                        font.weight: Font.Medium
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        wrapMode: Text.NoWrap
                    }
                }
            }
        }
    }

    Rectangle {
        id: playCursor
        objectName: "playCursor"
        z: 50
        width: 3
        color: "#21F3F3"
        x: timeline.cursorPosition - 1.5
        y: previewStrip.visible ? previewStrip.y : bar.y
        height: bar.y + bar.height + 10 - y
        visible: timeline.cursorShown && timeline.cursorPosition >= timeline.timelineOffsetX
                 && timeline.cursorPosition <= timeline.timelineOffsetX + timeline.barWidth * timeline.zoomFactor
    }

    Component.onCompleted: {
        console.log("[Timeline] Composant initialisé")
        resetZoom()
        loadAll()
    }
}
