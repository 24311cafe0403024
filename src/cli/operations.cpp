#include "cli/operations.h"

#include "accounts/accounts.h"
#include "circulation/circulation.h"
#include "forms/forms.h"
#include "listings/listings.h"

namespace lib::cli {
namespace {

template <void (*operation)()> void withoutArgument(std::int32_t) { operation(); }

constexpr Operation table[] = {
    {"registerstu", "", withoutArgument<registerstu>},
    {"registeremp", "", withoutArgument<registeremp>},
    {"bookEntry", "", withoutArgument<bookEntry>},
    {"stulogin", "", withoutArgument<stulogin>},
    {"emplogin", "", withoutArgument<emplogin>},
    {"bookRelease", "", withoutArgument<bookRelease>},
    {"showallstu", "", withoutArgument<showallstu>},
    {"showallbooks", "", withoutArgument<showallbooks>},
    {"showallemp", "", withoutArgument<showallemp>},
    {"showIssuedBooks", "ENROLLNO", showIssuedBooks},
};

}  // namespace

std::span<const Operation> operations() { return table; }

}  // namespace lib::cli
