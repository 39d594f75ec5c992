#!/usr/bin/env python3
"""Checks the Xvfb screen dump for the program's frame and saves it as PNG when the check holds.

The window sits at (100, 100), 1280 x 800 (no window manager moves it). Colours are the dark
theme's: menu bar and status bar (0.13, 0.136, 0.153), window background (0.09, 0.095, 0.11),
popup background (0.145, 0.151, 0.17); a modal dims everything else by 0.45 black. Whether a
menu is open and what it shows, the tests read from the program's items (harness.Desktop.item).
Usage: screen_check.py DUMP CHECK PNG
  CHECK: modal (a modal dialog over the dimmed frame), theme (the frame undimmed)
"""
import sys

from xwd_to_png import ScreenDump

MENU_BAR = (0.13, 0.136, 0.153)
WINDOW_BG = (0.09, 0.095, 0.11)
POPUP_BG = (0.145, 0.151, 0.17)


def rgb(color, dim=1.0):
    return tuple(round(c * dim * 255) for c in color)


def near(actual, expected, tolerance=3):
    return all(abs(a - e) <= tolerance for a, e in zip(actual, expected))


def check_mark(screen, item):
    """Whether the menu item `item` (a harness.Item) shows its check mark: near-white pixels in
    the mark's column at the item's right end (about 1.2 font heights wide; an item is one font
    height tall, and its label and shortcut end left of that column)."""
    x0, y0, x1, y1 = item.visible
    return any(sum(screen.pixel(x, y)) > 600 for x in range(x1 - item.height * 3 // 2, x1) for y in range(y0, y1))


def problems_of(screen, check):
    """What differs from the named check's expectation (an empty list when it holds)."""
    left, top, right, bottom = 100, 100, 1380, 900
    middle = (top + bottom) // 2
    menu = screen.pixel(right - 60, top + 4)
    status = screen.pixel(left + 60, bottom - 4)
    # Window background: the keyboard window's empty band between its knobs and its note line, in
    # the default layout's bottom part.
    free = top + 600
    area = screen.pixel(left + 40, free)
    centre = screen.pixel((left + right) // 2, free)
    row = [screen.pixel(x, middle) for x in range(left, right, 2)]
    dim = 0.55 if check == "modal" else 1.0
    problems = []
    if not near(menu, rgb(MENU_BAR, dim)):
        problems.append("menu bar %s, expected %s" % (menu, rgb(MENU_BAR, dim)))
    if not near(status, rgb(MENU_BAR, dim)):
        problems.append("status bar %s, expected %s" % (status, rgb(MENU_BAR, dim)))
    if not near(area, rgb(WINDOW_BG, dim)):
        problems.append("main area %s, expected %s" % (area, rgb(WINDOW_BG, dim)))
    if check == "modal" and not any(near(p, rgb(POPUP_BG)) for p in row):
        problems.append("no dialog (%s) across the middle" % (rgb(POPUP_BG),))
    if check == "theme" and not near(centre, rgb(WINDOW_BG)):
        problems.append("free area's centre %s, expected %s" % (centre, rgb(WINDOW_BG)))
    return problems


def main():
    dump, check, png = sys.argv[1:4]
    screen = ScreenDump(dump)
    problems = problems_of(screen, check)
    if problems:
        print("; ".join(problems), file=sys.stderr)
        return 1
    screen.write_png(png)
    return 0


if __name__ == "__main__":
    sys.exit(main())
