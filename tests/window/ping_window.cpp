// Waits until a program has read every X event sent to its window before now: sends the window a
// _NET_WM_PING, as a window manager does to see whether a program still answers, and waits for
// the answer on the root window. A program answers a ping when it handles it, after the events
// that came before it, so a test can wait for "the program has seen my click" instead of sleeping.
//   ping_window WINDOW_ID SECONDS   (decimal id, as xdotool prints it; DISPLAY names the server)
// Exit status 0 when answered, 1 when no answer came within SECONDS (or the display cannot be
// opened), 2 for a bad command line.
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: ping_window WINDOW_ID SECONDS\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "ping_window: cannot open the display\n");
        return 1;
    }
    const Window window = std::strtoul(argv[1], nullptr, 10);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::strtol(argv[2], nullptr, 10));
    const Window root = DefaultRootWindow(display);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
    // The answer is sent to the root window for whoever selects StructureNotify or
    // SubstructureRedirect there (Qt's xcb plugin), or SubstructureNotify (others); the window
    // manager holds SubstructureRedirect, which only one client may.
    XSelectInput(display, root, StructureNotifyMask | SubstructureNotifyMask);

    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(ping);
    // The time stamp tells this ping's answer from any other.
    const long stamp = static_cast<long>(std::chrono::steady_clock::now().time_since_epoch().count() & 0x7FFFFFFF);
    event.xclient.data.l[1] = stamp;
    event.xclient.data.l[2] = static_cast<long>(window);
    if (XSendEvent(display, window, False, NoEventMask, &event) == 0) {
        std::fprintf(stderr, "ping_window: cannot send to window %lu\n", window);
        return 1;
    }
    XFlush(display);
    for (;;) {
        while (XPending(display) > 0) {
            XEvent answer{};
            XNextEvent(display, &answer);
            if (answer.type == ClientMessage && answer.xclient.message_type == protocols &&
                static_cast<Atom>(answer.xclient.data.l[0]) == ping && answer.xclient.data.l[1] == stamp) {
                XCloseDisplay(display);
                return 0;
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd connection{ConnectionNumber(display), POLLIN, 0};
        poll(&connection, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    }
    std::fprintf(stderr, "ping_window: window %lu did not answer a ping within %s s\n", window, argv[2]);
    XCloseDisplay(display);
    return 1;
}
