"""vorla: layered plots rendered with WebGPU (raster) or written as SVG, from Python."""
