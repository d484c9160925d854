#!/usr/bin/env python3
"""Rasterises the land polygons of a Natural Earth TopoJSON file (the npm package
world-atlas, file land-50m.json) into art/data/landmask.png: 1440 x 720 pixels, one per
quarter degree, white for land, equirectangular, north up, 180 degrees west at the left.

Only needed to remake the mask; make_art.py reads the PNG.
usage: make_landmask.py path/to/land-50m.json
"""
import json
import os
import sys

from PIL import Image, ImageChops, ImageDraw

W, H = 1440, 720


def decode_arcs(topo):
    sx, sy = topo["transform"]["scale"]
    tx, ty = topo["transform"]["translate"]
    arcs = []
    for arc in topo["arcs"]:
        x = y = 0
        pts = []
        for dx, dy in arc:
            x += dx
            y += dy
            pts.append((x * sx + tx, y * sy + ty))
        arcs.append(pts)
    return arcs


def ring_points(ring, arcs):
    pts = []
    for index in ring:
        arc = arcs[index] if index >= 0 else list(reversed(arcs[~index]))
        pts.extend(arc if not pts else arc[1:])
    # Rings that cross the 180th meridian are unwrapped into one continuous run of longitudes
    # (drawn again one world to each side below), so they never span the whole map.
    out = []
    shift = 0.0
    for k, (lon, lat) in enumerate(pts):
        if k and lon + shift - out[-1][0] > 180.0:
            shift -= 360.0
        elif k and lon + shift - out[-1][0] < -180.0:
            shift += 360.0
        out.append((lon + shift, lat))
    return [((lon + 180.0) / 360.0 * W, (90.0 - lat) / 180.0 * H) for lon, lat in out]


def main():
    topo = json.load(open(sys.argv[1]))
    arcs = decode_arcs(topo)
    mask = Image.new("1", (W, H), 0)
    for geom in topo["objects"]["land"]["geometries"]:
        polys = geom["arcs"] if geom["type"] == "MultiPolygon" else [geom["arcs"]]
        for poly in polys:
            for ring in poly:
                # Each ring flips what it covers: holes in land come out as water.
                layer = Image.new("1", (W, H), 0)
                pts = ring_points(ring, arcs)
                for dx in (-W, 0, W):
                    ImageDraw.Draw(layer).polygon([(x + dx, y) for x, y in pts], fill=1)
                mask = ImageChops.logical_xor(mask, layer)
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "landmask.png")
    mask.save(out, optimize=True)


if __name__ == "__main__":
    main()
