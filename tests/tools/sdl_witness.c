/* sdl_witness: a game's stand-in built on SDL2, to show what such a game receives of Corvelle's
 * keys, clicks and motions. Like a game that steers with the mouse, it keeps the keyboard focus
 * and the pointer and turns on SDL's relative mouse mode (on X11: XInput2 raw motion, with SDL's
 * own handling of it).
 *
 *   sdl_witness
 *
 * Output (stdout, flushed after every line; nothing before "ready"):
 *   ready              once relative mode is on and the window has the keyboard focus
 *   key down NAME      NAME: SDL_GetKeyName of the key, lower-cased ("v", "escape", "left shift");
 *   key up NAME        the repeats of a held key are not printed
 *   button down N      SDL's button numbers: 1 left, 2 middle, 3 right
 *   button up N
 *   motion DX DY       an SDL_MOUSEMOTION's xrel and yrel
 *
 * It ends (exit 0) on SIGTERM or SIGINT, which SDL turns into SDL_QUIT, or when its standard input
 * closes, so that it goes with a test that holds the other end of a pipe, however that test ends.
 * There may be no window manager (Xvfb): the window takes the focus and the pointer itself. */
#include <SDL.h>
#include <ctype.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

static void PrintLine(const char* format, ...) SDL_PRINTF_VARARG_FUNC(1);

static void PrintLine(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    putchar('\n');
    fflush(stdout);
}

/* Waits for the end of standard input, then asks the main loop to end. */
static int WatchStdin(void* unused) {
    (void)unused;
    char buffer[256];
    ssize_t got;
    while ((got = read(STDIN_FILENO, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
    }
    SDL_Event quit;
    SDL_zero(quit);
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    return 0;
}

static void PrintKey(const char* what, const SDL_KeyboardEvent* key) {
    char name[64];
    SDL_strlcpy(name, SDL_GetKeyName(key->keysym.sym), sizeof name);
    for (char* c = name; *c; ++c) *c = (char)tolower((unsigned char)*c);
    PrintLine("key %s %s", what, name);
}

int main(void) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "sdl_witness: %s\n", SDL_GetError());
        return 1;
    }
    /* Resizable, as a game's window is: sway floats a window of a fixed size, and does not hand
     * such a window of Xwayland's the focus. */
    SDL_Window* window =
        SDL_CreateWindow("SDL witness", 0, 0, 640, 480,
                         SDL_WINDOW_SHOWN | SDL_WINDOW_INPUT_FOCUS | SDL_WINDOW_RESIZABLE);
    if (!window) {
        fprintf(stderr, "sdl_witness: %s\n", SDL_GetError());
        SDL_Quit();
        return 1;
    }
    /* A frame drawn, as a game draws one: a compositor maps a window (Xwayland's too) only once
     * it has shown something, and gives the focus only to a window it has mapped. */
    SDL_Surface* frame = SDL_GetWindowSurface(window);
    if (frame) {
        SDL_FillRect(frame, NULL, SDL_MapRGB(frame->format, 0x20, 0x60, 0x20));
        SDL_UpdateWindowSurface(window);
    }
    SDL_Thread* watcher = SDL_CreateThread(WatchStdin, "stdin", NULL);
    if (watcher) SDL_DetachThread(watcher);

    int ready = 0;
    Uint32 focusedAt = 0;
    for (int running = 1; running;) {
        if (!focusedAt && SDL_GetKeyboardFocus() == window) {
            focusedAt = SDL_GetTicks();
            if (focusedAt == 0) focusedAt = 1;
            /* The pointer is put in the window, where clicks land should the grab fail; relative
             * mode comes before the grab, which may move the pointer too: a motion that relative
             * mode ignores rather than reports. */
            SDL_WarpMouseInWindow(window, 320, 240);
            if (SDL_SetRelativeMouseMode(SDL_TRUE) != 0) {
                fprintf(stderr, "sdl_witness: relative mode: %s\n", SDL_GetError());
                break;
            }
            SDL_SetWindowGrab(window, SDL_TRUE);
        }
        /* SDL on X11 drops a click that comes within 10 ms of the window gaining the focus,
         * taking it for the click that gave the focus (SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, off by
         * default): a game has had the focus far longer by the time it is played, and so has
         * this one before it says it is ready. */
        if (!ready && focusedAt && SDL_TICKS_PASSED(SDL_GetTicks(), focusedAt + 50)) {
            /* What came of getting here is not the game's input. */
            SDL_PumpEvents();
            SDL_FlushEvents(SDL_KEYDOWN, SDL_MOUSEWHEEL);
            ready = 1;
            PrintLine("ready");
        }
        SDL_Event event;
        if (!SDL_WaitEventTimeout(&event, ready || !focusedAt ? 100 : 10)) {
            /* Asked again until it is there: without a window manager, nobody else gives it. */
            if (!focusedAt) {
                SDL_RaiseWindow(window);
                SDL_SetWindowInputFocus(window);
            }
            continue;
        }
        if (event.type != SDL_QUIT && !ready) continue;
        switch (event.type) {
            case SDL_QUIT:
                running = 0;
                break;
            case SDL_KEYDOWN:
                if (!event.key.repeat) PrintKey("down", &event.key);
                break;
            case SDL_KEYUP:
                PrintKey("up", &event.key);
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                PrintLine("button %s %d", event.type == SDL_MOUSEBUTTONDOWN ? "down" : "up",
                          event.button.button);
                break;
            case SDL_MOUSEMOTION:
                PrintLine("motion %d %d", event.motion.xrel, event.motion.yrel);
                break;
            default:
                break;
        }
    }
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
