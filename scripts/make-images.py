#!/usr/bin/env python3
"""Draws the client's own interface images into resources/imgs/.

Each image is a list of simple shapes on a 24 x 24 grid. Names ending in
.svg are written as SVG (kept to what Qt's SVG renderer reads: no masks or
filters); names ending in .png are rasterised here with 4 x 4 supersampling,
so no imaging library is needed; names ending in .jpg (opaque drawings) are
rasterised the same way and encoded by ffmpeg. Run it again after changing a drawing:

    python3 scripts/make-images.py
"""

import math
import os
import struct
import subprocess
import sys
import zlib

WHITE = "#ffffff"
DARK = "#333333"
BLACK = "#000000"
RED = "#e53935"
BLUE = "#2f80d1"


# --- shapes ---------------------------------------------------------------
# Every shape is a dict with a kind, its geometry, a colour and, for PNGs
# only, "cut": True to clear what it covers (holes).

def line(x1, y1, x2, y2, w, c):
    return dict(k="line", p=[(x1, y1), (x2, y2)], w=w, c=c)


def polyline(points, w, c, closed=False):
    return dict(k="polyline", p=points, w=w, c=c, closed=closed)


def polygon(points, c):
    return dict(k="polygon", p=points, c=c)


def circle(cx, cy, r, c, cut=False):
    return dict(k="circle", cx=cx, cy=cy, r=r, c=c, cut=cut)


def ring(cx, cy, r, w, c):
    return dict(k="ring", cx=cx, cy=cy, r=r, w=w, c=c)


def arc(cx, cy, r, w, a0, a1, c):
    """Stroke of a circle from angle a0 to a1 (degrees, clockwise on screen)."""
    return dict(k="arc", cx=cx, cy=cy, r=r, w=w, a0=a0, a1=a1, c=c)


def rect(x, y, w, h, c, rx=0.0, stroke=None, cut=False):
    """Filled rectangle, or its outline when stroke gives a line width."""
    return dict(k="rect", x=x, y=y, w=w, h=h, rx=rx, c=c, stroke=stroke, cut=cut)


def stadium(x1, y1, x2, y2, r, w, c):
    """Outline of a capsule around the segment (x1,y1)-(x2,y2)."""
    return dict(k="stadium", p=[(x1, y1), (x2, y2)], r=r, w=w, c=c)


# --- the drawings -----------------------------------------------------------

def chain(c):
    return [stadium(5.5, 18.5, 10.5, 13.5, 3.2, 2, c), stadium(13.5, 10.5, 18.5, 5.5, 3.2, 2, c),
            line(9.5, 14.5, 14.5, 9.5, 2, c)]


def cross(c, w, m=5.0):
    return [line(m, m, 24 - m, 24 - m, w, c), line(24 - m, m, m, 24 - m, w, c)]


def star(cx, cy, r_out, r_in):
    points = []
    for i in range(10):
        r = r_out if i % 2 == 0 else r_in
        a = math.radians(-90 + 36 * i)
        points.append((round(cx + r * math.cos(a), 2), round(cy + r * math.sin(a), 2)))
    return points


IMAGES = {
    # Icon bar (white on the bar's dark grey).
    "icones_bandeau/back-arrow.svg": [line(19, 12, 5.5, 12, 2.2, WHITE),
                                      polyline([(11, 6.5), (5.5, 12), (11, 17.5)], 2.2, WHITE)],
    "icones_bandeau/search.svg": [ring(10, 10, 6, 2.2, WHITE), line(14.5, 14.5, 20, 20, 2.8, WHITE)],
    "icones_bandeau/link.svg": chain(WHITE),
    "icones_bandeau/tab.svg": [rect(2.5, 7, 19, 10, WHITE, rx=1.5, stroke=1.8),
                               rect(4.5, 9, 4, 6, WHITE), rect(10, 9, 4, 6, WHITE), rect(15.5, 9, 4, 6, WHITE)],
    "icones_bandeau/download-manager.svg": [line(12, 3, 12, 14.5, 2.2, WHITE),
                                            polyline([(7, 10), (12, 15), (17, 10)], 2.2, WHITE),
                                            polyline([(4, 15), (4, 20), (20, 20), (20, 15)], 2.2, WHITE)],
    "icones_bandeau/archive-manager.svg": [rect(3, 4, 18, 5, WHITE, rx=1, stroke=1.8),
                                           rect(5, 9, 14, 11, WHITE, rx=1, stroke=1.8),
                                           line(10, 13, 14, 13, 2, WHITE)],
    "icones_bandeau/clone-windows.svg": [rect(8.5, 3.5, 12, 10, WHITE, rx=1, stroke=1.8),
                                         rect(3.5, 10, 12, 10, WHITE, rx=1)],
    "icones_bandeau/favoris.svg": [polyline(star(12, 12.6, 9.5, 4), 1.8, WHITE, closed=True)],
    "icones_bandeau/screen_save.svg": [rect(3, 4, 18, 12, WHITE, rx=1.5, stroke=1.8),
                                       line(12, 16, 12, 19.5, 2, WHITE), line(8, 20, 16, 20, 2, WHITE),
                                       polyline([(8, 10), (11, 13), (16.5, 7.5)], 2, WHITE)],
    "icones_bandeau/video-player.svg": [rect(3, 5, 18, 14, WHITE, rx=2, stroke=1.8),
                                        polygon([(10, 8.5), (10, 15.5), (15.5, 12)], WHITE)],
    "icones_bandeau/searchengin.svg": [ring(12, 12, 9, 1.6, WHITE), ring(12, 12, 5, 1.6, WHITE),
                                       circle(12, 12, 1.8, WHITE), line(12, 12, 18.4, 5.6, 1.8, WHITE)],
    # Recoloured by masking its pure white pixels: keep it white.
    "icones_bandeau/gpu-icon.svg": [rect(6, 6, 12, 12, WHITE, rx=1.5, stroke=2), rect(9.5, 9.5, 5, 5, WHITE)]
    + [line(x, 2.5, x, 6, 2, WHITE) for x in (9, 12, 15)]
    + [line(x, 18, x, 21.5, 2, WHITE) for x in (9, 12, 15)]
    + [line(2.5, y, 6, y, 2, WHITE) for y in (9, 12, 15)]
    + [line(18, y, 21.5, y, 2, WHITE) for y in (9, 12, 15)],
    # Recoloured grey the same way while the system proxy is off: whole-pixel strokes.
    "icones_bandeau/proxy.svg": [rect(8, 9, 8, 6, WHITE, rx=1, stroke=2),
                                 circle(4, 12, 2.5, WHITE), circle(20, 12, 2.5, WHITE),
                                 line(6, 12, 8, 12, 2, WHITE), line(16, 12, 18, 12, 2, WHITE),
                                 line(12, 4, 12, 9, 2, WHITE), circle(12, 4, 2.5, WHITE)],
    # Menu entries: a colour that reads on light and dark menus.
    "icones_bandeau/hyperlink.svg": chain(BLUE),
    # Tab under analysis.
    "icones_bandeau/record.svg": [circle(12, 12, 8, RED), ring(12, 12, 9.5, 1.2, WHITE)],
    # Tab icons (white on the grey tabs), tab close cross.
    "mainview.svg": [rect(3, 3, 8, 8, WHITE, rx=1), rect(13, 3, 8, 8, WHITE, rx=1),
                     rect(3, 13, 8, 8, WHITE, rx=1), rect(13, 13, 8, 8, WHITE, rx=1)],
    "SVG/loading.svg": [arc(12, 12, 8, 2.6, -90, 180, WHITE)],
    "xmark-solid.svg": cross(WHITE, 2.6, 6),
    # Close button of the scan panel (dark on its white button).
    "closesvg.svg": cross(DARK, 2.6),
    # Tab of an https page.
    "lock-solid-black.png": [arc(12, 10, 4.6, 2.6, 180, 360, BLACK), line(7.4, 10, 7.4, 11, 2.6, BLACK),
                             line(16.6, 10, 16.6, 11, 2.6, BLACK), rect(4.5, 11, 15, 10.5, BLACK, rx=1.5),
                             circle(12, 15, 1.7, BLACK, cut=True), rect(11.2, 15, 1.6, 3.5, BLACK, cut=True)],
    # Custom shortcut without an image, and the links menu (icon bar).
    "hyperlink.png": chain(WHITE),
    "more.png": [circle(5, 12, 2.3, WHITE), circle(12, 12, 2.3, WHITE), circle(19, 12, 2.3, WHITE)],
    # Search bar buttons and tab actions (dark on light buttons and menus).
    "br_up.png": [polyline([(6, 15), (12, 9), (18, 15)], 2.6, DARK)],
    "br_down.png": [polyline([(6, 9), (12, 15), (18, 9)], 2.6, DARK)],
    "addtab.png": [line(12, 5, 12, 19, 2.6, DARK), line(5, 12, 19, 12, 2.6, DARK)],
    "closetab.png": cross(DARK, 2.6, 6),
    # Side tabs of the widget player (tree, timelines, alarms, tags) and the
    # tree's branch arrows.
    "directory.png": [polygon([(2, 6), (9, 6), (11, 8), (22, 8), (22, 19), (2, 19)], WHITE)],
    "playback.png": [rect(2, 4, 20, 16, WHITE, rx=2, stroke=1.8), polygon([(9.5, 8), (16.5, 12), (9.5, 16)], WHITE)],
    "alarms.png": [polygon([(12, 3), (22, 20), (2, 20)], WHITE), rect(11, 8.5, 2, 6.5, WHITE, cut=True),
                   circle(12, 17.3, 1.2, WHITE, cut=True)],
    "tag.png": [polygon([(3, 3), (12, 3), (21, 12), (12, 21), (3, 12)], WHITE), circle(7.5, 7.5, 1.8, WHITE, cut=True)],
    "branch-closed.png": [polygon([(8, 4), (17, 12), (8, 20)], WHITE)],
    "branch-open.png": [polygon([(4, 8), (20, 8), (12, 17)], WHITE)],
    # Transmission page: the send-list row's delete button and the arrows of
    # its start date-time editor.
    "close-black-solid.png": cross(BLACK, 3, 6),
    "arrow_up_white.png": [polyline([(6, 15), (12, 9), (18, 15)], 2.6, WHITE)],
    "arrow_down_white.png": [polyline([(6, 9), (12, 15), (18, 9)], 2.6, WHITE)],
    # Camera strip: the tile of a camera that is not connected, a crossed-out
    # camera on the strip's dark grey (opaque, so it is a JPEG).
    "novideo_err.jpg": [rect(0, 0, 24, 24, "#2b2b2b"), rect(1, 1, 22, 22, "#555555", stroke=0.3),
                        rect(4, 9, 11, 7.5, "#8a8a8a", rx=1.2), circle(9.5, 12.75, 2.2, "#2b2b2b"),
                        circle(9.5, 12.75, 1.2, "#8a8a8a"),
                        polygon([(15.5, 11.2), (20, 9), (20, 16.5), (15.5, 14.3)], "#8a8a8a"),
                        line(5, 19, 19, 5, 1.6, "#2b2b2b"), line(5.4, 18.6, 18.6, 5.4, 1.0, RED)],
    # Transmission page: the icons of its panel titles (send list, transmission
    # information, explorer, transcodings, transmissions).
    "001-file.png": [polygon([(5, 2), (14, 2), (19, 7), (19, 22), (5, 22)], WHITE),
                     rect(13.2, 2, 1.6, 6, WHITE, cut=True)],
    "003-info.png": [circle(12, 12, 10, WHITE), circle(12, 7, 1.6, WHITE, cut=True), rect(10.8, 10, 2.4, 8, WHITE, cut=True)],
    "004-document.png": [rect(5, 2, 14, 20, WHITE, rx=1.5), rect(8, 7, 8, 1.6, WHITE, cut=True),
                         rect(8, 11, 8, 1.6, WHITE, cut=True), rect(8, 15, 5, 1.6, WHITE, cut=True)],
    "002-video.png": [rect(2, 6, 14, 12, WHITE, rx=2), polygon([(17, 10), (22, 7), (22, 17), (17, 14)], WHITE)],
    "001-up-arrow.png": [polygon([(12, 3), (20, 12), (15, 12), (15, 21), (9, 21), (9, 12), (4, 12)], WHITE)],
}

# Sizes other than PNG_SIZE, in pixels (square).
PNG_SIZES = {"directory.png": 64, "playback.png": 64, "alarms.png": 64, "tag.png": 64,
             "branch-closed.png": 12, "branch-open.png": 12, "arrow_up_white.png": 12,
             "arrow_down_white.png": 12, "novideo_err.jpg": 160}

PNG_SIZE = 32


# --- images named at the resources' root (resources/theme/, ":name.png") ------
# The web tabs' fallback icons (load failed, loading, loaded; white on the grey
# tabs) and the download row's button (stop while running, clear once done).

def cut(shape):
    return dict(shape, cut=True)


THEME_IMAGES = {
    "dialog-error.png": [circle(12, 12, 10, RED), line(8, 8, 16, 16, 2.6, WHITE), line(16, 8, 8, 16, 2.6, WHITE)],
    "view-refresh.png": [arc(12, 12, 7.5, 2.4, -60, 230, WHITE),
                         polyline([(15.8, 1.9), (15.8, 5.6), (19.4, 5.6)], 2.4, WHITE)],
    "text-html.png": [polygon([(5, 2), (14, 2), (19, 7), (19, 22), (5, 22)], WHITE),
                      cut(rect(13.2, 2, 1.6, 6, WHITE)),
                      cut(polyline([(10.5, 11), (7.5, 14), (10.5, 17)], 1.6, WHITE)),
                      cut(polyline([(13.5, 11), (16.5, 14), (13.5, 17)], 1.6, WHITE))],
    "process-stop.png": [polygon([(8, 2), (16, 2), (22, 8), (22, 16), (16, 22), (8, 22), (2, 16), (2, 8)], RED),
                         line(8.5, 8.5, 15.5, 15.5, 2.6, WHITE), line(15.5, 8.5, 8.5, 15.5, 2.6, WHITE)],
    "edit-clear.png": [polygon([(2, 12), (8, 5), (22, 5), (22, 19), (8, 19)], DARK),
                       cut(line(11.5, 8.5, 18.5, 15.5, 2.2, DARK)), cut(line(18.5, 8.5, 11.5, 15.5, 2.2, DARK))],
}


# --- the QML player's icons (resources/qml/Kwplayer/resources/icons/) -------

GREY = "#333333"
SEGMENTS = {  # seven-segment digits: a b c d e f g
    "0": "abcdef", "1": "bc", "3": "abcdg", "5": "acdfg",
}


def digits(text, x, y, w, h, stroke, c):
    """Numerals as seven-segment strokes, each w wide and h high, 1.6 apart."""
    out = []
    for i, ch in enumerate(text):
        x0 = x + i * (w + 1.6)
        ends = {"a": (x0, y, x0 + w, y), "b": (x0 + w, y, x0 + w, y + h / 2),
                "c": (x0 + w, y + h / 2, x0 + w, y + h), "d": (x0, y + h, x0 + w, y + h),
                "e": (x0, y + h / 2, x0, y + h), "f": (x0, y, x0, y + h / 2), "g": (x0, y + h / 2, x0 + w, y + h / 2)}
        out += [line(*ends[seg], stroke, c) for seg in SEGMENTS[ch]]
    return out


def seek(seconds, forward):
    """A round arrow with the number of seconds inside."""
    arrow = arc(12, 12, 9, 1.8, -60, 220, WHITE) if forward else arc(12, 12, 9, 1.8, -40, 240, WHITE)
    if forward:
        head = [polyline([(16.5, 1.8), (16.5, 4.4), (13.9, 5.1)], 1.8, WHITE)]
    else:
        head = [polyline([(7.5, 1.8), (7.5, 4.4), (10.1, 5.1)], 1.8, WHITE)]
    text = str(seconds)
    width = len(text) * 3.4 + (len(text) - 1) * 1.6
    return [arrow] + head + digits(text, 12 - width / 2, 9, 3.4, 6.4, 1.3, WHITE)


def folder(c, open_=False):
    shapes = [polyline([(3, 19), (3, 5.5), (9, 5.5), (11, 7.5), (20, 7.5), (20, 10)], 1.8, c)]
    if open_:
        shapes.append(polyline([(3, 19), (6.5, 10.5), (22, 10.5), (18.5, 19), (3, 19)], 1.8, c, closed=True))
    else:
        shapes.append(rect(3, 9.5, 18, 9.5, c, rx=1, stroke=1.8))
    return shapes


def chevron(up, c):
    return [polyline([(6, 15), (12, 9), (18, 15)] if up else [(6, 9), (12, 15), (18, 9)], 2.4, c)]


def checkbox(checked, c):
    shapes = [rect(4, 4, 16, 16, c, rx=2.5, stroke=1.8)]
    if checked:
        shapes.append(polyline([(7.5, 12.5), (10.5, 15.5), (16.5, 8.5)], 2.2, c))
    return shapes


PLAYER_ICONS = {
    "more-30.svg": seek(30, True),
    "more-10.svg": seek(10, True),
    "more-5.svg": seek(5, True),
    "minus-30.svg": seek(30, False),
    "minus-10.svg": seek(10, False),
    "minus-5.svg": seek(5, False),
    "step_backward.svg": [rect(5, 5, 2.4, 14, WHITE, rx=0.6), polygon([(19, 5), (19, 19), (9, 12)], WHITE)],
    "step_forward.svg": [rect(16.6, 5, 2.4, 14, WHITE, rx=0.6), polygon([(5, 5), (5, 19), (15, 12)], WHITE)],
    "play.svg": [polygon([(7, 4.5), (7, 19.5), (19.5, 12)], WHITE)],
    "pause.svg": [rect(6, 5, 4, 14, WHITE, rx=1), rect(14, 5, 4, 14, WHITE, rx=1)],
    "stop.svg": [rect(6, 6, 12, 12, WHITE, rx=1.5)],
    "backward.svg": [polygon([(12, 6), (12, 18), (3, 12)], WHITE), polygon([(21, 6), (21, 18), (12, 12)], WHITE)],
    "forward.svg": [polygon([(3, 6), (3, 18), (12, 12)], WHITE), polygon([(12, 6), (12, 18), (21, 12)], WHITE)],
    "double-chevron.svg": [polyline([(5, 6), (11, 12), (5, 18)], 2.4, GREY),
                           polyline([(12, 6), (18, 12), (12, 18)], 2.4, GREY)],
    "folder.svg": folder(GREY),
    "folder_white.svg": folder(WHITE),
    "folder_open.svg": folder(GREY, True),
    "folder_open_white.svg": folder(WHITE, True),
    "home.svg": [polyline([(3, 11.5), (12, 3.5), (21, 11.5)], 2, WHITE),
                 polyline([(5.5, 10), (5.5, 20), (18.5, 20), (18.5, 10)], 2, WHITE),
                 rect(10, 14, 4, 6, WHITE)],
    "alarm.svg": [polyline([(6, 17), (6, 11), (7, 7.5), (9.5, 5), (12, 4.3), (14.5, 5), (17, 7.5), (18, 11), (18, 17)],
                           2, WHITE),
                  line(3.5, 17.5, 20.5, 17.5, 2, WHITE), arc(12, 19, 2.4, 1.8, 0, 180, WHITE)],
    "mark.svg": [polyline([(5, 21), (5, 3.5)], 2, WHITE), polygon([(6, 4), (19.5, 4), (16, 8.5), (19.5, 13), (6, 13)], WHITE)],
    "camera.svg": [rect(2.5, 7, 14, 10, WHITE, rx=2, stroke=1.8), polygon([(17.5, 12), (22, 8), (22, 16)], WHITE)],
    "export.svg": [polyline([(4, 13), (4, 20), (20, 20), (20, 13)], 2, WHITE), line(12, 15, 12, 3.5, 2, WHITE),
                   polyline([(7.5, 8), (12, 3.5), (16.5, 8)], 2, WHITE)],
    "check.svg": [ring(12, 12, 9, 1.8, WHITE), polyline([(7.5, 12.5), (10.8, 15.5), (16.5, 8.8)], 2.2, WHITE)],
    "screenshot.svg": [polyline([(3, 8), (3, 3), (8, 3)], 2, WHITE), polyline([(16, 3), (21, 3), (21, 8)], 2, WHITE),
                       polyline([(21, 16), (21, 21), (16, 21)], 2, WHITE), polyline([(8, 21), (3, 21), (3, 16)], 2, WHITE),
                       ring(12, 12, 3.6, 1.8, WHITE)],
    "settings.svg": [ring(12, 12, 6.2, 2.2, WHITE), ring(12, 12, 2.2, 1.6, WHITE)]
                    + [line(12 + 6.6 * math.cos(math.radians(a)), 12 + 6.6 * math.sin(math.radians(a)),
                            12 + 9.6 * math.cos(math.radians(a)), 12 + 9.6 * math.sin(math.radians(a)), 2.6, WHITE)
                       for a in range(0, 360, 45)],
    "refresh.svg": [arc(12, 12, 7.5, 2, -60, 230, WHITE), polyline([(15.8, 1.9), (15.8, 5.6), (19.4, 5.6)], 2, WHITE)],
    "minimize.svg": [polyline([(14, 6), (8, 12), (14, 18)], 2, WHITE), polyline([(20, 6), (14, 12), (20, 18)], 2, WHITE),
                     line(4, 5, 4, 19, 2, WHITE)],
    "arrow_up.svg": chevron(True, GREY),
    "arrow_up_white.svg": chevron(True, WHITE),
    "arrow_down.svg": chevron(False, GREY),
    "arrow_down_white.svg": chevron(False, WHITE),
    "checkbox_checked.svg": checkbox(True, GREY),
    "checkbox_checked_white.svg": checkbox(True, WHITE),
    "checkbox_unchecked.svg": checkbox(False, GREY),
    "checkbox_unchecked_white.svg": checkbox(False, WHITE),
}


# --- SVG ----------------------------------------------------------------------

def fmt(v):
    return ("%.3f" % v).rstrip("0").rstrip(".")


def pts(points):
    return " ".join(fmt(x) + "," + fmt(y) for x, y in points)


def stroke_attrs(c, w):
    return ('fill="none" stroke="%s" stroke-width="%s" stroke-linecap="round" stroke-linejoin="round"'
            % (c, fmt(w)))


def svg_element(s):
    k = s["k"]
    if s.get("cut"):
        raise ValueError("holes are drawn in PNG images only")
    if k == "line":
        (x1, y1), (x2, y2) = s["p"]
        return '<line x1="%s" y1="%s" x2="%s" y2="%s" %s/>' % (fmt(x1), fmt(y1), fmt(x2), fmt(y2),
                                                               stroke_attrs(s["c"], s["w"]))
    if k == "polyline":
        tag = "polygon" if s["closed"] else "polyline"
        return '<%s points="%s" %s/>' % (tag, pts(s["p"]), stroke_attrs(s["c"], s["w"]))
    if k == "polygon":
        return '<polygon points="%s" fill="%s"/>' % (pts(s["p"]), s["c"])
    if k == "circle":
        return '<circle cx="%s" cy="%s" r="%s" fill="%s"/>' % (fmt(s["cx"]), fmt(s["cy"]), fmt(s["r"]), s["c"])
    if k == "ring":
        return '<circle cx="%s" cy="%s" r="%s" fill="none" stroke="%s" stroke-width="%s"/>' % (
            fmt(s["cx"]), fmt(s["cy"]), fmt(s["r"]), s["c"], fmt(s["w"]))
    if k == "arc":
        a0, a1 = math.radians(s["a0"]), math.radians(s["a1"])
        x0, y0 = s["cx"] + s["r"] * math.cos(a0), s["cy"] + s["r"] * math.sin(a0)
        x1, y1 = s["cx"] + s["r"] * math.cos(a1), s["cy"] + s["r"] * math.sin(a1)
        large = 1 if (s["a1"] - s["a0"]) > 180 else 0
        return '<path d="M%s %s A%s %s 0 %d 1 %s %s" %s/>' % (fmt(x0), fmt(y0), fmt(s["r"]), fmt(s["r"]), large,
                                                              fmt(x1), fmt(y1), stroke_attrs(s["c"], s["w"]))
    if k == "rect":
        common = 'x="%s" y="%s" width="%s" height="%s" rx="%s"' % (fmt(s["x"]), fmt(s["y"]), fmt(s["w"]),
                                                                   fmt(s["h"]), fmt(s["rx"]))
        if s["stroke"]:
            return '<rect %s fill="none" stroke="%s" stroke-width="%s"/>' % (common, s["c"], fmt(s["stroke"]))
        return '<rect %s fill="%s"/>' % (common, s["c"])
    if k == "stadium":
        (x1, y1), (x2, y2) = s["p"]
        r = s["r"]
        length = math.hypot(x2 - x1, y2 - y1)
        nx, ny = -(y2 - y1) / length * r, (x2 - x1) / length * r
        d = "M%s %s L%s %s A%s %s 0 0 0 %s %s L%s %s A%s %s 0 0 0 %s %sZ" % (
            fmt(x1 + nx), fmt(y1 + ny), fmt(x2 + nx), fmt(y2 + ny), fmt(r), fmt(r), fmt(x2 - nx), fmt(y2 - ny),
            fmt(x1 - nx), fmt(y1 - ny), fmt(r), fmt(r), fmt(x1 + nx), fmt(y1 + ny))
        return '<path d="%s" %s/>' % (d, stroke_attrs(s["c"], s["w"]))
    raise ValueError(k)


def svg(shapes):
    body = "".join(svg_element(s) for s in shapes)
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">%s</svg>\n'
            % body)


# --- PNG ------------------------------------------------------------------------

def seg_dist(px, py, x1, y1, x2, y2):
    dx, dy = x2 - x1, y2 - y1
    length2 = dx * dx + dy * dy
    t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((px - x1) * dx + (py - y1) * dy) / length2))
    return math.hypot(px - (x1 + t * dx), py - (y1 + t * dy))


def in_polygon(px, py, points):
    inside = False
    n = len(points)
    for i in range(n):
        (x1, y1), (x2, y2) = points[i], points[(i + 1) % n]
        if (y1 > py) != (y2 > py) and px < x1 + (py - y1) * (x2 - x1) / (y2 - y1):
            inside = not inside
    return inside


def in_round_rect(px, py, x, y, w, h, rx):
    if px < x or py < y or px > x + w or py > y + h:
        return False
    cx = min(max(px, x + rx), x + w - rx)
    cy = min(max(py, y + rx), y + h - rx)
    return math.hypot(px - cx, py - cy) <= rx + 1e-9


def covers(s, px, py):
    k = s["k"]
    if k == "line":
        (x1, y1), (x2, y2) = s["p"]
        return seg_dist(px, py, x1, y1, x2, y2) <= s["w"] / 2
    if k == "polyline":
        p = s["p"] + ([s["p"][0]] if s["closed"] else [])
        return any(seg_dist(px, py, *p[i], *p[i + 1]) <= s["w"] / 2 for i in range(len(p) - 1))
    if k == "polygon":
        return in_polygon(px, py, s["p"])
    if k == "circle":
        return math.hypot(px - s["cx"], py - s["cy"]) <= s["r"]
    if k == "ring":
        return abs(math.hypot(px - s["cx"], py - s["cy"]) - s["r"]) <= s["w"] / 2
    if k == "arc":
        dx, dy = px - s["cx"], py - s["cy"]
        if abs(math.hypot(dx, dy) - s["r"]) <= s["w"] / 2:
            a = math.degrees(math.atan2(dy, dx))
            for turn in (-360, 0, 360):
                if s["a0"] <= a + turn <= s["a1"]:
                    return True
        for a in (s["a0"], s["a1"]):
            ex = s["cx"] + s["r"] * math.cos(math.radians(a))
            ey = s["cy"] + s["r"] * math.sin(math.radians(a))
            if math.hypot(px - ex, py - ey) <= s["w"] / 2:
                return True
        return False
    if k == "rect":
        if s["stroke"]:
            half = s["stroke"] / 2
            outer = in_round_rect(px, py, s["x"] - half, s["y"] - half, s["w"] + 2 * half, s["h"] + 2 * half,
                                  s["rx"] + half)
            inner = in_round_rect(px, py, s["x"] + half, s["y"] + half, s["w"] - 2 * half, s["h"] - 2 * half,
                                  max(0.0, s["rx"] - half))
            return outer and not inner
        return in_round_rect(px, py, s["x"], s["y"], s["w"], s["h"], s["rx"])
    if k == "stadium":
        (x1, y1), (x2, y2) = s["p"]
        return abs(seg_dist(px, py, x1, y1, x2, y2) - s["r"]) <= s["w"] / 2
    raise ValueError(k)


def hex_rgb(c):
    return tuple(int(c[i:i + 2], 16) for i in (1, 3, 5))


def png(shapes, size):
    scale = 24.0 / size
    grid = 4
    rows = []
    for y in range(size):
        row = bytearray([0])  # filter: none
        for x in range(size):
            hits = 0
            colour = (0, 0, 0)
            for sy in range(grid):
                for sx in range(grid):
                    px = (x + (sx + 0.5) / grid) * scale
                    py = (y + (sy + 0.5) / grid) * scale
                    hit = None
                    for s in shapes:
                        if covers(s, px, py):
                            hit = None if s.get("cut") else s["c"]
                    if hit:
                        hits += 1
                        colour = hex_rgb(hit)
            alpha = round(255 * hits / (grid * grid))
            row += bytes(colour if alpha else (0, 0, 0)) + bytes([alpha])
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def jpeg(png_bytes, path):
    """Opaque drawings are shipped as JPEG: ffmpeg (a build dependency) encodes the PNG."""
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "png_pipe", "-i", "-",
                    "-frames:v", "1", "-q:v", "2", "-pix_fmt", "yuvj444p", path],
                   input=png_bytes, check=True)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    sets = [(os.path.join(here, "..", "resources", "imgs"), IMAGES),
            (os.path.join(here, "..", "resources", "theme"), THEME_IMAGES),
            (os.path.join(here, "..", "resources", "qml", "Kwplayer", "resources", "icons"), PLAYER_ICONS)]
    for root, images in sets:
        write_images(root, images)
    return 0


def write_images(root, images):
    for name, shapes in sorted(images.items()):
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if name.endswith(".svg"):
            with open(path, "w", encoding="ascii") as out:
                out.write(svg(shapes))
        elif name.endswith(".jpg"):
            jpeg(png(shapes, PNG_SIZES.get(name, PNG_SIZE)), path)
        else:
            with open(path, "wb") as out:
                out.write(png(shapes, PNG_SIZES.get(name, PNG_SIZE)))
        print("wrote", os.path.relpath(path, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")))


if __name__ == "__main__":
    sys.exit(main())
