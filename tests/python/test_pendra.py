"""access_control.Pendra on real fingerprint scans: ProcTemp's methods with their status
codes as exceptions, sizes checked before the library reads, identification across
threads giving the scores of the plain loop, and the work done without the interpreter
lock."""

import os
import threading
import time

import pytest

from access_control import Image, Pendra, RecognitionError

TEMPLATE_SIZE = Pendra.TEMPLATE_SIZE
# The scans stand in for a type 321 terminal's pictures, as in the library's own tests.
WIDTH, HEIGHT = 300, 256


def scan(data_set, finger, impression):
    path = os.path.join(os.environ["SCANS_DIR"], data_set, f"{finger}_{impression}.pgm")
    with open(path, "rb") as file:
        return Image.from_pgm(file.read())


def impression(data_set, finger, number):
    return scan(data_set, finger, number).centred(WIDTH, HEIGHT)


def enrol(proc, data_set, finger):
    """(template, images used): impressions 1, 2, ... until the template is final."""
    template, counter = bytearray(TEMPLATE_SIZE), 0
    for number in range(1, 9):
        result, counter = proc.create_template(impression(data_set, finger, number), template,
                                               counter)
        if result == Pendra.TEMPLATE_COMPLETE:
            return bytes(template), counter
    raise AssertionError(f"{data_set} finger {finger} gave no template from 8 impressions")


@pytest.fixture(scope="module")
def gallery():
    """Templates of five fingers of the test scans, in a fixed order (finger 102 of
    fvc2002-db2b gives no template in the window of a terminal's picture)."""
    proc = Pendra.ProcTemp()
    fingers = [("fvc2002-db2b", 101), ("fvc2002-db2b", 103), ("fvc2002-db3b", 101),
               ("fvc2002-db3b", 102), ("fvc2002-db3b", 103)]
    return [enrol(proc, data_set, finger)[0] for data_set, finger in fingers]


@pytest.fixture(scope="module")
def live():
    """A later impression of fvc2002-db3b finger 101 (gallery entry 2)."""
    return impression("fvc2002-db3b", 101, 7)


# ---- Enrolment, verification, FP codes --------------------------------------------------------


def test_an_enrolment_completes_on_the_third_image_that_makes_a_template():
    proc = Pendra.ProcTemp()
    template, counter = bytearray(TEMPLATE_SIZE), 0
    result, counter = proc.create_template(impression("fvc2002-db3b", 102, 1), template, counter)
    assert (result, counter) == (0, 1)  # the first image never completes one
    assert template == bytearray(TEMPLATE_SIZE)
    results = []
    for number in range(2, 9):
        result, counter = proc.create_template(impression("fvc2002-db3b", 102, number),
                                               template, counter)
        results.append(result)
        if result == 1:
            break
    assert results[-1] == 1 and results.count(1) == 1
    assert counter == len(results) + 1
    assert proc.get_length_template(template) == TEMPLATE_SIZE
    assert 0 < proc.get_quality_template(template) <= 100
    assert proc.status == 1


def test_a_finger_scores_higher_against_its_own_template(gallery, live):
    proc = Pendra.ProcTemp()
    own, other = gallery[2], gallery[3]
    assert proc.verify(live, own) > proc.verify(live, other)
    skeleton = proc.get_out_image()
    assert (skeleton.width, skeleton.height) == (WIDTH, HEIGHT)
    assert 200 in skeleton.pixels  # the minutiae are marked
    code = proc.create_fp_code(live)
    assert (len(code) - 12) % 8 == 0 and len(code) > 12
    assert proc.verify_fp_code(code, own) > proc.verify_fp_code(code, other)


def test_images_come_as_image_objects_or_numpy_arrays(gallery, live):
    numpy = pytest.importorskip("numpy")
    proc = Pendra.ProcTemp()
    assert proc.verify(live.to_numpy(), gallery[2]) == proc.verify(live, gallery[2])
    assert isinstance(numpy.zeros(1), numpy.ndarray)


# ---- Status codes as exceptions ----------------------------------------------------------


def altered(template, offset, value):
    changed = bytearray(template)
    changed[offset] = value
    return bytes(changed)


@pytest.mark.parametrize("call, name, code", [
    (lambda p, t, i: p.get_quality_template(altered(t, 4, 2)), "kWrongVersion", -5),
    (lambda p, t, i: p.get_quality_template(altered(t, 9, 11)), "kWrongRecordCount", -4),
    (lambda p, t, i: p.get_length_template(altered(t, 9, 11)), "kTemplateRejected", -3),
    (lambda p, t, i: p.verify(i, altered(t, 100, t[100] ^ 1)), "kTemplateRejected", -3),
    (lambda p, t, i: p.identify_find(t), "kNoIdentifyImage", -7),
    (lambda p, t, i: p.create_template(i, bytearray(TEMPLATE_SIZE), 3), "kNoEnrolment", -6),
    (lambda p, t, i: p.identify_init(Image(8, 8, bytes(64))), "kBadArgument", -2),
])
def test_a_negative_status_raises_with_its_name(gallery, live, call, name, code):
    proc = Pendra.ProcTemp()
    with pytest.raises(RecognitionError) as failure:
        call(proc, gallery[0], live)
    assert (failure.value.name, failure.value.code) == (name, code)
    assert proc.status == code


def test_a_refused_template_leaves_no_processed_image(gallery, live):
    proc = Pendra.ProcTemp()
    assert proc.get_out_image() is None
    with pytest.raises(RecognitionError):
        proc.verify(live, altered(gallery[0], 4, 9))
    assert proc.get_out_image() is None


@pytest.mark.parametrize("call, error, message", [
    (lambda p, t, i: p.verify(Image(300, 1, bytes(300)), t[:-1]), ValueError, "828 bytes"),
    (lambda p, t, i: p._proc.verify(i.pixels[:-1], WIDTH, HEIGHT, t), ValueError, "76800 bytes"),
    (lambda p, t, i: p._proc.identify_init(b"", -1, 5), ValueError, "negative"),
    (lambda p, t, i: p.verify_fp_code(b"\x01" * 11, t), ValueError, "at least 12"),
    (lambda p, t, i: p.verify_fp_code(p.create_fp_code(i)[:-8], t), ValueError, "minutiae"),
    (lambda p, t, i: p.create_template(i, bytes(TEMPLATE_SIZE), 0), TypeError, "writable"),
    (lambda p, t, i: p.create_template(i, bytearray(827), 0), ValueError, "828 bytes"),
    (lambda p, t, i: p.identify_find_all(t + b"x"), ValueError, "828"),
    (lambda p, t, i: p.verify("not an image", t), TypeError, "image"),
])
def test_wrong_sizes_are_refused_before_the_library_reads(gallery, live, call, error, message):
    proc = Pendra.ProcTemp()
    with pytest.raises(error, match=message):
        call(proc, gallery[0], live)


# ---- Identification -----------------------------------------------------------------------------


def loop_scores(image, templates):
    """The loop an application writes: IdentifyInit once, IdentifyFind per template."""
    proc = Pendra.ProcTemp()
    proc.identify_init(image)
    return [proc.identify_find(t) for t in templates]


@pytest.mark.parametrize("threads, copies", [(1, 2), (2, 2), (3, 2), (12, 1)])
def test_identification_on_threads_gives_the_scores_of_the_loop(gallery, live, threads, copies):
    templates = gallery * copies  # several templates per thread, or fewer than the threads
    scores = loop_scores(live, templates)
    ranked = Pendra.identify(live, templates, threads=threads, top=None)
    assert sorted(ranked, key=lambda m: m.index) == [
        Pendra.Match(i, s) for i, s in enumerate(scores)]
    # Best first, ties in list order.
    assert [m.score for m in ranked] == sorted(scores, reverse=True)
    best = Pendra.identify(live, templates, threads=threads, top=3)
    assert best == ranked[:3]
    assert best[0] == Pendra.Match(2, scores[2])  # the finger's own template, first in the list


def test_identification_edges(gallery, live):
    assert Pendra.identify(live, []) == []
    with pytest.raises(ValueError, match="threads"):
        Pendra.identify(live, gallery, threads=0)
    with pytest.raises(ValueError, match="template 1 has"):
        Pendra.identify(live, [gallery[0], gallery[1][:100]])
    with pytest.raises(RecognitionError, match=r"template 4\)"):
        Pendra.identify(live, gallery[:4] + [altered(gallery[4], 4, 7)], threads=2)
    proc = Pendra.ProcTemp()
    proc.identify_init(live)
    assert proc.identify_find_all(gallery) == loop_scores(live, gallery)


# ---- Threads ----------------------------------------------------------------------------------


def tiled_image(side):
    """A side x side image tiled with scans."""
    tiles = [impression("fvc2002-db3b", finger, number)
             for finger in (101, 102, 103) for number in range(1, 7)]
    across, down = -(-side // WIDTH), -(-side // HEIGHT)
    rows = []
    for tile_row in range(down):
        for y in range(HEIGHT):
            row = b"".join(
                tiles[(tile_row * across + column) % len(tiles)].pixels[y * WIDTH : (y + 1) * WIDTH]
                for column in range(across))
            rows.append(row[:side])
    return Image(side, side, b"".join(rows[:side]))


def test_image_processing_leaves_the_interpreter_to_other_threads(live):
    # An image that takes some tenths of a second to process in any build: its area is
    # scaled by the time the live image takes.
    proc = Pendra.ProcTemp()
    started = time.monotonic()
    proc.identify_init(live)
    per_pixel = (time.monotonic() - started) / (WIDTH * HEIGHT)
    image = tiled_image(min(max(int((0.2 / per_pixel) ** 0.5), 2 * WIDTH), 2000))
    seen = []  # when the other thread ran
    stop = threading.Event()

    def note_the_time():
        while not stop.is_set():
            seen.append(time.monotonic())
            time.sleep(0.001)

    other = threading.Thread(target=note_the_time)
    other.start()
    try:
        started = time.monotonic()
        proc.identify_init(image)
        ended = time.monotonic()
    finally:
        stop.set()
        other.join()
    # Had the call held the interpreter lock, the other thread could have run only just
    # before it began and just after it ended, never in its middle third.
    third = (ended - started) / 3
    assert any(started + third < moment < ended - third for moment in seen)


def test_calls_on_one_object_from_two_threads_wait_for_each_other(gallery, live):
    proc = Pendra.ProcTemp()
    expected = Pendra.ProcTemp().verify(live, gallery[2])
    scores = []

    def verify_repeatedly():
        for _ in range(3):
            scores.append(proc.verify(live, gallery[2]))

    threads = [threading.Thread(target=verify_repeatedly) for _ in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert scores == [expected] * 6
