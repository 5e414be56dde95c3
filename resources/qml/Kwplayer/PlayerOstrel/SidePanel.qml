import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import PlayerOstrel 1.0
import "components"

// The left column of the player: home (folder, calendar, re-indexing),
// alarms and markers tabs, under the camera selector of the chosen day.
Item {
    id: sidePanel
    objectName: "sidePanel"

    // Taken from the context at creation, so the tabs have it when they complete.
    property var _videoWidget: typeof videoWidget !== "undefined" ? videoWidget : null
    property bool panelOpen: true
    // True while the home tab refills the camera rows: the combo box's own
    // index moves then are not a choice.
    property bool fillingRows: false
    property alias cameraSelector: cameraSelector
    property alias cameraModel: cameraModel
    property alias currentTab: tabState.currentIndex
    signal panelStateChanged(bool isOpen)

    Behavior on width { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }

    ListModel { id: cameraModel }

    // The tab state; the visible buttons read and set its index.
    TabBar {
        id: tabState
        visible: false
        currentIndex: 0
        TabButton {}
        TabButton {}
        TabButton {}
    }

    readonly property var tabIcons: ["qrc:/qml/Kwplayer/resources/icons/home.svg",
                                     "qrc:/qml/Kwplayer/resources/icons/alarm.svg",
                                     "qrc:/qml/Kwplayer/resources/icons/mark.svg"]

    function selectTab(index) {
        tabState.currentIndex = index
        if (!panelOpen) {
            panelOpen = true
            panelStateChanged(true)
        }
    }

    function collapse() {
        tabState.currentIndex = 0
        panelOpen = false
        panelStateChanged(false)
    }

    onPanelOpenChanged: {
        if (panelOpen) {
            Qt.callLater(function() {
                var index = tabState.currentIndex
                tabState.currentIndex = -1
                tabState.currentIndex = index
            })
        }
    }

    Rectangle {
        anchors.fill: parent
        color: "#1E1E1E"
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.topMargin: 30
        anchors.bottomMargin: 30
        spacing: 0
        clip: true

        Item {
            id: navigation
            Layout.fillWidth: true
            Layout.preferredHeight: sidePanel.panelOpen ? 60 : -1
            Layout.fillHeight: !sidePanel.panelOpen
            Layout.bottomMargin: 30

            Row {
                visible: sidePanel.panelOpen
                anchors.left: parent.left
                anchors.leftMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                spacing: 10
                Repeater {
                    model: 3
                    ButtonTab {
                        objectName: "tabButton" + index
                        iconSource: sidePanel.tabIcons[index]
                        borderColor: tabState.currentIndex === index ? "white" : "transparent"
                        backgroundColor: tabState.currentIndex === index ? "#1E1E1E" : "transparent"
                        checked: tabState.currentIndex === index
                        onClicked: sidePanel.selectTab(index)
                    }
                }
            }

            TabButton {
                id: collapseButton
                objectName: "collapseButton"
                visible: sidePanel.panelOpen
                anchors.right: parent.right
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                width: 48
                height: 48
                padding: 15
                hoverEnabled: true
                background: Rectangle {
                    radius: 10
                    color: collapseButton.pressed ? "#CCCCCC" : (collapseButton.hovered ? "#3E3E3E" : "transparent")
                }
                contentItem: Item {
                    Image {
                        anchors.centerIn: parent
                        width: 30
                        height: 30
                        sourceSize: Qt.size(30, 30)
                        source: "qrc:/qml/Kwplayer/resources/icons/minimize.svg"
                    }
                }
                onClicked: sidePanel.collapse()
            }

            Column {
                visible: !sidePanel.panelOpen
                opacity: sidePanel.panelOpen ? 0 : 1
                Behavior on opacity { NumberAnimation { duration: 200 } }
                anchors.centerIn: parent
                spacing: 20
                Repeater {
                    model: 3
                    ButtonTab {
                        objectName: "closedTabButton" + index
                        iconSource: sidePanel.tabIcons[index]
                        borderColor: tabState.currentIndex === index ? "white" : "transparent"
                        backgroundColor: tabState.currentIndex === index ? "#1E1E1E" : "transparent"
                        checked: tabState.currentIndex === index
                        onClicked: sidePanel.selectTab(index)
                    }
                }
            }
        }

        Rectangle {
            id: tabContainer
            visible: sidePanel.panelOpen
            opacity: sidePanel.panelOpen ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 200 } }
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.leftMargin: 10
            Layout.rightMargin: 10
            color: "#1A1A1A"
            radius: 10

            Rectangle {
                anchors.fill: parent
                anchors.topMargin: 10
                color: "#1A1A1A"
            }

            ColumnLayout {
                anchors.fill: parent
                spacing: 10

                ButtonCamera {
                    id: cameraSelector
                    objectName: "cameraSelector"
                    Layout.fillWidth: true
                    Layout.leftMargin: 19
                    Layout.rightMargin: 19
                    Layout.topMargin: 19
                    radius: 8
                    model: cameraModel
                    onCameraChanged: function(index) {
                        if (!sidePanel.fillingRows && index >= 0 && index < cameraModel.count && sidePanel._videoWidget)
                            sidePanel._videoWidget.set_selected_camera(cameraModel.get(index).camera)
                    }
                }

                StackLayout {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.leftMargin: 10
                    Layout.rightMargin: 10
                    currentIndex: tabState.currentIndex

                    HomePanel {
                        id: homePanel
                        objectName: "homePanel"
                        hostPanel: sidePanel
                    }
                    AlarmsPanel {
                        id: alarmsPanel
                        objectName: "alarmsPanel"
                    }
                    MarkersPanel {
                        id: markersPanel
                        objectName: "markersPanel"
                    }
                }
            }
        }

        Item {
            visible: !sidePanel.panelOpen
            Layout.fillHeight: true
        }
    }

    SeparatorOstrel {
        vertical: true
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 15
        width: 4
        height: parent.height * 0.8
        borderColor: "#A0A0A0"
        borderWidth: 1
        z: 10
    }

    Component.onCompleted: {
        if (_videoWidget) {
            console.log("[SidePanel] videoWidget global injecté =", videoWidget)
            alarmsPanel.videoWidget = _videoWidget
            markersPanel.videoWidget = _videoWidget
        } else {
            console.error("[SidePanel] videoWidget global INEXISTANT dans ce contexte !")
        }
    }
}
