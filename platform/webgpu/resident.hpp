#pragma once
// The back ends' own libraries (the Vulkan loader and its drivers, EGL and the GL driver) stay
// loaded once a device has been made. Every call still creates its own instance, adapter and
// device; only the loading, relocating and unloading of some hundred megabytes of driver code per
// call goes away (about two thirds of an instance's cost on the software driver).

namespace vorla::webgpu {

// Notes what is loaded before any instance exists. Called when the implementation is loaded.
void note_resident_baseline();

// Keeps every library loaded since the baseline for the life of the process. Called while an
// instance and its device are alive, so the back ends' libraries are among them; later calls
// do nothing.
void keep_backend_libraries_loaded();

}  // namespace vorla::webgpu
