#include "platform/webgpu/device.hpp"

#include <atomic>
#include <cstring>
#include <condition_variable>
#include <future>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/async/fork.hpp"
#include "platform/async/thread.hpp"
#include "platform/failure.hpp"
#include "platform/webgpu/resident.hpp"

namespace vorla::webgpu {

namespace {

// An exception must not unwind into the implementation's frames (that ends the process): what
// the callbacks copy is copied inside a catch-all, and the fallback text fits the string's own
// small buffer, so setting it allocates nothing.
void keep_message(std::string& out, std::string_view message) noexcept {
  try {
    out.assign(message);
  } catch (...) {
    out.clear();
    out.shrink_to_fit();
    out = "out of memory";
  }
}

}  // namespace

void DeviceErrors::record(std::string_view message) noexcept {
  std::lock_guard lock(mutex_);
  if (count_++ == 0) keep_message(first_, message);
}

int DeviceErrors::count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

void DeviceErrors::throw_if_any() const {
  std::lock_guard lock(mutex_);
  if (count_ > 0) throw Failure(first_);
}

const char* backend_name(WGPUBackendType t) {
  switch (t) {
    case WGPUBackendType_Null: return "Null";
    case WGPUBackendType_WebGPU: return "WebGPU";
    case WGPUBackendType_D3D11: return "D3D11";
    case WGPUBackendType_D3D12: return "D3D12";
    case WGPUBackendType_Metal: return "Metal";
    case WGPUBackendType_Vulkan: return "Vulkan";
    case WGPUBackendType_OpenGL: return "OpenGL";
    case WGPUBackendType_OpenGLES: return "OpenGLES";
    default: return "Undefined";
  }
}

namespace {

struct AdapterReply {
  bool done = false;
  WGPUAdapter adapter = nullptr;
};

struct DeviceReply {
  bool done = false;
  WGPUDevice device = nullptr;
};

void on_uncaptured_error(WGPUDevice const*, WGPUErrorType, WGPUStringView message, void* errors,
                         void*) {
  static_cast<DeviceErrors*>(errors)->record(to_view(message));
}

}  // namespace

// An instance of the given back ends with the implementation's release defaults: no debug
// information and no validation layers of the underlying graphics API. Those defaults also check
// indirect draw and dispatch arguments, which the system never issues and which costs the software
// driver a few compute pipelines per device; the defaults are kept all the same, so that the
// instance is the one every caller of the implementation gets.
Instance create_instance(const Api& a, WGPUInstanceBackend backends) {
  WGPUInstanceExtras extras{};
  extras.chain.sType = static_cast<WGPUSType>(WGPUSType_InstanceExtras);
  extras.backends = backends;
  extras.flags = WGPUInstanceFlag_Default;
  WGPUInstanceDescriptor idesc = WGPU_INSTANCE_DESCRIPTOR_INIT;
  idesc.nextInChain = &extras.chain;
  return Instance(a.CreateInstance(&idesc));
}

// The instance's first adapter (no power preference, so in the order its back end lists them);
// null when there is none.
Adapter request_adapter(const Api& a, const Instance& instance) {
  if (!instance) return Adapter();
  WGPURequestAdapterOptions opts = WGPU_REQUEST_ADAPTER_OPTIONS_INIT;
  AdapterReply areply;
  WGPURequestAdapterCallbackInfo acb = WGPU_REQUEST_ADAPTER_CALLBACK_INFO_INIT;
  acb.mode = WGPUCallbackMode_AllowSpontaneous;
  acb.callback = [](WGPURequestAdapterStatus status, WGPUAdapter adapter, WGPUStringView, void* u1,
                    void*) {
    auto* r = static_cast<AdapterReply*>(u1);
    r->done = true;
    if (status == WGPURequestAdapterStatus_Success) r->adapter = adapter;
  };
  acb.userdata1 = &areply;
  a.InstanceRequestAdapter(instance.get(), &opts, acb);
  for (int i = 0; !areply.done && i < 1000; ++i) a.InstanceProcessEvents(instance.get());
  return Adapter(areply.adapter);
}

namespace {

// Each back end's drivers initialise on their own (Vulkan's loader and ICDs, OpenGL ES's EGL
// display and its software screen), together about 20 ms on the software drivers. The OpenGL ES
// instance is therefore made on a helper thread while the calling thread makes the Vulkan
// instance, so both back ends are asked for at about the cost of the slower one. The helper is one
// long-lived thread: the drivers keep state per thread that they never give back, so a new thread
// per call would add that state every call. While it makes another call's instance, the caller
// makes its own.
class AsideThread {
 public:
  // Ends the thread for good once the job it has (if any) is done; whether it has ended by
  // `deadline`, joined (the drivers' state of that thread given back too). Later jobs run on
  // their callers' threads. One caller at a time.
  bool end(std::chrono::steady_clock::time_point deadline) {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
      ready_.notify_one();
    }
    // No thread starts once ending: the one there is (if any) is this thread's to join.
    return !thread_ || thread_->join_until(deadline);
  }

  // Hands `job` to the thread when it is idle; false (and `job` untouched) when it is busy, has
  // ended or no thread can be started.
  bool try_post(std::packaged_task<Instance()>& job) {
    std::lock_guard lock(mutex_);
    if (busy_ || ending_) return false;
    if (!thread_) {
      try {
        thread_.emplace("vorla-instance", [this] { serve(); });
      } catch (const std::system_error&) {
        return false;
      }
    }
    job_ = std::move(job);
    busy_ = true;
    ready_.notify_one();
    return true;
  }

 private:
  void serve() {
    for (;;) {
      std::packaged_task<Instance()> job;
      {
        std::unique_lock lock(mutex_);
        // A job handed over before the end was asked for is still made: its caller waits for it.
        ready_.wait(lock, [this] { return job_.valid() || ending_; });
        if (!job_.valid()) return;
        job = std::move(job_);
      }
      job();
      std::lock_guard lock(mutex_);
      busy_ = false;
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::packaged_task<Instance()> job_;
  bool busy_ = false;
  bool ending_ = false;
  std::optional<async::Thread> thread_;
};

// Never destroyed: its thread waits on it until the interpreter's exit ends it. A forked child has
// no such thread, so it forgets the parent's helper (untouched: its lock may be held, and its
// thread is not there to join) and starts its own at first use.
std::atomic<AsideThread*> g_aside{nullptr};

void forget_aside_in_child() { g_aside.store(nullptr); }

const bool g_fork_steps =
    (async::on_fork(async::ForkStage::kParentThreads, {nullptr, nullptr, &forget_aside_in_child}), true);

AsideThread& aside_thread() {
  if (AsideThread* t = g_aside.load(std::memory_order_acquire)) return *t;
  auto* made = new AsideThread();
  AsideThread* expected = nullptr;
  if (g_aside.compare_exchange_strong(expected, made)) return *made;
  delete made;  // another thread's came first
  return *expected;
}

std::future<Instance> create_gl_instance_aside(const Api& a) {
  // No entry of its own: the caller, inside the driver gate, waits for it before leaving.
  std::packaged_task<Instance()> job([&a] { return create_instance(a, WGPUInstanceBackend_GL); });
  std::future<Instance> made = job.get_future();
  if (!aside_thread().try_post(job)) job();
  return made;
}

}  // namespace

bool end_instance_helper(std::chrono::steady_clock::time_point deadline) {
  return aside_thread().end(deadline);
}

std::optional<CreatedDevice> create_device() {
  const Api* a = api();
  if (!a) return std::nullopt;
  const DriverEntry entry;

  std::future<Instance> gl = create_gl_instance_aside(*a);
  // Every way out waits for the helper's instance, so that it is made within this entry.
  struct WaitAside {
    std::future<Instance>& made;
    ~WaitAside() {
      if (made.valid()) made.wait();
    }
  } wait_aside{gl};
  const Instance vulkan = create_instance(*a, WGPUInstanceBackend_Vulkan);
  // Vulkan's adapters come first, then OpenGL ES's: the order one instance of both back ends
  // enumerates them in when no power preference sorts them.
  Adapter adapter = request_adapter(*a, vulkan);
  const Instance* owner = &vulkan;
  Instance gl_instance;
  if (!adapter) {
    gl_instance = gl.get();
    adapter = request_adapter(*a, gl_instance);
    owner = &gl_instance;
  }
  if (!adapter) return std::nullopt;

  AdapterDescription description;
  WGPUAdapterInfo info = WGPU_ADAPTER_INFO_INIT;
  if (a->AdapterGetInfo(adapter.get(), &info) == WGPUStatus_Success) {
    description.backend = info.backendType;
    description.adapter_type = info.adapterType;
    auto add = [&](WGPUStringView s) {
      auto v = to_view(s);
      if (v.empty()) return;
      if (!description.name.empty()) description.name += ", ";
      description.name += v;
    };
    add(info.device);
    add(info.vendor);
    add(info.description);
    a->AdapterInfoFreeMembers(info);
  }
  // A no-op back end draws nothing: it is no adapter at all.
  if (description.backend == WGPUBackendType_Null ||
      description.backend == WGPUBackendType_Undefined)
    return std::nullopt;

  auto errors = std::make_shared<DeviceErrors>();
  WGPUDeviceDescriptor ddesc = WGPU_DEVICE_DESCRIPTOR_INIT;
  ddesc.uncapturedErrorCallbackInfo.callback = &on_uncaptured_error;
  ddesc.uncapturedErrorCallbackInfo.userdata1 = errors.get();
  DeviceReply dreply;
  WGPURequestDeviceCallbackInfo dcb = WGPU_REQUEST_DEVICE_CALLBACK_INFO_INIT;
  dcb.mode = WGPUCallbackMode_AllowSpontaneous;
  dcb.callback = [](WGPURequestDeviceStatus status, WGPUDevice device, WGPUStringView, void* u1,
                    void*) {
    auto* r = static_cast<DeviceReply*>(u1);
    r->done = true;
    if (status == WGPURequestDeviceStatus_Success) r->device = device;
  };
  dcb.userdata1 = &dreply;
  a->AdapterRequestDevice(adapter.get(), &ddesc, dcb);
  for (int i = 0; !dreply.done && i < 1000; ++i) a->InstanceProcessEvents(owner->get());
  if (!dreply.device) return std::nullopt;
  // Both instances exist before the libraries they loaded are kept resident.
  if (gl.valid()) gl_instance = gl.get();
  keep_backend_libraries_loaded();

  CreatedDevice out;
  out.errors = std::move(errors);
  out.device = Device(dreply.device);
  count_device_reference(dreply.device, 1);
  out.queue = Queue(a->DeviceGetQueue(out.device.get()));
  out.adapter = std::move(description);
  if (!out.queue) return std::nullopt;
  return out;
}

ErrorScope::ErrorScope(WGPUDevice device) : device_(device) {
  api_ref().DevicePushErrorScope(device_, WGPUErrorFilter_Validation);
  api_ref().DevicePushErrorScope(device_, WGPUErrorFilter_OutOfMemory);
}

namespace {
struct PopReply {
  bool done = false;
  bool error = false;
  std::string message;
};
}  // namespace

void ErrorScope::check() {
  if (popped_) return;
  popped_ = true;
  std::string first;
  bool failed = false;
  for (int i = 0; i < 2; ++i) {
    PopReply reply;
    WGPUPopErrorScopeCallbackInfo cb = WGPU_POP_ERROR_SCOPE_CALLBACK_INFO_INIT;
    cb.mode = WGPUCallbackMode_AllowSpontaneous;
    cb.callback = [](WGPUPopErrorScopeStatus status, WGPUErrorType type, WGPUStringView message,
                     void* u1, void*) {
      auto* r = static_cast<PopReply*>(u1);
      r->done = true;
      if (status == WGPUPopErrorScopeStatus_Success && type != WGPUErrorType_NoError) {
        r->error = true;
        keep_message(r->message, to_view(message));
      }
    };
    cb.userdata1 = &reply;
    api_ref().DevicePopErrorScope(device_, cb);
    for (int k = 0; !reply.done && k < 1000; ++k) api_ref().DevicePoll(device_, false, nullptr);
    // Each error is caught by one scope only; the first one popped is reported.
    if (reply.error && !failed) {
      failed = true;
      first = reply.message;
    }
  }
  if (failed) throw Failure(first);
}

ErrorScope::~ErrorScope() {
  if (!popped_) {
    try {
      check();
    } catch (...) {
      // Already unwinding from another failure; that one is reported.
    }
  }
}

void wait_idle(WGPUDevice device) { api_ref().DevicePoll(device, true, nullptr); }

namespace {
struct MapReply {
  bool done = false;
  bool ok = false;
};
}  // namespace

std::vector<std::uint8_t> read_buffer(WGPUDevice device, WGPUBuffer buffer, std::uint64_t size,
                                      const char* failure_message) {
  const Api& a = api_ref();
  MapReply reply;
  WGPUBufferMapCallbackInfo cb = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
  cb.mode = WGPUCallbackMode_AllowSpontaneous;
  cb.callback = [](WGPUMapAsyncStatus status, WGPUStringView, void* u1, void*) {
    auto* r = static_cast<MapReply*>(u1);
    r->done = true;
    r->ok = status == WGPUMapAsyncStatus_Success;
  };
  cb.userdata1 = &reply;
  a.BufferMapAsync(buffer, WGPUMapMode_Read, 0, static_cast<size_t>(size), cb);
  // Waiting polls never time out: the queue always finishes its work.
  while (!reply.done) a.DevicePoll(device, true, nullptr);
  if (!reply.ok) throw Failure(failure_message);
  const void* data = a.BufferGetConstMappedRange(buffer, 0, static_cast<size_t>(size));
  if (!data) {
    a.BufferUnmap(buffer);
    throw Failure(failure_message);
  }
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size));
  std::memcpy(out.data(), data, out.size());
  a.BufferUnmap(buffer);
  return out;
}

}  // namespace vorla::webgpu
