#pragma once
// The read-only asynchronous store of one store name. It holds no data and no connection: its
// reads ask the host package for keys of the store named `store_name`.
#include <memory>
#include <string>

namespace vorla {

class AsyncQuarvelStore {
 public:
  AsyncQuarvelStore(std::string store_name, bool wait_for_store_gets)
      : store_name_(std::move(store_name)), wait_for_store_gets_(wait_for_store_gets) {}
  virtual ~AsyncQuarvelStore() = default;

  const std::string& store_name() const { return store_name_; }
  bool wait_for_store_gets() const { return wait_for_store_gets_; }

 private:
  std::string store_name_;
  bool wait_for_store_gets_;
};

using SharedStore = std::shared_ptr<AsyncQuarvelStore>;

}  // namespace vorla
