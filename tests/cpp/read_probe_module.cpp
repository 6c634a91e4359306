// A test-only extension module: the request readers as Python functions, so that pytest can feed
// them real Python objects. Built beside the product, never installed.
#include <pybind11/pybind11.h>

#include <string>

#include "core/bindings/py_value.hpp"
#include "core/params.hpp"

namespace py = pybind11;
using vorla::read::Error;
using vorla::read::Value;

namespace {

const char* kind_name(Error::Kind k) {
  switch (k) {
    case Error::Kind::Json: return "Json";
    case Error::Kind::Message: return "Message";
    case Error::Kind::PyErr: return "PyErr";
    case Error::Kind::UnsupportedType: return "UnsupportedType";
    case Error::Kind::UnexpectedType: return "UnexpectedType";
    case Error::Kind::DictKeyNotString: return "DictKeyNotString";
    case Error::Kind::IncorrectSequenceLength: return "IncorrectSequenceLength";
    case Error::Kind::InvalidEnumType: return "InvalidEnumType";
    case Error::Kind::InvalidLengthEnum: return "InvalidLengthEnum";
    case Error::Kind::InvalidLengthChar: return "InvalidLengthChar";
  }
  return "?";
}

py::dict failure(const Error& e) {
  py::dict d;
  d["kind"] = kind_name(e.kind());
  d["display"] = e.display();
  d["debug"] = e.debug();
  return d;
}

template <class F>
py::object answer(F&& f) {
  try {
    return py::str(f());
  } catch (const Error& e) {
    return failure(e);
  } catch (const vorla::Failure& f) {
    // A value refused while it was converted ends the call with its own message.
    py::dict d;
    d["kind"] = "Failure";
    d["display"] = std::string(f.what());
    return d;
  }
}

std::string dump(const Value& v) {
  using K = Value::Kind;
  static const char* names[] = {"Null", "Bool", "U8",  "U16", "U32", "U64", "I8", "I16",
                                "I32",  "I64",  "F64", "Str", "Bytes", "Seq", "Map"};
  std::string out = names[static_cast<int>(v.kind())];
  switch (v.kind()) {
    case K::Seq: {
      out += "[";
      for (std::size_t i = 0; i < v.as_seq().size(); ++i)
        out += (i ? ", " : "") + dump(v.as_seq()[i]);
      return out + "]";
    }
    case K::Map: {
      out += "{";
      bool first = true;
      for (const auto& [k, e] : v.as_map()) {
        out += (first ? "" : ", ") + dump(k) + ": " + dump(e);
        first = false;
      }
      return out + "}";
    }
    case K::Null: return out;
    default: return out + "(" + v.unexpected() + ")";
  }
}

}  // namespace

PYBIND11_MODULE(_read_probe, m) {
  // The request read from keyword arguments, written back as JSON (or the failure).
  m.def("render_params", [](py::kwargs kwds) {
    return answer([&] {
      return vorla::serialize(vorla::python::read_object<vorla::RenderParams>(kwds.ptr())).dump();
    });
  });
  // The same from one object (a dataclass instance, a mapping, or anything else).
  m.def("render_params_of", [](py::object o) {
    return answer([&] {
      return vorla::serialize(vorla::python::read_object<vorla::RenderParams>(o.ptr())).dump();
    });
  });
  m.def("buffer", [](py::object o) { return answer([&] { return dump(vorla::python::to_value(o.ptr())); }); });
  m.def("code_format", [](py::object o) {
    return answer([&] {
      return std::string(vorla::read::name_of(vorla::python::read_object<vorla::CodeFormat>(o.ptr())));
    });
  });
}
