#!/usr/bin/env python3
"""Writes the plain artwork of the compiled-in resources (shadow pieces, close buttons, logo,
update notice). Run from this folder; the PNG files it writes are committed, so the build
does not need Python. Only the standard library is used."""
import math
import os
import struct
import zlib


def png(path, width, height, pixel):
    """pixel(x, y) -> (r, g, b, a); written as 8-bit RGBA."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(bytes(pixel(x, y)))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    data = (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(rows), 9))
            + chunk(b"IEND", b""))
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    return data


# Shadow pieces, 5 by 5, black: alpha 51 next to the window body, falling to 5 at the outer
# edge; d is the distance in pixels from the body (0 touches it, 4 is the outer edge).
def fade(d):
    return int(round(51 * (5 / 51) ** (min(d, 4) / 4)))


def shadow(name, dist):
    png("shadow/%s.png" % name, 5, 5, lambda x, y: (0, 0, 0, fade(dist(x, y))))


shadow("shadow_left", lambda x, y: 4 - x)
shadow("shadow_right", lambda x, y: x)
shadow("shadow_top", lambda x, y: 4 - y)
shadow("shadow_bottom", lambda x, y: y)
# Corners fade along the diagonal away from the body's corner.
diag = lambda dx, dy: min(4, math.hypot(dx, dy) * 4 / math.hypot(4, 4))
shadow("shadow_left_top", lambda x, y: diag(4 - x, 4 - y))
shadow("shadow_right_top", lambda x, y: diag(x, 4 - y))
shadow("shadow_left_bottom", lambda x, y: diag(4 - x, y))
shadow("shadow_right_bottom", lambda x, y: diag(x, y))


def cross(path, size, colour, back=(0, 0, 0, 0)):
    """A diagonal cross on a square, as a close button."""
    def pixel(x, y):
        c = (size - 1) / 2
        inside = abs(x - c) <= size * 0.3 and abs(y - c) <= size * 0.3
        if inside and (abs(x - y) <= 1 or abs(x + y - (size - 1)) <= 1):
            return colour
        return back
    png(path, size, size, pixel)


for folder in ("title/default", "images/titlebar"):
    cross(folder + "/close.png", 24, (255, 255, 255, 255))
    cross(folder + "/close_hover.png", 24, (255, 255, 255, 255), (232, 17, 35, 255))
    cross(folder + "/close_press.png", 24, (255, 255, 255, 255), (160, 12, 24, 255))
cross("title/default/close_black.png", 24, (40, 40, 40, 255))


def logo(x, y, size):
    """A blue disc with a white shield-like bar and a white rim: the program's mark. The rim
    keeps the disc's outline on the title bar's blue."""
    c = (size - 1) / 2
    r = math.hypot(x - c, y - c)
    if r > size / 2:
        return (0, 0, 0, 0)
    if r > size / 2 - max(1.5, size * 0.08):
        return (255, 255, 255, 255)
    if abs(x - c) < size * 0.12 and abs(y - c) < size * 0.3:
        return (255, 255, 255, 255)
    return (57, 155, 255, 255)


png("images/others/logo.png", 96, 96, lambda x, y: logo(x, y, 96))

# The edition's window icon: an ICO holding one PNG image (readable by Qt's ico plug-in).
icon = png("kxencrypt2/logo_icon.png", 32, 32, lambda x, y: logo(x, y, 32))
os.remove("kxencrypt2/logo_icon.png")
with open("kxencrypt2/logo.ico", "wb") as f:
    f.write(struct.pack("<HHH", 0, 1, 1))
    f.write(struct.pack("<BBBBHHII", 32, 32, 0, 0, 1, 32, len(icon), 6 + 16))
    f.write(icon)


# The update notice: 1476 by 964, a blue card with rounded corners and a shield emblem on the
# right; the headline and the player hint are drawn over its left half by the window.
W, H = 1476, 964


def outside_rounded(x, y, w, h, rad):
    """True for a pixel outside a w by h rectangle whose corners are rounded with radius rad."""
    cx = min(max(x, rad), w - 1 - rad)
    cy = min(max(y, rad), h - 1 - rad)
    return math.hypot(x - cx, y - cy) > rad


def notice(x, y):
    if outside_rounded(x, y, W, H, 40):
        return (0, 0, 0, 0)
    t = y / H
    base = (int(30 + 27 * t), int(110 + 45 * t), int(230 + 25 * t), 255)
    sx, sy = x - 1100, y - 420
    if abs(sx) < 170 and -200 < sy < 120 + (170 - abs(sx)) * 0.8:
        return (255, 255, 255, 255) if abs(sx) < 150 and -180 < sy < 100 + (150 - abs(sx)) * 0.8 else (200, 225, 255, 255)
    return base


png("images/others/update_image.png", W, H, notice)


# File-table icons, 20 by 20: a rounded tile in the kind's colour with a white sign on it
# (play triangle, note, page lines, mountain), and the chapter and part marks of the tree.
def tile(path, colour, sign, size=20):
    def pixel(x, y):
        if outside_rounded(x, y, size, size, 4):
            return (0, 0, 0, 0)
        return (255, 255, 255, 255) if sign(x, y) else colour
    png(path, size, size, pixel)


play = lambda x, y: 7 <= x <= 14 and abs(y - 9.5) <= (14 - x) * 0.6
tile("images/left/video.png", (57, 155, 255, 255), play)
tile("images/left/multi_video.png", (255, 140, 40, 255),
     lambda x, y: play(x, y) or (x in (3, 4) and 4 <= y <= 15))
tile("images/left/mp3.png", (41, 155, 60, 255),
     lambda x, y: math.hypot(x - 7.5, y - 13.5) <= 2.6 or (x in (9, 10) and 4 <= y <= 13) or (10 <= x <= 14 and y in (4, 5)))
tile("images/left/pdf.png", (216, 49, 49, 255), lambda x, y: 5 <= x <= 14 and y in (5, 6, 9, 10, 13, 14))
tile("images/left/image.png", (150, 90, 220, 255),
     lambda x, y: y >= 14 - (5 - abs(x - 8)) and 4 <= x <= 15 and y <= 15 or math.hypot(x - 13, y - 6) <= 2)
tile("images/tree/chapter.png", (240, 170, 40, 255), lambda x, y: 5 <= x <= 14 and y in (6, 7, 12, 13))
tile("images/tree/part.png", (124, 134, 153, 255), lambda x, y: 6 <= x <= 13 and y in (9, 10))


# The error-tip button: a red disc with a white exclamation mark, darker under the mouse.
def tip(path, colour, size=28):
    def pixel(x, y):
        c = (size - 1) / 2
        if math.hypot(x - c, y - c) > size / 2:
            return (0, 0, 0, 0)
        if abs(x - c) <= 1.6 and (size * 0.22 <= y <= size * 0.6 or size * 0.7 <= y <= size * 0.78):
            return (255, 255, 255, 255)
        return colour
    png(path, size, size, pixel)


tip("images/others/err_tips.png", (216, 49, 49, 255))
tip("images/others/err_tips_hover.png", (160, 20, 20, 255))


# The file list's refresh button: a ring with a gap and an arrow head, blue, darker on hover.
def refresh(path, colour, size=24):
    def pixel(x, y):
        c = (size - 1) / 2
        r = math.hypot(x - c, y - c)
        a = math.degrees(math.atan2(y - c, x - c)) % 360
        if 6.5 <= r <= 9.5 and not (300 <= a <= 345):
            return colour
        if 14 <= x <= 21 and 3 <= y <= 10 and x - 14 >= 10 - y:
            return colour
        return (0, 0, 0, 0)
    png(path, size, size, pixel)


refresh("images/others/refresh.png", (57, 155, 255, 255))
refresh("images/others/refresh_hover.png", (30, 110, 220, 255))


# The catalogue panel: the refresh picture in three shades (grey, blue on hover, darker blue
# pressed), the sort box's arrow, the empty page's picture and the create buttons' plus marks.
refresh("images/left/cached.png", (124, 134, 153, 255), 28)
refresh("images/left/cached_hover.png", (57, 155, 255, 255), 28)
refresh("images/left/cached_press.png", (37, 135, 255, 255), 28)
png("images/left/combo_icon.png", 10, 6,
    lambda x, y: (153, 153, 153, 255) if abs(x - 4.5) <= 5 - y else (0, 0, 0, 0))


def empty_box(x, y):
    """An open grey box with a lid line: nothing in the catalogue yet."""
    if 20 <= y <= 60 and 8 <= x <= 70 and (y in (20, 21, 59, 60) or x in (8, 9, 69, 70)):
        return (204, 204, 204, 255)
    if 30 <= y <= 32 and 24 <= x <= 54:
        return (221, 221, 221, 255)
    return (0, 0, 0, 0)


png("images/left/nothing.png", 79, 66, empty_box)


def plus(path, colour, square):
    """18 by 18: a plus; the course button's sits in a square outline, the category's in a
    circle."""
    def pixel(x, y):
        c = 8.5
        if abs(x - c) <= 1 and 4 <= y <= 13 or abs(y - c) <= 1 and 4 <= x <= 13:
            return colour
        if square and (x in (1, 16) or y in (1, 16)) and 1 <= x <= 16 and 1 <= y <= 16:
            return colour
        if not square and 7.3 <= math.hypot(x - c, y - c) <= 8.5:
            return colour
        return (0, 0, 0, 0)
    png(path, 18, 18, pixel)


plus("images/left/add_course.png", (76, 157, 255, 255), True)
plus("images/left/add_course_hover.png", (255, 255, 255, 255), True)
plus("images/left/add_category.png", (76, 157, 255, 255), False)
plus("images/left/add_category_hover.png", (255, 255, 255, 255), False)

# The catalogue rows' marks beside the chapter and part ones: top category, sub-category,
# course and sliced course.
tile("images/tree/top.png", (57, 155, 255, 255), lambda x, y: 4 <= x <= 15 and 5 <= y <= 14 and (y <= 7 or x in (4, 15) or y == 14))
tile("images/tree/group.png", (90, 190, 250, 255), lambda x, y: 5 <= x <= 14 and y in (6, 7, 10, 11, 14))
tile("images/tree/course.png", (41, 155, 60, 255), play)
tile("images/tree/course_hls.png", (255, 140, 40, 255), lambda x, y: play(x, y) or (y in (15, 16) and 4 <= x <= 15))

# The rows' small buttons, 16 by 16 in the button blue: a pencil line (edit), a cross (delete)
# and a plus (add).
BLUE = (76, 157, 255, 255)
png("images/tree/edit.png", 16, 16,
    lambda x, y: BLUE if abs(x + y - 15) <= 1 and 3 <= x <= 12 or (y == 14 and 2 <= x <= 13) else (0, 0, 0, 0))
png("images/tree/delete.png", 16, 16,
    lambda x, y: BLUE if 3 <= x <= 12 and 3 <= y <= 12 and (abs(x - y) <= 1 or abs(x + y - 15) <= 1) else (0, 0, 0, 0))
png("images/tree/add.png", 16, 16,
    lambda x, y: BLUE if (abs(x - 7.5) <= 1 and 2 <= y <= 13) or (abs(y - 7.5) <= 1 and 2 <= x <= 13) else (0, 0, 0, 0))

# The course dialog's cover placeholder, 164 by 92: a pale field with a thin border and a plus
# in the middle; the pointer over it darkens the plus (hover), a press darkens it further.
def cover_placeholder(path, plus):
    def pixel(x, y):
        if x in (0, 163) or y in (0, 91):
            return (220, 223, 230, 255)
        if (abs(x - 81.5) <= 1 and 32 <= y <= 59) or (abs(y - 45.5) <= 1 and 68 <= x <= 95):
            return plus
        return (247, 248, 250, 255)
    png(path, 164, 92, pixel)


cover_placeholder("images/tree/add_img.png", (192, 196, 204, 255))
cover_placeholder("images/tree/add_img_hover.png", (120, 170, 240, 255))
cover_placeholder("images/tree/add_img_press.png", (57, 155, 255, 255))

# The course header's default cover, 164 by 92: a pale field with a thin border and a small
# landscape (a sun and a hill) in the middle, shown while a course has no cover picture.
def default_cover(x, y):
    if x in (0, 163) or y in (0, 91):
        return (220, 223, 230, 255)
    if (x - 98) ** 2 + (y - 34) ** 2 <= 36:
        return (250, 200, 90, 255)
    if y >= 64 - 0.9 * (24 - abs(x - 72)) and 48 <= x <= 96 and y <= 64:
        return (150, 190, 240, 255)
    return (247, 248, 250, 255)


png("images/left/default_image.png", 164, 92, default_cover)


# The title bar's mark, 96 by 96: the program's mark in reverse (a white disc with a blue bar),
# so that it stands out on the title bar's blue.
def title_logo(x, y, size=96):
    c = (size - 1) / 2
    if math.hypot(x - c, y - c) > size / 2:
        return (0, 0, 0, 0)
    if abs(x - c) < size * 0.12 and abs(y - c) < size * 0.3:
        return (57, 155, 255, 255)
    return (255, 255, 255, 255)


png("images/titlebar/logo.png", 96, 96, title_logo)


def person(colour, size):
    """A head and shoulders: the account sign."""
    def pixel(x, y):
        c = (size - 1) / 2
        head = math.hypot(x - c, y - size * 0.32) <= size * 0.19
        shoulders = y >= size * 0.58 and math.hypot(x - c, y - size * 0.98) <= size * 0.42
        return colour if head or shoulders else (0, 0, 0, 0)
    return pixel


# The title bar's account button (white, on the title bar's blue) and the login dialog's signs
# beside its two boxes (grey): a person for the account and a padlock for the password.
png("images/titlebar/user.png", 48, 48, person((255, 255, 255, 255), 48))
png("images/others/user.png", 20, 20, person((153, 153, 153, 255), 20))


def padlock(x, y, size=20):
    grey = (153, 153, 153, 255)
    c = (size - 1) / 2
    # The shackle: the upper half of a ring above the body.
    if y <= 9 and 3.6 <= math.hypot(x - c, y - 8) <= 5.2:
        return grey
    if 9 <= y <= 17 and 3 <= x <= 16:
        return (255, 255, 255, 255) if abs(x - c) <= 1 and 11 <= y <= 14 else grey
    return (0, 0, 0, 0)


png("images/others/password.png", 20, 20, padlock)
