/*
 * Hands warnings to one sink shared by all callers; null silences them.
 */
#include "io/warning.h"

namespace lib {
namespace {

WarningSink sink = nullptr;

}  // namespace

void setWarningSink(WarningSink to) { sink = to; }

void warnUser(std::string_view message) {
  if (sink) sink(message);
}

}  // namespace lib
