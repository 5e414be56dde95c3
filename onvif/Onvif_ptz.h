/*
 * Keeps camera state in memory and sends nothing itself: setters record what the caller hands over
 * and getters give it back. Ranges and positions arrive as text and are stored as floats, with the
 * range setters sharing one parser, set_range. The range, position and flag setters do not depend
 * on one another, so they may run in any order. A getter called before its setter returns the
 * default given at the member. Tokens are plain strings, while presets are objects this class
 * owns.
 */
#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

// A forward declaration is enough for a list of pointers; the source file includes the full type
// because deleting a preset needs it.
class Onvif_preset_token;

// What the driver learnt of a camera's PTZ configuration: profiles and nodes,
// the supported kinds of move with their ranges, presets and position, and
// the flags that tell the reply handler which kind of move is in flight.
class Onvif_ptz : public QObject
{
    Q_OBJECT
public:
    using Range = QPair<float, float>;

    Onvif_ptz();
    ~Onvif_ptz() override;

    // The range setters change nothing when the text has fewer than two parts separated by a
    // semicolon. A part that is not a number becomes 0, as toFloat returns 0 on failure.
    void set_continuous_pan_range(const QString &text) { set_range(continuous_pan_range, text); }
    void set_continuous_tilt_range(const QString &text) { set_range(continuous_tilt_range, text); }
    void set_continuous_zoom_range(const QString &text) { set_range(continuous_zoom_range, text); }
    void set_relative_pan_range(const QString &text) { set_range(relative_pan_range, text); }
    void set_relative_tilt_range(const QString &text) { set_range(relative_tilt_range, text); }
    void set_relative_zoom_range(const QString &text) { set_range(relative_zoom_range, text); }
    void set_absolute_pan_range(const QString &text) { set_range(absolute_pan_range, text); }
    void set_absolute_tilt_range(const QString &text) { set_range(absolute_tilt_range, text); }
    void set_absolute_zoom_range(const QString &text) { set_range(absolute_zoom_range, text); }

    Range get_continuous_pan_range() const { return continuous_pan_range; }
    Range get_continuous_tilt_range() const { return continuous_tilt_range; }
    Range get_continuous_zoom_range() const { return continuous_zoom_range; }
    Range get_relative_pan_range() const { return relative_pan_range; }
    Range get_relative_tilt_range() const { return relative_tilt_range; }
    Range get_relative_zoom_range() const { return relative_zoom_range; }
    Range get_absolute_pan_range() const { return absolute_pan_range; }
    Range get_absolute_tilt_range() const { return absolute_tilt_range; }
    Range get_absolute_zoom_range() const { return absolute_zoom_range; }

    // Text that is not a number is stored as 0, which cannot be told apart from a real position of
    // 0.
    void set_pan_position(const QString &text) { pan_position = text.toFloat(); }
    void set_tilt_position(const QString &text) { tilt_position = text.toFloat(); }
    void set_zoom_position(const QString &text) { zoom_position = text.toFloat(); }
    float get_pan_position() const { return pan_position; }
    float get_tilt_position() const { return tilt_position; }
    float get_zoom_position() const { return zoom_position; }

    // The three flags are independent: setting one does not clear the others, so the caller must
    // reset each one itself.
    void set_zero_move_sent(bool v) { zero_move_sent = v; }
    void set_zoom_move_sent(bool v) { zoom_move_sent = v; }
    void set_zoom_limit_move_sent(bool v) { zoom_limit_move_sent = v; }
    bool get_zero_move_sent() const { return zero_move_sent; }
    bool get_zoom_move_sent() const { return zoom_move_sent; }
    bool get_zoom_limit_move_sent() const { return zoom_limit_move_sent; }

    void set_supports_continuous(bool v) { supports_continuous = v; }
    void set_supports_relative(bool v) { supports_relative = v; }
    void set_supports_absolute(bool v) { supports_absolute = v; }
    bool get_supports_continuous() const { return supports_continuous; }
    bool get_supports_relative() const { return supports_relative; }
    bool get_supports_absolute() const { return supports_absolute; }

    // Tokens are kept in the order they were added, and duplicates are not filtered out.
    void add_profile_token(const QString &token) { profile_tokens.append(token); }
    void add_node_token(const QString &token) { node_tokens.append(token); }
    // Takes ownership. Do not delete the preset elsewhere or add the same pointer twice, since the
    // destructor deletes each entry of the list.
    void add_preset(Onvif_preset_token *preset);
    QStringList get_profile_tokens() const { return profile_tokens; }
    QStringList get_node_tokens() const { return node_tokens; }
    // The list is a copy but its pointers are the owned presets themselves, valid only while this
    // object lives.
    QList<Onvif_preset_token *> get_presets() const { return presets; }

private:
    static void set_range(Range &range, const QString &text);

    // Every range starts as -1 to 1 and stays so until its setter receives usable text.
    Range continuous_pan_range{-1.0f, 1.0f};
    Range continuous_tilt_range{-1.0f, 1.0f};
    Range continuous_zoom_range{-1.0f, 1.0f};
    Range relative_pan_range{-1.0f, 1.0f};
    Range relative_tilt_range{-1.0f, 1.0f};
    Range relative_zoom_range{-1.0f, 1.0f};
    Range absolute_pan_range{-1.0f, 1.0f};
    Range absolute_tilt_range{-1.0f, 1.0f};
    Range absolute_zoom_range{-1.0f, 1.0f};
    float pan_position = 0.0f;
    float tilt_position = 0.0f;
    float zoom_position = 0.0f;
    bool zero_move_sent = false;
    bool zoom_move_sent = false;
    bool zoom_limit_move_sent = false;
    bool supports_continuous = false;
    bool supports_relative = false;
    bool supports_absolute = false;
    QStringList profile_tokens;
    QStringList node_tokens;
    QList<Onvif_preset_token *> presets;
};
