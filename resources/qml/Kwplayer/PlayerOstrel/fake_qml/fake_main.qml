import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Controls.Material
import Qt.labs.platform
import QtQuick.Dialogs
import QtQuick.Window

// The set of imports the front end may use; nothing loads it.
Item {
}
