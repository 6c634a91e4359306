#include "core/bindings/functions.hpp"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>

#include "core/bindings/bridge.hpp"
#include "core/bindings/exceptions.hpp"
#include "core/bindings/py_value.hpp"
#include "core/bindings/text.hpp"
#include "core/brushing.hpp"
#include "core/extent.hpp"
#include "core/picking.hpp"
#include "core/render.hpp"
#include "core/render_script.hpp"
#include "core/registry.hpp"
#include "platform/bounds.hpp"
#include "platform/log/log.hpp"

namespace py = pybind11;

namespace vorla::bindings {
namespace {

// ---- argument binding ----------------------------------------------------------------------------

// An entry call's arguments as bound: the named parameters in order, and every other keyword in
// a dict of its own (the request; empty when there is none). Every reference here is owned, so
// an error anywhere in binding releases exactly what was taken.
struct BoundArguments {
  std::vector<py::object> values;
  py::object request;
};

// Raises a TypeError with Python's own binding texts, out to the entry's guard.
template <class... A>
[[noreturn]] void binding_error(const char* format, A... args) {
  PyErr_Format(PyExc_TypeError, format, args...);
  throw py::error_already_set();
}

// Binds the named parameters from positional arguments and keywords the way a Python function
// does. `args` and `kwargs` are the call's own (borrowed): nothing of theirs is released here.
BoundArguments bind_named(const char* function, PyObject* args, PyObject* kwargs,
                          std::initializer_list<const char*> names) {
  const Py_ssize_t given = PyTuple_GET_SIZE(args);
  const Py_ssize_t expected = static_cast<Py_ssize_t>(names.size());
  if (given > expected)
    binding_error("%s() takes %zd positional arguments but %zd were given", function, expected, given);
  BoundArguments bound;
  bound.values.resize(names.size());
  for (Py_ssize_t i = 0; i < given; ++i)
    bound.values[i] = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(args, i));
  if (kwargs && PyDict_GET_SIZE(kwargs) > 0) {
    bound.request = py::reinterpret_steal<py::object>(PyDict_Copy(kwargs));
    if (!bound.request) throw py::error_already_set();
  }
  std::size_t i = 0;
  for (const char* name : names) {
    PyObject* by_keyword = bound.request ? PyDict_GetItemString(bound.request.ptr(), name) : nullptr;
    if (by_keyword) {
      if (bound.values[i]) binding_error("%s() got multiple values for argument '%s'", function, name);
      // Taken before its removal from the request, which drops the dict's reference.
      bound.values[i] = py::reinterpret_borrow<py::object>(by_keyword);
      if (PyDict_DelItemString(bound.request.ptr(), name) < 0) throw py::error_already_set();
    } else if (!bound.values[i]) {
      binding_error("%s() missing required positional argument: '%s'", function, name);
    }
    ++i;
  }
  if (bound.request && PyDict_GET_SIZE(bound.request.ptr()) == 0) bound.request = py::object();
  return bound;
}

// A list of more layers than one call draws is refused before any layer's parameters are
// converted, which would copy every entry's values first (a long text shared by a thousand
// entries is a thousand copies). Only a plain dict and list are looked into, which runs no Python
// code; any other shape is left to the reader and its messages.
void check_request_layer_count(const py::object& request) {
  PyObject* plot = PyDict_GetItemString(request.ptr(), "plot_params");
  if (!plot || !PyDict_Check(plot)) return;
  PyObject* layers = PyDict_GetItemString(plot, "layers");
  if (!layers || !(PyList_Check(layers) || PyTuple_Check(layers))) return;
  const auto n = static_cast<std::uint64_t>(PySequence_Fast_GET_SIZE(layers));
  if (n <= bounds::kMaxLayers) return;
  std::string plot_id = RenderParams{}.plot_id;
  if (PyObject* id = PyDict_GetItemString(request.ptr(), "plot_id")) {
    if (!PyUnicode_Check(id)) return;
    plot_id = python::read_object<std::string>(id);
  }
  check_layer_count(plot_id, n);
}

// The request from the keywords: the defaults without any. A reading failure raises the
// call-failure exception with the unwrap text, and a number of the request's own that cannot be
// used with the field's name, before anything starts.
std::optional<RenderParams> read_request(const py::object& request) {
  if (!request) return RenderParams{};
  try {
    check_request_layer_count(request);
    python::RequestConversion conversion;
    RenderParams read = python::read_object<RenderParams>(request);
    check_request_numbers(read);
    return read;
  } catch (const Failure& f) {
    raise_call_failure(f.what());
    return std::nullopt;
  } catch (const read::Error& e) {
    try {
      read::fail_unwrap(e);
    } catch (const Failure& f) {
      raise_call_failure(f.what());
    }
    return std::nullopt;
  }
}

bool to_f32(const py::object& value, const char* name, float& out) {
  double d = PyFloat_AsDouble(value.ptr());
  if (d == -1.0 && PyErr_Occurred()) {
    add_processing_note(name);
    return false;
  }
  out = static_cast<float>(d);  // narrowed as the operation receives it
  return true;
}

// ---- results as Python objects -------------------------------------------------------------------

py::object f32(float v) { return py::float_(static_cast<double>(v)); }

py::object data_coord_object(const std::optional<DataCoord>& c) {
  if (!c) return py::none();
  py::dict out;
  if (const auto* t = std::get_if<TwoD>(&*c)) {
    py::dict inner;
    inner["x"] = f32(t->x);
    inner["y"] = f32(t->y);
    out["TwoD"] = inner;
  } else {
    const auto& t3 = std::get<ThreeD>(*c);
    py::dict inner;
    inner["x"] = f32(t3.x);
    inner["y"] = f32(t3.y);
    inner["z"] = f32(t3.z);
    out["ThreeD"] = inner;
  }
  return out;
}

py::object range_object(const std::pair<float, float>& r) { return py::make_tuple(f32(r.first), f32(r.second)); }

py::object pick_object(PickingResult& r) {
  py::dict out;
  out["data_coord"] = data_coord_object(r.data_coord);
  py::dict screen;
  screen["x"] = f32(r.screen_coord.x);
  screen["y"] = f32(r.screen_coord.y);
  out["screen_coord"] = screen;
  py::list layers;
  for (auto& l : r.layer_results) {
    py::dict d;
    d["layer_id"] = py_text(l.layer_id);
    d["info"] = py_text_map(l.info);
    layers.append(d);
  }
  out["layer_results"] = layers;
  return out;
}

py::object brush_object(BrushingResult& r) {
  py::list layers;
  for (auto& l : r.layer_results) {
    py::dict d;
    d["layer_id"] = py_text(l.layer_id);
    d["info"] = py_text_map(l.info);
    d["element_info"] = py_text_map(l.element_info);
    layers.append(d);
  }
  py::dict out;
  out["layer_results"] = layers;
  return out;
}

py::object extent_object(ExtentResult& r) {
  py::list layers;
  for (auto& l : r.layer_results) {
    py::dict d;
    d["layer_id"] = py_text(l.layer_id);
    d["x"] = range_object(l.x);
    d["y"] = range_object(l.y);
    d["z"] = l.z ? range_object(*l.z) : py::none();
    layers.append(d);
  }
  py::dict out;
  out["layer_results"] = layers;
  return out;
}

// ---- the functions -------------------------------------------------------------------------------

template <class F>
PyObject* guarded(F&& body) {
  try {
    return body();
  } catch (py::error_already_set& e) {
    e.restore();
    return nullptr;
  } catch (const Failure& f) {
    return raise_call_failure(f.what());
  } catch (const std::exception& e) {
    return raise_call_failure(e.what());
  }
}

PyObject* py_log_info(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* kwlist[] = {"s", nullptr};
  PyObject* s = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:log_info", const_cast<char**>(kwlist), &s))
    return nullptr;
  if (!PyUnicode_Check(s)) {
    PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to 'PyString'",
                 Py_TYPE(s)->tp_name);
    add_processing_note("s");
    return nullptr;
  }
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(s, &size);
  if (!text) {
    add_processing_note("s");
    return nullptr;
  }
  std::string copy(text, static_cast<std::size_t>(size));
  log::system_info(copy);
  if (PyErr_Occurred()) return nullptr;
  Py_RETURN_NONE;
}

PyObject* py_render(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    BoundArguments b = bind_named("render_py", args, kwargs, {});
    auto request = read_request(b.request);
    if (!request) return nullptr;
    auto stores = stores_from_params(*request);
    py::object awaitable = start_call<std::vector<std::uint8_t>>(
        render(std::move(*request), std::move(stores)), [](std::vector<std::uint8_t>& bytes) {
          return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        });
    return awaitable.release().ptr();
  });
}

PyObject* py_pick(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    BoundArguments b = bind_named("pick_py", args, kwargs, {"screen_x", "screen_y"});
    float x = 0, y = 0;
    if (!to_f32(b.values[0], "screen_x", x) || !to_f32(b.values[1], "screen_y", y)) return nullptr;
    auto request = read_request(b.request);
    if (!request) return nullptr;
    auto stores = stores_from_params(*request);
    py::object awaitable = start_call<PickingResult>(pick(std::move(*request), std::move(stores), x, y),
                                                     &pick_object);
    return awaitable.release().ptr();
  });
}

PyObject* py_brush(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    BoundArguments b = bind_named("brush_py", args, kwargs, {"brush_params"});
    auto request = read_request(b.request);
    if (!request) return nullptr;
    BrushParams brush_params;
    try {
      brush_params = python::read_object<BrushParams>(b.values[0]);
    } catch (const read::Error& e) {
      try {
        read::fail_unwrap(e);
      } catch (const Failure& f) {
        return raise_call_failure(f.what());
      }
    }
    auto stores = stores_from_params(*request);
    py::object awaitable = start_call<BrushingResult>(
        brush(std::move(*request), std::move(stores), std::move(brush_params)), &brush_object);
    return awaitable.release().ptr();
  });
}

PyObject* py_extent(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    BoundArguments b = bind_named("extent_py", args, kwargs, {});
    auto request = read_request(b.request);
    if (!request) return nullptr;
    auto stores = stores_from_params(*request);
    py::object awaitable =
        start_call<ExtentResult>(extent(std::move(*request), std::move(stores)), &extent_object);
    return awaitable.release().ptr();
  });
}

PyObject* py_render_to_script(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    BoundArguments b = bind_named("render_to_script_py", args, kwargs, {});
    py::object code_format;
    if (b.request)
      code_format = py::reinterpret_borrow<py::object>(
          PyDict_GetItemWithError(b.request.ptr(), py::str("code_format").ptr()));
    if (!code_format) {
      if (!PyErr_Occurred())
        PyErr_SetString(PyExc_ValueError, "Missing required 'code_format' keyword argument");
      return nullptr;
    }
    // An unknown name raises Exception itself, a value of the wrong shape TypeError or ValueError.
    CodeFormat format{};
    try {
      format = python::read_object<CodeFormat>(code_format);
    } catch (const read::Error& e) {
      using K = read::Error::Kind;
      switch (e.kind()) {
        case K::InvalidEnumType:
        case K::DictKeyNotString: PyErr_SetObject(PyExc_TypeError, py_text(e.display()).ptr()); break;
        case K::InvalidLengthEnum: PyErr_SetObject(PyExc_ValueError, py_text(e.display()).ptr()); break;
        case K::Message:
        case K::Json: PyErr_SetObject(PyExc_Exception, py_text(e.display()).ptr()); break;
        default:
          try {
            read::fail_unwrap(e);
          } catch (const Failure& f) {
            raise_call_failure(f.what());
          }
      }
      return nullptr;
    }
    // The request reader buffers unknown keys too, and the value inside a mapping code format may
    // be any object, so the key goes before reading. The dict stays even when empty: a request
    // without its plot is an error here, not the default request.
    if (PyDict_DelItemString(b.request.ptr(), "code_format") < 0) return nullptr;
    auto request = read_request(b.request);
    if (!request) return nullptr;
    const std::string text = render_script::render_to_script_aux(*request, format);
    return py_text(text).release().ptr();
  });
}

template <PyObject* (*F)(PyObject*, PyObject*, PyObject*)>
PyCFunction as_cfunction() {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(F));
}

PyMethodDef g_methods[] = {
    {"log_info", as_cfunction<&py_log_info>(), METH_VARARGS | METH_KEYWORDS, "log_info(s)\n--\n\n"},
    {"render_py", as_cfunction<&py_render>(), METH_VARARGS | METH_KEYWORDS, "render_py(**kwds)\n--\n\n"},
    {"pick_py", as_cfunction<&py_pick>(), METH_VARARGS | METH_KEYWORDS,
     "pick_py(screen_x, screen_y, **kwds)\n--\n\n"},
    {"brush_py", as_cfunction<&py_brush>(), METH_VARARGS | METH_KEYWORDS,
     "brush_py(brush_params, **kwds)\n--\n\n"},
    {"extent_py", as_cfunction<&py_extent>(), METH_VARARGS | METH_KEYWORDS, "extent_py(**kwds)\n--\n\n"},
    {"render_to_script_py", as_cfunction<&py_render_to_script>(), METH_VARARGS | METH_KEYWORDS,
     "render_to_script_py(**kwds)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int add_module_functions(PyObject* module) { return PyModule_AddFunctions(module, g_methods); }

}  // namespace vorla::bindings
