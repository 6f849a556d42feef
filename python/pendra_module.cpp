// access_control._pendra: the recognition library's ProcTemp and gallery for Python.
//
// The results are the library's own 16-bit values, unchanged; access_control.Pendra turns
// the negative ones into exceptions. What the library would read or write past a caller's
// buffer is refused here with ValueError before the library sees it: an image of other
// than width x height bytes, a template of other than 828 bytes, an FP code shorter than
// its header says, an enrolment output that is not a writable 828-byte buffer.
//
// Every call copies its input into buffers of its own while it holds the interpreter lock,
// then releases the lock for the library's work, so that threads of one process process
// images and match templates in parallel on different objects. Calls on one object must
// not overlap in the library: each object serialises them with a mutex of its own, taken
// without the interpreter lock, so a thread waiting for the object never stalls the others.
// A gallery needs no such mutex: the library lets identifications on one gallery run side
// by side and makes adds and removes wait for them.
#include <Python.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ProcTemp.h"
#include "pendra.h"

namespace py = pybind11;

namespace {

using Bytes = std::vector<unsigned char>;

// The FP code's layout, as the library writes and checks it: a 12-byte header with the
// total length (bytes 6-7) and the minutia count (bytes 8-9), little-endian, then 8 bytes
// per minutia. An image yields at most 4094 minutiae; a code read may claim up to 4096.
constexpr std::size_t kCodeHeaderSize = 12;
constexpr std::size_t kCodeRecordSize = 8;
constexpr std::size_t kCodeLengthOffset = 6;
constexpr std::size_t kCodeCountOffset = 8;
constexpr std::size_t kMostWrittenMinutiae = 4094;
constexpr std::size_t kMostReadMinutiae = 4096;
constexpr std::size_t kTemplateSize = pendra::kTemplateSize;

// A contiguous buffer of the caller's (bytes, bytearray, memoryview, array of bytes),
// released when done.
class BufferView {
 public:
  BufferView(const py::handle& object, bool writable, const char* what) {
    const int flags = PyBUF_C_CONTIGUOUS | (writable ? PyBUF_WRITABLE : 0);
    if (PyObject_GetBuffer(object.ptr(), &view_, flags) != 0) {
      PyErr_Clear();
      throw py::type_error(
          std::string(what) + " must be a " +
          (writable ? "writable contiguous buffer (bytearray)" : "bytes-like object"));
    }
  }
  ~BufferView() { PyBuffer_Release(&view_); }
  BufferView(const BufferView&) = delete;
  BufferView& operator=(const BufferView&) = delete;

  std::size_t size() const { return static_cast<std::size_t>(view_.len); }
  unsigned char* data() const { return static_cast<unsigned char*>(view_.buf); }
  Bytes copy() const { return Bytes(data(), data() + size()); }

 private:
  Py_buffer view_{};
};

Bytes image_copy(const py::handle& pixels, int width, int height) {
  if (width < 0 || height < 0) throw py::value_error("image width and height must not be negative");
  BufferView view(pixels, false, "image pixels");
  const auto expected = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (view.size() != expected) {
    throw py::value_error("image of " + std::to_string(width) + " x " + std::to_string(height) +
                          " needs " + std::to_string(expected) + " bytes, got " +
                          std::to_string(view.size()));
  }
  Bytes copy = view.copy();
  // The library refuses a null image: an empty one must still point somewhere.
  if (copy.empty()) copy.resize(1);
  return copy;
}

Bytes template_copy(const py::handle& templ) {
  BufferView view(templ, false, "template");
  if (view.size() != kTemplateSize) {
    throw py::value_error("a template has " + std::to_string(kTemplateSize) + " bytes, got " +
                          std::to_string(view.size()));
  }
  return view.copy();
}

std::size_t little_endian16(const Bytes& bytes, std::size_t offset) {
  return static_cast<std::size_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

// The library reads as much of a code as its length field says, once the field agrees with
// the count and the count is within bounds; a code that does not agree with itself is
// refused after its header alone.
Bytes code_copy(const py::handle& code) {
  BufferView view(code, false, "FP code");
  if (view.size() < kCodeHeaderSize) {
    throw py::value_error("an FP code has at least " + std::to_string(kCodeHeaderSize) +
                          " bytes, got " + std::to_string(view.size()));
  }
  Bytes copy = view.copy();
  const std::size_t length = little_endian16(copy, kCodeLengthOffset);
  const std::size_t count = little_endian16(copy, kCodeCountOffset);
  if (count <= kMostReadMinutiae && length == kCodeHeaderSize + kCodeRecordSize * count &&
      copy.size() != length) {
    throw py::value_error("FP code of " + std::to_string(count) + " minutiae has " +
                          std::to_string(length) + " bytes, got " + std::to_string(copy.size()));
  }
  return copy;
}

// Templates laid end to end, 828 bytes each.
Bytes gallery_copy(const py::handle& gallery) {
  BufferView view(gallery, false, "template gallery");
  if (view.size() % kTemplateSize != 0) {
    throw py::value_error("a gallery is a whole number of " + std::to_string(kTemplateSize) +
                          "-byte templates, got " + std::to_string(view.size()) + " bytes");
  }
  return view.copy();
}

py::bytes as_bytes(const Bytes& bytes, std::size_t size) {
  return {reinterpret_cast<const char*>(bytes.data()), size};
}

class Recogniser {
 public:
  Recogniser(short image_type, short match_threshold) : proc_(image_type, match_threshold) {}

  // One enrolment step. The caller's 828-byte output keeps the template of the moment
  // between steps, as the library expects of its output buffer.
  std::pair<short, short> create_template(const py::handle& pixels, int width, int height,
                                          const py::handle& templ, short counter) {
    Bytes image = image_copy(pixels, width, height);
    BufferView output(templ, true, "template output");
    if (output.size() != kTemplateSize) {
      throw py::value_error("the template output must hold " + std::to_string(kTemplateSize) +
                            " bytes, got " + std::to_string(output.size()));
    }
    Bytes work = output.copy();
    short result = 0;
    {
      py::gil_scoped_release unlocked;
      const std::lock_guard<std::mutex> own(busy_);
      result = proc_.CreateTemplate(image.data(), width, height, work.data(), counter);
      note_image(result, width, height);
    }
    std::memcpy(output.data(), work.data(), kTemplateSize);
    return {result, counter};
  }

  // The code's length (or a negative status) and the code itself.
  std::pair<short, py::bytes> create_fp_code(const py::handle& pixels, int width, int height) {
    Bytes image = image_copy(pixels, width, height);
    Bytes code(kCodeHeaderSize + kCodeRecordSize * kMostWrittenMinutiae);
    short result = 0;
    {
      py::gil_scoped_release unlocked;
      const std::lock_guard<std::mutex> own(busy_);
      result = proc_.CreateFPCode(image.data(), width, height, code.data());
      note_image(result, width, height);
    }
    return {result, as_bytes(code, result > 0 ? static_cast<std::size_t>(result) : 0)};
  }

  short verify(const py::handle& pixels, int width, int height, const py::handle& templ) {
    Bytes image = image_copy(pixels, width, height);
    Bytes stored = template_copy(templ);
    py::gil_scoped_release unlocked;
    const std::lock_guard<std::mutex> own(busy_);
    const short result = proc_.Verify(image.data(), width, height, stored.data());
    note_image(result, width, height);
    return result;
  }

  short verify_fp_code(const py::handle& code, const py::handle& templ) {
    Bytes live = code_copy(code);
    Bytes stored = template_copy(templ);
    py::gil_scoped_release unlocked;
    const std::lock_guard<std::mutex> own(busy_);
    return proc_.VerifyFPCode(live.data(), stored.data());
  }

  short identify_init(const py::handle& pixels, int width, int height) {
    Bytes image = image_copy(pixels, width, height);
    py::gil_scoped_release unlocked;
    const std::lock_guard<std::mutex> own(busy_);
    const short result = proc_.IdentifyInit(image.data(), width, height);
    note_image(result, width, height);
    return result;
  }

  short identify_find(const py::handle& templ) {
    Bytes stored = template_copy(templ);
    py::gil_scoped_release unlocked;
    const std::lock_guard<std::mutex> own(busy_);
    return proc_.IdentifyFind(stored.data());
  }

  // IdentifyFind over templates laid end to end: the loop an application writes in C++,
  // one release of the interpreter lock for all of them. Results in gallery order.
  std::vector<short> identify_find_all(const py::handle& gallery) {
    Bytes stored = gallery_copy(gallery);
    std::vector<short> scores(stored.size() / kTemplateSize);
    py::gil_scoped_release unlocked;
    const std::lock_guard<std::mutex> own(busy_);
    for (std::size_t i = 0; i < scores.size(); ++i) {
      scores[i] = proc_.IdentifyFind(stored.data() + i * kTemplateSize);
    }
    return scores;
  }

  short get_length_template(const py::handle& templ) {
    Bytes stored = template_copy(templ);
    py::gil_scoped_release unlocked;
    const std::lock_guard<std::mutex> own(busy_);
    return proc_.GetLengthTemplate(stored.data());
  }

  short get_quality_template(const py::handle& templ) {
    Bytes stored = template_copy(templ);
    py::gil_scoped_release unlocked;
    const std::lock_guard<std::mutex> own(busy_);
    return proc_.GetQualityTemplate(stored.data());
  }

  // The skeleton of the last processed image with its width and height, or None when the
  // working set has no processed image.
  py::object get_out_image() {
    Bytes skeleton;
    int width = 0;
    int height = 0;
    {
      py::gil_scoped_release unlocked;
      const std::lock_guard<std::mutex> own(busy_);
      if (const unsigned char* out = proc_.GetOutPointer(); out != nullptr) {
        width = out_width_;
        height = out_height_;
        skeleton.assign(out, out + static_cast<std::ptrdiff_t>(width) * height);
      }
    }
    if (width == 0) return py::none();
    return py::make_tuple(width, height, as_bytes(skeleton, skeleton.size()));
  }

  short status() {
    py::gil_scoped_release unlocked;
    const std::lock_guard<std::mutex> own(busy_);
    return proc_.status;
  }

 private:
  // The geometry of the image whose skeleton GetOutPointer gives: that of the last call
  // that took an image, unless the library refused it before any work.
  void note_image(short result, int width, int height) {
    if (result != pendra::kBadArgument) {
      out_width_ = width;
      out_height_ = height;
    }
  }

  std::mutex busy_;
  ProcTemp proc_;
  int out_width_ = 0;
  int out_height_ = 0;
};

// pendra::Gallery without the interpreter lock. Integers come checked from
// access_control.Pendra; buffers are checked and copied here.
class GalleryObject {
 public:
  GalleryObject(std::int16_t image_type, std::int16_t match_threshold)
      : gallery_(image_type, match_threshold) {}

  std::int32_t add(std::int64_t id, const py::handle& templ) {
    Bytes stored = template_copy(templ);
    py::gil_scoped_release unlocked;
    return gallery_.add(id, stored.data());
  }

  // Templates laid end to end under the ids first_id, first_id + 1, ...: the way a list
  // becomes a gallery in one release of the interpreter lock. Stops at the first refusal:
  // (0 or its status, the number added).
  std::pair<std::int32_t, std::size_t> add_consecutive(std::int64_t first_id,
                                                       const py::handle& templates) {
    Bytes stored = gallery_copy(templates);
    const std::size_t count = stored.size() / kTemplateSize;
    py::gil_scoped_release unlocked;
    for (std::size_t i = 0; i < count; ++i) {
      const std::int32_t result =
          gallery_.add(first_id + static_cast<std::int64_t>(i), stored.data() + i * kTemplateSize);
      if (result != pendra::kOk) return {result, i};
    }
    return {pendra::kOk, count};
  }

  std::int32_t remove(std::int64_t id) {
    py::gil_scoped_release unlocked;
    return gallery_.remove(id);
  }

  std::int64_t size() const {
    py::gil_scoped_release unlocked;
    return gallery_.size();
  }

  // (the number of matches or a negative status, [(id, score)] best first, the number of
  // templates scored). The library fills as many matches as it is given room for, so the
  // room is the gallery's size when k asks for more; should the gallery grow before the
  // identification takes it, it runs again with the room it then needs.
  py::tuple identify(const py::handle& pixels, int width, int height, std::int32_t threads,
                     std::int32_t k) {
    Bytes image = image_copy(pixels, width, height);
    std::vector<pendra_match> best;
    std::int64_t scored = 0;
    std::int32_t found = 0;
    {
      py::gil_scoped_release unlocked;
      std::int64_t room = std::min<std::int64_t>(k, gallery_.size());
      for (;;) {
        found = gallery_.identify(image.data(), width, height, threads,
                                  static_cast<std::int32_t>(room), best, &scored);
        if (found < 0 || room >= std::min<std::int64_t>(k, scored)) break;
        room = std::min<std::int64_t>(k, scored);
      }
    }
    py::list matches;
    for (const pendra_match& match : best) matches.append(py::make_tuple(match.id, match.score));
    return py::make_tuple(found, matches, scored);
  }

 private:
  pendra::Gallery gallery_;
};

}  // namespace

PYBIND11_MODULE(_pendra, module) {
  module.doc() =
      "The recognition library's ProcTemp with its own results; see access_control.Pendra.";
  module.attr("TEMPLATE_SIZE") = kTemplateSize;
  module.attr("LARGEST_FP_CODE") = kCodeHeaderSize + kCodeRecordSize * kMostWrittenMinutiae;

  py::class_<Recogniser>(module, "ProcTemp")
      .def(py::init<short, short>(), py::arg("image_type"), py::arg("match_threshold"))
      .def("create_template", &Recogniser::create_template, py::arg("pixels"), py::arg("width"),
           py::arg("height"), py::arg("template"), py::arg("counter"),
           "CreateTemplate: (result, counter); writes the template into `template`.")
      .def("create_fp_code", &Recogniser::create_fp_code, py::arg("pixels"), py::arg("width"),
           py::arg("height"), "CreateFPCode: (result, code bytes).")
      .def("verify", &Recogniser::verify, py::arg("pixels"), py::arg("width"), py::arg("height"),
           py::arg("template"), "Verify: the score or a negative status.")
      .def("verify_fp_code", &Recogniser::verify_fp_code, py::arg("code"), py::arg("template"),
           "VerifyFPCode: the score or a negative status.")
      .def("identify_init", &Recogniser::identify_init, py::arg("pixels"), py::arg("width"),
           py::arg("height"), "IdentifyInit: 0 or a negative status.")
      .def("identify_find", &Recogniser::identify_find, py::arg("template"),
           "IdentifyFind: the score or a negative status.")
      .def("identify_find_all", &Recogniser::identify_find_all, py::arg("gallery"),
           "IdentifyFind for each 828-byte template of `gallery`, in order.")
      .def("get_length_template", &Recogniser::get_length_template, py::arg("template"))
      .def("get_quality_template", &Recogniser::get_quality_template, py::arg("template"))
      .def("get_out_image", &Recogniser::get_out_image,
           "GetOutPointer: (width, height, skeleton bytes) or None.")
      .def_property_readonly("status", &Recogniser::status);

  py::class_<GalleryObject>(module, "Gallery")
      .def(py::init<std::int16_t, std::int16_t>(), py::arg("image_type"),
           py::arg("match_threshold"))
      .def("add", &GalleryObject::add, py::arg("id"), py::arg("template"),
           "pendra_gallery_add: 0 or a negative status.")
      .def("add_consecutive", &GalleryObject::add_consecutive, py::arg("first_id"),
           py::arg("templates"),
           "The 828-byte templates of `templates` under first_id, first_id + 1, ...: "
           "(0 or the first refusal's status, the number added).")
      .def("remove", &GalleryObject::remove, py::arg("id"),
           "pendra_gallery_remove: 0 or a negative status.")
      .def("size", &GalleryObject::size, "pendra_gallery_size.")
      .def("identify", &GalleryObject::identify, py::arg("pixels"), py::arg("width"),
           py::arg("height"), py::arg("threads"), py::arg("k"),
           "pendra_gallery_identify: (matches found or a negative status, [(id, score)], "
           "templates scored).");
}
