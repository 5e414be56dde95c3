#pragma once

#include "support/RecordingFixture.h"

#include <QTemporaryDir>

#include <memory>

// The two-minute recording (H.264 "video1", MJPEG "video2", AAC audio) that
// several test classes read; encoded once per test run.
inline ostrel::test::RecordingFixture *shared_two_minute_recording(QString *error)
{
    static QTemporaryDir dir;
    static std::unique_ptr<ostrel::test::RecordingFixture> fx;
    static bool ok = false;
    if (!fx) {
        fx = std::make_unique<ostrel::test::RecordingFixture>(dir.path());
        ostrel::test::RecordingRecipe recipe;
        recipe.extraStream = true;
        recipe.audio = true;
        ok = fx->build(recipe);
    }
    if (!ok && error)
        *error = fx->error();
    return ok ? fx.get() : nullptr;
}
