// at_scope_exit(f): f() runs when the returned holder goes out of scope, however the scope is
// left (internal; for releases that must also happen when an exception passes).
#ifndef LUPREP_BASE_AT_SCOPE_EXIT_H
#define LUPREP_BASE_AT_SCOPE_EXIT_H

#include <utility>

namespace luprep::detail {

template <typename Release>
class AtScopeExit {
   public:
    explicit AtScopeExit(Release release) : release_(std::move(release)) {}
    AtScopeExit(const AtScopeExit &) = delete;
    AtScopeExit &operator=(const AtScopeExit &) = delete;
    ~AtScopeExit() { release_(); }

   private:
    Release release_;
};

// C++17's guaranteed copy elision lets the holder be returned without a copy.
template <typename Release>
AtScopeExit<Release> at_scope_exit(Release release) {
    return AtScopeExit<Release>(std::move(release));
}

}  // namespace luprep::detail

#endif  // LUPREP_BASE_AT_SCOPE_EXIT_H
