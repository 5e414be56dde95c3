/*
 * Turns another widget's native window into an SDL render target and repaints it with one colour
 * on a timer. The constructor makes window and renderer, draws a first frame and starts the timer,
 * whose timeouts call demo_render; all drawing hangs on the renderer, which stays null when SDL
 * cannot make one.
 */
#include "canvas/SDL_Displayer.h"

#include "app/Log.h"

#include <QTimer>

#include <SDL2/SDL.h>

SDL_Displayer::SDL_Displayer(QWidget *target_widget)
    : QWidget(nullptr)
    , target(target_widget)
{
    log("SDL_Displayer :: construct");
    if (target)
        window = SDL_CreateWindowFrom(reinterpret_cast<const void *>(target->winId()));
    if (window) {
        SDL_SetWindowPosition(window, 0, 0);
        SDL_SetWindowSize(window, 640, 480);
        renderer = SDL_CreateRenderer(window, -1,
                                      SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC | SDL_RENDERER_TARGETTEXTURE);
        // Without a graphics card the software renderer still draws.
        if (!renderer)
            renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    }
    if (!window || !renderer)
        log(QStringLiteral("[WARN] SDL_Displayer :: construct :: no renderer :: ") + QString::fromUtf8(SDL_GetError()));
    demo_render();
    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &SDL_Displayer::demo_render);
    timer->start(16);
}

SDL_Displayer::~SDL_Displayer()
{
    log("SDL_Displayer :: destroy");
    // The renderer draws into the window, so it goes first.
    if (renderer)
        SDL_DestroyRenderer(renderer);
    if (window)
        SDL_DestroyWindow(window);
    delete timer;
}

void SDL_Displayer::demo_render()
{
    // The timer runs even without a renderer; the frame count then stays at 0.
    if (!renderer)
        return;
    SDL_RenderClear(renderer);
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(renderer, 255, 128, 0, 128);
    SDL_RenderFillRect(renderer, nullptr);
    SDL_RenderPresent(renderer);
    ++frames;
}
