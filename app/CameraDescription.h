/*
 * Plain value records, without behaviour, that carry one camera's identity, video streams,
 * profiles and PTZ abilities together.
 */
#pragma once

#include "ptz/PtzCapabilities.h"

#include <QList>
#include <QString>
#include <QStringList>

struct CameraVideoStream
{
    QString id;
    QString codec;
    QString codec_size;
    QString fps;
};

struct CameraVideoProfile
{
    QString profile_id;
    QString stream_id;
    QString fps;
};

// One camera of the server's camera list.
struct CameraDescription
{
    QString id;
    QString description;
    QString name;
    // Given a value here because a plain int would otherwise start undefined; the strings and
    // lists start empty by themselves.
    int connected = 0;
    QList<CameraVideoStream> video_streams;
    QList<CameraVideoProfile> video_profiles;
    PtzCapabilities ptz_capabilities;
    bool has_ptz = false;
    QStringList extra;
};
