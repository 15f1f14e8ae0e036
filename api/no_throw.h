// No C++ exception crosses the C interface: an operation that could throw (it allocates, or reads
// the host's tables) runs inside no_throw, which turns any exception into the operation's failure
// value. The library's own operations report failures by their results; an exception here can only
// be a failed allocation.
#pragma once

#include <utility>

namespace cartdump::api {

template <typename Result, typename Operation>
Result no_throw(Result failure, Operation&& operation) noexcept {
  try {
    return std::forward<Operation>(operation)();
  } catch (...) {
    return failure;
  }
}

template <typename Operation>
void no_throw_void(Operation&& operation) noexcept {
  try {
    std::forward<Operation>(operation)();
  } catch (...) {
  }
}

}  // namespace cartdump::api
