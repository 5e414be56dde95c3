import QtQuick
import QtTest
import PlayerOstrel 1.0

TestCase {
    id: testCase
    name: "CustomCalendar"
    width: 400
    height: 400
    visible: true
    when: windowShown

    Component {
        id: calendarComponent
        CustomCalendar { width: 280 }
    }

    SignalSpy { id: chosen; signalName: "dateSelected" }

    function makeCalendar(days) {
        var c = createTemporaryObject(calendarComponent, testCase)
        c.availableDates = days
        chosen.clear()
        chosen.target = c
        return c
    }

    function test_availableDaysInAnyForm_data() {
        return [
            { tag: "json list", value: '["2024-05-01","2024-05-06"]', days: ["2024-05-01", "2024-05-06"] },
            { tag: "json text", value: '"2024-05-01"', days: ["2024-05-01"] },
            { tag: "separated", value: "2024-5-1; 2024/05/06,2024-07-02", days: ["2024-05-01", "2024-05-06", "2024-07-02"] },
            { tag: "broken json", value: "[2024-05-01", days: ["[2024-05-01"] },
            { tag: "list", value: ["2024-05-01"], days: ["2024-05-01"] },
            { tag: "null", value: null, days: [] }
        ]
    }
    function test_availableDaysInAnyForm(data) {
        var c = makeCalendar(data.value)
        compare(Object.keys(c.availableSet).sort(), data.days)
    }

    // fr_FR weeks start on Monday: 1 May 2024 is a Wednesday, two blanks;
    // 1 September 2024 is a Sunday, six blanks and six rows.
    function test_monthGrid_data() {
        return [
            { tag: "May 2024", month: new Date(2024, 4, 1), blanks: 2, cells: 35, title: "Mai 2024" },
            { tag: "September 2024", month: new Date(2024, 8, 1), blanks: 6, cells: 42, title: "Septembre 2024" },
            { tag: "February 2021", month: new Date(2021, 1, 1), blanks: 0, cells: 28, title: "Février 2021" }
        ]
    }
    function test_monthGrid(data) {
        var c = makeCalendar([])
        c.currentMonth = data.month
        compare(c.blanks, data.blanks)
        compare(c.cellCount, data.cells)
        compare(c.weekRows, data.cells / 7)
        compare(c.dayOfCell(data.blanks), 1)
        compare(c.dayOfCell(data.blanks - 1), 0)
        compare(c.monthTitle(c.currentMonth), data.title)
        var expected = 2 * 8 + 36 + 18 + 2 * 6 + c.weekRows * c.cellSize + 4 * (c.weekRows - 1)
        compare(c.implicitHeight, expected)
        compare(c.cellSize, Math.floor((280 - 16 - 24) / 7))
    }

    function test_weekdaysStartOnMonday() {
        var c = makeCalendar([])
        var names = c.weekdayNames()
        compare(names.length, 7)
        compare(names[0], "L")
        compare(names[3], "J")
        compare(names[6], "D")
    }

    function test_monthButtonsSkipEmptyMonths() {
        var c = makeCalendar('["2024-05-01","2024-05-06","2024-07-02"]')
        compare(c.monthList, ["2024-05", "2024-07"])
        compare(c.monthKey(c.currentMonth), "2024-05")
        verify(!c.canGoPrevious)
        verify(c.canGoNext)
        var next = findChild(c, "nextMonth")
        mouseClick(next)
        compare(c.monthKey(c.currentMonth), "2024-07")
        verify(!c.canGoNext)
        verify(c.canGoPrevious)
    }

    function test_onlyAvailableDaysCanBeTapped() {
        var c = makeCalendar('["2024-05-06"]')
        waitForRendering(c)
        mouseClick(findChild(c, "day7"))
        compare(chosen.count, 0)
        mouseClick(findChild(c, "day6"))
        compare(chosen.count, 1)
        compare(c.dayKey(chosen.signalArguments[0][0]), "2024-05-06")
        verify(c.isSelected(new Date(2024, 4, 6)))
        c.enabled = false
        mouseClick(findChild(c, "day6"))
        compare(chosen.count, 1)
    }

    function test_keysMoveWithinMonthsWithRecordings() {
        var c = makeCalendar('["2024-05-01","2024-05-31","2024-07-02"]')
        // No selection: keys do nothing.
        verify(!c.handleKey(Qt.Key_Right))
        c.selectedDate = new Date(2024, 4, 31)
        var grid = findChild(c, "dayGrid")
        grid.forceActiveFocus()
        keyClick(Qt.Key_Right)      // 1 June: no recordings that month
        compare(c.dayKey(c.selectedDate), "2024-05-31")
        keyClick(Qt.Key_Left)
        compare(c.dayKey(c.selectedDate), "2024-05-30")
        keyClick(Qt.Key_Up)
        compare(c.dayKey(c.selectedDate), "2024-05-23")
        keyClick(Qt.Key_Down)
        keyClick(Qt.Key_Down)       // 6 June: stays
        compare(c.dayKey(c.selectedDate), "2024-05-30")
        keyClick(Qt.Key_Return)
        compare(chosen.count, 1)
        keyClick(Qt.Key_Space)
        compare(chosen.count, 2)
        c.enabled = false
        keyClick(Qt.Key_Left)
        compare(c.dayKey(c.selectedDate), "2024-05-30")
    }

    function test_keysFollowIntoTheNextMonth() {
        var c = makeCalendar('["2024-05-30","2024-06-03"]')
        c.selectedDate = new Date(2024, 4, 30)
        verify(c.handleKey(Qt.Key_Down))
        compare(c.dayKey(c.selectedDate), "2024-06-06")
        compare(c.monthKey(c.currentMonth), "2024-06")
    }
}
