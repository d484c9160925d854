#!/usr/bin/env python3
"""The data and the sums of bench/update-vs-zsync.

  generate OUT BIG_FILES BIG_BYTES SMALL_FILES SMALL_CHANGED CHANGE_PERMILLE
      release-1 and release-2 under OUT, and OUT/files.tsv (category and path of every file)
      and OUT/changed.txt (the paths whose content differs between the two). Every byte comes
      from random generators seeded by the file's path, so a run makes the same data each time.
  tally KIND LOG FILES_TSV [PUBLISH_REPORT...]
      the bytes nginx sent, from the access log LOG (its lines "BYTES "REQUEST" STATUS
      range="RANGE""), split by what they were for: "incompressible", "text" and "small" (the
      release's files, by URL), "other" (anything else: server list, manifest, casync's
      chunks); prints "incompressible text small other total requests". KIND says how a URL
      names a file: "ours" (NAME/TOP/<path>.zip, .cidx or .<MD5>.cidd, or chunks/<pack> through the
      publisher's report lines, "chunks: PATH: whole file W bytes, chunk update C bytes
      (N of M chunks new) pack NAME"), "zsync" (zsync/<path> or zsync/<path>.zsync), "casync"
      (none: every byte is "other").
  same TREE RELEASE
      exit 0 when every file of RELEASE is in TREE with the same bytes and TREE holds no other
      file than our own hidden ones (".corvale-" names); else names the first differences.
"""
import filecmp
import os
import random
import re
import string
import sys
import urllib.parse
from multiprocessing import Pool

CATEGORIES = ("incompressible", "text", "small")


class NavText:
    """Text like airport and navigation data: records of a few kinds, identifiers and
    airports from pools, coordinates near the airports, frequencies on their channel grids.
    It compresses about 3.4 times with deflate."""

    WORDS = ["INTL", "MUNI", "RGNL", "CO", "FIELD", "AIRPARK", "VOR", "DME", "NDB", "VORTAC",
             "ILS", "LOC", "GS", "OM", "MM", "IM", "RWY", "APCH", "ARPT", "CITY", "VALLEY",
             "LAKE", "RIVER", "MOUNT", "PORT", "BAY", "NORTH", "SOUTH", "EAST", "WEST"]
    RUNWAYS = ["%02d%s" % (n, s) for n in range(1, 37) for s in ("L", "R", "C", "")]

    def __init__(self, rng):
        self.rng = rng
        letters = string.ascii_uppercase
        self.idents = ["".join(rng.choice(letters) for _ in range(rng.choice((2, 3, 3, 4))))
                       for _ in range(1024)]
        self.airports = []
        for _ in range(256):
            icao = rng.choice("KCELPYRSU") + "".join(rng.choice(letters) for _ in range(3))
            lat, lon = rng.randrange(-60, 70), rng.randrange(-180, 180)
            self.airports.append((icao, icao[0] + "1", "%s%d." % ("-" if lat < 0 else " ", abs(lat)),
                                  "%s%d." % ("-" if lon < 0 else " ", abs(lon)),
                                  rng.randrange(0, 9000),
                                  rng.choice(self.WORDS) + " " + rng.choice(self.WORDS)))

    def block(self, nbytes):
        """nbytes of whole lines, the last one cut."""
        out, size = [], 0
        bits, rwy = self.rng.getrandbits, self.RUNWAYS
        while size < nbytes:
            r = bits(64)
            icao, reg, alat, alon, elev, name = self.airports[r & 255]
            kind = (r >> 8) % 6
            lat = "%s%05d000" % (alat, ((r >> 12) & 0xFFFFF) % 100000)
            lon = "%s%05d000" % (alon, ((r >> 32) & 0xFFFFF) % 100000)
            ident = self.idents[(r >> 52) & 1023]
            s = bits(32)
            if kind == 0:
                line = "3  %12s %13s %6d %5d %4d     0.000 %-4s ENRT %s %s VOR/DME     0.0   0.0   0" % (
                    lat, lon, elev, 11000 + (s % 160) * 5, (25, 40, 130, 130)[s >> 30], ident, reg, name)
            elif kind == 1:
                line = "4  %12s %13s %6d %5d   18 %7.1f00 I%-4s %s %s %s ILS-cat-I   3.00   0" % (
                    lat, lon, elev, 10800 + (s % 80) * 5, ((s >> 8) % 720) / 2, ident, icao, reg,
                    rwy[(s >> 24) % 144])
            elif kind == 2:
                line = "2  %12s %13s %6d %5d   50     0.000 %-4s ENRT %s %s NDB     0.0   0.0   0" % (
                    lat, lon, elev, 190 + s % 346, ident, reg, name)
            elif kind == 3:
                line = "%12s %13s %-5s %s %s 11 %d 0 %s" % (
                    lat, lon, ident, icao, reg, (2048, 2049, 8192, 8192)[s & 3], name)
            elif kind == 4:
                line = "100 %5.2f %d 0 0.25 0 2 1 %s %12s %13s 0 0 3 2 1 0 %s %12s %13s 0 0 3 2 1 0" % (
                    (30.48, 45.72, 60.96, 45.72)[s & 3], 1 + (s >> 2) % 3, rwy[(s >> 4) % 144], lat,
                    lon, rwy[(s >> 12) % 144], lat[:-7] + "%04d000" % ((s >> 16) % 10000), lon)
            else:
                line = "1   %5d 1 0 %s %s" % (elev, icao, name)
            out.append(line)
            size += len(line) + 1
        return ("\n".join(out) + "\n").encode()[:nbytes]


def edited(data, rng, fresh, permille, is_text):
    """data with scattered overwrites, insertions and deletions of 1 to 8 KiB at random places,
    together about permille/1000 of its size; fresh(n) gives n new bytes."""
    target = len(data) * permille // 1000
    edits, total = [], 0
    while total < target:
        n = rng.randint(1024, 8192)
        pos = rng.randrange(0, max(1, len(data) - n))
        if is_text:  # edits of text files start at a line
            nl = data.find(b"\n", pos)
            pos = nl + 1 if 0 <= nl < len(data) - n else pos
        edits.append((pos, rng.choice(("overwrite", "insert", "delete")), n))
        total += n
    edits.sort()
    pieces, at = [], 0
    for pos, kind, n in edits:
        if pos < at:  # overlaps the previous edit: shifted past it
            pos = at
        if pos + n > len(data):
            continue
        pieces.append(data[at:pos])
        if kind == "overwrite":
            pieces.append(fresh(n))
            at = pos + n
        elif kind == "insert":
            pieces.append(fresh(n))
            at = pos
        else:
            at = pos + n
    pieces.append(data[at:])
    return b"".join(pieces)


def write(root, rel, data):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def big_file(job):
    out, rel, category, size, permille = job
    rng = random.Random("big:" + rel)
    if category == "text":
        text = NavText(rng)
        data = text.block(size)
        new = edited(data, rng, text.block, permille, True)
    else:
        data = rng.randbytes(size)
        new = edited(data, rng, rng.randbytes, permille, False)
    write(os.path.join(out, "release-1"), rel, data)
    write(os.path.join(out, "release-2"), rel, new)


SMALL_FOLDERS = ["Aircraft/Laminar %02d/objects", "Aircraft/Laminar %02d/plugins",
                 "Resources/plugins/set %02d", "Resources/default scenery/objects %02d",
                 "Custom Scenery/Global Airports/Earth nav data/+%02d-080", "Instructions/%02d",
                 "Airfoils/set %02d"]


def small_content(rng, size):
    # Two in three are text (settings, object and airport files), the rest binary (textures).
    if rng.random() < 2 / 3:
        return NavText(rng).block(size)
    return rng.randbytes(size)


def generate(out, big_files, big_bytes, small_files, small_changed, permille):
    files, jobs = [], []
    for i in range(big_files):
        if i % 2 == 0:
            rel = "Resources/default scenery/scenery pack %02d.dsf" % i
            category = "incompressible"
        else:
            rel = "Resources/default data/nav data %02d.dat" % i
            category = "text"
        files.append((category, rel))
        jobs.append((out, rel, category, big_bytes, permille))
    with Pool(2) as pool:
        pool.map(big_file, jobs, chunksize=1)

    rng = random.Random("small files")
    changed_small = set(rng.sample(range(small_files), min(small_changed, small_files)))
    for i in range(small_files):
        folder = SMALL_FOLDERS[i % len(SMALL_FOLDERS)] % (i // 70 % 30)
        rel = "%s/file %04d.%s" % (folder, i, ("obj", "txt", "png", "dat")[i % 4])
        frng = random.Random("small:" + rel)
        size = int(2 ** frng.uniform(11, 16))  # 2 to 64 KiB, spread evenly on a log scale
        data = small_content(frng, size)
        write(os.path.join(out, "release-1"), rel, data)
        write(os.path.join(out, "release-2"), rel,
              small_content(frng, size) if i in changed_small else data)
        files.append(("small", rel))

    changed = [rel for _, rel in files
               if not filecmp.cmp(os.path.join(out, "release-1", rel),
                                  os.path.join(out, "release-2", rel), shallow=False)]
    with open(os.path.join(out, "files.tsv"), "w") as f:
        for category, rel in files:
            f.write("%s\t%s\n" % (category, rel))
    with open(os.path.join(out, "changed.txt"), "w") as f:
        for rel in changed:
            f.write(rel + "\n")


REPORT = re.compile(r"^chunks: (.*): whole file \d+ bytes, chunk update \d+ bytes "
                    r"\(\d+ of \d+ chunks new\) pack (\S+)$")
LOG = re.compile(r'^(\d+) "(\S+) (\S+)[^"]*" (\d+) range="(.*)"$')


def tally(kind, log, files_tsv, reports):
    category = {}
    with open(files_tsv) as f:
        for line in f:
            c, rel = line.rstrip("\n").split("\t", 1)
            category[rel] = c

    def file_of(path):
        """The release file a path ends with, or None."""
        parts = path.strip("/").split("/")
        for k in range(len(parts)):
            rel = "/".join(parts[k:])
            if rel in category:
                return rel
        return None

    packs = {}
    for report in reports:
        with open(report) as f:
            for line in f:
                m = REPORT.match(line.rstrip("\n"))
                if m and m.group(2) != "-":
                    rel = file_of(m.group(1))
                    if rel:
                        packs[m.group(2)] = rel

    sums = dict.fromkeys(CATEGORIES + ("other",), 0)
    requests = unknown_packs = 0
    with open(log) as f:
        for line in f:
            m = LOG.match(line.rstrip("\n"))
            if not m:
                sys.exit("tally: a line of %s not understood: %s" % (log, line.strip()))
            sent, path = int(m.group(1)), urllib.parse.unquote(m.group(3).split("?")[0])
            requests += 1
            rel = None
            if kind == "ours":
                if path.endswith(".zip") or path.endswith(".cidx"):
                    rel = file_of(path.rsplit(".", 1)[0])
                elif re.search(r"\.[0-9a-f]{32}\.cidd$", path):
                    rel = file_of(path[:-len(".0123456789abcdef0123456789abcdef.cidd")])
                elif "/chunks/" in path:
                    rel = packs.get(path.rsplit("/", 1)[1])
                    unknown_packs += rel is None
            elif kind == "zsync" and path.startswith("/zsync/"):
                rel = file_of(path[:-len(".zsync")] if path.endswith(".zsync") else path)
            sums[category[rel] if rel else "other"] += sent
    if unknown_packs:
        print("tally: %d requests for packs that no report line names, counted as other" %
              unknown_packs, file=sys.stderr)
    print(*[sums[c] for c in CATEGORIES + ("other",)], sum(sums.values()), requests)


def same(tree, release):
    problems = []
    seen = set()
    for root, dirs, names in os.walk(release):
        for name in names:
            rel = os.path.relpath(os.path.join(root, name), release)
            seen.add(rel)
            mine = os.path.join(tree, rel)
            if not os.path.isfile(mine):
                problems.append("missing: " + rel)
            elif not filecmp.cmp(os.path.join(root, name), mine, shallow=False):
                problems.append("differs: " + rel)
    for root, dirs, names in os.walk(tree):
        for name in names:
            rel = os.path.relpath(os.path.join(root, name), tree)
            if rel not in seen and not name.startswith(".corvale-"):
                problems.append("not in the release: " + rel)
    for p in problems[:10]:
        print("  " + p)
    if len(problems) > 10:
        print("  … and %d more" % (len(problems) - 10))
    return 1 if problems else 0


def main(argv):
    if len(argv) == 8 and argv[1] == "generate":
        generate(argv[2], *map(int, argv[3:]))
    elif len(argv) >= 5 and argv[1] == "tally":
        tally(argv[2], argv[3], argv[4], argv[5:])
    elif len(argv) == 4 and argv[1] == "same":
        return same(argv[2], argv[3])
    else:
        sys.exit(__doc__)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
