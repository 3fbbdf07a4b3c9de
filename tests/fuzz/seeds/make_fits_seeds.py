#!/usr/bin/python3
"""Writes the small FITS files that seed the FITS fuzz targets.

Run with Debian's /usr/bin/python3 (astropy, numpy) in this folder. The files
are committed; this script documents how each was made.
"""
import os
import warnings

import numpy as np
from astropy.io import fits
from astropy.io.fits.verify import VerifyWarning

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fits")


def save(name, data, cards=(), comments=(), history=()):
    hdu = fits.PrimaryHDU(data)
    for key, value, comment in cards:
        hdu.header[key] = (value, comment)
    for text in comments:
        hdu.header["COMMENT"] = text
    for text in history:
        hdu.header["HISTORY"] = text
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", VerifyWarning)
        hdu.writeto(os.path.join(HERE, name), overwrite=True)


y, x = np.mgrid[0:6, 0:8]
save("u8.fit", (x * 30 + y).astype(np.uint8), [("OBJECT", "M42", "target"), ("EXPTIME", 1.5, "s")])
save("i16_bzero.fit", (x * 4000 + y * 7).astype(np.uint16), [("BLANK", 0, None), ("CCD-TEMP", -12.5, "C")])
save("i32.fit", (x * 100000 - y * 3).astype(np.int32), comments=["a comment card"], history=["made for the fuzzer"])
save("f32.fit", (x * 0.25 - y).astype(np.float32), [("XPIXSZ", 5.4, "um"), ("NOTES", "it's here", None)])
save("f64_cube.fit", np.stack([x * 1.0, y * 2.0, x * y * 1.0]).astype(np.float64),
     [("HIERARCH ESO DET TEMP", -80.5, "hierarch card"),
      ("LONGSTR", "a long string value " * 6, "continued on CONTINUE cards")])
save("i64.fit", (x - y * 1000000000000).astype(np.int64), [("BSCALE", 2.0, None), ("BZERO", 10.0, None)])
