#!/usr/bin/env python3
"""Presses keys in a window of the virtual display as a keyboard would (XTest), for what WebDriver cannot
reach: the window's own key handling and native dialogs such as the save dialog.

    x11-keys.py TITLE KEYS [TIMEOUT_S]

Waits for a top-level window whose name contains TITLE, gives it the input focus and presses KEYS, a
combination such as "Return" or "ctrl+a" (names of X key symbols joined by "+"). Exits 1 when no such window
appears within TIMEOUT_S seconds (default 30)."""
import ctypes
import sys
import time

x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
xtst = ctypes.cdll.LoadLibrary("libXtst.so.6")
Window = ctypes.c_ulong
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = Window
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                           ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
x11.XFetchName.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(ctypes.c_char_p)]
x11.XFree.argtypes = [ctypes.c_void_p]
x11.XSetInputFocus.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_ulong]
x11.XRaiseWindow.argtypes = [ctypes.c_void_p, Window]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

ALIASES = {"ctrl": "Control_L", "shift": "Shift_L", "alt": "Alt_L", "enter": "Return"}


def children(dpy, window):
    root, parent = Window(), Window()
    kids, count = ctypes.POINTER(Window)(), ctypes.c_uint()
    if not x11.XQueryTree(dpy, window, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(kids), ctypes.byref(count)):
        return []
    out = [kids[i] for i in range(count.value)]
    if kids:
        x11.XFree(kids)
    return out


def find(dpy, window, title, depth=0):
    name = ctypes.c_char_p()
    if x11.XFetchName(dpy, window, ctypes.byref(name)) and name.value is not None:
        found = title in name.value.decode("utf-8", "replace")
        x11.XFree(name)
        if found:
            return window
    if depth < 3:
        for child in children(dpy, window):
            hit = find(dpy, child, title, depth + 1)
            if hit:
                return hit
    return None


def main():
    title, keys = sys.argv[1].encode().decode(), sys.argv[2]
    timeout = float(sys.argv[3]) if len(sys.argv) > 3 else 30.0
    dpy = x11.XOpenDisplay(None)
    if not dpy:
        sys.exit("no display")
    deadline = time.monotonic() + timeout
    window = None
    while window is None:
        window = find(dpy, x11.XDefaultRootWindow(dpy), title)
        if window is None:
            if time.monotonic() > deadline:
                sys.stderr.write(f"no window named like {title!r}\n")
                sys.exit(1)
            time.sleep(0.2)
    time.sleep(0.5)  # let the toolkit finish showing it
    x11.XRaiseWindow(dpy, window)
    x11.XSetInputFocus(dpy, window, 2, 0)  # RevertToParent, CurrentTime
    x11.XSync(dpy, 0)
    time.sleep(0.3)
    codes = []
    for part in keys.split("+"):
        sym = x11.XStringToKeysym(ALIASES.get(part.lower(), part).encode())
        code = x11.XKeysymToKeycode(dpy, sym) if sym else 0
        if not code:
            sys.exit(f"unknown key {part!r}")
        codes.append(code)
    for code in codes:
        xtst.XTestFakeKeyEvent(dpy, code, 1, 0)
    for code in reversed(codes):
        xtst.XTestFakeKeyEvent(dpy, code, 0, 0)
    x11.XSync(dpy, 0)
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay(dpy)


main()
