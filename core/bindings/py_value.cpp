#include "core/bindings/py_value.hpp"

#include "core/shading_text.hpp"
#include "core/work_bounds.hpp"
#include "platform/bounds.hpp"
#include "platform/codec/utf8.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorla::python {
namespace {

namespace py = pybind11;

// A new reference, or the Python error being raised as a reading failure.
py::object checked(PyObject* owned) {
  if (!owned) throw take_python_error();
  return py::reinterpret_steal<py::object>(owned);
}

// A lone surrogate (which Python strings may hold, UTF-8 may not) reads as U+FFFD, the character
// every output then shows in its place; anything else in the string is kept.
std::string utf8_replacing_surrogates(py::handle str) {
  PyObject* o = str.ptr();
  const int kind = PyUnicode_KIND(o);
  const void* data = PyUnicode_DATA(o);
  const Py_ssize_t n = PyUnicode_GET_LENGTH(o);
  std::string out;
  out.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    Py_UCS4 c = PyUnicode_READ(kind, data, i);
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    codec::append_utf8(out, c);
  }
  return out;
}

std::string utf8(py::handle str) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(str.ptr(), &size);
  if (data) return std::string(data, static_cast<std::size_t>(size));
  if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw take_python_error();
  PyErr_Clear();
  return utf8_replacing_surrogates(str);
}

std::string text_of(py::handle o, PyObject* (*f)(PyObject*)) {
  auto s = py::reinterpret_steal<py::object>(f(o.ptr()));
  if (!s) {
    PyErr_Clear();
    return "<unprintable>";
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(s.ptr(), &size);
  if (!data) {
    PyErr_Clear();
    return "<unprintable>";
  }
  return std::string(data, static_cast<std::size_t>(size));
}

std::string type_attribute(py::handle o, const char* attribute) {
  auto name = py::reinterpret_steal<py::object>(
      PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(o.ptr())), attribute));
  if (!name || !PyUnicode_Check(name.ptr())) {
    PyErr_Clear();
    return Py_TYPE(o.ptr())->tp_name;
  }
  return utf8(name);
}

// collections.abc.Sequence / Mapping, looked up once.
py::handle abc(const char* name) {
  // Kept for the life of the process: released at exit they would outlive the interpreter.
  static py::handle sequence;
  static py::handle mapping;
  py::handle* slot = name[0] == 'S' ? &sequence : &mapping;
  if (!*slot) {
    py::object module = checked(PyImport_ImportModule("collections.abc"));
    *slot = checked(PyObject_GetAttrString(module.ptr(), name)).release();
  }
  return *slot;
}

bool is_instance(py::handle o, const char* abc_name) {
  int r = PyObject_IsInstance(o.ptr(), abc(abc_name).ptr());
  if (r < 0) throw take_python_error();
  return r == 1;
}

bool has_dataclass_fields(py::handle o) {
  int r = PyObject_HasAttrString(o.ptr(), "__dataclass_fields__");
  return r == 1;
}

using Items = std::vector<std::pair<py::object, py::object>>;

// (key, value) pairs of a dict or another mapping, in the mapping's order. Each pair holds its own
// references, so code run while reading (a __len__, an __index__) cannot pull them away.
Items mapping_items(py::handle o) {
  Items out;
  if (PyDict_Check(o.ptr())) {
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    while (PyDict_Next(o.ptr(), &pos, &k, &v))
      out.emplace_back(py::reinterpret_borrow<py::object>(k), py::reinterpret_borrow<py::object>(v));
    return out;
  }
  // Keys and values are taken as two lists and walked in step.
  py::object keys = checked(PyMapping_Keys(o.ptr()));
  py::object values = checked(PyMapping_Values(o.ptr()));
  py::object key_list = checked(PySequence_List(keys.ptr()));
  py::object value_list = checked(PySequence_List(values.ptr()));
  Py_ssize_t n = std::min(PyList_GET_SIZE(key_list.ptr()), PyList_GET_SIZE(value_list.ptr()));
  for (Py_ssize_t i = 0; i < n; ++i)
    out.emplace_back(py::reinterpret_borrow<py::object>(PyList_GET_ITEM(key_list.ptr(), i)),
                     py::reinterpret_borrow<py::object>(PyList_GET_ITEM(value_list.ptr(), i)));
  return out;
}

// The fields of a dataclass instance, in declaration order, with their values from __dict__.
Items dataclass_items(py::handle o) {
  py::object fields = checked(PyObject_GetAttrString(o.ptr(), "__dataclass_fields__"));
  py::object dict = checked(PyObject_GetAttrString(o.ptr(), "__dict__"));
  if (!PyDict_Check(dict.ptr()))
    throw read::Error::unexpected_type(type_attribute(dict, "__name__"), dict.is_none(), "PyDict");
  py::object keys = checked(PyMapping_Keys(fields.ptr()));
  py::object key_list = checked(PySequence_List(keys.ptr()));
  Items out;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(key_list.ptr()); ++i) {
    auto key = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(key_list.ptr(), i));
    py::object value = checked(PyObject_GetItem(dict.ptr(), key.ptr()));  // KeyError when missing
    out.emplace_back(std::move(key), std::move(value));
  }
  return out;
}

read::Host::Entries to_entries(const Items& items) {
  read::Host::Entries out;
  out.reserve(items.size());
  for (const auto& [k, v] : items) out.emplace_back(std::make_unique<PyHost>(k), std::make_unique<PyHost>(v));
  return out;
}

std::vector<py::object> sequence_items(py::handle o) {
  std::vector<py::object> out;
  if (PyList_Check(o.ptr()) || PyTuple_Check(o.ptr())) {
    Py_ssize_t n = PySequence_Fast_GET_SIZE(o.ptr());
    PyObject** items = PySequence_Fast_ITEMS(o.ptr());
    out.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) out.push_back(py::reinterpret_borrow<py::object>(items[i]));
    return out;
  }
  py::object list = checked(PySequence_List(o.ptr()));
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.ptr()); ++i)
    out.push_back(py::reinterpret_borrow<py::object>(PyList_GET_ITEM(list.ptr(), i)));
  return out;
}

read::Value buffer_object(py::handle o);

read::Value buffer_integer(py::handle o) {
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(o.ptr(), &overflow);
  if (v == -1 && PyErr_Occurred()) throw take_python_error();
  if (overflow == 0) return read::Value::integer(v);
  if (overflow > 0) {
    unsigned long long u = PyLong_AsUnsignedLongLong(o.ptr());
    if (!(u == static_cast<unsigned long long>(-1) && PyErr_Occurred()))
      return read::Value::unsigned_integer(u);
    PyErr_Clear();
  }
  // A secret's digits stay out of the message: the text is built only when values may be quoted.
  const bool negative = overflow < 0;
  std::string digits = read::ValuesByTypeOnly::active() ? std::string() : text_of(o, PyObject_Str);
  throw read::invalid_type(read::describe_wide_integer(digits, negative), "any value");
}

}  // namespace

read::Error take_python_error() {
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  if (!type) return read::Error::py_err("unknown error", "unknown error");
  PyErr_NormalizeException(&type, &value, &traceback);
  auto t = py::reinterpret_steal<py::object>(type);
  auto v = py::reinterpret_steal<py::object>(value);
  auto tb = py::reinterpret_steal<py::object>(traceback);
  std::string display = v ? text_of(v, PyObject_Str) : std::string();
  std::string debug = "PyErr { type: " + text_of(t, PyObject_Repr) +
                      ", value: " + (v ? text_of(v, PyObject_Repr) : "None") +
                      ", traceback: " + (tb ? "Some(" + text_of(tb, PyObject_Repr) + ")" : "None") +
                      " }";
  return read::Error::py_err(std::move(display), std::move(debug));
}

PyHost::PyHost(py::handle object) : object_(py::reinterpret_borrow<py::object>(object)) {}

bool PyHost::is_none() const { return object_.is_none(); }

std::string PyHost::type_name() const { return type_attribute(object_, "__name__"); }

bool PyHost::truth() const {
  int r = PyObject_IsTrue(object_.ptr());
  if (r < 0) throw take_python_error();
  return r == 1;
}

read::Host::Integer PyHost::to_integer() const {
  py::object index = checked(PyNumber_Index(object_.ptr()));
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (v == -1 && PyErr_Occurred()) throw take_python_error();
  if (overflow == 0) {
    return v < 0 ? Integer{true, 0ull - static_cast<unsigned long long>(v)}
                 : Integer{false, static_cast<std::uint64_t>(v)};
  }
  if (overflow > 0) {
    unsigned long long u = PyLong_AsUnsignedLongLong(index.ptr());
    if (!(u == static_cast<unsigned long long>(-1) && PyErr_Occurred())) return {false, u};
    PyErr_Clear();
  }
  throw read::Error::py_exception("OverflowError",
                                  "out of range integral type conversion attempted");
}

double PyHost::to_double() const {
  double d = PyFloat_AsDouble(object_.ptr());
  if (d == -1.0 && PyErr_Occurred()) throw take_python_error();
  return d;
}

std::optional<std::string> PyHost::as_str() const {
  if (!PyUnicode_Check(object_.ptr())) return std::nullopt;
  return utf8(object_);
}

std::optional<std::vector<read::Host::Ptr>> PyHost::as_sequence(bool accept_sets) const {
  std::vector<py::object> items;
  PyObject* o = object_.ptr();
  if (PyList_Check(o) || PyTuple_Check(o) || is_instance(object_, "Sequence")) {
    items = sequence_items(object_);
  } else if (accept_sets && PyAnySet_Check(o)) {
    items = sequence_items(checked(PySequence_List(o)));
  } else {
    return std::nullopt;
  }
  std::vector<Ptr> out;
  out.reserve(items.size());
  for (const auto& item : items) out.push_back(std::make_unique<PyHost>(item));
  return out;
}

std::optional<read::Host::Entries> PyHost::as_mapping() const {
  if (!PyDict_Check(object_.ptr()) && !is_instance(object_, "Mapping")) return std::nullopt;
  return to_entries(mapping_items(object_));
}

read::Host::Entries PyHost::record_entries() const {
  if (has_dataclass_fields(object_)) return to_entries(dataclass_items(object_));
  if (PyDict_Check(object_.ptr()) || is_instance(object_, "Mapping"))
    return to_entries(mapping_items(object_));
  throw read::Error::unexpected_type(type_name(), is_none(), "Mapping");
}

read::Value PyHost::buffer() const { return to_value(object_); }

namespace {

thread_local RequestConversion::State* active_conversion = nullptr;

// What a converted value takes beyond its own bytes: its node, and for a list or map the block
// and header of the vector that holds its entries.
constexpr std::uint64_t kValueBytes = sizeof(read::Value);
constexpr std::uint64_t kContainerBytes = 64;

// Ends the conversion when `bytes` more would pass the bound.
void check_room(std::uint64_t bytes) {
  const RequestConversion::State& c = *active_conversion;
  const std::uint64_t bound = bounds::max_request_bytes();
  if (c.bytes > bound || bytes > bound - c.bytes) {
    throw read::Refusal(shading_text::cat(
        "the request's values come to ", c.bytes + std::min(bytes, UINT64_MAX - c.bytes),
        " bytes converted, more than the ", bound, " bytes one request may convert"));
  }
}

// Counts `bytes` more against the bound before they are converted.
void count_bytes(std::uint64_t bytes) {
  check_room(bytes);
  active_conversion->bytes += bytes;
}

// The UTF-8 bytes of a Python string at most, from its length and widest character kind.
std::uint64_t utf8_bound(PyObject* str) {
  const auto n = static_cast<std::uint64_t>(PyUnicode_GET_LENGTH(str));
  if (PyUnicode_IS_ASCII(str)) return n;
  switch (PyUnicode_KIND(str)) {
    case PyUnicode_1BYTE_KIND: return bounds::saturating_mul(n, 2);
    case PyUnicode_2BYTE_KIND: return bounds::saturating_mul(n, 3);
    default: return bounds::saturating_mul(n, 4);
  }
}

// A container of `n` entries will take at least a node per entry: a list that cannot fit is
// refused before its entries are even gathered.
void check_entries(std::size_t n) { check_room(bounds::saturating_mul(n, kValueBytes)); }

// One level of containers: deeper than the bound, the value is refused before its elements are
// looked at, so that no walk of it (here, in the JSON copies, in the destructors) recurses further.
struct ContainerLevel {
  ContainerLevel() {
    if (active_conversion->depth >= bounds::kMaxNesting) {
      throw read::Refusal(shading_text::cat("nested deeper than ", bounds::kMaxNesting, " levels"));
    }
    ++active_conversion->depth;
  }
  ~ContainerLevel() { --active_conversion->depth; }
  ContainerLevel(const ContainerLevel&) = delete;
  ContainerLevel& operator=(const ContainerLevel&) = delete;
};

// Nesting is bounded by Python's own recursion limit, so a deep structure fails with
// RecursionError instead of exhausting the thread's stack.
struct NestingLevel {
  NestingLevel() {
    if (Py_EnterRecursiveCall(" while reading a request value")) {
      // At the limit even str() of the error would fail, so its texts are made here.
      PyErr_Clear();
      throw read::Error::py_exception(
          "RecursionError", "maximum recursion depth exceeded while reading a request value");
    }
  }
  ~NestingLevel() { Py_LeaveRecursiveCall(); }
  NestingLevel(const NestingLevel&) = delete;
  NestingLevel& operator=(const NestingLevel&) = delete;
};

// The elements as one packed array when they are all floats, or all integers (not booleans) in
// the signed 64-bit range; nothing otherwise, and the list is buffered element by element. The
// checks run no Python code, so the list cannot change under the scan. Each element would be
// buffered one nesting level down, so that level is entered once, as element by element would.
std::optional<read::Value> packed_numbers(PyObject* const* items, std::size_t n) {
  using read::PackedKind;
  if (n == 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  PackedKind kind;
  bool finite = true;
  if (PyFloat_Check(items[0])) {
    // 32-bit floats while every value is one exactly; 64-bit from the first that is not on.
    kind = PackedKind::F32;
    bytes.resize(4 * n);
    std::uint8_t* out = bytes.data();
    std::size_t i = 0;
    for (; i < n; ++i) {
      if (!PyFloat_Check(items[i])) return std::nullopt;
      const double d = PyFloat_AS_DOUBLE(items[i]);
      const float f = static_cast<float>(d);
      if (static_cast<double>(f) != d) break;
      finite &= std::isfinite(d);
      std::memcpy(out + 4 * i, &f, 4);
    }
    if (i < n) {
      count_bytes(bounds::saturating_mul(n, 4));
      std::vector<std::uint8_t> wide(8 * n);
      for (std::size_t k = 0; k < i; ++k) {
        float g;
        std::memcpy(&g, bytes.data() + 4 * k, 4);
        const double w = g;
        std::memcpy(wide.data() + 8 * k, &w, 8);
      }
      bytes = std::move(wide);
      kind = PackedKind::F64;
      out = bytes.data();
      for (; i < n; ++i) {
        if (!PyFloat_Check(items[i])) return std::nullopt;
        const double d = PyFloat_AS_DOUBLE(items[i]);
        finite &= std::isfinite(d);
        std::memcpy(out + 8 * i, &d, 8);
      }
    }
  } else if (PyLong_Check(items[0]) && !PyBool_Check(items[0])) {
    kind = PackedKind::I64;
    bytes.resize(8 * n);
    for (std::size_t i = 0; i < n; ++i) {
      if (!PyLong_Check(items[i]) || PyBool_Check(items[i])) return std::nullopt;
      int overflow = 0;
      const long long v = PyLong_AsLongLongAndOverflow(items[i], &overflow);
      if (overflow != 0) return std::nullopt;
      std::memcpy(bytes.data() + 8 * i, &v, 8);
    }
  } else {
    return std::nullopt;
  }
  NestingLevel element_level;
  return read::Value::packed(kind, std::move(bytes), n, finite);
}

// A range of integers in the signed 64-bit range, packed from its start and step: its numbers are
// never made as Python objects. Nothing for an empty range or one beyond that range (read element
// by element, as before).
std::optional<read::Value> packed_range(PyObject* o) {
  const Py_ssize_t n = PyObject_Length(o);
  if (n <= 0) {
    PyErr_Clear();
    return std::nullopt;
  }
  long long start = 0, step = 0;
  for (auto [name, out] : {std::pair{"start", &start}, std::pair{"step", &step}}) {
    py::object v = checked(PyObject_GetAttrString(o, name));
    int overflow = 0;
    *out = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    if (overflow != 0) return std::nullopt;
    if (*out == -1 && PyErr_Occurred()) throw take_python_error();
  }
  // The last number lies between start and stop, so it fits when they do; the stop is checked
  // through it.
  long long span = 0, last = 0;
  if (__builtin_mul_overflow(static_cast<long long>(n - 1), step, &span) || __builtin_add_overflow(start, span, &last))
    return std::nullopt;
  count_bytes(bounds::saturating_add(kContainerBytes, bounds::saturating_mul(static_cast<std::uint64_t>(n), 8)));
  std::vector<std::uint8_t> bytes(8 * static_cast<std::size_t>(n));
  long long v = start;
  for (Py_ssize_t i = 0; i < n; ++i) {
    std::memcpy(bytes.data() + 8 * i, &v, 8);
    if (i + 1 < n) v += step;
  }
  NestingLevel element_level;
  return read::Value::packed(read::PackedKind::I64, std::move(bytes), static_cast<std::size_t>(n), true);
}

// A buffer released however its reading ends.
struct HeldBuffer {
  Py_buffer view{};
  bool held = false;
  ~HeldBuffer() {
    if (held) PyBuffer_Release(&view);
  }
};

// The numbers of a one-dimensional buffer in this machine's order (a memoryview, an array.array),
// read from its memory as the list of them would be packed: floats as 32-bit floats while every
// one is exact, else 64-bit; integers as 64-bit ones. Nothing for other formats and for unsigned
// values beyond the signed range (read element by element, as before).
std::optional<read::Value> packed_buffer(PyObject* o) {
  HeldBuffer buffer;
  if (PyObject_GetBuffer(o, &buffer.view, PyBUF_RECORDS_RO) != 0) {
    PyErr_Clear();
    return std::nullopt;
  }
  buffer.held = true;
  const Py_buffer& view = buffer.view;
  if (view.ndim != 1 || !view.format || view.shape[0] <= 0) return std::nullopt;
  std::string_view format = view.format;
  if (!format.empty() && (format[0] == '@' || format[0] == '=' || format[0] == '<')) format.remove_prefix(1);
  if (format.size() != 1) return std::nullopt;
  const char code = format[0];
  const bool is_float = code == 'f' || code == 'd';
  const bool is_signed = std::string_view("bhilqn").find(code) != std::string_view::npos;
  const bool is_unsigned = std::string_view("BHILQN").find(code) != std::string_view::npos;
  if (!is_float && !is_signed && !is_unsigned) return std::nullopt;
  const auto n = static_cast<std::size_t>(view.shape[0]);
  const std::size_t width = static_cast<std::size_t>(view.itemsize);
  if (width == 0 || width > 8 || (code == 'f' && width != 4) || (code == 'd' && width != 8)) return std::nullopt;
  // Counted from the length, at the least the numbers become, before any of them is read.
  check_room(bounds::saturating_add(kContainerBytes, bounds::saturating_mul(n, 4)));
  const auto* base = static_cast<const std::uint8_t*>(view.buf);
  const Py_ssize_t stride = view.strides ? view.strides[0] : static_cast<Py_ssize_t>(width);
  auto at = [&](std::size_t i) { return base + static_cast<Py_ssize_t>(i) * stride; };
  auto number = [&](std::size_t i) {
    const std::uint8_t* p = at(i);
    if (code == 'f') {
      float f;
      std::memcpy(&f, p, 4);
      return static_cast<double>(f);
    }
    double d;
    std::memcpy(&d, p, 8);
    return d;
  };
  auto integer = [&](std::size_t i, bool& fits) -> long long {
    std::uint64_t raw = 0;
    std::memcpy(&raw, at(i), width);  // little-endian: the low bytes
    if (is_unsigned) {
      fits = raw <= static_cast<std::uint64_t>(INT64_MAX);
      return static_cast<long long>(raw);
    }
    const unsigned shift = static_cast<unsigned>(64 - 8 * width);
    return static_cast<long long>(raw << shift) >> shift;  // sign-extended
  };
  read::PackedKind kind = read::PackedKind::I64;
  bool finite = true;
  if (is_float) {
    kind = read::PackedKind::F32;
    for (std::size_t i = 0; i < n && kind == read::PackedKind::F32; ++i) {
      const double d = number(i);
      // As for a list: NaN, equal to no float, is kept in 64 bits too.
      if (static_cast<double>(static_cast<float>(d)) != d) kind = read::PackedKind::F64;
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      bool fits = true;
      integer(i, fits);
      if (!fits) return std::nullopt;
    }
  }
  const std::size_t out_width = read::packed_width(kind);
  count_bytes(bounds::saturating_add(kContainerBytes, bounds::saturating_mul(n, out_width)));
  std::vector<std::uint8_t> bytes(out_width * n);
  for (std::size_t i = 0; i < n; ++i) {
    if (kind == read::PackedKind::I64) {
      bool fits = true;
      const long long v = integer(i, fits);
      std::memcpy(bytes.data() + 8 * i, &v, 8);
    } else {
      const double d = number(i);
      finite &= std::isfinite(d);
      if (kind == read::PackedKind::F32) {
        const float f = static_cast<float>(d);
        std::memcpy(bytes.data() + 4 * i, &f, 4);
      } else {
        std::memcpy(bytes.data() + 8 * i, &d, 8);
      }
    }
  }
  NestingLevel element_level;
  return read::Value::packed(kind, std::move(bytes), n, finite);
}

}  // namespace

RequestConversion::RequestConversion() : outer_(active_conversion) {
  if (!outer_) active_conversion = &state_;
}

RequestConversion::~RequestConversion() {
  if (!outer_) active_conversion = nullptr;
}

read::Value to_value(py::handle o) {
  std::optional<RequestConversion> own;
  if (!active_conversion) own.emplace();
  NestingLevel level;
  return buffer_object(o);
}

namespace {

// The name of a map entry's place in a refusal: its key's text, cut to the length messages quote.
std::string key_segment(py::handle key) {
  if (!PyUnicode_Check(key.ptr())) return "[" + std::string(Py_TYPE(key.ptr())->tp_name) + " key]";
  return bounds::cut(utf8(key));
}

read::Value buffer_object(py::handle handle) {
  using V = read::Value;
  PyObject* o = handle.ptr();
  count_bytes(kValueBytes);
  if (o == Py_None) return V::null();
  if (PyBool_Check(o)) return V::boolean(o == Py_True);
  if (PyLong_Check(o)) return buffer_integer(handle);
  auto each = [](const std::vector<py::object>& items) {
    V::Seq out;
    out.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      try {
        out.push_back(to_value(items[i]));
      } catch (read::Refusal& r) {
        r.enter(shading_text::cat("[", i, "]"));
        throw;
      }
    }
    return V::seq(std::move(out));
  };
  // A list of numbers counts its array before it is packed: 32-bit floats until one is not exact
  // (packed_numbers counts the widening), 64-bit integers.
  auto packed = [](PyObject* const* items, std::size_t n) -> std::optional<V> {
    if (n == 0 || !(PyFloat_Check(items[0]) || (PyLong_Check(items[0]) && !PyBool_Check(items[0]))))
      return std::nullopt;
    count_bytes(bounds::saturating_add(kContainerBytes, bounds::saturating_mul(n, PyFloat_Check(items[0]) ? 4 : 8)));
    return packed_numbers(items, n);
  };
  auto seq = [&](const std::vector<py::object>& items) {
    ContainerLevel level;
    std::vector<PyObject*> raw;
    raw.reserve(items.size());
    for (const auto& item : items) raw.push_back(item.ptr());
    if (auto p = packed(raw.data(), raw.size())) return std::move(*p);
    count_bytes(kContainerBytes);
    return each(items);
  };
  auto map = [](const Items& items) {
    ContainerLevel level;
    count_bytes(kContainerBytes);
    V::Map out;
    out.reserve(items.size());
    for (const auto& [k, v] : items) {
      try {
        V key = to_value(k);
        out.emplace_back(std::move(key), to_value(v));
      } catch (read::Refusal& r) {
        r.enter(key_segment(k));
        throw;
      }
    }
    return V::map(std::move(out));
  };
  if (PyList_Check(o) || PyTuple_Check(o)) {
    ContainerLevel level;
    const auto n = static_cast<std::size_t>(PySequence_Fast_GET_SIZE(o));
    if (auto p = packed(PySequence_Fast_ITEMS(o), n)) return std::move(*p);
    check_entries(n);
    count_bytes(kContainerBytes);
    return each(sequence_items(o));
  }
  if (PyDict_Check(o)) {
    check_entries(static_cast<std::size_t>(PyDict_GET_SIZE(o)));
    return map(mapping_items(o));
  }
  if (PyUnicode_Check(o)) {
    count_bytes(utf8_bound(o));
    return V::string(utf8(o));
  }
  if (PyBytes_Check(o)) {
    count_bytes(static_cast<std::uint64_t>(PyBytes_GET_SIZE(o)));
    return V::bytes(std::string(PyBytes_AS_STRING(o), static_cast<std::size_t>(PyBytes_GET_SIZE(o))));
  }
  if (PyByteArray_Check(o)) {
    count_bytes(static_cast<std::uint64_t>(PyByteArray_GET_SIZE(o)));
    return V::bytes(
        std::string(PyByteArray_AS_STRING(o), static_cast<std::size_t>(PyByteArray_GET_SIZE(o))));
  }
  if (PyFloat_Check(o)) return V::floating(PyFloat_AS_DOUBLE(o));
  // A sized collection is counted from its length, at the least each element becomes (a packed
  // 32-bit number), before any element is read: listing it makes its elements as Python objects.
  auto sized = [&] {
    const Py_ssize_t n = PyObject_Length(o);
    if (n < 0) {
      PyErr_Clear();  // no length to count by: counted as its elements are read
      return;
    }
    check_room(bounds::saturating_add(kContainerBytes, bounds::saturating_mul(static_cast<std::uint64_t>(n), 4)));
  };
  if (PyAnySet_Check(o)) {
    sized();
    return seq(sequence_items(checked(PySequence_List(o))));
  }
  if (is_instance(handle, "Sequence")) {
    sized();
    if (PyRange_Check(o)) {
      ContainerLevel level;
      if (auto p = packed_range(o)) return std::move(*p);
    } else if (PyObject_CheckBuffer(o)) {
      ContainerLevel level;
      if (auto p = packed_buffer(o)) return std::move(*p);
    }
    return seq(sequence_items(handle));
  }
  if (is_instance(handle, "Mapping")) return map(mapping_items(handle));
  if (has_dataclass_fields(handle)) return map(dataclass_items(handle));
  throw read::Error::unsupported_type(type_attribute(handle, "__qualname__"));
}

}  // namespace

}  // namespace vorla::python
