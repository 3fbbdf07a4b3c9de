#!/usr/bin/python3
"""Dependencies point down: no module includes a header of a module above it.

    check_layers.py [SOURCE_ROOT]

Reads every C and C++ file of the modules below SOURCE_ROOT (default: this
checkout) and checks each #include of another module's public header (the
first path component names the module: "engine/Spool.h", "platform/Clock.h")
against the table below, and that the modules without Qt include no Qt
header. Prints one line per breach and exits 1 when there is any. The test
suite runs it (test Layers.DependenciesPointDown).

    check_layers.py --self-test

checks the checker on a small tree that breaks each rule once.
"""
import os
import re
import sys
import tempfile

# The public include prefix of each module, and its folder.
PREFIXES = {
    "zylar": "include",
    "platform": "platform",
    "pixelkernels": "pixelkernels",
    "strings": "strings",
    "fits": "fitslib",
    "engine": "engine",
    "framework": "framework",
    "shell": "app",
    "folders": "app/folders",
    "filedlg": "app",
    "settingsheet": "app",
    "host": "camera-control",
    "docview": "docview",
    "docshell": "app/docshell",
    "launcher": "launcher",
    "processing": "processing",
    "combine": "processing",
}

# Folder -> the folders whose headers it may include (its own is implied).
# The order is the layering, bottom up; the program and the camera library
# are both on top and reach each other only through the contracts of
# include/. A new module gets its line here.
BELOW_TOP = {"include", "platform", "pixelkernels", "strings", "fitslib", "engine", "framework", "app/folders"}
MAY_INCLUDE = {
    "include": set(),
    "platform": {"include"},
    "pixelkernels": {"include", "platform"},
    "strings": set(),
    "fitslib": {"include", "platform", "strings"},
    "engine": {"include", "platform", "pixelkernels", "strings", "fitslib"},
    "framework": {"include", "platform", "strings"},
    "app/folders": {"include", "platform", "strings", "framework"},
    "app": BELOW_TOP,
    # The image documents sit on the application; the program's main() on both.
    "docview": BELOW_TOP | {"app"},
    # The shell's parts that work on image documents sit above them.
    "app/docshell": BELOW_TOP | {"app", "docview"},
    # The processing dialogs sit on the image documents.
    "processing": BELOW_TOP | {"app", "docview"},
    "app/src": BELOW_TOP | {"app", "docview", "app/docshell", "processing"},
    "camera-control": BELOW_TOP,
    "port-driver": {"include", "platform"},
    # The disc's launcher: one dialog on the framework.
    "launcher": {"include", "platform", "strings", "framework"},
    # The camera plug-ins link the contracts, the platform and the shared
    # pixel kernels, never the engine or Qt's framework.
    "plugins": {"include", "platform", "pixelkernels"},
    # The camera driver: its object over the plug-in, its server on the framework.
    "ascom-driver": {"include", "platform", "strings", "framework"},
    # The first deep-space camera's plug-in has its settings dialog on the
    # application framework.
    "plugins/kavro": {"include", "platform", "pixelkernels", "strings", "framework"},
    # So have the video plug-in's settings windows.
    "plugins/video/settings": {"include", "platform", "pixelkernels", "strings", "framework"},
    # So has the autoguider's settings window.
    "plugins/traqwin": {"include", "platform", "pixelkernels", "strings", "framework"},
    # And the video plug-in its live window.
    "plugins/video": {"include", "platform", "pixelkernels", "strings", "framework"},
    # And the second-generation camera's dialogs, the widget half of its plug-in.
    "plugins/vistrel2dlg": {"include", "platform", "pixelkernels", "strings", "framework"},
}

# Top-level folders that are no module: anything may be included there.
NOT_MODULES = {"tests", "bench", "scripts", "docs", "cmake", "build", ".ci", ".git"}

# Modules that do not link Qt.
WITHOUT_QT = {"include", "platform", "pixelkernels", "strings", "fitslib", "engine", "port-driver"}

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')
SOURCES = (".h", ".hpp", ".c", ".cc", ".cpp")


def has_sources(top):
    for _, _, names in os.walk(top):
        if any(name.endswith(SOURCES) for name in names):
            return True
    return False


def breaches(root):
    """(count of files read, list of breach lines)."""
    found = []
    files = 0
    for entry in sorted(os.listdir(root)):
        top = os.path.join(root, entry)
        if (os.path.isdir(top) and entry not in MAY_INCLUDE and entry not in NOT_MODULES
                and not entry.startswith("build") and has_sources(top)):
            found.append("%s/: a module that is not placed in the layering (scripts/check_layers.py)" % entry)
    for module in sorted(MAY_INCLUDE):
        top = os.path.join(root, module)
        # A module inside another's folder (app/folders) is read as its own.
        inner = [m for m in MAY_INCLUDE if m.startswith(module + "/")]
        for folder, dirs, names in os.walk(top):
            dirs[:] = sorted(d for d in dirs
                             if os.path.relpath(os.path.join(folder, d), root) not in inner)
            for name in sorted(names):
                if not name.endswith(SOURCES):
                    continue
                path = os.path.join(folder, name)
                files += 1
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        header = m.group(1)
                        where = "%s:%d" % (os.path.relpath(path, root), number)
                        first = header.split("/", 1)[0]
                        target = PREFIXES.get(first) if "/" in header else None
                        if target and target != module and target not in MAY_INCLUDE[module]:
                            found.append("%s: %s is a header of %s, which %s may not include"
                                         % (where, header, target, module))
                        if module in WITHOUT_QT and re.match(r"Q[A-Za-z]|Qt[A-Za-z]*/", header):
                            found.append("%s: %s is a Qt header; module %s does not use Qt"
                                         % (where, header, module))
    return files, found


def self_test():
    with tempfile.TemporaryDirectory() as root:
        def write(rel, text):
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        write("engine/src/A.cpp", '#include "engine/A.h"\n#include "platform/Clock.h"\n'
                                  '#include "framework/Dialog.h"\n#include <QString>\n')
        write("framework/src/B.cpp", '#include "engine/Spool.h"\n#include <QWidget>\n')
        write("platform/src/C.cpp", '#include "strings/StringTable.h"\n#include "zylar/X.h"\n')
        write("app/src/D.cpp", '#include "engine/Spool.h"\n#include "framework/Dialog.h"\n'
                               '#include "host/PlugInCamera.h"\n')
        write("newmodule/src/E.cpp", '#include "platform/Clock.h"\n')
        write("app/folders/src/F.cpp", '#include "framework/Dialog.h"\n#include "shell/Settings.h"\n')
        files, found = breaches(root)
        expected = [
            "newmodule/: a module that is not placed",
            "app/folders/src/F.cpp:2: shell/Settings.h",
            "app/src/D.cpp:3: host/PlugInCamera.h",
            "engine/src/A.cpp:3: framework/Dialog.h",
            "engine/src/A.cpp:4: QString is a Qt header",
            "framework/src/B.cpp:1: engine/Spool.h",
            "platform/src/C.cpp:1: strings/StringTable.h",
        ]
        ok = files == 5 and len(found) == len(expected) and all(
            any(line.startswith(e) for line in found) for e in expected)
        for line in found:
            print(line)
        print("self-test:", "ok" if ok else "FAILED")
        return 0 if ok else 1


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    files, found = breaches(root)
    for line in found:
        print(line)
    if files == 0:
        print("no source files found below %s" % root)
        return 1
    print("%d files read, %d includes against the layering" % (files, len(found)))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
