#include "rules/rules.h"

namespace lib {

const Rules& rules() {
  static const Rules defaults;
  return defaults;
}

}  // namespace lib
