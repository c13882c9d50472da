/* Asks an X11 window to close, as a window manager does when the user clicks
   the close button: a WM_DELETE_WINDOW client message. Under Xvfb there is no
   window manager to send it, nor one to create the atoms of that protocol,
   which JUCE looks up only if they exist when it starts: run with --prepare
   first, on an X server started with -noreset (atoms live until the server
   resets).

     send-close-request --prepare
     send-close-request <window id> */
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        fprintf (stderr, "usage: %s <window id>\n", argv[0]);
        return 2;
    }

    Display* display = XOpenDisplay (NULL);
    if (display == NULL)
    {
        fprintf (stderr, "cannot open the display\n");
        return 1;
    }

    if (strcmp (argv[1], "--prepare") == 0)
    {
        const char* names[] = { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING" };
        Atom atoms[4];
        XInternAtoms (display, (char**) names, 4, False, atoms);
        XSync (display, False);
        XCloseDisplay (display);
        return 0;
    }

    XEvent event = { 0 };
    event.xclient.type = ClientMessage;
    event.xclient.window = (Window) strtoul (argv[1], NULL, 0);
    event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) XInternAtom (display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;

    const Status sent = XSendEvent (display, event.xclient.window, False, NoEventMask, &event);
    XSync (display, False);
    XCloseDisplay (display);
    return sent ? 0 : 1;
}
