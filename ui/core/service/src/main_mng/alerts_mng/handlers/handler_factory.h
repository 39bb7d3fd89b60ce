#pragma once
// The handler family in the order the engine creates it.
#include <main_mng/alerts_mng/handlers/base_handler.h>

#include <functional>
#include <memory>
#include <vector>

namespace zorvane::service::manager::alerts::handlers {

using make_handler_t = std::function<std::unique_ptr<base_handler_t>(const std::shared_ptr<base_core_t>&)>;
using handler_factory_t = std::vector<make_handler_t>;

handler_factory_t default_handler_factory();

}  // namespace zorvane::service::manager::alerts::handlers
