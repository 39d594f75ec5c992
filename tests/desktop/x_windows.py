#!/usr/bin/env python3
"""Acts on the top-level windows of an X display (there is no window manager) as a desktop would:
asks a window to close (WM_DELETE_WINDOW, what a window manager sends for its close button),
gives it the keyboard focus (as a window manager does for the window it shows) or hides it
(unmaps it). Windows are found by the start of their title. Under a window manager, asks it to
maximise a window (`maximise`).

Also tells whether pointer input reaches a window as motion events (`motion_events`).

Usage: x_windows.py close|focus|unmap TITLE_PREFIX   (uses DISPLAY; exit 1 unless exactly one window)
"""
import ctypes
import os
import sys
import time


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("client", _ClientMessage), ("pad", ctypes.c_long * 24)]


_CLIENT_MESSAGE = 33


# Xlib's default handler ends the process on a protocol error (such as focusing a window that is
# not yet shown); the callers check results instead.
_ERROR_HANDLER_TYPE = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_ignore_errors = _ERROR_HANDLER_TYPE(lambda display, error: 0)


def _x11():
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XSetErrorHandler(_ignore_errors)
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                               ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                               ctypes.POINTER(ctypes.c_uint)]
    x11.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
    x11.XUnmapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(_Event)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
    x11.XGetInputFocus.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int)]
    x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    x11.XPending.argtypes = [ctypes.c_void_p]
    x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_Event)]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    return x11


class _TextProperty(ctypes.Structure):
    _fields_ = [("value", ctypes.c_char_p), ("encoding", ctypes.c_ulong), ("format", ctypes.c_int),
                ("nitems", ctypes.c_ulong)]


def _name_any_encoding(x11, connection, window):
    """WM_NAME in whatever encoding it was set (XFetchName reads only Latin-1 names; toolkits'
    message boxes set theirs as UTF-8)."""
    prop = _TextProperty()
    x11.XGetTextProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_TextProperty), ctypes.c_ulong]
    if not x11.XGetTextProperty(connection, window, ctypes.byref(prop), 39) or not prop.value:  # XA_WM_NAME
        return None
    return prop.value[:prop.nitems]


def _windows_named(x11, connection, prefix, any_encoding=False):
    root = x11.XDefaultRootWindow(connection)
    root_out, parent = ctypes.c_ulong(), ctypes.c_ulong()
    children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
    x11.XQueryTree(connection, root, ctypes.byref(root_out), ctypes.byref(parent), ctypes.byref(children),
                   ctypes.byref(count))
    found = []
    for i in range(count.value):
        name = ctypes.c_char_p()
        if x11.XFetchName(connection, children[i], ctypes.byref(name)) and name.value:
            title = name.value
        else:
            title = _name_any_encoding(x11, connection, children[i]) if any_encoding else None
        if title and title.decode(errors="replace").startswith(prefix):
            found.append(children[i])
    return found


def act(action, prefix, display=None, newest=False):
    """Closes or unmaps the windows whose title starts with prefix; returns how many there were.
    newest: titles in any encoding count, and only the window created last (top of the stacking
    order without a window manager) is acted on, such as a message box over the program's window
    of the same title."""
    x11 = _x11()
    connection = x11.XOpenDisplay((display or os.environ["DISPLAY"]).encode())
    if not connection:
        raise RuntimeError("cannot open display %s" % (display or os.environ.get("DISPLAY")))
    try:
        windows = _windows_named(x11, connection, prefix, any_encoding=newest)
        count = len(windows)
        for window in windows[-1:] if newest else windows:
            if action == "unmap":
                x11.XUnmapWindow(connection, window)
            elif action == "focus":
                # Focus given again to the window that holds it still makes SDL re-read the
                # keyboard a while later, which can release a modifier of keys already queued.
                focused, revert = ctypes.c_ulong(0), ctypes.c_int(0)
                x11.XGetInputFocus(connection, ctypes.byref(focused), ctypes.byref(revert))
                if focused.value != window:
                    x11.XSetInputFocus(connection, window, 2, 0)  # RevertToParent, CurrentTime
            elif action == "close":
                event = _Event()
                event.client.type = _CLIENT_MESSAGE
                event.client.window = window
                event.client.message_type = x11.XInternAtom(connection, b"WM_PROTOCOLS", 0)
                event.client.format = 32
                event.client.data[0] = x11.XInternAtom(connection, b"WM_DELETE_WINDOW", 0)
                x11.XSendEvent(connection, window, 0, 0, ctypes.byref(event))
            else:
                raise ValueError("unknown action " + action)
        x11.XFlush(connection)
        return count
    finally:
        x11.XCloseDisplay(connection)


def maximise(window, display=None):
    """Asks the window manager to maximise window (an id), as its maximise button does."""
    x11 = _x11()
    connection = x11.XOpenDisplay((display or os.environ["DISPLAY"]).encode())
    if not connection:
        raise RuntimeError("cannot open display %s" % (display or os.environ.get("DISPLAY")))
    try:
        event = _Event()
        event.client.type = _CLIENT_MESSAGE
        event.client.window = window
        event.client.message_type = x11.XInternAtom(connection, b"_NET_WM_STATE", 0)
        event.client.format = 32
        event.client.data[0] = 1  # _NET_WM_STATE_ADD
        event.client.data[1] = x11.XInternAtom(connection, b"_NET_WM_STATE_MAXIMIZED_VERT", 0)
        event.client.data[2] = x11.XInternAtom(connection, b"_NET_WM_STATE_MAXIMIZED_HORZ", 0)
        event.client.data[3] = 1  # from an application
        substructure = (1 << 19) | (1 << 20)  # SubstructureNotifyMask | SubstructureRedirectMask
        x11.XSendEvent(connection, x11.XDefaultRootWindow(connection), 0, substructure, ctypes.byref(event))
        x11.XFlush(connection)
    finally:
        x11.XCloseDisplay(connection)


class _XIEventMask(ctypes.Structure):
    _fields_ = [("deviceid", ctypes.c_int), ("mask_len", ctypes.c_int), ("mask", ctypes.POINTER(ctypes.c_ubyte))]


class _GenericEventCookie(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("extension", ctypes.c_int), ("evtype", ctypes.c_int)]


_GENERIC_EVENT, _XI_ALL_MASTER_DEVICES, _XI_MOTION = 35, 1, 6


def motion_events(prefix, move, display=None, deadline=30.0):
    """Listens for pointer motion on the window whose title starts with prefix, calls move(), and
    returns how many motion events the window got for it (waiting up to deadline seconds for the
    first). The program's toolkit takes pointer input through the X input extension (XI2), and
    where a client selects XI2 events on a window the server sends that window no core motion, so
    this listens through XI2 as well: what it counts is what the program is sent."""
    x11 = _x11()
    xi = ctypes.CDLL("libXi.so.6")
    xi.XISelectEvents.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_XIEventMask), ctypes.c_int]
    x11.XQueryExtension.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int),
                                    ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
    connection = x11.XOpenDisplay((display or os.environ["DISPLAY"]).encode())
    try:
        windows = _windows_named(x11, connection, prefix)
        if len(windows) != 1:
            raise RuntimeError("%d windows named %s" % (len(windows), prefix))
        opcode, first_event, first_error = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
        if not x11.XQueryExtension(connection, b"XInputExtension", ctypes.byref(opcode), ctypes.byref(first_event),
                                   ctypes.byref(first_error)):
            raise RuntimeError("the display has no X input extension")
        bits = (ctypes.c_ubyte * 4)()
        bits[_XI_MOTION >> 3] |= 1 << (_XI_MOTION & 7)
        mask = _XIEventMask(_XI_ALL_MASTER_DEVICES, 4, ctypes.cast(bits, ctypes.POINTER(ctypes.c_ubyte)))
        xi.XISelectEvents(connection, windows[0], ctypes.byref(mask), 1)
        x11.XSync(connection, 0)
        move()
        count, end = 0, time.monotonic() + deadline
        event = _Event()
        while time.monotonic() < end and not count:
            x11.XSync(connection, 0)
            while x11.XPending(connection):
                x11.XNextEvent(connection, ctypes.byref(event))
                cookie = ctypes.cast(ctypes.byref(event), ctypes.POINTER(_GenericEventCookie)).contents
                count += cookie.type == _GENERIC_EVENT and cookie.extension == opcode.value and \
                    cookie.evtype == _XI_MOTION
            time.sleep(0.02)
        return count
    finally:
        x11.XCloseDisplay(connection)


if __name__ == "__main__":
    sys.exit(0 if act(sys.argv[1], sys.argv[2]) == 1 else 1)
