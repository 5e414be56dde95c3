#pragma once

#include <QByteArray>
#include <QString>

// Names the machine's own time zone for the whole process, once, at start
// (before any other thread runs). With TZ unset the C library looks at
// /etc/localtime again at every conversion to local time, a stat each; a
// folder of a day's recordings listed in the tree converts tens of thousands
// of file times, and those looks held the GUI thread. TZ set to the zone's
// name (the one /etc/localtime links to) is read once. A name, not the
// file's path: the web pages' clock (and any browser started from here)
// knows zones by name only, and takes a path for an unknown zone shown as
// UTC. A TZ already given is kept; a zone that cannot be named leaves TZ
// unset, as before. A zone changed on the machine while the program runs is
// seen at its next start.
void pin_system_zone();

// The zone a link names (".../zoneinfo/Europe/Paris" gives "Europe/Paris"),
// empty when it is no link into a zone tree or the name is not a known zone.
QByteArray zone_name_of_link(const QString &link);
