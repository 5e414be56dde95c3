#pragma once

#include <QWidget>

struct SDL_Renderer;
struct SDL_Window;
class QTimer;

// A test widget: SDL renders a half-transparent orange into another
// widget's native window, redrawn every 16 ms.
class SDL_Displayer : public QWidget
{
    Q_OBJECT
public:
    explicit SDL_Displayer(QWidget *target);
    ~SDL_Displayer() override;

    bool has_renderer() const { return renderer != nullptr; }
    int frames_drawn() const { return frames; }

public slots:
    void demo_render();

private:
    QWidget *target = nullptr;
    SDL_Window *window = nullptr;
    SDL_Renderer *renderer = nullptr;
    QTimer *timer = nullptr;
    int frames = 0;
};
