"""Tiles the skimage photographs into the mosaics the benchmarks read.

usage: tile_photos.py PHOTO_DIR OUT_DIR

Writes binary PNM files (P6 colour, P5 grey, P4 bilevel) named
<content>-<width>x<height>.<ext>; a file that already exists is kept.  The
photographs are cropped to one tile size and laid in a grid, each row shifted
by one photograph, so that no two neighbouring tiles repeat and the rows look
like a large real photograph to the codec: no blank borders, no padding runs.
"""

import os
import sys

from PIL import Image

TILE = (448, 300)

COLOUR_PHOTOS = [
    "astronaut.png", "coffee.png", "chelsea.png", "rocket.jpg", "motorcycle_left.png",
    "hubble_deep_field.jpg", "retina.jpg", "ihc.png", "motorcycle_right.png",
]
GREY_PHOTOS = COLOUR_PHOTOS + ["camera.png", "moon.png", "brick.png", "grass.png", "gravel.png"]
TEXT_PAGE = "page.png"

# (content, mode, width, height).  The small ones feed the codec benchmarks,
# the large ones the load, save and whole-program comparisons.
MOSAICS = [
    ("photo-rgb", "RGB", 2048, 1024),
    ("photo-grey", "L", 2048, 2048),
    ("photo-rgb", "RGB", 4096, 4096),
    ("photo-grey", "L", 8192, 8192),
    ("text-grey", "L", 8192, 8192),
    # ImageMagick's default resource policy refuses a bilevel image this
    # large (its pixel cache would need 2 GB); the comparison records that.
    ("text-mono", "1", 16384, 16384),
]

EXTENSIONS = {"RGB": "ppm", "L": "pgm", "1": "pbm"}


def centre_crop(image, size):
    width, height = size
    left = (image.width - width) // 2
    top = (image.height - height) // 2
    return image.crop((left, top, left + width, top + height))


def photo_tiles(photo_dir, names, mode):
    tiles = []
    for name in names:
        with Image.open(os.path.join(photo_dir, name)) as image:
            image = image.convert(mode)
            if image.width < TILE[0] or image.height < TILE[1]:
                continue
            tiles.append(centre_crop(image, TILE))
    return tiles


def lay_grid(tiles, mode, width, height):
    canvas = Image.new(mode, (width, height))
    tile_width, tile_height = tiles[0].size
    for row, top in enumerate(range(0, height, tile_height)):
        for column, left in enumerate(range(0, width, tile_width)):
            canvas.paste(tiles[(row + column) % len(tiles)], (left, top))
    return canvas


def build(photo_dir, content, mode, width, height):
    if content == "photo-rgb":
        return lay_grid(photo_tiles(photo_dir, COLOUR_PHOTOS, "RGB"), "RGB", width, height)
    if content == "photo-grey":
        return lay_grid(photo_tiles(photo_dir, GREY_PHOTOS, "L"), "L", width, height)
    with Image.open(os.path.join(photo_dir, TEXT_PAGE)) as page:
        page = page.convert("L")
        grey = lay_grid([page], "L", width, height)
    if mode == "L":
        return grey
    # A scanner's bilevel output: a plain threshold, no dithering, so the white
    # margins stay long runs.
    return grey.point(lambda level: 255 if level >= 128 else 0).convert("1", dither=Image.Dither.NONE)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    photo_dir, out_dir = sys.argv[1], sys.argv[2]
    os.makedirs(out_dir, exist_ok=True)
    for content, mode, width, height in MOSAICS:
        path = os.path.join(out_dir, f"{content}-{width}x{height}.{EXTENSIONS[mode]}")
        if os.path.exists(path):
            continue
        print(f"bench-data: writing {path}", file=sys.stderr)
        image = build(photo_dir, content, mode, width, height)
        partial = path + ".part"
        image.save(partial, format="PPM")
        os.replace(partial, path)


if __name__ == "__main__":
    main()
