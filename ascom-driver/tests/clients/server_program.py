"""The server program as a user starts it: unregistered it says to run
--register; "--register" writes the driver library's class into the store
(twice still one class key); started, its ports come from the registry store
(here 0, any free port), it answers discovery and the management API on
loopback, keeps the UniqueID it made in the store across runs, and reports a
missing camera as an Alpaca error; "--unregister" removes the class and
keeps the CLSID root.

    server_program.py VistrelASCOMServer
"""
import json
import os
import re
import socket
import subprocess
import sys
import urllib.request

exe = sys.argv[1]
store = os.path.join(os.getcwd(), "registry")
os.makedirs(store, mode=0o700, exist_ok=True)
with open(os.path.join(store, "HKEY_CURRENT_USER.reg"), "w") as f:
    f.write("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Halvane\\VistrelASCOM\\Alpaca]\n"
            '"Port"=dword:00000000\n"DiscoveryPort"=dword:00000000\n\n')
env = dict(os.environ, ZYLAR_REGISTRY_DIR=store, QT_QPA_PLATFORM="offscreen")
failures = []


def run_once():
    proc = subprocess.Popen([exe], stdout=subprocess.PIPE, text=True, env=env)
    try:
        m = re.match(r"Listening on HTTP port (\d+), discovery port (\d+)", proc.stdout.readline())
        assert m, "the server did not start"
        http, disco = int(m.group(1)), int(m.group(2))
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.settimeout(5)
        s.sendto(b"alpacadiscovery1", ("127.0.0.1", disco))
        reply = json.loads(s.recvfrom(256)[0])
        if reply != {"AlpacaPort": http}:
            failures.append(f"discovery: {reply}")
        base = f"http://127.0.0.1:{http}"
        with urllib.request.urlopen(base + "/management/v1/configureddevices", timeout=10) as r:
            device = json.loads(r.read())["Value"][0]
        req = urllib.request.Request(base + "/api/v1/camera/0/connected", data=b"Connected=true", method="PUT")
        with urllib.request.urlopen(req, timeout=30) as r:
            answer = json.loads(r.read())
        # No camera on this machine's bus: the plug-in's code in the message.
        if answer["ErrorNumber"] == 0:
            print("a real camera answered; the error case is not checked")
        elif (answer["ErrorNumber"], answer["ErrorMessage"]) != (0x501, "Could not open camera (-4)"):
            failures.append(f"connect without camera: {answer}")
        return device["UniqueID"]
    finally:
        proc.terminate()
        proc.wait(timeout=30)


CLSID = "{8045B417-0588-4B74-8D60-A8D1C4CA90CE}"
CLASSES = "[HKEY_LOCAL_MACHINE\\Software\\Classes"


def machine_hive():
    try:
        with open(os.path.join(store, "HKEY_LOCAL_MACHINE.reg")) as f:
            return f.read()
    except FileNotFoundError:
        return ""


def run(*args):
    return subprocess.run([exe, *args], capture_output=True, text=True, env=env, timeout=60)


r = run()
if r.returncode != 1 or "VistrelASCOMServer --register" not in r.stderr:
    failures.append(f"unregistered start: {r.returncode} {r.stderr!r}")
r = run("--bogus")
if r.returncode != 2:
    failures.append(f"unknown option: {r.returncode}")
for _ in range(2):
    r = run("--register")
    if r.returncode != 0:
        failures.append(f"--register: {r.returncode} {r.stderr!r}")
hive = machine_hive()
library = os.path.join(os.path.dirname(os.path.realpath(exe)), "VistrelASCOM.so")
for key, value in [(f"CLSID\\{CLSID}\\InprocServer32", library),
                   ("VistrelASCOM.Camera\\CLSID", CLSID), ("VistrelASCOM.Camera.1\\CLSID", CLSID)]:
    section = f"{CLASSES}\\{key}]\n@=\"{value}\""
    if section not in hive.replace("\\\\", "\\"):
        failures.append(f"registered store lacks {key} = {value}")
if hive.count(f"{CLASSES}\\CLSID\\{CLSID}]") != 1:
    failures.append("registering twice did not leave one class key")

first = run_once()
second = run_once()
if not re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}", first):
    failures.append(f"UniqueID {first!r} is no UUID")
if first != second:
    failures.append(f"UniqueID changed between runs: {first} then {second}")
r = run("--unregister")
hive = machine_hive()
if r.returncode != 0 or CLSID in hive or "VistrelASCOM.Camera" in hive:
    failures.append(f"--unregister left the class: {r.returncode} {r.stderr!r}")
if f"{CLASSES}\\CLSID]" not in hive:
    failures.append("--unregister removed the CLSID root")
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
