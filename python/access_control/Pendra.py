"""Fingerprint recognition, through the recognition library (libPendra).

:class:`ProcTemp` mirrors the library's class: images in (an :class:`Image`, anything with
width, height and pixels, or a 2-D NumPy array), templates (828 bytes) and FP codes as
bytes; a negative status raises :class:`RecognitionError` with the status and its name.
Each call does its work without the interpreter lock, so threads process images and match
templates in parallel on different ProcTemp objects; calls on one object wait for each
other. :func:`identify` scores one image against a list of templates on several threads.
"""

import collections
import concurrent.futures
import heapq

from . import _pendra, _result_codes
from ._errors import RecognitionError, names_by_number
from ._image import Image, image_arguments

__all__ = [
    "ProcTemp", "RecognitionError", "Image", "Match", "identify", "STATUS_NAMES",
    "TEMPLATE_SIZE", "TEMPLATE_COMPLETE",
]

TEMPLATE_SIZE = _pendra.TEMPLATE_SIZE
_STATUS_NUMBERS = dict(_result_codes.PENDRA)
# CreateTemplate's result when the template is final.
TEMPLATE_COMPLETE = _STATUS_NUMBERS["kTemplateComplete"]

# The failures of pendra::Status (pendra.h). -4 is kWrongRecordCount for
# GetQualityTemplate and kCodeRejected elsewhere.
STATUS_NAMES = {
    number: name for number, name in names_by_number(_result_codes.PENDRA).items() if number < 0
}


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


def identify(image, templates, threads=1, top=1, image_type=0, match_threshold=40):
    """The best scores of `image` against `templates` (a sequence of 828-byte templates),
    as Match(index, score), best first, ties in list order; `top` of them (None: all).

    With `threads` above 1 the list is split into that many parts, each scored on a thread
    of its own by a ProcTemp of its own (IdentifyInit on the image, then IdentifyFind over
    its part), so the work runs on that many cores at once. The scores are those of the
    loop IdentifyInit, IdentifyFind per template on one object.
    """
    if threads < 1:
        raise ValueError(f"threads must be 1 or more, got {threads}")
    pixels, width, height = image_arguments(image)
    gallery = memoryview(_gallery(templates)).cast("B")
    count = len(gallery) // TEMPLATE_SIZE
    if len(gallery) % TEMPLATE_SIZE:
        raise ValueError(f"the templates are not a whole number of {TEMPLATE_SIZE}-byte templates")
    if count == 0:
        return []
    parts = min(threads, count)
    bounds = [count * part // parts for part in range(parts + 1)]

    def score(part):
        first, last = bounds[part], bounds[part + 1]
        proc = _pendra.ProcTemp(image_type, match_threshold)
        _checked("IdentifyInit", proc.identify_init(pixels, width, height))
        scores = proc.identify_find_all(gallery[first * TEMPLATE_SIZE : last * TEMPLATE_SIZE])
        _check_scores(scores, first)
        return scores

    if parts == 1:
        scores = score(0)
    else:
        with concurrent.futures.ThreadPoolExecutor(max_workers=parts) as pool:
            scores = [s for part_scores in pool.map(score, range(parts)) for s in part_scores]

    def order(index):  # best first, ties in list order
        return -scores[index], index

    if top is None:
        ranked = sorted(range(count), key=order)
    else:
        ranked = heapq.nsmallest(top, range(count), key=order)
    return [Match(index, scores[index]) for index in ranked]
