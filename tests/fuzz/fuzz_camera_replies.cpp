// libFuzzer target for what cameras answer the PTZ drivers: the SOAP replies
// of ONVIF cameras and the replies of the vendor interfaces (Axis, Hanwha,
// Hikvision, Fuji). The input is a reply as a driver's request ends with it:
//   byte 0  the driver            byte 1  the command it was answering
//   byte 2  the HTTP status (or a transport error), and whether it probed
//   then    the body
// Each driver lives for the whole run, as in the program, and gets every
// reply through its request-finished signal. The same body also goes to the
// XML readers (services, capabilities, clock, profiles, spaces, presets,
// status, faults) and to the Axis reply readers directly.
#include "FuzzSupport.h"

#include "onvif/DomParser.h"
#include "onvif/Onvif.h"
#include "onvif/Onvif_ptz.h"
#include "onvif/SoapFault.h"
#include "ptz/AxisPtz.h"
#include "ptz/Fujiptz.h"
#include "ptz/PtzDriverFactory.h"

#include <memory>
#include <vector>

namespace {

const char *const kCommands[] = {
    "GetSystemDateAndTime", "GetServices", "GetCapabilities", "GetProfiles", "GetNodes", "GetPresets",
    "GetStatus", "GetVideoSources", "GetVideoEncoderConfiguration", "Focus:GetMoveOptions", "Focus:GetStatus",
    "Focus:SetMode:1", "Focus:Continuous:1", "Focus:Step:1", "Focus:Stop", "Focus:OnePush",
    "PTZ:ContinuousMove", "PTZ:Stop", "PTZ:RelativeMove", "PTZ:AbsoluteMove", "ContinuousMove", "set_zoom",
    "Preset:GotoPreset", "Preset:SetPreset", "Preset:RemovePreset", "Preset:ListPresets", "GotoPreset",
    "SetPreset", "RemovePreset", "ListPresets", "Auth", "Zoom", "ZoomIn", "ZoomPulse", "OpticsGetCapabilities",
    "OpticsGetCapabilities2", "OpticsGetOptics", "OpticsSetMagnification", "Preset", "Position", "Capabilities",
};
const int kStatuses[] = {200, 200, 200, 401, 404, 500, -1, 0, 204, 302};

std::vector<std::unique_ptr<NativePTZInterface>> &drivers()
{
    // Never destroyed: a driver going lets its worker go, which the log
    // tells, and at the process's exit the log's own statics may already be
    // gone. The program's owners let their drivers go before main returns.
    static auto *all = new std::vector<std::unique_ptr<NativePTZInterface>>;
    if (all->empty()) {
        // A closed loopback port: whatever a driver sends next fails at once.
        for (const char *name : {"onvif", "axis", "hik", "hanwha"})
            all->emplace_back(PtzDriverFactory::create(QString::fromLatin1(name), QStringLiteral("http"),
                                                       QStringLiteral("127.0.0.1"), QStringLiteral("9"),
                                                       QStringLiteral("admin"), QStringLiteral("pw"),
                                                       QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1")));
        all->emplace_back(new Fujiptz(QStringLiteral("http"), QStringLiteral("127.0.0.1"), QStringLiteral("9"),
                                      QStringLiteral("admin"), QStringLiteral("pw"), QStringLiteral("1"),
                                      QStringLiteral("1"), QStringLiteral("1"), true, false));
        fuzz::settle();
    }
    return *all;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::start();
    if (size < 3)
        return 0;
    auto &all = drivers();
    NativePTZInterface *driver = all.at(data[0] % all.size()).get();
    QString command = QString::fromLatin1(kCommands[data[1] % (sizeof kCommands / sizeof *kCommands)]);
    if (data[2] & 0x80)
        command.prepend(QLatin1String("Probe:"));
    const int status = kStatuses[(data[2] & 0x7f) % (sizeof kStatuses / sizeof *kStatuses)];
    const QString body = QString::fromUtf8(fuzz::bytes(data + 3, size - 3));

    if (driver)
        emit driver->send_request_finished_ex(status, command, body);
    fuzz::settle();

    DomParser xml;
    (void)xml.getServices(body);
    (void)xml.getCapabilities(body);
    (void)xml.getUTCDateTime(body);
    (void)xml.getProfiles(body);
    (void)xml.getSupportedPTZSpaces(body);
    (void)xml.getPresets(body);
    (void)xml.getPTZStatus(body);
    (void)xml.getFaultText(body);
    (void)xml.getElementText(body, QStringLiteral("Token"));
    (void)looksLikeSoapFault(body);
    const SoapFault fault = parseSoapFault(body);
    (void)fault.mentions(QStringLiteral("NotAuthorized"));
    (void)Onvif::adjustedCameraTime(body.left(64), QDateTime::currentDateTime());

    (void)AxisPtz::parse_axis_json_reply(body);
    QString error;
    (void)AxisPtz::is_error_like_reply(body, &error);
    (void)AxisPtz::parse_preset_list(body);
    return 0;
}
