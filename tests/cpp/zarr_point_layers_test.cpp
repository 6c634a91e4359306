// The store-backed scatter layers' picks: the 2-D layer answers 2-D data coordinates only, the 3-D
// layer 3-D ones only (which no Python entry function can produce), both under their own id and
// only once prepared.
#include <gtest/gtest.h>

#include <memory>

#include "platform/zarr/filesystem_store.hpp"
#include "tests/cpp/store_host_support.hpp"
#include "tests/cpp/zarr_test_support.hpp"
#include "zarr/layers/zarr_point3d_layer.hpp"
#include "zarr/layers/zarr_point_layer.hpp"

namespace vorla {
namespace {

using zarr::test::run;

// Three points on a diagonal, (0, 0, 0), (1, 1, -1) and (2, 2, -2), with codes 0 to 2. Chunks of
// two values put the third point into a second chunk of every array.
const char* kWriter = R"PY(
import numpy as np, zarr
for name, values in {"x": [0.0, 1.0, 2.0], "y": [0.0, 1.0, 2.0], "z": [0.0, -1.0, -2.0],
                     "codes": np.array([0, 1, 2], np.int64)}.items():
    zarr.create_array("points.zarr", name=name, data=np.asarray(values), chunks=(2,))
)PY";

class ZarrPointPick : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal assertion: when the script fails, SetUp returns here and no store is registered.
    ASSERT_EQ(zarr::test::run_python(kWriter, dir_.path()), 0);
    set_host_store_functions(
        std::make_shared<test::ServingHost>(std::make_shared<zarr::FilesystemStore>(dir_.path() / "points.zarr")));
    view_.cache_enabled = false;
  }
  zarr::test::TempDir dir_;
  ViewParams view_;
};

TEST_F(ZarrPointPick, ThreeDimensionalLayerAnswersOnlyThreeDimensionalPoints) {
  ZarrPoint3dLayer layer({.layer_id = "cloud", .store_name = "points", .x_key = "x", .y_key = "y", .z_key = "z",
                          .color_key = "codes"},
                         view_);
  // Squared distances are 0.09 to the second point, 2.89 to the first and 3.29 to the third, so
  // index 1 wins clearly.
  const DataCoord near_second = ThreeD{0.9f, 1.2f, -0.8f};
  EXPECT_FALSE(layer.pick(50, 50, near_second)) << "not prepared yet";
  ASSERT_EQ(run(layer.prepare(nullptr)), 0);
  const auto answer = layer.pick(50, 50, near_second);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->layer_id, "cloud");
  EXPECT_EQ(answer->info.at("index"), "1");
  EXPECT_EQ(answer->info.at("z"), "-1");
  // The layer is prepared by now and x and y match the second point exactly, so just the kind of
  // coordinate can explain the empty answer.
  EXPECT_FALSE(layer.pick(50, 50, TwoD{1.0f, 1.0f}));
  EXPECT_FALSE(layer.pick(50, 50, std::nullopt));
}

TEST_F(ZarrPointPick, TwoDimensionalLayerAnswersOnlyTwoDimensionalPoints) {
  ZarrPointLayerParams params;
  params.layer_id = "flat";
  params.store_name = "points";
  params.x_key = "x";
  params.y_key = "y";
  params.color_key = "codes";
  ZarrPointLayer layer(params, view_);
  EXPECT_FALSE(layer.pick(50, 50, TwoD{2.0f, 2.0f})) << "not prepared yet";
  ASSERT_EQ(run(layer.prepare(nullptr)), 0);
  // Squared distances are 0.05 to the third point and 1.85 to the second. Index 2 comes from the
  // second chunk, so the answer also shows that prepare read past the first one.
  const auto answer = layer.pick(50, 50, TwoD{1.8f, 2.1f});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->layer_id, "flat");
  EXPECT_EQ(answer->info.at("index"), "2");
  // Again an exact match in x and y; the added z alone makes the layer stay silent.
  EXPECT_FALSE(layer.pick(50, 50, ThreeD{2.0f, 2.0f, 0.0f}));
}

}  // namespace
}  // namespace vorla
