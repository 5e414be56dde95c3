import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// A month calendar of the days that hold recordings: only those days can be
// chosen, and the month buttons skip months without any.
Rectangle {
    id: calendar

    property bool compact: true
    property int cornerRadius: 10
    property color uxBg: "#121212"
    property color uxBorder: Qt.rgba(1, 1, 1, 0.08)
    property color uxHoverGray: Qt.rgba(1, 1, 1, 0.10)
    property color uxSelectBlue: "#2196F3"
    property int headerFontPx: compact ? 14 : 16
    property int dayHeaderFontPx: compact ? 10 : 12
    property int dayFontPx: compact ? 12 : 15
    property int spacingPx: compact ? 6 : 10
    property date currentMonth: firstOfMonth(new Date())
    property var selectedDate: null
    property var availableDates: null
    property int dataVersion: 0
    property string localeName: "fr_FR"

    // The days with recordings ("yyyy-MM-dd") and their sorted months ("yyyy-MM").
    property var availableSet: ({})
    property var monthList: []

    readonly property int marginPx: compact ? 8 : 12
    readonly property int headerHeight: compact ? 36 : 44
    readonly property int weekdayHeight: compact ? 18 : 22
    readonly property var locale: Qt.locale(localeName)
    readonly property int blanks: leadingBlanks(currentMonth, locale.firstDayOfWeek)
    readonly property int monthDays: daysInMonth(currentMonth)
    readonly property int cellCount: gridCellCount(blanks, monthDays)
    readonly property int weekRows: cellCount / 7
    readonly property real cellSize: Math.max(0, Math.floor((width - 2 * marginPx - 4 * 6) / 7))
    readonly property bool canGoPrevious: monthList.length > 0 && monthList.indexOf(monthKey(currentMonth)) > 0
    readonly property bool canGoNext: {
        var i = monthList.indexOf(monthKey(currentMonth))
        return i >= 0 && i < monthList.length - 1
    }

    signal dateSelected(date d)

    implicitWidth: compact ? 280 : 360
    implicitHeight: 2 * marginPx + headerHeight + weekdayHeight + 2 * spacingPx + weekRows * cellSize + 4 * (weekRows - 1)
    color: uxBg
    radius: cornerRadius
    border.color: uxBorder
    border.width: 1

    function two(n) { return (n < 10 ? "0" : "") + n }
    function firstOfMonth(d) { return new Date(d.getFullYear(), d.getMonth(), 1) }
    function dayKey(d) { return d.getFullYear() + "-" + two(d.getMonth() + 1) + "-" + two(d.getDate()) }
    function monthKey(d) { return d.getFullYear() + "-" + two(d.getMonth() + 1) }
    function daysInMonth(d) { return new Date(d.getFullYear(), d.getMonth() + 1, 0).getDate() }
    // Qt's first day of week is 1 (Monday) .. 7 (Sunday); JS days are 0 (Sunday) .. 6.
    function leadingBlanks(month, firstDayOfWeek) {
        var weekday = firstOfMonth(month).getDay()
        return (weekday - (firstDayOfWeek % 7) + 7) % 7
    }
    function gridCellCount(blankCount, days) { return Math.ceil((blankCount + days) / 7) * 7 }
    function dayOfCell(i) {
        var day = i - blanks + 1
        return day >= 1 && day <= monthDays ? day : 0
    }
    function isAvailable(d) { return availableSet[dayKey(d)] === true }
    function isSelected(d) {
        var s = selectedDate
        return s instanceof Date && !isNaN(s.getTime()) && s.getFullYear() === d.getFullYear()
               && s.getMonth() === d.getMonth() && s.getDate() === d.getDate()
    }
    function capitalised(text) { return text.length > 0 ? text.charAt(0).toUpperCase() + text.slice(1) : text }
    function monthTitle(d) { return capitalised(d.toLocaleDateString(locale, "MMMM yyyy")) }
    function weekdayNames() {
        var names = []
        var first = locale.firstDayOfWeek % 7
        for (var i = 0; i < 7; ++i)
            names.push(locale.standaloneDayName((first + i) % 7, Locale.NarrowFormat).toUpperCase())
        return names
    }

    // Any form of day list to a list: JSON text, separated text, list or set.
    function toList(value) {
        if (value === null || value === undefined)
            return []
        if (Array.isArray(value))
            return value
        if (value instanceof Set)
            return Array.from(value)
        if (typeof value === "string") {
            var t = value.trim()
            if ((t.charAt(0) === "[" && t.charAt(t.length - 1) === "]")
                    || (t.length >= 2 && t.charAt(0) === "\"" && t.charAt(t.length - 1) === "\"")) {
                try {
                    var parsed = JSON.parse(t)
                    return Array.isArray(parsed) ? parsed : [parsed]
                } catch (e) {
                }
            }
            return t.split(/[,;\s]+/).filter(function(p) { return p.length > 0 })
        }
        if (typeof value === "object" && typeof value.length === "number")
            return Array.prototype.slice.call(value)
        return [value]
    }

    function normaliseDay(value) {
        if (value instanceof Date)
            return dayKey(value)
        var text = String(value)
        var m = /^(\d{4})[-\/](\d{1,2})[-\/](\d{1,2})$/.exec(text)
        if (m)
            return m[1] + "-" + two(Number(m[2])) + "-" + two(Number(m[3]))
        var parsed = new Date(text)
        return isNaN(parsed.getTime()) ? text : dayKey(parsed)
    }

    function rebuildAvailable() {
        var list = toList(availableDates)
        var set = {}
        var months = {}
        for (var i = 0; i < list.length; ++i) {
            var day = normaliseDay(list[i])
            set[day] = true
            if (day.length >= 7)
                months[day.substring(0, 7)] = true
        }
        availableSet = set
        monthList = Object.keys(months).sort()
        if (monthList.length > 0 && monthList.indexOf(monthKey(currentMonth)) < 0) {
            var p = monthList[0].split("-")
            currentMonth = new Date(Number(p[0]), Number(p[1]) - 1, 1)
        }
        dataVersion++
    }

    onAvailableDatesChanged: rebuildAvailable()

    function showMonthAt(index) {
        var p = monthList[index].split("-")
        currentMonth = new Date(Number(p[0]), Number(p[1]) - 1, 1)
    }
    function previousMonth() {
        if (canGoPrevious)
            showMonthAt(monthList.indexOf(monthKey(currentMonth)) - 1)
    }
    function nextMonth() {
        if (canGoNext)
            showMonthAt(monthList.indexOf(monthKey(currentMonth)) + 1)
    }

    function chooseDay(d) {
        if (!enabled || !isAvailable(d))
            return
        selectedDate = d
        dateSelected(d)
    }

    // Arrow keys move the selection by a day or a week within months that
    // hold recordings; Return and Space choose it.
    function handleKey(key) {
        if (!enabled || !(selectedDate instanceof Date))
            return false
        var step = 0
        if (key === Qt.Key_Left) step = -1
        else if (key === Qt.Key_Right) step = 1
        else if (key === Qt.Key_Up) step = -7
        else if (key === Qt.Key_Down) step = 7
        else if (key === Qt.Key_Return || key === Qt.Key_Enter || key === Qt.Key_Space) {
            dateSelected(selectedDate)
            return true
        } else
            return false
        var target = new Date(selectedDate.getFullYear(), selectedDate.getMonth(), selectedDate.getDate() + step)
        if (monthList.indexOf(monthKey(target)) < 0)
            return true
        selectedDate = target
        if (monthKey(target) !== monthKey(currentMonth))
            currentMonth = firstOfMonth(target)
        return true
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: calendar.marginPx
        spacing: calendar.spacingPx

        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: calendar.headerHeight
            spacing: 6

            ToolButton {
                id: previousButton
                objectName: "previousMonth"
                text: "‹"
                padding: 6
                enabled: calendar.enabled && calendar.canGoPrevious
                opacity: enabled ? 1.0 : 0.3
                onClicked: calendar.previousMonth()
                background: Rectangle {
                    radius: 6
                    border.color: Qt.rgba(1, 1, 1, 0.10)
                    border.width: 1
                    color: previousButton.pressed ? Qt.rgba(1, 1, 1, 0.18)
                         : (previousButton.hovered ? Qt.rgba(1, 1, 1, 0.10) : "transparent")
                }
                contentItem: Text {
                    text: previousButton.text
                    font.pixelSize: calendar.headerFontPx
                    color: previousButton.enabled ? "white" : "#9e9e9e"
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
            }

            Text {
                objectName: "monthTitle"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: calendar.headerFontPx
                font.bold: true
                text: calendar.monthTitle(calendar.currentMonth)
                color: calendar.enabled && (calendar.canGoPrevious || calendar.canGoNext) ? "white" : "#9e9e9e"
            }

            ToolButton {
                id: nextButton
                objectName: "nextMonth"
                text: "›"
                padding: 6
                enabled: calendar.enabled && calendar.canGoNext
                opacity: enabled ? 1.0 : 0.3
                onClicked: calendar.nextMonth()
                background: Rectangle {
                    radius: 6
                    border.color: Qt.rgba(1, 1, 1, 0.10)
                    border.width: 1
                    color: nextButton.pressed ? Qt.rgba(1, 1, 1, 0.18)
                         : (nextButton.hovered ? Qt.rgba(1, 1, 1, 0.10) : "transparent")
                }
                contentItem: Text {
                    text: nextButton.text
                    font.pixelSize: calendar.headerFontPx
                    color: nextButton.enabled ? "white" : "#9e9e9e"
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
            }
        }

        Row {
            Layout.preferredHeight: calendar.weekdayHeight
            spacing: 4
            Repeater {
                model: calendar.weekdayNames()
                Text {
                    width: calendar.cellSize
                    horizontalAlignment: Text.AlignHCenter
                    font.pixelSize: calendar.dayHeaderFontPx
                    color: "white"
                    text: modelData
                }
            }
        }

        FocusScope {
            id: gridScope
            objectName: "dayGrid"
            Layout.fillWidth: true
            Layout.fillHeight: true
            focus: true
            Keys.onPressed: function(event) { event.accepted = calendar.handleKey(event.key) }

            Grid {
                columns: 7
                spacing: 4
                Repeater {
                    model: calendar.cellCount
                    Rectangle {
                        id: cell
                        readonly property int day: calendar.dataVersion >= 0 ? calendar.dayOfCell(index) : 0
                        readonly property date cellDate: new Date(calendar.currentMonth.getFullYear(),
                                                                  calendar.currentMonth.getMonth(), Math.max(1, day))
                        readonly property bool available: day > 0 && calendar.dataVersion >= 0 && calendar.isAvailable(cellDate)
                        readonly property bool selected: day > 0 && calendar.isSelected(cellDate)
                        objectName: day > 0 ? "day" + day : "blank"
                        width: calendar.cellSize
                        height: calendar.cellSize
                        radius: 10
                        color: "transparent"
                        border.color: available && !selected ? Qt.rgba(1, 1, 1, 0.10) : "transparent"
                        border.width: available && !selected ? 1 : 0

                        Rectangle {
                            anchors.fill: parent
                            radius: 10
                            visible: cell.day > 0 && cell.available && !cell.selected && dayArea.containsMouse && calendar.enabled
                            color: calendar.uxHoverGray
                        }
                        Rectangle {
                            anchors.fill: parent
                            radius: 10
                            visible: cell.selected
                            color: calendar.uxSelectBlue
                        }
                        Text {
                            anchors.centerIn: parent
                            visible: cell.day > 0
                            text: cell.day
                            font.pixelSize: calendar.dayFontPx
                            font.bold: cell.selected
                            color: cell.available ? "white" : "#8a8a8a"
                        }
                        MouseArea {
                            id: dayArea
                            anchors.fill: parent
                            hoverEnabled: true
                            enabled: cell.day > 0
                            onClicked: {
                                gridScope.forceActiveFocus()
                                calendar.chooseDay(cell.cellDate)
                            }
                        }
                    }
                }
            }
        }
    }
}
