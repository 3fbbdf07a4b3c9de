#!/usr/bin/python3
"""Image files against outside tools (Pillow, tiffinfo, tiffdump, pngcheck,
djpeg/cjpeg, tiffcp, raw2tiff).

Our PNG, JPEG, BMP and TIFF files must open in Pillow with the pixel values
we wrote (within JPEG's loss), show the tags and SampleFormat we mean in
tiffinfo and tiffdump, and pass pngcheck. Files written by Pillow and the
libtiff tools must load with the right values or give the engine's code.

usage: files_outside_tools.py TOOL   (files go to $ZYLAR_TEST_TMP)
"""
import os
import shutil
import struct
import subprocess
import sys

import peer_support

peer_support.require("numpy", "PIL", "astropy", "pngcheck", "djpeg", "cjpeg",
                     "tiffinfo", "tiffdump", "tiffcp", "raw2tiff")

import numpy as np
from PIL import Image

TOOL, WORK = sys.argv[1], os.path.join(peer_support.scratch(), "files")
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def pattern(w, h, planes, m, low=0):
    y, x = np.mgrid[0:h, 0:w]
    return np.stack([(x * 37 + y * 101 + p * 53) % m + low for p in range(planes)], axis=-1)


def smooth(w, h):
    """The gentle gradient of the JPEG files (JPEG keeps it nearly exact)."""
    y, x = np.mgrid[0:h, 0:w]
    return np.stack([x * 8 + y * 4 + p * 20 for p in range(3)], axis=-1)


def run(*args):
    return subprocess.run(args, capture_output=True, text=True)


def load(path, fmt):
    r = run(TOOL, "load", path, str(fmt))
    lines = r.stdout.strip().split("\n")
    status, w, h, colour, sample = (int(v) for v in lines[0].split())
    planes = [np.array([float(v) for v in line.split()]).reshape(h, w) for line in lines[1:]]
    return status, colour, sample, (np.stack(planes, axis=-1) if planes else None)


# ---------------------------------------------------------------------------
# Our files, read by the outside tools.
r = run(TOOL, "write", WORK)
check(r.returncode == 0, "tool write: " + r.stderr)


def ours(name):
    return os.path.join(WORK, name)


def pil(name):
    return np.asarray(Image.open(ours(name))).astype(np.int64)


W, H = 7, 5
check(np.array_equal(pil("grey8.png"), pattern(W, H, 1, 256)[..., 0]), "grey8.png in Pillow")
check(np.array_equal(pil("grey16.png"), pattern(W, H, 1, 65536)[..., 0]), "grey16.png in Pillow")
# Pillow keeps the high byte of 16-bit RGB samples.
check(np.array_equal(pil("rgb16.png"), pattern(W, H, 3, 65536) >> 8), "rgb16.png in Pillow")
jpeg = pil("rgb.jpg")
ref = smooth(16, 16)
check(jpeg.shape == ref.shape and np.abs(jpeg - ref).mean() < 3, "rgb.jpg in Pillow within loss")
check(np.array_equal(np.asarray(Image.open(ours("grey.bmp")).convert("L")), pattern(W, H, 1, 256)[..., 0]),
      "grey.bmp in Pillow")
check(np.array_equal(pil("rgb.bmp"), pattern(W, H, 3, 256)), "rgb.bmp in Pillow")
check(np.array_equal(pil("grey8.tif"), pattern(W, H, 1, 256)[..., 0]), "grey8.tif in Pillow")
check(np.array_equal(pil("grey16.tif"), pattern(W, H, 1, 65536)[..., 0]), "grey16.tif in Pillow")
check(np.array_equal(pil("signed16.tif"), pattern(W, H, 1, 30000, -15000)[..., 0]),
      "signed16.tif in Pillow")
for name in ("grey8.png", "grey16.png", "rgb16.png"):
    r = run("pngcheck", ours(name))
    check(r.returncode == 0, "pngcheck " + name + ": " + r.stdout)
r = run("djpeg", "-outfile", os.devnull, ours("rgb.jpg"))
check(r.returncode == 0, "djpeg rgb.jpg")

info = run("tiffinfo", ours("signed16.tif")).stdout
check("Sample Format: signed integer" in info and "Bits/Sample: 16" in info,
      "tiffinfo signed16.tif: " + info)
info = run("tiffinfo", ours("grey16.tif")).stdout
check("Bits/Sample: 16" in info and "Sample Format" not in info and "min-is-black" in info,
      "tiffinfo grey16.tif: " + info)
info = run("tiffinfo", ours("rgb16.tif")).stdout
check("RGB color" in info and "Samples/Pixel: 3" in info, "tiffinfo rgb16.tif: " + info)
dump = run("tiffdump", ours("keywords.tif")).stdout
check("ImageDescription (270) ASCII (2) 4<M42\\0>" in dump, "tiffdump OBJECT tag: " + dump)
line = [l for l in dump.split("\n") if l.startswith("50783")]
check(bool(line) and "UNDEFINED (7)" in line[0], "tiffdump tag 50783: " + dump)
raw = open(ours("keywords.tif"), "rb").read()
# DateTime as TIFF 6.0 writes it, which strict readers demand.
import datetime
for name in ("keywords.tif", "grey16.tif"):
    stamp = Image.open(ours(name)).tag_v2.get(306)
    try:
        datetime.datetime.strptime(stamp, "%Y:%m:%d %H:%M:%S")
        strict = True
    except (TypeError, ValueError):
        strict = False
    check(strict, "DateTime of %s in the form YYYY:MM:DD HH:MM:SS: %r" % (name, stamp))
block = (b"\x00\x00" + b"\x12\x00\x05\x00a\nb\x00" +
         b"\x00\x00\x02\x00Gain\x00\x00\x02\x00\x00\x00")
check(block in raw, "metadata block bytes in keywords.tif")

# ---------------------------------------------------------------------------
# Outside files, read by the engine.
def outside(name):
    return os.path.join(WORK, "in_" + name)


def expect(name, fmt, values, colour=None, status=1, sample=None):
    st, c, s, got = load(outside(name), fmt)
    check(st == status, "%s: status %d, expected %d" % (name, st, status))
    if status != 1 or st != 1:
        return
    if colour is not None:
        check(c == colour, "%s: colour %d" % (name, c))
    if sample is not None:
        check(s == sample, "%s: sample type %d" % (name, s))
    if values is not None:
        v = np.asarray(values, dtype=np.float64)
        if v.ndim == 2:
            v = v[..., None]
        check(got is not None and got.shape == v.shape and np.array_equal(got, v),
              "%s: values differ\n%s\n%s" % (name, got, v))


grey = pattern(W, H, 1, 256)[..., 0].astype(np.uint8)
rgb = pattern(W, H, 3, 256).astype(np.uint8)
grey16 = pattern(W, H, 1, 65536)[..., 0].astype(np.uint16)

Image.fromarray(grey).save(outside("grey8.png"))
expect("grey8.png", 3, grey, 0, sample=0)
Image.fromarray(grey16).save(outside("grey16.png"))
expect("grey16.png", 3, grey16, 0, sample=1)
Image.fromarray(rgb).save(outside("rgb8.png"))
expect("rgb8.png", 3, rgb, 1)
Image.fromarray(np.dstack([rgb, grey])).save(outside("rgba8.png"))
expect("rgba8.png", 3, rgb, 1)
Image.fromarray(np.dstack([grey, grey[::-1]]), "LA").save(outside("la8.png"))
expect("la8.png", 3, grey, 0)
pal = Image.fromarray(rgb).quantize(colors=16)
pal.save(outside("palette.png"))
expect("palette.png", 3, np.asarray(pal.convert("RGB")), 1)

Image.fromarray(rgb).save(outside("rgb.bmp"))
expect("rgb.bmp", 4, rgb, 1)
Image.fromarray(grey).save(outside("grey.bmp"))
expect("grey.bmp", 4, np.dstack([grey] * 3), 1)
pal.save(outside("palette.bmp"))
expect("palette.bmp", 4, np.asarray(pal.convert("RGB")), 1)
bmp = bytearray(open(outside("rgb.bmp"), "rb").read())
struct.pack_into("<i", bmp, 22, -H)  # same rows, now top-down
open(outside("topdown.bmp"), "wb").write(bmp)
expect("topdown.bmp", 4, rgb[::-1], 1)
# A data offset of 0: the pixels follow the palette or the headers, as
# Pillow reads such files.
for name in ("rgb.bmp", "palette.bmp"):
    zero = bytearray(open(outside(name), "rb").read())
    struct.pack_into("<I", zero, 10, 0)
    open(outside("offset0_" + name), "wb").write(zero)
    expect("offset0_" + name, 4, np.asarray(Image.open(outside("offset0_" + name)).convert("RGB")), 1)
rle = bytearray(open(outside("palette.bmp"), "rb").read())
struct.pack_into("<I", rle, 30, 1)  # marked RLE8
open(outside("rle.bmp"), "wb").write(rle)
expect("rle.bmp", 4, None, status=-691)

Image.fromarray(grey).save(outside("grey8.tif"))
expect("grey8.tif", 1, grey, 0, sample=0)
Image.fromarray(grey16).save(outside("grey16.tif"))
expect("grey16.tif", 1, grey16, 0, sample=1)
Image.fromarray(rgb).save(outside("rgb8.tif"))
expect("rgb8.tif", 1, rgb, 1)
Image.fromarray(np.dstack([rgb, grey])).save(outside("rgba8.tif"))
expect("rgba8.tif", 1, rgb, 1)
pal.save(outside("palette.tif"))
expect("palette.tif", 1, np.asarray(pal.convert("RGB")), 1)
fl = (pattern(W, H, 1, 1000)[..., 0] / 8.0 - 20).astype(np.float32)
Image.fromarray(fl, "F").save(outside("float.tif"))
expect("float.tif", 1, fl, 0)
Image.fromarray(pattern(W, H, 1, 100000)[..., 0].astype(np.int32), "I").save(outside("int32.tif"))
expect("int32.tif", 1, None, status=-686)
signed = pattern(W, H, 1, 30000, -15000)[..., 0].astype(np.int16)
signed.astype("<i2").tofile(outside("signed16.raw"))
r = run("raw2tiff", "-w", str(W), "-l", str(H), "-d", "sshort", "-b", "1", "-c", "none",
        outside("signed16.raw"), outside("signed16.tif"))
check(r.returncode == 0, "raw2tiff signed 16-bit")
expect("signed16.tif", 1, signed, 0)
r = run("tiffcp", "-c", "lzw", outside("grey16.tif"), outside("lzw.tif"))
check(r.returncode == 0, "tiffcp -c lzw")
expect("lzw.tif", 1, grey16, 0)

# Tiled files (tiffcp -t) of every sample kind, in an image whose edge tiles
# reach beyond it, load with the pixels Pillow and raw2tiff stored.
TW, TH = 37, 29
tiled = {
    "grey8": (pattern(TW, TH, 1, 256)[..., 0].astype(np.uint8), None),
    "grey16": (pattern(TW, TH, 1, 65536)[..., 0].astype(np.uint16), None),
    "rgb8": (pattern(TW, TH, 3, 256).astype(np.uint8), None),
    "float": ((pattern(TW, TH, 1, 1000)[..., 0] / 8.0 - 20).astype(np.float32), "F"),
}
for name, (values, mode) in tiled.items():
    Image.fromarray(values, mode).save(outside("big_" + name + ".tif"))
tpal = Image.fromarray(tiled["rgb8"][0]).quantize(colors=16)
tpal.save(outside("big_palette.tif"))
tiled["palette"] = (np.asarray(tpal.convert("RGB")), None)
tsigned = pattern(TW, TH, 1, 30000, -15000)[..., 0].astype(np.int16)
tsigned.astype("<i2").tofile(outside("big_signed16.raw"))
r = run("raw2tiff", "-w", str(TW), "-l", str(TH), "-d", "sshort", "-b", "1", "-c", "none",
        outside("big_signed16.raw"), outside("big_signed16.tif"))
check(r.returncode == 0, "raw2tiff big signed 16-bit")
tiled["signed16"] = (tsigned, None)
for name, (values, _) in tiled.items():
    for compression in ("none", "lzw"):
        out = "tiled_%s_%s.tif" % (name, compression)
        r = run("tiffcp", "-t", "-w", "16", "-l", "16", "-c", compression,
                outside("big_" + name + ".tif"), outside(out))
        check(r.returncode == 0, "tiffcp -t " + out + ": " + r.stderr)
        check("Tile Width: 16" in run("tiffinfo", outside(out)).stdout, "tiffinfo shows tiles in " + out)
        expect(out, 1, values, 1 if values.ndim == 3 else 0)

# Min-is-white grey: 0 is white. Pillow turns 8-bit files round; libtiff's
# tiff2rgba turns 16-bit ones round (to 8 bits). raw2tiff writes the bits
# lsb-first, tiffcp puts them in the usual order for Pillow.
for bits, dtype in ((8, np.uint8), (16, np.uint16)):
    raw = pattern(W, H, 1, 1 << bits)[..., 0].astype(dtype)
    name = "miniswhite%d" % bits
    raw.astype("<u1" if bits == 8 else "<u2").tofile(outside(name + ".raw"))
    r = run("raw2tiff", "-w", str(W), "-l", str(H), "-d", "byte" if bits == 8 else "short",
            "-b", "1", "-p", "miniswhite", "-c", "none", outside(name + ".raw"),
            outside(name + "_lsb.tif"))
    check(r.returncode == 0, "raw2tiff " + name)
    r = run("tiffcp", "-f", "msb2lsb", outside(name + "_lsb.tif"), outside(name + ".tif"))
    check(r.returncode == 0, "tiffcp " + name)
    check("min-is-white" in run("tiffinfo", outside(name + ".tif")).stdout, "tiffinfo " + name)
    white = (1 << bits) - 1
    expect(name + ".tif", 1, white - raw.astype(np.int64), 0)
    if bits == 8:
        check(np.array_equal(np.asarray(Image.open(outside(name + ".tif"))), white - raw),
              "Pillow reads %s turned round" % name)
    else:
        r = run("tiff2rgba", "-n", "-c", "none", outside(name + ".tif"), outside(name + "_rgb.tif"))
        check(r.returncode == 0, "tiff2rgba " + name)
        seen = np.asarray(Image.open(outside(name + "_rgb.tif")))[..., 0].astype(np.int64)
        st, c, s, got = load(outside(name + ".tif"), 1)
        check(st == 1 and np.abs(got[..., 0] / 257.0 - seen).max() <= 1,
              "tiff2rgba and the engine agree on %s" % name)

smooth8 = smooth(16, 16).astype(np.uint8)
Image.fromarray(smooth8).save(outside("src.ppm"))
r = run("cjpeg", "-quality", "95", "-outfile", outside("cjpeg.jpg"), outside("src.ppm"))
check(r.returncode == 0, "cjpeg")
st, c, s, got = load(outside("cjpeg.jpg"), 2)
check(st == 1 and c == 1 and got.shape == smooth8.shape and np.abs(got - smooth8).mean() < 3,
      "cjpeg.jpg within loss")

# ---------------------------------------------------------------------------
# Keywords of an astropy FITS file survive FITS -> TIFF -> FITS.
from astropy.io import fits

data = pattern(W, H, 1, 60000)[..., 0].astype(np.uint16)
hdu = fits.PrimaryHDU(data)
hdu.header["OBJECT"] = "M 27"
hdu.header["TELESCOP"] = "C11"
hdu.header["DATE-OBS"] = "2024-08-01T23:10:05"
hdu.header["EXPTIME"] = 120.0
hdu.header["XBINNING"] = 2
hdu.header["GAIN"] = 139
hdu.header["FILTER"] = "Ha"
hdu.header["HISTORY"] = "calibrated"
hdu.writeto(outside("chain.fit"), overwrite=True)
r = run(TOOL, "chain", outside("chain.fit"), outside("chain.tif"), outside("chain_back.fit"))
check(r.returncode == 0, "chain FITS -> TIFF -> FITS: " + r.stderr)
if r.returncode == 0:
    with fits.open(outside("chain_back.fit")) as back:
        h = back[0].header
        for key in ("OBJECT", "TELESCOP", "DATE-OBS", "XBINNING", "GAIN", "FILTER"):
            check(h.get(key) == hdu.header[key], "chain keyword %s: %r" % (key, h.get(key)))
        check(abs(h.get("EXPTIME", 0) - 120.0) < 1e-6, "chain EXPTIME")
        check("calibrated" in [str(v) for v in h.get("HISTORY", [])], "chain HISTORY")
        check(np.array_equal(back[0].data.astype(np.int64), data.astype(np.int64)), "chain pixels")

# DateTime (306) is DATE-OBS only in other programs' files, written either
# way; in our files it is the time of saving, and DATE-OBS stays absent when
# the image had none.
for name, stamp in (("colon", "2024:01:02 03:04:05"), ("slash", "2024/01/02 03:04:05")):
    Image.fromarray(grey).save(outside("dated_%s.tif" % name), tiffinfo={306: stamp})
    r = run(TOOL, "convert", outside("dated_%s.tif" % name), "1", outside("dated_%s.fit" % name), "0")
    check(r.returncode == 0, "convert dated_%s.tif: %s" % (name, r.stderr))
    if r.returncode == 0:
        with fits.open(outside("dated_%s.fit" % name)) as f:
            check(f[0].header.get("DATE-OBS") == "2024-01-02T03:04:05",
                  "DATE-OBS from %r: %r" % (stamp, f[0].header.get("DATE-OBS")))
r = run(TOOL, "convert", ours("grey16.tif"), "1", outside("undated.fit"), "0")
check(r.returncode == 0, "convert our grey16.tif: " + r.stderr)
if r.returncode == 0:
    with fits.open(outside("undated.fit")) as f:
        check("DATE-OBS" not in f[0].header, "our TIFF without DATE-OBS gained one: %r" % f[0].header.get("DATE-OBS"))

if failures:
    print("%d failures" % len(failures))
    sys.exit(1)
print("all peer checks passed")
