"""Grey images as the libraries hand them over: width x height bytes, row 0 first."""


class Image:
    """An 8-bit grey image: ``width``, ``height`` and ``pixels`` (bytes, row 0 first).

    ``to_numpy()`` and ``to_pil()`` convert it when NumPy or PIL are installed; neither is
    needed for anything else. ``Image.from_numpy`` and ``Image.from_pil`` go the other way.
    """

    __slots__ = ("width", "height", "pixels")

    def __init__(self, width, height, pixels):
        pixels = bytes(pixels)
        if width < 0 or height < 0 or len(pixels) != width * height:
            raise ValueError(
                f"an image of {width} x {height} has {width * height} bytes, got {len(pixels)}"
            )
        self.width = width
        self.height = height
        self.pixels = pixels

    def __repr__(self):
        return f"Image({self.width} x {self.height})"

    def __eq__(self, other):
        if not isinstance(other, Image):
            return NotImplemented
        return (self.width, self.height, self.pixels) == (other.width, other.height, other.pixels)

    __hash__ = None

    def centred(self, width, height):
        """The window of width x height centred on the image, white where the image ends: a
        scan of another size as a terminal's sensor would give it."""
        left, top = (self.width - width) // 2, (self.height - height) // 2
        first, last = max(left, 0), min(left + width, self.width)
        rows = []
        for y in range(top, top + height):
            if 0 <= y < self.height:
                row = self.pixels[y * self.width + first : y * self.width + last]
                rows.append(b"\xff" * (first - left) + row + b"\xff" * (left + width - last))
            else:
                rows.append(b"\xff" * width)
        return Image(width, height, b"".join(rows))

    def to_numpy(self):
        """The pixels as a (height, width) uint8 NumPy array (a copy)."""
        numpy = _optional("numpy", "python3-numpy")
        pixels = numpy.frombuffer(self.pixels, dtype=numpy.uint8)
        return pixels.reshape(self.height, self.width).copy()

    def to_pil(self):
        """The image as a PIL image of mode "L"."""
        pil = _optional("PIL.Image", "python3-pil")
        return pil.frombytes("L", (self.width, self.height), self.pixels)

    @classmethod
    def from_numpy(cls, array):
        """An image from a 2-D array of grey values 0..255 (rows first)."""
        if len(array.shape) != 2:
            raise ValueError(f"a grey image is a 2-D array, got shape {array.shape}")
        height, width = array.shape
        numpy = _optional("numpy", "python3-numpy")
        return cls(width, height, numpy.ascontiguousarray(array, dtype=numpy.uint8).tobytes())

    @classmethod
    def from_pil(cls, picture):
        """An image from a PIL image (converted to grey first)."""
        grey = picture.convert("L")
        return cls(grey.width, grey.height, grey.tobytes())

    @classmethod
    def from_pgm(cls, data):
        """An image from the bytes of a binary PGM file ("P5", maxval 255)."""
        fields = []
        position = 0
        while len(fields) < 4:
            while position < len(data) and data[position : position + 1].isspace():
                position += 1
            if data[position : position + 1] == b"#":
                position = data.index(b"\n", position)
                continue
            end = position
            while end < len(data) and not data[end : end + 1].isspace():
                end += 1
            if end == position:
                raise ValueError("not a binary PGM file: its header ends early")
            fields.append(data[position:end])
            position = end
        if fields[0] != b"P5" or fields[3] != b"255":
            raise ValueError("not a binary PGM file of maxval 255")
        width, height = int(fields[1]), int(fields[2])
        pixels = data[position + 1 : position + 1 + width * height]
        return cls(width, height, pixels)


def _optional(module, package):
    import importlib

    try:
        return importlib.import_module(module)
    except ImportError as error:
        raise ImportError(
            f"{module} is not installed (Debian package {package}); Image.pixels holds the bytes"
        ) from error


def image_arguments(image):
    """(pixels, width, height) of an Image, of anything with width, height and pixels, or of
    a 2-D NumPy array."""
    if hasattr(image, "pixels") and hasattr(image, "width") and hasattr(image, "height"):
        return image.pixels, image.width, image.height
    if hasattr(image, "shape") and hasattr(image, "tobytes"):
        converted = Image.from_numpy(image)
        return converted.pixels, converted.width, converted.height
    raise TypeError(
        f"an image is an access_control.Image or a 2-D array, got {type(image).__name__}")
