"""The program started from the camera program folder, offscreen and closed
the way a user closes it: it binds the camera library beside it, the
simulated camera connects, the camera window opens with its Expose page,
and when the program closes the window stores its place and the page its
settings, and the program remembers the window as shown.

usage: program_run.py PROGRAM   (run by zylar_scratch_run: the registry lies
in $ZYLAR_REGISTRY_DIR)
"""
import os
import re
import subprocess
import sys


def values(hive, section_end):
    """name -> text of the values of the hive's sections whose key ends so."""
    found, inside = {}, False
    for line in hive.splitlines():
        if line.startswith("["):
            inside = line.rstrip().endswith(section_end + "]")
        elif inside:
            m = re.match(r'"([^"]*)"=(.*)$', line)
            if m:
                found[m.group(1)] = m.group(2)
    return found


def main():
    program = sys.argv[1]
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", ZYLAR_EXIT_AFTER_MS="2000")
    run = subprocess.run([program], env=env, capture_output=True, text=True, timeout=50)
    if run.returncode != 0:
        print(f"the program ended with {run.returncode}:\n{run.stdout}{run.stderr}")
        return 1
    path = os.path.join(os.environ["ZYLAR_REGISTRY_DIR"], "HKEY_CURRENT_USER.reg")
    with open(path, encoding="utf-8") as f:
        hive = f.read()
    problems = []
    camera = values(hive, "\\Zylar QX Parvo\\Camera Control\\CurrentVersion")
    for name in ("CCD_X", "CCD_Y"):
        if name not in camera:
            problems.append(f"the camera window stored no {name}")
    # Saved on the window's destruction only when the page was shown.
    if camera.get("D3130_EXP_FILENAME") != '"Image"':
        problems.append(f"the Expose page stored no settings: {sorted(camera)}")
    program_values = values(hive, "\\Software\\Halvane\\Zylar QX Parvo\\CurrentVersion")
    if program_values.get("ViewCCD__mode") != "dword:00000001":
        problems.append(f"the camera window is not remembered as shown: {program_values.get('ViewCCD__mode')}")
    if problems:
        print("\n".join(problems))
        print(f"the camera library's values: {camera}")
        return 1
    print("the program opened the camera window with the simulated camera and kept its place")
    return 0


if __name__ == "__main__":
    sys.exit(main())
