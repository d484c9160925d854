#!/usr/bin/env python3
"""Holds the code to the table of layers in README.md ("How it fits").

    check_layers.py SOURCE_DIR     checks the tree; prints each fault, exits 1 when any
    check_layers.py --self-test    runs the checker on small trees with known faults

The table lists the libraries bottom-up: layer, CMake targets, the folders that hold them
("dir/"; a file or a pattern is refused, so that a folder never holds two layers) and a
description. A file falls in exactly one row. The faults found:

  - a unit includes a header of a higher layer, or of another library of its own layer
    (libraries of one layer know nothing of each other), in any of the forms the compiler
    takes: "dir/x.h", <dir/x.h>, "x.h" beside the unit, "../dir/x.h";
  - a unit includes a header of a library its target does not link (directly or through
    the libraries it links);
  - a library links a library of its own or a higher layer;
  - a source of a folder is listed in no target of the table's row, or a target lists a
    source of another row; a library or program of the table's folders is not in the table;
  - a row names a file or a pattern instead of a folder;
  - a unit above layer 0 includes a header of the operating system (POSIX or Windows): the
    bottom layer is the only one that meets the system.
"""

import os
import re
import sys
import tempfile

MARKER = "<!-- layer table -->"
SOURCE_EXT = (".h", ".hpp", ".c", ".cc", ".cpp")
CMAKE_KEYWORDS = {"STATIC", "SHARED", "OBJECT", "INTERFACE", "MODULE", "EXCLUDE_FROM_ALL",
                  "PUBLIC", "PRIVATE", "WIN32"}


class Row:
    def __init__(self, layer, targets, patterns, line):
        self.layer = layer
        # A row may name several targets of one folder (the programs, a library and a small
        # one beside it); the first is the row's own name.
        self.targets = targets
        self.target = targets[0] if targets else None  # None: no CMake target (tests)
        self.patterns = patterns
        self.line = line

    def name(self):
        return self.target or " ".join(self.patterns)


def read_table(readme):
    """The rows of the table that follows MARKER in the README."""
    with open(readme, encoding="utf-8") as f:
        lines = f.read().split("\n")
    if MARKER not in lines:
        raise ValueError(f"{readme}: no line {MARKER!r} before the layer table")
    rows = []
    i = lines.index(MARKER) + 1
    while i < len(lines) and not lines[i].startswith("|"):
        i += 1
    for n in range(i, len(lines)):
        line = lines[n]
        if not line.startswith("|"):
            break
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) < 3 or not cells[0].isdigit():
            continue  # the heading and the rule under it
        target = re.findall(r"`([^`]+)`", cells[1])
        patterns = re.findall(r"`([^`]+)`", cells[2])
        if not patterns:
            raise ValueError(f"{readme}:{n + 1}: a row without units")
        for p in patterns:
            if not p.endswith("/") or any(c in p for c in "*?["):
                raise ValueError(f"{readme}:{n + 1}: {p} is not a folder; a row names folders only")
        rows.append(Row(int(cells[0]), target, patterns, n + 1))
    if not rows:
        raise ValueError(f"{readme}: the layer table is empty")
    return rows


def row_of(path, rows):
    """The row holding `path` (relative, "/"-separated), None when no row does; raises when
    two equally long folders claim it."""
    folders = [(len(p), r) for r in rows for p in r.patterns if path.startswith(p)]
    if not folders:
        return None
    folders.sort(key=lambda f: -f[0])
    if len(folders) > 1 and folders[0][0] == folders[1][0]:
        raise ValueError(f"{path} matches two rows of the same folder")
    return folders[0][1]


def top_folders(rows):
    return sorted({p.split("/")[0] for r in rows for p in r.patterns})


def code_folders(root):
    """The top-level folders of the tree but hidden ones and build trees."""
    for name in sorted(os.listdir(root)):
        path = os.path.join(root, name)
        if name.startswith(".") or not os.path.isdir(path):
            continue
        if os.path.exists(os.path.join(path, "CMakeCache.txt")):
            continue
        yield name


def source_files(root):
    for top in code_folders(root):
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames.sort()
            for name in sorted(filenames):
                if name.endswith(SOURCE_EXT):
                    yield os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, "/")


INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]', re.M)

# Headers of the operating system rather than of the C or C++ library: POSIX's and Windows'.
SYSTEM_HEADER = re.compile(
    r"^(unistd|fcntl|dirent|poll|netdb|pwd|grp|dlfcn|signal|termios|spawn|sched|syslog|"
    r"sys/.*|arpa/.*|netinet/.*|net/if|linux/.*|"
    r"windows|winsock2?|ws2tcpip|wincrypt|winbase|winuser|winerror|shellapi|shlobj|io|"
    r"direct|process|conio|iphlpapi|mswsock|objbase|wininet|winhttp)\.h$", re.I)


def project_header(root, path, form, name):
    """The project file an include names, relative to root, or None for a header not ours.
    Quoted names are looked up beside the including file first, then from the root (the
    include folder of every target); <…> names from the root only."""
    places = [os.path.dirname(path), ""] if form == '"' else [""]
    for place in places:
        rel = os.path.normpath(os.path.join(place, name)).replace(os.sep, "/")
        if rel.startswith("../") or rel == "..":
            continue
        if os.path.isfile(os.path.join(root, rel)):
            return rel
    return None
COMMAND = re.compile(
    r"\b(add_library|add_executable|target_sources|target_link_libraries)\s*\(([^)]*)\)", re.S)


def read_cmake(root, rows):
    """Per target of the table's folders: (folder, sources, linked names)."""
    targets = {}
    for top in top_folders(rows):
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames.sort()
            if "CMakeLists.txt" not in filenames:
                continue
            folder = os.path.relpath(dirpath, root).replace(os.sep, "/")
            if row_of(folder + "/CMakeLists.txt", rows) is None or \
                    row_of(folder + "/CMakeLists.txt", rows).target is None:
                continue  # the tests' own helpers
            with open(os.path.join(dirpath, "CMakeLists.txt"), encoding="utf-8") as f:
                text = re.sub(r"#[^\n]*", "", f.read())
            for command, args in COMMAND.findall(text):
                words = args.split()
                if not words:
                    continue
                name, rest = words[0], [w for w in words[1:] if w not in CMAKE_KEYWORDS]
                entry = targets.setdefault(name, {"folder": folder, "sources": [], "links": [],
                                                  "defined": False})
                if command == "target_link_libraries":
                    entry["links"] += rest
                else:
                    # target_sources adds a system's own units to a library defined above it.
                    if command != "target_sources":
                        entry["defined"] = True
                        entry["folder"] = folder
                    entry["sources"] += [os.path.normpath(folder + "/" + w).replace(os.sep, "/")
                                         for w in rest if not w.startswith("$")]
    return targets


def check(root):
    """Every fault of the tree at `root`, as lines of text."""
    faults = []
    try:
        rows = read_table(os.path.join(root, "README.md"))
    except ValueError as e:
        return [str(e)]
    by_target = {name: r for r in rows for name in r.targets}
    targets = read_cmake(root, rows)

    for name, t in sorted(targets.items()):
        if t["defined"] and name not in by_target:
            faults.append(f"{t['folder']}/CMakeLists.txt: target {name} is not in the layer table")

    # What each library may reach: itself and what it links, directly or further down.
    reach = {}

    def reachable(target, seen=()):
        if target in reach:
            return reach[target]
        out = {target}
        for link in targets.get(target, {}).get("links", []):
            if link in by_target and link not in seen:
                out |= reachable(link, seen + (target,))
        reach[target] = out
        return out

    for r in rows:
        for name in r.targets:
            t = targets.get(name)
            if t is None or not t["defined"]:
                faults.append(f"README.md:{r.line}: no add_library or add_executable of {name}")
                continue
            for link in t["links"]:
                other = by_target.get(link)
                if other is not None and other is not r and other.layer >= r.layer:
                    faults.append(f"{name} (layer {r.layer}) links {link} (layer {other.layer})")
            for src in t["sources"]:
                owner = row_of(src, rows)
                if owner is not r:
                    where = owner.name() if owner else "no row"
                    faults.append(f"{name} lists {src}, which the table gives to {where}")

    listed = {}
    for name, t in targets.items():
        for s in t["sources"]:
            listed.setdefault(s, []).append(name)
    for path in source_files(root):
        row = row_of(path, rows)
        if row is None:
            faults.append(f"{path}: in no row of the layer table")
            continue
        if row.target and path.endswith((".c", ".cc", ".cpp")) and path not in listed:
            faults.append(f"{path}: listed in no target (its row: {row.target})")
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        # A source answers for the targets that build it; a header for any of its row's.
        users = [u for u in listed.get(path, []) if u in row.targets] or row.targets
        for form, name in INCLUDE.findall(text):
            if form == "<" and row.target and row.layer > 0 and SYSTEM_HEADER.match(name):
                faults.append(f"{path} (layer {row.layer}, {row.name()}) includes the system "
                              f"header <{name}>: only layer 0 meets the system")
                continue
            inc = project_header(root, path, form, name)
            if inc is None:
                continue  # not one of ours
            other = row_of(inc, rows)
            if other is None or other is row:
                continue
            if other.layer >= row.layer:
                faults.append(f"{path} (layer {row.layer}, {row.name()}) includes {inc} "
                              f"(layer {other.layer}, {other.name()})")
            elif row.target and other.target and \
                    not any(other.target in reachable(u) for u in users):
                faults.append(f"{path} includes {inc}, but {users[0]} does not link "
                              f"{other.target}")
    return faults


def self_test():
    """The checker on small trees: one sound, and one per fault it must find."""
    readme = "\n".join([
        "# T", "", MARKER, "",
        "| layer | library | folder | what |",
        "|---|---|---|---|",
        "| 0 | `lib_a` | `a/` | bottom |",
        "| 1 | `lib_b` | `b/` | middle |",
        "| 1 | `lib_c` | `c/` | beside it |",
        "| 2 | `lib_top` `lib_tool` | `d/` | two programs of one folder |",
        "| 3 | tests | `t/` | anything |",
        ""])
    base = {
        "README.md": readme,
        "a/CMakeLists.txt": "add_library(lib_a STATIC y.cpp)\n"
                            "if(WIN32)\n  target_sources(lib_a PRIVATE y_win.cpp)\nendif()\n",
        "a/y_win.cpp": '#include "a/y.h"\n#include <windows.h>\n',
        "a/y.h": "#include <string>\n", "a/y.cpp": '#include "a/y.h"\n#include <zlib.h>\n',
        "b/CMakeLists.txt": "# b links a\nadd_library(lib_b STATIC x.cpp)\n"
                            "target_link_libraries(lib_b PUBLIC lib_a)\n",
        "b/x.h": '#include <a/y.h>\n', "b/x.cpp": '#include "x.h"\n#include "../a/y.h"\n',
        "c/CMakeLists.txt": "add_library(lib_c STATIC z.cpp)\n"
                            "target_link_libraries(lib_c PUBLIC lib_a)\n",
        "c/z.h": "", "c/z.cpp": '#include "c/z.h"\n#include "a/y.h"\n',
        "d/CMakeLists.txt": "add_executable(lib_top top.cpp)\n"
                            "target_link_libraries(lib_top PRIVATE lib_b lib_c)\n"
                            "add_executable(lib_tool tool.cpp)\n"
                            "target_link_libraries(lib_tool PRIVATE lib_b)\n",
        "d/top.cpp": '#include "b/x.h"\n#include "c/z.h"\n',
        "d/tool.cpp": '#include "b/x.h"\n',
        "t/CMakeLists.txt": "add_executable(t t.cpp)\n",
        "t/t.cpp": '#include "c/z.h"\n#include "b/x.h"\n',
    }
    cases = [
        ("sound tree", {}, None),
        ("upward include", {"a/y.cpp": '#include "b/x.h"\n'}, "a/y.cpp (layer 0"),
        ("upward include in <>", {"a/y.h": '#include <b/x.h>\n'}, "a/y.h (layer 0, lib_a) includes b/x.h"),
        ("upward include through ../", {"a/y.cpp": '#include "../b/x.h"\n'},
         "a/y.cpp (layer 0, lib_a) includes b/x.h"),
        ("include of a sibling library", {"b/x.cpp": '#include "c/z.h"\n'}, "includes c/z.h"),
        ("include of a library not linked",
         {"c/CMakeLists.txt": "add_library(lib_c STATIC z.cpp)\n"}, "lib_c does not link lib_a"),
        ("include of a library another program of the folder links",
         {"d/tool.cpp": '#include "c/z.h"\n'}, "d/tool.cpp includes c/z.h, but lib_tool does not link"),
        ("link upward", {"b/CMakeLists.txt": "add_library(lib_b STATIC x.cpp)\n"
                                             "target_link_libraries(lib_b PUBLIC lib_a lib_c)\n"},
         "lib_b (layer 1) links lib_c (layer 1)"),
        ("source in no target", {"a/w.cpp": ""}, "a/w.cpp: listed in no target"),
        ("target of another row's source",
         {"a/CMakeLists.txt": "add_library(lib_a STATIC y.cpp ../d/tool.cpp)\n"},
         "lib_a lists d/tool.cpp"),
        ("library missing from the table",
         {"c/CMakeLists.txt": "add_library(lib_c STATIC z.cpp)\nadd_library(lib_d STATIC d.cpp)\n"
                              "target_link_libraries(lib_c PUBLIC lib_a)\n", "c/d.cpp": ""},
         "target lib_d is not in the layer table"),
        ("folder in no row", {"u/k.cpp": '#include "a/y.h"\n'}, "u/k.cpp: in no row"),
        ("row without a target", {"README.md": readme.replace("`lib_c`", "`lib_e`")},
         "no add_library or add_executable of lib_e"),
        ("row naming files", {"README.md": readme.replace("`c/`", "`c/z.*`")},
         "c/z.* is not a folder"),
        ("POSIX header above the bottom layer", {"b/x.cpp": '#include "x.h"\n#include <sys/stat.h>\n'},
         "b/x.cpp (layer 1, lib_b) includes the system header <sys/stat.h>"),
        ("Windows header in a program", {"d/tool.cpp": '#include "b/x.h"\n#include <windows.h>\n'},
         "d/tool.cpp (layer 2, lib_top) includes the system header <windows.h>"),
        ("system headers in the bottom layer and in tests",
         {"a/y.cpp": '#include "a/y.h"\n#include <unistd.h>\n#include <winsock2.h>\n',
          "t/t.cpp": '#include "c/z.h"\n#include <sys/wait.h>\n'}, None),
    ]
    failed = 0
    for name, change, expected in cases:
        with tempfile.TemporaryDirectory() as root:
            for path, text in {**base, **change}.items():
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                    f.write(text)
            faults = check(root)
        ok = (not faults) if expected is None else any(expected in f for f in faults)
        if not ok:
            failed += 1
            print(f"FAILED {name}: expected {expected or 'no fault'}, got:")
            for f in faults or ["(no fault)"]:
                print("    " + f)
    print(f"{len(cases) - failed} of {len(cases)} cases passed")
    return 1 if failed else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    faults = check(argv[1])
    for f in faults:
        print(f)
    if faults:
        print(f"{len(faults)} fault(s) against the layer table of README.md")
        return 1
    print("every include and link follows the layer table of README.md")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
