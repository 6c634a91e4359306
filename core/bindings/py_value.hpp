#pragma once
// Python objects as the reading kit sees them: `PyHost` answers the host rules (truthiness, the
// integer and float conversions, str, sequences, mappings, dataclass instances) and `to_value`
// buffers plain Python data. Everything here runs with the interpreter lock held; failures are
// read::Error values carrying Python's own texts.
#include <pybind11/pybind11.h>

#include "platform/read/read.hpp"

namespace vorla::python {

class PyHost : public read::Host {
 public:
  // Holds its own reference to `object`.
  explicit PyHost(pybind11::handle object);
  PyHost(const PyHost&) = delete;
  PyHost& operator=(const PyHost&) = delete;

  bool is_none() const override;
  std::string type_name() const override;
  bool truth() const override;
  Integer to_integer() const override;
  double to_double() const override;
  std::optional<std::string> as_str() const override;
  std::optional<std::vector<Ptr>> as_sequence(bool accept_sets) const override;
  std::optional<Entries> as_mapping() const override;
  Entries record_entries() const override;
  read::Value buffer() const override;

 private:
  pybind11::object object_;
};

// A plain Python value (None, bool, int, float, str, bytes, sequences, sets, mappings, dataclass
// instances) as a buffered value; anything else fails with "unsupported type {}". A value nested
// deeper than `bounds::kMaxNesting` levels, or more bytes than `bounds::max_request_bytes()`
// (counted as bounds.hpp says, before they are copied), ends with a read::Refusal naming where it
// sat.
read::Value to_value(pybind11::handle object);

// While one lives on a thread, every conversion there counts against one byte bound: the
// conversions of one request's fields share it, so that a value reached through many references
// counts each time. Without one, each conversion has the bound to itself.
class RequestConversion {
 public:
  RequestConversion();
  ~RequestConversion();
  RequestConversion(const RequestConversion&) = delete;
  RequestConversion& operator=(const RequestConversion&) = delete;

  struct State {
    std::uint64_t bytes = 0;
    std::uint64_t depth = 0;
  };

 private:
  State state_;
  State* outer_;
};

// Reads a record (or any declared type) from a Python object by the host rules.
template <class T>
T read_object(pybind11::handle object) {
  return read::from_host<T>(PyHost(object));
}

// The Python error being raised, taken off the interpreter as a PyErr reading failure.
read::Error take_python_error();

}  // namespace vorla::python
