#!/usr/bin/env python3
"""Fails when a library source of the kit or the Utility is compiled in wx's
console configuration (wxUSE_GUI=0) in the given build.

Window and console programs share these libraries, so they are compiled in the
GUI configuration and those without a GUI link wxBase alone (see
VellamoxKitWx/cmake/KitWxTargets.cmake). Only a console program's own sources
may be compiled with wxUSE_GUI=0: were a library compiled so, an inline wx
function compiled both ways would end up as one definition in a window program.

    scripts/check-wx-configuration.py BUILD_DIR
"""
import json
import os
import sys

# Library sources, relative to the source tree, and the console programs'
# own sources among them.
LIBRARY_DIRS = ("VellamoxKitWx/src/", "src/", "tools/vellamox-sim/")
CONSOLE_PROGRAM_SOURCES = ("src/cli/", "tools/vellamox-sim/main.cpp")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build = sys.argv[1]
    source_root = os.path.realpath(os.path.join(os.path.dirname(__file__), ".."))
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        commands = json.load(f)
    checked = 0
    wrong = []
    for entry in commands:
        path = os.path.relpath(os.path.realpath(entry["file"]), source_root)
        if not path.startswith(LIBRARY_DIRS) or path.startswith(CONSOLE_PROGRAM_SOURCES):
            continue
        checked += 1
        command = entry.get("command") or " ".join(entry.get("arguments", []))
        if "-DwxUSE_GUI=0" in command.split():
            wrong.append(path)
    if checked == 0:
        sys.exit("check-wx-configuration: no library sources in %s/compile_commands.json" % build)
    for path in sorted(set(wrong)):
        print("compiled with wxUSE_GUI=0: %s" % path)
    if wrong:
        sys.exit(1)
    print("check-wx-configuration: %d library sources, all in the GUI configuration" % checked)


if __name__ == "__main__":
    main()
