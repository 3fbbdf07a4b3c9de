#!/usr/bin/python3
"""The engine's FITS reader and writer against astropy and fitsverify.

usage: fits_astropy.py load|save|header|keep TOOL

load:   files written by astropy load with the values astropy wrote.
save:   every BITPIX the engine writes reads back in astropy with the
        expected values and keywords, and fitsverify finds no error.
header: HISTORY, COMMENT, strings with apostrophes and extra keywords
        survive load -> save -> load unchanged, and so do the cards the
        keyword store does not hold (HIERARCH, long strings on CONTINUE
        cards, undefined values, text under a blank keyword).
keep:   files with repeated cards, long strings on CONTINUE cards, empty
        strings and a full WCS header keep every card astropy sees, in its
        order, through load -> save at their own BITPIX and at -32; the saved
        files pass fitsverify; the keyword store holds the values astropy
        reads (the first card of a repeated keyword).
"""
import json
import os
import re
import struct
import subprocess
import sys
import tempfile

import peer_support

peer_support.require("numpy", "astropy", "fitsverify")

import numpy as np
from astropy.io import fits

MODE, TOOL = sys.argv[1], sys.argv[2]
BASE = peer_support.scratch()
WORK = tempfile.mkdtemp(prefix="fits-peer-%s-" % MODE, dir=BASE)
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def run(*args):
    r = subprocess.run([TOOL] + [str(a) for a in args], capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        raise RuntimeError("%s: %s %s" % (args, r.stdout, r.stderr))
    return r.stdout


def read_raw(path):
    with open(path, "rb") as f:
        w, h, colour = struct.unpack("<3i", f.read(12))
        (added,) = struct.unpack("<f", f.read(4))
        planes = np.frombuffer(f.read(), dtype="<f4").reshape((3 if colour else 1), h, w)
    return colour, added, planes


def write_raw(path, planes):
    planes = np.asarray(planes, dtype="<f4")
    n, h, w = planes.shape
    with open(path, "wb") as f:
        f.write(struct.pack("<3if", w, h, 1 if n == 3 else 0, 0.0))
        f.write(planes.tobytes())


def fitsverify_counts(path):
    """(warnings, errors, report); errors -1 when the report cannot be read."""
    r = subprocess.run(["fitsverify", path], capture_output=True, text=True, timeout=60)
    m = re.search(r"Verification found (\d+) warning\(s\) and (\d+) error\(s\)", r.stdout)
    if not m:
        return -1, -1, r.stdout
    return int(m.group(1)), int(m.group(2)), r.stdout


def fitsverify_errors(path):
    _, errors, text = fitsverify_counts(path)
    return errors, text


def mode_load():
    rng = np.random.default_rng(7)
    shape = (5, 7)
    cases = {
        "uint16_bzero": rng.integers(0, 65536, shape).astype(np.uint16),
        "int16_negative": rng.integers(-32768, 32768, shape).astype(np.int16),
        "int32": rng.integers(-2**31, 2**31, shape).astype(np.int32),
        "uint32_bzero": rng.integers(0, 2**32, shape, dtype=np.uint64).astype(np.uint32),
        "float32": rng.normal(1000.0, 300.0, shape).astype(np.float32),
        "float64": rng.normal(0.0, 1e6, shape).astype(np.float64),
        "uint8": rng.integers(0, 256, shape).astype(np.uint8),
        "naxis3_1": rng.integers(0, 65536, (1,) + shape).astype(np.uint16),
        "naxis3_2": rng.integers(0, 65536, (2,) + shape).astype(np.uint16),
        "naxis3_3": rng.normal(100.0, 10.0, (3,) + shape).astype(np.float32),
    }
    for name, data in cases.items():
        path = os.path.join(WORK, name + ".fits")
        hdu = fits.PrimaryHDU(data)
        hdu.header["OBJECT"] = "peer " + name
        hdu.writeto(path, overwrite=True)
        written = fits.getdata(path)  # what astropy reads back, scaling applied
        for fp in (0, 1):
            raw = os.path.join(WORK, name + ".raw")
            out = run("load", path, raw, fp)
            colour, added, planes = read_raw(raw)
            values = np.asarray(written, dtype=np.float64)
            if values.ndim == 2:
                values = values[np.newaxis]
            if name == "int16_negative":
                if fp == 0:
                    expected = np.where(values < 0, values + 65536, values)
                else:
                    m = min(0.0, values.min())
                    expected = values - m
                    check(added == -m, "%s fp1 added constant %r" % (name, added))
                    check(("PEDESTAL=%d" % int(m)) in out, "%s fp1 PEDESTAL: %s" % (name, out))
            else:
                expected = values
                check(added == 0.0, "%s fp%d added constant %r" % (name, fp, added))
            want_colour = values.shape[0] >= 2
            check(colour == want_colour, "%s colour flag %d" % (name, colour))
            got = planes[: values.shape[0]] if want_colour else planes
            check(np.array_equal(got, expected.astype(np.float32)),
                  "%s fp%d values differ" % (name, fp))
            if values.shape[0] == 2:
                check(not planes[2].any(), "%s blue plane not zero" % name)


def mode_save():
    rng = np.random.default_rng(11)
    shape = (6, 9)
    cases = [
        (8, 0, rng.integers(0, 256, shape).astype(np.float32)),
        (16, 0, rng.integers(0, 65536, shape).astype(np.float32)),
        (16, 1, rng.integers(0, 65536, shape).astype(np.float32)),
        (32, 0, rng.integers(0, 2**24, shape).astype(np.float32) * 256.0),
        (32, 1, rng.integers(0, 2**24, shape).astype(np.float32) * 255.0),
        (-32, 0, rng.normal(500.0, 200.0, shape).astype(np.float32)),
        (-32, 0, rng.normal(500.0, 200.0, (3,) + shape).astype(np.float32)),
    ]
    for k, (bitpix, unsigned, values) in enumerate(cases):
        planes = values if values.ndim == 3 else values[np.newaxis]
        raw = os.path.join(WORK, "in%d.raw" % k)
        path = os.path.join(WORK, "out%d_%d_%d.fits" % (k, bitpix, unsigned))
        write_raw(raw, planes)
        run("save", raw, path, bitpix, unsigned)
        with fits.open(path) as hdul:
            h = hdul[0].header
            data = hdul[0].data
            check(h["BITPIX"] == bitpix, "%s BITPIX %r" % (path, h["BITPIX"]))
            check(h["NAXIS"] == (3 if planes.shape[0] == 3 else 2), "%s NAXIS" % path)
            check(h["NAXIS1"] == shape[1] and h["NAXIS2"] == shape[0], "%s axes" % path)
            if bitpix == 8 or bitpix == -32:
                expected = planes.astype(np.float64)
            elif unsigned:
                # Raw unsigned patterns with BZERO 0 read as signed values.
                dt = np.uint16 if bitpix == 16 else np.uint32
                st = np.int16 if bitpix == 16 else np.int32
                expected = planes.astype(np.float64).astype(dt).view(st).astype(np.float64)
            else:
                expected = planes.astype(np.float64)
            got = np.asarray(data, dtype=np.float64)
            if got.ndim == 2:
                got = got[np.newaxis]
            check(np.array_equal(got, expected), "%s values differ" % path)
            check(h["OBJECT"] == "Barnard's Loop", "%s OBJECT %r" % (path, h.get("OBJECT")))
            check(h["EXPTIME"] == 30.5, "%s EXPTIME" % path)
            check(h["XBINNING"] == 2, "%s XBINNING" % path)
            check(h["FILTER2"] == "H-alpha", "%s FILTER2" % path)
            check(h["GUIDED"] is True, "%s GUIDED" % path)
            check(list(h["HISTORY"]) == ["Dark subtraction", "Flat field 'master'"],
                  "%s HISTORY %r" % (path, list(h["HISTORY"])))
            check(list(h["COMMENT"]) == ["written by the peer tool"], "%s COMMENT" % path)
            want_bzero = {8: 0.0, 16: 0.0 if unsigned else 32768.0, 32: 0.0 if unsigned else 2147483648.0,
                          -32: 0.0}[bitpix]
            check(float(hdul[0]._orig_bzero) == want_bzero, "%s BZERO" % path)
        errors, text = fitsverify_errors(path)
        check(errors == 0, "%s fitsverify errors %d\n%s" % (path, errors, text))


def header_facts(path):
    with fits.open(path) as hdul:
        h = hdul[0].header
        data = np.asarray(hdul[0].data, dtype=np.float64)
        keys = {}
        for card in h.cards:
            if card.keyword in ("", "HISTORY", "COMMENT"):
                continue
            keys[card.keyword] = card.value
        keys[""] = [card.value for card in h.cards if card.keyword == ""]
        return keys, list(h["HISTORY"]), list(h["COMMENT"]), data


def mode_header():
    data = np.arange(12, dtype=np.uint16).reshape(3, 4) * 1000
    hdu = fits.PrimaryHDU(data)
    h = hdu.header
    h["OBJECT"] = "O'Brien's 'favourite' nebula"
    h["OBSERVER"] = "A. N. Other"
    h["EXPTIME"] = 30          # an integer for a real keyword
    h["CCD-TEMP"] = -15.25
    h["XBINNING"] = 2
    h["SITENAME"] = ("Hill 'top'", "where")
    h["GAIN"] = 139
    h["OFFSET"] = 1.5e-7
    h["COOLED"] = True
    h["QUOTES"] = "'" * 30      # 60 characters once doubled
    h["LONGTXT"] = "x" * 68
    h["LONGSTR"] = "a value longer than one card holds, " * 5 + "so it goes on over CONTINUE cards"
    h["HIERARCH ESO DET CHIP TEMP"] = (-120.5, "chip temperature")
    h["UNDEF"] = (None, "no value")
    h.append(("", "text under a blank keyword"))
    for k in range(4):
        h.add_history("step %d: it's done" % k)
    h.add_comment("first comment")
    h.add_comment("second comment with 'quotes'")
    src = os.path.join(WORK, "source.fits")
    hdu.writeto(src, overwrite=True)
    once = os.path.join(WORK, "once.fits")
    twice = os.path.join(WORK, "twice.fits")
    run("resave", src, once, 16)
    run("resave", once, twice, 16)
    k0, hist0, com0, d0 = header_facts(src)
    k1, hist1, com1, d1 = header_facts(once)
    k2, hist2, com2, d2 = header_facts(twice)
    check(hist1 == hist0, "HISTORY after one save %r" % hist1)
    check(com1 == com0, "COMMENT after one save %r" % com1)
    check(hist2 == hist0 and com2 == com0, "commentary after two saves")
    for key, value in k0.items():
        if key in ("BZERO", "BSCALE"):
            continue
        check(key in k1, "%s lost" % key)
        if key in k1:
            same = (value == k1[key]) and (type(value) is bool) == (type(k1[key]) is bool)
            check(same, "%s: %r became %r" % (key, value, k1[key]))
    check(k1 == k2, "keywords differ between the first and second save")
    check(np.array_equal(d0, d1) and np.array_equal(d1, d2), "data changed")
    with open(once, "rb") as f1, open(twice, "rb") as f2:
        check(f1.read() == f2.read(), "load -> save -> load -> save changed the file")
    errors, text = fitsverify_errors(once)
    check(errors == 0, "fitsverify errors %d\n%s" % (errors, text))


# Cards the save writes from the image itself, and those of the data's
# encoding, which a save at another BITPIX must change.
LAYOUT = re.compile(r"^(SIMPLE|BITPIX|NAXIS\d*)$")
ENCODING = ("BSCALE", "BZERO", "BLANK")


def card_list(header, drop_encoding):
    """The cards as astropy reads them, (keyword, type, value, comment) in
    order: an integer that came back as a real is a changed card."""
    cards = []
    for card in header.cards:
        if LAYOUT.match(card.keyword) or (drop_encoding and card.keyword in ENCODING):
            continue
        cards.append((card.keyword, type(card.value).__name__, card.value, card.comment))
    return cards


def keep_fixtures():
    """Small files as astropy writes them, one per case."""
    rng = np.random.default_rng(5)
    shape = (4, 6)
    files = {}

    hdu = fits.PrimaryHDU(rng.integers(0, 65536, shape).astype(np.uint16))
    h = hdu.header
    h.append(("ORIGIN", "first origin", "where it began"))
    h.append(("DATE", "2024-01-02T03:04:05", "made"))
    h.append(("CREATOR", "tool one"))
    h.append(("ANNOTATE", "one", "first note"))
    h.append(("ORIGIN", "second origin", "where it went"))
    h.append(("ANNOTATE", "two"))
    h.append(("CREATOR", "tool two"))
    h.append(("DATE", "2024-01-03T00:00:00", "changed"))
    h.append(("ANNOTATE", "three"))
    h.add_history("calibrated")
    h.add_comment("a comment between the histories")
    h.add_history("stacked")
    files["repeated"] = hdu

    hdu = fits.PrimaryHDU(rng.normal(100.0, 10.0, shape).astype(np.float32))
    h = hdu.header
    h["OBJECT"] = ("The Horsehead Nebula, also known as Barnard 33, in the constellation of Orion, "
                   "just south of Alnitak, with the Flame Nebula beside it", "target")
    h["OBSERVER"] = "short"
    # No apostrophes in the long values: astropy itself misreads doubled
    # apostrophes inside a long string (its issue 18831); the unit tests
    # cover them.
    h["LONGAMP"] = "A value with an ampersand & inside it, " * 3 + "that goes on & on"
    h["SITENAME"] = ("Observatory on the hill", "a comment long enough to need its own CONTINUE card "
                     "when the value is long")
    h["EXPTIME"] = 30
    h["SWMODIFY"] = "Processed by a program whose name and version are long enough to need more cards"
    files["continue"] = hdu

    hdu = fits.PrimaryHDU(rng.integers(0, 256, shape).astype(np.uint8))
    h = hdu.header
    h["OBJECT"] = ""
    h["TELESCOP"] = ("", "none given")
    h["NOTES"] = ""
    h["EMPTYKEY"] = ""
    h["FILTER"] = "R"
    h.add_blank(before="FILTER")
    h.add_blank("text under a blank keyword")
    files["empty"] = hdu

    hdu = fits.PrimaryHDU(rng.integers(0, 30000, shape).astype(np.int16))
    h = hdu.header
    h["OBJECT"] = "M 42"
    h["WCSAXES"] = (2, "Number of coordinate axes")
    h["CTYPE1"] = ("RA---TAN", "Right ascension, gnomonic projection")
    h["CTYPE2"] = ("DEC--TAN", "Declination, gnomonic projection")
    h["CUNIT1"] = "deg"
    h["CUNIT2"] = "deg"
    h["CRPIX1"] = (3, "Pixel coordinate of reference point")
    h["CRPIX2"] = (2.5, "Pixel coordinate of reference point")
    h["CRVAL1"] = (83.822083, "[deg] Coordinate value at reference point")
    h["CRVAL2"] = (-5.391111, "[deg] Coordinate value at reference point")
    h["CD1_1"] = -0.000277
    h["CD1_2"] = 2.1e-06
    h["CD2_1"] = 1.9e-06
    h["CD2_2"] = 0.000277
    h["RADESYS"] = "ICRS"
    h["EQUINOX"] = 2000.0
    h["LONPOLE"] = 180.0
    h["EXPTIME"] = 120.5
    files["wcs"] = hdu

    paths = {}
    for name, hdu in files.items():
        path = os.path.join(WORK, "keep_%s.fits" % name)
        hdu.writeto(path, overwrite=True)
        paths[name] = path
    return paths


def store_matches_astropy(name, path):
    """The keyword store after a load holds what astropy reads."""
    store = {}
    info = None
    for line in run("keywords", path).splitlines():
        item = json.loads(line)
        if "info_object" in item:
            info = item["info_object"]
        else:
            store[item["name"]] = item["value"]
    with fits.open(path) as hdul:
        h = hdul[0].header
        first = {}
        texts = {}
        for card in h.cards:
            if card.keyword == "":
                continue  # blank cards and text under them are no keywords
            if card.keyword in ("HISTORY", "COMMENT", "AUTHOR", "REFERENC", "SWMODIFY"):
                texts.setdefault(card.keyword, []).append(str(card.value))
            elif card.keyword not in first:
                first[card.keyword] = card.value
        for key, value in first.items():
            check(key in store, "%s: %s missing from the store" % (name, key))
            if key in store:
                check(store[key] == value and isinstance(store[key], bool) == isinstance(value, bool),
                      "%s: store %s = %r, astropy %r" % (name, key, store[key], value))
        for key, values in texts.items():
            check(store.get(key) == "\n".join(values),
                  "%s: store %s = %r, astropy %r" % (name, key, store.get(key), values))
        check(info == str(h.get("OBJECT", "")), "%s: information OBJECT %r" % (name, info))
        extra = set(store) - set(first) - set(texts)
        check(not extra, "%s: the store has keywords astropy does not see: %s" % (name, sorted(extra)))


def mode_keep():
    for name, src in keep_fixtures().items():
        store_matches_astropy(name, src)
        with fits.open(src) as hdul:
            own = hdul[0].header["BITPIX"]
            source_data = np.asarray(hdul[0].data, dtype=np.float64)
        src_warnings, src_errors, _ = fitsverify_counts(src)
        check(src_errors == 0, "%s: the fixture itself does not verify" % name)
        for bitpix in sorted({own, -32}):
            out = os.path.join(WORK, "keep_%s_%d.fits" % (name, bitpix))
            run("resave", src, out, bitpix)
            warnings, errors, text = fitsverify_counts(out)
            check(errors == 0 and warnings <= src_warnings,
                  "%s at %d: fitsverify %d warning(s), %d error(s) (source %d warning(s))\n%s"
                  % (name, bitpix, warnings, errors, src_warnings, text))
            with fits.open(src) as a, fits.open(out) as b:
                drop = bitpix != own
                want = card_list(a[0].header, drop)
                got = card_list(b[0].header, drop)
                # The save may add BSCALE and BZERO; every card the source
                # had must be there, in its order, and nothing else.
                have = {c[0] for c in want}
                got = [c for c in got if c[0] not in ENCODING or c[0] in have]
                check(got == want, "%s at %d: cards differ\nsource: %r\nsaved:  %r" % (name, bitpix, want, got))
                check(np.array_equal(np.asarray(b[0].data, dtype=np.float64), source_data),
                      "%s at %d: data changed" % (name, bitpix))
                if name == "wcs":
                    from astropy.wcs import WCS
                    pix = np.array([[0.0, 0.0], [5.0, 3.0], [2.5, 1.5]])
                    check(np.allclose(WCS(a[0].header).all_pix2world(pix, 0),
                                      WCS(b[0].header).all_pix2world(pix, 0), rtol=0, atol=1e-12),
                          "wcs at %d: the coordinates differ" % bitpix)


{"load": mode_load, "save": mode_save, "header": mode_header, "keep": mode_keep}[MODE]()

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("ok")
