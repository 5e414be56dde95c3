/*
 * Plays the server side for a run of the real client: start() listens, registers the routes and
 * starts the camera, and the page it serves then drives the client. Each second the page's script
 * fetches /control for the mode, loads or unloads its videos accordingly, and posts its counters
 * to /report, where take_report() turns them into what report() returns. m_lock guards the mode,
 * the last report and the live audio stream, which request handlers and callers both reach. Live
 * audio hangs on a QTimer, so the thread that owns the object must run an event loop.
 */
#include "support/StandInServer.h"

#include "support/MediaFixtures.h"
#include "support/TestEnv.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace ostrel::test {

namespace {

// The server's page. It lays out the live videos in a 4-wide grid, keeps
// what the client tells it, and every second asks the server which mode it
// is in and reports what it heard so far.
const char kPageScript[] = R"JS(
var heard = {connected: {}, timestamps: {}, last: {}, audio: 0};
var loads = 0, unloads = 0, loaded = false, changedAt = 0, bridge = null;
function load_message(i) {
  var m = {mesg_type: 'video_overlay_load', codec: 'h264', ip: '127.0.0.1', proto: 'http',
           url: '/live?cam=' + i + '&id=' + i, video_id: i, videoport: PORT, videobuffer: 300,
           send_timestamp: true, kwtextoverlay: 'small',
           left: ((i - 1) % 4) * 200, top: Math.floor((i - 1) / 4) * 120, width: 190, height: 110};
  if (AUDIO_PTZ && i === 1) {
    m.direct_ptz_driver = 'axis'; m.direct_ptz_proto = 'http'; m.direct_ptz_ip = '127.0.0.1';
    m.direct_ptz_port = PTZ_PORT; m.direct_ptz_user = 'admin'; m.direct_ptz_password = 's3cret';
  }
  return m;
}
function load_all() {
  for (var i = 1; i <= PLUGINS; ++i) { bridge.mesg(load_message(i)); ++loads; }
  if (AUDIO_PTZ) {
    bridge.mesg({mesg_type: 'audio_stream_playing', action: 'play', http_audio_uri: '/audio/live'});
    bridge.mesg({mesg_type: 'audio_play', uri: '/sounds/clip.aac'});
  }
  loaded = true; changedAt = Date.now();
}
function unload_all() {
  bridge.mesg({mesg_type: 'video_overlay_unload', video_id: -1});
  if (AUDIO_PTZ) bridge.mesg({mesg_type: 'audio_stream_playing', action: 'stop'});
  ++unloads; loaded = false; changedAt = Date.now();
}
function step(mode) {
  var now = Date.now();
  if (mode === 'idle') { if (loaded) unload_all(); return; }
  if (!loaded && (unloads === 0 || CYCLE > 0 && now - changedAt >= 1000)) { load_all(); return; }
  if (loaded && CYCLE > 0 && now - changedAt >= CYCLE) { unload_all(); return; }
  if (loaded && AUDIO_PTZ)
    bridge.mesg({mesg_type: 'ptz_control', ptz: (now % 2 ? '0.3,0,0' : '-0.3,0,0'), type: 'relative', plugin_id: 1});
}
function tick() {
  fetch('/control').then(function (r) { return r.text(); }).then(function (mode) {
    step(mode.trim());
    var ids = Object.keys(heard.connected).map(Number);
    return fetch('/report', {method: 'POST', body: JSON.stringify({
      connected: ids, timestamps: heard.timestamps, last: heard.last, audio: heard.audio,
      loads: loads, unloads: unloads})});
  }).catch(function () {});
}
new QWebChannel(qt.webChannelTransport, function (channel) {
  bridge = channel.objects.JsInterface;
  bridge.signalmesg.connect(function (m) {
    if (m.mesg_type === 'plugin_message' && m.message === 'connected') heard.connected[m.video_id] = true;
    else if (m.mesg_type === 'video_timestamp') {
      heard.timestamps[m.video_id] = (heard.timestamps[m.video_id] || 0) + 1;
      heard.last[m.video_id] = m.timestamp;
    } else if (m.mesg_type === 'audio_playing') ++heard.audio;
  });
  tick();
  setInterval(tick, 1000);
});
)JS";

} // namespace

StandInServer::StandInServer()
{
    // No receiver object is needed: the timer is a member, so the connection ends with the object
    // that the lambda captures.
    QObject::connect(&m_audioTimer, &QTimer::timeout, [this] { push_audio(); });
}

StandInServer::~StandInServer()
{
    // What feeds the streams stops before the server that carries them closes, so no push can come
    // in the middle of the teardown.
    m_audioTimer.stop();
    if (m_audio)
        m_audio->close();
    m_camera.stop();
    m_server.close();
}

// Returns false at the first step that fails, and what had started by then keeps running until the
// destructor. The order matters: page() needs the listening port and, with audio and PTZ, the port
// of the camera in m_ptz.
bool StandInServer::start(int plugins, int cycleMs, bool audioAndPtz)
{
    m_plugins = plugins;
    m_cycleMs = cycleMs;
    m_audioAndPtz = audioAndPtz;
    if (!m_server.listen() || !m_camera.prepare(VideoCodec::H264, 320, 180))
        return false;
    if (audioAndPtz) {
        FakePtzCamera::Options options;
        options.auth = FakePtzCamera::Auth::Basic;
        m_ptz = std::make_unique<FakePtzCamera>(FakePtzCamera::Vendor::Axis, options);
        if (!m_ptz->start())
            return false;
        AudioRecipe recipe;
        recipe.seconds = 2.0;
        recipe.sampleRate = 16000;
        QFile clip(MediaFixtures::instance().audio(recipe));
        if (!clip.open(QIODevice::ReadOnly))
            return false;
        const QByteArray aac = clip.readAll();
        m_server.on("GET", "/sounds/clip.aac", HttpReply::ok(aac, "audio/aac"));
        // The camera's microphone: the clip again and again, at its own pace.
        m_audioClip = aac;
        // One listener at a time: a new request closes the stream of the one before. The stream is
        // shared between the reply, which sends it, and push_audio(), which feeds it.
        m_server.onHandler("GET", "/audio/live", [this](const HttpRequest &) {
            QMutexLocker lock(&m_lock);
            if (m_audio)
                m_audio->close();
            m_audio = std::make_shared<TestHttpStream>();
            return HttpReply::streamed(m_audio, "audio/aac");
        });
        // 2000 ms is the length of the 2.0 s clip, so each push adds as much sound as has gone by
        // since the last. A new listener gets its first bytes at the next tick, up to 2 s after it
        // asks.
        m_audioTimer.start(2000);
    }
    m_server.on("POST", checkPath(), HttpReply::json(R"({"state":"ready"})"));
    // page() is built here once, not at each request: a later change to the settings would not
    // reach the page.
    m_server.on("GET", "/index.php", HttpReply::html(page()));
    // Asked afresh each time, so setMode() takes effect at the page's next tick, about a second
    // later at most.
    m_server.onHandler("GET", "/control", [this](const HttpRequest &) { return HttpReply::ok(mode().toUtf8()); });
    m_server.onHandler("POST", "/report", [this](const HttpRequest &request) {
        take_report(request.body);
        return HttpReply::ok();
    });
    // Every video of the page asks for this one path, with its own number in the query
    // (/live?cam=2&id=2), so they all show the same camera.
    m_camera.serve(m_server, QStringLiteral("/live"));
    m_camera.start(25);
    return true;
}

QUrl StandInServer::pageUrl() const
{
    return m_server.url(QStringLiteral("/index.php"));
}

// Puts the settings in front of the script as global variables: start(2, 0) gives PLUGINS = 2 and
// CYCLE = 0, which loads once and stays. With CYCLE = 5000 the videos go at the first tick 5 s or
// more after loading, and return at the first tick 1 s or more after that. With CYCLE = 0, videos
// that "idle" has unloaded do not come back.
QByteArray StandInServer::page() const
{
    const QByteArray settings = "var PLUGINS = " + QByteArray::number(m_plugins) + ", CYCLE = "
                                + QByteArray::number(m_cycleMs) + ", PORT = " + QByteArray::number(m_server.port())
                                + ", AUDIO_PTZ = " + (m_audioAndPtz ? "true" : "false") + ", PTZ_PORT = "
                                + (m_ptz ? m_ptz->port().toUtf8() : QByteArray("0")) + ";\n";
    return "<html><head><title>Supervision</title>\n"
           "<script src=\"qrc:///qtwebchannel/qwebchannel.js\"></script>\n"
           "<script>\n"
           "var kwusersession = JSON.stringify({sessionid: 'STANDIN-SESSION', user_login: 'operateur'});\n"
           + settings + kPageScript
           + "</script></head><body style='background:#202020'></body></html>";
}

// The page's counters run from its own load, so each report replaces the last one whole; only the
// number of reports is carried over. A body that is not JSON reads as an empty object: it still
// counts, but clears the rest.
void StandInServer::take_report(const QByteArray &body)
{
    const QJsonObject o = QJsonDocument::fromJson(body).object();
    PageReport r;
    for (const QJsonValue &id : o.value(QStringLiteral("connected")).toArray())
        r.connected.insert(id.toInt());
    // JSON object keys are text, so the video ids are turned back into numbers: {"1": 12} becomes
    // 12 timestamps for id 1.
    const QJsonObject counts = o.value(QStringLiteral("timestamps")).toObject();
    for (auto it = counts.begin(); it != counts.end(); ++it)
        r.timestamps.insert(it.key().toInt(), it.value().toInt());
    const QJsonObject last = o.value(QStringLiteral("last")).toObject();
    for (auto it = last.begin(); it != last.end(); ++it)
        r.lastTime.insert(it.key().toInt(), it.value().toString());
    r.loads = o.value(QStringLiteral("loads")).toInt();
    r.unloads = o.value(QStringLiteral("unloads")).toInt();
    r.audioStates = o.value(QStringLiteral("audio")).toInt();
    // Parsing is done by now, so the lock covers just the count and the swap, which must go
    // together.
    QMutexLocker lock(&m_lock);
    r.reports = m_report.reports + 1;
    m_report = r;
}

void StandInServer::push_audio()
{
    // The same lock as in the /audio/live handler, so the stream cannot be replaced during a push.
    // With no listener yet, the clip is dropped.
    QMutexLocker lock(&m_lock);
    if (m_audio)
        m_audio->push(m_audioClip);
}

bool StandInServer::waitForCheck(int timeoutMs)
{
    return m_server.waitForRequests(checkPath(), 1, timeoutMs);
}

bool StandInServer::waitForPage(int timeoutMs)
{
    return m_server.waitForRequests(QStringLiteral("/index.php"), 1, timeoutMs);
}

// A copy taken under the lock: it does not change later, so a waiting test must call again.
StandInServer::PageReport StandInServer::report() const
{
    QMutexLocker lock(&m_lock);
    return m_report;
}

// The script tests for "idle" alone; any other text behaves as "cycle".
void StandInServer::setMode(const QString &mode)
{
    QMutexLocker lock(&m_lock);
    m_mode = mode;
}

QString StandInServer::mode() const
{
    QMutexLocker lock(&m_lock);
    return m_mode;
}

} // namespace ostrel::test
