#!/usr/bin/env python3
"""Checks the Xvfb screen dump for the program's frame and saves it as PNG when the check holds.

The window sits at (100, 100), 1280 x 800 (no window manager moves it). Colours are the dark
theme's: menu bar and status bar (0.13, 0.136, 0.153), window background (0.09, 0.095, 0.11),
popup background (0.145, 0.151, 0.17); a modal dims everything else by 0.45 black. Positions of
the Views menu's items follow from the fonts and the base metrics at scale 1.
Usage: screen_check.py DUMP CHECK PNG
  CHECK: modal (a modal dialog over the dimmed frame), theme (the frame undimmed, nothing open),
         file-open, views-open (that menu open), views-checked (the Views menu open, Global Scale
         and Visualizer checked, VST Plug-ins not)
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


# Two points below the menu bar: the File menu covers the first, the Views menu both.
FILE_POINT, VIEWS_POINT = (300, 300), (400, 300)
# The Views menu's check-mark column and its rows (Global Scale, Visualizer, VST Plug-ins).
CHECK_COLUMN = range(424, 442)
GLOBAL_SCALE_ROW, VISUALIZER_ROW, VST_ROW = 234, 258, 290


def checked(screen, row):
    """A check mark draws near-white pixels in the row's check-mark cell."""
    return any(sum(screen.pixel(x, y)) > 600 for x in CHECK_COLUMN for y in range(row - 6, row + 6))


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
    file_open = near(screen.pixel(*FILE_POINT), rgb(POPUP_BG))
    views_open = near(screen.pixel(*VIEWS_POINT), rgb(POPUP_BG))
    if check == "file-open" and not (file_open and not views_open):
        problems.append("the File menu is not open")
    if check in ("views-open", "views-checked") and not views_open:
        problems.append("the Views menu is not open")
    if check == "views-checked" and views_open:
        if not (checked(screen, GLOBAL_SCALE_ROW) and checked(screen, VISUALIZER_ROW)):
            problems.append("Global Scale or Visualizer is not checked")
        elif checked(screen, VST_ROW):
            problems.append("VST Plug-ins is checked")
    if check == "theme" and (file_open or views_open):
        problems.append("a menu is open")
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
