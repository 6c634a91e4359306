/*
 * Ties each WebGPU object type to its add-reference and release calls and wraps the raw handle in
 * one owning class. HandleTraits picks the C functions for a type; Handle calls them from its copy
 * constructor and from reset(), which the destructor uses too. Releases open a DriverEntry, so one
 * can block while a fork has the gate closed. Devices are also counted with the gate, which tells
 * a fork whose queues to wait for.
 */
#pragma once
// Reference-counted RAII over WebGPU's C handles: copying adds a reference, destruction releases
// one, so every early exit (a thrown Failure included) releases what was created.
#include <utility>

#include "platform/webgpu/api.hpp"
#include "platform/webgpu/driver_gate.hpp"

namespace vorla::webgpu {

// Declared without a body, so a Handle of a type with no specialization below fails to compile
// once its traits are used.
template <class H>
struct HandleTraits;

// Releases pass the driver gate: the last reference of an object can tear down driver state the
// whole process shares (a device, an instance), and any object's can be a device's last.
#define VORLA_WGPU_HANDLE_TRAITS(Name)                                                     \
  template <>                                                                              \
  struct HandleTraits<WGPU##Name> {                                                        \
    static void add_ref(WGPU##Name h) { api_ref().Name##AddRef(h); }                       \
    static void release(WGPU##Name h) {                                                    \
      DriverEntry entry;                                                                   \
      api_ref().Name##Release(h);                                                          \
    }                                                                                      \
  };
VORLA_WGPU_HANDLE_TRAITS(Instance)
VORLA_WGPU_HANDLE_TRAITS(Adapter)
VORLA_WGPU_HANDLE_TRAITS(Queue)
template <>
struct HandleTraits<WGPUDevice> {
  // Wrapping a raw device in a Handle adds nothing to the gate's count, while release takes one
  // off, so the first reference has to be counted where the device is made.
  static void add_ref(WGPUDevice h) {
    api_ref().DeviceAddRef(h);
    count_device_reference(h, 1);
  }
  static void release(WGPUDevice h) {
    DriverEntry entry;
    // The count drops while the entry is open: a fork reads the device list only once no thread is
    // inside, so it cannot see the state between this step and the release.
    count_device_reference(h, -1);
    api_ref().DeviceRelease(h);
  }
};
VORLA_WGPU_HANDLE_TRAITS(Buffer)
VORLA_WGPU_HANDLE_TRAITS(Texture)
VORLA_WGPU_HANDLE_TRAITS(TextureView)
VORLA_WGPU_HANDLE_TRAITS(Sampler)
VORLA_WGPU_HANDLE_TRAITS(BindGroup)
VORLA_WGPU_HANDLE_TRAITS(BindGroupLayout)
VORLA_WGPU_HANDLE_TRAITS(PipelineLayout)
VORLA_WGPU_HANDLE_TRAITS(ShaderModule)
VORLA_WGPU_HANDLE_TRAITS(RenderPipeline)
VORLA_WGPU_HANDLE_TRAITS(ComputePipeline)
VORLA_WGPU_HANDLE_TRAITS(CommandEncoder)
VORLA_WGPU_HANDLE_TRAITS(CommandBuffer)
VORLA_WGPU_HANDLE_TRAITS(RenderPassEncoder)
VORLA_WGPU_HANDLE_TRAITS(ComputePassEncoder)
VORLA_WGPU_HANDLE_TRAITS(QuerySet)
#undef VORLA_WGPU_HANDLE_TRAITS

template <class H>
class Handle {
 public:
  Handle() = default;
  // Takes ownership of one reference.
  explicit Handle(H h) : h_(h) {}
  Handle(const Handle& o) : h_(o.h_) {
    if (h_) HandleTraits<H>::add_ref(h_);
  }
  Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  // Taking the argument by value serves copy and move alike; the old handle, swapped into `o`, is
  // released when `o` dies.
  Handle& operator=(Handle o) noexcept {
    std::swap(h_, o.h_);
    return *this;
  }
  ~Handle() { reset(); }

  void reset() {
    // The member is cleared before the release runs, so a second reset(), or the destructor after
    // it, does nothing.
    if (h_) HandleTraits<H>::release(std::exchange(h_, nullptr));
  }
  // Borrowed: no reference is added, so the result is good only while some Handle keeps the
  // object.
  H get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  H h_ = nullptr;
};

using Instance = Handle<WGPUInstance>;
using Adapter = Handle<WGPUAdapter>;
using Device = Handle<WGPUDevice>;
using Queue = Handle<WGPUQueue>;
using Buffer = Handle<WGPUBuffer>;
using Texture = Handle<WGPUTexture>;
using TextureView = Handle<WGPUTextureView>;
using Sampler = Handle<WGPUSampler>;
using BindGroup = Handle<WGPUBindGroup>;
using BindGroupLayout = Handle<WGPUBindGroupLayout>;
using PipelineLayout = Handle<WGPUPipelineLayout>;
using ShaderModule = Handle<WGPUShaderModule>;
using RenderPipeline = Handle<WGPURenderPipeline>;
using ComputePipeline = Handle<WGPUComputePipeline>;
using CommandEncoder = Handle<WGPUCommandEncoder>;
using CommandBuffer = Handle<WGPUCommandBuffer>;
using RenderPassEncoder = Handle<WGPURenderPassEncoder>;
using ComputePassEncoder = Handle<WGPUComputePassEncoder>;
using QuerySet = Handle<WGPUQuerySet>;

}  // namespace vorla::webgpu
