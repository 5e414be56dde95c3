#pragma once

#include <QString>

#include <atomic>

// The process-wide record the widget player reads its version from and sets
// its state in.
class PlayerInfo
{
public:
    static PlayerInfo &instance();

    int state() const { return m_state.load(); }
    void set_state(int state) { m_state.store(state); }
    void clear_state() { m_state.store(0); }
    static QString version();
    static int zero() { return 0; }
    static QString product_name();

private:
    PlayerInfo() = default;
    std::atomic<int> m_state{0};
};
