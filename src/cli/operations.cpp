#include "cli/operations.h"

#include "listings/listings.h"

namespace lib::cli {
namespace {

template <void (*operation)()> void withoutArgument(std::int32_t) { operation(); }

constexpr Operation table[] = {
    {"showallstu", "", withoutArgument<showallstu>},
    {"showallbooks", "", withoutArgument<showallbooks>},
    {"showallemp", "", withoutArgument<showallemp>},
    {"showIssuedBooks", "ENROLLNO", showIssuedBooks},
};

}  // namespace

std::span<const Operation> operations() { return table; }

}  // namespace lib::cli
