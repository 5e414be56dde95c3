#pragma once

#include <QList>
#include <QObject>
#include <QString>

struct _SDL_Joystick;
typedef struct _SDL_Joystick SDL_Joystick;
union SDL_Event;

// Reads the joysticks present at start through SDL: the first three axes as
// values from -100 to 100 with a soft dead zone, and button presses with the
// joystick's GUID. SDL itself is started and stopped by the application.
class QJoystick : public QObject
{
    Q_OBJECT
public:
    QJoystick();
    ~QJoystick() override;

    void open_all();
    void poll_events();
    void stop();
    void set_deadzone(double value);

    int joystick_count() const;
    SDL_Joystick *joystick_at(int index) const;
    SDL_Joystick *first_joystick() const;
    static QString joystick_name(SDL_Joystick *joystick);
    static int axis_count(SDL_Joystick *joystick);
    static int button_count(SDL_Joystick *joystick);
    static int hat_count(SDL_Joystick *joystick);
    static int ball_count(SDL_Joystick *joystick);
    static QString guid_string(SDL_Joystick *joystick);

    // One raw axis value (-32768..32767) of axis 0, 1 or 2 as the reader
    // reports it with the given dead-zone strength.
    static float normalised(int axis, int raw, double dead_zone);

    bool is_polling() const { return polling; }
    // Whether the last poll took any event of an opened joystick.
    bool last_poll_had_input() const { return had_input; }
    bool is_stopped() const { return stopped; }
    double get_deadzone() const { return dead_zone; }

    float axis_x = 0;
    float axis_y = 0;
    float axis_z = 0;
    bool x_changed = false;
    bool y_changed = false;
    bool z_changed = false;

signals:
    void update(float x, float y, float z);
    void send_button(QString controler_uuid, int id, QString type);

private:
    void dispatch(const SDL_Event &event);

    double dead_zone = 5.0;
    bool polling = false;
    QList<SDL_Joystick *> joysticks;
    bool stopped = false;
    bool had_input = false;
};
