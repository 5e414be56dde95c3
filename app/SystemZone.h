#pragma once

// Names the machine's own time zone for the whole process, once, at start
// (before any other thread runs). With TZ unset the C library looks at
// /etc/localtime again at every conversion to local time, a stat each; a
// folder of a day's recordings listed in the tree converts tens of thousands
// of file times, and those looks held the GUI thread. TZ set to that file's
// path after a colon names the same file, read once, and Qt takes it as the
// system zone as well. A TZ
// already given is kept. A zone changed on the machine while the program
// runs is seen at its next start.
void pin_system_zone();
