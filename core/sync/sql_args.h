// Building statement arguments inside coroutines. g++ 12 cannot keep a braced initializer list
// alive across a `co_await` ("array used as initializer"), so coroutines build their argument
// vectors and label lists through these plain functions instead.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/store/sqlite_connection.h"
#include "core/sync/label_set.h"

namespace veltrin::sync {

template <class... Values>
std::vector<store::SqlValue> sql_args(Values&&... values) {
  std::vector<store::SqlValue> args;
  args.reserve(sizeof...(Values));
  (args.emplace_back(std::forward<Values>(values)), ...);
  return args;
}

inline LabelList no_labels() {
  return {};
}

inline LabelList one_label(std::string label) {
  LabelList labels;
  labels.push_back(std::move(label));
  return labels;
}

}  // namespace veltrin::sync
