"""A whole Alpaca exchange with the camera server over a simulated camera,
with nothing but the standard library: discovery, management, connecting,
binning and subframe, an exposure polled until ready, the image as JSON and
as image bytes compared with the plug-in's golden readout, and the errors as
Alpaca numbers.

    alpaca_client.py SERVER GOLDENS
"""
import hashlib
import json
import socket
import struct
import subprocess
import sys
import time
import urllib.parse
import urllib.request

server_exe, goldens = sys.argv[1], sys.argv[2]
proc = subprocess.Popen([server_exe, "1"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
failures = []


def check(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got!r}, want {want!r}")


try:
    words = proc.stdout.readline().split()
    assert words and words[0] == "PORTS", words
    http, disco = int(words[1]), int(words[2])
    base = f"http://127.0.0.1:{http}"
    client_tx = 0
    last_server_tx = [0]

    def call(method, path, params=None, accept=None):
        global client_tx
        client_tx += 1
        params = dict(params or {})
        params.update({"ClientID": "7", "ClientTransactionID": str(client_tx)})
        data = None
        url = base + path
        if method == "GET":
            url += "?" + urllib.parse.urlencode(params)
        else:
            data = urllib.parse.urlencode(params).encode()
        req = urllib.request.Request(url, data=data, method=method)
        if accept:
            req.add_header("Accept", accept)
        with urllib.request.urlopen(req, timeout=60) as r:
            body = r.read()
            if r.headers.get("Content-Type") == "application/imagebytes":
                return body
        reply = json.loads(body)
        check(f"{path} client transaction", reply["ClientTransactionID"], client_tx)
        if not reply["ServerTransactionID"] > last_server_tx[0]:
            failures.append(f"{path}: server transaction {reply['ServerTransactionID']} did not count up")
        last_server_tx[0] = reply["ServerTransactionID"]
        return reply

    # Discovery.
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(5)
    s.sendto(b"alpacadiscovery1", ("127.0.0.1", disco))
    check("discovery", json.loads(s.recvfrom(256)[0]), {"AlpacaPort": http})
    s.sendto(b"something else", ("127.0.0.1", disco))
    s.sendto(b"alpacadiscovery1", ("127.0.0.1", disco))
    check("discovery after junk", json.loads(s.recvfrom(256)[0]), {"AlpacaPort": http})

    # Management.
    check("apiversions", call("GET", "/management/apiversions")["Value"], [1])
    devices = call("GET", "/management/v1/configureddevices")["Value"]
    check("device type", devices[0]["DeviceType"], "Camera")
    check("unique id", devices[0]["UniqueID"], "5a1e0000-0000-4000-8000-000000000001")
    check("interface version", call("GET", "/api/v1/camera/0/interfaceversion")["Value"], 1)

    cam = "/api/v1/camera/0/"
    check("connect", call("PUT", cam + "connected", {"Connected": "True"})["ErrorNumber"], 0)
    check("connected", call("GET", cam + "connected")["Value"], True)
    check("x size", call("GET", cam + "cameraxsize")["Value"], 752)
    # Parameter names in any case.
    check("binx", call("PUT", cam + "binx", {"binx": "2"})["ErrorNumber"], 0)
    check("biny reads 2", call("GET", cam + "biny")["Value"], 2)
    bad_bin = call("PUT", cam + "biny", {"BinY": "3"})
    check("bad binning", (bad_bin["ErrorNumber"], bad_bin["ErrorMessage"]), (0x401, "Invalid Binning"))
    check("ccd temperature", call("GET", cam + "ccdtemperature")["ErrorNumber"], 0x400)
    check("later member", call("GET", cam + "gain")["ErrorNumber"], 0x400)
    check("no image yet", call("GET", cam + "imagearray")["ErrorNumber"], 0x40B)

    for name, value in (("StartX", 10), ("StartY", 20), ("NumX", 100), ("NumY", 50)):
        check(name, call("PUT", cam + name.lower(), {name: str(value)})["ErrorNumber"], 0)
    check("start", call("PUT", cam + "startexposure", {"Duration": "1.0", "Light": "true"})["ErrorNumber"], 0)
    deadline = time.time() + 30
    while not call("GET", cam + "imageready")["Value"]:
        if time.time() > deadline:
            raise SystemExit("the exposure never became ready")
        time.sleep(0.1)

    reply = call("GET", cam + "imagearray")
    check("type and rank", (reply["Type"], reply["Rank"]), (2, 2))
    columns = reply["Value"]
    check("columns", len(columns), 100)
    check("rows", len(columns[0]), 50)
    raw = call("GET", cam + "imagearray", accept="application/imagebytes")
    meta = struct.unpack("<11i", raw[:44])
    check("image bytes metadata", (meta[0], meta[1], meta[4], meta[5], meta[6], meta[7], meta[8], meta[9]),
          (1, 0, 44, 2, 8, 2, 100, 50))
    check("image bytes transaction", meta[2], client_tx)
    pixels = struct.unpack(f"<{100 * 50}H", raw[44:])
    check("JSON equals image bytes", [v for col in columns for v in col], list(pixels))
    # The golden readout of this exposure (model 1, 1000 ms, binning 2, 10 20 100 50):
    # words row by row, little-endian.
    want = None
    for line in open(goldens):
        f = line.split()
        if f and f[0] != "#" and f[:7] == ["1", "1000", "2", "10", "20", "100", "50"]:
            want = f[7]
    rows = b"".join(struct.pack("<H", columns[x][y]) for y in range(50) for x in range(100))
    check("pixels equal the simulator's frame", hashlib.sha256(rows).hexdigest(), want)

    # Errors as Alpaca numbers.
    check("subframe", call("PUT", cam + "numx", {"NumX": "1000"})["ErrorNumber"], 0)
    bad = call("PUT", cam + "startexposure", {"Duration": "1", "Light": "true"})
    check("illegal subframe", (bad["ErrorNumber"], bad["ErrorMessage"]), (0x401, "Illegal subframe"))
    bad = call("PUT", cam + "startexposure", {"Duration": "-1", "Light": "true"})
    check("illegal duration", bad["ErrorNumber"], 0x401)
    for path, params in ((cam + "startexposure", {"Light": "true"}), (cam + "binx", {"BinX": "two"}),
                         (cam + "nosuchmember", {})):
        try:
            call("PUT", path, params)
            failures.append(f"{path} {params}: no HTTP error")
        except urllib.error.HTTPError as e:
            check(f"{path} {params} status", e.code, 400)
finally:
    proc.stdin.close()
    proc.wait(timeout=30)

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
