// Registration of the Zarr-backed layer types lives here, at the top of the tree, so that the
// module links every layer library it needs.
