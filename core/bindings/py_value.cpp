#include "core/bindings/py_value.hpp"

#include <string>
#include <utility>

namespace vorla::python {
namespace {

// One owned reference.
class Ref {
 public:
  Ref() = default;
  explicit Ref(PyObject* owned) : p_(owned) {}
  static Ref borrow(PyObject* p) {
    Py_XINCREF(p);
    return Ref(p);
  }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref&& o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() { Py_XDECREF(p_); }
  PyObject* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  PyObject* p_ = nullptr;
};

// A new reference, or the Python error being raised as a reading failure.
Ref checked(PyObject* owned) {
  if (!owned) throw take_python_error();
  return Ref(owned);
}

std::string utf8(PyObject* str) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(str, &size);
  if (!data) throw take_python_error();
  return std::string(data, static_cast<std::size_t>(size));
}

std::string text_of(PyObject* o, PyObject* (*f)(PyObject*)) {
  Ref s(f(o));
  if (!s) {
    PyErr_Clear();
    return "<unprintable>";
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(s.get(), &size);
  if (!data) {
    PyErr_Clear();
    return "<unprintable>";
  }
  return std::string(data, static_cast<std::size_t>(size));
}

std::string type_attribute(PyObject* o, const char* attribute) {
  Ref name(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(o)), attribute));
  if (!name || !PyUnicode_Check(name.get())) {
    PyErr_Clear();
    return Py_TYPE(o)->tp_name;
  }
  return utf8(name.get());
}

// collections.abc.Sequence / Mapping, looked up once.
PyObject* abc(const char* name) {
  static PyObject* sequence = nullptr;
  static PyObject* mapping = nullptr;
  PyObject** slot = name[0] == 'S' ? &sequence : &mapping;
  if (!*slot) {
    Ref module = checked(PyImport_ImportModule("collections.abc"));
    Ref type = checked(PyObject_GetAttrString(module.get(), name));
    *slot = type.get();
    Py_INCREF(*slot);  // kept for the life of the process
  }
  return *slot;
}

bool is_instance(PyObject* o, const char* abc_name) {
  int r = PyObject_IsInstance(o, abc(abc_name));
  if (r < 0) throw take_python_error();
  return r == 1;
}

bool has_dataclass_fields(PyObject* o) {
  int r = PyObject_HasAttrString(o, "__dataclass_fields__");
  return r == 1;
}

// (key, value) pairs of a dict or another mapping, in the mapping's order.
std::vector<std::pair<Ref, Ref>> mapping_items(PyObject* o) {
  std::vector<std::pair<Ref, Ref>> out;
  if (PyDict_Check(o)) {
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    while (PyDict_Next(o, &pos, &k, &v)) out.emplace_back(Ref::borrow(k), Ref::borrow(v));
    return out;
  }
  // Keys and values are taken as two lists and walked in step.
  Ref keys = checked(PyMapping_Keys(o));
  Ref values = checked(PyMapping_Values(o));
  Ref key_list = checked(PySequence_List(keys.get()));
  Ref value_list = checked(PySequence_List(values.get()));
  Py_ssize_t n = std::min(PyList_GET_SIZE(key_list.get()), PyList_GET_SIZE(value_list.get()));
  for (Py_ssize_t i = 0; i < n; ++i)
    out.emplace_back(Ref::borrow(PyList_GET_ITEM(key_list.get(), i)),
                     Ref::borrow(PyList_GET_ITEM(value_list.get(), i)));
  return out;
}

// The fields of a dataclass instance, in declaration order, with their values from __dict__.
std::vector<std::pair<Ref, Ref>> dataclass_items(PyObject* o) {
  Ref fields = checked(PyObject_GetAttrString(o, "__dataclass_fields__"));
  Ref dict = checked(PyObject_GetAttrString(o, "__dict__"));
  if (!PyDict_Check(dict.get()))
    throw read::Error::unexpected_type(type_attribute(dict.get(), "__name__"), dict.get() == Py_None,
                                       "PyDict");
  Ref keys = checked(PyMapping_Keys(fields.get()));
  Ref key_list = checked(PySequence_List(keys.get()));
  std::vector<std::pair<Ref, Ref>> out;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(key_list.get()); ++i) {
    PyObject* key = PyList_GET_ITEM(key_list.get(), i);
    Ref value = checked(PyObject_GetItem(dict.get(), key));  // KeyError when missing
    out.emplace_back(Ref::borrow(key), std::move(value));
  }
  return out;
}

read::Host::Entries to_entries(std::vector<std::pair<Ref, Ref>> items) {
  read::Host::Entries out;
  out.reserve(items.size());
  for (auto& [k, v] : items)
    out.emplace_back(std::make_unique<PyHost>(k.get()), std::make_unique<PyHost>(v.get()));
  return out;
}

std::vector<Ref> sequence_items(PyObject* o) {
  std::vector<Ref> out;
  if (PyList_Check(o) || PyTuple_Check(o)) {
    Py_ssize_t n = PySequence_Fast_GET_SIZE(o);
    PyObject** items = PySequence_Fast_ITEMS(o);
    for (Py_ssize_t i = 0; i < n; ++i) out.push_back(Ref::borrow(items[i]));
    return out;
  }
  Ref list = checked(PySequence_List(o));
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i)
    out.push_back(Ref::borrow(PyList_GET_ITEM(list.get(), i)));
  return out;
}

read::Value buffer_object(PyObject* o);

read::Value buffer_integer(PyObject* o) {
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
  if (v == -1 && PyErr_Occurred()) throw take_python_error();
  if (overflow == 0) return read::Value::integer(v);
  if (overflow > 0) {
    unsigned long long u = PyLong_AsUnsignedLongLong(o);
    if (!(u == static_cast<unsigned long long>(-1) && PyErr_Occurred()))
      return read::Value::unsigned_integer(u);
    PyErr_Clear();
  }
  std::string digits = text_of(o, PyObject_Str);
  throw read::invalid_type("integer `" + digits + "` as " + (overflow > 0 ? "u128" : "i128"),
                           "any value");
}

}  // namespace

read::Error take_python_error() {
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  if (!type) return read::Error::py_err("unknown error", "unknown error");
  PyErr_NormalizeException(&type, &value, &traceback);
  Ref t(type), v(value), tb(traceback);
  std::string display = v ? text_of(v.get(), PyObject_Str) : std::string();
  std::string debug = "PyErr { type: " + text_of(t.get(), PyObject_Repr) +
                      ", value: " + (v ? text_of(v.get(), PyObject_Repr) : "None") +
                      ", traceback: " +
                      (tb ? "Some(" + text_of(tb.get(), PyObject_Repr) + ")" : "None") + " }";
  return read::Error::py_err(std::move(display), std::move(debug));
}

PyHost::PyHost(PyObject* object) : object_(object) { Py_INCREF(object_); }
PyHost::~PyHost() { Py_DECREF(object_); }

bool PyHost::is_none() const { return object_ == Py_None; }

std::string PyHost::type_name() const { return type_attribute(object_, "__name__"); }

bool PyHost::truth() const {
  int r = PyObject_IsTrue(object_);
  if (r < 0) throw take_python_error();
  return r == 1;
}

read::Host::Integer PyHost::to_integer() const {
  Ref index = checked(PyNumber_Index(object_));
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  if (v == -1 && PyErr_Occurred()) throw take_python_error();
  if (overflow == 0) {
    return v < 0 ? Integer{true, 0ull - static_cast<unsigned long long>(v)}
                 : Integer{false, static_cast<std::uint64_t>(v)};
  }
  if (overflow > 0) {
    unsigned long long u = PyLong_AsUnsignedLongLong(index.get());
    if (!(u == static_cast<unsigned long long>(-1) && PyErr_Occurred())) return {false, u};
    PyErr_Clear();
  }
  throw read::Error::py_exception("OverflowError",
                                  "out of range integral type conversion attempted");
}

double PyHost::to_double() const {
  double d = PyFloat_AsDouble(object_);
  if (d == -1.0 && PyErr_Occurred()) throw take_python_error();
  return d;
}

std::optional<std::string> PyHost::as_str() const {
  if (!PyUnicode_Check(object_)) return std::nullopt;
  return utf8(object_);
}

std::optional<std::vector<read::Host::Ptr>> PyHost::as_sequence(bool accept_sets) const {
  std::vector<Ref> items;
  if (PyList_Check(object_) || PyTuple_Check(object_) || is_instance(object_, "Sequence")) {
    items = sequence_items(object_);
  } else if (accept_sets && PyAnySet_Check(object_)) {
    Ref list = checked(PySequence_List(object_));
    items = sequence_items(list.get());
  } else {
    return std::nullopt;
  }
  std::vector<Ptr> out;
  out.reserve(items.size());
  for (const auto& item : items) out.push_back(std::make_unique<PyHost>(item.get()));
  return out;
}

std::optional<read::Host::Entries> PyHost::as_mapping() const {
  if (!PyDict_Check(object_) && !is_instance(object_, "Mapping")) return std::nullopt;
  return to_entries(mapping_items(object_));
}

read::Host::Entries PyHost::record_entries() const {
  if (has_dataclass_fields(object_)) return to_entries(dataclass_items(object_));
  if (PyDict_Check(object_) || is_instance(object_, "Mapping"))
    return to_entries(mapping_items(object_));
  throw read::Error::unexpected_type(type_name(), is_none(), "Mapping");
}

read::Value PyHost::buffer() const { return to_value(object_); }

read::Value to_value(PyObject* o) {
  // Nesting is bounded by Python's own recursion limit, so a deep structure fails with
  // RecursionError instead of exhausting the thread's stack.
  if (Py_EnterRecursiveCall(" while reading a request value")) {
    // At the limit even str() of the error would fail, so its texts are made here.
    PyErr_Clear();
    throw read::Error::py_exception(
        "RecursionError", "maximum recursion depth exceeded while reading a request value");
  }
  struct Leave {
    ~Leave() { Py_LeaveRecursiveCall(); }
  } leave;
  return buffer_object(o);
}

namespace {

read::Value buffer_object(PyObject* o) {
  using V = read::Value;
  if (o == Py_None) return V::null();
  if (PyBool_Check(o)) return V::boolean(o == Py_True);
  if (PyLong_Check(o)) return buffer_integer(o);
  auto seq = [](std::vector<Ref> items) {
    V::Seq out;
    out.reserve(items.size());
    for (const auto& item : items) out.push_back(to_value(item.get()));
    return V::seq(std::move(out));
  };
  auto map = [](std::vector<std::pair<Ref, Ref>> items) {
    V::Map out;
    out.reserve(items.size());
    for (const auto& [k, v] : items) {
      V key = to_value(k.get());
      out.emplace_back(std::move(key), to_value(v.get()));
    }
    return V::map(std::move(out));
  };
  if (PyList_Check(o) || PyTuple_Check(o)) return seq(sequence_items(o));
  if (PyDict_Check(o)) return map(mapping_items(o));
  if (PyUnicode_Check(o)) return V::string(utf8(o));
  if (PyBytes_Check(o))
    return V::bytes(std::string(PyBytes_AS_STRING(o), static_cast<std::size_t>(PyBytes_GET_SIZE(o))));
  if (PyByteArray_Check(o))
    return V::bytes(
        std::string(PyByteArray_AS_STRING(o), static_cast<std::size_t>(PyByteArray_GET_SIZE(o))));
  if (PyFloat_Check(o)) return V::floating(PyFloat_AS_DOUBLE(o));
  if (PyAnySet_Check(o)) {
    Ref list = checked(PySequence_List(o));
    return seq(sequence_items(list.get()));
  }
  if (is_instance(o, "Sequence")) return seq(sequence_items(o));
  if (is_instance(o, "Mapping")) return map(mapping_items(o));
  if (has_dataclass_fields(o)) return map(dataclass_items(o));
  throw read::Error::unsupported_type(type_attribute(o, "__qualname__"));
}

}  // namespace

}  // namespace vorla::python
