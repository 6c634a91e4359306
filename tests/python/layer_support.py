"""What the primitive layer tests from Python share: one awaited entry call, Float32 columns and a
layered plot of one layer type."""
import asyncio


def run(function, *args, **kwds):
    async def call():
        return await function(*args, **kwds)
    return asyncio.run(call())


def f32(values):
    return {"dtype": "Float32", "values": values}


def layered_plot(layer_type, *params):
    return {"plot_type": "LayeredPlot",
            "plot_params": {"layers": [{"layer_type": layer_type, "layer_params": p} for p in params]}}
