"""access_control.Pendra on real fingerprint scans: ProcTemp's methods with their status
codes as exceptions, sizes checked before the library reads, identification across
threads and in a Gallery giving the scores of the plain loop, and the work done without
the interpreter lock."""

import os
import threading
import time

import pytest

from access_control import Image, Pendra, RecognitionError

TEMPLATE_SIZE = Pendra.TEMPLATE_SIZE
# The scans stand in for a type 321 terminal's pictures, as in the library's own tests.
WIDTH, HEIGHT = 300, 256


DATA_SETS = ("fvc2002-db2b", "fvc2002-db3b")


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


# ---- Gallery ------------------------------------------------------------------------------

# Ids of every kind a caller may choose: negative, zero, beyond 32 bits, out of order. The
# second copy of each template ties with the first, so the order of ties shows.
IDS = (50, -3, 2**40, 0, 7)
COPY_IDS = (-(2**63), 2**63 - 1, 8, 49, 6)


def filled(templates, settings=(0, 40)):
    gallery = Pendra.Gallery(*settings)
    for ids in (IDS, COPY_IDS):
        for id, template in zip(ids, templates):
            gallery.add(id, template)
    return gallery


def sample_scans():
    """Impressions 1 and 5 of every finger of both sets: the library's own tests score
    every scan; here the scores need only show that they cross into Python unchanged, and
    a build under ThreadSanitizer takes a second an image."""
    return [impression(data_set, finger, number)
            for data_set in DATA_SETS for finger in (101, 102, 103) for number in (1, 5)]


def ranked_by_loop(image, templates, settings):
    proc = Pendra.ProcTemp(*settings)
    proc.identify_init(image)
    scores = [proc.identify_find(t) for t in templates]
    matches = [Pendra.GalleryMatch(id, scores[i % len(scores)])
               for ids in (IDS, COPY_IDS) for i, id in enumerate(ids)]
    return sorted(matches, key=lambda m: (-m.score, m.id))


# Type 4 at threshold 30 scores the live image 58 against its own template, 50 by default.
@pytest.mark.parametrize("settings", [(0, 40), (4, 30)])
def test_the_gallery_scores_scans_as_the_loop_does(gallery, settings):
    templates = filled(gallery, settings)
    for number, image in enumerate(sample_scans()):
        expected = ranked_by_loop(image, gallery, settings)
        top, threads = (None, 2) if number % 2 else (3, 1)
        found = templates.identify(image, top=top, threads=threads)
        assert found == expected[:top]  # best first, ties in ascending id
        assert found.scored == len(expected) == len(templates)


def test_refusals_leave_the_gallery_as_it_was(gallery, live):
    templates = filled(gallery)
    before = templates.identify(live, top=None)
    refusals = [
        (lambda: templates.add(IDS[2], gallery[0]), "kIdTaken", -9),
        (lambda: templates.add(99, altered(gallery[0], 100, gallery[0][100] ^ 1)),
         "kTemplateRejected", -3),
        (lambda: templates.add(99, altered(gallery[0], 4, 2)), "kTemplateRejected", -3),
        (lambda: templates.remove(99), "kUnknownId", -10),
    ]
    for refused, name, code in refusals:
        with pytest.raises(RecognitionError) as failure:
            refused()
        assert (failure.value.name, failure.value.code) == (name, code)
    assert templates.identify(live, top=None) == before
    # The refused id is still free; a removed one is gone and free again.
    templates.add(99, gallery[1])
    templates.remove(99)
    with pytest.raises(RecognitionError, match="kUnknownId"):
        templates.remove(99)
    templates.remove(IDS[2])
    assert IDS[2] not in [m.id for m in templates.identify(live, top=None)]
    templates.add(IDS[2], gallery[2])
    assert templates.identify(live, top=None) == before
    assert repr(templates) == "<Gallery image_type=0 match_threshold=40 of 10 templates>"


def test_the_gallery_edges(gallery, live):
    templates = Pendra.Gallery()
    assert len(templates) == 0 and not templates
    empty = templates.identify(live, top=None)
    assert (empty, empty.scored) == ([], 0)
    templates.add(1, gallery[2])
    assert templates.identify(live, top=5) == [(1, Pendra.ProcTemp().verify(live, gallery[2]))]
    none = templates.identify(live, top=0)
    assert (none, none.scored) == ([], 0)  # nothing asked for, nothing scored
    with pytest.raises(RecognitionError) as failure:
        templates.identify(Image(8, 8, bytes(64)))
    assert (failure.value.call, failure.value.name) == ("Gallery.identify", "kBadArgument")
    with pytest.raises(RecognitionError, match="kBadArgument"):
        templates.identify(Image(5000, 16, bytes(5000 * 16)))


@pytest.mark.parametrize("call, error, message", [
    (lambda g, t, i: Pendra.Gallery(image_type=2**15), ValueError, "image_type must be"),
    (lambda g, t, i: Pendra.Gallery(match_threshold="40"), TypeError, "match_threshold must"),
    (lambda g, t, i: g.add("1", t), TypeError, r"id must be an integer, not str \(Gallery.add"),
    (lambda g, t, i: g.add(True, t), TypeError, "id must be an integer, not bool"),
    (lambda g, t, i: g.add(2**63, t), ValueError, "id must be"),
    (lambda g, t, i: g.add(1, t[:-1]), ValueError, "828 bytes, got 827"),
    (lambda g, t, i: g.add(1, t + b"\0"), ValueError, "828 bytes, got 829"),
    (lambda g, t, i: g.add(1, 828), TypeError, "template must be a bytes-like"),
    (lambda g, t, i: g.add(1, "x" * 828), TypeError, "template must be a bytes-like"),
    (lambda g, t, i: g.remove(-(2**63) - 1), ValueError, r"id must be .* \(Gallery.remove"),
    (lambda g, t, i: g.remove(1.0), TypeError, "id must be an integer, not float"),
    (lambda g, t, i: g.identify("not an image"), TypeError, "image"),
    (lambda g, t, i: g.identify(i, top=-1), ValueError, "top must be 0.."),
    (lambda g, t, i: g.identify(i, top=1.5), TypeError, "top must be an integer"),
    (lambda g, t, i: g.identify(i, threads=-1), ValueError, "threads must be 0.."),
    (lambda g, t, i: g.identify(i, threads=2**31), ValueError, "threads must be 0.."),
    (lambda g, t, i: Pendra.identify(i, [t], top="1"), TypeError, "top must be an integer"),
    (lambda g, t, i: Pendra.identify(i, [t], image_type=2**15), ValueError, "image_type"),
])
def test_wrong_gallery_arguments_are_refused_by_name(gallery, live, call, error, message):
    templates = Pendra.Gallery()
    templates.add(1, gallery[0])
    with pytest.raises(error, match=message):
        call(templates, gallery[0], live)
    assert len(templates) == 1


def test_identify_passes_its_settings_to_the_gallery(gallery, live):
    proc = Pendra.ProcTemp(4, 30)
    proc.identify_init(live)
    scores = [proc.identify_find(t) for t in gallery]
    ranked = Pendra.identify(live, gallery, threads=2, top=None, image_type=4,
                             match_threshold=30)
    assert ranked == sorted((Pendra.Match(i, s) for i, s in enumerate(scores)),
                            key=lambda m: (-m.score, m.index))
    assert Pendra.identify(live, gallery, top=-1) == []  # as heapq gave before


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


@pytest.mark.parametrize("process", ["ProcTemp.identify_init", "Gallery.identify"])
def test_image_processing_leaves_the_interpreter_to_other_threads(gallery, live, process):
    # An image that takes some tenths of a second to process in any build: its area is
    # scaled by the time the live image takes.
    proc = Pendra.ProcTemp()
    templates = filled(gallery)
    work = {"ProcTemp.identify_init": proc.identify_init,
            "Gallery.identify": templates.identify}[process]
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
        work(image)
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


def test_threads_identify_on_one_gallery_while_another_adds_and_removes(gallery, live):
    templates = filled(gallery)
    expected = templates.identify(live, top=None)
    extra = 1 << 50  # the id that comes and goes
    results = []
    failures = []
    start = threading.Barrier(3)

    def identify_repeatedly(threads):
        try:
            start.wait()
            for _ in range(4):
                results.append(templates.identify(live, top=None, threads=threads))
        except Exception as failure:  # pylint: disable=broad-except
            failures.append(failure)

    def add_and_remove():
        try:
            start.wait()
            for _ in range(20):
                templates.add(extra, gallery[2])
                templates.remove(extra)
        except Exception as failure:  # pylint: disable=broad-except
            failures.append(failure)

    workers = [threading.Thread(target=identify_repeatedly, args=(threads,))
               for threads in (1, 2)] + [threading.Thread(target=add_and_remove)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    assert failures == []
    assert len(results) == 8 and len(templates) == len(expected)
    for found in results:
        # Each identification saw the gallery before an add or after it, never in between.
        without_extra = [m for m in found if m.id != extra]
        assert without_extra == expected
        assert found.scored == len(found) == len(expected) + (len(found) > len(expected))
