#pragma once
// The EngineError a call throws, for tests of error codes, statuses and messages.
#include <gtest/gtest.h>

#include "core/errors.hpp"

namespace vl::test {

// The EngineError that `f` throws; a test failure when it throws none or another kind.
template <class F>
vl::EngineError engine_error(F&& f) {
  try {
    f();
  } catch (const vl::EngineError& e) {
    return e;
  } catch (const std::exception& e) {
    ADD_FAILURE() << "not a vl::EngineError: " << vl::describe_exception(e);
    return vl::EngineError("other", "");
  }
  ADD_FAILURE() << "no vl::EngineError";
  return vl::EngineError("none", "");
}

}  // namespace vl::test
