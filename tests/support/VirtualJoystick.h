#pragma once

// A joystick as SDL sees it, made by the test: SDL's virtual joystick driver
// (no device node, no udev). Events reach whoever drains SDL's queue.
//
//   VirtualJoystick stick;                   // 3 axes, 8 buttons, attached
//   QVERIFY(stick.isAttached());
//   stick.setAxis(0, 16383);                 // the next poll sees the motion
//   stick.press(4);
//   stick.detach();                          // unplugged

#include <QString>

struct _SDL_Joystick;

namespace ostrel::test {

class VirtualJoystick
{
public:
    explicit VirtualJoystick(int axes = 3, int buttons = 8);
    ~VirtualJoystick();

    bool isAttached() const { return m_handle != nullptr; }
    // The GUID text the program reports: 32 lower-case hexadecimal digits.
    QString guid() const;
    QString name() const;
    // Takes effect at SDL's next event pump.
    void setAxis(int axis, int value);
    void press(int button);
    void release(int button);
    void detach();

    // SDL's joystick subsystem for tests, with background events allowed
    // (no window of the test ever has the focus SDL would look for).
    static bool initSdl();

private:
    int m_deviceIndex = -1;
    _SDL_Joystick *m_handle = nullptr;
};

} // namespace ostrel::test
