#!/usr/bin/env python3
"""Draws the installer's four built-in images into art/:

  t_interface.png   512 x 512   texture 329: glyph sheets, colour swatches, bars, panels,
                                check boxes, radio items, close boxes, arrows
  t_installer.png  1010 x 764   texture 330: option selectors, icons (frames 8-23 of the
                                turning globe), sprite buttons in three bands, the panel
                                tile of frame style 19, the world map of 36 x 18 tiles
  t_ins_back_1.png 1024 x 768   texture 331: the main background
  t_ins_back_2.png 1024 x 768   texture 332: the background of the world-scenery chooser

Positions in the program are texels counted from the bottom row of each picture (the
program uploads the bottom row first), so everything here is placed through Sheet, which
takes bottom-up texel rectangles. Needs python3-pil and fonts-dejavu-core (Debian);
reads data/landmask.png (see make_landmask.py). Run: python3 art/make_art.py
"""
import math
import os

from PIL import Image, ImageDraw, ImageFilter, ImageFont

import font

HERE = os.path.dirname(os.path.abspath(__file__))
DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
DEJAVU_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"

# The palette entries the program reads from the interface image (entry: RGB).
SWATCHES = {
    32: (206, 215, 227),  # background of plain screens
    33: (72, 92, 122),
    34: (122, 142, 170),
    35: (240, 244, 250),
    36: (22, 60, 130),    # the chosen entry of a drop-down list
    37: (92, 122, 160),
    38: (246, 249, 253),  # titles on the dark bar of a closable sub-window
    39: (58, 78, 108),
    40: (150, 165, 186),
    41: (24, 36, 60),     # labels, alert text, panel titles
    42: (182, 201, 226),
    43: (0, 84, 160),     # values and paths
    44: (30, 38, 50),     # ordinary text
    45: (255, 243, 205),  # tool-tip text, on its dark panel
}
SWATCH_AT = {32: (319, 155), 33: (319, 147), 34: (319, 139), 35: (319, 131), 36: (319, 123),
             38: (319, 115), 39: (319, 107), 40: (319, 99), 41: (319, 91), 43: (319, 83),
             44: (319, 75), 45: (319, 67), 42: (395, 115), 37: (395, 107)}

NAVY = (34, 58, 100)
BORDER = (118, 136, 165)


class Sheet:
    """A picture addressed by texels with row 0 at the bottom."""

    def __init__(self, w, h, fill=(0, 0, 0, 0)):
        self.w, self.h = w, h
        self.img = Image.new("RGBA", (w, h), fill)

    def box(self, tx, ty, w, h):
        return (tx, self.h - ty - h, tx + w, self.h - ty)

    def paste(self, piece, tx, ty):
        self.img.alpha_composite(piece, (tx, self.h - ty - piece.height))

    def pixel(self, tx, ty, rgba):
        self.img.putpixel((tx, self.h - 1 - ty), rgba)


def lerp(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(len(a)))


def vgradient(w, h, top, bottom):
    img = Image.new("RGBA", (w, h))
    d = ImageDraw.Draw(img)
    for y in range(h):
        c = lerp(top, bottom, y / max(1, h - 1))
        d.line([(0, y), (w - 1, y)], fill=c + (255,) if len(c) == 3 else c)
    return img


def rounded(w, h, r, fill_top, fill_bottom, outline, width=1, shine=None):
    """A rounded rectangle with a vertical gradient and an outline, on a clear piece."""
    body = vgradient(w, h, fill_top, fill_bottom)
    mask = Image.new("L", (w * 4, h * 4), 0)
    ImageDraw.Draw(mask).rounded_rectangle([0, 0, w * 4 - 1, h * 4 - 1], r * 4, fill=255)
    mask = mask.resize((w, h), Image.LANCZOS)
    piece = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    piece.paste(body, (0, 0), mask)
    if outline:
        ring = Image.new("L", (w * 4, h * 4), 0)
        ImageDraw.Draw(ring).rounded_rectangle([0, 0, w * 4 - 1, h * 4 - 1], r * 4, outline=255,
                                               width=width * 4)
        ring = ring.resize((w, h), Image.LANCZOS)
        line = Image.new("RGBA", (w, h), outline + (255,))
        piece.paste(line, (0, 0), ring)
    if shine:
        d = ImageDraw.Draw(piece)
        d.line([(r, 1), (w - r - 1, 1)], fill=shine)
    return piece


# ---- Text -------------------------------------------------------------------------------

def draw_glyph_cell(sheet, cell_x, cell_y, rows):
    """Ink of one glyph in its 8 x 11 cell whose lower-left texel is (cell_x, cell_y): the
    baseline is the cell's third row from the bottom, descenders use the two below."""
    for r, line in enumerate(rows):
        ty = cell_y + 8 - r
        for k, ch in enumerate(line):
            if ch == "#":
                sheet.pixel(cell_x + k, ty, (255, 255, 255, 255))


def draw_glyph_sheets(sheet):
    font.check()
    for k, c in enumerate(font.GLYPH_ORDER):
        col, row = k % 21, k // 21
        draw_glyph_cell(sheet, col * 8, row * 11, font.glyph_rows(c))
        draw_glyph_cell(sheet, 168 + col * 8, row * 11, font.mono_rows(c))


def dejavu(size, bold=False):
    return ImageFont.truetype(DEJAVU_BOLD if bold else DEJAVU, size)


def text_piece(text, size, colour, bold=False, shadow=None):
    f = dejavu(size, bold)
    l, t, r, b = f.getbbox(text)
    w, h = r - l + 4, b - t + 4
    img = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    if shadow:
        d.text((2 - l + 1, 2 - t + 1), text, font=f, fill=shadow)
    d.text((2 - l, 2 - t), text, font=f, fill=colour)
    return img


def centre_text(piece, text, size, colour, bold=False, dy=0, shadow=None):
    t = text_piece(text, size, colour, bold, shadow)
    piece.alpha_composite(t, ((piece.width - t.width) // 2, (piece.height - t.height) // 2 + dy))


# ---- Interface image (texture 329) ------------------------------------------------------

def strip(sheet, sx, sy, length, h, piece):
    sheet.paste(piece.crop((0, 0, length, h)), sx, sy)


def bar_piece(length, h, body_h, top, bottom, outline, r, shine=None):
    piece = Image.new("RGBA", (length, h), (0, 0, 0, 0))
    body = rounded(length, body_h, r, top, bottom, outline, shine=shine)
    piece.alpha_composite(body, (0, (h - body_h) // 2))
    return piece


def rule_piece(length, h, cap):
    """A recessed line across a panel, fading in over its caps."""
    piece = Image.new("RGBA", (length, h), (0, 0, 0, 0))
    d = ImageDraw.Draw(piece)
    y = h // 2
    for x in range(length):
        a = 255
        if x < cap:
            a = int(255 * x / cap)
        elif x >= length - cap:
            a = int(255 * (length - 1 - x) / cap)
        d.point((x, y - 1), fill=(120, 138, 166, a))
        d.point((x, y), fill=(250, 252, 255, a))
    return piece


def panel_tile(size, body_top, body_bottom, outline, r, band=None, band_h=0, inner=None):
    # The middle of a tile is repeated across a panel, so the body is one flat colour: a
    # gradient would come out as stripes.
    flat = lerp(body_top, body_bottom, 0.5)
    tile = Image.new("RGBA", (size, size), (0, 0, 0, 0))
    tile.alpha_composite(rounded(size, size, r, flat, flat, outline))
    if band:
        mask = Image.new("L", (size * 4, size * 4), 0)
        ImageDraw.Draw(mask).rounded_rectangle([4, 4, size * 4 - 5, size * 4 - 5], r * 4,
                                               fill=255)
        mask = mask.resize((size, size), Image.LANCZOS)
        band_img = vgradient(size, band_h, band[0], band[1])
        full = Image.new("RGBA", (size, size), (0, 0, 0, 0))
        full.paste(band_img, (0, 0))
        clip = Image.new("L", (size, size), 0)
        clip.paste(mask.crop((0, 0, size, band_h)), (0, 0))
        tile.paste(full, (0, 0), clip)
        d = ImageDraw.Draw(tile)
        d.line([(1, band_h), (size - 2, band_h)], fill=outline + (255,))
    if inner:
        d = ImageDraw.Draw(tile)
        d.rounded_rectangle([1, 1, size - 2, size - 2], max(1, r - 1), outline=inner)
    return tile


def make_interface():
    s = Sheet(512, 512)
    draw_glyph_sheets(s)

    # Colour swatches: a 7 x 7 square around each pixel the program samples.
    for index, (cx, cy) in SWATCH_AT.items():
        d = ImageDraw.Draw(s.img)
        x0, y0, x1, y1 = s.box(cx - 3, cy - 3, 7, 7)
        d.rectangle([x0, y0, x1 - 1, y1 - 1], fill=SWATCHES[index] + (255,))

    # Bars of BTN_frame1.
    rule = rule_piece(100, 26, 10)
    strip(s, 1, 487, 100, 25, rule)  # style 0 (its top row lies past the sheet's edge)
    strip(s, 102, 487, 100, 25, rule_piece(100, 26, 20))  # style 1
    button = bar_piece(52, 26, 22, (252, 253, 255), (214, 223, 236), (104, 124, 156), 6,
                       shine=(255, 255, 255, 255))
    pressed = bar_piece(52, 26, 22, (178, 193, 216), (214, 224, 238), (74, 96, 134), 6)
    strip(s, 304, 486, 52, 26, button)   # style 2
    strip(s, 304, 459, 52, 26, pressed)  # style 3
    track = bar_piece(28, 16, 14, (168, 180, 198), (222, 228, 237), (112, 128, 154), 6)
    fill = bar_piece(28, 16, 14, (96, 170, 236), (30, 104, 186), (22, 78, 146), 6,
                     shine=(190, 225, 255, 255))
    strip(s, 112, 161, 28, 16, track)  # style 4
    strip(s, 83, 161, 28, 16, fill)    # style 5
    strip(s, 240, 242, 65, 24,
          bar_piece(65, 24, 22, (236, 241, 248), (208, 218, 232), BORDER, 5))  # style 7
    strip(s, 289, 219, 16, 16,
          bar_piece(16, 16, 14, (236, 241, 248), (208, 218, 232), BORDER, 4))  # style 8
    field = bar_piece(51, 26, 18, (236, 240, 246), (255, 255, 255), (112, 130, 160), 3)
    strip(s, 262, 133, 51, 26, field)  # style 9
    drop = bar_piece(68, 26, 18, (255, 255, 255), (232, 238, 246), (112, 130, 160), 3)
    d = ImageDraw.Draw(drop)
    ax, ay = 68 - 13, 13
    d.polygon([(ax - 4, ay - 2), (ax + 4, ay - 2), (ax, ay + 3)], fill=(40, 64, 110, 255))
    d.line([(68 - 22, 6), (68 - 22, 19)], fill=(190, 202, 220, 255))
    strip(s, 357, 487, 68, 25, drop)  # style 10 (top row past the edge, as style 0)
    strip(s, 339, 0, 100, 56,
          bar_piece(100, 56, 50, (70, 100, 150), (34, 58, 100), (24, 40, 72), 10))  # style 11

    # Panel tiles of BTN_frame2.
    tiles = {
        11: panel_tile(100, (244, 247, 251), (228, 234, 243), (92, 112, 146), 8,
                       band=((70, 102, 156), (38, 64, 110)), band_h=24),
        12: panel_tile(100, (244, 247, 251), (228, 234, 243), (110, 128, 158), 8,
                       band=((224, 232, 243), (204, 216, 233)), band_h=24),
        13: panel_tile(100, (236, 241, 248), (224, 231, 241), (132, 150, 178), 6,
                       band=((214, 224, 239), (200, 213, 231)), band_h=22),
        14: panel_tile(100, (54, 66, 86), (40, 50, 66), (214, 196, 140), 6),
        15: panel_tile(100, (40, 62, 102), (22, 36, 64), (116, 150, 204), 8,
                       inner=(60, 88, 136, 255)),
    }
    for style, x in ((11, 1), (12, 102), (13, 203), (14, 304), (15, 405)):
        s.paste(tiles[style], x, 358)
    s.paste(panel_tile(68, (252, 253, 255), (240, 244, 250), (112, 130, 160), 4), 1, 289)
    s.paste(panel_tile(42, (236, 241, 248), (220, 228, 240), BORDER, 5), 70, 315)
    s.paste(panel_tile(44, (230, 236, 245), (214, 223, 236), BORDER, 5), 440, 12)

    # Check box and tick (centres 148,187 / 148,206), radio ring and dot (92,132 / 92,151),
    # close box and its pressed look (129,187 / 129,206), digit arrows (83..97 wide).
    def centred(piece, cx, cy):
        s.paste(piece, cx - 9, cy - 9)

    box = Image.new("RGBA", (18, 18), (0, 0, 0, 0))
    box.alpha_composite(rounded(14, 14, 3, (255, 255, 255), (230, 236, 245), (88, 108, 142)),
                        (2, 2))
    centred(box, 148, 187)
    tick = Image.new("RGBA", (72, 72), (0, 0, 0, 0))
    ImageDraw.Draw(tick).line([(18, 38), (30, 52), (54, 20)], fill=(20, 110, 60, 255), width=9,
                              joint="curve")
    centred(tick.resize((18, 18), Image.LANCZOS), 148, 206)

    ring = Image.new("RGBA", (72, 72), (0, 0, 0, 0))
    dr = ImageDraw.Draw(ring)
    dr.ellipse([8, 8, 63, 63], fill=(88, 108, 142, 255))
    dr.ellipse([13, 13, 58, 58], fill=(252, 253, 255, 255))
    centred(ring.resize((18, 18), Image.LANCZOS), 92, 132)
    dot = Image.new("RGBA", (72, 72), (0, 0, 0, 0))
    ImageDraw.Draw(dot).ellipse([22, 22, 49, 49], fill=(22, 70, 150, 255))
    centred(dot.resize((18, 18), Image.LANCZOS), 92, 151)

    for cy, top, bottom in ((187, (250, 236, 232), (224, 186, 178)),
                            (206, (196, 120, 110), (226, 160, 150))):
        close = Image.new("RGBA", (18, 18), (0, 0, 0, 0))
        close.alpha_composite(rounded(16, 16, 4, top, bottom, (120, 40, 36)), (1, 1))
        big = close.resize((72, 72), Image.NEAREST)
        dc = ImageDraw.Draw(big)
        dc.line([(24, 24), (48, 48)], fill=(110, 26, 22, 255), width=7)
        dc.line([(48, 24), (24, 48)], fill=(110, 26, 22, 255), width=7)
        centred(big.resize((18, 18), Image.LANCZOS), 129, cy)

    for ty, up in ((178, False), (197, True)):
        arrow = Image.new("RGBA", (56, 72), (0, 0, 0, 0))
        da = ImageDraw.Draw(arrow)
        if up:
            da.polygon([(8, 46), (48, 46), (28, 22)], fill=(44, 70, 118, 255))
        else:
            da.polygon([(8, 26), (48, 26), (28, 50)], fill=(44, 70, 118, 255))
        s.paste(arrow.resize((14, 18), Image.LANCZOS), 83, ty)
    return s.img


# ---- World data -------------------------------------------------------------------------

def land_mask():
    return Image.open(os.path.join(HERE, "data", "landmask.png")).convert("L")


def world_picture(w, h, ocean_top, ocean_bottom, land_light, land_dark, ice):
    """An equirectangular map w x h, north up, 180 degrees west at the left."""
    mask = land_mask().resize((w, h), Image.BOX)
    sea = vgradient(w, h, ocean_top, ocean_bottom)
    ground = Image.new("RGBA", (w, h))
    gd = ImageDraw.Draw(ground)
    for y in range(h):
        lat = 90.0 - (y + 0.5) * 180.0 / h
        t = abs(lat) / 90.0
        c = lerp(land_light, land_dark, min(1.0, t * 1.4))
        if abs(lat) > 62:
            c = lerp(c, ice, min(1.0, (abs(lat) - 62) / 10.0))
        gd.line([(0, y), (w - 1, y)], fill=c + (255,))
    out = sea.copy()
    out.paste(ground, (0, 0), mask)
    # A faint coastline lifts the land from the sea.
    edge = mask.filter(ImageFilter.FIND_EDGES).point(lambda v: 90 if v > 40 else 0)
    out.paste(Image.new("RGBA", (w, h), (250, 250, 235, 255)), (0, 0), edge)
    return out


def map_tiles(picture_w, picture_h, colour_picture):
    """The 36 x 18 tiles of 27 pixels with one-pixel gaps: 1008 x 504."""
    tiles = Image.new("RGBA", (1008, 504), (0, 0, 0, 0))
    big = colour_picture.resize((36 * 27, 18 * 27), Image.LANCZOS)
    for i in range(36):
        for j in range(18):
            cell = big.crop((i * 27, j * 27, i * 27 + 27, j * 27 + 27))
            tiles.paste(cell, (i * 28 + 1, j * 28 + 1))
    return tiles


# ---- Installer sheet (texture 330) -----------------------------------------------------

def globe_frame(rotation_deg, size=64):
    """A shaded globe turned by rotation_deg, the sun at the upper left."""
    mask = land_mask()
    mw, mh = mask.size
    mpx = mask.load()
    scale = 4
    big = size * scale
    img = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    px = img.load()
    r = big * 0.44
    cx = cy = big / 2.0
    tilt = math.radians(18)
    light = (-0.5, 0.55, 0.67)
    for y in range(big):
        for x in range(big):
            nx = (x + 0.5 - cx) / r
            ny = (cy - y - 0.5) / r
            d2 = nx * nx + ny * ny
            if d2 > 1.0:
                continue
            nz = math.sqrt(1.0 - d2)
            # Undo the tilt toward the viewer, then read latitude and longitude.
            y2 = ny * math.cos(tilt) + nz * math.sin(tilt)
            z2 = -ny * math.sin(tilt) + nz * math.cos(tilt)
            lat = math.degrees(math.asin(max(-1.0, min(1.0, y2))))
            lon = math.degrees(math.atan2(nx, z2)) + rotation_deg
            lon = (lon + 180.0) % 360.0 - 180.0
            mx = int((lon + 180.0) / 360.0 * mw) % mw
            my = min(mh - 1, int((90.0 - lat) / 180.0 * mh))
            if mpx[mx, my] > 127:
                base = (70, 150, 76) if abs(lat) < 60 else (232, 238, 240)
            else:
                base = (36, 100, 186)
            shade = max(0.0, nx * light[0] + ny * light[1] + nz * light[2])
            k = 0.35 + 0.75 * shade
            c = tuple(min(255, int(v * k)) for v in base)
            px[x, y] = c + (255,)
    img = img.resize((size, size), Image.LANCZOS)
    halo = Image.new("RGBA", (size, size), (0, 0, 0, 0))
    ImageDraw.Draw(halo).ellipse([3, 3, size - 4, size - 4], outline=(140, 190, 255, 120),
                                 width=1)
    halo.alpha_composite(img)
    return halo


def icon_disc():
    big = Image.new("RGBA", (256, 256), (0, 0, 0, 0))
    d = ImageDraw.Draw(big)
    d.ellipse([16, 16, 240, 240], fill=(214, 220, 232, 255), outline=(120, 130, 150, 255),
              width=4)
    for k, c in enumerate([(255, 190, 190), (255, 240, 170), (180, 240, 190), (170, 210, 255),
                           (220, 190, 255)]):
        a0 = 200 + k * 14
        d.pieslice([24, 24, 232, 232], a0, a0 + 14, fill=c + (255,))
    d.ellipse([96, 96, 160, 160], fill=(170, 178, 194, 255))
    d.ellipse([114, 114, 142, 142], fill=(0, 0, 0, 0))
    return big.resize((64, 64), Image.LANCZOS)


def icon_map():
    m = world_picture(240, 120, (60, 130, 200), (30, 80, 160), (110, 176, 90), (150, 140, 90),
                      (240, 244, 246))
    big = Image.new("RGBA", (256, 256), (0, 0, 0, 0))
    frame = rounded(248, 140, 14, (250, 250, 250), (220, 226, 234), (90, 100, 120), width=4)
    big.alpha_composite(frame, (4, 58))
    big.alpha_composite(m, (8, 68))
    d = ImageDraw.Draw(big)
    for i in range(1, 6):
        d.line([(8 + 40 * i, 68), (8 + 40 * i, 187)], fill=(255, 255, 255, 90), width=2)
    for j in range(1, 3):
        d.line([(8, 68 + 40 * j), (247, 68 + 40 * j)], fill=(255, 255, 255, 90), width=2)
    return big.resize((64, 64), Image.LANCZOS)


def icon_mars():
    big = Image.new("RGBA", (256, 256), (0, 0, 0, 0))
    d = ImageDraw.Draw(big)
    for k in range(100):
        t = k / 99.0
        c = lerp((236, 140, 92), (120, 44, 24), t)
        rr = 104 - t * 6
        ox = -t * 20
        d.ellipse([128 + ox - rr, 128 + ox - rr, 128 + ox + rr, 128 + ox + rr],
                  fill=c + (255,))
    big2 = Image.new("RGBA", (256, 256), (0, 0, 0, 0))
    mask = Image.new("L", (256, 256), 0)
    ImageDraw.Draw(mask).ellipse([24, 24, 232, 232], fill=255)
    big2.paste(big, (0, 0), mask)
    d = ImageDraw.Draw(big2)
    for x, y, r in ((90, 100, 14), (150, 150, 20), (110, 175, 9), (170, 90, 8)):
        d.ellipse([x - r, y - r, x + r, y + r], outline=(110, 40, 20, 200), width=4)
    d.arc([60, 120, 200, 160], 0, 180, fill=(130, 50, 26, 160), width=5)
    return big2.resize((64, 64), Image.LANCZOS)


def icon_orbit():
    g = globe_frame(-100, 256)
    big = Image.new("RGBA", (256, 256), (10, 16, 34, 0))
    big.alpha_composite(g.resize((300, 300), Image.LANCZOS).crop((0, 60, 256, 316)), (0, 0))
    d = ImageDraw.Draw(big)
    d.rectangle([168, 30, 200, 46], fill=(210, 214, 222, 255))
    d.rectangle([132, 34, 164, 42], fill=(60, 110, 200, 255))
    d.rectangle([204, 34, 236, 42], fill=(60, 110, 200, 255))
    return big.resize((64, 64), Image.LANCZOS)


def icon_generic(symbol):
    big = Image.new("RGBA", (256, 256), (0, 0, 0, 0))
    big.alpha_composite(rounded(208, 208, 36, (236, 241, 248), (206, 216, 231), (96, 114, 146),
                                width=5), (24, 24))
    centre_text(big, symbol, 120, (40, 64, 110), bold=True)
    return big.resize((64, 64), Image.LANCZOS)


def selector(requested):
    w, h = 128, 86
    if requested:
        card = rounded(w - 4, h - 4, 12, (226, 246, 230), (178, 224, 190), (34, 130, 70),
                       width=2)
    else:
        card = rounded(w - 4, h - 4, 12, (244, 247, 251), (214, 222, 234), (132, 148, 176),
                       width=2)
    piece = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    piece.alpha_composite(card, (2, 2))
    d = ImageDraw.Draw(piece)
    # The badge on the right: a tick when requested, an empty ring when not.
    cx, cy = 109, 43
    if requested:
        d.ellipse([cx - 10, cy - 10, cx + 10, cy + 10], fill=(34, 140, 76, 255))
        d.line([(cx - 5, cy), (cx - 1, cy + 5), (cx + 6, cy - 5)], fill=(255, 255, 255, 255),
               width=3)
    else:
        d.ellipse([cx - 10, cy - 10, cx + 10, cy + 10], outline=(132, 148, 176, 255), width=2)
    return piece


def sprite_button(label, w, h, kind):
    """The three bands of a sprite button, top to bottom as stored from the bottom up:
    resting at the sprite's row, under the mouse one band (h + 1 rows) lower, pressed two
    bands lower. Returned as three pieces."""
    styles = {
        "blue": ((90, 140, 214), (36, 84, 160), (24, 56, 112)),
        "green": ((88, 184, 112), (30, 120, 62), (20, 84, 44)),
        "red": ((226, 112, 100), (168, 48, 40), (112, 30, 26)),
        "grey": ((236, 240, 246), (196, 206, 222), (108, 124, 152)),
    }
    top, bottom, edge = styles[kind]
    text = (255, 255, 255, 255) if kind != "grey" else (24, 36, 60, 255)
    shadow = (0, 0, 0, 90) if kind != "grey" else None
    bands = []
    for state in range(3):
        if state == 0:
            t, b = top, bottom
        elif state == 1:
            t, b = lerp(top, (255, 255, 255), 0.25), lerp(bottom, (255, 255, 255), 0.2)
        else:
            t, b = lerp(bottom, (0, 0, 0), 0.1), lerp(top, (0, 0, 0), 0.1)
        piece = Image.new("RGBA", (w, h), (0, 0, 0, 0))
        piece.alpha_composite(rounded(w, h, 6, t, b, edge,
                                      shine=(255, 255, 255, 70) if state < 2 else None))
        centre_text(piece, label, 12, text, bold=True, dy=1 if state == 2 else 0, shadow=shadow)
        bands.append(piece)
    return bands


def place_button(sheet, x, row, w, h, label, kind):
    resting, hover, pressed = sprite_button(label, w, h, kind)
    sheet.paste(resting, x, row)
    sheet.paste(hover, x, row - (h + 1))
    sheet.paste(pressed, x, row - 2 * (h + 1))


def make_installer_sheet():
    s = Sheet(1010, 764)
    # Option selectors (514 + 130 * opt_req, 33).
    s.paste(selector(False), 514, 33)
    s.paste(selector(True), 644, 33)
    # Panel tile of frame style 19 (774, 78), 41 square: the light boxes of the main screen.
    s.paste(panel_tile(41, (250, 252, 255), (236, 241, 248), (138, 156, 186), 5), 774, 78)
    # Icons: 64 x 64, eight to a row from texel row 66. 0 DVD, 1 world scenery, 2 U.S.A.
    # scenery shares 1, 2 Mars, 3 orbit; 8-23 the turning globe of the internet option.
    icons = {0: icon_disc(), 1: icon_map(), 2: icon_mars(), 3: icon_orbit()}
    for n in range(4, 8):
        icons[n] = icon_generic("?")
    for n in range(8, 24):
        icons[n] = globe_frame(-((n - 8) * 22.5) - 100)
    for n, img in icons.items():
        s.paste(img, (n % 8) * 64, (n // 8) * 64 + 66)
    # Sprite buttons of the main screen (row 166) and the licence panel; the chooser's and
    # the store button (row 235). Each is 22 high with its three bands below it.
    place_button(s, 513, 166, 126, 22, "Destination...", "grey")
    place_button(s, 640, 166, 83, 22, "Install", "green")
    place_button(s, 780, 166, 51, 22, "Quit", "red")
    place_button(s, 832, 166, 85, 22, "Decline", "red")
    place_button(s, 918, 166, 59, 22, "Accept", "green")
    place_button(s, 513, 235, 114, 22, "Select All", "blue")
    place_button(s, 628, 235, 132, 22, "Unselect All", "blue")
    place_button(s, 761, 235, 60, 22, "Leave", "grey")
    place_button(s, 822, 235, 116, 22, "Online Store", "blue")
    # The world map: tile (i, j) at texel (1 + 28i, 259 + 28j), 27 square; j = 0 is the
    # southernmost row, so the map stands upright.
    bright = world_picture(1440, 720, (70, 150, 220), (40, 100, 190), (120, 190, 96),
                           (170, 156, 104), (244, 248, 250))
    s.paste(map_tiles(1008, 504, bright), 0, 259)
    return s.img


# ---- Backgrounds ------------------------------------------------------------------------

def background(title, subtitle, with_map):
    w, h = 1024, 768
    img = vgradient(w, h, (176, 196, 224), (218, 226, 236))
    d = ImageDraw.Draw(img)
    # Header band.
    header = vgradient(w, 86, (34, 58, 104), (58, 92, 146))
    img.alpha_composite(header, (0, 0))
    d.line([(0, 86), (w, 86)], fill=(20, 36, 70, 255), width=2)
    d.line([(0, 88), (w, 88)], fill=(236, 242, 250, 255), width=1)
    # A soft horizon glow in the header.
    glow = Image.new("RGBA", (w, 86), (0, 0, 0, 0))
    gd = ImageDraw.Draw(glow)
    for k in range(40):
        gd.ellipse([600 - k * 8, 60 - k, 1100 + k * 8, 140 + k], outline=(255, 255, 255, 3))
    img.alpha_composite(glow, (0, 0))
    t = text_piece(title, 26, (255, 255, 255, 255), bold=True, shadow=(0, 0, 0, 110))
    img.alpha_composite(t, ((w - t.width) // 2, 18))
    st = text_piece(subtitle, 13, (214, 228, 248, 255))
    img.alpha_composite(st, ((w - st.width) // 2, 54))
    # Bottom band behind the destination, the buttons and the status lines.
    foot = vgradient(w, 128, (206, 216, 230), (188, 200, 218))
    img.alpha_composite(foot, (0, h - 128))
    d.line([(0, h - 128), (w, h - 128)], fill=(150, 166, 190, 255), width=1)
    if with_map:
        dim = world_picture(1440, 720, (40, 70, 110), (28, 52, 90), (96, 124, 96),
                            (118, 116, 94), (176, 184, 190))
        tiles = map_tiles(1008, 504, dim)
        # Screen tile (i, j) starts at x 9 + 28i, y 143 + 28j (y up); the tile block of
        # map_tiles starts one pixel in, so the block goes at x 8, row 121 from the top.
        frame = Image.new("RGBA", (1012, 508), (20, 36, 64, 255))
        img.alpha_composite(frame, (6, 119))
        img.alpha_composite(tiles, (8, 121))
    return img


def main():
    make_interface().save(os.path.join(HERE, "t_interface.png"), optimize=True)
    make_installer_sheet().save(os.path.join(HERE, "t_installer.png"), optimize=True)
    background("Corvale 8.20 Installer", "Install or update Corvale over the internet",
               False).save(os.path.join(HERE, "t_ins_back_1.png"), optimize=True)
    background("World Scenery", "Click the tiles you want: pulsing tiles are installed, "
               "filled tiles you have already", True).save(
        os.path.join(HERE, "t_ins_back_2.png"), optimize=True)


if __name__ == "__main__":
    main()
