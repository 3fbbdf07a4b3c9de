"""Pillow opens a BMP file and must give the pixels of the frame it came from.

    bmp_peer.py BMP FRAME WIDTH HEIGHT

FRAME holds the frame as the split handed it: WIDTH x HEIGHT pixels of blue,
green, red bytes, rows bottom-up without padding. Exit 0 when every pixel is
equal, 1 with the first difference, 77 when Pillow is missing.
"""
import sys

try:
    from PIL import Image
except ImportError:
    print("Pillow is missing (Debian package python3-pil)")
    sys.exit(1)


def main():
    bmp, frame, width, height = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    raw = open(frame, "rb").read()
    image = Image.open(bmp)
    image.load()
    if image.size != (width, height):
        print("size %s, expected %dx%d" % (image.size, width, height))
        return 1
    rgb = image.convert("RGB")
    for y in range(height):
        row = (height - 1 - y) * width * 3
        for x in range(width):
            b, g, r = raw[row + 3 * x: row + 3 * x + 3]
            if rgb.getpixel((x, y)) != (r, g, b):
                print("pixel %d,%d is %s, expected %s" % (x, y, rgb.getpixel((x, y)), (r, g, b)))
                return 1
    return 0


sys.exit(main())
