/*
 * Drains SDL's event queue on each poll and turns axis moves and button presses into Qt signals.
 * open_all has to run first, since a poll with no stored handles returns before it touches the
 * queue. dispatch finds the handle an event belongs to, scales the axis value through normalised
 * and stores it, so that an update carries the latest x, y and z together. Handles stay open until
 * the destructor; stop only sets a flag that ends polling.
 */
#include "ptz/QJoystick.h"

#include "app/Log.h"

#include <SDL2/SDL.h>

#include <cmath>
#include <cstdlib>

QJoystick::QJoystick()
    : QObject(nullptr)
{
    log("[INFO] Joystick Driver :: Init Done");
}

QJoystick::~QJoystick()
{
    log("[INFO] Joystick Driver :: destroy");
    for (SDL_Joystick *joystick : std::as_const(joysticks))
        if (joystick)
            SDL_JoystickClose(joystick);
}

void QJoystick::open_all()
{
    const int n = SDL_NumJoysticks();
    for (int i = 0; i < n; ++i) {
        SDL_Joystick *joystick = SDL_JoystickOpen(i);
        log("[INFO] Joystick Driver :: Joystick name " + joystick_name(joystick));
        log("[INFO] Joystick Driver :: Joystick nb axes " + QString::number(axis_count(joystick)));
        log("[INFO] Joystick Driver :: Joystick nb buttons " + QString::number(button_count(joystick)));
        log("[INFO] Joystick Driver :: Joystick nb hats " + QString::number(hat_count(joystick)));
        log("[INFO] Joystick Driver :: Joystick nb balls " + QString::number(ball_count(joystick)));
        // A failed open is stored as null too, which is why the loops over this list test each
        // handle.
        joysticks.append(joystick);
    }
    log("[INFO] Joystick Driver :: Joystick numbers " + QString::number(n));
}

void QJoystick::stop()
{
    log("[INFO] Joystick Driver :: Stop");
    stopped = true;
}

void QJoystick::set_deadzone(double value)
{
    // The value is a fraction: 0.05 becomes 5, the field's default, on the 0 to 100 scale of
    // normalised.
    dead_zone = value * 100;
    log("[INFO] Joystick Driver :: set deadzone " + QString::number(dead_zone, 'g', 6));
}

int QJoystick::joystick_count() const
{
    // Asks SDL for the devices attached now, which can differ from the handles open_all stored.
    return SDL_NumJoysticks();
}

SDL_Joystick *QJoystick::joystick_at(int index) const
{
    // Null means an index outside the list or a device that failed to open.
    return index >= 0 && index < joysticks.size() ? joysticks.at(index) : nullptr;
}

SDL_Joystick *QJoystick::first_joystick() const
{
    return joysticks.isEmpty() ? nullptr : joysticks.first();
}

QString QJoystick::joystick_name(SDL_Joystick *joystick)
{
    const char *name = joystick ? SDL_JoystickName(joystick) : nullptr;
    return name ? QString::fromUtf8(name) : QString();
}

int QJoystick::axis_count(SDL_Joystick *joystick)
{
    // -1 marks a null handle, apart from a device that really has 0 axes.
    return joystick ? SDL_JoystickNumAxes(joystick) : -1;
}

int QJoystick::button_count(SDL_Joystick *joystick)
{
    return joystick ? SDL_JoystickNumButtons(joystick) : -1;
}

int QJoystick::hat_count(SDL_Joystick *joystick)
{
    return joystick ? SDL_JoystickNumHats(joystick) : -1;
}

int QJoystick::ball_count(SDL_Joystick *joystick)
{
    return joystick ? SDL_JoystickNumBalls(joystick) : -1;
}

QString QJoystick::guid_string(SDL_Joystick *joystick)
{
    if (!joystick)
        return QString();
    // A GUID is 16 bytes: 32 hex digits and the terminating zero.
    char text[33] = {};
    SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(joystick), text, int(sizeof text));
    return QString::fromLatin1(text);
}

// Scales to whole percent with axis 1 reversed, weakens values below 50 and snaps those beyond 90
// to the end.
float QJoystick::normalised(int axis, int raw, double strength)
{
    // 32765, not 32767: both ends of the stick reach the full 100.
    const int scaled = axis == 1 ? (-raw * 100) / 32765 : (raw * 100) / 32765;
    float v = float(scaled);
    const int step = int(std::abs(v) / 10);
    // The pull towards zero shrinks by one for every ten percent. With strength 5, 3 is pulled by
    // 5 and stops at 0, 20 is pulled by 3 to 17, and from 50 on nothing is taken off.
    const double pull = std::max(0.0, std::trunc(strength - step));
    if (v > 0 && v < 50)
        v = float(std::max(0.0, v - pull));
    else if (v > -50 && v <= 0)
        v = float(std::min(0.0, v + pull));
    // 90 stays 90, but 91 already reports 100.
    if (v > 90)
        v = 100;
    else if (v < -90)
        v = -100;
    return v;
}

void QJoystick::poll_events()
{
    had_input = false;
    if (joysticks.isEmpty())
        return;
    polling = true;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        // A slot run by dispatch may call stop() in mid-drain, so the flag is tested for each
        // event.
        if (stopped)
            break;
        if (event.type == SDL_QUIT) {
            stopped = true;
            polling = false;
            log("[INFO] Joystick Driver :: SDL quit");
            return;
        }
        dispatch(event);
    }
    polling = false;
}

void QJoystick::dispatch(const SDL_Event &event)
{
    switch (event.type) {
    case SDL_JOYAXISMOTION:
        had_input = true;
        for (SDL_Joystick *joystick : std::as_const(joysticks)) {
            // SDL's events carry the instance id, not the device index, so list positions can't be
            // used here.
            if (!joystick || SDL_JoystickInstanceID(joystick) != event.jaxis.which)
                continue;
            const int axis = event.jaxis.axis;
            if (axis <= 2) {
                const float v = normalised(axis, event.jaxis.value, dead_zone);
                if (axis == 0) {
                    axis_x = v;
                    x_changed = true;
                } else if (axis == 1) {
                    axis_y = v;
                    y_changed = true;
                } else {
                    axis_z = v;
                    z_changed = true;
                }
            }
            // Axes above 2 change no stored value, but their moves emit the last three as well.
            emit update(axis_x, axis_y, axis_z);
        }
        break;
    case SDL_JOYBUTTONDOWN:
        had_input = true;
        for (SDL_Joystick *joystick : std::as_const(joysticks)) {
            if (!joystick || SDL_JoystickInstanceID(joystick) != event.jbutton.which)
                continue;
            emit send_button(guid_string(joystick), event.jbutton.button,
                             event.jbutton.state == SDL_PRESSED ? QStringLiteral("PRESSED")
                                                                : QStringLiteral("RELEASED"));
        }
        break;
    case SDL_JOYBUTTONUP:
        // Taken from the queue; a release is not reported to the page.
        break;
    // Devices coming and going are only logged; the handle list stays as open_all left it.
    case SDL_CONTROLLERDEVICEADDED:
        log("[INFO] Joystick Driver :: device added");
        break;
    case SDL_CONTROLLERDEVICEREMOVED:
        log("[INFO] Joystick Driver :: device removed");
        break;
    default:
        break;
    }
}
