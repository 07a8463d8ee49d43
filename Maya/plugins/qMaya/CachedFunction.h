#pragma once
// A function that remembers its last arguments and result: called again with
// equal arguments it hands back the stored result without running. The
// meshing nodes keep one each, since meshing is slow and their inputs seldom
// change.

#include <functional>
#include <optional>
#include <utility>

/// Args needs operator==; the comparison is the caller's notion of "same".
template <typename Result, typename Args>
class CachedFunction {
public:
  using Function = std::function<Result(const Args&)>;

  CachedFunction() = default;
  explicit CachedFunction(Function f) : function(std::move(f)) {}

  /// The stored result and true when `args` equal the last arguments; else
  /// runs the function (an empty one throws std::bad_function_call) and gives
  /// its result and false. When the function throws, the arguments stay stored
  /// without a result, so the next call runs again.
  std::pair<Result&, bool> operator()(const Args& args) {
    if (lastResult && lastArguments && *lastArguments == args) return {*lastResult, true};
    lastResult.reset();
    if (lastArguments)
      *lastArguments = args;
    else
      lastArguments.emplace(args);
    lastResult.emplace(function(*lastArguments));
    return {*lastResult, false};
  }

  /// Drops the stored result: the next call runs whatever its arguments.
  void forget() { lastResult.reset(); }

  Function function;
  std::optional<Result> lastResult;
  std::optional<Args> lastArguments;
};
