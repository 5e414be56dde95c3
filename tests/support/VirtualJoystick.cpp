/*
 * Attaches a virtual controller to SDL, opens it and passes axis and button changes through the
 * open handle. While that handle is null, after a failed start or a detach, the setters do nothing
 * and the strings come back empty.
 */
#include "support/VirtualJoystick.h"

#include <SDL2/SDL.h>

namespace ostrel::test {

bool VirtualJoystick::initSdl()
{
    // Hints go before the init call, because SDL reads the signal one while starting its event
    // subsystem.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    return SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS) == 0;
}

VirtualJoystick::VirtualJoystick(int axes, int buttons)
{
    if (!initSdl())
        return;
    m_deviceIndex = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, axes, buttons, 0);
    if (m_deviceIndex < 0)
        return;
    m_handle = SDL_JoystickOpen(m_deviceIndex);
    // The attach itself queues device events nobody in a test asked for.
    SDL_PumpEvents();
    // Empties the whole queue, so events pending from other sources go too.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

VirtualJoystick::~VirtualJoystick()
{
    detach();
}

QString VirtualJoystick::guid() const
{
    if (!m_handle)
        return QString();
    // 32 digits plus the terminating zero.
    char text[33] = {};
    SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(m_handle), text, int(sizeof text));
    return QString::fromLatin1(text);
}

QString VirtualJoystick::name() const
{
    const char *name = m_handle ? SDL_JoystickName(m_handle) : nullptr;
    return name ? QString::fromUtf8(name) : QString();
}

void VirtualJoystick::setAxis(int axis, int value)
{
    // The value must fit 16 signed bits: 32768 would wrap to -32768.
    if (m_handle)
        SDL_JoystickSetVirtualAxis(m_handle, axis, Sint16(value));
}

void VirtualJoystick::press(int button)
{
    if (m_handle)
        SDL_JoystickSetVirtualButton(m_handle, button, SDL_PRESSED);
}

void VirtualJoystick::release(int button)
{
    if (m_handle)
        SDL_JoystickSetVirtualButton(m_handle, button, SDL_RELEASED);
}

void VirtualJoystick::detach()
{
    if (!m_handle)
        return;
    // Taken before the close invalidates the handle. Device indexes shift as devices come and go,
    // so the loop finds the current one by this id.
    const SDL_JoystickID id = SDL_JoystickInstanceID(m_handle);
    SDL_JoystickClose(m_handle);
    m_handle = nullptr;
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
        if (SDL_JoystickGetDeviceInstanceID(i) == id) {
            SDL_JoystickDetachVirtual(i);
            break;
        }
    }
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

} // namespace ostrel::test
