#pragma once

class QStyle;

// The one Fusion style object the forms that ask for it share. A widget does
// not own the style it is given: one per widget would never be freed. Owned
// by the application object; null before it exists.
QStyle *fusion_style();
