#pragma once

#include <QString>

// Why a write to a file failed, in the user's words, from the errno of the
// write(2) that failed. A QFile that took only part of a chunk (what a disk
// that fills up does first) reports it with no reason at all, "Unknown
// error": the errno is what tells a full disk from a broken one.
namespace WriteFailure {

// "disque plein", "quota disque dépassé", ...; `error` 0 (no errno known)
// is a write that stopped short.
QString reason(int error);

} // namespace WriteFailure
