// The page's sound: server clips, a camera's live audio, the microphone.
#include "bridge/JsInterface.h"

#include "app/JSONparser.h"
#include "app/Log.h"
#include "app/LogRedaction.h"
#include "app/ServerOrigin.h"
#include "audio/AudioRecorder.h"
#include "audio/AudioStream.h"
#include "audio/SoundPlayer.h"
#include "bridge/PluginController.h"
#include "browser/WebView.h"

#include <QPointer>

namespace {

// Only a JSON string counts. A number such as {"uri": 5} gives an empty text, which the handlers
// treat like a missing item.
QString text_of(const QJsonObject &message, const char *key)
{
    const QJsonValue v = message.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString();
}

} // namespace

// Resolves a path from the page against the session's protocol, address and port. The result is
// invalid when there is no view or the path is refused, so callers test isValid() before using it.
// The context only labels the log line.
QUrl JsInterface::session_url(const QString &path, const char *context) const
{
    if (!view)
        return QUrl();
    const ServerOrigin origin(view->get_server_proto(), view->get_server_address(), view->get_server_port().toInt());
    // The page names a path; the server is always the session's own.
    const QUrl url = origin.resolved(path);
    if (!url.isValid())
        say(QStringLiteral("[ERROR] JSInterface :: ") + QLatin1String(context) + QStringLiteral(" :: refused path ")
            + LogRedaction::redact_url(path));
    return url;
}

// Returns true when the message has been put off, and the handler must then return at once because
// it will be run again later. False means go on now. Without a view it is also false, which is why
// the handlers still test view themselves afterwards.
bool JsInterface::held_until_session_known(const QJsonObject &message, Handler handler)
{
    if (!view || view->session_known())
        return false;
    // The bridge may be destroyed before the session becomes known. The guarded pointer then turns
    // null, where a captured raw "this" would dangle.
    QPointer<JsInterface> self(this);
    // Handled later, its lines are still its own: of its type, and left out
    // if it was counted in a flood.
    view->when_session_known(text_of(message, "mesg_type"), [self, message, handler, held = handling] {
        if (!self)
            return;
        // The saved state applies only while the handler runs. The state in force at that moment
        // is kept in outer and put back afterwards, so lines logged later are not credited to this
        // message.
        const Handling outer = std::exchange(self->handling, held);
        // The caller's parser is not captured, since it may no longer exist by then. The handler
        // gets a fresh one.
        JSONparser parser;
        (self->*handler)(message, parser);
        // Tested a second time because the handler itself may have led to the bridge's
        // destruction.
        if (self)
            self->handling = outer;
    });
    return true;
}

void JsInterface::handle_audio_play(const QJsonObject &message, JSONparser &)
{
    // The handler passes itself as the one to replay, so the replay starts again from the top with
    // the same message.
    if (held_until_session_known(message, &JsInterface::handle_audio_play))
        return;
    say("[INFO] JSInterface :: audio_play");
    const QString uri = text_of(message, "uri");
    if (uri.isEmpty()) {
        say("[ERROR] JSInterface :: audio_play :: URI empty");
        return;
    }
    if (!view)
        return;
    const QUrl url = session_url(uri, "audio_play");
    if (!url.isValid())
        return;
    const QString address = url.toString();
    say(QStringLiteral("[INFO] JSInterface :: audio_play :: URI ") + LogRedaction::redact_url(address));
    PluginController *registry = view->get_plugin_controller();
    // The former player goes before the new one is registered, so a new clip replaces the one
    // playing.
    registry->destroy_sound_player();
    registry->set_sound_player(new SoundPlayer(address, true));
}

void JsInterface::handle_audio_stream_playing(const QJsonObject &message, JSONparser &)
{
    if (held_until_session_known(message, &JsInterface::handle_audio_stream_playing))
        return;
    say("[INFO] JSInterface :: audio_stream_playing audio_stream_playing");
    const QString action = text_of(message, "action");
    const QString uri = text_of(message, "http_audio_uri");
    if (action.isEmpty()) {
        say("[ERROR] JSInterface :: audio_stream_playing :: no action defined");
        return;
    }
    if (!view)
        return;
    PluginController *registry = view->get_plugin_controller();
    if (action == QLatin1String("play")) {
        if (uri.isEmpty()) {
            say("[ERROR] JSInterface :: audio_stream_playing :: no uri defined");
            return;
        }
        say(QStringLiteral("[INFO] JSInterface :: audio_stream_playing :: uri ") + LogRedaction::redact_url(uri));
        // The resolved URL serves only as a check here. The stream itself receives scheme,
        // address, path and port separately.
        if (!session_url(uri, "audio_stream_playing").isValid()) {
            // The page hears what a source that cannot be opened gives.
            const auto tell = [this](const QString &state) {
                emit signalmesg(QJsonObject{{QStringLiteral("mesg_type"), QStringLiteral("audio_playing")},
                                            {QStringLiteral("state"), state}});
            };
            // The page gets two states in this order, first the reason and then the resulting
            // silence.
            tell(QStringLiteral("Audio stream error : Could not open stream."));
            tell(QStringLiteral("no audio."));
            return;
        }
        const QString scheme = view->get_server_proto();
        const QString address = view->get_server_address();
        const QString port = view->get_server_port();
        const QString codec = QStringLiteral("aac");
        // A stream that already exists is reused: it gets its new parameters first and is replayed
        // after. Its signal was connected when it was created, and connecting again would deliver
        // each message to the page twice.
        if (AudioStream *stream = registry->audio_stream()) {
            say("[INFO] JSInterface :: audio stream playing :: rebuild audio stream object");
            stream->set_stream_parameters(scheme, address, uri, port, codec);
            registry->replay_audio_stream();
            return;
        }
        auto *stream = new AudioStream(scheme, address, uri, port, codec, false);
        registry->set_audio_stream(stream);
        // Connected before the stream begins, so a state sent during the start still reaches the
        // page. Text-based signatures are matched only at run time: renaming the signal or slot
        // would still compile.
        connect(stream, SIGNAL(send_mesg(QJsonObject)), this, SLOT(recv_mesg_from_cpp(QJsonObject)));
        stream->begin_stream();
    } else if (action == QLatin1String("stop")) {
        // The stream is destroyed, not paused, so the next "play" builds and connects a new one.
        registry->destroy_audio_stream();
    }
}

void JsInterface::handle_audio_recording(const QJsonObject &message, JSONparser &)
{
    if (held_until_session_known(message, &JsInterface::handle_audio_recording))
        return;
    say("[INFO] JSInterface :: audio_recording audio_recording");
    const QString action = text_of(message, "action");
    if (action.isEmpty()) {
        say("[ERROR] JSInterface :: action empty");
        return;
    }
    if (!view)
        return;
    PluginController *registry = view->get_plugin_controller();
    // The recorder outlives a single message: "start" creates it, and "stop", "play" and "upload"
    // work on that same object. Without an earlier "start" those three do nothing.
    AudioRecorder *recorder = registry->audio_recorder();
    if (action == QLatin1String("start")) {
        if (!recorder) {
            recorder = new AudioRecorder;
            registry->set_audio_recorder(recorder);
            connect(recorder, SIGNAL(send_mesg(QJsonObject)), this, SLOT(recv_mesg_from_cpp(QJsonObject)));
        }
        // A second "start" during a recording only repeats the state to the page and leaves the
        // running recording alone.
        if (recorder->is_recording())
            recorder->send_audio_state_to_javascript(QStringLiteral("Audio recording..."));
        else
            recorder->start();
    } else if (action == QLatin1String("stop")) {
        if (recorder)
            recorder->stop_recording();
    } else if (action == QLatin1String("play")) {
        if (recorder)
            recorder->play();
    } else if (action == QLatin1String("upload")) {
        const QString path = text_of(message, "audio_upload_url");
        if (path.isEmpty() || !recorder)
            return;
        // The page gives only a path, resolved against the session's server. A refusal is reported
        // through the recorder, so the page hears it the same way as the other audio states.
        const QUrl url = session_url(path, "audio_recording");
        if (!url.isValid()) {
            recorder->send_audio_state_to_javascript(QStringLiteral("Failed to upload : refused address"));
            return;
        }
        recorder->upload(url.toString(), view->get_session_id());
    } else {
        say(QStringLiteral("[ERROR] JSInterface :: Unknown action ") + action);
    }
}
