"""Fingerprint recognition, through the recognition library (libPendra).

:class:`ProcTemp` mirrors the library's class: images in (an :class:`Image`, anything with
width, height and pixels, or a 2-D NumPy array), templates (828 bytes) and FP codes as
bytes; a negative status raises :class:`RecognitionError` with the status and its name.
Each call does its work without the interpreter lock, so threads process images and match
templates in parallel on different ProcTemp objects; calls on one object wait for each
other.

:class:`Gallery` holds enrolled templates under ids of the caller's choosing and identifies
an image among all of them: the image is processed once, then scored against every
template on several cores. :func:`identify` does the same for a list of templates.
"""

import collections

from . import _pendra, _result_codes
from ._arguments import integer
from ._errors import RecognitionError, names_by_number
from ._image import Image, image_arguments

__all__ = [
    "ProcTemp", "Gallery", "RecognitionError", "Image", "Match", "GalleryMatch", "Matches",
    "identify", "STATUS_NAMES", "TEMPLATE_SIZE", "TEMPLATE_COMPLETE",
]

TEMPLATE_SIZE = _pendra.TEMPLATE_SIZE
_STATUS_NUMBERS = dict(_result_codes.PENDRA)
# CreateTemplate's result when the template is final.
TEMPLATE_COMPLETE = _STATUS_NUMBERS["kTemplateComplete"]

# The failures of pendra::Status and of the gallery (pendra.h). -4 is kWrongRecordCount
# for GetQualityTemplate and kCodeRejected elsewhere.
STATUS_NAMES = {
    number: name
    for number, name in names_by_number(_result_codes.PENDRA + _result_codes.PENDRA_GALLERY).items()
    if number < 0
}

# The ranges of the library's integer parameters (pendra.h).
_INT16 = (-(1 << 15), (1 << 15) - 1)
_INT32 = (-(1 << 31), (1 << 31) - 1)
_INT64 = (-(1 << 63), (1 << 63) - 1)


def status_name(code, call=""):
    """The name of a status code of pendra.h."""
    if call == "GetQualityTemplate" and code == _STATUS_NUMBERS["kWrongRecordCount"]:
        return "kWrongRecordCount"
    return STATUS_NAMES.get(code, "unknown status")


def _checked(call, result, detail=""):
    if result < 0:
        raise RecognitionError(call, result, status_name(result, call), detail)
    return result


class ProcTemp:
    """A recognition context: ``ProcTemp(image_type, match_threshold)``.

    `image_type` chooses the processing variant of the sensor (1: contrast divisor 5, 2: one
    enhancement pass, 3: light ridges, 4: contrast divisor 7, other values the default);
    `match_threshold` is the neighbourhood agreement in percent two minutiae must exceed to
    count as the same.
    """

    def __init__(self, image_type=0, match_threshold=40):
        self.image_type = image_type
        self.match_threshold = match_threshold
        self._proc = _pendra.ProcTemp(image_type, match_threshold)

    def __repr__(self):
        return f"ProcTemp({self.image_type}, {self.match_threshold})"

    @property
    def status(self):
        """The library's status: the result of the last call."""
        return self._proc.status

    def create_template(self, image, template, counter):
        """CreateTemplate: one enrolment step. `template` is a bytearray of 828 bytes that
        keeps the template of the moment between steps; `counter` 0 starts an enrolment.
        Returns (result, counter): result 1 when the template in `template` is final, 0 not
        yet. Raises for a refused step, and for an image that could not be processed (the
        library's 0 with a negative status): the enrolment may go on with the next image."""
        pixels, width, height = image_arguments(image)
        result, counter = self._proc.create_template(pixels, width, height, template, counter)
        _checked("CreateTemplate", result)
        if result == 0 and self._proc.status < 0:
            _checked("CreateTemplate", self._proc.status, " (the image was not processed)")
        return result, counter

    def create_fp_code(self, image):
        """CreateFPCode: the FP code of the image (12 + 8 x n bytes for n minutiae)."""
        pixels, width, height = image_arguments(image)
        result, code = self._proc.create_fp_code(pixels, width, height)
        _checked("CreateFPCode", result)
        return code

    def verify(self, image, template):
        """Verify: the score 0..100 of the image against the template."""
        pixels, width, height = image_arguments(image)
        return _checked("Verify", self._proc.verify(pixels, width, height, template))

    def verify_fp_code(self, code, template):
        """VerifyFPCode: the score 0..100 of the FP code against the template."""
        return _checked("VerifyFPCode", self._proc.verify_fp_code(code, template))

    def identify_init(self, image):
        """IdentifyInit: processes the live image of an identification."""
        pixels, width, height = image_arguments(image)
        _checked("IdentifyInit", self._proc.identify_init(pixels, width, height))

    def identify_find(self, template):
        """IdentifyFind: the score 0..100 of the IdentifyInit image against one template."""
        return _checked("IdentifyFind", self._proc.identify_find(template))

    def identify_find_all(self, templates):
        """IdentifyFind for each template in turn, in one call into the library: the scores
        in order (a template the library rejects raises, naming its index)."""
        scores = self._proc.identify_find_all(_gallery(templates))
        _check_scores(scores, 0)
        return scores

    def get_length_template(self, template):
        """GetLengthTemplate: 828 for a sound template."""
        return _checked("GetLengthTemplate", self._proc.get_length_template(template))

    def get_quality_template(self, template):
        """GetQualityTemplate: the mean of the template's 12 occurrence percentages."""
        return _checked("GetQualityTemplate", self._proc.get_quality_template(template))

    def get_out_image(self):
        """GetOutPointer: the skeleton of the last processed image as an Image (minutiae and
        their direction points marked 200), or None when none was processed since the
        working set was started."""
        out = self._proc.get_out_image()
        return None if out is None else Image(*out)


def _gallery(templates):
    """Templates laid end to end: one bytes object, or a sequence of 828-byte templates."""
    if isinstance(templates, (bytes, bytearray, memoryview)):
        return templates
    parts = [bytes(t) for t in templates]
    for index, part in enumerate(parts):
        if len(part) != TEMPLATE_SIZE:
            raise ValueError(f"template {index} has {len(part)} bytes, not {TEMPLATE_SIZE}")
    return b"".join(parts)


def _check_scores(scores, first_index):
    for offset, score in enumerate(scores):
        if score < 0:
            _checked("IdentifyFind", score, f" (template {first_index + offset})")


Match = collections.namedtuple("Match", "index score")
Match.__doc__ = "A template's place in the list given to identify, and its score."

GalleryMatch = collections.namedtuple("GalleryMatch", "id score")
GalleryMatch.__doc__ = "A template's id in a Gallery, and its score."


class Matches(list):
    """The matches of an identification, best first, and ``scored``: the number of
    templates the image was scored against (the gallery's size at that moment)."""

    def __init__(self, matches, scored):
        super().__init__(matches)
        self.scored = scored


class Gallery:
    """Enrolled templates under ids of the caller's choosing (any 64-bit integer), and an
    identification that processes the image once and scores it against all of them:
    ``Gallery(image_type=0, match_threshold=40)``, the two as for :class:`ProcTemp`.

    Every score is the one ProcTemp's IdentifyInit and IdentifyFind give for that template
    with the same image type and threshold. A template is checked once, when added.

    Threads: identifications on one gallery run side by side, each on as many cores as it
    asks for, and without the interpreter lock; add and remove wait until no
    identification runs, and identifications wait for them. ``len(gallery)`` is the number
    of templates.
    """

    def __init__(self, image_type=0, match_threshold=40):
        self.image_type = integer(image_type, "image_type", *_INT16, "Gallery")
        self.match_threshold = integer(match_threshold, "match_threshold", *_INT16, "Gallery")
        self._gallery = _pendra.Gallery(self.image_type, self.match_threshold)

    def __repr__(self):
        return (f"<Gallery image_type={self.image_type} match_threshold={self.match_threshold}"
                f" of {len(self)} templates>")

    def __len__(self):
        return self._gallery.size()

    def add(self, id, template):  # pylint: disable=redefined-builtin
        """Enrols `template` (828 bytes) under `id`. Raises RecognitionError with
        kTemplateRejected for a template that fails its check, kIdTaken for an id already
        enrolled (remove it first to replace it); the gallery is then unchanged."""
        id = integer(id, "id", *_INT64, "Gallery.add")
        _checked("Gallery.add", self._gallery.add(id, template), f" (id {id})")

    def remove(self, id):  # pylint: disable=redefined-builtin
        """Removes the template enrolled under `id`; RecognitionError with kUnknownId when
        there is none."""
        id = integer(id, "id", *_INT64, "Gallery.remove")
        _checked("Gallery.remove", self._gallery.remove(id), f" (id {id})")

    def identify(self, image, top=1, threads=0):
        """The best `top` matches of `image` (None: every template), as GalleryMatch(id,
        score), best first, ties in ascending id, in a :class:`Matches` list that also
        tells how many templates were scored. `threads` 0 uses one per core, else that
        many (at most one per template, and at most 64). An image the library cannot take
        (width or height outside 16..4096) raises RecognitionError with kBadArgument."""
        pixels, width, height = image_arguments(image)
        wanted = _INT32[1] if top is None else integer(top, "top", 0, _INT32[1],
                                                        "Gallery.identify")
        threads = integer(threads, "threads", 0, _INT32[1], "Gallery.identify")
        return _identified(self._gallery, pixels, width, height, threads, wanted, GalleryMatch)


def _identified(gallery, pixels, width, height, threads, wanted, match):
    found, matches, scored = gallery.identify(pixels, width, height, threads, wanted)
    _checked("Gallery.identify", found)
    return Matches([match(*pair) for pair in matches], scored)


def identify(image, templates, threads=1, top=1, image_type=0, match_threshold=40):
    """The best scores of `image` against `templates` (a sequence of 828-byte templates),
    as Match(index, score), best first, ties in list order; `top` of them (None: all).

    The templates become a gallery for the call, each under its index, and the image is
    processed once and scored against them on `threads` threads. The scores are those of
    the loop IdentifyInit, IdentifyFind per template on one ProcTemp. A template that
    fails its check raises RecognitionError naming its index. To identify many images
    against the same templates, a :class:`Gallery` kept between them saves checking the
    templates again.
    """
    if threads < 1:
        raise ValueError(f"threads must be 1 or more, got {threads}")
    pixels, width, height = image_arguments(image)
    joined = _gallery(templates)
    size = memoryview(joined).nbytes
    if size % TEMPLATE_SIZE:
        raise ValueError(f"the templates are not a whole number of {TEMPLATE_SIZE}-byte templates")
    count = size // TEMPLATE_SIZE
    if count == 0:
        return []
    gallery = _pendra.Gallery(integer(image_type, "image_type", *_INT16, "identify"),
                              integer(match_threshold, "match_threshold", *_INT16, "identify"))
    status, added = gallery.add_consecutive(0, joined)
    _checked("Gallery.add", status, f" (template {added})")
    # As many matches as asked for, all of them at most; none for a top below 1.
    wanted = count if top is None else max(0, min(integer(top, "top", *_INT64, "identify"), count))
    return list(_identified(gallery, pixels, width, height, min(threads, count), wanted, Match))
